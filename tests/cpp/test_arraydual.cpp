// The dual-polarisation box without Python: its numbers (steps, gain split, harmonic windows,
// angles, EIRP), its command texts and reply readings, and the device itself over a scripted link
// (construction by firmware version, beam field order, refusals of unreadable replies, the
// fast-beam upload's texts and its storage sequence, creation from the device-type registry).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "bad_replies.h"
#include "qrndev/arraydual/numeric.h"
#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/arraydual/wire.h"
#include "qrndev/families.h"
#include "qrndev/registry.h"
#include "scripted_link.h"
#include "support/clock.h"

namespace quelvor::arraydual {
namespace {

using qrnpublic::RetCode;

// The text of the ValueError f raises, or "" when it raises none.
template <class F>
std::string valueErrorOf(F&& f) {
    // Only ValueError is caught: an OverflowError or any other exception passes through and fails
    // the test that called this helper.
    try {
        f();
    } catch (const ValueError& e) {
        return e.text();
    }
    // A ValueError whose text is empty also yields "", so callers compare against a non-empty
    // message wherever they expect a raise.
    return "";
}

// ---- steps
// ---------------------------------------------------------------------------------------

TEST(DuoSteps, GainStepsRoundHalfToEven) {
    // One conversion: a gain in dB, the IC name it is meant for, and the whole step count expected
    // back.
    struct Case {
        double dB;
        const char* ic;
        std::int64_t steps;
    };
    // UD steps are a quarter dB and BF steps half a dB (30 dB is 120 UD steps, 10 dB is 20 BF
    // steps), and halves go to the even neighbour: 0.375 dB is 1.5 UD steps and becomes 2, 1.25 dB
    // is 2.5 BF steps and becomes 2, 2.25 dB is 4.5 and becomes 4, and -0.125 dB is -0.5 and
    // becomes 0.
    const Case cases[] = {
        {0.125, "UD", 0}, {0.375, "UD", 2}, {30, "UD", 120}, {-0.125, "UD", 0},
        {1.25, "BF", 2},  {1.75, "BF", 4},  {10, "BF", 20},  {2.25, "BF", 4},
    };
    // Each failure message carries the dB value and the IC, so a broken case can be told apart
    // from the others.
    for (const Case& c : cases) EXPECT_EQ(dB2Step(c.dB, c.ic), c.steps) << c.dB << " " << c.ic;
    // The IC name is matched with its case: lower-case "ud" is not UD and raises ValueError.
    EXPECT_THROW(dB2Step(1, "ud"), ValueError);
    // Not-a-number raises ValueError while infinity raises OverflowError, so a caller catching
    // only one of them lets the other through.
    EXPECT_THROW(dB2Step(std::nan(""), "UD"), ValueError);
    EXPECT_THROW(dB2Step(INFINITY, "BF"), OverflowError);
}

TEST(DuoSteps, PhaseStepsAndTheIcWord) {
    // A phase step is 5.625 degrees (90 degrees is 16 steps), rounded half to even: 2.8125 is half
    // a step and gives 0, 8.4375 is 1.5 steps and gives 2, and -2.8125 gives 0.
    EXPECT_EQ(deg2Step(2.8125), 0);
    EXPECT_EQ(deg2Step(8.4375), 2);
    EXPECT_EQ(deg2Step(-2.8125), 0);
    EXPECT_EQ(deg2Step(90), 16);
    EXPECT_EQ(deg2Step(360), 64);  // the plain conversion has no wrap
    // The word an IC takes: a full turn is no turn, a negative phase its positive equal.
    EXPECT_EQ(phaseWord(360), 0);
    // -90 degrees is -16 steps; adding the 64 steps of a full turn gives 48.
    EXPECT_EQ(phaseWord(-90), 48);
    // 63 degrees is 11.2 steps, which rounds to 11.
    EXPECT_EQ(phaseWord(63), 11);
}

TEST(DuoSteps, ConverterAndBeamformerWords) {
    // The converter word counts down from 200 in quarter-dB steps: 20 dB takes 80 off to leave
    // 120, and 0.375 dB is 1.5 steps rounded to 2, leaving 198.
    EXPECT_EQ(udAttenuationSteps(0), 200);
    EXPECT_EQ(udAttenuationSteps(20), 120);
    EXPECT_EQ(udAttenuationSteps(30), 80);
    EXPECT_EQ(udAttenuationSteps(0.375), 198);
    // One split of a beamformer gain over two ICs: the gain in dB and the attenuation step counts
    // expected for the first and the second IC.
    struct Split {
        double gain;
        std::int64_t first, second;
    };
    // Each IC starts at 13 half-dB steps of attenuation, and the first gives up to ten before the
    // second gives any: 7.3 dB is 14.6 steps, rounded to 15, so the first drops to 3 and the
    // remaining 5 take the second to 8; 2.75 dB is 5.5 steps, rounded to 6, leaving 7 and 13; from
    // 10 dB on both sit at 3.
    const Split splits[] = {{0, 13, 13}, {2.25, 9, 13}, {2.75, 7, 13}, {0.5, 12, 13},
                            {7.3, 3, 8}, {10, 3, 3},    {12, 3, 3}};
    for (const Split& s : splits) {
        const BfAttenuation a = splitBfGain(s.gain);
        EXPECT_EQ(a.first, s.first) << s.gain;
        EXPECT_EQ(a.second, s.second) << s.gain;
    }
    // 5 dB is ten half-dB steps, taking 13 down to 3; 6 dB would be twelve steps but stops at the
    // same 3.
    EXPECT_EQ(bficAttenuation(5), 3);
    EXPECT_EQ(bficAttenuation(6), 3);  // at most ten steps per IC
    EXPECT_EQ(bficAttenuation(0), 13);
    // Stored gain entries: 6.5 dB of attenuation for 0 dB, 1.5 dB (3 steps) from 5 dB on.
    EXPECT_EQ(tdbsAttenuationSteps(0), 13);
    // 2 dB is four half-dB steps below the 13 of 0 dB, hence 9.
    EXPECT_EQ(tdbsAttenuationSteps(2), 9);
    EXPECT_EQ(tdbsAttenuationSteps(5), 3);
    EXPECT_EQ(tdbsAttenuationSteps(9), 3);
}

TEST(DuoSteps, GainShare) {
    // The converter carries the gain up to 30 dB and the beamformer only what lies above, so 30.5
    // dB splits as 30 and 0.5, and 40 dB puts the beamformer at its 10 dB ceiling.
    EXPECT_EQ(shareGain(0).converter, 0);
    EXPECT_EQ(shareGain(30).beamformer, 0);
    EXPECT_EQ(shareGain(30.5).converter, 30);
    EXPECT_EQ(shareGain(30.5).beamformer, 0.5);
    EXPECT_EQ(shareGain(40).beamformer, 10);
    EXPECT_EQ(maxBfGainDb(), 10);
}

// ---- frequency plan
// --------------------------------------------------------------------------------

TEST(DuoHarmonics, FirstWindowThatHoldsTheIf) {
    // 22 GHz / 8 = 2.75 GHz +- 2.02 GHz misses 6 GHz; / 4 = 5.5 GHz +- 2.02 GHz holds it.
    auto w = harmonicWindow(22000000, 6000000, 2000000);
    ASSERT_TRUE(w);
    // The window is centred on the divided frequency that holds the IF, here 22000000 / 4 =
    // 5500000, and its half-width is 1.01 times the third argument, 2020000.
    EXPECT_EQ(w->first, 22000000 / 4.0 - 2020000);
    EXPECT_EQ(w->second, 22000000 / 4.0 + 2020000);
    // A window end is inside.
    EXPECT_TRUE(harmonicWindow(22000000, 7520000, 2000000));
    // One above that end, with the half-width now 1.01 x 1999999, the IF lies outside this window
    // and no window is returned.
    EXPECT_FALSE(harmonicWindow(22000000, 7520001, 1999999 + 1 - 1));
    // No divided frequency of 20000000 comes within 101000 of 13000000, so no window is returned.
    EXPECT_FALSE(harmonicWindow(20000000, 13000000, 100000));
}

// ---- angles
// --------------------------------------------------------------------------------------------

TEST(DuoAngles, SineSpaceConversionsRoundTripWithSigns) {
    // Every sign combination of azimuth and elevation must survive the trip to theta/phi and back
    // to within 1e-9; theta stays non-negative, so the sign has to be carried by phi.
    for (auto [az, el] : std::vector<std::pair<double, double>>{
             {20, 10}, {-20, 10}, {-60, -30}, {0, -25}, {45, 0}, {0, 0}}) {
        const AnglePair tp = azElToThetaPhi(az, el);
        EXPECT_GE(tp.a, 0);
        const AnglePair back = thetaPhiToAzEl(tp.a, tp.b);
        EXPECT_NEAR(back.a, az, 1e-9);
        EXPECT_NEAR(back.b, el, 1e-9);
    }
    // sin az = sin theta cos phi: on the azimuth axis theta is the azimuth.
    EXPECT_NEAR(azElToThetaPhi(30, 0).a, 30, 1e-12);
    // A negative azimuth on the axis keeps theta at 30 and turns phi to 180.
    EXPECT_NEAR(azElToThetaPhi(-30, 0).b, 180, 1e-12);
    // The corner of the steering range lies at theta 90.
    EXPECT_NEAR(azElToThetaPhi(60, 30).a, 90, 1e-6);
}

TEST(DuoAngles, LargestThetaAtPhi) {
    // With limits of 60 in azimuth and 30 in elevation, phi 0 and 180 lie along azimuth and phi 90
    // and 270 along elevation, so each axis returns its own limit.
    EXPECT_EQ(maxThetaAtPhi(60, 30, 0), 60);
    EXPECT_EQ(maxThetaAtPhi(60, 30, 90), 30);
    EXPECT_EQ(maxThetaAtPhi(60, 30, 180), 60);
    EXPECT_EQ(maxThetaAtPhi(60, 30, 270), 30);
    // At 45 degrees the elevation binds: sin theta sin 45 = sin 30.
    EXPECT_NEAR(maxThetaAtPhi(60, 30, 45),
                std::asin(0.5 / std::sin(std::numbers::pi / 4)) * 180 / std::numbers::pi, 1e-9);
    // phi is brought into 0 up to but not including 360: -90 gains a turn, while 360 and 725 lose
    // one or two.
    EXPECT_EQ(reducePhi(-90), 270);
    EXPECT_EQ(reducePhi(360), 0);
    EXPECT_EQ(reducePhi(725), 5);
}

// ---- EIRP --------------------------------------------------------------------------------------

TEST(DuoEirp, TotalPowerAndTheEstimate) {
    // Four element powers in dBm.
    const std::vector<double> p{-10.0, -9.5, -9.0, -8.5};
    double sum = 0;
    for (double v : p) sum += std::pow(10.0, v / 10);
    // The total is taken in milliwatts: 0.1 + 0.112 + 0.126 + 0.141 = 0.479 mW, which is -3.19
    // dBm.
    EXPECT_EQ(totalPowerDbm(p), 10 * std::log10(sum));
    EXPECT_DOUBLE_EQ(totalPowerDbm(p), -3.1934895249794555);
    // With no elements the milliwatt sum is 0, and 10 log10 of 0 is minus infinity.
    EXPECT_EQ(totalPowerDbm({}), -std::numeric_limits<double>::infinity());
    // At boresight the estimate is the total plus 18.06 dB (-3.1935 + 18.06 = 14.8665), with no
    // scan loss.
    const EirpEstimate boresight = estimateEirp(p, 0, 0, 28000000);
    EXPECT_EQ(boresight.scanLossDb, 0.0);
    EXPECT_DOUBLE_EQ(boresight.eirpDbm, 14.866510475020544);
    // At the 60/30 corner the fixed -14 dB loss is added: 14.8665 - 14 = 0.8665.
    const EirpEstimate corner = estimateEirp(p, 60, 30, 28000000);
    EXPECT_EQ(corner.scanLossDb, -14);
    EXPECT_DOUBLE_EQ(corner.eirpDbm, 0.8665104750205432);
}

TEST(DuoEirp, ScanLossByDirectionAndLoFrequency) {
    // cos theta = sqrt(1 - sin^2 az - sin^2 el); 10 n log10 of it, n by the LO frequency.
    const auto expected = [](double az, double el, double n) {
        const double sa = std::sin(az * std::numbers::pi / 180),
                     se = std::sin(el * std::numbers::pi / 180);
        return 10 * n * std::log10(std::sqrt(1 - sa * sa - se * se));
    };
    struct Case {
        double az, el;
        std::int64_t lo;
        double n;
    };
    // The exponent steps up at 27000000 and again at 28500000; one below each boundary keeps the
    // lower value.
    const Case cases[] = {{30, 0, 21000000, 1.1},  {30, 0, 26999999, 1.1}, {30, 0, 27000000, 1.2},
                          {30, 0, 28499999, 1.2},  {30, 0, 28500000, 1.3}, {-40, 20, 16000000, 1.1},
                          {10, -25, 29000000, 1.3}};
    for (const Case& c : cases)
        EXPECT_NEAR(scanLossDb(c.az, c.el, c.lo), expected(c.az, c.el, c.n), 1e-12)
            << c.az << "/" << c.el << " at " << c.lo;
    // At azimuth 30, cos theta is sqrt(0.75) = 0.866, whose log10 is -0.0625; times 11 gives
    // -0.687 dB below 27000000, and times 12 gives -0.750 dB from it on.
    EXPECT_DOUBLE_EQ(scanLossDb(30, 0, 26000000), -0.6871630513456501);
    EXPECT_DOUBLE_EQ(scanLossDb(30, 0, 27000000), -0.7496324196498001);
    // Only the corner itself, rounded to whole degrees, takes -14 dB; its mirror images go
    // through the formula.
    for (auto [az, el] :
         std::vector<std::pair<double, double>>{{59.5, 30.5}, {60, 30}, {60.5, 29.5}})
        EXPECT_EQ(scanLossDb(az, el, 26000000), kCornerScanLossDb) << az << "/" << el;
    // Here 1 - sin² 60 - sin² 30 does not come out as exactly 0 in floating point: the formula's
    // -86.8 dB at n 1.1 matches a cosine near 1.3e-8, far from both the -14 dB corner value and
    // the clamp.
    EXPECT_NEAR(scanLossDb(-60, -30, 26000000), -86.8, 0.05);
    // The same holds for 60/-30, which only has to fall below -50 dB.
    EXPECT_LT(scanLossDb(60, -30, 26000000), -50);
    // Beyond the steering range the cosine is taken at 1e-12: the loss is (10 n) (-12) dB, also
    // just beside the corner.
    for (auto [lo, n] : std::vector<std::pair<std::int64_t, double>>{
             {26000000, 1.1}, {27000000, 1.2}, {29000000, 1.3}}) {
        // At 26000000, 80/40 gives 11 x -12 = -132 dB; 60.6/30 lies just past the corner and is
        // clamped in the same way.
        EXPECT_DOUBLE_EQ(scanLossDb(80, 40, lo), (10 * n) * -12) << lo;
        EXPECT_DOUBLE_EQ(scanLossDb(60.6, 30, lo), (10 * n) * -12) << lo;
    }
}

// ---- wire
// ----------------------------------------------------------------------------------------

TEST(DuoWire, CommandTextsAndFieldOrders) {
    // The word and its argument are joined by one space; without an argument only the word goes
    // out.
    EXPECT_EQ(commandText("SETBEAM", std::string_view("1,2")), "SETBEAM 1,2");
    EXPECT_EQ(commandText("TDD?", std::nullopt), "TDD?");
    // The flag picks the field order: with true the sixth argument follows phi, with false it
    // moves to the front, the order the older firmware gets in the device tests below.
    EXPECT_EQ(setBeamArgument(true, 3, 8, 30, 315, 1, 180), "3,8,30,315,1,180");
    EXPECT_EQ(setBeamArgument(false, 3, 8, 30, 315, 1, 180), "1,3,8,30,315,180");
    // After the first number and the IC key, each flag goes out inverted (true as 0, false as 1),
    // then the count 3, the four attenuations and the four phases, in that order.
    EXPECT_EQ(
        bficConfigArgument(0, "1", {true, true, false, true}, 3, {11, 9, 7, 5}, {0, 2, 7, 11}),
        "0,1,0,0,1,0,3,11,9,7,5,0,2,7,11");
    // The IC goes out as its key's text, whatever the polarisation.
    EXPECT_EQ(bficConfigArgument(1, "7", {true}, 13, {13}, {0}), "1,7,0,13,13,0");
    // The table of command words holds 19 entries.
    EXPECT_EQ(kCommandTable.size(), 19u);
}

TEST(DuoWire, PowerReplies) {
    struct Case {
        const char* reply;
        std::optional<int> status;  // a detector status
        std::vector<double> values;
    };
    // A leading 0 or 4 is followed by values, while 1, 2 and 3 are detector statuses whose
    // remaining text is not turned into values, so "3," with nothing after it is accepted. Spaces
    // around a value are allowed, and " 1" is not the text "1", so that reply is read as values
    // with its first field dropped.
    const Case cases[] = {
        {"0,-10.0,-9.5,-9.0,-8.5", {}, {-10.0, -9.5, -9.0, -8.5}},
        {"1,-30.0", 1, {}},
        {"2,1", 2, {}},
        {"3,", 3, {}},
        {"4,1.5", {}, {1.5}},
        {"0, -7.5 ", {}, {-7.5}},
        {" 1,2", {}, {2}},  // the status is compared as text
    };
    for (const Case& c : cases) {
        const PowerReply r = parsePowerReply(c.reply);
        if (c.status) {
            ASSERT_TRUE(std::holds_alternative<PowerStatus>(r)) << c.reply;
            EXPECT_EQ(std::get<PowerStatus>(r).status, *c.status);
        } else {
            ASSERT_TRUE(std::holds_alternative<PowerValues>(r)) << c.reply;
            EXPECT_EQ(std::get<PowerValues>(r).values, c.values) << c.reply;
        }
    }
    // What the reading cannot take raises as unpacking and float() do.
    const std::pair<const char*, const char*> malformed[] = {
        {"0", "not enough values to unpack (expected 2, got 1)"},
        {"0,abc", "could not convert string to float: 'abc'"},
        {"0,", "could not convert string to float: ''"},
        {"0,1,,2", "could not convert string to float: ''"},
    };
    for (const auto& [reply, message] : malformed)
        EXPECT_EQ(valueErrorOf([&] { parsePowerReply(reply); }), message) << reply;
}

TEST(DuoWire, BeamAngleReplies) {
    // Exactly two comma-separated fields, each read as a float, make the pair, kept in their
    // order.
    EXPECT_EQ(parseBeamAngleReply("10.5,-45"), std::make_pair(10.5, -45.0));
    const std::pair<const char*, const char*> malformed[] = {
        {"1,2,3", "too many values to unpack (expected 2)"},
        {"1", "not enough values to unpack (expected 2, got 1)"},
        {"a,2", "could not convert string to float: 'a'"},
    };
    for (const auto& [reply, message] : malformed)
        EXPECT_EQ(valueErrorOf([&] { parseBeamAngleReply(reply); }), message) << reply;
}

// ---- the device over a scripted link -----------------------------------------------------------

// A box answering as the simulator does: "0" for what it takes, its versions and statuses, the
// last beam, and the pattern memory; `answers` override a word's reply (nullopt: silence).
struct FakeBox {
    std::string fw = "1.0.0.3";
    std::string fpga = "0.2.4.4";
    // Replies by command word that take precedence over every built-in answer, the version replies
    // included.
    std::map<std::string, std::optional<std::string>> answers;
    // The full text of each pattern store command received, in order.
    std::vector<std::string> stores;

