/*
 * Tests LinkHub's scanning, merging of scan results, interface lookup by serial number and
 * connection error paths. Each test builds a fresh Hub whose three FakeScanner instances share one
 * order vector, so the sequence of scans can be checked. Tests set the records or the prepared
 * result each fake gives, call scanDevices, then check the merged RetType, the order of scans or
 * later lookups. updateScanResult is also called directly to show how one scanner's result folds
 * into a running RetType and device list.
 */
#include <gtest/gtest.h>

#include "linkhub/linkhub.h"
#include "support/errors.h"
#include "support/logging.h"

using namespace quelvor;
using namespace quelvor::linkhub;
using commonkit::makeRet;
using commonkit::ScanMode;
using support::Value;

namespace {

// A scanner that gives a prepared result and records the order of the scans.
class FakeScanner : public DevScanner {
public:
    FakeScanner(std::string name, std::vector<std::string>& order)
        : name_(std::move(name)), order_(order) {}
    // Appends its name to the shared order before anything else, so a scan is recorded even when
    // it returns a prepared failure. The queue is cleared first so each call gives only the
    // current records.
    RetPtr scan(const Value& scanMode) override {
        order_.push_back(name_);
        lastMode = scanMode;
        clearQueue();
        for (const auto& r : records) appendRecord(r);
        return result ? result : commonkit::okRet(queueValue());
    }
    std::string typeName() const override { return "FakeScanner"; }

    std::vector<std::string> records;
    RetPtr result;  // when set, given instead of an OK result with the records
    // Overwritten by each scan, so it shows the mode the hub passed on the last call.
    Value lastMode;

private:
    std::string name_;
    // Reference into Hub::order, so that vector must outlive the scanner.
    std::vector<std::string>& order_;
};

struct Hub {
    // Declared before the scanners so it is built before they bind to it, and hub comes last so it
    // receives scanners that already exist.
    std::vector<std::string> order;
    std::shared_ptr<FakeScanner> lan = std::make_shared<FakeScanner>("LAN", order);
    std::shared_ptr<FakeScanner> com = std::make_shared<FakeScanner>("COMPORT", order);
    std::shared_ptr<FakeScanner> usb = std::make_shared<FakeScanner>("USB", order);
    LinkHub hub{lan, com, usb};
};

support::List listOf(std::initializer_list<const char*> items) {
    support::List l;
    for (auto* i : items) l.emplace_back(i);
    return l;
}

// Bitmask with all three interfaces set, so one scanDevices call scans each of them.
constexpr auto ALL = DevInterface::LAN | DevInterface::COMPORT | DevInterface::USB;

}  // namespace

TEST(LinkHubScan, ScansRequestedInterfacesInOrderAndPassesModeToLanOnly) {
    Hub h;
    h.lan->records = {"SN1,10.0.0.2,5"};
    auto r = h.hub.scanDevices(Value(ScanMode::SCAN_FAST), ALL);
    // Whatever the bit order, the hub scans COMPORT, then USB, then LAN. Only the LAN fake
    // receives the mode, and COMPORT's lastMode stays None.
    EXPECT_EQ(h.order, (std::vector<std::string>{"COMPORT", "USB", "LAN"}));
    EXPECT_EQ(h.lan->lastMode, Value(ScanMode::SCAN_FAST));
    EXPECT_TRUE(h.com->lastMode.isNone());
    EXPECT_EQ(r->RetCode, RetCode::OK);
    EXPECT_EQ(r->RetData, Value(listOf({"SN1,10.0.0.2,5"})));

    // Without the USB bit the USB fake is never called.
    Hub only;
    only.hub.scanDevices(Value(ScanMode::SCAN_NORMAL), DevInterface::COMPORT | DevInterface::LAN);
    EXPECT_EQ(only.order, (std::vector<std::string>{"COMPORT", "LAN"}));
}

