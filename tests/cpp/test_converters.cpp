// The converter classes driven from C++ alone: the small box and a box made from their device
// types over a scripted text link, the USB module over a scripted frame link. Set-up commands,
// tuning and its reply codes, the reference wait's polls, the box's state wait and writes, and
// queries answered with what cannot be read, which raises as the scripts' interface says while
// the next call works.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>

#include "bad_replies.h"
#include "frame_link.h"
#include "framing/spi_frame.h"
#include "qrndev/families.h"
#include "qrndev/freqblock/sorvu.h"
#include "qrndev/freqcase/wendle.h"
#include "qrndev/freqmodule/pikar.h"
#include "qrndev/registry.h"
#include "scripted_link.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using commonkit::RetPtr;
using qrnpublic::PikarState;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using qrnpublic::UD_REF;
using qrnpublic::UDState;
using support::Map;
using support::Value;

// Maps a sent command to the word its reply is filed under. Prefixes are tried longest first
// because SET_LO_FREQ begins SET_LO_FREQ_NOSAVE and FREQ begins FREQ:NOSAVE. For example
// "SET_LO_FREQ26000000000" gives SET_LO_FREQ. Any other command is cut at its first space, so
// "SET_REF_CONFIG 3" gives SET_REF_CONFIG, and a command with no space is used whole.
std::string commandWord(const std::string& cmd) {
    // Longest first where one word begins another.
    for (const char* w : {"SET_LO_FREQ_NOSAVE", "SET_LO_FREQ", "SET_LO_CONFIG", "UDSETSTATE",
                          "FREQ:NOSAVE", "QUERYFREQ?", "FREQ"})
        if (cmd.starts_with(w)) return w;
    return cmd.substr(0, cmd.find(' '));
}

// Appends the CR LF terminator that every scripted text reply carries.
std::string line(const std::string& s) {
    return s + "\r\n";
}

// A text converter or box as the wire sees it; a fault replaces the reply to one word, a queue
// answers the next commands of a word in turn.
struct TextModel {
    // The default reply for each word, used whenever that word's queue is empty. Tests overwrite
    // entries to script a different answer for the rest of the test.
    std::map<std::string, std::string> texts = {
        {"FW_VER?", line("1.0.0")},
        {"HW_VER?", line("2.0")},
        {"GET_LO_CAPABILITY", line("5000000000,50000000000")},
        {"GET_LO_RANGE", line("6000000000,45000000000")},
        {"GET_ALL_STATUS", line("0,0,0")},
        {"GET_SYS_STATUS", line("0")},
        {"GET_LO_STATUS", line("0")},
        {"GET_REF_STATUS", line("0")},
        {"GET_REF_CONFIG", line("0")},
        {"GET_LO_FREQ", line("24000000000")},
        {"SET_LO_FREQ", line("24000000000,0")},
        {"QUERYFWV?", line("3.1.0")},
        {"QUERYHWV?", line("1.0")},
        {"QUERYFREQ?", line("28000000")},
        {"FREQ", line("28000000,0")},
        {"UDGETSTATE", line("1100000110")},
        {"UDSETSTATE", line("1110000110")},
        {"GET_WENDLE_SN", line("SV-1")},
        {"GET_MODULE_SN", line("PK-1")},
        {"GET_LO_CONFIG", line("1")},
        {"SET_LO_CONFIG", line("OK")},
        {"RESET_STATIC_IP", line("OK")},
        {"STATIC_IP?", line("192.168.1.5")},
    };
    // For each word, replies handed out once each in order before the texts entry is used. An
    // emptied queue falls back to texts.
    std::map<std::string, std::vector<std::string>> queued;

    // Looks up the reply in a fixed order: the queue, then a single NUL byte for SET_REF_CONFIG
    // and REBOOT, then texts, then "\xff" for any unknown word. The tests use "\xff" as the reply
    // the link treats as a failure. This model always gives some reply.
    std::optional<std::string> answer(const std::string& cmd) {
        const std::string word = commandWord(cmd);
        if (auto q = queued.find(word); q != queued.end() && !q->second.empty()) {
            std::string a = q->second.front();
            q->second.erase(q->second.begin());
            return a;
        }
        // These two words bypass texts, so editing texts does not change their reply; only a
        // queued entry does.
        if (word == "SET_REF_CONFIG" || word == "REBOOT") return std::string(1, '\0');
        if (auto t = texts.find(word); t != texts.end()) return t->second;
        return std::string("\xff");
    }
};

// The link's callback captures this, so each command reads the model's current maps, and a test
// may change replies after the device is built. For the same reason a ScriptedDevice must not be
// copied or moved: a copy's link would still answer from the original model.
struct ScriptedDevice {
    TextModel model;
    std::shared_ptr<fakes::ScriptedLink> link = std::make_shared<fakes::ScriptedLink>(
        [this](const std::string& c) { return model.answer(c); });
};

class ConverterTest : public ::testing::Test {
protected:
    // Scales the clock down by a million so the reference and state waits finish at once. Poll
    // counts still follow the scaled clock's own arithmetic, and TearDown restores the normal
    // scale.
    void SetUp() override { support::Clock::setTimeScale(1e-6); }
    void TearDown() override { support::Clock::setTimeScale(1.0); }

    // Builds the small box directly, without the registry, over the scripted link. Its set-up
    // commands are sent during construction.
    std::shared_ptr<freqblock::Sorvu> small(ScriptedDevice& d) {
        return qrndev::makeDevice<freqblock::Sorvu>(
            "SV-1", "127.0.0.2", static_cast<std::int64_t>(QRNDevType::DEV_SORVU), d.link);
    }
    // Builds the box as a DEV_UD_00F, which reads no frequency limits during set-up.
    std::shared_ptr<freqcase::Wendle> box(ScriptedDevice& d) {
        return qrndev::makeDevice<freqcase::Wendle>(
            "BOX-1", "127.0.0.3", static_cast<std::int64_t>(QRNDevType::DEV_UD_00F), d.link);
    }
};

