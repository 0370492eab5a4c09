// Core pieces of the surface pattern mathematics that are clearest without the scripting side:
// the element state at the phase boundaries, clipping and quarter turns, the CSV conversion, the
// command line's presets, and the command line run against a scripted host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qrndev/surfacemath/cli.h"
#include "qrndev/surfacemath/csv_convert.h"
#include "qrndev/surfacemath/pattern.h"
#include "qrndev/surfacemath/state_kernel.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace sm = quelvor::surfacemath;

TEST(SurfaceElementState, BoundariesOfTheSummedPhase) {
    struct Case {
        double pi, pr;
        int state;
    };
    const double below90 = std::nextafter(90.0, 0.0), above90 = std::nextafter(90.0, 360.0);
    const Case cases[] = {
        {90, 0, 0},       {0, 90, 0},      {above90, 0, 1},    {below90, 0, 0}, {270, 0, 1},
        {-90, 0, 1},      {-270, 0, 0},    {-360 - 90, 0, 1},  {-1e-20, 0, 0},  {-1e-20, -1e-20, 0},
        {0, 0, 0},        {-180, -0.0, 1}, {-720.5, -89.5, 1}, {-1000, -80, 0}, {-1000, -160, 0},
        {-1000, -200, 1}, {NAN, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sm::elementState(c.pi, c.pr), c.state) << c.pi << " + " << c.pr;
}

TEST(SurfaceHelpers, RoundingToFiveDecimalsAsTheScriptingSide) {
    // Random values of many magnitudes, and values at and next to the ties (k + 0.5) / 1e5.
    std::mt19937_64 rng(13);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> values = {0.0,      -0.0,     1e-300, 5.4,  -2.7,     0.000005,
                                  0.000015, 2.675e-5, 1e12,   1e13, INFINITY, -INFINITY};
    for (int i = 0; i < 200000; ++i) values.push_back(unit(rng) * std::pow(10.0, i % 16 - 6));
    for (int k = -2000; k < 2000; ++k) {
        const double tie = (k + 0.5) / 1e5;
        values.push_back(tie);
        values.push_back(std::nextafter(tie, 1.0));
        values.push_back(std::nextafter(tie, -1.0));
    }
    for (double v : values) {
        const double expected = quelvor::support::pyRound(v, 5), got = sm::roundTo5(v);
        EXPECT_TRUE(std::memcmp(&expected, &got, sizeof got) == 0) << v;
    }
    EXPECT_TRUE(std::isnan(sm::roundTo5(NAN)));
}

TEST(SurfaceHelpers, ClipTakesTheUpperBoundFirst) {
    auto less = [](int a, int b) { return a < b; };
    EXPECT_EQ(sm::clip(5, 0, 3, less), 3);
    EXPECT_EQ(sm::clip(-1, 0, 3, less), 0);
    EXPECT_EQ(sm::clip(2, 3, 1, less), 3);
    EXPECT_EQ(sm::clip(2, 0, 3, less), 2);
}

TEST(SurfaceHelpers, QuarterTurns) {
    using M = std::vector<std::vector<int>>;
    EXPECT_EQ(sm::rotateQuarterTurn(M{{1, 2, 3}, {4, 5, 6}}), (M{{3, 6}, {2, 5}, {1, 4}}));
    EXPECT_EQ(sm::rotateQuarterTurn(M{{1, 2, 3}, {4}}), (M{{1, 4}}));
    EXPECT_EQ(sm::rotateQuarterTurn(M{}), M{});
    EXPECT_EQ(sm::rotateQuarterTurn(M{{}}), M{});
    const std::pair<std::int64_t, std::int64_t> turns[] = {{-1, 0}, {0, 0}, {1, 1}, {4, 4},
                                                           {5, 1},  {8, 4}, {9, 1}};
    for (auto [asked, done] : turns) EXPECT_EQ(sm::effectiveTurns(asked), done) << asked;
}

TEST(SurfaceCalculation, EmptyAndZeroFrequencyFailures) {
    sm::PatternConfig cfg;
    cfg.freqHz = 28e9;
    cfg.rows = 0;
    cfg.cols = 4;
    cfg.across = cfg.down = 1;
    EXPECT_THROW(sm::computeBits(cfg, sm::CalcPath::Plain), quelvor::ValueError);
    EXPECT_THROW(sm::computeBits(cfg, sm::CalcPath::Vector), quelvor::ValueError);
    cfg.freqHz = 0;
    EXPECT_THROW(sm::computeBits(cfg, sm::CalcPath::Plain), quelvor::ZeroDivisionError);
    cfg.freqHz = 28e9;
    cfg.rows = cfg.cols = 1;
    EXPECT_EQ(sm::computeBits(cfg, sm::CalcPath::Vector), std::vector<std::uint8_t>{0});
}

TEST(SurfaceCsv, PatternText) {
    EXPECT_EQ(sm::patternListText("0,1,1\n1,0,0\n"), "[[0, 1, 1], [1, 0, 0]]");
    EXPECT_EQ(sm::patternListText(""), "[]");
    EXPECT_EQ(sm::patternListText("1\n\n-2\n"), "[[1], [], [-2]]");
    EXPECT_EQ(sm::patternListText("\"1\",\" 0\n\"\r1\r"), "[[1, 0], [1]]");
    EXPECT_EQ(sm::patternListText(" 1,+0,1_0\n"), "[[1, 0, 10]]");
    EXPECT_EQ(sm::patternListText("123456789012345678901234567890\n"),
              "[[123456789012345678901234567890]]");
    try {
        sm::patternListText("1,x\n");
        FAIL() << "no error";
    } catch (const quelvor::ValueError& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: 'x'");
    }
    EXPECT_THROW(sm::patternListText("1,\n"), quelvor::ValueError);
}

TEST(SurfaceCli, PresetsFollowTheFrequency) {
    struct Case {
        double ghz;
        std::int64_t elements;
        double spacing;
    };
    for (const Case& c :
         {Case{28, 32, 5.4}, Case{3.5, 10, 27.0}, Case{3.6, 32, 5.4}, Case{26, 32, 5.4}}) {
        sm::CliOptions o;
        o.freqGHz = c.ghz;
        sm::PatternConfig cfg = sm::cliPatternConfig(o);
        EXPECT_EQ(cfg.rows, c.elements);
        EXPECT_EQ(cfg.cols, c.elements);
        EXPECT_EQ(cfg.dx, c.spacing);
        EXPECT_EQ(cfg.dy, c.spacing);
        EXPECT_EQ(cfg.freqHz, c.ghz * 1000000000.0);
    }
    sm::PatternConfig d = sm::cliPatternConfig(sm::CliOptions{});
    EXPECT_EQ(d.freqHz, 2.8e10);
    EXPECT_EQ(d.incident.distance, 1);
    EXPECT_EQ(d.reflection.distance, 1);
    EXPECT_EQ(d.across, 1);
    EXPECT_EQ(d.down, 1);
    EXPECT_EQ(d.gapU, 49.73);
}

namespace {
struct ScriptedHost : sm::CliHost {
    std::string out_, err_;
    bool libraries = true;
    int loads = 0;
    void out(std::string_view t) override { out_ += t; }
    void err(std::string_view t) override { err_ += t; }
    bool loadVectorLibraries() override {
        ++loads;
        return libraries;
    }
    int terminalColumns() override { return 80; }
};
}  // namespace

TEST(SurfaceCli, RunsAndStatuses) {
    struct Case {
        std::vector<std::string> args;
        bool libraries;
        int status;
        const char* outStart;
        const char* errHas;
    };
    const Case cases[] = {
        {{"p"}, true, 0, "(0, 0) -> (0, 0) with 1x1 modules\n", ""},
        {{"p", "--inc", "30", "0", "--ref", "10", "180", "--module_mn", "2", "2"},
         true,
         0,
         "(30, 0) -> (10, 180) with 2x2 modules\n",
         ""},
        {{"p"},
         false,
         0,
         "(0, 0) -> (0, 0) with 1x1 modules\nNot install numpy -> use ori python package\n",
         ""},
        {{"p", "--convert", "in.csv"},
         true,
         2,
         "",
         "p: error: --convert requires both input_csv and output_csv\n"},
        {{"p", "--freq"}, true, 2, "", "p: error: argument --freq: expected one argument\n"},
        {{"p", "--module_mn", "0", "1"},
         true,
         1,
         "(0, 0) -> (0, 0) with 0x1 modules\n",
         "ValueError: "},
        {{"p", "--freq", "0"}, false, 1, "", "ZeroDivisionError: float division by zero\n"},
        {{"p", "-h"}, true, 0, "usage: p [-h]", ""},
    };  // clang-format on
    for (const Case& c : cases) {
        ScriptedHost host;
        host.libraries = c.libraries;
        EXPECT_EQ(sm::runCli(c.args, host), c.status) << c.args.size();
        EXPECT_EQ(host.out_.rfind(c.outStart, 0), 0u) << host.out_;
        EXPECT_NE(host.err_.find(c.errHas), std::string::npos) << host.err_;
        if (c.status == 2) {
            EXPECT_EQ(host.err_.rfind("usage: p ", 0), 0u);
        }
    }
}

TEST(SurfaceRowStates, ElementsNearABoundaryAreComputedExactly) {
    // Rows of elements a few units in the last place around a phase of 90 (and 270) degrees,
    // at wavelengths where the multiplied phase lands on the other side of the boundary than
    // the divided one for some element: the row must come out as the exact states.
    struct Case {
        double lambda, ax;
    };
    for (const Case& c : {Case{0.0512640078006203, 0.0001642499059863787},
                          Case{0.019404720323577054, 0.00021180553359538752}}) {
        std::vector<double> ax, zeros;
        double v = c.ax;
        for (int k = 0; k < 50; ++k) v = std::nextafter(v, 0.0);
        for (int k = 0; k < 101; ++k, v = std::nextafter(v, 1.0)) ax.push_back(v);
        zeros.assign(ax.size(), 0.0);
        sm::RowInputs in{ax.data(), zeros.data(), 0, 0, 0, 0, c.lambda, 0, 0};
        std::vector<std::int64_t> wide(ax.size());
        std::vector<std::uint8_t> narrow(ax.size());
        EXPECT_TRUE(sm::rowStates(in, static_cast<std::int64_t>(ax.size()), wide.data()));
        EXPECT_TRUE(sm::rowStates(in, static_cast<std::int64_t>(ax.size()), narrow.data()));
        int multipliedDiffers = 0;
        for (std::size_t j = 0; j < ax.size(); ++j) {
            const int exact = sm::elementState(sm::exactPhase(ax[j], 0, 0, c.lambda), 0.0);
            EXPECT_EQ(wide[j], exact) << j;
            EXPECT_EQ(narrow[j], exact) << j;
            multipliedDiffers +=
                sm::elementState(std::sqrt(ax[j]) * (360.0 / c.lambda), 0) != exact;
        }
        EXPECT_GT(multipliedDiffers, 0);  // the case does test the exact pass
        // Rows shorter than a vector go through the one-element form alone.
        for (std::size_t j = 0; j + 3 <= ax.size(); j += 3) {
            sm::RowInputs part{ax.data() + j, zeros.data(), 0, 0, 0, 0, c.lambda, 0, 0};
            std::int64_t three[3];
            sm::rowStates(part, 3, three);
            for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(three[k], wide[j + k]) << j + k;
        }
    }
}

TEST(SurfaceRowStates, OnlyRowsNearABoundaryTakeTheExactPass) {
    std::vector<double> far(37), zeros(37, 0.0), near(37);
    for (std::size_t j = 0; j < far.size(); ++j) {
        far[j] = 0.01 * static_cast<double>(j % 5 + 1);  // phases well away from 90 and 270
        near[j] = far[j];
    }
    near[35] = 0.5625;  // exactly 90 degrees
    auto exactPassFor = [&](const std::vector<double>& ax) {
        sm::RowInputs in{ax.data(), zeros.data(), 0, 0, 0, 0, 3.0, 0, 0};
        std::vector<std::int64_t> out(ax.size());
        return sm::rowStates(in, static_cast<std::int64_t>(ax.size()), out.data());
    };
    EXPECT_FALSE(exactPassFor(far));
    EXPECT_TRUE(exactPassFor(near));
    EXPECT_GT(sm::exactnessMargin(1e5, 1e5), 1e5 * 0x1p-48);
}

namespace {

// A row of random elements of which about a quarter lie within a few units in the last place of
// a phase boundary (90 or 270 degrees, give or take full turns), with the largest phases of a
// row that reaches `largest` degrees.
struct BoundaryRow {
    std::vector<double> axI, axR;
    std::vector<float> axIf, axRf;
    sm::RowInputs in{};

    BoundaryRow(std::mt19937_64& rng, std::int64_t count, double largest) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double lambda = std::pow(10.0, -3.0 + 3.0 * unit(rng));
        const double ayI = 0.3 * unit(rng), ayR = 0.3 * unit(rng), azI = 0.2 * unit(rng),
                     azR = 0.2 * unit(rng);
        // Squared differences of the farthest element: the largest phases are `largest` and
        // a bit less.
        auto axFor = [&](double phase, double ay, double az) {
            const double d = phase * lambda / 360.0;
            return std::max(0.0, d * d - ay - az);
        };
        const double topI = axFor(largest, ayI, azI), topR = axFor(largest * 0.7, ayR, azR);
        const double maxI = sm::exactPhase(topI, ayI, azI, lambda);
        const double maxR = sm::exactPhase(topR, ayR, azR, lambda);
        for (std::int64_t j = 0; j < count; ++j) {
            double xI = topI * unit(rng), xR = topR * unit(rng);
            const double pr = sm::exactPhase(xR, ayR, azR, lambda);
            if (unit(rng) < 0.25 && maxI > 720) {
                // The incident phase, less than a turn below the largest, that brings the sum
                // onto a boundary.
                const double boundary = unit(rng) < 0.5 ? 90.0 : 270.0;
                const double behind = maxR - pr;
                const double target = boundary + 360.0 * std::floor((-behind - boundary) / 360.0);
                xI = axFor(maxI + target + behind, ayI, azI);
                const int steps = static_cast<int>(unit(rng) * 17) - 8;
                for (int k = 0; k < std::abs(steps); ++k)
                    xI = std::nextafter(xI, steps > 0 ? INFINITY : 0.0);
            }
            axI.push_back(xI);
            axR.push_back(xR);
        }
        axIf.assign(axI.begin(), axI.end());
        axRf.assign(axR.begin(), axR.end());
        in = {axI.data(), axR.data(), ayI,  ayR,         azI,        azR,
              lambda,     maxI,       maxR, axIf.data(), axRf.data()};
    }

    int exact(std::size_t j) const {
        return sm::elementState(sm::exactPhase(axI[j], in.ayI, in.azI, in.lambda) - in.maxI,
                                sm::exactPhase(axR[j], in.ayR, in.azR, in.lambda) - in.maxR);
    }
};

std::vector<sm::VectorUnit> unitsOfThisProcessor() {
    std::vector<sm::VectorUnit> units{sm::VectorUnit::None};
    if (sm::bestVectorUnit() != sm::VectorUnit::None) units.push_back(sm::VectorUnit::Avx2);
    if (sm::bestVectorUnit() == sm::VectorUnit::Avx512) units.push_back(sm::VectorUnit::Avx512);
    return units;
}

}  // namespace

