// The steps of the pattern calculation, arranged so that the expensive part (a square root and
// a division per focal point and element) runs in one tight loop over each row (rowStates,
// which approximates them and computes exactly only the elements near a phase boundary).
//
// Every array element lies on the grid of array columns (module column h, element column c)
// and array rows (module row v, element row r): its x depends only on the column and its y only
// on the row. So the rounded positions and the squared coordinate differences are computed once
// per column and per row, with exactly the operations of the element-by-element steps, and each
// element sums them in the same order. The largest path phase follows from the largest terms,
// since every step after the sum is non-decreasing; when that cannot be relied on (a NaN, a
// wavelength that is not a positive finite number) a second pass takes it over all elements.
#include "qrndev/surfacemath/pattern.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <numeric>
#include <type_traits>
#include <utility>

#include "qrndev/surfacemath/state_kernel.h"
#include "support/pytext.h"

#ifdef __linux__
#include <sys/sysinfo.h>
#endif

// Every step rounds as the reference computation does: no fused multiply-add.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace quelvor::surfacemath {

namespace {

using support::pyRound;

double round5(double x) {
    return roundTo5(x);
}

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Python's max() over a sequence (the first item stays unless a later one is greater) and the
// array library's maximum (a NaN anywhere gives NaN).
double pathMax(double current, double item, CalcPath path) {
    if (path == CalcPath::Vector && (std::isnan(current) || std::isnan(item)))
        return std::isnan(current) ? current : item;
    return item > current ? item : current;
}

// The element table of one module, sorted top row first and left to right: for each place the
// element column and row it came from (0-based, row 0 being the lowest y).
struct ModuleTable {
    std::vector<double> xs, ys;  // rounded positions of element columns and rows, millimetres
    std::vector<std::int64_t> col, row;
    bool gridOrder = false;  // col[e] = e % C, row[e] = R - 1 - e / C (no sort needed)
};

ModuleTable moduleTable(const PatternConfig& cfg) {
    const std::int64_t R = cfg.rows, C = cfg.cols;
    ModuleTable t;
    const double shiftX = static_cast<double>(C - 1) / 2.0 * cfg.dx;
    const double shiftY = static_cast<double>(R - 1) / 2.0 * cfg.dy;
    t.xs.resize(C);
    t.ys.resize(R);
    for (std::int64_t c = 0; c < C; ++c) t.xs[c] = round5(static_cast<double>(c) * cfg.dx - shiftX);
    for (std::int64_t r = 0; r < R; ++r) t.ys[r] = round5(static_cast<double>(r) * cfg.dy - shiftY);
    bool increasing = true;
    for (std::int64_t c = 1; c < C && increasing; ++c) increasing = t.xs[c - 1] < t.xs[c];
    for (std::int64_t r = 1; r < R && increasing; ++r) increasing = t.ys[r - 1] < t.ys[r];
    t.gridOrder = increasing;
    if (increasing) return t;
    // Insertion order is column after column, rows inner; a stable sort by (-y, x) with
    // Python's tuple comparison (the second key decides only when the first ones are equal).
    const std::int64_t N = R * C;
    std::vector<std::int64_t> order(N);
    std::iota(order.begin(), order.end(), 0);
    auto key = [&](std::int64_t e) { return std::pair{-t.ys[e % R], t.xs[e / R]}; };
    std::stable_sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
        auto [ya, xa] = key(a);
        auto [yb, xb] = key(b);
        if (!(ya == yb)) return ya < yb;
        return xa < xb;
    });
    t.col.resize(N);
    t.row.resize(N);
    for (std::int64_t e = 0; e < N; ++e) {
        t.col[e] = order[e] / R;
        t.row[e] = order[e] % R;
    }
    return t;
}

double maxOf(const std::vector<double>& v, CalcPath path) {
    double m = v.front();
    for (double x : v) m = pathMax(m, x, path);
    return m;
}