    std::optional<std::string> operator()(const std::string& cmd) {
        // The word is the text before the first space, or the whole command when it has no space.
        const std::string word = cmd.substr(0, cmd.find(' '));
        if (auto it = answers.find(word); it != answers.end()) return it->second;
        if (word == "FW_VER?") return fw + "\r\n";
        if (word == "FPGA_VER?") return fpga + "\r\n";
        // The storage switch shares the prefix but is not a store, so it is kept out of the
        // record.
        if (word.starts_with("BEAM_PATTERN_STORE_") && word != "BEAM_PATTERN_STORE_EN")
            stores.push_back(cmd);
        // Everything else, including the storage switch, erase, apply and all settings, is
        // acknowledged with "0".
        return std::string("0\r\n");
    }
};

struct Rig {
    FakeBox box;
    std::shared_ptr<fakes::ScriptedLink> link;
    std::shared_ptr<StrellDuo> dev;
    // The link's callback captures this Rig, so a Rig must stay where it was built; a copy would
    // leave the link answering from the original box.
    explicit Rig(std::string fw = "1.0.0.3") {
        box.fw = std::move(fw);
        link =
            std::make_shared<fakes::ScriptedLink>([this](const std::string& c) { return box(c); });
        // The box must answer before this call returns, since building the device already queries
        // it.
        dev = qrndev::makeDevice<StrellDuo>("SN1", "127.0.0.1", 16, link);
        // The construction queries are wiped so each test sees only the commands it causes.
        link->sent.clear();
    }
};

class DuoDevice : public ::testing::Test {
protected:
    // Every device test runs the support clock at a millionth of its rate, and TearDown restores 1
    // so tests outside the fixture see the normal scale.
    void SetUp() override { support::Clock::setTimeScale(1e-6); }
    void TearDown() override { support::Clock::setTimeScale(1); }
};

TEST_F(DuoDevice, FirmwareSelectsTheIfRangeAndTheBeamFieldOrder) {
    struct Case {
        const char* fw;
        std::int64_t ifMin, ifMax, loMin, loMax;
        const char* beam;  // the SETBEAM text of TX_B, theta 29, phi 315, 7.3 dB, offset 180
    };
    const Case cases[] = {
        {"1.0.0", 5000000, 8000000, 18000000, 24000000, "SETBEAM 1,3,8,29,315,180"},
        {"v1.0.0", 5000000, 8000000, 18000000, 24000000, "SETBEAM 1,3,8,29,315,180"},
        {"0.9.9.9", 5000000, 8000000, 18000000, 24000000, "SETBEAM 1,3,8,29,315,180"},
        {"1.0.0.0", 4000000, 10000000, 16000000, 25000000, "SETBEAM 1,3,8,29,315,180"},
        {"1.0.0.2", 4000000, 10000000, 16000000, 25000000, "SETBEAM 1,3,8,29,315,180"},
        {"1.0.0.3", 4000000, 10000000, 16000000, 25000000, "SETBEAM 3,8,29,315,1,180"},
        {"1.1", 4000000, 10000000, 16000000, 25000000, "SETBEAM 3,8,29,315,1,180"},
    };
    for (const Case& c : cases) {
        Rig rig(c.fw);
        EXPECT_EQ(rig.dev->ifFreqMin(), c.ifMin) << c.fw;
        EXPECT_EQ(rig.dev->ifFreqMax(), c.ifMax) << c.fw;
        EXPECT_EQ(rig.dev->loFreqMin(), c.loMin) << c.fw;
        EXPECT_EQ(rig.dev->loFreqMax(), c.loMax) << c.fw;
        EXPECT_TRUE(rig.dev->setThetaPhiBeam(TMode::TX_B, 29, -45, 7.3, 180)->ok()) << c.fw;
        EXPECT_EQ(rig.link->sent, std::vector<std::string>{c.beam}) << c.fw;
    }
}

TEST_F(DuoDevice, BeamsAreRefusedWhileTheFirmwareVersionIsUnknown) {
    // A failed query keeps the narrow IF range, and no field order can be chosen.
    FakeBox box;
    box.answers["FW_VER?"] = std::nullopt;  // silence: the query fails
    auto link = std::make_shared<fakes::ScriptedLink>([&](const std::string& c) { return box(c); });
    // The link answers nothing to the firmware query during construction, so the device is built
    // with its version unknown.
    auto dev = qrndev::makeDevice<StrellDuo>("SN1", "a", 16, link);
    EXPECT_EQ(dev->ifFreqMin(), 5000000);
    link->sent.clear();
    const RetPtr r = dev->setAzElBeam(TMode::TX_A, 10, 10, 0, 0);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_BF_STATE);
    // The same refusal holds for an angle given as azimuth/elevation 10/10 through setBeamAngle.
    AngleGiven angle;
    angle.kind = AngleGiven::Kind::AzEl;
    angle.first = angle.second = 10;
    EXPECT_EQ(dev->setBeamAngle(support::Whole(0), support::Whole(0), angle, 5)->RetCode,
              RetCode::ERROR_BF_STATE);
    EXPECT_TRUE(link->sent.empty()) << "no converter gain before a refused beam";
}

TEST_F(DuoDevice, AVersionWithTextPiecesComparesAsAVersion) {
    // 1.x.0.3 reads as 1.0.0.3: the wide IF range and the newer field order.
    Rig rig("1.x.0.3");
    EXPECT_EQ(rig.dev->ifFreqMin(), 4000000);
    EXPECT_TRUE(rig.dev->setThetaPhiBeam(TMode::TX_B, 29, -45, 7.3, 180)->ok());
    EXPECT_EQ(rig.link->sent, std::vector<std::string>{"SETBEAM 3,8,29,315,1,180"});
}

TEST_F(DuoDevice, ReplyValuesOfNoKnownStateAreRefusals) {
    // The command word whose reply is replaced, that reply, the reading that issues the command,
    // and the code expected.
    struct Case {
        const char* word;
        const char* reply;
        RetPtr (*call)(StrellDuo&);
        RetCode code;
    };
    // A value outside the states a reading knows is refused with that reading's own code: a system
    // status of 5 or an LO status of 1 gives ERROR, a reference status of 5 gives ERROR_UD_STATE,
    // and an RF mode of 3 or a non-number gives ERROR_BF_STATE.
    const Case cases[] = {
        {"GET_SYS_STATUS", "5", [](StrellDuo& d) { return d.getSysStatus(); }, RetCode::ERROR},
        {"GET_LO_STATUS", "1", [](StrellDuo& d) { return d.getLoStatus(); }, RetCode::ERROR},
        {"GET_REF_STATUS", "5", [](StrellDuo& d) { return d.getRefSource(); },
         RetCode::ERROR_UD_STATE},
        {"TDD?", "3", [](StrellDuo& d) { return d.getRFMode(); }, RetCode::ERROR_BF_STATE},
        {"TDD?", "x", [](StrellDuo& d) { return d.getRFMode(); }, RetCode::ERROR_BF_STATE},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.box.answers[c.word] = std::string(c.reply) + "\r\n";
        const RetPtr r = c.call(*rig.dev);
        EXPECT_EQ(r->RetCode, c.code) << c.word << " " << c.reply;
        // The refusal quotes the reply, so the unknown value can be read in the message.
        EXPECT_NE(r->msgText().find(c.reply), std::string::npos) << r->msgText();
    }
}

TEST_F(DuoDevice, UnreadableRepliesRaiseAsTheirReadingDoes) {
    struct Case {
        const char* word;
        const char* reply;
        RetPtr (*call)(StrellDuo&);
        const char* message;
    };
    // The expected texts are those of Python's int(), enum lookup and tuple unpacking, word for
    // word.
    const Case cases[] = {
        {"GET_SYS_STATUS", "abc", [](StrellDuo& d) { return d.getSysStatus(); },
         "invalid literal for int() with base 10: 'abc'"},
        {"GET_REF_CONFIG", "7", [](StrellDuo& d) { return d.getRefSource(); },
         "7 is not a valid _REF_SOURCE"},
        {"GET_REF_STATUS", "on", [](StrellDuo& d) { return d.getRefSource(); },
         "invalid literal for int() with base 10: 'on'"},
        {"GET_BFIC_PDET", "0", [](StrellDuo& d) { return d.getBficPdetList(TMode::TX_A); },
         "not enough values to unpack (expected 2, got 1)"},
        {"GET_BEAM_ANGLE", "1,2,3",
         [](StrellDuo& d) { return d.getBeamAngle(support::Whole(0), support::Whole(0)); },
         "too many values to unpack (expected 2)"},
        {"ExtCtrl_EN?", "on", [](StrellDuo& d) { return d.getFastParallelMode(); },
         "invalid literal for int() with base 10: 'on'"},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.box.answers[c.word] = std::string(c.reply) + "\r\n";
        // valueErrorOf returns "" for a reading that does not raise, so each expected message also
        // proves that a raise happened.
        EXPECT_EQ(valueErrorOf([&] { c.call(*rig.dev); }), c.message) << c.word;
    }
}

// Every reading and setting of the box, answered garbled, oversized or empty. A garbled line is
// the link's failure (or the operation's code where it wraps the failure); a reading that
// converts the reply raises what its conversion raises (ValueError), but refuses a number of no
// known state and a reply of no RF mode with its own code; the frequency reads, the settings and
// the FPGA version hand the command's result back unchanged, the reply text as data.
TEST_F(DuoDevice, GarbledOversizedAndEmptyReplies) {
    using fakes::gives;
    using fakes::Outcome;
    using fakes::raises;
    // The outcome of a reading that raises ValueError instead of returning a result.
    const Outcome valueError = raises(PyErrorKind::ValueError);
    // An oversized reply: exactly as many '7' characters as the scripted link's receive size.
    const Value longText(std::string(fakes::ScriptedLink::kReceive, '7'));
    const Value noText{std::string()};
    struct Case {
        const char* word;
        RetPtr (*call)(StrellDuo&);
        Outcome garbled, oversized, empty;
    };
    // For each command, what a garbled, an oversized and an empty reply must each produce.
    const Case cases[] = {
        {"GET_SYS_STATUS", [](StrellDuo& d) { return d.getSysStatus(); },
         gives(RetCode::ERROR_SEND_CMD), gives(RetCode::ERROR), valueError},
        {"GET_LO_STATUS", [](StrellDuo& d) { return d.getLoStatus(); },
         gives(RetCode::ERROR_SEND_CMD), gives(RetCode::ERROR), valueError},
        {"GET_LO_FREQ", [](StrellDuo& d) { return d.getLoFreq(); }, gives(RetCode::ERROR_SEND_CMD),
         gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
        {"GET_RF_FREQ", [](StrellDuo& d) { return d.getRFFreq(); }, gives(RetCode::ERROR_SEND_CMD),
         gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
        {"GET_REF_CONFIG", [](StrellDuo& d) { return d.getRefSource(); },
         gives(RetCode::ERROR_UD_STATE), valueError, valueError},
        {"TDD?", [](StrellDuo& d) { return d.getRFMode(); }, gives(RetCode::ERROR_SEND_CMD),
         gives(RetCode::ERROR_BF_STATE), gives(RetCode::ERROR_BF_STATE)},
        {"GET_BFIC_PDET", [](StrellDuo& d) { return d.getBficPdetList(TMode::TX_A); },
         gives(RetCode::ERROR), valueError, valueError},
        {"GET_ANT_ELE_EIRP", [](StrellDuo& d) { return d.getAntEleEirpList(TMode::RX_B); },
         gives(RetCode::ERROR), valueError, valueError},
        {"GET_BEAM_ANGLE",
         [](StrellDuo& d) { return d.getBeamAngle(support::Whole(0), support::Whole(0)); },
         gives(RetCode::ERROR_BF_PHASE), valueError, valueError},
        // A number of any size other than 0 is a switched-on flag.
        {"ExtCtrl_EN?", [](StrellDuo& d) { return d.getFastParallelMode(); },
         gives(RetCode::ERROR_SEND_CMD), gives(RetCode::OK, Value(true)), valueError},
        {"SET_LO_FREQ", [](StrellDuo& d) { return d.setLoFreq(21000000); },
         gives(RetCode::ERROR_SEND_CMD), gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
        {"TDD", [](StrellDuo& d) { return d.setRFMode(1); }, gives(RetCode::ERROR_SEND_CMD),
         gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
        {"SETBEAM", [](StrellDuo& d) { return d.setThetaPhiBeam(TMode::TX_B, 29, -45, 7.3, 180); },
         gives(RetCode::ERROR_SEND_CMD), gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
        {"FPGA_VER?", [](StrellDuo& d) { return d.queryFPGAVer(); }, gives(RetCode::ERROR_SEND_CMD),
         gives(RetCode::OK, longText), gives(RetCode::OK, noText)},
    };
    for (const Case& c : cases) {
        // badReplies pairs each bad reply kind with its expected outcome, and a fresh Rig is built
        // for each pair, so no override carries into the next one.
        for (const fakes::BadReply& bad : fakes::badReplies(c.garbled, c.oversized, c.empty)) {
            SCOPED_TRACE(std::string(c.word) + " answered " + bad.name);
            Rig rig;
            rig.box.answers[c.word] = bad.reply;
            fakes::expectOutcome([&] { return c.call(*rig.dev); }, bad.expected);
            // The command word must have been sent, so each outcome comes from reading the reply
            // and not from a refusal before sending.
            EXPECT_FALSE(rig.link->sentWith(c.word).empty());
        }
    }
}

TEST_F(DuoDevice, ReferenceLockValues) {
    for (auto [status, text] : std::vector<std::pair<const char*, const char*>>{
             {"0", "REF_LOCKED"}, {"1", "REF_LOCKED"}, {"17", "REF_UNLOCKED"}}) {
        Rig rig;
        rig.box.answers["GET_REF_CONFIG"] = std::string("2\r\n");
        rig.box.answers["GET_REF_STATUS"] = std::string(status) + "\r\n";
        const RetPtr r = rig.dev->getRefSource();
        ASSERT_TRUE(r->ok()) << status;
        // The result is a map keyed by "source" and "status".
        EXPECT_EQ(*r->RetData.asMap().find(Value("source")), Value("EXTERNAL_100M"));
        EXPECT_EQ(*r->RetData.asMap().find(Value("status")), Value(text)) << status;
    }
}

TEST_F(DuoDevice, UploadTextsCoverTheWholeHostCopy) {
    Rig rig;
    auto& bank = *rig.dev->beamPatternMgr();
    auto* beam = dynamic_cast<steershapes::FbsPattern*>(bank.fbsRecord(3).get());
    // Fast-beam record 3 gets a frequency of 28500000.0 and angles with fractions, with no third
    // value.
    beam->updateElement(Value(28500000.0), steershapes::Angle{Value(29.9), Value(45.99)},
                        std::nullopt);
    auto* gain = dynamic_cast<steershapes::TdbsPattern*>(bank.tdbsRecord(RFMode::RX, 62).get());
    // RX gain record 62 gets a true flag with 2 and 5 dB.
    gain->updateElement(Value(true), Value(2), Value(std::int64_t{5}));
    StrellDuo::UploadTexts texts;
    RetPtr refusal;
    ASSERT_TRUE(rig.dev->buildUploadTexts(texts, refusal));
    // 256 fast-beam texts and 64 gain texts, 320 in all, the store count that the synchronisation
    // test expects.
    ASSERT_EQ(texts.fbs.size(), 256u);
    ASSERT_EQ(texts.tdbs.size(), 64u);
    EXPECT_EQ(texts.fbs[0], "0,0,1,28000000000,0,0,28000000000,0,0");
    // Frequencies go out multiplied by 1000 (28500000 as 28500000000), and angles are cut toward
    // zero: 29.9 to 29 and 45.99 to 45.
    EXPECT_EQ(texts.fbs[1], "0,1,0,28000000000,0,0,28500000000,29,45");
    EXPECT_EQ(texts.fbs[255], "0,255,2,28000000000,0,0,28000000000,0,0");
    // The gain texts run 32 per mode, with the second number 1 for the first half and 2 for the
    // second, and the third counting 0 to 31 within each.
    EXPECT_EQ(texts.tdbs[0], "0,1,0,1,1,13,13,1,13,13");
    EXPECT_EQ(texts.tdbs[31], "0,1,31,2,1,13,13,1,13,13");
    EXPECT_EQ(texts.tdbs[32], "0,2,0,1,1,13,13,1,13,13");
    // In the edited RX record the true flag goes out as 0 and 2 and 5 dB become 9 and 3 steps,
    // while the remaining fields keep the defaults 1,13,13.
    EXPECT_EQ(texts.tdbs[63], "0,2,31,2,0,9,3,1,13,13");
}

TEST_F(DuoDevice, SynchronisationSequenceAndItsFailures) {
    struct Case {
        const char* word;    // the word that fails
        int after;           // commands of that word that pass first
        RetCode code;        // the result
        std::size_t stores;  // store commands sent
        bool applied;        // apply sent
    };
    // A clean run stores 256 + 64 = 320 texts and applies once. A failed erase or store stops
    // before apply, and the stores counted include the one that fails: nine passing FBS stores
    // plus the failing tenth make 10, and the failing 41st TDBS store makes 256 + 41. A failed
    // apply comes after all 320 stores.
    const Case cases[] = {
        {nullptr, 0, RetCode::OK, 320, true},
        // Storage was not switched on: the device's tables are as they were, and apply is sent
        // as after any set-up step that failed before the upload.
        {"BEAM_PATTERN_STORE_EN", 0, RetCode::ERROR_SEND_CMD_TIMEOUT, 0, true},
        {"BEAM_PATTERN_ERASE", 0, RetCode::ERROR_SEND_CMD_TIMEOUT, 0, false},
        {"BEAM_PATTERN_STORE_FBS_BEAM", 9, RetCode::ERROR_SEND_CMD_TIMEOUT, 10, false},
        {"BEAM_PATTERN_STORE_TDBS_BEAM", 40, RetCode::ERROR_SEND_CMD_TIMEOUT, 256 + 41, false},
        {"BEAM_PATTERN_APPLY_BFIC", 0, RetCode::ERROR_SEND_CMD_TIMEOUT, 320, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        int seen = 0;
        auto link = std::make_shared<fakes::ScriptedLink>(
            [&](const std::string& cmd) -> std::optional<std::string> {
                const std::string word = cmd.substr(0, cmd.find(' '));
                // seen counts only commands of the failing word, so the one numbered `after` from
                // zero gets silence; for BEAM_PATTERN_STORE_EN with after 0 that is the enable,
                // and the later "BEAM_PATTERN_STORE_EN 0" still passes.
                if (c.word && word == c.word && seen++ == c.after) return std::nullopt;
                return rig.box(cmd);
            });
        // The replacement link still answers through rig.box, so stores and defaults behave as
        // before, except for the one silenced command.
        rig.dev->setConnection(link);
        const RetPtr r = rig.dev->syncFastBeamConfig();
        EXPECT_EQ(r->RetCode, c.code) << (c.word ? c.word : "none");
        EXPECT_EQ(link->sentWith("BEAM_PATTERN_STORE_FBS_BEAM").size() +
                      link->sentWith("BEAM_PATTERN_STORE_TDBS_BEAM").size(),
                  c.stores);
        EXPECT_EQ(link->sentWith("BEAM_PATTERN_APPLY_BFIC").size(), c.applied ? 1u : 0u);
        // Storage is always switched off again.
        EXPECT_EQ(link->sentWith("BEAM_PATTERN_STORE_EN 0").size(), 1u);
    }
}

// A device whose store holds records the upload cannot send: the upload is refused before the
// device's memory is touched (no storage enable, no erase).
class SwappedStoreDuo : public StrellDuo {
public:
    using StrellDuo::StrellDuo;
    // The override hands the store its two record classes in swapped order, which the build
    // reports below as FBS beam 0 not being a phase beam.
    std::shared_ptr<steerbank::SteerBank> createBeamPatternMgr() override {
        return std::make_shared<steerbank::SteerBank>(
            Value(512), Value(64), steerbank::tdbsRecordClass(), steerbank::fbsRecordClass());
    }
};

TEST_F(DuoDevice, AnUploadThatCannotBeBuiltLeavesTheDeviceAlone) {
    FakeBox box;
    auto link = std::make_shared<fakes::ScriptedLink>([&](const std::string& c) { return box(c); });
    auto dev = qrndev::makeDevice<SwappedStoreDuo>("SN1", "a", 16, link);
    link->sent.clear();
    const RetPtr r = dev->syncFastBeamConfig();
    EXPECT_EQ(r->RetCode, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(r->msgText(), "Fast-beam tables not uploaded: FBS beam 0 is not a phase beam");
    EXPECT_EQ(link->sent, std::vector<std::string>{"FPGA_VER?"});  // the support check only
}

TEST_F(DuoDevice, AnUploadRefusesABeamWithoutTheDirectionItsModeNames) {
    struct Case {
        bool clearThetaPhi;  // empty theta_phi_deg of a THETA_PHI beam
        const char* message;
    };
    const Case cases[] = {
        {true, "Fast-beam tables not uploaded: FBS beam 7 holds no direction in theta_phi_deg"},
        {false, "Fast-beam tables not uploaded: FBS beam 7 holds no direction in az_el_deg"},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto* beam =
            dynamic_cast<steershapes::FbsPattern*>(rig.dev->beamPatternMgr()->fbsRecord(7).get());
        // Either the THETA_PHI beam loses its direction, or its mode is switched to AZ_EL while it
        // holds no az_el direction.
        if (c.clearThetaPhi) {
            beam->setThetaPhi(std::nullopt);
        } else {
            beam->setMode(steershapes::BeamMode::AZ_EL);
        }
        // The log is cleared so the check below sees only the commands of the synchronisation.
        rig.link->sent.clear();
        const RetPtr r = rig.dev->syncFastBeamConfig();
        EXPECT_EQ(r->RetCode, RetCode::ERROR_BF_BEAM);
        EXPECT_EQ(r->msgText(), c.message);
        EXPECT_TRUE(rig.link->sentWith("BEAM_PATTERN").empty()) << "the device was not touched";
    }
}

TEST_F(DuoDevice, AFailedEraseIsNotApplied) {
    Rig rig;
    rig.box.answers["BEAM_PATTERN_ERASE"] = std::nullopt;  // silence: the erase fails
    const RetPtr r = rig.dev->eraseFastBeamConfig();
    // The failed erase still ends with storage switched off, and apply is never sent.
    EXPECT_FALSE(r->ok());
    EXPECT_EQ(rig.link->sentWith("BEAM_PATTERN_STORE_EN 0").size(), 1u);
    EXPECT_TRUE(rig.link->sentWith("BEAM_PATTERN_APPLY_BFIC").empty());
}

// The support check is the core's: a C++ caller of a fast-beam operation on a box without fast
// beam steering gets the check's failure, and the host copy and the device are left alone.
TEST_F(DuoDevice, FastBeamOperationsCheckTheirSupportInTheCore) {
    struct Case {
        const char* fw;
        const char* fpga;
    };
    const Case cases[] = {{"1.0.0.3", "0.2.0.0"}, {"1.0.0.3", "0.2.4.3"}, {"1.0.0.1", "0.2.4.4"}};
    // Every fast-beam reading, setting and upload; each one must stop at the support check.
    const std::pair<const char*, RetPtr (*)(StrellDuo&)> ops[] = {
        {"getFastBeamGain",
         [](StrellDuo& d) { return d.getFastBeamGain(Value(RFMode::TX), Value(1)); }},
        {"getFastBeamPattern", [](StrellDuo& d) { return d.getFastBeamPattern(Value(1)); }},
        {"setFastBeamGain",
         [](StrellDuo& d) {
             return d.setFastBeamGain(Value(RFMode::TX), Value(1), true, Value(2), Value(3));
         }},
        {"setFastBeamPatternThetaPhi",
         [](StrellDuo& d) { return d.setFastBeamPatternThetaPhi(Value(1), 28000000, 10, 20); }},
        {"setFastBeamPatternAzEl",
         [](StrellDuo& d) { return d.setFastBeamPatternAzEl(Value(1), 28000000, 10, 20); }},
        {"syncFastBeamConfig", [](StrellDuo& d) { return d.syncFastBeamConfig(); }},
        {"setFastBeamConfig",
         [](StrellDuo& d) {
             Map data;
             for (const char* key : {"phase", "tx_gain", "rx_gain"})
                 data.set(Value(key), Value(Map{}));
             return d.setFastBeamConfig(data);
         }},
    };
    for (const Case& c : cases) {
        for (const auto& [name, op] : ops) {
            Rig rig(c.fw);
            rig.box.fpga = c.fpga;
            const RetPtr r = op(*rig.dev);
            EXPECT_EQ(r->RetCode, RetCode::ERROR_FW_NOT_SUPPORT) << name << " " << c.fpga;
            EXPECT_TRUE(rig.link->sentWith("BEAM_PATTERN").empty()) << name;
            // The pattern store is not even created when the check fails.
            EXPECT_EQ(rig.dev->beamPatternMgrIfMade(), nullptr) << name;
        }
    }
    // A supported box runs them.
    Rig rig;
    EXPECT_TRUE(rig.dev->setFastBeamPatternThetaPhi(Value(1), 28000000, 10, 20)->ok());
}

TEST_F(DuoDevice, GuardAndSupportChecks) {
    Rig rig("1.0.0.1");
    EXPECT_EQ(rig.dev->fastBeamSupport()->RetCode, RetCode::ERROR_FW_NOT_SUPPORT);
    Rig fpga;
    fpga.box.fpga = "0.2.4.3";
    // The check runs twice on one device, and the FPGA version fetched the first time is reused,
    // so its query goes out only once.
    EXPECT_EQ(fpga.dev->fastBeamSupport()->RetCode, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_EQ(fpga.dev->fastBeamSupport()->RetCode, RetCode::ERROR_FW_NOT_SUPPORT);
    EXPECT_EQ(fpga.link->sentWith("FPGA_VER?").size(), 1u) << "the FPGA version is kept";
    Rig ok;
    // With external control switched on, the upload is refused with ERROR_METHOD_NOT_SUPPORT after
    // the support check passes and before anything reaches the pattern memory.
    ok.dev->externalControlEnabled = true;
    EXPECT_EQ(ok.dev->syncFastBeamConfig()->RetCode, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(ok.link->sent, std::vector<std::string>{"FPGA_VER?"});  // the support check only
}

TEST(DuoRegistry, TheServiceTypeMakesAStrellDuo) {
    // The families must be registered before createDevice can find the device type.
    qrndev::registerAllDeviceFamilies();
    // This test runs outside the fixture, so it scales the clock itself and restores the scale at
    // its end.
    support::Clock::setTimeScale(1e-6);
    FakeBox box;
    auto link = std::make_shared<fakes::ScriptedLink>([&](const std::string& c) { return box(c); });
    // The device type value selects the class, and the serial, the address and the link are handed
    // over together.
    qrndev::DevicePtr dev = qrndev::createDevice(
        static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_STRELL_DUO), {"SN9", "a", link});
    auto* duo = dynamic_cast<StrellDuo*>(dev.get());
    ASSERT_NE(duo, nullptr);
    // Construction through the registry sends only the firmware query.
    EXPECT_EQ(link->sent, std::vector<std::string>{"FW_VER?"});
    EXPECT_TRUE(duo->cmdList().contains("_setBeamPatternStoreFBS"));
    // Type 16 is registered under the arraydual module path and the StrellDuo class name.
    const auto info = qrndev::devClassInfo(16);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->module, "quelvor.qrndev.arraydual");
    EXPECT_EQ(info->className, "StrellDuo");
    support::Clock::setTimeScale(1);
}

}  // namespace
}  // namespace quelvor::arraydual
