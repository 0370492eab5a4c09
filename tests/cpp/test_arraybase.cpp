// The numeric core and the wire texts of the beamformer boxes: addressing, phase snapping, the
// angle-to-phase matrix, gain range checks, the conversion of gains and phases into steps with a
// small calibration table, and the chain-control, beam-memory and TC texts.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <random>
#include <utility>

#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/arraybase/numeric.h"
#include "qrndev/arraybase/tables.h"
#include "qrndev/arraybase/wire.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace ab = quelvor::arraybase;

namespace {

// Builds a layout with one chain holding a single IC, every other field at the Layout defaults;
// the cases below show it as four channels, since channel 5 is reduced to 1.
ab::Layout lightBox() {
    ab::Layout l;
    l.chainIcMap = {1};
    return l;
}

// Four boards on one chain, one IC each, with the IC order reversed; the wire tests rely on that
// order putting IC 3's fields before IC 0's.
ab::Layout fourBoards() {
    ab::Layout l;
    l.numBoard = 4;
    l.chainIcMap = {4};
    l.icOrder = {3, 2, 1, 0};
    return l;
}

// Four boards split over two chains of two ICs in natural order, so board 3 is the first IC of
// chain 1.
ab::Layout twoChains() {
    ab::Layout l;
    l.numBoard = 4;
    l.chainIcMap = {2, 2};
    l.icOrder = {0, 1, 2, 3};
    return l;
}

}  // namespace

// ---- addressing
// ----------------------------------------------------------------------------------

struct MapCase {
    // Names one of the three helper layouts; the lookup below takes any name other than "light" or
    // "four" as twoChains.
    const char* layout;
    int channel, board;
    int chain, ic, ch;
    // Holds the channel as given when mapChannel had to reduce it, and stays empty otherwise.
    std::optional<int> reducedFrom;
    // The channel number after reduction, which equals the given one when no reduction took place.
    int reduced;
};

TEST(ArrayAddressing, ChannelMappingFollowsTheNumbering) {
    // A board-relative channel gives the same address as its global number: board 2, channel 3 is
    // (2 - 1) * 4 + 3 = 7, hence ic 1, ch 2 in both rows. Numbers above sixteen are reduced modulo
    // the count: 21 becomes 5, and 32 becomes 0, which addresses the same slot as channel 0.
    const MapCase cases[] = {
        {"light", 3, -1, 0, 0, 2, std::nullopt, 3},
        {"light", 5, -1, 0, 0, 0, 5, 1},
        {"four", 7, -1, 0, 1, 2, std::nullopt, 7},
        {"four", 3, 2, 0, 1, 2, std::nullopt, 3},
        {"four", 16, -1, 0, 3, 3, std::nullopt, 16},
        {"four", 21, -1, 0, 1, 0, 21, 5},
        {"four", 32, -1, 0, 0, 3, 32, 0},
        {"four", 0, -1, 0, 0, 3, std::nullopt, 0},
        {"four", 0, 2, 0, 0, 3, std::nullopt, 0},
        {"two", 13, -1, 1, 1, 0, std::nullopt, 13},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " ch " + std::to_string(c.channel) + " board " +
                     std::to_string(c.board));
        const ab::Layout l = std::string(c.layout) == "light"  ? lightBox()
                             : std::string(c.layout) == "four" ? fourBoards()
                                                               : twoChains();
        // A board of -1 means the channel is numbered across the whole device rather than within
        // one board.
        const auto m = ab::mapChannel(l, c.channel, c.board);
        EXPECT_TRUE(m.valid);
        EXPECT_EQ(m.addr.chain, c.chain);
        EXPECT_EQ(m.addr.ic, c.ic);
        EXPECT_EQ(m.addr.ch, c.ch);
        EXPECT_EQ(m.reducedFrom, c.reducedFrom);
        EXPECT_EQ(m.channel, c.reduced);
    }
}

TEST(ArrayAddressing, NumbersOutsideTheDeviceNeverGiveAStoreIndex) {
    const ab::Layout l = fourBoards();
    struct Bad {
        int channel, board;
    };
    // Each pair breaks one rule: a negative channel, board 0, a negative board other than -1, or
    // board 5 on a four-board layout.
    for (const Bad b : {Bad{-1, -1}, Bad{1, 0}, Bad{1, -2}, Bad{1, 5}, Bad{-5, 1}}) {
        SCOPED_TRACE(std::to_string(b.channel) + "/" + std::to_string(b.board));
        EXPECT_FALSE(ab::mapChannel(l, b.channel, b.board).valid);
        // With the flag true, every one of these must come back with a refusal text, not only an
        // invalid mapping.
        EXPECT_TRUE(ab::checkChannelBoard(l, b.channel, b.board, true).has_value());
    }
    // With the flag false the channel must lie in 1..16, or in 1..4 when a board is named. So 17
    // and board-relative 5 are refused, while 16 and channel 4 on board 4 pass. Channel 0 passes
    // only when the flag is true.
    EXPECT_TRUE(ab::checkChannelBoard(l, 17, -1, false).has_value());
    EXPECT_TRUE(ab::checkChannelBoard(l, 5, 2, false).has_value());
    EXPECT_TRUE(ab::checkChannelBoard(l, 0, -1, false).has_value());
    EXPECT_FALSE(ab::checkChannelBoard(l, 0, -1, true).has_value());
    EXPECT_FALSE(ab::checkChannelBoard(l, 16, -1, false).has_value());
    EXPECT_FALSE(ab::checkChannelBoard(l, 4, 4, false).has_value());
    // A layout without chains has no channel at all.
    ab::Layout empty;
    // A default Layout has an empty chainIcMap, so even channel 1 has no address.
    EXPECT_FALSE(ab::mapChannel(empty, 1, -1).valid);
    // Numbers at the ends of 64 bits: no arithmetic leaves them (the sanitizer build checks).
    constexpr std::int64_t lo = INT64_MIN, hi = INT64_MAX;
    // The extremes are fed as int64 values, so any overflow inside the mapping would show up under
    // the sanitizer rather than as a wrong result.
    for (const auto& [channel, board] :
         std::initializer_list<std::pair<std::int64_t, std::int64_t>>{
             {lo, -1}, {lo, 2}, {1, hi}, {1, lo}, {lo + 1, hi}, {-1, hi}}) {
        SCOPED_TRACE(std::to_string(channel) + "/" + std::to_string(board));
        EXPECT_FALSE(ab::mapChannel(l, channel, board).valid);
        EXPECT_TRUE(ab::checkChannelBoard(l, channel, board, true).has_value());
    }
    // A channel above the count is reduced modulo the count and named as given.
    const auto reduced = ab::mapChannel(l, hi, -1);
    EXPECT_EQ(reduced.reducedFrom, hi);
    // INT64_MAX is 2^63 - 1, and 2^63 is a multiple of 16, so the reduced channel is 15.
    EXPECT_EQ(reduced.channel, hi % 16);
    // Boards are never reduced: both 64-bit extremes are refused outright.
    EXPECT_FALSE(ab::mapBoard(l, hi).valid);
    EXPECT_FALSE(ab::mapBoard(l, lo).valid);
}

