// The device base in C++: two-phase construction through the most derived class, the command
// table as data (an unsupported entry answers without sending), entry rendering, the send
// routine's line ending and deferred sends, the custom-calibration refusal, the readers of
// replies and the reference-lock wait (the registry: test_registry.cpp).
#include <gtest/gtest.h>

#include "framing/reply.h"
#include "linkhub/web.h"
#include "qrndev/device.h"
#include "qrndev/ref_lock_wait.h"
#include "support/clock.h"
#include "support/command_text.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using commonkit::RspType;
using qrndev::Device;
using qrndev::DevInitState;
using qrnpublic::RetCode;
using support::Value;

// A connection that records what it is given and answers with a fixed payload.
class RecordingLink : public linkhub::CommandLink {
public:
    struct Sent {
        Value cmd;
        Value rsp;
        Value third;
    };
    commonkit::RetPtr sendCmd(const Value& cmd, const Value& rsp, const Value& third) override {
        sent.push_back({cmd, rsp, third});
        return commonkit::okRet(reply);
    }
    void setConnTimeout(const Value&) override {}
    std::string typeName() const override { return "RecordingLink"; }
    std::vector<Sent> sent;
    Value reply = "1.2.3";
};

// A family that adds an entry, drops one of the base and marks one as missing on this model;
// its onCreated asks for the firmware version, as the beamformer constructors do.
class Family : public Device {
public:
    using Device::Device;
    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("_setExtSPI", "ExternalSPI:EN_", RspType::RSP_INT);
        cmdList().set("_raw", Value::bytes(std::string("\x01\x02", 2)), RspType::RSP_LIST);
        cmdList().erase("_queryStaticIP");
        cmdList().setUnsupported("_qMAC");
    }
    void onCreated() override { queryFWVer(); }
    std::string typeName() const override { return "Family"; }
};

struct DeviceTest : ::testing::Test {
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::shared_ptr<Family> dev = qrndev::makeDevice<Family>(
        "SN1", "127.0.0.2", static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_TAVLO_28A), link);
};

TEST_F(DeviceTest, SecondPhaseBuildsTheMostDerivedTableAndRunsTheConstructorTail) {
    EXPECT_TRUE(dev->cmdList().contains("_setExtSPI"));
    EXPECT_TRUE(dev->cmdList().contains("_qFWVer"));
    EXPECT_FALSE(dev->cmdList().contains("_queryStaticIP"));
    EXPECT_EQ(dev->devState(), DevInitState::ST_COMM);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0].cmd, Value("FW_VER?\r\n"));
    EXPECT_EQ(dev->fwVer().toText(), "v1.2.3");
    dev->init();  // a second call does nothing
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(DeviceTest, EntriesRenderTheirArgument) {
    struct Case {
        const char* key;
        support::List args;
        Value expected;
    };
    const std::vector<Case> cases = {
        {"_setExtSPI", {}, Value("ExternalSPI:EN_")},
        {"_setExtSPI", {Value(true)}, Value("ExternalSPI:EN_1")},
        {"_setExtSPI", {Value(false)}, Value("ExternalSPI:EN_0")},
        {"_setExtSPI", {Value(42)}, Value("ExternalSPI:EN_42")},
        {"_setExtSPI", {Value("ab")}, Value("ExternalSPI:EN_ab")},
        {"_setExtSPI", {Value(support::makeList(1, 2, 3))}, Value("ExternalSPI:EN_1,2,3")},
        {"_raw",
         {Value(support::makeList(3, 255))},
         Value::bytes(std::string("\x01\x02\x03\xff", 4))},
        {"_raw", {Value::bytes("zz")}, Value::bytes(std::string("\x01\x02zz", 4))},
    };
    for (const Case& c : cases) EXPECT_EQ(dev->renderEntry(c.key, c.args), c.expected) << c.key;
}