TEST(SurfaceRowStates, EveryVectorUnitAndApproximationGivesTheExactStates) {
    // Rows of every length up to a few vectors (so every tail), phases from a few degrees to
    // beyond the single-precision approximation's reach, a quarter of the elements next to a
    // boundary; each unit, with and without the single-precision inputs, written as bytes and
    // as words, must give the exact states and write nothing past the row's end.
    std::mt19937_64 rng(2718);
    const double largest[] = {50.0, 2e3, 1e5, 4e5, 3e6};
    constexpr std::uintptr_t kOff = 0xA5A5A5A5A5A5A5A5u, kOn = 0x5A5A5A5A5A5A5A5Au;
    constexpr std::uintptr_t kCanary = 0x0123456789ABCDEFu;
    int rowsTakingTheExactPass = 0, rowsNotTakingIt = 0, nearElements = 0;
    for (int trial = 0; trial < 1500; ++trial) {
        const std::int64_t count = trial % 41;
        BoundaryRow row(rng, count, largest[trial % 5]);
        for (bool single : {true, false}) {
            sm::RowInputs in = row.in;
            if (!single) in.axIf = in.axRf = nullptr;
            for (sm::VectorUnit unit : unitsOfThisProcessor()) {
                std::vector<std::uint8_t> bytes(count + 16, 7);
                std::vector<std::uintptr_t> words(count + 16, kCanary);
                const bool exactPass = sm::rowStatesOn(unit, in, count, bytes.data());
                EXPECT_EQ(sm::rowWordsOn(unit, in, count, words.data(), kOff, kOn), exactPass);
                (exactPass ? rowsTakingTheExactPass : rowsNotTakingIt) += 1;
                for (std::int64_t j = 0; j < count; ++j) {
                    const int exact = row.exact(j);
                    ASSERT_EQ(bytes[j], exact) << trial << " unit " << static_cast<int>(unit)
                                               << " single " << single << " element " << j;
                    ASSERT_EQ(words[j], exact ? kOn : kOff) << trial << " element " << j;
                }
                for (std::int64_t j = count; j < count + 16; ++j) {
                    ASSERT_EQ(bytes[j], 7) << trial << " past the end, " << j;
                    ASSERT_EQ(words[j], kCanary) << trial << " past the end, " << j;
                }
            }
        }
        for (std::int64_t j = 0; j < count; ++j) {
            const double s =
                (sm::exactPhase(row.axI[j], row.in.ayI, row.in.azI, row.in.lambda) - row.in.maxI) +
                (sm::exactPhase(row.axR[j], row.in.ayR, row.in.azR, row.in.lambda) - row.in.maxR);
            const double r = s - 360.0 * std::floor(s / 360.0);
            nearElements += std::fabs(r - 90.0) < 1e-6 || std::fabs(r - 270.0) < 1e-6;
        }
    }
    // The rows do reach the boundaries, and both outcomes of the approximation occur.
    EXPECT_GT(nearElements, 1000) << nearElements;
    EXPECT_GT(rowsTakingTheExactPass, 100);
    EXPECT_GT(rowsNotTakingIt, 100);
}