TEST(ArrayAddressing, RefusalsNameNumbersBeyond64BitsAsGiven) {
    const ab::Layout l = fourBoards();
    // INT64_MAX + 2 = 9223372036854775809 no longer fits in 64 bits, and the refusal must print it
    // in full.
    const auto big = quelvor::support::pyIntAdd(quelvor::support::Value(INT64_MAX),
                                                quelvor::support::Value(std::int64_t{2}));
    const auto w = quelvor::support::Whole::of(big);
    EXPECT_EQ(ab::checkChannelBoard(l, w, -1, true),
              "Invalid channel: 9223372036854775809, valid channels are 1 to 16");
    // checkBoard with false lists only 1 to 4. The channel check in the next assertion adds "or
    // -1", because there a whole-device channel is allowed.
    EXPECT_EQ(ab::checkBoard(l, w, false),
              "Invalid board: 9223372036854775809, valid boards are 1 to 4");
    EXPECT_EQ(ab::checkChannelBoard(l, 3, -5, true),
              "Invalid board: -5, valid boards are 1 to 4 or -1");
}

TEST(ArrayAddressing, BoardMapping) {
    const ab::Layout l = fourBoards();
    struct Case {
        int board, chain, ic;
        bool valid;
    };
    // Valid boards map to chain 0 and ic board - 1. Invalid ones report valid false with chain and
    // ic left at 0.
    for (const Case c : {Case{3, 0, 2, true}, Case{1, 0, 0, true}, Case{4, 0, 3, true},
                         Case{5, 0, 0, false}, Case{0, 0, 0, false}, Case{-1, 0, 0, false}}) {
        SCOPED_TRACE(c.board);
        const auto m = ab::mapBoard(l, c.board);
        EXPECT_EQ(m.valid, c.valid);
        EXPECT_EQ(m.chain, c.chain);
        EXPECT_EQ(m.ic, c.ic);
    }
    EXPECT_EQ(ab::mapBoard(twoChains(), 3).chain, 1);
    EXPECT_EQ(ab::mapBoard(twoChains(), 3).ic, 0);
}

// ---- phase snapping
// ------------------------------------------------------------------------------

TEST(ArrayPhase, SnapsToTheGridWithHalvesUp) {
    struct Case {
        double deg;
        std::int64_t step, want;
    };
    // The phase is first rounded to one decimal, and a remainder of at least half a step rounds
    // up. For example, 2.45 rounds to 2.5, which reaches 5 / 2 and gives 5. With step 11, 357.4
    // leaves remainder 5.4 < 5.5 and gives 32 * 11 = 352, while 357.5 gives 33 * 11 = 363, which
    // wraps to 3. Step 180 sends 90 to 180 and 270 to 0.
    const Case cases[] = {
        {0, 5, 0},       {2.44, 5, 0},     {2.45, 5, 5},   {2.49, 5, 5},      {2.5, 5, 5},
        {7.5, 5, 10},    {357.4, 5, 355},  {357.5, 5, 0},  {359.96, 5, 0},    {-2.6, 5, 355},
        {-0.05, 5, 0},   {89.9, 180, 0},   {90, 180, 180}, {269.9, 180, 180}, {270, 180, 0},
        {-90, 180, 0},   {357.4, 11, 352}, {357.5, 11, 3}, {359.9, 11, 3},    {358, 7, 357},
        {359.9, 7, 357}, {3.4, 7, 0},      {3.5, 7, 7},    {12.4, 5, 10},     {12.5, 5, 15},
        {362.5, 5, 5},   {0.35, 1, 0},     {2.25, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.deg) + " step " + std::to_string(c.step));
        EXPECT_EQ(ab::snapPhase(c.deg, c.step), c.want);
    }
}

TEST(ArrayPhase, NormalisesWithPythonRounding) {
    struct Case {
        double deg, want;
    };
    // Python's round(x, 1) works on the binary value, so 2.25 goes down to 2.2 and 2.45 goes up to
    // 2.5. A result of 360.0 from 359.96 wraps to 0, and -0.0 comes out as plain 0.
    for (const Case c : {Case{-2.4, 357.6}, Case{362, 2}, Case{2.25, 2.2}, Case{2.45, 2.5},
                         Case{0.35, 0.3}, Case{359.96, 0.0}, Case{720.1, 0.1}, Case{-0.0, 0.0}}) {
        SCOPED_TRACE(c.deg);
        EXPECT_NEAR(ab::normalizePhase(c.deg), c.want, 1e-9);
    }
    // The integer overload only wraps, so -90 gives 270.
    EXPECT_EQ(ab::normalizePhase(std::int64_t{-90}), 270);
}