TEST(LinkHubScan, MergeTable) {
    struct Case {
        const char* name;
        RetPtr com, usb, lan;
        std::vector<std::string> lanRecords;
        RetCode code;
        Value msg;
        support::List data;
    };
    auto fail = [](RetCode c, const char* m) { return makeRet(c, m); };
    auto okMsg = [](const char* m) { return makeRet(RetCode::OK, m, Value(support::List{})); };
    // The merge rules: each scanner message gets "\r\n" and messages join in scan order. With no
    // records at all the code becomes ERROR_SCAN and the message is "Can not found any device",
    // plus " -> " and the joined messages when there are any. When records exist, the last failing
    // code and its message are kept, and an OK scanner with no records still adds its message.
    std::vector<Case> cases = {
        {"nothing found",
         nullptr,
         nullptr,
         nullptr,
         {},
         RetCode::ERROR_SCAN,
         Value("Can not found any device"),
         {}},
        {"serial fails, LAN empty",
         fail(RetCode::ERROR_COMPORT, "x"),
         nullptr,
         nullptr,
         {},
         RetCode::ERROR_SCAN,
         Value("Can not found any device -> x\r\n"),
         {}},
        {"serial fails, LAN finds one",
         fail(RetCode::ERROR_COMPORT, "x"),
         nullptr,
         nullptr,
         {"SN1,1.2.3.4,5"},
         RetCode::ERROR_COMPORT,
         Value("x\r\n"),
         listOf({"SN1,1.2.3.4,5"})},
        {"USB and LAN fail: last code, both messages",
         nullptr,
         fail(RetCode::ERROR_USB, "u"),
         fail(RetCode::ERROR_SOCKET, "l"),
         {},
         RetCode::ERROR_SCAN,
         Value("Can not found any device -> u\r\nl\r\n"),
         {}},
        {"OK, empty, message",
         nullptr,
         okMsg("Down interfaces: ['a']"),
         nullptr,
         {"SN2,a,1"},
         RetCode::OK,
         Value("Down interfaces: ['a']\r\n"),
         listOf({"SN2,a,1"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Hub for each case so records and results can't leak between cases.
        Hub h;
        h.com->result = c.com;
        h.usb->result = c.usb;
        h.lan->result = c.lan;
        h.lan->records = c.lanRecords;
        auto r = h.hub.scanDevices(Value(ScanMode::SCAN_NORMAL), ALL);
        EXPECT_EQ(r->RetCode, c.code);
        EXPECT_EQ(r->RetMsg, c.msg);
        EXPECT_EQ(r->RetData, Value(c.data));
    }
}

TEST(LinkHubScan, MessageOfOkScannerWithRecordsIsDropped) {
    RetType all;
    support::List devices;
    // An OK result that has records adds the records but not its message.
    LinkHub::updateScanResult(all, *makeRet(RetCode::OK, "ignored", Value(listOf({"A,1,2"}))),
                              devices);
    EXPECT_TRUE(all.RetMsg.isNone());
    EXPECT_EQ(Value(devices), Value(listOf({"A,1,2"})));
}

TEST(LinkHubScan, RecordsOfFailingScannerAreKept) {
    RetType all;
    support::List devices;
    // A failing result sets the code and adds its message with "\r\n", and its records still reach
    // the device list.
    LinkHub::updateScanResult(
        all, *makeRet(RetCode::ERROR_SOCKET, "UDP recv error", Value(listOf({"B,1,2"}))), devices);
    EXPECT_EQ(all.RetCode, RetCode::ERROR_SOCKET);
    EXPECT_EQ(all.RetMsg, Value("UDP recv error\r\n"));
    EXPECT_EQ(Value(devices), Value(listOf({"B,1,2"})));
}

TEST(LinkHubInterface, FirstRecordHoldingTheSerialNumberWinsLanFirst) {
    Hub h;
    // Before any scan there are no records, so the lookup throws.
    EXPECT_THROW(h.hub.getDeviceInterface("SN1"), ValueError);
    h.com->records = {"PD-00000001,/dev/ttyUSB0,20", "SN1,x,1"};
    h.lan->records = {"SN1,10.0.0.2,5"};
    h.hub.scanDevices(Value(ScanMode::SCAN_NORMAL), DevInterface::COMPORT | DevInterface::LAN);
    // "SN1" is in both lists, and LAN wins although COMPORT was scanned first. Partial strings
    // such as "ttyUSB0" and "10.0.0" also match.
    EXPECT_EQ(h.hub.getDeviceInterface("SN1"), DevInterface::LAN);
    EXPECT_EQ(h.hub.getDeviceInterface("ttyUSB0"), DevInterface::COMPORT);
    EXPECT_EQ(h.hub.getDeviceInterface("10.0.0"), DevInterface::LAN);
    // A later scan of another interface leaves the LAN records in place.
    h.com->records = {};
    // Rescanning only COMPORT with no records leaves the LAN records found earlier.
    h.hub.scanDevices(Value(ScanMode::SCAN_NORMAL), DevInterface::COMPORT);
    EXPECT_EQ(h.hub.getDeviceInterface("SN1"), DevInterface::LAN);
    try {
        h.hub.getDeviceInterface("zzz");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Fail to get device interface for SN: zzz");
    }
}

TEST(LinkHubConnections, UnknownSerialNumberGivesGetSnError) {
    auto sink = std::make_shared<support::MemoryLogSink>();
    // Routes log output to a memory sink so the error logged for an unknown serial number can be
    // checked.
    support::ScopedLogSink scoped(sink);
    Hub h;
    for (auto r :
         {h.hub.getCommState("nope"), h.hub.getDeviceConn("nope"),
          h.hub.sendDevice("nope", Value("x")), h.hub.setConnParam("nope", Value(1)),
          h.hub.getQncStat("nope"), h.hub.sendPd("nope", Value("x")), h.hub.reInitPd("nope")}) {
        EXPECT_EQ(r->RetCode, RetCode::ERROR_GET_SN);
        EXPECT_EQ(r->RetMsg, Value("Fail to get SN from connection list"));
    }
    auto entries = sink->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().level, support::LogLevel::ERROR);
    EXPECT_EQ(entries.back().message, "Fail to get SN from connection list");
    // Disconnecting an unknown serial number still reports OK.
    EXPECT_EQ(h.hub.disConnDevice("nope")->RetCode, RetCode::OK);
}

TEST(LinkHubConnections, InterfaceThatIsNoSingleMemberMakesNoConnection) {
    Hub h;
    // A mask with two bits, zero, 8 (no member) and a string are all rejected.
    for (Value iface :
         {Value(DevInterface::LAN | DevInterface::USB), Value(0), Value(8), Value("LAN")}) {
        auto r = h.hub.connectDevice("S1", "127.0.0.1", iface);
        EXPECT_EQ(r->RetCode, RetCode::ERROR_INVALID_PARAMETER);
    }
    // A rejected connect stores nothing, so the serial number stays unknown.
    EXPECT_EQ(h.hub.getDeviceConn("S1")->RetCode, RetCode::ERROR_GET_SN);
}
