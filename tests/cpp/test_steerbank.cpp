// The fast-beam records, the pattern store and the storage sequence of the mix-in, without
// Python: field checks and their messages, directions and modes as the record keeps them, maps
// read back into records, the store's results and its tables by mode, and the order and results
// of the set-up sequence around an operation, exceptions included.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "qrndev/quicksteer/quick_steer.h"
#include "qrndev/steerbank/steer_bank.h"
#include "qrndev/steershapes/limits.h"
#include "qrndev/steershapes/patterns.h"

namespace quelvor::steershapes {
namespace {

using support::List;
using support::Map;
using support::Value;

Value i(std::int64_t v) {
    return Value(v);
}

Angle angle(Value a, Value b) {
    return Angle{std::move(a), std::move(b)};
}

std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const ValueError& e) {
        return e.text();
    }
    return "";
}

TEST(FbsRecord, FieldChecksAndTheirMessages) {
    struct Case {
        Value freq;
        std::optional<Angle> thetaPhi, azEl;
        BeamMode mode;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {i(26000000), angle(i(0), i(0)), {}, BeamMode::THETA_PHI, ""},
        {i(29000000), angle(i(90), i(360)), {}, BeamMode::THETA_PHI, ""},
        {i(25999999),
         angle(i(0), i(0)),
         {},
         BeamMode::THETA_PHI,
         "Frequency must be 26000000-29000000 kHz, got 25999999"},
        {Value(29000001.0),
         angle(i(0), i(0)),
         {},
         BeamMode::THETA_PHI,
         "Frequency must be 26000000-29000000 kHz, got 29000001.0"},
        {i(28000000),
         angle(Value(-0.5), i(0)),
         {},
         BeamMode::THETA_PHI,
         "Theta must be 0 to 90, got -0.5"},
        {i(28000000),
         angle(i(91), i(400)),
         {},
         BeamMode::THETA_PHI,
         "Theta must be 0 to 90, got 91"},
        {i(28000000),
         angle(i(10), Value(360.5)),
         {},
         BeamMode::THETA_PHI,
         "Phi must be 0 to 360, got 360.5"},
        {i(28000000), {}, angle(i(-60), i(30)), BeamMode::AZ_EL, ""},
        {i(28000000),
         {},
         angle(i(70), i(40)),
         BeamMode::AZ_EL,
         "Azimuth must be -60 to 60, got 70"},
        {i(28000000),
         {},
         angle(i(0), Value(30.25)),
         BeamMode::AZ_EL,
         "Elevation must be -30 to 30, got 30.25"},
        // The record does not enforce that the mode's field holds the direction, or only it.
        {i(28000000), {}, {}, BeamMode::THETA_PHI, ""},
        {i(28000000), angle(i(0), i(0)), angle(i(0), i(0)), BeamMode::THETA_PHI, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal([&] { FbsPattern(i(1), c.mode, c.freq, c.thetaPhi, c.azEl); }),
                  c.message);
    EXPECT_THROW(FbsPattern(i(1), BeamMode::THETA_PHI, Value("28e6"), angle(i(0), i(0))),
                 TypeError);
    EXPECT_THROW(unpackAngle(List{i(1), i(2), i(3)}), ValueError);
    EXPECT_THROW(unpackAngle(Value(std::int64_t{5})), TypeError);
}

TEST(FbsRecord, UpdateSetsDirectionAndModeTogetherOrNothing) {
    auto r = FbsPattern::create(i(7));
    r->updateElement(Value(28500000.0), std::nullopt, angle(i(10), i(-5)));
    EXPECT_TRUE(r->mode().is(BeamMode::AZ_EL));
    EXPECT_FALSE(r->thetaPhi());
    // Both given: theta/phi wins.
    r->updateElement(i(28000000), angle(i(5), i(6)), angle(i(1), i(1)));
    EXPECT_TRUE(r->mode().is(BeamMode::THETA_PHI));
    EXPECT_FALSE(r->azEl());
    const Map before = r->serialize();
    // A refused direction or frequency changes nothing.
    EXPECT_THROW(r->updateElement(i(28000000), angle(i(95), i(0)), std::nullopt), ValueError);
    EXPECT_THROW(r->updateElement(i(1), std::nullopt, angle(i(1), i(1))), ValueError);
    EXPECT_EQ(Value(r->serialize()), Value(before));
    // Neither direction: both emptied, the mode kept, and the record no longer serializes.
    r->updateElement(i(27000000), std::nullopt, std::nullopt);
    EXPECT_TRUE(r->mode().is(BeamMode::THETA_PHI));
    EXPECT_FALSE(r->thetaPhi());
    EXPECT_FALSE(r->azEl());
    EXPECT_EQ(r->freq(), i(27000000));
    EXPECT_THROW(r->serialize(), TypeError);
}

TEST(FbsRecord, ModeAndDirectionsAreStoredAsGiven) {
    auto r = FbsPattern::create(i(1));
    r->setThetaPhi(std::nullopt);
    r->setAzEl(angle(i(3), i(4)));
    EXPECT_THROW(r->serialize(), TypeError);  // THETA_PHI names the empty field
    r->setMode(BeamMode::AZ_EL);
    EXPECT_EQ(Value(r->serialize()).asMap().find(Value("az"))->asInt(), 3);
    // A mode that is no member is kept, and adds no direction to the map.
    r->setMode(PatternMode::of(Value("theta_phi_deg")));
    EXPECT_FALSE(r->mode().member);
    EXPECT_EQ(r->serialize().size(), 2u);
    EXPECT_THROW(r->setAzEl(angle(i(61), i(0))), ValueError);
    EXPECT_EQ(r->azEl()->first, i(3));
}

TEST(FbsRecord, MapsOfTheFieldForm) {
    std::vector<std::shared_ptr<FbsPattern>> records{
        FbsPattern::create(i(0)),
        std::make_shared<FbsPattern>(i(3), BeamMode::AZ_EL, Value(28100000.5), std::nullopt,
                                     angle(Value(-12.5), i(30))),
        std::make_shared<FbsPattern>(i(511), BeamMode::THETA_PHI, i(29000000),
                                     angle(Value(45.25), i(359)), std::nullopt),
    };
    // The flat map serialize writes is not what fromDict reads: its direction keys are ignored,
    // so the record comes back in AZ_EL with theta/phi (0, 0) and no azimuth/elevation.
    for (const auto& r : records) {
        const auto back = FbsPattern::fromDict(r->serialize());
        EXPECT_TRUE(back->mode().is(BeamMode::AZ_EL)) << r->repr();
        EXPECT_EQ(back->thetaPhi(), angle(i(0), i(0)));
        EXPECT_FALSE(back->azEl());
        EXPECT_EQ(back->freq(), r->freq());
    }
    Map serialized = records[0]->serialize();
    EXPECT_EQ(serialized.items.size(), 4u);
    EXPECT_EQ(serialized.items[2].key, Value("theta"));
    // The map form with the angle records under the field names.
    Map form;
    form.set(Value("config_id"), i(4));
    form.set(Value("freq"), i(27000000));
    form.set(Value("az_el_deg"), Value(support::Tuple{{i(5), i(6)}}));
    const auto azEl = FbsPattern::fromDict(form);
    EXPECT_TRUE(azEl->mode().is(BeamMode::AZ_EL));
    EXPECT_EQ(azEl->azEl(), angle(i(5), i(6)));
    EXPECT_EQ(azEl->thetaPhi(), angle(i(0), i(0)));
    form.set(Value("theta_phi_deg"), Value());  // the key alone names the mode
    const auto named = FbsPattern::fromDict(form);
    EXPECT_TRUE(named->mode().is(BeamMode::THETA_PHI));
    EXPECT_FALSE(named->thetaPhi());
    Map noFreq;
    noFreq.set(Value("config_id"), i(4));
    EXPECT_EQ(refusal([&] { FbsPattern::fromDict(noFreq); }),
              "Frequency must be 26000000-29000000 kHz, got 0.0");
    EXPECT_THROW(FbsPattern::fromDict(Map{}), KeyError);
}

TEST(TdbsRecord, ChecksDefaultsAndPartialUpdates) {
    EXPECT_EQ(refusal([] { TdbsPattern(i(1), Value(5.5)); }), "Com gain must be 0-5, got 5.5");
    EXPECT_EQ(refusal([] { TdbsPattern(i(1), i(0), Value(true), i(6)); }),
              "Element gain must be 0-5, got 6");
    // The constructor keeps what it is given; only update_element turns the element gain into
    // an integer and the common gain into a real.
    TdbsPattern kept(i(1), i(2), Value("yes"), Value(2.7));
    EXPECT_EQ(kept.eleGainDb(), Value(2.7));
    EXPECT_TRUE(kept.comGainDb().isInteger());
    EXPECT_EQ(kept.enable(), Value("yes"));
    kept.updateElement(std::nullopt, i(2), Value(2.7));
    EXPECT_TRUE(kept.comGainDb().isFloat());
    EXPECT_EQ(kept.eleGainDb(), i(2));
    EXPECT_EQ(refusal([&] { kept.updateElement(std::nullopt, i(6), std::nullopt); }),
              "Com gain must be 0-5, got 6.0");
    EXPECT_THROW(kept.updateElement(i(1), std::nullopt, std::nullopt), TypeError);  // no bool
    EXPECT_THROW(kept.updateElement(std::nullopt, Value("1"), std::nullopt), TypeError);
    auto c = TdbsPattern::create(i(3));
    EXPECT_EQ(c->enable(), Value(false));
    EXPECT_EQ(c->comGainDb(), Value(0.0));
    // A refused gain leaves what was assigned before it.
    EXPECT_THROW(c->updateElement(Value(true), Value(9.0), i(1)), ValueError);
    EXPECT_EQ(c->enable(), Value(true));
    EXPECT_EQ(c->eleGainDb(), i(0));
    Map only;
    only.set(Value("config_id"), i(8));
    const auto d = TdbsPattern::fromDict(only);
    EXPECT_EQ(d->enable(), Value(true));
    EXPECT_EQ(d->eleGainDb(), i(5));
    EXPECT_TRUE(TdbsPattern::fromDict(c->serialize())->equals(*c));
    Map text = only;
    text.set(Value("enable"), Value("0"));
    EXPECT_EQ(TdbsPattern::fromDict(text)->enable(), Value("0"));  // stored as given
}

// Limits of a test: the compiled ones, with the values set here in their place; each read of a
// limit is counted.
class TestLimits final : public PatternLimits {
public:
    std::map<Bound, Value> bounds;
    std::map<Range, std::pair<Value, Value>> ranges;
    mutable int reads = 0;
    Value bound(Bound which) const override {
        ++reads;
        const auto it = bounds.find(which);
        return it != bounds.end() ? it->second : compiledLimits().bound(which);
    }
    std::pair<Value, Value> range(Range which) const override {
        ++reads;
        const auto it = ranges.find(which);
        return it != ranges.end() ? it->second : compiledLimits().range(which);
    }
};

// Installs a source for a test and puts the compiled limits back after it.
struct Installed {
    explicit Installed(const PatternLimits& source) { setPatternLimits(&source); }
    ~Installed() { setPatternLimits(nullptr); }
};

TEST(RecordLimits, EachCheckReadsTheLimitsInForce) {
    TestLimits limits;
    const Installed installed(limits);
    EXPECT_EQ(
        refusal([] { FbsPattern(i(1), BeamMode::THETA_PHI, i(28000000), angle(i(20), i(0))); }),
        "");
    limits.bounds[Bound::ThetaMaxDeg] = i(10);
    EXPECT_EQ(
        refusal([] { FbsPattern(i(1), BeamMode::THETA_PHI, i(28000000), angle(i(20), i(0))); }),
        "Theta must be 0 to 10, got 20");
    limits.bounds[Bound::AzMaxDeg] = Value(45.5);
    EXPECT_EQ(refusal([] {
                  FbsPattern(i(1), BeamMode::AZ_EL, i(28000000), std::nullopt, angle(i(-46), i(0)));
              }),
              "Azimuth must be -45.5 to 45.5, got -46");
    auto entry = TdbsPattern::create(i(2));
    limits.ranges[Range::EleGainMinMaxDb] = {i(1), i(3)};
    EXPECT_EQ(refusal([&] { entry->setEleGainDb(i(0)); }), "Element gain must be 1-3, got 0");
    // A limit that is no number is refused by the comparison that reaches it.
    limits.bounds[Bound::RfFreqMaxKhz] = Value("29000000");
    EXPECT_THROW(FbsPattern::checkFreq(i(28000000)), TypeError);
}

TEST(RecordLimits, DefaultRecordsOfATableAreCheckedOnce) {
    TestLimits limits;
    const Installed installed(limits);
    // Two bounds for the frequency and two for the direction, for all 512 records at once.
    std::int64_t made = 0;
    FbsPattern::createDefaults(512, [&](std::int64_t id, PatternPtr p) {
        EXPECT_EQ(id, made++);
        EXPECT_EQ(static_cast<FbsPattern&>(*p).configId(), i(id));
    });
    EXPECT_EQ(made, 512);
    EXPECT_EQ(limits.reads, 4);
    // Defaults outside the limits in force: refused before any record is made.
    limits.bounds[Bound::RfFreqMinKhz] = i(28500000);
    made = 0;
    EXPECT_EQ(refusal([&] {
                  FbsPattern::createDefaults(512, [&](std::int64_t, PatternPtr) { ++made; });
              }),
              "Frequency must be 28500000-29000000 kHz, got 28000000.0");
    EXPECT_EQ(made, 0);
    limits.ranges[Range::ComGainMinMaxDb] = {i(1), i(5)};
    EXPECT_EQ(refusal([&] {
                  TdbsPattern::createDefaults(64, [&](std::int64_t, PatternPtr) { ++made; });
              }),
              "Com gain must be 1-5, got 0.0");
    EXPECT_EQ(made, 0);
}

}  // namespace
}  // namespace quelvor::steershapes