// ---- set-up -------------------------------------------------------------------------------------

TEST_F(ConverterTest, TheSmallBoxIsMadeFromItsTypeAndSetUp) {
    ScriptedDevice d;
    // createDevice looks the type up among the registered families, so registration must come
    // first. The dynamic_cast checks that the small-box class was the one built.
    qrndev::registerAllDeviceFamilies();
    qrndev::DevicePtr made = qrndev::createDevice(static_cast<std::int64_t>(QRNDevType::DEV_SORVU),
                                                  {"SV-1", "127.0.0.2", d.link});
    auto* sorvu = dynamic_cast<freqblock::Sorvu*>(made.get());
    ASSERT_NE(sorvu, nullptr);
    // The set-up sequence in order. The limits come from GET_LO_CAPABILITY divided down, so
    // 5000000000 becomes 5000000.0 as a float. IFFreq's 1000000 to 8000000 is fixed and is not
    // read from the device.
    EXPECT_EQ(d.link->sent, (std::vector<std::string>{"FW_VER?", "HW_VER?", "GET_LO_CAPABILITY",
                                                      "GET_LO_RANGE", "GET_ALL_STATUS"}));
    EXPECT_EQ(sorvu->fwVer().toText(), "v1.0.0");
    EXPECT_TRUE(sorvu->dfuSupport());
    EXPECT_EQ(sorvu->devInterface(), qrnpublic::DevInterface::LAN);
    // plainValue turns the device's live maps and lists into plain values so that repr prints them
    // like Python dicts.
    const Value limits = freqshift::plainValue(Value(sorvu->limitDict()));
    EXPECT_EQ(support::repr(limits),
              "{'IFFreq': {'min': 1000000, 'max': 8000000}, 'UDFreq': {'min': 5000000.0, 'max': "
              "50000000.0}, 'RFFreq': {'min': 5000000.0, 'max': 50000000.0}}");
    EXPECT_EQ(support::repr(freqshift::plainValue(Value(sorvu->refExternal()))),
              "{'supported_freq': [10000, 100000], 'freq': 10000}");
}

TEST_F(ConverterTest, ABoxTypeReadsNoLimitsAndFailsWhereTheReferenceMapsAreNeeded) {
    ScriptedDevice d;
    auto w = box(d);
    // Only three set-up commands are sent and none is a GET_LO query. Asking for the limit or the
    // range returns not-supported without sending anything, which is why the count is still 3.
    EXPECT_EQ(d.link->sentWith("GET_LO"), std::vector<std::string>{});
    EXPECT_EQ(d.link->sent, (std::vector<std::string>{"QUERYFWV?", "QUERYHWV?", "UDGETSTATE"}));
    EXPECT_FALSE(w->limitDict());
    for (const RetPtr& r : {w->getUDFreqLimit(), w->getUDFreqRange()}) {
        EXPECT_EQ(r->RetCode, RetCode::ERROR_METHOD_NOT_SUPPORT);
        EXPECT_NE(r->msgText().find("is not supported by Wendle"), std::string::npos);
    }
    EXPECT_EQ(d.link->sent.size(), 3u);
    // What needs no map runs: a configuration without output, a switch to the internal source.
    EXPECT_EQ(support::repr(w->getRefConfig(false)->RetData),
              "{'source': <UD_REF.INTERNAL: 0>, 'freq': 0}");
    EXPECT_EQ(w->setRefSource(UD_REF::INTERNAL, Value(0), Value(0))->RetCode, RetCode::OK);
    EXPECT_EQ(d.link->sentWith("SET_REF_CONFIG"), std::vector<std::string>{"SET_REF_CONFIG 0"});
    // The rest fails where it reaches for a map, as for an attribute never set.
    d.model.texts["GET_REF_CONFIG"] = line("3");
    const std::vector<std::pair<std::function<RetPtr()>, const char*>> missing = {
        {[&] { return w->getRefConfig(false); }, "_ref_external"},
        {[&] { return w->getFullRefSourceStatus(); }, "_ref_external"},
        {[&] { return w->getOutputReference(); }, "_ref"},
        {[&] { return w->setOutputReference(true, Value(10000)); }, "_ref"},
        {[&] { return w->setRefSource(UD_REF::EXTERNAL, Value(10000), Value(0)); }, "_ref"},
        {[&] { return w->getRefFrequencyList(UD_REF::INTERNAL); }, "_ref"},
    };
    for (const auto& [call, name] : missing) {
        try {
            call();
            ADD_FAILURE() << name;
        } catch (const AttributeError& e) {
            EXPECT_EQ(e.text(), std::string("'Wendle' object has no attribute '") + name + "'");
        }
    }
    EXPECT_EQ(d.link->sentWith("SET_REF_CONFIG").size(), 1u);
}

// ---- tuning -------------------------------------------------------------------------------------

