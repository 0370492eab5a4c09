// The 1-bit reflection pattern of a surface array: for every element of every module, whether
// its reflection phase is switched, so that the beam from the feed is reflected towards the
// wanted focal point. Pure functions, no I/O and no state, so they run on any thread.
//
// Two paths share the steps and differ only in roundings: the vector path keeps the unrounded
// module pitch, metre positions and coordinate differences; the plain path rounds them to five
// decimals. Both give exactly what the element-by-element computation gives, bit for bit: the
// distance terms depend only on an element's column (x) or row (y), so they are computed once
// per column and per row with the same operations, and each element adds them in the same order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "support/errors.h"

namespace quelvor::surfacemath {

// Numerator of the wavelength, in metres per second.
inline constexpr double kLightSpeed = 300000000.0;

// A focal point: distance in metres, angles in degrees (theta from the z axis, phi from x
// towards y).
struct FocalPoint {
    double distance = 0;
    double theta = 0;
    double phi = 0;
};

struct PatternConfig {
    double freqHz = 0;
    FocalPoint incident;
    FocalPoint reflection;
    double dx = 0, dy = 0;                          // element pitch, millimetres
    std::int64_t rows = 0, cols = 0;                // elements of one module
    std::int64_t across = 0, down = 0;              // modules side by side, module rows
    double gapL = 0, gapR = 0, gapU = 0, gapD = 0;  // edge gaps, millimetres
};

enum class CalcPath { Vector, Plain };

// round(x, 5) as the scripting side rounds: correctly rounded on the exact binary value, ties
// to even. Most values are far from a tie and take a short path; the rest the general one.
double roundTo5(double x);

// light speed / freqHz; ZeroDivisionError "float division by zero" for 0.
double waveLength(double freqHz);

// The bits of every element, module after module in module order (top-left first, row by row
// of modules), each module's rows top first, left to right: rows * cols * across * down bytes,
// each 0 or 1. ValueError when the array has no element (with the message of the path) or an
// angle is infinite, ZeroDivisionError for a zero frequency, std::bad_alloc when the sizes
// cannot be held; the plain path also fails as scalar arithmetic does: ZeroDivisionError for a
// wavelength of zero, OverflowError where the square of a coordinate difference overflows.
std::vector<std::uint8_t> computeBits(const PatternConfig& cfg, CalcPath path);
// The same bytes written into rows given by their first byte, as computeWords writes words (the
// caller checks the sizes first; every byte of every row is written).
void computeBits(const PatternConfig& cfg, CalcPath path, std::span<std::uint8_t* const> rows);

// The same states written into rows given by their first word: rows[k * rows + i] is row i (top
// first) of module k, `cols` words long; a switched element is written as `on`, the others as
// `off`. Fails as computeBits (but for the sizes, which the caller checks first, see
// checkedElementCount), and before any word is written.
void computeWords(const PatternConfig& cfg, CalcPath path, std::span<std::uintptr_t* const> rows,
                  std::uintptr_t off, std::uintptr_t on);

// std::bad_alloc when a result of `bytes` could not be allocated at once, so that a result too
// large for the machine fails before any of it is built.
void checkResultFits(std::uint64_t bytes);

// Number of elements of the whole array; the checks of computeBits (ValueError for an empty or
// negative extent, std::bad_alloc on overflow).
std::int64_t checkedElementCount(const PatternConfig& cfg, CalcPath path);

// The state of an element from its path phases to the two focal points (each less the largest
// of the array): 1 when their sum, taken modulo 360 as a floored remainder (a tiny negative sum
// gives 360), lies in (90, 270].
inline int elementState(double incidentPhase, double reflectionPhase) {
    const double s = incidentPhase + reflectionPhase;
    double r;
    if (std::fabs(s) < 0x1p52) {
        // The remainder of the truncated division, exactly: the quotient estimate is off by
        // at most one and every difference below is exact (its operands lie within a factor
        // of two, or its result is a remainder, which is representable).
        const double q = std::trunc(s / 360.0);
        r = s - q * 360.0;
        if (s >= 0) {
            if (r < 0) r += 360.0;
            if (r >= 360.0) r -= 360.0;
        } else {
            if (r > 0) r -= 360.0;
            if (r <= -360.0) r += 360.0;
        }
    } else {
        r = std::fmod(s, 360.0);
    }
    if (r < 0) r += 360.0;
    return r > 90 && r <= 270;
}

// n limited to [minn, maxn]: first n if n < maxn else maxn, then minn if minn is greater than
// that. When minn > maxn the result is minn. `less` orders two values.
template <class T, class Less>
const T& clip(const T& n, const T& minn, const T& maxn, Less less) {
    const T& upper = less(n, maxn) ? n : maxn;
    return less(upper, minn) ? minn : upper;
}

// One counter-clockwise quarter turn of a matrix given as rows: the columns, top row first,
// the last column becoming the top row; rows longer than the shortest one are cut.
template <class T>
std::vector<std::vector<T>> rotateQuarterTurn(const std::vector<std::vector<T>>& rows) {
    std::size_t width = rows.empty() ? 0 : rows.front().size();
    for (const auto& r : rows) width = std::min(width, r.size());
    std::vector<std::vector<T>> out(width);
    for (std::size_t j = 0; j < width; ++j) {
        auto& col = out[width - 1 - j];
        col.reserve(rows.size());
        for (const auto& r : rows) col.push_back(r[j]);
    }
    return out;
}

// Number of quarter turns to apply for a request of `turns` (>= 1): a rectangle comes back to
// itself after four turns, and after the first turn every pattern is a rectangle.
inline std::int64_t effectiveTurns(std::int64_t turns) {
    return turns <= 0 ? 0 : 1 + (turns - 1) % 4;
}

}  // namespace quelvor::surfacemath