double minOf(const std::vector<double>& v) {
    double m = v.front();
    for (double x : v)
        if (!std::isnan(m) && (std::isnan(x) || x < m)) m = x;
    return m;
}

// Element positions of the array in metres: x of every array column (h * C + c) and y of every
// array row (v * R + r).
void arrayPositions(const PatternConfig& cfg, CalcPath path, const ModuleTable& t,
                    std::vector<double>& X, std::vector<double>& Y) {
    const std::int64_t R = cfg.rows, C = cfg.cols, m = cfg.across, n = cfg.down;
    double pitchX, pitchY;
    if (path == CalcPath::Plain) {
        pitchX = static_cast<double>(C - 1) * cfg.dx + round5((cfg.gapL + cfg.gapR) / 2);
        pitchY = static_cast<double>(R - 1) * cfg.dy + round5((cfg.gapU + cfg.gapD) / 2);
    } else {
        pitchX = (maxOf(t.xs, path) - minOf(t.xs)) + (cfg.gapL + cfg.gapR) / 2;
        pitchY = (maxOf(t.ys, path) - minOf(t.ys)) + (cfg.gapU + cfg.gapD) / 2;
    }
    const double centreH = static_cast<double>(m - 1) / 2;
    const double centreV = static_cast<double>(n - 1) / 2;
    auto scale = [&](double mm) {
        return path == CalcPath::Plain ? round5(mm * 0.001) : mm * 0.001;
    };
    X.resize(m * C);
    Y.resize(n * R);
    for (std::int64_t h = 0; h < m; ++h) {
        const double off = (static_cast<double>(h) - centreH) * pitchX;
        for (std::int64_t c = 0; c < C; ++c) X[h * C + c] = scale(t.xs[c] + off);
    }
    for (std::int64_t v = 0; v < n; ++v) {
        const double off = (centreV - static_cast<double>(v)) * pitchY;
        for (std::int64_t r = 0; r < R; ++r) Y[v * R + r] = scale(t.ys[r] + off);
    }
}

// The squared coordinate differences to one focal point: per array column, per array row, and
// the z term (every element has z = 0).
struct Terms {
    std::vector<double> ax, ay;
    double az = 0;
};

// The sine and cosine as the scripting side's math functions take them: an infinite angle has
// none (a NaN one gives NaN).
double checkedAngle(double radians) {
    if (std::isinf(radians)) throw ValueError("math domain error");
    return radians;
}

// A squared coordinate difference of the plain path: scalar powers of the scripting side fail
// where the square of a finite number overflows, instead of giving infinity.
double plainSquare(double d) {
    const double sq = d * d;
    if (std::isinf(sq) && std::isfinite(d))
        throw OverflowError("(34, 'Numerical result out of range')");
    return sq;
}

Terms focalTerms(const FocalPoint& f, CalcPath path, const std::vector<double>& X,
                 const std::vector<double>& Y) {
    const double th = checkedAngle(f.theta * kDegToRad), ph = checkedAngle(f.phi * kDegToRad);
    const double fx = round5(f.distance * std::sin(th) * std::cos(ph));
    const double fy = round5(f.distance * std::sin(th) * std::sin(ph));
    const double fz = round5(f.distance * std::cos(th));
    const double z = path == CalcPath::Plain ? round5(0.0 * 0.001) : 0.0 * 0.001;
    auto diff = [&](double a, double b) { return path == CalcPath::Plain ? round5(a - b) : a - b; };
    auto square = [&](double d) { return path == CalcPath::Plain ? plainSquare(d) : d * d; };
    Terms t;
    t.ax.resize(X.size());
    t.ay.resize(Y.size());
    for (std::size_t i = 0; i < X.size(); ++i) t.ax[i] = square(diff(fx, X[i]));
    for (std::size_t i = 0; i < Y.size(); ++i) t.ay[i] = square(diff(fy, Y[i]));
    t.az = square(diff(fz, z));
    return t;
}

inline double phase(double ax, double ay, double az, double lambda) {
    return exactPhase(ax, ay, az, lambda);
}