TEST_F(ConverterTest, ReplyCodesOfAFrequencySetting) {
    // One tuning case: the scripted "frequency,code" reply, the three frequencies passed in, and
    // the expected code and message.
    struct Case {
        const char* reply;
        std::int64_t ud, rf, ifFreq;
        RetCode code;
        const char* message;  // nullptr: none
    };
    // Codes 0, 255 and 1 are OK. LO 24000000 with IF 3000000 gives a harmonic warning; the band
    // shown is 3000000 ± 4%, that is 2880000.0 to 3120000.0. Code 254 and "0,84" are CRC errors, a
    // lone 85 is unlock, and 253 is a command error. In every case RF − UD = IF holds, so the
    // equation check passes.
    const std::vector<Case> cases = {
        {"25000000000,0", 25000000, 28000000, 3000000, RetCode::OK, nullptr},
        {"25000000000,255", 25000000, 28000000, 3000000, RetCode::OK, nullptr},
        {"25000000000,1", 25000000, 28000000, 3000000, RetCode::OK, nullptr},
        {"24000000000,0", 24000000, 27000000, 3000000, RetCode::WARNING_HARMONIC,
         "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)"},
        {"24000000000,254", 24000000, 27000000, 3000000, RetCode::ERROR_PLO_CRC,
         "PLO response CRC error"},
        {"0,84", 25000000, 28000000, 3000000, RetCode::ERROR_PLO_CRC, nullptr},
        {"85", 25000000, 28000000, 3000000, RetCode::ERROR_PLO_UNLOCK, nullptr},
        {"0,253", 25000000, 28000000, 3000000, RetCode::ERROR_CMD, "exception"},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto s = small(d);
        d.model.texts["SET_LO_FREQ"] = line(c.reply);
        const RetPtr r =
            s->setUDFreq(Value(c.ud), Value(c.rf), Value(c.ifFreq), Value(100000), false);
        EXPECT_EQ(r->RetCode, c.code) << c.reply;
        EXPECT_EQ(r->RetMsg, c.message ? Value(c.message) : Value()) << c.reply;
        // The frequency goes out as its digits followed by "000", so 25000000 is sent as
        // SET_LO_FREQ25000000000.
        EXPECT_EQ(d.link->sentWith("SET_LO_FREQ"),
                  std::vector<std::string>{"SET_LO_FREQ" + std::to_string(c.ud) + "000"});
    }
    // A reply code that is no integer cannot be read: the error reaches the caller.
    ScriptedDevice d;
    auto s = small(d);
    // A code that is not an integer raises out of setUDFreq rather than becoming a result, after
    // the command has gone out once.
    d.model.texts["SET_LO_FREQ"] = line("0,x");
    EXPECT_THROW(
        s->setUDFreq(Value(25000000), Value(28000000), Value(3000000), Value(100000), false),
        ValueError);
    EXPECT_EQ(d.link->sentWith("SET_LO_FREQ").size(), 1u);
}

TEST_F(ConverterTest, AnEquationMismatchSendsNothingUnlessForced) {
    ScriptedDevice d;
    auto s = small(d);
    const std::size_t before = d.link->sent.size();
    // 26000000 with RF and IF both 0 breaks RF − UD = IF, so the call returns before sending. With
    // force=true the same values are sent without the equation or harmonic check.
    RetPtr r = s->setUDFreq(Value(26000000), Value(0), Value(0), Value(100000), false);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_FREQ_EQUATION);
    EXPECT_EQ(r->RetMsg, Value("Frequency equation error !"));
    EXPECT_EQ(d.link->sent.size(), before);
    r = s->setUDFreq(Value(26000000), Value(0), Value(0), Value(100000), true);
    EXPECT_EQ(r->RetCode, RetCode::OK);  // forced: no harmonic check either
    EXPECT_EQ(d.link->sent.back(), "SET_LO_FREQ26000000000");
}

TEST_F(ConverterTest, AnEmptyFrequencyReplyIsNoFrequency) {
    ScriptedDevice d;
    auto s = small(d);
    // An empty frequency reply gives 0 on both devices. The box reports its reply as UDFreq as it
    // came and always leaves RF and IF at 0.
    d.model.texts["GET_LO_FREQ"] = line("");
    EXPECT_EQ(support::repr(freqshift::plainValue(s->getUDFreq()->RetData)),
              "{'UDFreq': 0, 'RFFreq': 0, 'IFFreq': 0}");
    ScriptedDevice b;
    auto w = box(b);
    b.model.texts["QUERYFREQ?"] = line("");
    EXPECT_EQ(support::repr(freqshift::plainValue(w->getUDFreq()->RetData)),
              "{'UDFreq': 0, 'RFFreq': 0, 'IFFreq': 0}");
    b.model.texts["QUERYFREQ?"] = line("28000000");
    EXPECT_EQ(support::repr(freqshift::plainValue(w->getUDFreq()->RetData)),
              "{'UDFreq': 28000000, 'RFFreq': 0, 'IFFreq': 0}");
}

// ---- reference wait -----------------------------------------------------------------------------

TEST_F(ConverterTest, ReferenceWaitPollsUntilTimeOut) {
    // timeout is in seconds, polls counts GET_REF_STATUS, and message reports the time actually
    // waited. Polling continues until the summed pauses reach the timeout, so 0.9 is reported as
    // 1.2s. A negative timeout still polls once and reports 0.0s. 10000 is the first external
    // frequency and goes out as SET_REF_CONFIG 3.
    struct Case {
        double timeout;
        std::size_t polls;
        const char* message;
    };
    const std::vector<Case> cases = {
        {3, 11, "Reference source changing timeout for 3.0s"},
        {0.9, 5, "Reference source changing timeout for 1.2s"},
        // The exact sum of six pauses is just below 1.8: a seventh pause is taken.
        {1.8, 8, "Reference source changing timeout for 2.1s"},
        {-1, 1, "Reference source changing timeout for 0.0s"},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto s = small(d);
        d.model.texts["GET_REF_STATUS"] = line("0");  // never reports the external source
        const RetPtr r = s->setRefSource(UD_REF::EXTERNAL, Value(10000), Value(c.timeout));
        EXPECT_EQ(r->RetCode, RetCode::ERROR_REF_CHANGE) << c.timeout;
        EXPECT_EQ(r->RetMsg, Value(c.message)) << c.timeout;
        EXPECT_EQ(d.link->sentWith("GET_REF_STATUS").size(), c.polls) << c.timeout;
        EXPECT_EQ(d.link->sentWith("SET_REF_CONFIG"), std::vector<std::string>{"SET_REF_CONFIG 3"});
    }
}