TEST(ArrayPhase, FastArithmeticAgreesWithPythonFormsOnRandomPhases) {
    // The reference: Python's round(x, 1) % 360 and the snapping by the text-based helpers,
    // themselves checked against CPython.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> wide(-2000.0, 2000.0);
    std::uniform_int_distribution<int> tenths(-20000, 20000);
    for (int i = 0; i < 200000; ++i) {
        // Half the draws lie on or next to a tenth, where the rounding ties are.
        double x = wide(rng);
        // Odd draws are exact tenths; when i % 4 == 1 they also get 0.05 added, placing them at
        // the halfway point that the one-decimal rounding must decide.
        if (i % 2) x = tenths(rng) / 10.0 + (i % 4 == 1 ? 0.05 : 0.0);
        const double norm = quelvor::support::floorMod(quelvor::support::pyRound(x, 1), 360.0);
        // ASSERT stops at the first mismatch instead of logging up to 200000 failures.
        ASSERT_EQ(ab::normalizePhase(x), norm) << x;
        // Steps cycle through 1 to 11, including steps that do not divide 360.
        const std::int64_t step = 1 + i % 11;
        // The normalised phase is never negative, so truncating the quotient is the floor.
        auto count = static_cast<std::int64_t>(norm / static_cast<double>(step));
        if (quelvor::support::floorMod(norm, static_cast<double>(step)) >= step / 2.0) ++count;
        // The final modulo makes a count that reaches 360 wrap to 0, for example 357.5 on a
        // 5-degree grid.
        ASSERT_EQ(ab::snapPhase(x, step),
                  quelvor::support::floorMod(count * step, std::int64_t{360}))
            << x << " step " << step;
    }
}

// ---- beam steering
// -------------------------------------------------------------------------------

TEST(ArrayBeam, PhaseStepsAndMatrix) {
    // The arguments are frequency, the two spacings, theta, phi and the polarisation count. At phi
    // 0 the whole step lies on X and Y is exactly zero.
    const auto s = ab::phaseSteps(28, 5.0, 5.0, 30, 0, 1);
    EXPECT_DOUBLE_EQ(s.x, 84.0);
    EXPECT_EQ(s.y, 0.0);
    // The matrix is indexed chain, then IC, then channel. With one channel per row, each IC of
    // fourBoards holds 0, X, 2X, 3X.
    const auto m = ab::phaseMatrix(fourBoards(), s);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].size(), 4u);
    for (const auto& ic : m[0]) {
        ASSERT_EQ(ic.size(), 4u);
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(ic[static_cast<std::size_t>(j)], 84.0 * j, 1e-9);
    }
    // phi 90: X vanishes, every IC is one row, the row base runs on across the ICs.
    const auto m90 = ab::phaseMatrix(fourBoards(), ab::phaseSteps(28, 5.0, 5.0, 30, 90, 1));
    for (int k = 0; k < 4; ++k)
        for (double v : m90[0][static_cast<std::size_t>(k)]) EXPECT_NEAR(v, 84.0 * k, 1e-9);
    // Two channels per row: [0, X, Y, Y + X].
    ab::Layout rows = lightBox();
    rows.chPerRow = 2;
    const ab::PhaseSteps xy{3.0, 7.0};
    const auto m2 = ab::phaseMatrix(rows, xy);
    // With 3 and 7 the row-of-two pattern gives 0, 3, 7, 10.
    EXPECT_EQ(m2[0][0], (std::vector<double>{0, 3, 7, 10}));
}

TEST(ArrayBeam, SteepAngleCorrectionOnSinglePolarisation) {
    struct Case {
        double theta, factor;
    };
    // Single polarisation scales X by 1.21 at |theta| 45 and by 0.9925 at 30.5, but leaves 30 and
    // 31 unchanged. The sign of theta does not change the factor.
    for (const Case c :
         {Case{45, 1.21}, Case{30.5, 0.9925}, Case{30, 1.0}, Case{-45, 1.21}, Case{31, 1.0}}) {
        SCOPED_TRACE(c.theta);
        const double plain = ab::phaseSteps(28, 5, 5, c.theta, 0, 2).x;
        EXPECT_NEAR(ab::phaseSteps(28, 5, 5, c.theta, 0, 1).x, plain * c.factor, 1e-9);
    }
    // A negative theta keeps its sign in X rather than being folded onto the positive side.
    EXPECT_LT(ab::phaseSteps(28, 5, 5, -30, 0, 1).x, 0);
}

TEST(ArrayBeam, PhiNormalisation) {
    ab::Layout one = lightBox();
    struct Case {
        double phi, want;
    };
    // On the one-IC box phi is snapped to 0 or 180 with halves up, as snapPhase does with step
    // 180.
    for (const Case c : {Case{89, 0}, Case{90, 180}, Case{269, 180}, Case{270, 0}})
        EXPECT_EQ(ab::normalizePhi(one, c.phi), c.want) << c.phi;
    // On the four-board layout phi is only wrapped into 0..360.
    for (const Case c : {Case{370, 10}, Case{-90, 270}, Case{45, 45}})
        EXPECT_EQ(ab::normalizePhi(fourBoards(), c.phi), c.want) << c.phi;
}

// ---- gain checks
// ---------------------------------------------------------------------------------