namespace quelvor::steerbank {
namespace {

using qrnpublic::RetCode;
using support::Value;

TEST(SteerBankStore, TablesIdsAndResults) {
    StrellDuoSteerBank bank;
    EXPECT_EQ(bank.fbsTable().size(), 512u);
    ASSERT_NE(bank.tdbsTableOf(Value(1)), nullptr);  // RX by its integer
    EXPECT_EQ(bank.tdbsTableOf(Value(RFMode::RX))->size(), 64u);
    EXPECT_EQ(bank.tdbsTable().size(), 2u);
    struct Case {
        bool fbs;
        std::int64_t id;
        RetCode code;
        const char* message;
    };
    const Case cases[] = {{true, 0, RetCode::OK, ""},
                          {true, 511, RetCode::OK, ""},
                          {true, 512, RetCode::ERROR_BF_BEAM, "Invalid FBS beam id: 512"},
                          {true, -1, RetCode::ERROR_BF_BEAM, "Invalid FBS beam id: -1"},
                          {false, 63, RetCode::OK, ""},
                          {false, 64, RetCode::ERROR_BF_GAIN, "Invalid TDBS beam id: 64"}};
    for (const Case& c : cases) {
        const RetPtr r = c.fbs ? bank.getFBSBeamPattern(Value(c.id))
                               : bank.getTDBSBeamPattern(Value(RFMode::TX), Value(c.id));
        EXPECT_EQ(r->RetCode, c.code) << c.id;
        EXPECT_EQ(r->msgText(), c.message);
    }
    // The stored record itself, every time; TX and RX records apart.
    EXPECT_EQ(bank.getFBSBeamPattern(Value(5))->RetData.asObject(),
              bank.getFBSBeamPattern(Value(5))->RetData.asObject());
    EXPECT_NE(bank.tdbsRecord(RFMode::TX, 1), bank.tdbsRecord(RFMode::RX, 1));
    // A record's refusal is a result with its message; nothing of a foreign kind is caught.
    const RetPtr refused = bank.setFBSBeamPattern(
        Value(1), [](const PatternPtr&) { throw ValueError("Theta must be 0 to 90, got 100"); });
    EXPECT_EQ(refused->RetCode, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(refused->msgText(), "Theta must be 0 to 90, got 100");
    EXPECT_THROW(bank.setTDBSBeamPattern(Value(RFMode::TX), Value(1),
                                         [](const PatternPtr&) { throw TypeError("x"); }),
                 TypeError);
}

TEST(SteerBankStore, DeserializeReplacesOnlyWithinTheTable) {
    StrellDuoSteerBank bank;
    const PatternPtr before = bank.fbsRecord(2);
    support::Map good;
    good.set(Value("config_id"), Value(2));
    good.set(Value("freq"), Value(27000000));
    good.set(Value("az"), Value(1));
    good.set(Value("el"), Value(2));
    // Any id is filed; one beyond the table is reached by no get.
    EXPECT_TRUE(bank.deserializeFBS(Value(600), good)->ok());
    EXPECT_EQ(bank.fbsTable().count(600), 1u);
    EXPECT_EQ(bank.getFBSBeamPattern(Value(600))->msgText(), "Invalid FBS beam id: 600");
    support::Map bad;
    bad.set(Value("freq"), Value(27000000));
    const RetPtr failed = bank.deserializeFBS(Value(2), bad);
    EXPECT_EQ(failed->RetCode, RetCode::ERROR_BF_PHASE);
    EXPECT_EQ(failed->msgText(), "Failed to deserialize beam: 'config_id'");
    EXPECT_EQ(bank.fbsRecord(2), before);
    EXPECT_TRUE(bank.deserializeFBS(Value(2), good)->ok());
    EXPECT_NE(bank.fbsRecord(2), before);
    SteerBank bare(Value(4), Value(2));
    EXPECT_EQ(bare.getFBSBeamPattern(Value(0))->RetCode, RetCode::ERROR_BF_BEAM);
    EXPECT_EQ(bare.deserializeFBS(Value(0), good)->RetCode, RetCode::ERROR_BF_PHASE);
    EXPECT_EQ(bare.deserializeTDBS(Value(RFMode::TX), Value(0), good)->RetCode,
              RetCode::ERROR_BF_GAIN);
    EXPECT_EQ(bare.getTDBSBeamPattern(Value(RFMode::RX), Value(0))->msgText(),
              "TDBS layout is not configured for this device");
}

TEST(SteerBankStore, TablesByMode) {
    StrellDuoSteerBank bank;
    // An integer mode is its RFMode member (or no mode at all); any other value keys a table of
    // its own, found again by equality (1.0 is the table of RX).
    const PatternPtr rx = bank.tdbsRecord(RFMode::RX, 3);
    EXPECT_EQ(bank.getTDBSBeamPattern(Value(1), Value(3))->RetData.asObject(), rx);
    EXPECT_EQ(bank.getTDBSBeamPattern(Value(true), Value(3))->RetData.asObject(), rx);
    EXPECT_EQ(bank.getTDBSBeamPattern(Value(1.0), Value(3))->RetData.asObject(), rx);
    EXPECT_THROW(bank.getTDBSBeamPattern(Value(7), Value(3)), ValueError);
    EXPECT_THROW(bank.getTDBSBeamPattern(Value(qrnpublic::CellRFMode::STANDBY), Value(3)),
                 ValueError);
    const RetPtr other = bank.getTDBSBeamPattern(Value("LOOP"), Value(3));
    ASSERT_TRUE(other->ok());
    EXPECT_NE(other->RetData.asObject(), rx);
    EXPECT_EQ(bank.tdbsTable().size(), 3u);
    EXPECT_EQ(bank.tdbsTable().back().mode, Value("LOOP"));
    // Deserialize keys the table by the mode exactly as given: an integer of no member too.
    support::Map entry;
    entry.set(Value("config_id"), Value(9));
    EXPECT_TRUE(bank.deserializeTDBS(Value(7), Value(9), entry)->ok());
    ASSERT_NE(bank.tdbsTableOf(Value(7)), nullptr);
    EXPECT_TRUE(bank.deserializeTDBS(Value(1), Value(9), entry)->ok());
    EXPECT_EQ(bank.tdbsTableOf(Value(RFMode::RX))->at(9), bank.tdbsRecord(RFMode::RX, 9));
}

// ---- the storage sequence
// ------------------------------------------------------------------------

struct Storage : quicksteer::PatternStorage {
    std::vector<std::string> log;
    std::string failing;  // "enable", "erase", "disable", "apply"
    std::string throwing;
    RetPtr step(const std::string& name) {
        log.push_back(name);
        if (name == throwing) throw std::runtime_error(name);
        return name == failing ? commonkit::makeRet(RetCode::ERROR_SEND_CMD, name)
                               : commonkit::okRet();
    }
    RetPtr setPatternStorage(bool on) override { return step(on ? "enable" : "disable"); }
    RetPtr erasePatterns() override { return step("erase"); }
    RetPtr applyPatterns() override { return step("apply"); }
};

TEST(PatternSetup, OrderResultsAndExceptions) {
    struct Case {
        std::string failing, throwing;
        bool opFails, applyAfterFailure;
        std::vector<std::string> log;
        std::string result;  // message of the result, "op" for the operation's, "" for OK
    };
    using V = std::vector<std::string>;
    const Case cases[] = {
        {"", "", false, true, V{"enable", "erase", "op", "disable", "apply"}, ""},
        {"enable", "", false, true, V{"enable", "disable", "apply"}, "enable"},
        {"erase", "", false, true, V{"enable", "erase", "disable", "apply"}, "erase"},
        {"erase", "", false, false, V{"enable", "erase", "disable"}, "erase"},
        {"", "", true, true, V{"enable", "erase", "op", "disable", "apply"}, "op"},
        {"", "", true, false, V{"enable", "erase", "op", "disable"}, "op"},
        // A closing step that fails after a successful operation is the result.
        {"apply", "", false, true, V{"enable", "erase", "op", "disable", "apply"}, "apply"},
        {"disable", "", false, true, V{"enable", "erase", "op", "disable", "apply"}, "disable"},
        {"apply", "", true, true, V{"enable", "erase", "op", "disable", "apply"}, "op"},
    };
    for (const Case& c : cases) {
        Storage s;
        s.failing = c.failing;
        const RetPtr r = quicksteer::withPatternSetup(
            s,
            [&] {
                s.log.push_back("op");
                return c.opFails ? commonkit::makeRet(RetCode::ERROR, "op") : commonkit::okRet();
            },
            {.applyAfterFailure = c.applyAfterFailure});
        EXPECT_EQ(s.log, c.log) << c.failing;
        EXPECT_EQ(r->msgText(), c.result) << c.failing;
    }
    // An exception of the operation passes after both closing steps; one of a closing step
    // replaces it (and a disable that throws skips the apply).
    Storage s;
    EXPECT_THROW(quicksteer::withPatternSetup(s, []() -> RetPtr { throw TypeError("op"); }),
                 TypeError);
    EXPECT_EQ(s.log, (std::vector<std::string>{"enable", "erase", "disable", "apply"}));
    Storage t;
    t.throwing = "disable";
    EXPECT_THROW(quicksteer::withPatternSetup(t, []() -> RetPtr { throw TypeError("op"); }),
                 std::runtime_error);
    EXPECT_EQ(t.log, (std::vector<std::string>{"enable", "erase", "disable"}));
}

}  // namespace
}  // namespace quelvor::steerbank