TEST_F(ConverterTest, ReferenceWaitNeedsTwoReportsInARow) {
    ScriptedDevice d;
    auto s = small(d);
    // The new source, a failed poll, then the new source twice.
    d.model.queued["GET_REF_STATUS"] = {line("1"), "\xff", line("1"), line("1")};
    // A failed poll in the queue breaks the run of reports, so two more reports in a row are
    // needed, making four polls in all. 100000, the second external frequency, goes out as 4.
    const RetPtr r = s->setRefSource(UD_REF::EXTERNAL, Value(100000), Value(3));
    EXPECT_EQ(r->RetCode, RetCode::OK);
    EXPECT_EQ(d.link->sentWith("GET_REF_STATUS").size(), 4u);
    EXPECT_EQ(d.link->sentWith("SET_REF_CONFIG"), std::vector<std::string>{"SET_REF_CONFIG 4"});
    // The frequency check recorded the frequency; the lock source changes only by a state read.
    EXPECT_EQ(s->refExternal()->at("freq"), Value(100000));
    EXPECT_EQ(s->ref()->at("source"), Value(UD_REF::INTERNAL));
    d.model.texts["GET_REF_STATUS"] = line("1");
    EXPECT_EQ(s->getUDState(PikarState::REF_LOCK, false)->RetCode, RetCode::OK);
    EXPECT_EQ(s->ref()->at("source"), Value(UD_REF::EXTERNAL));
}

TEST_F(ConverterTest, RecordsAreWrittenBeforeTheCommandGoesOut) {
    ScriptedDevice d;
    auto s = small(d);
    // Both queued failures are used up by the two calls below. Each call fails at the link, but
    // its record has already been written.
    d.model.queued["SET_REF_CONFIG"] = {"\xff", "\xff"};
    EXPECT_NE(s->setRefSource(UD_REF::EXTERNAL, Value(100000), Value(0))->RetCode, RetCode::OK);
    EXPECT_EQ(s->refExternal()->at("freq"), Value(100000));
    EXPECT_NE(s->setOutputReference(true, Value(100000))->RetCode, RetCode::OK);
    EXPECT_EQ(s->refInternal()->at("output"), Value(true));
    EXPECT_EQ(s->refInternal()->at("freq"), Value(100000));
    // A frequency the check refuses records nothing.
    EXPECT_EQ(s->setOutputReference(false, Value(5))->RetCode, RetCode::OK);
    EXPECT_EQ(s->setOutputReference(true, Value(5))->RetCode, RetCode::ERROR_FREQ_RANGE);
    EXPECT_EQ(s->refInternal()->at("output"), Value(false));
    EXPECT_EQ(s->refInternal()->at("freq"), Value(100000));
}

TEST_F(ConverterTest, AConfigurationIndexBeyondTheListIsAnErrorResult) {
    ScriptedDevice d;
    auto s = small(d);
    // The small box's external list holds two frequencies: reply 4 is its second.
    d.model.texts["GET_REF_CONFIG"] = line("4");
    EXPECT_EQ(
        freqshift::plainValue(s->getRefConfig(false)->RetData).asMap().find(Value("freq"))->asInt(),
        100000);
    // Without it, index 1 names nothing.
    auto list = std::dynamic_pointer_cast<freqshift::LiveList>(
        s->refExternal()->at("supported_freq").asObject());
    list->items().pop_back();
    for (const RetPtr& r : {s->getRefConfig(false), s->getFullRefSourceStatus()}) {
        EXPECT_EQ(r->RetCode, RetCode::ERROR_FREQ_RANGE);
        EXPECT_EQ(r->RetMsg,
                  Value("EXTERNAL reference index 1 is beyond the supported freq list [10000]"));
    }
}

// ---- garbled replies ----------------------------------------------------------------------------

TEST_F(ConverterTest, RepliesThatCannotBeReadRaiseAndTheNextCallWorks) {
    // Each case replaces one word's reply, checks that the call raises the expected Python error
    // or returns the expected code, then restores the good reply and checks that the next call is
    // OK. A bad reply therefore leaves nothing broken behind.
    enum class Raises { None, Value, Index, Type };
    struct Case {
        const char* word;
        std::string reply;
        std::function<RetPtr(freqblock::Sorvu&)> call;
        Raises raises;
        RetCode code = RetCode::OK;  // when nothing is raised
    };
    // For example, a capability with no second number has no index 1, "x,y" is not an integer, and
    // "24e9" as a frequency becomes ERROR_CMD. GET_ALL_STATUS needs three numbers, so "0,17" lacks
    // one, "0" is not a list and "a,0,0" is not an integer. getLOConfig(true) returns the same
    // config reply 7 that getLOConfig(false) raises on.
    const std::vector<Case> cases = {
        {"GET_LO_CAPABILITY", line("5000000000"), [](auto& s) { return s.getUDFreqLimit(); },
         Raises::Index},
        {"GET_LO_RANGE", line("x,y"), [](auto& s) { return s.getUDFreqRange(); }, Raises::Value},
        {"GET_LO_FREQ", line("24e9"), [](auto& s) { return s.getUDFreq(); }, Raises::None,
         RetCode::ERROR_CMD},
        {"GET_REF_CONFIG", line("5"), [](auto& s) { return s.getRefConfig(false); }, Raises::Value},
        {"GET_REF_CONFIG", line(""), [](auto& s) { return s.getFullRefSourceStatus(); },
         Raises::Value},
        {"GET_ALL_STATUS", line("0,17"),
         [](auto& s) { return s.getUDState(PikarState::ALL, false); }, Raises::Index},
        {"GET_ALL_STATUS", line("0"), [](auto& s) { return s.getUDState(PikarState::ALL, false); },
         Raises::Type},
        {"GET_ALL_STATUS", line("a,0,0"),
         [](auto& s) { return s.getUDState(PikarState::ALL, false); }, Raises::Value},
        {"GET_SYS_STATUS", line("0,1"),
         [](auto& s) { return s.getUDState(PikarState::SYSTEM, false); }, Raises::Value},
        {"GET_LO_STATUS", line("1"),  // decodes to 1: no UD_PLO member
         [](auto& s) { return s.getUDState(PikarState::PLO_LOCK, false); }, Raises::Value},
        {"GET_LO_CONFIG", line("7"), [](auto& s) { return s.getLOConfig(false); }, Raises::Value},
        {"GET_LO_CONFIG", line("7"), [](auto& s) { return s.getLOConfig(true); }, Raises::None},
        {"GET_LO_CONFIG", fakes::kGarbledLine, [](auto& s) { return s.getLOConfig(false); },
         Raises::None, RetCode::ERROR_SEND_CMD},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto s = small(d);
        // Every word in the table has a default text, so operator[] only copies that text and
        // never adds an empty entry.
        const std::string good = d.model.texts[c.word];
        d.model.texts[c.word] = c.reply;
        switch (c.raises) {
            case Raises::Value:
                EXPECT_THROW(c.call(*s), ValueError) << c.word << " " << c.reply;
                break;
            case Raises::Index:
                EXPECT_THROW(c.call(*s), IndexError) << c.word << " " << c.reply;
                break;
            case Raises::Type:
                EXPECT_THROW(c.call(*s), TypeError) << c.word << " " << c.reply;
                break;
            case Raises::None:
                EXPECT_EQ(c.call(*s)->RetCode, c.code) << c.word << " " << c.reply;
                break;
        }
        d.model.texts[c.word] = good;
        EXPECT_EQ(c.call(*s)->RetCode, RetCode::OK) << c.word;
    }
}