TEST(ArrayGain, CommonGain) {
    struct Case {
        double com;
        const char* want;  // nullptr: allowed
    };
    const Case cases[] = {
        {12, "Board_2: common_gain:12.0 not in range([0.0, 10.0])!"},
        {-0.5, "Board_2: common_gain:-0.5 not in range([0.0, 10.0])!"},
        {2.3, "Board_2: common_gain:2.3 must be multiples of 0.5 db!"},
        {2.5, nullptr},
        {0.0, nullptr},
        {10.0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.com);
        // The first argument is a zero-based index: 1 is printed as Board_2. The range [0, 10]
        // includes both ends, and 2.5 passes because it lies on the 0.5 dB grid.
        const auto r = ab::checkCommonGain(1, c.com, 0.0, 10.0);
        if (c.want)
            EXPECT_EQ(r.value_or("allowed"), c.want);
        else
            EXPECT_FALSE(r.has_value());
    }
}

TEST(ArrayGain, ElementGains) {
    struct Case {
        std::vector<double> gains;
        bool hasCom;
        const char* want;
    };
    // With a common gain, each element gain must lie in 0..7. Without one, only the spread counts:
    // 1, 9, 1, 1 spans 8 and is refused, while 10..17 spans exactly 7 and passes.
    const Case cases[] = {
        {{0, 7.5, 1, 2}, true, "CheckELEDR: 7.5 exceed the max limit: 7.0"},
        {{-0.5, 1, 1, 1}, true, "CheckELEDR: -0.5 lower than 0"},
        {{1, 9, 1, 1},
         false,
         "CheckELEDR: Difference of ELE gains: [1, 9, 1, 1] are over the range: 7.0"},
        {{0, 7, 3, 1}, true, nullptr},
        {{10, 17, 12, 15}, false, nullptr},
    };
    for (const auto& c : cases) {
        // The caller supplies the list text used in the message. With an all-true mask the whole
        // gains print without ".0", as the expected message shows, unlike the default form tested
        // at the end.
        const auto repr = ab::gainListRepr(c.gains, std::vector<bool>(c.gains.size(), true));
        const auto r = ab::checkEleDR(7.0, c.gains, c.hasCom, repr);
        if (c.want)
            EXPECT_EQ(r.value_or("allowed"), c.want);
        else
            EXPECT_FALSE(r.has_value()) << *r;
    }
    EXPECT_EQ(ab::gainListRepr(std::vector<double>{1.0, 2.5}), "[1.0, 2.5]");
}

TEST(ArrayGain, TotalGainsAndDynamicRange) {
    const std::vector<double> atMax(4, 17.0);
    // The maximum itself is allowed.
    EXPECT_FALSE(ab::checkTotalGains("CheckGainRange", atMax, 0.0, 17.0, "TX"));
    const std::vector<double> above(4, 17.25);
    // The offending gain prints with six decimals, while the bounds print with one.
    EXPECT_EQ(ab::checkTotalGains("CheckGainRange", above, 0.0, 17.0, "TX").value_or(""),
              "CheckGainRange: 17.250000 > max gain(17.0) in TX mode");
    const std::vector<double> below{1, -1, 1, 1};
    EXPECT_EQ(ab::checkTotalGains("CheckGainRange", below, 0.0, 17.0, "RX").value_or(""),
              "CheckGainRange: -1.000000 < min gain(0.0) in RX mode");
    EXPECT_EQ(ab::checkDRPlane("VERTICAL", 2, 3, 20).value_or(""),
              "[VERTICAL] Gain:2.0 < Min DR:3.0");
    EXPECT_EQ(ab::checkDRPlane("HORIZON", 21, 3, 20).value_or(""),
              "[HORIZON] Gain:21.0 > Max DR:20.0");
    // The echoed gain is rounded to one decimal, so 10.25 shows as 10.2. Negative whole and half
    // values lie on the grid.
    EXPECT_EQ(ab::checkGainGrid(10.25).value_or(""), "Gain:10.2 must be multiples of 0.5 db!");
    for (double ok : {1.0, 1.5, -2.0, 0.0}) EXPECT_FALSE(ab::checkGainGrid(ok)) << ok;
    for (double bad : {1.25, 2.3, 0.1}) EXPECT_TRUE(ab::checkGainGrid(bad)) << bad;
}

// ---- gains and phases to steps
// -------------------------------------------------------------------

namespace {

// A one-IC table in TX: two common steps covering [0, 10], entries for gain 4.5/5.0 at a few
// phases.
ab::CalibrationTable smallTable(double offset = 0.0) {
    // A single IC whose four board offsets are zero except the third channel's, which carries the
    // given offset.
    ab::CalibrationTable t;
    t.tx.boardOffsets = {{0, 0, offset, 0}};
    // Two common steps, 7 then 3, both spanning gains 0..10. Their order decides ties.
    t.tx.comRanges = {{{7, 0, 10}, {3, 0, 10}}};
    return t;
}

}  // namespace

namespace {

// The same table seen through the batched look-up only, as a table manager answers it.
class BatchedOnly : public ab::CalibrationTable {
public:
    explicit BatchedOnly(ab::CalibrationTable t) : ab::CalibrationTable(std::move(t)) {}
    // Answers false to every grouped element request, so a conversion through this object cannot
    // use that look-up. The tests expect identical steps and errors from both objects.
    bool elementGroups(std::string_view, int, std::span<const int>, std::span<const double>,
                       std::span<const double>, std::vector<const ab::StepEntries*>&) override {
        return false;
    }
};

}  // namespace