TEST_F(DeviceTest, BadEntryCallsAreRefused) {
    EXPECT_THROW(dev->sendEntry("nosuch"), AttributeError);
    // Two arguments: refused as an entry's declared parameters refuse them (the words are the
    // binding's to make).
    try {
        dev->sendEntry("_setExtSPI", support::makeList(1, 2));
        ADD_FAILURE() << "two arguments taken";
    } catch (const CallShapeError& e) {
        EXPECT_EQ(e.kind(), PyErrorKind::TypeError);
        EXPECT_EQ(e.qualifiedName(), "_setExtSPI");
        EXPECT_EQ(e.parameters(), qrndev::kEntryParameters);
        EXPECT_EQ(e.positional(), 2u);
        EXPECT_TRUE(e.keywords().empty());
    }
    EXPECT_THROW(dev->sendEntry("_raw", support::makeList(support::makeList(256))), ValueError);
    // A text the command line cannot carry: the family's parameter error, as a result.
    const linkhub::Reply r = dev->sendEntry("_setExtSPI", support::makeList("a\r\nREBOOT"));
    EXPECT_EQ(r.code, RetCode::ERROR_CMD_PARAM);
    EXPECT_EQ(r.message,
              "_setExtSPI(): the argument must not hold a control character: "
              "'a\\r\\nREBOOT'");
    EXPECT_THROW(dev->renderEntry("_setExtSPI", support::makeList("a\x7f")), ValueError);
    EXPECT_EQ(link->sent.size(), 1u);  // only the constructor's query went out
}

// Every control byte (C0 and DEL) is refused wherever it stands; every other byte, UTF-8 of
// any character included, passes, and so does a separator where none is asked about.
TEST(CommandText, ControlBytesAndSeparators) {
    for (int b = 0; b < 256; ++b) {
        const std::string text = "1" + std::string(1, static_cast<char>(b)) + "2";
        const bool control = b < 0x20 || b == 0x7F;
        EXPECT_EQ(support::commandTextFault("x", text).has_value(), control) << b;
        EXPECT_EQ(support::commandTextFault("x", text, ",").has_value(), control || b == ',') << b;
        EXPECT_EQ(support::holdsCommandTextFault(text), control) << b;
        EXPECT_EQ(support::holdsCommandTextFault(text, ","), control || b == ',') << b;
    }
    EXPECT_FALSE(support::commandTextFault("x", "d\u00e9g \U0001F600 20.5", ","));
    EXPECT_EQ(support::commandTextFault("gain", "1,2", support::kFieldSeparator),
              "gain must not hold the field separator ',': '1,2'");
    EXPECT_EQ(support::commandTextFault("gain", "\x1b[1"),
              "gain must not hold a control "
              "character: '\\x1b[1'");
}

// A family with a parameter error of its own refuses an entry's text with it.
TEST(CommandText, TheFamilysParameterError) {
    struct Own : Family {
        using Family::Family;
        RetCode parameterErrorCode() const override { return RetCode::ERROR_INVALID_PARAMETER; }
    };
    auto link = std::make_shared<RecordingLink>();
    auto dev = qrndev::makeDevice<Own>("SN1", "127.0.0.2", std::int64_t{1}, link);
    EXPECT_EQ(dev->sendEntry("_setExtSPI", support::makeList("1\t2")).code,
              RetCode::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev->sendEntry("_setExtSPI", support::makeList("1,2")).code, RetCode::OK);
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(link->sent[1].cmd, Value("ExternalSPI:EN_1,2\r\n"));
}