// Every reading and setting of the small box and the box, answered garbled, oversized or empty.
// A garbled text is the link's failure. What the converters read from a reply and cannot read
// raises as Python's int() and the enumerations raise (the service turns that into ERROR), except
// where the operation turns it into a result itself: the frequency reply's code and the frequency
// read-back (ERROR_CMD), the box's state text (ERROR_UD_STATE). Readings that keep the reply as it
// came (the frequency of the box, its address) and the reference write (an integer reply: the
// bytes as a number) give OK; an empty frequency reply reads as 0.
TEST_F(ConverterTest, GarbledOversizedAndEmptyReplies) {
    using fakes::gives;
    using fakes::Outcome;
    using fakes::raises;
    // Any garbled reply is a link failure and gives ERROR_SEND_CMD.
    const Outcome failed = gives(RetCode::ERROR_SEND_CMD);
    // Builds the RetData expected from a frequency read: the given UDFreq, with RFFreq and IFFreq
    // both 0.
    const auto freqMap = [](Value ud) {
        Map m;
        m.set(Value("UDFreq"), std::move(ud));
        m.set(Value("RFFreq"), Value(0));
        m.set(Value("IFFreq"), Value(0));
        return Value(std::move(m));
    };
    // In the oversized cases the box's replies that are kept as they came are expected back as a
    // run of kReceive sevens.
    const std::string digits(fakes::ScriptedLink::kReceive, '7');
    struct Case {
        const char* word;
        bool box;  // the box (DEV_UD_00F), else the small box
        std::function<RetPtr(freqshift::UDConverter&)> call;
        Outcome garbled, oversized, empty;
    };
    // Casts down to each family's class for methods UDConverter lacks. A reference dynamic_cast
    // throws std::bad_cast instead of returning null if the wrong device were passed.
    const auto sorvu = [](freqshift::UDConverter& c) -> freqblock::Sorvu& {
        return dynamic_cast<freqblock::Sorvu&>(c);
    };
    const auto wendle = [](freqshift::UDConverter& c) -> freqcase::Wendle& {
        return dynamic_cast<freqcase::Wendle&>(c);
    };
    // Sent with force=true, so the equation and harmonic checks cannot stop the command going out.
    const auto tune = [](freqshift::UDConverter& c) {
        return c.setUDFreq(Value(28000000), Value(0), Value(0), Value(100000), true);
    };
    const std::vector<Case> cases = {
        // More digits than a float holds: the kHz divide overflows, as any failed read-back.
        {"GET_LO_FREQ", false, [](auto& c) { return c.getUDFreq(); }, failed,
         gives(RetCode::ERROR_CMD), gives(RetCode::OK, freqMap(Value(0)))},
        {"GET_LO_CAPABILITY", false, [](auto& c) { return c.getUDFreqLimit(); }, failed,
         raises(PyErrorKind::IndexError), raises(PyErrorKind::ValueError)},
        {"GET_LO_RANGE", false, [](auto& c) { return c.getUDFreqRange(); }, failed,
         raises(PyErrorKind::IndexError), raises(PyErrorKind::ValueError)},
        {"GET_REF_CONFIG", false, [](auto& c) { return c.getRefConfig(false); }, failed,
         raises(PyErrorKind::ValueError), raises(PyErrorKind::ValueError)},
        // One value of any size: no list of three values, and no lock state.
        {"GET_ALL_STATUS", false, [](auto& c) { return c.getUDState(PikarState::ALL, false); },
         failed, raises(PyErrorKind::TypeError), raises(PyErrorKind::ValueError)},
        {"GET_LO_STATUS", false, [](auto& c) { return c.getUDState(PikarState::PLO_LOCK, false); },
         failed, raises(PyErrorKind::ValueError), raises(PyErrorKind::ValueError)},
        {"GET_LO_CONFIG", false, [&](auto& c) { return sorvu(c).getLOConfig(false); }, failed,
         raises(PyErrorKind::ValueError), raises(PyErrorKind::ValueError)},
        {"SET_LO_FREQ", false, tune, failed, gives(RetCode::ERROR_CMD),
         raises(PyErrorKind::ValueError)},
        {"SET_REF_CONFIG", false,
         [](auto& c) { return c.setRefConfig(UD_REF::INTERNAL, Value(0)); }, gives(RetCode::OK),
         gives(RetCode::OK), gives(RetCode::OK, Value(0x0D0A))},
        {"QUERYFREQ?", true, [](auto& c) { return c.getUDFreq(); }, failed,
         gives(RetCode::OK, freqMap(support::pyInt(digits).value())),
         gives(RetCode::OK, freqMap(Value(0)))},
        {"FREQ", true, tune, failed, gives(RetCode::ERROR_CMD), raises(PyErrorKind::ValueError)},
        {"UDGETSTATE", true, [&](auto& c) { return wendle(c).getUDState(UDState::NO_SET); }, failed,
         gives(RetCode::ERROR_UD_STATE), gives(RetCode::ERROR_UD_STATE)},
        {"STATIC_IP?", true, [&](auto& c) { return wendle(c).queryStaticIP(); }, failed,
         gives(RetCode::OK, Value(digits)), gives(RetCode::OK, Value(std::string()))},
    };
    for (const Case& c : cases) {
        // Each bad reply gets a fresh device. The sent log is cleared so the count covers only the
        // call, and one bad reply is queued. The call after it falls back to the good text and
        // must be OK.
        for (const fakes::BadReply& bad : fakes::badReplies(c.garbled, c.oversized, c.empty)) {
            SCOPED_TRACE(std::string(c.word) + " answered " + bad.name);
            ScriptedDevice d;
            if (c.box) d.model.texts["QUERYFWV?"] = line("3.1.0");  // the address query's gate
            std::shared_ptr<freqshift::UDConverter> dev;
            if (c.box)
                dev = box(d);
            else
                dev = small(d);
            d.link->sent.clear();
            d.model.queued[c.word] = {bad.reply};
            fakes::expectOutcome([&] { return c.call(*dev); }, bad.expected);
            EXPECT_EQ(d.link->sentWith(c.word).size(), 1u);
            EXPECT_EQ(c.call(*dev)->RetCode, RetCode::OK);  // the next reply is a good one
        }
    }
}