TEST(ArraySteps, ChoosesTheCheapestCommonStep) {
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "batched look-up" : "direct look-up");
        const ab::Layout l = lightBox();
        ab::CalibrationTable t0 = smallTable();
        for (int ch = 1; ch <= 4; ++ch) {
            // The entry fields are IC, common step, channel, gain, phase, then gain step, phase
            // step and cost. Step 3 costs 0.5 per channel against 1.0, so it must win.
            t0.tx.addElement(1, 7, ch, 4.5, 205, {12, 41, 1.0, 0.0});
            t0.tx.addElement(1, 3, ch, 4.5, 205, {2, 40, 0.5, 0.0});
        }
        BatchedOnly tb(t0);
        ab::CalibrationTable& t = batched ? tb : t0;
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ab::PlaneConfig::zeros(l);
        ui.gain[0][0] = {4.5, 4.5, 4.5, 4.5};
        // On the 5-degree grid 204 and 203.4 round up to 205 (remainders 4 and 3.4), and 207.4
        // rounds down to 205 (remainder 2.4), so all four channels find the single 205 entry.
        ui.phase[0][0] = {205, 204, 203.4, 207.4};
        // The disabled second channel is still converted; its flag is only copied to the device
        // plane.
        ui.disable[0][0] = {0, 1, 0, 0};
        // The fields are layout, table, mode, kit phase offsets (empty here) and a null final
        // pointer.
        const ab::ConversionContext ctx{l, t, ab::ICMode::TX, {}, nullptr};
        ASSERT_FALSE(ab::convertChain(ctx, 0, 0, ui, dev));
        // The conversion writes the snapped phases back into the requested plane as well.
        EXPECT_EQ(ui.phase[0][0], (std::vector<double>{205, 205, 205, 205}));
        EXPECT_EQ(dev.comStep[0][0], 3);
        EXPECT_EQ(dev.gain[0][0], (std::vector<double>{2, 2, 2, 2}));
        EXPECT_EQ(dev.phase[0][0], (std::vector<double>{40, 40, 40, 40}));
        EXPECT_EQ(dev.disable[0][0], (std::vector<double>{0, 1, 0, 0}));
    }
}

TEST(ArraySteps, TiesCostLimitAndMissingData) {
    const ab::Layout l = lightBox();
    struct Case {
        const char* name;
        double costA, costB;  // per channel gain differences of steps 7 and 3
        std::optional<std::int64_t> wantStep;
        const char* wantError;
    };
    // Costs add up over the four channels. A tie of 4 against 4 keeps step 7, which comes first; 8
    // against 4 picks step 3. In the second case the totals are 100 and 120: a total of 100 is not
    // accepted either, so no step is found.
    const Case cases[] = {
        {"tie goes to the earlier table entry", 1.0, 1.0, 7, nullptr},
        {"cost of 100 never wins", 25.0, 30.0, std::nullopt,
         "DevCtrl: Failed to find min COMdata in cali table"},
        {"lower cost wins", 2.0, 1.0, 3, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = smallTable();
        for (int ch = 1; ch <= 4; ++ch) {
            t.tx.addElement(1, 7, ch, 5.0, 0, {1, 1, c.costA, 0});
            t.tx.addElement(1, 3, ch, 5.0, 0, {2, 2, c.costB, 0});
        }
        BatchedOnly tb(t);
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ab::PlaneConfig::zeros(l);
        ui.gain[0][0] = {5, 5, 5, 5};
        auto err = ab::convertChain({l, t, ab::ICMode::TX, {}, nullptr}, 0, 0, ui, dev);
        ab::PlaneConfig dev2 = ab::PlaneConfig::zeros(l);
        // The same request goes through the batched-only table, and both paths must agree on the
        // error and on every device field.
        const auto err2 = ab::convertChain({l, tb, ab::ICMode::TX, {}, nullptr}, 0, 0, ui, dev2);
        EXPECT_EQ(err.has_value(), err2.has_value());
        EXPECT_EQ(dev, dev2);
        if (c.wantError) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->message, c.wantError);
        } else {
            ASSERT_FALSE(err) << err->message;
            EXPECT_EQ(dev.comStep[0][0], *c.wantStep);
        }
    }
}

TEST(ArraySteps, RefusalsOfTheCalibrationData) {
    const ab::Layout l = lightBox();
    {
        auto t = smallTable();
        // Three offsets for an IC of four channels must be refused before any step is looked up.
        t.tx.boardOffsets = {{0, 0, 0}};
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ui;
        const auto err = ab::convertChain({l, t, ab::ICMode::TX, {}, nullptr}, 0, 0, ui, dev);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "Channel count:3 not match with calibration table:4");
    }
    {
        auto t = smallTable();
        // The only common step covers 0..3, so a gain of 5 finds no range.
        t.tx.comRanges = {{{7, 0, 3}}};
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ui;
        ui.gain[0][0] = {5, 5, 5, 5};
        const auto err = ab::convertChain({l, t, ab::ICMode::TX, {}, nullptr}, 0, 0, ui, dev);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->message, "DevCtrl: Failed to find matched COMSTEPDR in cali table");
    }
    {
        // One channel without element data: no shift onto the neighbour's entry.
        auto t = smallTable();
        for (int ch = 1; ch <= 3; ++ch) t.tx.addElement(1, 7, ch, 5.0, 0, {1, 1, 0, 0});
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ui;
        ui.gain[0][0] = {5, 5, 5, 5};
        // The missing fourth channel surfaces as a thrown std::out_of_range, not as an error
        // result.
        EXPECT_THROW(ab::convertChain({l, t, ab::ICMode::TX, {}, nullptr}, 0, 0, ui, dev),
                     std::out_of_range);
    }
}