TEST_F(DeviceTest, UnsupportedEntryAnswersWithoutSending) {
    auto r = dev->sendEntry("_qMAC").toRet();
    EXPECT_EQ(r->RetCode, RetCode::ERROR_NOT_SUPPORT);
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(DeviceTest, SendAddsTheEndingToTextOnlyAndKeepsTheReplyKind) {
    dev->sendEntry("_raw");
    dev->sendCommand(Value("CMD"), RspType::RSP_INT);
    dev->setCmdEnding("\n");
    dev->sendCommand(Value("CMD2\n"), RspType::RSP_INT);
    ASSERT_EQ(link->sent.size(), 4u);
    EXPECT_EQ(link->sent[1].cmd, Value::bytes(std::string("\x01\x02", 2)));
    EXPECT_EQ(link->sent[1].rsp, Value(RspType::RSP_LIST));
    EXPECT_EQ(link->sent[2].cmd, Value("CMD\r\n"));
    EXPECT_EQ(link->sent[3].cmd, Value("CMD2\n"));
    EXPECT_EQ(link->sent[2].third, Value(0.01));  // a local link takes its default pause
}

TEST(DeviceWeb, DeferredSendsQueueOnTheWebHandOver) {
    auto web = std::make_shared<linkhub::WebConn>("SN9", nullptr, "client");
    auto dev = qrndev::makeDevice<Device>("SN9", "", 1, web);
    EXPECT_TRUE(dev->isWebMode());
    auto r = dev->sendCommand(Value("A"), RspType::RSP_INT, false);
    EXPECT_TRUE(r.isOk());
    ASSERT_EQ(web->batchCommands().size(), 1u);
    EXPECT_EQ(web->batchCommands()[0], Value("A\r\n"));
}

TEST(DeviceNoLink, SendWithoutConnectionIsAResult) {
    auto dev = qrndev::makeDevice<Device>("SN0", "", 1, nullptr);
    EXPECT_EQ(dev->sendEntry("_querySN").toRet()->RetCode, RetCode::ERROR_COMM_NOT_INIT);
    EXPECT_FALSE(dev->isWebMode());
}

TEST_F(DeviceTest, CustomCalibrationRefusalAndStates) {
    EXPECT_EQ(dev->denyWhenCustomCalibration("op"), nullptr);
    EXPECT_TRUE(dev->checkState(DevInitState::ST_COMM));
    EXPECT_FALSE(dev->checkState(DevInitState::ST_DEV_INIT));
    EXPECT_TRUE(dev->instanceInit(true)->ok());
    EXPECT_TRUE(dev->checkState(DevInitState::ST_INIT_OK));
    auto refused = dev->denyWhenCustomCalibration("op");
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->RetCode, RetCode::ERROR_METHOD_NOT_SUPPORT);
}

TEST_F(DeviceTest, FirmwareCheckComparesVersions) {
    EXPECT_TRUE(dev->checkFWVersion(commonkit::VER("1.2.3"))->ok());
    EXPECT_TRUE(dev->checkFWVersion(commonkit::VER("1.2"))->ok());
    EXPECT_EQ(dev->checkFWVersion(commonkit::VER("1.10.0"))->RetCode,
              RetCode::ERROR_FW_NOT_SUPPORT);
}

// The one "accepted" rule and the one integer reading, for every form a reply takes: from the
// wire (decoded by kind from the bytes a device sent), from a script's connection (a result made
// into a reply), and a failed exchange.
using framing::ReplyKind;
using linkhub::Reply;

// A reply as the link makes it from the bytes a device sent, decoded by kind.
Reply wire(const std::string& bytes, ReplyKind kind) {
    framing::Decoded d = framing::decodeReply(bytes, kind);
    if (auto* n = std::get_if<framing::Number>(&d)) return Reply::ok(*n);
    if (auto* b = std::get_if<bool>(&d)) return Reply::ok(*b);
    return Reply::ok(std::get<std::string>(d));
}

// A reply made from what a script's connection answered.
Reply script(Value data) {
    return Reply::fromRet(commonkit::RetType(RetCode::OK, Value(), std::move(data)));
}