TEST_F(ConverterTest, AnUnreadableReferencePollEndsTheWaitWithItsError) {
    ScriptedDevice d;
    auto s = small(d);
    // The first poll reports the new source and the second cannot be read. Its ValueError ends the
    // wait at once, after two polls.
    d.model.queued["GET_REF_STATUS"] = {line("1"), line("x")};
    EXPECT_THROW(s->setRefSource(UD_REF::EXTERNAL, Value(10000), Value(3)), ValueError);
    EXPECT_EQ(d.link->sentWith("GET_REF_STATUS").size(), 2u);
}

// ---- the box's state ----------------------------------------------------------------------------

TEST_F(ConverterTest, BoxStateWaitsForThePloLock) {
    // The first digit of the state reply is PLO_LOCK. Locked at once takes one read. Five unlocked
    // reads take six. Never locking takes twelve and gives "PLO unlock for 3.3s", the time waited
    // on the scaled clock.
    struct Case {
        int unlockedReads;  // -1: never locks
        std::size_t commands;
        RetCode code;
    };
    const std::vector<Case> cases = {
        {0, 1, RetCode::OK},
        {5, 6, RetCode::OK},  // locks on the fifth re-read
        {-1, 12, RetCode::ERROR_PLO_UNLOCK},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto w = box(d);
        const std::size_t before = d.link->sent.size();
        const std::string unlocked = line("0100000110");
        if (c.unlockedReads < 0) d.model.texts["UDGETSTATE"] = unlocked;
        if (c.unlockedReads > 0) {
            // The first read and four re-reads unlocked; the fifth re-read locked.
            d.model.queued["UDGETSTATE"] = std::vector<std::string>(c.unlockedReads, unlocked);
            d.model.texts["UDGETSTATE"] = line("1110000110");
        }
        const RetPtr r = w->getUDState(UDState::NO_SET);
        EXPECT_EQ(r->RetCode, c.code) << c.unlockedReads;
        EXPECT_EQ(d.link->sent.size() - before, c.commands) << c.unlockedReads;
        if (c.code == RetCode::ERROR_PLO_UNLOCK) {
            EXPECT_EQ(r->RetMsg, Value("PLO unlock for 3.3s"));
        }
        if (c.unlockedReads == 5) {
            // The state kept is the last, locked reply, whose third digit sets CH2 to 1.
            EXPECT_EQ(w->state()->at("CH2"), Value(1));
        }
    }
}

// A reply is nine state digits followed by a code. Nine or thirteen characters are refused before
// any digit is taken. Ten or eleven are read digit by digit. An unreadable code such as "x" or
// "99" gives the generic exception, and 83 is named as an unknown state.
TEST_F(ConverterTest, BoxStateTakesEachDigitAsItIsRead) {
    struct Case {
        const char* reply;
        RetCode code;
        const char* message;
        const char* state;  // the digits kept afterwards
    };
    // The start-up read left 1,1,0,0,0,0,0,1,1.
    const std::vector<Case> cases = {
        {"011111111", RetCode::ERROR_UD_STATE, "Invalid state: 011111111", "110000011"},
        {"0111111110000", RetCode::ERROR_UD_STATE, "Invalid state: 0111111110000", "110000011"},
        {"011111111x", RetCode::ERROR_UD_STATE, "UD state checking exception", "011111111"},
        {"01111111199", RetCode::ERROR_UD_STATE, "UD state checking exception", "011111111"},
        {"01011111183", RetCode::ERROR_UD_STATE, "Unknown UD state:010111111(83)", "010111111"},
        // The digits before a character that is no digit are kept, the rest stay as they were.
        {"0a11111110", RetCode::ERROR_UD_STATE, "UD state checking exception", "010000011"},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto w = box(d);
        d.model.texts["UDGETSTATE"] = line(c.reply);
        const RetPtr r = w->getUDState(UDState::NO_SET);
        EXPECT_EQ(r->RetCode, c.code) << c.reply;
        EXPECT_EQ(r->RetMsg, Value(c.message)) << c.reply;
        std::string digits;
        // Joins the kept digits in the state map's order to compare with the expected nine
        // characters.
        for (const auto& item : w->state()->items().items) digits += support::str(item.value);
        EXPECT_EQ(digits, c.state) << c.reply;
    }
}