TEST(ArraySteps, PhaseCompositionWithKitAndBoardOffsets) {
    const ab::Layout l = lightBox();
    struct Case {
        double requested, kit, board;
        double want;
    };
    // The requested phase, kit offset and board offset are summed and then snapped. 10 + 2.4 gives
    // 12.4, which becomes 10; adding 0.1 gives 12.5, which becomes 15. 350 + 12 + 0.5 gives 362.5,
    // which wraps to 2.5 and becomes 5.
    for (const Case c : {Case{10, 2.4, 0, 10}, Case{10, 2.4, 0.1, 15}, Case{350, 12, 0.5, 5}}) {
        SCOPED_TRACE(c.requested);
        auto t = smallTable(c.board);
        for (int ch = 1; ch <= 4; ++ch)
            for (std::int64_t ph : {0, 5, 10, 15})
                t.tx.addElement(1, 7, ch, 5.0, ph, {1, static_cast<std::int64_t>(ph), 0, 0});
        ab::PlaneConfig ui = ab::PlaneConfig::zeros(l), dev = ui;
        ui.gain[0][0] = {5, 5, 5, 5};
        // Only the third channel's phase is set, since that is the channel whose kit and board
        // offsets vary.
        ui.phase[0][0][2] = c.requested;
        const std::vector<double> kit{0, 0, c.kit, 0};
        ASSERT_FALSE(ab::convertChain({l, t, ab::ICMode::TX, kit, nullptr}, 0, 0, ui, dev));
        EXPECT_EQ(ui.phase[0][0][2], c.want);
        EXPECT_EQ(dev.phase[0][0][2], c.want);
    }
}

// ---- wire texts
// ----------------------------------------------------------------------------------

