// The device base in C++: two-phase construction through the most derived class, the command
// table as data (an unsupported entry answers without sending), entry rendering, the send
// routine's line ending and deferred sends and the custom-calibration refusal (the registry:
// test_registry.cpp).
#include <gtest/gtest.h>

#include "framing/reply.h"
#include "linkhub/web.h"
#include "qrndev/device.h"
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
    EXPECT_THROW(dev->callEntry("nosuch"), AttributeError);
    EXPECT_THROW(dev->callEntry("_setExtSPI", support::makeList(1, 2)), TypeError);
    EXPECT_THROW(dev->callEntry("_setExtSPI", support::makeList("a\r\nREBOOT")), ValueError);
    EXPECT_THROW(dev->callEntry("_raw", support::makeList(support::makeList(256))), ValueError);
    EXPECT_EQ(link->sent.size(), 1u);  // only the constructor's query went out
}

TEST_F(DeviceTest, UnsupportedEntryAnswersWithoutSending) {
    auto r = dev->callEntry("_qMAC");
    EXPECT_EQ(r->RetCode, RetCode::ERROR_NOT_SUPPORT);
    EXPECT_EQ(link->sent.size(), 1u);
}

TEST_F(DeviceTest, SendAddsTheEndingToTextOnlyAndKeepsTheReplyKind) {
    dev->callEntry("_raw");
    dev->sendCMD(Value("CMD"), RspType::RSP_INT);
    dev->setCmdEnding("\n");
    dev->sendCMD(Value("CMD2\n"), RspType::RSP_INT);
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
    auto r = dev->sendCMD(Value("A"), RspType::RSP_INT, false);
    EXPECT_TRUE(r->ok());
    ASSERT_EQ(web->batchCommands().size(), 1u);
    EXPECT_EQ(web->batchCommands()[0], Value("A\r\n"));
}

TEST(DeviceNoLink, SendWithoutConnectionIsAResult) {
    auto dev = qrndev::makeDevice<Device>("SN0", "", 1, nullptr);
    EXPECT_EQ(dev->callEntry("_querySN")->RetCode, RetCode::ERROR_COMM_NOT_INIT);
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
TEST(DeviceReplies, AcceptedIsTheIntegerZeroOfASuccessfulExchange) {
    using framing::ReplyKind;
    using linkhub::Reply;
    const auto wire = [](const std::string& bytes, ReplyKind kind) {
        framing::Decoded d = framing::decodeReply(bytes, kind);
        if (auto* n = std::get_if<framing::Number>(&d)) return Reply::ok(*n);
        if (auto* b = std::get_if<bool>(&d)) return Reply::ok(*b);
        return Reply::ok(std::get<std::string>(d));
    };
    const auto script = [](Value data) {
        return Reply::fromRet(commonkit::RetType(RetCode::OK, Value(), std::move(data)));
    };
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