TEST_F(ConverterTest, BoxReReadsAreTakenAsTheyCome) {
    struct Case {
        std::string reread;
        RetCode code;
        const char* message;
    };
    const std::vector<Case> cases = {
        // No length check on a re-read: "1111" is read until its fifth digit is missing.
        {line("1111"), RetCode::ERROR_UD_STATE, "UD state checking exception"},
        // A failed re-read has no text to read.
        {"\xff", RetCode::ERROR_UD_STATE, "UD state checking exception"},
        // Its code is read with the text it came in.
        {line("11000001183"), RetCode::ERROR_UD_STATE, "Unknown UD state:110000011(83)"},
        {line("110000011 0 "), RetCode::OK, nullptr},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto w = box(d);
        // The first read is unlocked, so each case is the re-read that follows it. That re-read's
        // first digit, PLO_LOCK, has been stored before anything fails, which is why 1 is expected
        // there.
        d.model.queued["UDGETSTATE"] = {line("0100000110"), c.reread};
        const RetPtr r = w->getUDState(UDState::NO_SET);
        EXPECT_EQ(r->RetCode, c.code) << c.reread;
        EXPECT_EQ(r->RetMsg, c.message ? Value(c.message) : Value()) << c.reread;
        // The failed re-read has no text to take a digit from, so PLO_LOCK is not checked for it.
        if (c.reread != "\xff") {
            EXPECT_EQ(w->state()->at("PLO_LOCK"), Value(1)) << c.reread;
        }
    }
}

// Starting from the kept state 110000011, the new value replaces one digit: CH2 is the third, CH1
// the second, PLO_LOCK the first, and SOURCE_100M, which is also item 5, the sixth.
// UD_REF::EXTERNAL is written as 1. A value of 10 or -1, 7 at SOURCE_100M, or item 12 is refused
// with nothing sent.
TEST_F(ConverterTest, BoxStateWritesSendEachValueAsOneDigit) {
    struct Case {
        Value newState;
        Value item;
        std::optional<std::string> sent;
        RetCode code;
    };
    const std::vector<Case> cases = {
        {Value(1), Value(UDState::CH2), "UDSETSTATE111000011", RetCode::OK},
        {Value(UD_REF::EXTERNAL), Value(UDState::SOURCE_100M), "UDSETSTATE110001011", RetCode::OK},
        {Value(1), Value(5), "UDSETSTATE110001011", RetCode::OK},
        {Value(2), Value(UDState::CH1), "UDSETSTATE120000011", RetCode::OK},
        {Value(0), Value(UDState::PLO_LOCK), "UDSETSTATE010000011", RetCode::OK},
        {Value(10), Value(UDState::PWR_5V), std::nullopt, RetCode::ERROR_UD_STATE},
        {Value(-1), Value(UDState::SOURCE_100M), std::nullopt, RetCode::ERROR_UD_STATE},
        {Value(7), Value(UDState::SOURCE_100M), std::nullopt, RetCode::ERROR_UD_STATE},
        {Value(1), Value(12), std::nullopt, RetCode::ERROR_UD_STATE},
    };
    for (const Case& c : cases) {
        ScriptedDevice d;
        auto w = box(d);
        const RetPtr r = w->setUDState(c.newState, c.item);
        EXPECT_EQ(r->RetCode, c.code) << support::repr(c.item);
        if (c.code != RetCode::OK) {
            EXPECT_EQ(r->RetMsg, Value("SetUDState exception"));
        }
        EXPECT_EQ(d.link->sentWith("UDSETSTATE"),
                  c.sent ? std::vector<std::string>{*c.sent} : std::vector<std::string>{});
    }
    // A write the box does not answer gives no state text to check.
    ScriptedDevice d;
    auto w = box(d);
    // An unanswered write leaves no state text to check, so the result is ERROR_UD_STATE.
    d.model.texts["UDSETSTATE"] = "\xff";
    const RetPtr r = w->setUDState(Value(1), Value(UDState::CH2));
    EXPECT_EQ(r->toText(), "[RetType] ERROR_UD_STATE, SetUDState exception");
}

TEST_F(ConverterTest, BoxStaticIPGateAndReset) {
    struct Case {
        const char* fw;
        bool allowed;
    };
    for (const Case& c : {Case{"3.0.2.2", true}, Case{"3.0.2.1", false}, Case{"2.1.3", false}}) {
        ScriptedDevice d;
        d.model.texts["QUERYFWV?"] = line(c.fw);
        auto w = box(d);
        const RetPtr q = w->queryStaticIP();
        const RetPtr reset = w->resetStaticIP(false);
        if (c.allowed) {
            EXPECT_EQ(q->RetData, Value("192.168.1.5"));
            EXPECT_EQ(reset->RetCode, RetCode::OK);
            EXPECT_EQ(d.link->sent.back(), "REBOOT");
        } else {
            EXPECT_EQ(q->RetCode, RetCode::ERROR_FW_NOT_SUPPORT);
            // One message for both operations.
            const Value msg(std::string("This FW ver: v") + c.fw +
                            " not support query Static IP, please upgrade to v3.1.0 or later.");
            EXPECT_EQ(q->RetMsg, msg);
            EXPECT_EQ(reset->RetMsg, msg);
            EXPECT_TRUE(d.link->sentWith("STATIC_IP?").empty());
            EXPECT_TRUE(d.link->sentWith("RESET").empty());
        }
    }
    // A reset the box refuses is returned; no reboot follows.
    ScriptedDevice d;
    auto w = box(d);
    // The refused reset's ERROR_SEND_CMD is returned as it is and no reboot is sent.
    d.model.texts["RESET_STATIC_IP"] = "\xff";
    EXPECT_EQ(w->resetStaticIP(false)->RetCode, RetCode::ERROR_SEND_CMD);
    EXPECT_TRUE(d.link->sentWith("REBOOT").empty());
}

// ---- the USB module -----------------------------------------------------------------------------

using fakes::FrameLink;

// Writes v as four bytes, least significant first.
std::string le32(std::uint32_t v) {
    return framing::spi::unsignedBytes(v, 4, framing::spi::ByteOrder::Little);
}

// Replies keyed by command ID. Limits and range are pairs of little-endian words, 0x1100 is a
// frequency of 30000000, and 0x1020's bytes 1, 2, 3, 0 read as version 1.2.3 once the zero fourth
// part is dropped.
std::shared_ptr<FrameLink> moduleLink() {
    auto link = std::make_shared<FrameLink>();
    link->replies = {
        {0x1010, std::string("\x03\x01", 2)},     {0x1020, std::string("\x01\x02\x03\x00", 4)},
        {0x1030, le32(5000000) + le32(50000000)}, {0x1031, le32(6000000) + le32(45000000)},
        {0x1040, std::string(4, '\0')},           {0x1100, le32(30000000)},
        {0x1200, std::string("\x00\x02", 2)},
    };
    return link;
}