// The names of common steps in the calibration manager's look-ups, made and read by one rule
// (for the library's managers and a script's alike): the step is the integer of the name with
// "COM_" removed, as int() reads it.
TEST(ArrayTables, CommonStepNames) {
    using quelvor::support::Value;
    EXPECT_EQ(ab::commonStepName(5), "COM_5");
    struct Good {
        Value name;
        std::int64_t step;
    };
    // These follow int(): blanks and a sign are accepted, an underscore between digits is skipped,
    // so "1_0" gives 10, a name without the prefix is read whole, and a plain integer passes
    // through.
    for (const Good& c : {Good{Value(ab::commonStepName(15)), 15}, Good{Value("COM_-2"), -2},
                          Good{Value("COM_ 5"), 5}, Good{Value("COM_+5"), 5},
                          Good{Value("COM_1_0"), 10}, Good{Value("5"), 5}, Good{Value(7), 7}})
        EXPECT_EQ(ab::commonStepOf(c.name), c.step) << quelvor::support::str(c.name);
    struct Bad {
        const char* name;
        const char* message;
    };
    // A prefix in the wrong case is not stripped, so the whole name is quoted. A number beyond 64
    // bits gets its own message instead of the int() text.
    for (const Bad& c :
         {Bad{"COM_5x", "invalid literal for int() with base 10: '5x'"},
          Bad{"com_5", "invalid literal for int() with base 10: 'com_5'"},
          Bad{"COM_1.5", "invalid literal for int() with base 10: '1.5'"},
          Bad{"COM_", "invalid literal for int() with base 10: ''"},
          Bad{"COM_99999999999999999999", "not a common step name: COM_99999999999999999999"}}) {
        // Any exception type other than ValueError escapes the loop and fails the test.
        try {
            ab::commonStepOf(Value(c.name));
            ADD_FAILURE() << c.name;
        } catch (const quelvor::ValueError& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
}

// The element-data look-up's arguments, the same for the library's manager and a script's: each
// phase as int() takes it (any size), never a number wrapped to 64 bits.
TEST(ArrayTables, ElementDataArgumentsTakeIntOfEachPhase) {
    using quelvor::support::Value;
    const std::vector<int> channels{1, 2};
    const std::vector<std::vector<std::int64_t>> steps{{3, 7}};
    const auto phases = [&](double p) {
        // The phase p goes into the first channel, while 12.9 in the second channel truncates
        // toward zero to 12.
        return ab::comDataArgs(1, channels, {{1.5, 2.0}}, {{p, 12.9}}, steps).phases;
    };
    const quelvor::support::List expected{Value(
        quelvor::support::List{quelvor::support::pyTruncToInt(1e300), Value(std::int64_t{12})})};
    // 1e300 must come out as the full integer from truncation, not clamped or wrapped.
    EXPECT_EQ(Value(phases(1e300)), Value(expected));
    // 2^63 is one past INT64_MAX and must print exactly.
    EXPECT_EQ(quelvor::support::str(Value(phases(0x1p63))), "[[9223372036854775808, 12]]");
    EXPECT_EQ(quelvor::support::str(Value(phases(-45.7))), "[[-45, 12]]");
    // As with int(), infinities raise OverflowError and NaN raises ValueError.
    EXPECT_THROW(phases(INFINITY), quelvor::OverflowError);
    EXPECT_THROW(phases(-INFINITY), quelvor::OverflowError);
    EXPECT_THROW(phases(NAN), quelvor::ValueError);
    const ab::ComDataArgs a = ab::comDataArgs(1, channels, {{1.5, 2.0}}, {{0, 5}}, steps);
    EXPECT_EQ(quelvor::support::str(Value(a.channels)), "[1, 2]");
    EXPECT_EQ(quelvor::support::str(Value(a.gains)), "[[1.5, 2.0]]");
    // Common steps are passed by name, in the COM_ form.
    EXPECT_EQ(quelvor::support::str(Value(a.comList)), "[['COM_3', 'COM_7']]");
    // Asking for index 2 when only one row of gains, phases and steps is given throws
    // std::out_of_range.
    EXPECT_THROW(ab::comDataArgs(2, channels, {{1.5, 2.0}}, {{0, 5}}, steps), std::out_of_range);
}

TEST(ArrayWire, CommandTableEntries) {
    // The lookup returns a pointer into the command table, and nullptr for an unknown name.
    const auto* init = ab::findCommand("_initBF");
    ASSERT_NE(init, nullptr);
    EXPECT_STREQ(init->command, "INIT 0");
    EXPECT_EQ(init->kind, quelvor::commonkit::RspType::RSP_INT);
    EXPECT_EQ(ab::findCommand("_queryTCConfig")->kind, quelvor::commonkit::RspType::RSP_STRING);
    EXPECT_EQ(ab::findCommand("nope"), nullptr);
    EXPECT_EQ(ab::tddCommand(ab::ICMode::TX), "TDD 1");
    // TX sends code 1, STANDBY sends 0, and RX sends code 2 followed by 2 and the extra argument.
    EXPECT_EQ(ab::tddCommand(ab::ICMode::RX, 3), "TDD 2,2,3");
    EXPECT_EQ(ab::tddCommand(ab::ICMode::STANDBY), "TDD 0");
}

namespace {

// Builds a one-plane mode for lightBox with only chain 0, IC 0 filled in.
ab::ModeConfig oneIc(std::vector<double> dis, std::vector<double> ph, std::vector<double> ga,
                     double com) {
    ab::PlaneConfig p = ab::PlaneConfig::zeros(lightBox());
    p.disable[0][0] = std::move(dis);
    p.phase[0][0] = std::move(ph);
    p.gain[0][0] = std::move(ga);
    p.comStep[0][0] = com;
    return ab::ModeConfig{{p}};
}

}  // namespace

TEST(ArrayWire, ChainControlTexts) {
    const ab::Layout l = lightBox();
    const auto a = oneIc({0, 0, 0, 0}, {10, 20, 30, 40}, {3, 3, 3, 3}, 7);
    const auto b = oneIc({1, 0, 0, 1}, {5, 6, 7, 8}, {1, 2, 3, 4}, 2);
    struct Case {
        std::int64_t beamId;
        std::vector<ab::WireCommand> want;
    };
    // Beam 0 sends one immediate MODULE_CTRL_ with disables, phases, gains and the common step.
    // Other beams store the pair of configurations in slot beamId / 2, so 63 goes to 31. TDBS
    // carries both beams' disables, gains and steps, and FBS carries both beams' phases. For beam
    // 63 the FBS text is not deferred.
    const Case cases[] = {
        {0, {{"MODULE_CTRL_ 1,1,0,0,0,0,0,10,20,30,40,3,3,3,3,7", false}}},
        {1,
         {{"BEAM_PATTERN_STORE_TDBS_ 1,0,0,0,0,0,0,3,3,3,3,7,1,0,0,1,1,2,3,4,2", true},
          {"BEAM_PATTERN_STORE_FBS_ 1,0,0,10,20,30,40,5,6,7,8", true}}},
        {63,
         {{"BEAM_PATTERN_STORE_TDBS_ 1,0,31,0,0,0,0,3,3,3,3,7,1,0,0,1,1,2,3,4,2", true},
          {"BEAM_PATTERN_STORE_FBS_ 1,0,31,10,20,30,40,5,6,7,8", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beamId);
        std::vector<const ab::ModeConfig*> cfgs{&a};
        // A nonzero beam id takes a second configuration for the other beam of the slot.
        if (c.beamId) cfgs.push_back(&b);
        const auto got = ab::chainCommands(l, ab::ICMode::TX, 0, c.beamId, cfgs);
        ASSERT_EQ(got.size(), c.want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, c.want[i].text);
            EXPECT_EQ(got[i].deferred, c.want[i].deferred);
        }
    }
}

TEST(ArrayWire, StoredNumbersBeyondEveryFieldAreHeldOrRefused) {
    const ab::Layout l = lightBox();
    // A flag of a table file beyond 64 bits, and a step of 2**63 - 1 rounded up on its way into
    // the store, go out held at the 64-bit bounds; one that is no number raises as int() does.
    const auto big = oneIc({1e300, 0, 0, -1e300}, {10, 20, 30, 0x1p63}, {3, 3, 3, 3}, 7);
    EXPECT_EQ(ab::chainCommands(l, ab::ICMode::TX, 0, 0, {&big})[0].text,
              "MODULE_CTRL_ 1,1,0,9223372036854775807,0,0,-9223372036854775808,10,20,30,"
              "9223372036854775807,3,3,3,3,7");
    const auto nan = oneIc({0, 0, 0, 0}, {std::nan(""), 0, 0, 0}, {3, 3, 3, 3}, 7);
    // A NaN phase raises ValueError and an infinite common step raises OverflowError, mirroring
    // int().
    EXPECT_THROW(ab::chainCommands(l, ab::ICMode::TX, 0, 0, {&nan}), quelvor::ValueError);
    const auto inf = oneIc({0, 0, 0, 0}, {0, 0, 0, 0}, {3, 3, 3, 3}, INFINITY);
    EXPECT_THROW(ab::chainCommands(l, ab::ICMode::TX, 0, 0, {&inf}), quelvor::OverflowError);
}

TEST(ArrayWire, IcOrderAndPlanes) {
    ab::Layout l = fourBoards();
    ab::PlaneConfig p = ab::PlaneConfig::zeros(l);
    for (int k = 0; k < 4; ++k) p.comStep[0][static_cast<std::size_t>(k)] = k + 10;
    const ab::ModeConfig m{{p}};
    const auto text = ab::chainCommands(l, ab::ICMode::RX, 0, 0, {&m})[0].text;
    // The header is 19 characters: the command, the IC count 4, RX mode 2 and chain 0.
    EXPECT_EQ(text.substr(0, 19), "MODULE_CTRL_ 4,2,0,");
    // IC 3's common step 13 precedes IC 0's step 10 because icOrder is reversed.
    EXPECT_LT(text.find(",13"), text.find(",10"));

    ab::Layout dual = lightBox();
    dual.numPolarization = 2;
    auto h = oneIc({0, 0, 0, 0}, {1, 2, 3, 4}, {5, 6, 7, 8}, 9).planes[0];
    auto v = oneIc({1, 1, 1, 1}, {11, 12, 13, 14}, {15, 16, 17, 18}, 19).planes[0];
    const ab::ModeConfig both{{h, v}};
    // With two planes the command becomes CH_MODULE_CTRL with a two-field header. Each plane is
    // then sent as disables, gains, common step and phases, first H, then V.
    EXPECT_EQ(ab::chainCommands(dual, ab::ICMode::TX, 0, 0, {&both})[0].text,
              "CH_MODULE_CTRL 1,0,0,0,0,5,6,7,8,9,1,2,3,4,1,1,1,1,15,16,17,18,19,11,12,13,14");
}

TEST(ArrayWire, BeamIdsOutsideTheMemoryAreRefused) {
    const ab::Layout l = lightBox();
    // The default layout accepts 0, 1, 3 and 63 but refuses 2. Anything below 0 or above 63 is
    // refused, up to both 64-bit extremes.
    for (std::int64_t ok : {0, 1, 3, 63}) EXPECT_FALSE(ab::checkBeamId(l, ok)) << ok;
    for (std::int64_t bad : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{64}, std::int64_t{65},
                             std::int64_t{66}, INT64_MAX, INT64_MIN})
        EXPECT_TRUE(ab::checkBeamId(l, bad)) << bad;
    EXPECT_EQ(ab::beamSlot(l, 63), 31);
    ab::Layout eight = l;
    eight.beamStorageLimit = 8;
    eight.beamSavingCount = 4;
    // With the storage limit 8 and saving count 4, id 5 passes while 3 is refused.
    EXPECT_FALSE(ab::checkBeamId(eight, 5));
    EXPECT_TRUE(ab::checkBeamId(eight, 3));
}

TEST(ArrayWire, TemperatureCompensation) {
    ab::Layout l = lightBox();
    // The text is the IC count, chain 0, then the four values of each IC.
    EXPECT_EQ(ab::tcCommand(l, ab::defaultTc(l, {8, 6, 2, 11}), 0), "TC_MODULE_CTRL_ 1,0,8,6,2,11");

    const ab::Layout four = fourBoards();
    ab::TcConfig tc = ab::defaultTc(four, {0, 0, 0, 0});
    for (std::size_t k = 0; k < 4; ++k) tc[0][k] = {static_cast<std::int64_t>(k), 0, 0, 0};
    // The ICs are written in icOrder, so IC 3, whose first value is 3, comes first and IC 0 comes
    // last.
    EXPECT_EQ(ab::tcCommand(four, tc, 0), "TC_MODULE_CTRL_ 4,0,3,0,0,0,2,0,0,0,1,0,0,0,0,0,0,0");

    // Parsing reads the wire order back: the first four numbers go to IC 3 and the last four to IC
    // 0.
    const auto parsed = ab::parseTcParams(four, tc, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)[0][3], (ab::TcValues{1, 2, 3, 4}));
    EXPECT_EQ((*parsed)[0][0], (ab::TcValues{13, 14, 15, 16}));
    // Refused inputs are too few fields, a field that is not a number, and 99 in the final field.
    for (const char* bad : {"1,2,3", "1,x,3,4,5,6,7,8,9,10,11,12,13,14,15,16",
                            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,99"})
        EXPECT_FALSE(ab::parseTcParams(four, tc, bad)) << bad;
}

TEST(ArrayWire, ReadbackParsing) {
    const ab::Layout four = fourBoards();
    std::string reply;
    // The reply is 0,1,…,19: five numbers, a temperature and four detector values, for each of the
    // four ICs.
    for (int i = 0; i < 20; ++i) reply += (i ? "," : "") + std::to_string(i);
    const auto rb = ab::parseReadback(four, 0, reply);
    ASSERT_EQ(rb.status, ab::ReadbackStatus::Ok);
    ASSERT_EQ(rb.ics.size(), 4u);
    // The groups arrive in icOrder, so IC 0 takes the last group: temperature 15, then pdet
    // 16..19, which puts 17 at pdet[1].
    EXPECT_EQ(rb.ics[0].temperature, 15);
    EXPECT_EQ(rb.ics[3].temperature, 0);
    EXPECT_EQ(rb.ics[0].pdet[1], 17);
    // The field count must be exactly 20, so one extra or one missing field is refused.
    EXPECT_EQ(ab::parseReadback(four, 0, reply + ",20").status, ab::ReadbackStatus::BadCount);
    EXPECT_EQ(ab::parseReadback(four, 0, reply.substr(0, reply.rfind(','))).status,
              ab::ReadbackStatus::BadCount);
    // Blanks after commas and a trailing CRLF are accepted, while a letter field is reported as
    // BadField.
    const auto one = ab::parseReadback(lightBox(), 0, "25, 1, 2, 3, 4\r\n");
    ASSERT_EQ(one.status, ab::ReadbackStatus::Ok);
    EXPECT_EQ(one.ics[0].temperature, 25);
    EXPECT_EQ(ab::parseReadback(lightBox(), 0, "25,a,2,3,4").status, ab::ReadbackStatus::BadField);
}