TEST(SurfaceRowStates, SinglePrecisionMarginCoversItsError) {
    // The single-precision phase against the exact one, over sums of many magnitudes (those
    // below the single-precision normal range included): the difference stays well inside the
    // margin's part for the element's own phase.
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double worst = 0;
    for (int i = 0; i < 200000; ++i) {
        const double lambda = std::pow(10.0, -3.0 + 3.0 * unit(rng));
        const double ax = std::pow(10.0, -45.0 + 48.0 * unit(rng)), ay = ax * unit(rng),
                     az = ax * unit(rng);
        const float scale = static_cast<float>(360.0 / lambda);
        const float t = static_cast<float>(ax) + (static_cast<float>(ay) + static_cast<float>(az));
        const double approx = static_cast<double>(std::sqrt(t) * scale);
        const double exact = sm::exactPhase(ax, ay, az, lambda);
        const double allowed = sm::kSingleMargin * exact + (360.0 / lambda) * 0x1p-60;
        worst = std::max(worst, std::fabs(approx - exact) / allowed);
        ASSERT_LE(std::fabs(approx - exact), allowed) << ax << " " << ay << " " << az;
    }
    EXPECT_LT(worst, 0.6);  // the bound (4.5 * 2^-24) is under half the margin (8 * 2^-24)
}