TEST_F(ConverterTest, TheUsbModuleSetsUpOverItsFrames) {
    auto link = moduleLink();
    qrndev::registerAllDeviceFamilies();
    auto p = std::dynamic_pointer_cast<freqmodule::Pikar>(qrndev::createDevice(
        static_cast<std::int64_t>(QRNDevType::DEV_PIKAR_USB), {"PK-1", "17", link}));
    ASSERT_TRUE(p);
    std::vector<unsigned> ids;
    // Records the ID of each sent frame, in order, to compare with the expected set-up sequence.
    for (const auto& f : link->frames) ids.push_back(framing::spi::commandId(f));
    // Set-up order: 0x1020 first, then 0x1010, the limits, the range and 0x1040. The range
    // (6000000 to 45000000) stays integers, unlike the small box's float limits, and IF is fixed
    // at 1000000 to 10000000. The command list is the module's own table and has none of the
    // device base's entries.
    EXPECT_EQ(ids, (std::vector<unsigned>{0x1020, 0x1010, 0x1030, 0x1031, 0x1040}));
    EXPECT_EQ(p->fwVer().toText(), "v1.2.3");
    EXPECT_EQ(p->devInterface(), qrnpublic::DevInterface::USB);
    EXPECT_EQ(support::repr(freqshift::plainValue(Value(p->rangeDict()))),
              "{'IFFreq': {'min': 1000000, 'max': 10000000}, 'UDFreq': {'min': 6000000, 'max': "
              "45000000}, 'RFFreq': {'min': 6000000, 'max': 45000000}}");
    EXPECT_EQ(p->cmdList().size(), freqmodule::kCommandTable.size());
    EXPECT_FALSE(p->cmdList().contains("_querySN"));  // none of the device base's entries
}

TEST_F(ConverterTest, TheUsbModuleChecksItsRangeAndWritesKilohertz) {
    auto link = moduleLink();
    auto p = qrndev::makeDevice<freqmodule::Pikar>(
        "PK-1", "17", static_cast<std::int64_t>(QRNDevType::DEV_PIKAR_USB), link);
    link->frames.clear();
    struct Case {
        Value ud, rf, ifFreq;
        bool force;
        RetCode code;
        std::string message;
    };
    // UD 45000000 is at the range's top and accepted, while 45000001 is refused. Unforced, IF is
    // also checked: 35000000 − 25000000 = 10000000 is at the top, while 10500000 is over it. A
    // refusal sends no frame.
    const std::vector<Case> cases = {
        {Value(28000000.4), Value(0), Value(0), true, RetCode::OK, ""},
        {Value(45000000), Value(0), Value(0), true, RetCode::OK, ""},
        {Value(45000001), Value(0), Value(0), true, RetCode::ERROR_FREQ_RANGE,
         "Set freq failed due to UDFreq(45000001) not in available range"},
        {Value(25000000), Value(28000000), Value(3000000), false, RetCode::OK, ""},
        {Value(25000000), Value(35000000), Value(10000000), false, RetCode::OK, ""},
        {Value(20000000), Value(30500000), Value(10500000), false, RetCode::ERROR_FREQ_RANGE,
         "Set freq failed due to IFFreq(10500000) not in available range"},
    };
    for (const Case& c : cases) {
        link->frames.clear();
        const RetPtr r = p->setUDFreq(c.ud, c.rf, c.ifFreq, Value(100000), c.force);
        EXPECT_EQ(r->RetCode, c.code) << c.message;
        EXPECT_EQ(r->msgText(), c.message);
        if (c.code != RetCode::OK) {
            EXPECT_TRUE(link->frames.empty());
            continue;
        }
        ASSERT_EQ(link->frames.size(), 1u);
        // The frame carries the UD value truncated to an integer, so 28000000.4 goes out as
        // 28000000, little-endian after the two bytes 00 01.
        const auto lo =
            static_cast<std::uint32_t>(freqshift::truncatedInt64(freqshift::Number::of(c.ud)));
        EXPECT_EQ(link->frames[0], std::string("\x00\x01", 2) + le32(lo));
    }
}

TEST_F(ConverterTest, TheUsbModuleRefusesRepliesOfTheWrongLength) {
    auto link = moduleLink();
    auto p = qrndev::makeDevice<freqmodule::Pikar>(
        "PK-1", "17", static_cast<std::int64_t>(QRNDevType::DEV_PIKAR_USB), link);
    struct Case {
        unsigned id;
        std::string reply;
        std::function<RetPtr()> call;
    };
    // Each reply has the wrong length for its command ID and must become ERROR_SEND_CMD with
    // "expected" in its message. A replaced reply stays for the rest of this test.
    const std::vector<Case> cases = {
        {0x1100, std::string(3, '\0'), [&] { return p->getUDFreq(); }},
        {0x1030, std::string(9, '\0'), [&] { return p->getUDFreqLimit(); }},
        {0x1020, "", [&] { return p->queryFWVer(); }},
        {0x1200, std::string(1, '\0'), [&] { return p->getRefConfig(false); }},
        {0x1001, std::string(15, 'A'), [&] { return p->querySN(); }},
    };
    for (const Case& c : cases) {
        link->replies[c.id] = c.reply;
        const RetPtr r = c.call();
        EXPECT_EQ(r->RetCode, RetCode::ERROR_SEND_CMD) << std::hex << c.id;
        EXPECT_NE(r->msgText().find("expected"), std::string::npos) << r->msgText();
    }
    // A whole reply that names no reference source raises, as the base's readers do.
    link->replies[0x1200] = std::string("\x05\x00", 2);
    EXPECT_THROW(p->getRefConfig(false), ValueError);
}

}  // namespace