bool anyNan(const Terms& t) {
    auto nan = [](double x) { return std::isnan(x); };
    return std::isnan(t.az) || std::any_of(t.ax.begin(), t.ax.end(), nan) ||
           std::any_of(t.ay.begin(), t.ay.end(), nan);
}

template <class Out>
void put(Out* row, std::int64_t j, bool state, Out off, Out on) {
    const Out v = state ? on : off;
    std::memcpy(row + j, &v, sizeof v);
}

// rows[k * R + i] is row i (top first) of module k.
template <class Out>
void run(const PatternConfig& cfg, CalcPath path, std::span<Out* const> rows, Out off, Out on) {
    const double lambda = waveLength(cfg.freqHz);
    checkedElementCount(cfg, path);
    const std::int64_t R = cfg.rows, C = cfg.cols, m = cfg.across, n = cfg.down;
    const std::int64_t N = R * C;
    const ModuleTable table = moduleTable(cfg);
    std::vector<double> X, Y;
    arrayPositions(cfg, path, table, X, Y);
    const Terms ti = focalTerms(cfg.incident, path, X, Y);
    const Terms tr = focalTerms(cfg.reflection, path, X, Y);
    // The plain path divides each distance by the wavelength as a scalar, which fails for a
    // wavelength of zero (an infinite frequency); the array library gives infinities instead.
    if (path == CalcPath::Plain && lambda == 0) throw ZeroDivisionError("float division by zero");

    // Visits every element in table order: module k, place e, array column and row.
    auto forEach = [&](auto&& fn) {
        for (std::int64_t v = 0; v < n; ++v)
            for (std::int64_t h = 0; h < m; ++h) {
                const std::int64_t k = v * m + h;
                for (std::int64_t e = 0; e < N; ++e) {
                    std::int64_t c = table.gridOrder ? e % C : table.col[e];
                    std::int64_t r = table.gridOrder ? R - 1 - e / C : table.row[e];
                    fn(k, e, h * C + c, v * R + r);
                }
            }
    };

    double maxI, maxR;
    const bool monotone = lambda > 0 && std::isfinite(lambda) && !anyNan(ti) && !anyNan(tr);
    if (monotone) {
        maxI = phase(maxOf(ti.ax, path), maxOf(ti.ay, path), ti.az, lambda);
        maxR = phase(maxOf(tr.ax, path), maxOf(tr.ay, path), tr.az, lambda);
    } else {
        bool first = true;
        maxI = maxR = 0;
        forEach([&](std::int64_t, std::int64_t, std::int64_t ix, std::int64_t iy) {
            double pi = phase(ti.ax[ix], ti.ay[iy], ti.az, lambda);
            double pr = phase(tr.ax[ix], tr.ay[iy], tr.az, lambda);
            maxI = first ? pi : pathMax(maxI, pi, path);
            maxR = first ? pr : pathMax(maxR, pr, path);
            first = false;
        });
    }

    if (table.gridOrder && monotone) {
        // The common case: rows of the array, then modules, each module's row in one run.
        const std::vector<float> axIf(ti.ax.begin(), ti.ax.end());
        const std::vector<float> axRf(tr.ax.begin(), tr.ax.end());
        for (std::int64_t v = 0; v < n; ++v)
            for (std::int64_t i = 0; i < R; ++i) {
                const std::int64_t iy = v * R + (R - 1 - i);
                const double ayI = ti.ay[iy], ayR = tr.ay[iy];
                for (std::int64_t h = 0; h < m; ++h) {
                    RowInputs row{ti.ax.data() + h * C,
                                  tr.ax.data() + h * C,
                                  ayI,
                                  ayR,
                                  ti.az,
                                  tr.az,
                                  lambda,
                                  maxI,
                                  maxR,
                                  axIf.data() + h * C,
                                  axRf.data() + h * C};
                    Out* dst = rows[(v * m + h) * R + i];
                    if constexpr (std::is_same_v<Out, std::uint8_t>)
                        rowStates(row, C, dst);
                    else
                        rowWords(row, C, dst, off, on);
                }
            }
        return;
    }
    forEach([&](std::int64_t k, std::int64_t e, std::int64_t ix, std::int64_t iy) {
        const int state = elementState(phase(ti.ax[ix], ti.ay[iy], ti.az, lambda) - maxI,
                                       phase(tr.ax[ix], tr.ay[iy], tr.az, lambda) - maxR);
        put(rows[k * R + e / C], e % C, state != 0, off, on);
    });
}

}  // namespace