TEST(DeviceReplies, AcceptedIsTheIntegerZeroOfASuccessfulExchange) {
    const std::string garbage("\xc3\x28 not utf-8 \xfe\x80", 15);
    struct Case {
        const char* what;
        Reply reply;
        std::optional<std::int64_t> integer;
    };
    const std::vector<Case> cases = {
        {"one zero byte", wire(std::string(1, '\0'), ReplyKind::Number), 0},
        {"zero bytes before the zero", wire(std::string(4, '\0'), ReplyKind::Number), 0},
        {"a refusal number", wire("\x03", ReplyKind::Number), 3},
        {"eight bytes within 64 bits", wire("\x7f" + std::string(7, '\xff'), ReplyKind::Number),
         INT64_MAX},
        {"eight bytes beyond", wire(std::string(8, '\xff'), ReplyKind::Number), std::nullopt},
        {"garbled: 15 bytes", wire(garbage, ReplyKind::Number), std::nullopt},
        {"oversized: a whole receive", wire(std::string(1024, '7'), ReplyKind::Number),
         std::nullopt},
        {"oversized with a zero end", wire(std::string(14, '\x01') + '\0', ReplyKind::Number),
         std::nullopt},
        {"text", wire("0\r\n", ReplyKind::Text), std::nullopt},
        {"empty text", wire("\r\n", ReplyKind::Text), std::nullopt},
        {"a truth value", wire(std::string(1, '\0'), ReplyKind::Bool), std::nullopt},
        {"no payload", Reply::ok(), std::nullopt},
        {"a script's zero", script(Value(0)), 0},
        {"a script's negative number", script(Value(-2)), -2},
        {"a script's text zero", script(Value("0")), std::nullopt},
        {"a script's False", script(Value(false)), std::nullopt},
        {"a script's float zero", script(Value(0.0)), std::nullopt},
        {"a failed exchange", Reply(RetCode::ERROR_SEND_CMD_TIMEOUT, "timed out"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qrndev::replyInteger(c.reply), c.integer);
        EXPECT_EQ(qrndev::accepted(c.reply), c.integer == std::optional<std::int64_t>(0));
    }
    // A refusal code with a zero payload is still a refusal.
    Reply refused(RetCode::ERROR_SEND_CMD, "refused");
    refused.data = framing::Number(std::uint64_t{0});
    EXPECT_FALSE(qrndev::accepted(refused));
    EXPECT_EQ(qrndev::replyInteger(refused), std::nullopt);
}

// What a reader gave: "=" and the value's repr, or the Python exception type and message.
template <class F>
std::string outcome(F&& read) {
    try {
        return "=" + support::repr(read());
    } catch (const Error& e) {
        return std::string(pyErrorKindName(e.kind())) + ": " + e.text();
    }
}

// The text readers for every form a reply takes: str() of the data, the text of a text reply
// (also one a script's connection answered), and int() of it, raising as int() does.
TEST(DeviceReplies, TextReadersForEveryFormOfReply) {
    struct Case {
        const char* what;
        Reply reply;
        std::string str;
        std::optional<std::string> text;
        std::string intOf;
        const char* type = "str";  // the payload's type, as Python names it
    };
    const std::string noInt = "ValueError: invalid literal for int() with base 10: ";
    const std::string notReal =
        "TypeError: int() argument must be a string, a bytes-like object or a real number, not ";
    const std::vector<Case> cases = {
        {"a text line", wire("12\r\n", ReplyKind::Text), "12", "12", "=12"},
        {"blanks and a sign", wire(" -7 \r\n", ReplyKind::Text), "-7", "-7", "=-7"},
        {"beyond 64 bits", wire("99999999999999999999\r\n", ReplyKind::Text),
         "99999999999999999999", "99999999999999999999", "=99999999999999999999"},
        {"a word", wire("ON\r\n", ReplyKind::Text), "ON", "ON", noInt + "'ON'"},
        {"a real number", wire("1.5\r\n", ReplyKind::Text), "1.5", "1.5", noInt + "'1.5'"},
        {"empty text", wire("\r\n", ReplyKind::Text), "", "", noInt + "''"},
        {"a number", wire("\x03", ReplyKind::Number), "3", std::nullopt, "=3", "int"},
        {"a truth value", wire(std::string(1, '\x01'), ReplyKind::Bool), "True", std::nullopt, "=1",
         "bool"},
        {"no payload", Reply::ok(), "None", std::nullopt, notReal + "'NoneType'", "NoneType"},
        {"a script's text", script(Value("5")), "5", "5", "=5"},
        {"a script's negative number", script(Value(-2)), "-2", std::nullopt, "=-2", "int"},
        {"a script's float", script(Value(2.5)), "2.5", std::nullopt, notReal + "'float'", "float"},
        {"a script's list", script(Value(support::List{Value(1)})), "[1]", std::nullopt,
         notReal + "'list'", "list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qrndev::replyStr(c.reply), c.str);
        EXPECT_EQ(qrndev::replyText(c.reply), c.text);
        EXPECT_EQ(outcome([&] { return qrndev::replyIntOf(c.reply); }), c.intOf);
        EXPECT_EQ(outcome([&] { return Value(qrndev::replyTextOf(c.reply, "split")); }),
                  c.text ? "=" + support::repr(Value(*c.text))
                         : "AttributeError: '" + std::string(c.type) +
                               "' object has no attribute 'split'");
    }
}

// int() of a text within 64 bits, or nothing.
TEST(DeviceReplies, TextIntegers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    for (const Case& c :
         {Case{"0", 0}, Case{" 12 ", 12}, Case{" 17 ", 17}, Case{"-1", -1}, Case{"1_0", 10},
          Case{"ON", std::nullopt}, Case{"", std::nullopt}, Case{"1.0", std::nullopt},
          Case{"99999999999999999999", std::nullopt}, Case{"-9223372036854775808", INT64_MIN}}) {
        EXPECT_EQ(qrndev::textInteger(c.text), c.value) << c.text;
    }
    // Fields separated by ",", each read the same way; a blank field passed over when asked.
    using V = std::vector<std::int64_t>;
    EXPECT_EQ(*qrndev::textIntegers("1, 2 ,-3"), (V{1, 2, -3}));
    EXPECT_EQ(*qrndev::textIntegers("2,,2", true), (V{2, 2}));
    EXPECT_EQ(
        *qrndev::textIntegers("-5,0,123456789012345678,1234567890123456789,-9223372036854775808"),
        (V{-5, 0, 123456789012345678, 1234567890123456789, INT64_MIN}));
    EXPECT_EQ(*qrndev::textIntegers("7\r\n"), (V{7}));
    for (const char* bad : {"", "1,,2", "1,x", "1.5", "99999999999999999999", "1,", "-", "--1"})
        EXPECT_FALSE(qrndev::textIntegers(bad)) << bad;
    EXPECT_FALSE(qrndev::textIntegers(",,", true));
}

// The wait for a reference source to lock, with the pauses scaled to nothing.
class RefLockWaitTest : public ::testing::Test {
protected:
    void SetUp() override { support::Clock::setTimeScale(1e-6); }
    void TearDown() override { support::Clock::setTimeScale(1); }
    using Outcome = std::variant<bool, commonkit::RetPtr>;
    qrndev::DeviceLogger log{"Device", "SN1"};
};

// The polls a wait makes before it gives up, and the time its message shows, at each precision
// of the elapsed sum (28 digits for the multi-panel cell, exact for the converters).
TEST_F(RefLockWaitTest, PollsUntilTheTimeOutAtTheFamilysPrecision) {
    const int context = support::Decimal::kDefaultPrecision;
    const int exact = qrndev::RefLockWait::kExactDigits;
    struct Case {
        int precision;
        double timeout;
        int polls;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {context, 3, 11, "3.0"},
        {context, 0.9, 5, "1.2"},
        {context, 1, 5, "1.2"},
        {context, 1.8, 7, "1.8"},
        {context, -1, 1, "0.0"},
        {context, 0.3, 2, "0.3"},
        {context, 6, 21, "6.0"},
        {exact, 3, 11, "3.0"},
        {exact, 0.9, 5, "1.2"},
        // The exact sum of six pauses is just below 1.8: a seventh pause is taken.
        {exact, 1.8, 8, "2.1"},
        {exact, -1, 1, "0.0"},
    };
    for (const Case& c : cases) {
        int polls = 0;
        const commonkit::RetPtr r =
            qrndev::RefLockWait(c.precision)
                .run(
                    [&]() -> Outcome {
                        ++polls;
                        return false;
                    },
                    [&](double elapsed) { return elapsed >= c.timeout; }, log, Value("EXTERNAL"));
        SCOPED_TRACE(std::to_string(c.precision) + " digits, time-out " +
                     std::to_string(c.timeout));
        EXPECT_EQ(r->RetCode, RetCode::ERROR_REF_CHANGE);
        EXPECT_EQ(r->RetMsg, Value("Reference source changing timeout for " + c.shown + "s"));
        EXPECT_EQ(polls, c.polls);
    }
    // A running double sum gives one poll more for a time-out of 3.
    double d = 0;
    int polls = 1;
    while (!(d >= 3)) d += 0.3, ++polls;
    EXPECT_EQ(polls, 12);
}

TEST_F(RefLockWaitTest, TwoPassingPollsInARowOrAPollsOwnResult) {
    const auto run = [&](std::vector<Outcome> outcomes, int& polls) {
        polls = 0;
        return qrndev::RefLockWait().run(
            [&]() -> Outcome { return outcomes.at(static_cast<std::size_t>(polls++)); },
            [](double) { return false; }, log, Value("EXTERNAL"));
    };
    int polls = 0;
    EXPECT_EQ(run({true, false, true, true}, polls)->RetCode, RetCode::OK);
    EXPECT_EQ(polls, 4);
    const commonkit::RetPtr unread = commonkit::makeRet(RetCode::ERROR_UD_STATE, "unread");
    EXPECT_EQ(run({true, unread}, polls), unread);
    EXPECT_EQ(polls, 2);
}

}  // namespace

// The table is looked up by key through an index: after every kind of change (new keys,
// replaced and unsupported entries, erasures that move later entries, clearing) each key finds
// the entry that a scan of the table in order finds, and keys keep their places.
TEST(CommandTableIndex, LookUpsAgreeWithTheTableInOrder) {
    qrndev::CommandTable t;
    const auto scan = [&t](std::string_view key) -> const qrndev::CommandEntry* {
        for (const auto& [k, e] : t.entries())
            if (k == key) return &e;
        return nullptr;
    };
    const auto agree = [&](const std::vector<std::string>& keys) {
        for (const std::string& k : keys) {
            SCOPED_TRACE(k);
            EXPECT_EQ(t.find(k), scan(k));
            EXPECT_EQ(t.contains(k), scan(k) != nullptr);
        }
    };
    const std::vector<std::string> keys = {"_a", "_b", "_c", "_d", "_missing", ""};
    t.set("_a", "A", RspType::RSP_INT);
    t.set("_b", "B", RspType::RSP_STRING);
    t.setUnsupported("_c");
    t.set("_d", Value::bytes("\x01"), RspType::RSP_LIST);
    agree(keys);
    t.set("_b", "B2", RspType::RSP_BOOL);  // replaced in its place
    t.set("_c", "C", RspType::RSP_INT);    // supported again
    agree(keys);
    EXPECT_EQ(t.entries()[1].first, "_b");
    EXPECT_EQ(t.find("_b")->command, Value("B2"));
    EXPECT_TRUE(t.erase("_a"));  // later entries move down
    EXPECT_FALSE(t.erase("_a"));
    agree(keys);
    EXPECT_EQ(t.entries().front().first, "_b");
    t.set("_a", "A3", RspType::RSP_INT);  // back at the end
    agree(keys);
    EXPECT_EQ(t.entries().back().first, "_a");
    qrndev::CommandTable copy = t;  // a copy finds its own entries
    t.clear();
    agree(keys);
    EXPECT_EQ(copy.find("_d"), &copy.entries()[2].second);
    EXPECT_EQ(t.size(), 0u);
}