double roundTo5(double x) {
    // x * 1e5 is within half a unit in the last place of the exact product; below 2^40 that is
    // under 2^-13, so where the product lies farther than 2^-10 from a half the nearest
    // integer is that of the exact product, and dividing it by 1e5 (both exact) gives the
    // double nearest to the five-decimal result.
    const double y = x * 1e5;
    if (std::fabs(y) < 0x1p40) {
        const double below = std::floor(y);
        if (std::fabs((y - below) - 0.5) > 0x1p-10) return std::nearbyint(y) / 1e5;
    }
    return pyRound(x, 5);
}

double waveLength(double freqHz) {
    if (freqHz == 0) throw ZeroDivisionError("float division by zero");
    return kLightSpeed / freqHz;
}

std::int64_t checkedElementCount(const PatternConfig& cfg, CalcPath path) {
    const std::int64_t dims[] = {cfg.rows, cfg.cols, cfg.across, cfg.down};
    bool anyZero = false;
    int negatives = 0;
    for (std::int64_t d : dims) {
        anyZero = anyZero || d == 0;
        negatives += d < 0;
    }
    if (path == CalcPath::Plain) {
        if (anyZero || negatives) throw ValueError("max() iterable argument is empty");
    } else {
        // The array library meets the sizes when it makes the element tables and when it
        // takes the extent of an empty one.
        if (negatives) throw ValueError("negative dimensions are not allowed");
        if (anyZero)
            throw ValueError(
                "zero-size array to reduction operation maximum which has no identity");
    }
    std::int64_t total = 1;
    for (std::int64_t d : dims)
        if (__builtin_mul_overflow(total, d, &total)) throw std::bad_alloc();
    if (total > std::numeric_limits<std::int64_t>::max() / 8) throw std::bad_alloc();
    return total;
}

std::vector<std::uint8_t> computeBits(const PatternConfig& cfg, CalcPath path) {
    waveLength(cfg.freqHz);  // a zero frequency fails before the sizes are looked at
    const std::int64_t total = checkedElementCount(cfg, path);
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(total));
    const std::int64_t rowCount = cfg.across * cfg.down * cfg.rows;
    std::vector<std::uint8_t*> rows(static_cast<std::size_t>(rowCount));
    for (std::int64_t i = 0; i < rowCount; ++i) rows[i] = bits.data() + i * cfg.cols;
    computeBits(cfg, path, rows);
    return bits;
}

void computeBits(const PatternConfig& cfg, CalcPath path, std::span<std::uint8_t* const> rows) {
    run<std::uint8_t>(cfg, path, rows, 0, 1);
}

void computeWords(const PatternConfig& cfg, CalcPath path, std::span<std::uintptr_t* const> rows,
                  std::uintptr_t off, std::uintptr_t on) {
    run<std::uintptr_t>(cfg, path, rows, off, on);
}

void checkResultFits(std::uint64_t bytes) {
    if (bytes < (std::uint64_t{1} << 26)) return;
#ifdef __linux__
    // More than the machine's memory cannot be held, whatever the system would promise.
    struct sysinfo info{};
    if (sysinfo(&info) == 0 && info.mem_unit > 0 &&
        bytes / info.mem_unit > static_cast<std::uint64_t>(info.totalram))
        throw std::bad_alloc();
#endif
    void* probe = std::malloc(bytes);
    if (!probe) throw std::bad_alloc();
    std::free(probe);
}

}  // namespace quelvor::surfacemath
