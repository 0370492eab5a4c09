// The service's decisions without Python: construction and its folders, device creation through
// the registry over a recording link service (the interface from the registry, every failure a
// result), removal closing the local link or telling the web front end, the teardown, scanning
// with the scan information, and forwarding's rules over a scripted call.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <thread>

#include "frontdesk/forwarding.h"
#include "frontdesk/local.h"
#include "frontdesk/service.h"
#include "linkhub/linkhub.h"
#include "linkhub/web.h"
#include "support/console.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using commonkit::RetPtr;
using commonkit::RspType;
using frontdesk::Field;
using qrnpublic::DevInterface;
using qrnpublic::QRNDevType;
using qrnpublic::RetCode;
using qrnpublic::ScanFilter;
using support::List;
using support::LogLevel;
using support::Map;
using support::Value;

// Registry keys and scan records use the integer value of a device type, not the enum.
std::int64_t num(QRNDevType t) {
    return static_cast<std::int64_t>(t);
}

// The registry answers LAN for DEV_RIS and COMPORT for DEV_PD_COMPORT, which is why these members
// are used. SetUp registers Echo-building families for them, and a throwing one for kBroken.
const std::int64_t kEcho = num(QRNDevType::DEV_RIS);
const std::int64_t kBroken = num(QRNDevType::DEV_RIS_RDTOOL);
const std::int64_t kDetector = num(QRNDevType::DEV_PD_COMPORT);
const std::int64_t kPrivate = 903;  // registered, but no QRNDevType member

// A link that answers every command with "pong".
class PongLink : public linkhub::CommandLink {
public:
    // Ignores every argument and always answers with an OK result.
    RetPtr sendCmd(const Value&, const Value&, const Value&) override {
        return commonkit::okRet("pong");
    }
    void setConnTimeout(const Value&) override {}
    std::string typeName() const override { return "PongLink"; }
};

// A family of the tests: the device base and one entry.
class Echo : public qrndev::Device {
public:
    using Device::Device;
    // Calls the base first so its commands stay registered, then adds one of its own.
    void initDevCmd() override {
        Device::initDevCmd();
        cmdList().set("_ping", "PING", RspType::RSP_STRING);
    }
    std::string typeName() const override { return "Echo"; }
};

// A web front end's callback that records what it is handed.
class RecordingCallback : public linkhub::WebCallback {
public:
    // Records "sn:command" and answers OK; removal through a web front end shows up here as
    // "W1:disconnect".
    Value call(const std::string& sn, const Value& cmd, const Value&) override {
        calls.push_back(sn + ":" + support::str(cmd));
        return Value(commonkit::okRet(0));
    }
    std::shared_ptr<WebCallback> share() const override { return nullptr; }
    std::vector<std::string> calls;
};

// A link service that records its calls; connections are PongLinks, or web connections to one
// recording callback when it stands for the web link service.
class RecordingLink : public frontdesk::LinkService {
public:
    // Answers with the scripted code, message and records, so tests can stage failed or partial
    // scans.
    frontdesk::ScanResultPtr scan(const Value& mode, const Value& interface) override {
        calls.push_back("scan " + support::str(mode) + " " + support::str(interface));
        return std::make_shared<frontdesk::RetScanResult>(
            commonkit::makeRet(scanCode, scanMessage, Value(scanRecords)));
    }
    // Always throws. A scanned record with an empty address makes creation ask for the interface,
    // and this text then appears as the cause of "Dev init exception".
    Value getDeviceInterface(const std::string& sn) override {
        throw ValueError("Fail to get device interface for SN: " + sn);
    }
    void connectDevice(const std::string& sn, const std::string& address,
                       const Value& interface) override {
        // The probe runs before the call is recorded, so it sees the device map as it is at the
        // moment of connecting.
        if (probe) probe("connect");
        calls.push_back("connect " + sn + " " + address + " " + support::str(interface));
        // With refuse set, no connection is stored, getDeviceConn answers empty, and creation
        // reports ERROR_DISCONNECT.
        if (!refuse) conns[sn] = std::make_shared<PongLink>();
    }
    Value getDeviceConn(const std::string& sn) override {
        auto it = conns.find(sn);
        // An empty Value stands for "no connection for this serial number".
        return it == conns.end() ? Value() : Value(it->second);
    }
    Value initDeviceConn(const Value& sn) override {
        // Every web connection shares the one recording callback and uses the client id "cid".
        return Value(std::make_shared<linkhub::WebConn>(sn.asText(), callback, "cid"));
    }
    void closeLink(const Value& sn) override {
        if (probe) probe("close");
        calls.push_back("close " + support::str(sn));
    }

    std::vector<std::string> calls;
    std::function<void(const std::string&)> probe;  // told of a connect or close as it happens
    // Keyed by serial number and filled only by connectDevice; tests clear it between cases.
    std::map<std::string, std::shared_ptr<linkhub::CommandLink>> conns;
    bool refuse = false;
    RetCode scanCode = RetCode::OK;
    Value scanMessage;
    List scanRecords;
    std::shared_ptr<RecordingCallback> callback = std::make_shared<RecordingCallback>();
};

// Builds a registry entry whose maker throws RuntimeError("cannot build") when broken; otherwise
// it makes an Echo device from the serial number, address and connection it is given.
qrndev::DeviceType family(std::int64_t type, bool broken = false) {
    qrndev::DeviceType t;
    t.type = type;
    t.module = "tests.family";
    t.className = broken ? "Broken" : "Echo";
    t.make = [broken](const qrndev::DeviceType& type,
                      const qrndev::DeviceArgs& args) -> qrndev::DevicePtr {
        if (broken) throw RuntimeError("cannot build");
        return std::make_shared<Echo>(args.sn, args.address, type.type, args.connection);
    };
    return t;
}

// A service in a working root of its own, with a test family registered.
struct ServiceTest : ::testing::Test {
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("qv_fds_" + std::to_string(::getpid()));
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    // Both state factories hand back the same recording link, so the local and the web set-up
    // record into one object.
    frontdesk::MemoryState state{[this] { return link; },
                                 [this](const Value&, const Value&) { return link; }};
    // The version given here appears in the construction banner and in queryQuelvorVer.
    frontdesk::StandaloneHost host{"9.9.9"};
    frontdesk::RegistryDeviceFactory factory;
    frontdesk::Service service{state, host, factory};
    std::shared_ptr<support::MemoryLogSink> sink = std::make_shared<support::MemoryLogSink>();
    // Keeps the memory sink installed for the fixture's whole lifetime, so messages() sees
    // everything the service logs.
    support::ScopedLogSink scopedSink{sink};
    // Static so that the console writer can be a lambda with no capture.
    static inline std::vector<std::string> printed;

    void SetUp() override {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        std::filesystem::current_path(root);
        // Registers the four test families anew for each test; TearDown removes them so the
        // registry is left as other tests expect.
        for (std::int64_t t : {kEcho, kDetector, kPrivate}) qrndev::registerDeviceType(family(t));
        qrndev::registerDeviceType(family(kBroken, true));
        printed.clear();
        // Sends console output into printed; it is reset in TearDown.
        support::setConsoleWriter([](std::string_view t) { printed.emplace_back(t); }, [] {});
    }
    void TearDown() override {
        for (std::int64_t t : {kEcho, kDetector, kPrivate, kBroken})
            qrndev::unregisterDeviceType(t);
        support::setConsoleWriter(nullptr, nullptr);
        std::filesystem::current_path(old);
        std::filesystem::remove_all(root);
    }

    // Fills in the fixture root as the working root unless the caller supplied one.
    void construct(frontdesk::ConstructRequest request = {}) {
        if (!request.workingRoot)
            request.workingRoot = [this] { return std::optional<std::string>(root.string()); };
        service.construct(request);
    }
    // The scan information from a scan of these records.
    void scan(List records) {
        link->scanRecords = std::move(records);
        // Scans the LAN interface and leaves the other request fields null or empty.
        service.scanDevices({[] { return Value(DevInterface::LAN); }, nullptr, {}});
    }
    // Keeps only records of the FrontDesk logger at exactly the given level.
    std::vector<std::string> messages(LogLevel level) const {
        std::vector<std::string> out;
        for (const auto& e : sink->entries())
            if (e.logger == "FrontDesk" && e.level == level) out.push_back(e.message);
        return out;
    }
    RetPtr ret(const Value& v) const {
        // Gives null when the Value holds an object that is not a result.
        return std::dynamic_pointer_cast<commonkit::RetType>(v.asObject());
    }
    bool stored(const std::string& sn) { return state.devices()->find(Value(sn)) != nullptr; }
};

// A successful construction sets Running, makes and registers both folders, logs a five-line
// banner in order, creates the link, and reports the folders back.
TEST_F(ServiceTest, ConstructionMakesAndRegistersTheFolders) {
    construct();
    EXPECT_TRUE(state.get(Field::Running).asBool());
    EXPECT_TRUE(std::filesystem::is_directory(root / "files"));
    EXPECT_TRUE(std::filesystem::is_directory(root / "quelvor_log"));
    EXPECT_EQ(commonkit::Utils::_get_files_dir(), (root / "files").string());
    EXPECT_EQ(messages(LogLevel::INFO),
              (std::vector<std::string>{"========= QVLService v9.9.9 - local =========",
                                        "Working Root directory: " + root.string(),
                                        "Files        directory: " + root.string() + "/files",
                                        "Log file     directory: " + root.string() + "/quelvor_log",
                                        "Init successfully"}));
    EXPECT_NE(state.link(), nullptr);
    EXPECT_EQ(service.queryQuelvorVer()->RetData, Value("9.9.9"));
    RetPtr folders = service.getRootDirectory();
    EXPECT_EQ(*folders->RetData.asMap().find(Value("log_dir")),
              Value((root / "quelvor_log").string()));
}

// A plain file named "files" blocks construction. The service sets nothing up, writes its message
// to the console because there is no log yet, and leaves the log and link unset.
TEST_F(ServiceTest, AFileInTheWayStopsConstruction) {
    std::ofstream(root / "files") << "not a folder";
    construct();
    EXPECT_FALSE(state.get(Field::Running).asBool());
    EXPECT_EQ(printed, std::vector<std::string>{"Wrong permission to create " + root.string() +
                                                "/files! please check your permission -> init "
                                                "failed\n"});
    EXPECT_EQ(state.log(), nullptr);
    EXPECT_EQ(state.link(), nullptr);
    // Teardown must also cope with a service whose construction failed.
    service.teardown();  // a service that did not start tears down without error
}

// With an address and a type given, the interface comes from the registry. The device keeps the
// connection that connectDevice stored, and its state is ST_INIT_OK.
TEST_F(ServiceTest, DirectPathConnectsByTheRegistrysInterface) {
    construct();
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {kEcho, "DevInterface.LAN"}, {kDetector, "DevInterface.COMPORT"}};
    // Both cases use S1; the second creation on the direct path replaces the first device instead
    // of skipping it.
    for (const auto& [type, interface] : cases) {
        link->calls.clear();
        Value r = service.initDev({"S1", "/dev/ttyX", type, false});
        EXPECT_EQ(ret(r)->RetCode, RetCode::OK);
        EXPECT_EQ(link->calls, std::vector<std::string>{"connect S1 /dev/ttyX " + interface});
        auto dev =
            std::dynamic_pointer_cast<frontdesk::CoreDevice>(state.devices()->find(Value("S1")));
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->device()->connection(), link->conns["S1"]);
        EXPECT_EQ(dev->device()->devState(), qrndev::DevInitState::ST_INIT_OK);
    }
    // Unlike the creation failures below, an unknown type on the direct path escapes as an
    // exception.
    EXPECT_THROW(service.initDev({"S1", "a", -1, false}), ValueError);  // names no device type
}

// On the scanned path (empty address, type -1), each failure comes back as a result code and
// message, stores no device, and is logged as the last ERROR message.
TEST_F(ServiceTest, CreationFailuresAreResults) {
    construct();
    struct Case {
        std::string record;  // the scanned record of S1 ("" for none)
        bool refuse;         // the link service makes no connection
        RetCode code;
        std::string message;
    };
    const std::string echo = std::to_string(kEcho);
    // 777 is not registered, while 903 is registered but has no enum member, which gives a message
    // of its own.
    const std::vector<Case> cases = {
        {"", false, RetCode::ERROR_SCAN, "CAN NOT find key:'S1' from scan result"},
        {"S1,a," + std::to_string(kBroken), false, RetCode::ERROR_INIT_OBJECT,
         "Dev init exception"},
        {"S1,a,777", false, RetCode::ERROR_INIT_OBJECT, "Dev init exception"},
        {"S1,a,903", false, RetCode::ERROR_INIT_OBJECT, "Unknown device type for direct init: 903"},
        {"S1,," + echo, false, RetCode::ERROR_INIT_OBJECT, "Dev init exception"},
        {"S1,a," + echo, true, RetCode::ERROR_DISCONNECT, "Fail to connect device: S1"},
        {"../S1,a," + echo, false, RetCode::ERROR_INIT_OBJECT, "Invalid serial number: '../S1'"},
    };
    for (const Case& c : cases) {
        // Each case rescans, so the scan information holds only its own record, or none.
        scan(c.record.empty() ? List{} : List{Value(c.record)});
        link->refuse = c.refuse;
        // Drops connections left by earlier cases, so a refused connection cannot be satisfied by
        // a stale one.
        link->conns.clear();
        // The serial number is the record's first field; for example "../S1,a,…" gives "../S1",
        // which the serial-number rule rejects.
        const std::string sn = c.record.empty() ? "S1" : support::pySplit(c.record, ',')[0];
        // Cleared so that the last ERROR message belongs to this case.
        sink->clear();
        RetPtr r = ret(service.initDev({sn, "", -1, false}));
        EXPECT_EQ(r->RetCode, c.code) << c.record;
        EXPECT_EQ(r->msgText(), c.message) << c.record;
        EXPECT_FALSE(stored(sn)) << c.record;
        EXPECT_EQ(messages(LogLevel::ERROR).back(), c.message) << c.record;
    }
}

// "Dev init exception" is the message of every cause; its one error record carries the failure.
TEST_F(ServiceTest, CreationFailuresLogOneRecordWithTheirCause) {
    construct();
    const std::string echo = std::to_string(kEcho);
    const struct {
        std::string record;
        PyErrorKind kind;
        std::string text;
    } cases[] = {
        {"S1,a," + std::to_string(kBroken), PyErrorKind::RuntimeError, "cannot build"},
        {"S1,," + echo, PyErrorKind::ValueError, "Fail to get device interface for SN: S1"},
    };
    for (const auto& c : cases) {
        scan(List{Value(c.record)});
        sink->clear();
        RetPtr r = ret(service.initDev({"S1", "", -1, false}));
        EXPECT_EQ(r->msgText(), "Dev init exception") << c.record;
        // Collects ERROR and anything above it, to prove that exactly one such record is written.
        std::vector<support::MemoryLogSink::Entry> errors;
        for (const auto& entry : sink->entries())
            if (entry.level >= LogLevel::ERROR) errors.push_back(entry);
        ASSERT_EQ(errors.size(), 1U) << c.record;
        EXPECT_EQ(errors[0].logger, "FrontDesk") << c.record;
        EXPECT_EQ(errors[0].level, LogLevel::ERROR) << c.record;
        EXPECT_EQ(errors[0].message, "Dev init exception") << c.record;
        ASSERT_TRUE(errors[0].exception.has_value()) << c.record;
        EXPECT_EQ(errors[0].exception->kind, c.kind) << c.record;
        EXPECT_EQ(errors[0].exception->message, c.text) << c.record;
    }
}

// Creating from the scan twice keeps the first device. The second call still answers OK, with a
// skip message that is also logged as the only warning.
TEST_F(ServiceTest, ScannedPathCreatesOnce) {
    construct();
    scan({Value("S1,10.0.0.2," + std::to_string(kEcho))});
    EXPECT_EQ(ret(service.initDev({"S1", "", -1, false}))->RetCode, RetCode::OK);
    auto first = state.devices()->find(Value("S1"));
    RetPtr again = ret(service.initDev({"S1", "", -1, false}));
    EXPECT_EQ(again->RetCode, RetCode::OK);
    EXPECT_EQ(again->msgText(), "There is device with the same SN(S1), skip this init");
    EXPECT_EQ(messages(LogLevel::WARNING), std::vector<std::string>{again->msgText()});
    EXPECT_EQ(std::dynamic_pointer_cast<frontdesk::CoreDevice>(first)->device(),
              std::dynamic_pointer_cast<frontdesk::CoreDevice>(state.devices()->find(Value("S1")))
                  ->device());
}

// Removal closes the local link once. A second removal answers ERROR_GET_SN and closes nothing
// more.
TEST_F(ServiceTest, RemovalClosesTheLocalLink) {
    construct();
    service.initDev({"S1", "a", kEcho, false});
    link->calls.clear();
    EXPECT_EQ(service.deInitDev(Value("S1"))->RetCode, RetCode::OK);
    EXPECT_EQ(link->calls, std::vector<std::string>{"close S1"});
    EXPECT_FALSE(stored("S1"));
    RetPtr again = service.deInitDev(Value("S1"));
    EXPECT_EQ(again->RetCode, RetCode::ERROR_GET_SN);
    EXPECT_EQ(again->msgText(), "[DeInit] Can not find sn: S1");
    EXPECT_EQ(link->calls.size(), 1u);
}

// The service takes a device's link away (replaced by a new initDev of its serial number, or
// closed by its removal) only holding the device's lock: an operation of the device running in
// another thread ends first.
TEST_F(ServiceTest, ADevicesLinkChangesOnlyWhileTheServiceHoldsTheDevice) {
    construct();
    service.initDev({"S1", "a", kEcho, false});
    std::vector<std::string> seen;
    // Notes, at each connect and close, whether the calling thread holds the lock of the device
    // the map holds for S1.
    link->probe = [&](const std::string& what) {
        frontdesk::ServiceDevicePtr d = state.devices()->find(Value("S1"));
        ASSERT_NE(d, nullptr);
        seen.push_back(what + (d->operationLock()->heldByCaller() ? " held" : " free"));
    };
    const frontdesk::ServiceDevicePtr first = state.devices()->find(Value("S1"));
    EXPECT_EQ(ret(service.initDev({"S1", "b", kEcho, false}))->RetCode, RetCode::OK);
    // The lock is released again once initDev has returned.
    EXPECT_FALSE(first->operationLock()->heldByCaller());
    EXPECT_EQ(service.deInitDev(Value("S1"))->RetCode, RetCode::OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"connect held", "close held"}));
}

// A call that waited for a device's lock while the holder removed the device (and perhaps made
// a new one for its serial number) acts on what the map holds once the call has the lock: a
// removal answers as for a serial number not there, or removes the new device; a direct
// creation replaces the new device only holding its lock.
TEST_F(ServiceTest, ACallThatWaitedForARemovedDeviceActsOnTheDeviceThere) {
    enum class Op { DeInit, Init };
    const struct {
        Op op;
        bool madeAgain;
        RetCode code;
        std::string message;
        std::string left;  // the address of the device left for S1, "" for none
        std::vector<std::string> seen;
    } cases[] = {
        {Op::DeInit,
         false,
         RetCode::ERROR_GET_SN,
         "[DeInit] Can not find sn: S1",
         "",
         {"close held"}},
        {Op::DeInit, true, RetCode::OK, "", "", {"close held", "connect none", "close held"}},
        {Op::Init, false, RetCode::OK, "", "c", {"close held", "connect none"}},
        {Op::Init, true, RetCode::OK, "", "c", {"close held", "connect none", "connect held"}},
    };
    construct();
    for (const auto& c : cases) {
        // Labels each case in failure output.
        const std::string what = std::string(c.op == Op::DeInit ? "DeInitDev" : "initDev") +
                                 (c.madeAgain ? ", made again" : ", removed");
        service.initDev({"S1", "a", kEcho, false});
        // What each connect and close finds: whether its thread holds the lock of the device
        // the map holds for S1 then.
        std::vector<std::string> seen;
        // seen is local to this iteration, so the probe is cleared at the end of each iteration
        // before it could dangle.
        link->probe = [&](const std::string& step) {
            frontdesk::ServiceDevicePtr d = state.devices()->find(Value("S1"));
            seen.push_back(step + (!d                                   ? " none"
                                   : d->operationLock()->heldByCaller() ? " held"
                                                                        : " free"));
        };
        const frontdesk::ServiceDevicePtr first = state.devices()->find(Value("S1"));
        // The main thread holds the first device's lock, so the waiter's call blocks on it.
        support::ReentrantLock* lock = first->operationLock();
        lock->lock();
        RetPtr result;
        std::thread waiter([&] {
            result = c.op == Op::DeInit ? service.deInitDev(Value("S1"))
                                        : ret(service.initDev({"S1", "c", kEcho, false}));
        });
        while (lock->waiting() == 0) std::this_thread::yield();
        // Succeeds although this thread already holds the lock, because the lock is reentrant.
        EXPECT_EQ(service.deInitDev(Value("S1"))->RetCode, RetCode::OK) << what;
        // The new device, with address "b", has its own lock, which nobody holds; the waiter still
        // waits on the old one.
        if (c.madeAgain) service.initDev({"S1", "b", kEcho, false});
        // Lets the waiter take the old lock; it must then look S1 up again in the map.
        lock->unlock();
        waiter.join();
        link->probe = nullptr;
        ASSERT_NE(result, nullptr) << what;
        EXPECT_EQ(result->RetCode, c.code) << what;
        EXPECT_EQ(result->msgText(), c.message) << what;
        EXPECT_EQ(seen, c.seen) << what;
        auto left =
            std::dynamic_pointer_cast<frontdesk::CoreDevice>(state.devices()->find(Value("S1")));
        EXPECT_EQ(left ? left->device()->address() : "", c.left) << what;
        // Clears S1 so the next case starts from a single fresh device.
        if (left) service.deInitDev(Value("S1"));
    }
}

// With a web client, removal tells the callback to disconnect and makes no closeLink call.
TEST_F(ServiceTest, RemovalTellsTheWebFrontEndAndClosesNothing) {
    frontdesk::ConstructRequest web;
    web.webCallback = Value("callback");
    web.webClientId = Value("cid");
    web.webClient = true;
    construct(web);
    EXPECT_EQ(ret(service.initDev({"W1", "a", kEcho, false}))->RetCode, RetCode::OK);
    link->calls.clear();
    EXPECT_EQ(service.deInitDev(Value("W1"))->RetCode, RetCode::OK);
    EXPECT_EQ(link->callback->calls, std::vector<std::string>{"W1:disconnect"});
    EXPECT_TRUE(link->calls.empty());
}

// Teardown closes the links in the order the devices were made, empties the map, and begins with
// its own debug message.
TEST_F(ServiceTest, TeardownRemovesEveryDeviceAndClosesEachLink) {
    construct();
    for (const char* sn : {"S1", "S2", "S3"}) service.initDev({sn, "a", kEcho, false});
    link->calls.clear();
    sink->clear();
    service.teardown();
    EXPECT_EQ(link->calls, (std::vector<std::string>{"close S1", "close S2", "close S3"}));
    EXPECT_TRUE(state.devices()->serialNumbers().empty());
    EXPECT_EQ(messages(LogLevel::DEBUG).front(), "DeInit Quelvor Service");
}

// A scan first removes every device. It then stores the records in normalised form and reports the
// interface and scan mode it used; with no mode given, the mode is SCAN_NORMAL.
TEST_F(ServiceTest, ScanNormalisesTheRecordsAndKeepsTheScanInformation) {
    construct();
    service.initDev({"OLD", "a", kEcho, false});
    const std::string pd = std::to_string(kDetector);
    link->scanRecords = {Value("N1 , a , 9"), Value("D1,b,2,DFU"), Value("P1,c," + pd + ",DFU")};
    frontdesk::ScanResultPtr r =
        service.scanDevices({[] { return Value(DevInterface::USB); }, nullptr, {}});
    EXPECT_FALSE(stored("OLD")) << "every device goes before a scan";
    auto* result = dynamic_cast<frontdesk::RetScanResult*>(r.get());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->result()->RetData,
              Value(List{Value("N1,a,9"), Value("D1,b,2,DFU"), Value("P1,c," + pd + ",DFU")}));
    EXPECT_EQ(link->calls.back(), "scan ScanMode.SCAN_NORMAL DevInterface.USB");

    // Keys come back in record order. The NORMAL filter keeps P1 despite its DFU flag, because a
    // power detector is never in its boot loader.
    const struct {
        std::optional<ScanFilter> filter;
        std::vector<std::string> keys;
    } cases[] = {
        {std::nullopt, {"N1", "D1", "P1"}},
        {ScanFilter::ALL, {"N1", "D1", "P1"}},
        {ScanFilter::NONE, {}},
        {ScanFilter::NORMAL, {"N1", "P1"}},  // the power detector is never in its boot loader
        {ScanFilter::DFU, {"D1"}},
    };
    for (const auto& c : cases) {
        RetPtr info = service.getScanInfo(Value(), c.filter);
        std::vector<std::string> keys;
        for (const auto& item : info->RetData.asMap().items) keys.push_back(item.key.asText());
        EXPECT_EQ(keys, c.keys);
    }

    // A failed scan that found nothing leaves the scan information; one with records keeps its
    // code and warns.
    link->scanCode = RetCode::ERROR_SCAN;
    // ERROR_SCAN with no records keeps the three entries from the earlier scan.
    scan({});
    EXPECT_EQ(service.getScanInfo(Value(), std::nullopt)->RetData.asMap().size(), 3u);
    // A failed scan that still returned records replaces the information with them.
    link->scanCode = RetCode::ERROR_COMPORT;
    scan({Value("X1,x,9")});
    EXPECT_EQ(service.getScanInfo(Value(), std::nullopt)->RetData.asMap().size(), 1u);
    EXPECT_EQ(messages(LogLevel::WARNING).back(),
              "There is some errors while scanning but still found devices in another interface");
}

// Looking up each key alone must give exactly the entry that the whole map holds for it.
TEST_F(ServiceTest, ALookUpGivesWhatTheWholeScanInformationHolds) {
    construct();
    const std::string pd = std::to_string(kDetector);
    // Serial numbers repeat (a later record replaces the entry, in its first place), some
    // devices are power detectors in DFU; then a second scan replaces the whole map.
    auto records = [&](const std::string& prefix) {
        List out;
        for (int i = 0; i < 120; ++i) {
            const std::string sn = prefix + std::to_string(i % 50);
            const std::string type = i % 9 == 0 ? pd : std::to_string(i % 4);
            out.emplace_back(sn + ",a" + std::to_string(i) + "," + type + (i % 2 ? ",DFU" : ""));
        }
        return out;
    };
    // The second prefix replaces the whole map, so a key from the first scan is gone afterwards.
    for (const std::string prefix : {"S", "T"}) {
        scan(records(prefix));
        const Map all = service.getScanInfo(Value(), std::nullopt)->RetData.asMap();
        ASSERT_EQ(all.size(), 50u);
        for (const auto& item : all.items) {
            RetPtr one = service.getScanInfo(item.key, std::nullopt);
            ASSERT_TRUE(one->ok()) << item.key.asText();
            Map want;
            want.set(item.key, item.value);
            EXPECT_EQ(one->RetData, Value(want));
        }
        const std::string gone = prefix == "S" ? "T1" : "S1";
        // A key from the other scan, a bare prefix and an integer key all answer ERROR_SCAN.
        for (const Value& missing : {Value(gone), Value("S"), Value(std::int64_t{1})})
            EXPECT_EQ(service.getScanInfo(missing, std::nullopt)->RetCode, RetCode::ERROR_SCAN);
    }
}

// A scanner that reports prepared records.
class ListedScanner : public linkhub::DevScanner {
public:
    explicit ListedScanner(std::vector<std::string> records = {}) : records_(std::move(records)) {}
    // Clears the queue first, so repeated scans do not pile up records.
    RetPtr scan(const Value&) override {
        clearQueue();
        for (const auto& r : records_) appendRecord(r);
        return commonkit::okRet(queueValue());
    }
    std::string typeName() const override { return "ListedScanner"; }

private:
    std::vector<std::string> records_;
};

// A pseudo-terminal standing in for a device on a serial port.
struct Pty {
    // If any step fails, port stays empty, and the test using it stops at its first assertion.
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0)
            port = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    int master = -1;
    std::string port;
};

// Only the second scanner reports a record, naming the pseudo-terminal as its port. Creation opens
// the hub's connection (comm state true), and removal closes it again.
TEST_F(ServiceTest, OverLinkHubAScannedSerialDeviceIsConnectedAndItsPortClosedOnRemoval) {
    Pty pty;
    ASSERT_FALSE(pty.port.empty());
    const std::string record = "P1," + pty.port + "," + std::to_string(kDetector);
    auto hub = std::make_shared<linkhub::LinkHub>(
        std::make_shared<ListedScanner>(),
        std::make_shared<ListedScanner>(std::vector<std::string>{record}),
        std::make_shared<ListedScanner>());
    // Only the local link factory is given here.
    frontdesk::MemoryState hubState(
        [hub] { return std::make_shared<frontdesk::HubLinkService>(hub); });
    frontdesk::Service local(hubState, host, factory);
    frontdesk::ConstructRequest request;
    request.workingRoot = [this] { return std::optional<std::string>(root.string()); };
    local.construct(request);

    frontdesk::ScanResultPtr scanned =
        local.scanDevices({[] { return Value(DevInterface::COMPORT); }, nullptr, {}});
    EXPECT_TRUE(scanned->ok());
    EXPECT_EQ(ret(local.initDev({"P1", "", -1, false}))->RetCode, RetCode::OK);
    EXPECT_EQ(hub->getCommState("P1")->RetData, Value(true));
    auto dev =
        std::dynamic_pointer_cast<frontdesk::CoreDevice>(hubState.devices()->find(Value("P1")));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->device()->connection(), hub->findConnection("P1"));

    EXPECT_EQ(local.deInitDev(Value("P1"))->RetCode, RetCode::OK);
    EXPECT_EQ(hub->getCommState("P1")->RetData, Value(false));
    EXPECT_EQ(hubState.devices()->find(Value("P1")), nullptr);
}

// The web link service can only make web connections. Every other operation raises AttributeError,
// and closeLink leaves the connection in place.
TEST(WebLinkService, MakesWebConnectionsAndNothingElse) {
    auto service = std::make_shared<linkhub::QRNWebCommService>(
        std::make_shared<RecordingCallback>(), std::optional<std::string>("cid"));
    frontdesk::WebLinkService web(service);
    const std::vector<std::function<void()>> missing = {
        [&] { web.scan(Value(), Value()); },
        [&] { web.getDeviceInterface("S1"); },
        [&] { web.connectDevice("S1", "a", Value(DevInterface::LAN)); },
        [&] { web.getDeviceConn("S1"); },
    };
    for (const auto& call : missing) EXPECT_THROW(call(), AttributeError);
    Value conn = web.initDeviceConn(Value("S1"));
    auto made = std::dynamic_pointer_cast<linkhub::WebConn>(conn.asObject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->sn, "S1");
    EXPECT_EQ(service->connectionOf("S1"), made);
    // A serial number that is not text raises TypeError.
    EXPECT_THROW(web.initDeviceConn(Value(7)), TypeError);
    web.closeLink(Value("S1"));  // a web connection holds no link
    EXPECT_EQ(service->connectionOf("S1"), made);
}

// ---- forwarding ---------------------------------------------------------------------------------

struct Interrupt : std::runtime_error {
    Interrupt() : std::runtime_error("interrupted") {}
};

// Reads an Interrupt as no ordinary error.
class Failures : public frontdesk::FailureReader {
public:
    // Only an Interrupt counts as not ordinary; forward lets such a failure propagate instead of
    // turning it into a result.
    bool isOrdinary(const std::exception& e) const override {
        return dynamic_cast<const Interrupt*>(&e) == nullptr;
    }
};

// A forwarded call scripted by what the host would find.
class ScriptedCall : public frontdesk::ForwardedCall {
public:
    std::size_t positional = 1;
    bool keywordSn = false;
    bool snGiven = true;
    bool device = true;
    bool operation = true;
    // While the call waits for the device, it is replaced this many times, or removed.
    int replaced = 0;
    bool removed = false;
    enum { Returns, Throws, Interrupts } outcome = Returns;
    frontdesk::ArgumentPlan plan;
    bool invoked = false;
    int finds = 0;

    std::string operationName() override { return "echo"; }
    std::size_t positionalCount() override { return positional; }
    bool hasKeywordSn() override { return keywordSn; }
    std::string positionalText() override { return "('S1', 1)"; }
    std::string keywordText() override { return "{'k': 2}"; }
    bool takeSerialNumber(const frontdesk::ArgumentPlan& p) override {
        plan = p;
        return snGiven;
    }
    std::string serialNumberText() override { return "S9"; }
    bool findDevice() override {
        ++finds;
        return device;
    }
    bool findOperation() override { return operation; }
    // Replays what taking the device's lock would find. A removal clears the device and fails;
    // each pending replacement fails once; otherwise the hold succeeds.
    bool holdDevice() override {
        if (removed) device = false;
        if (removed || replaced == 0) return !removed;
        --replaced;
        return false;
    }
    void invoke() override {
        invoked = true;
        if (outcome == Throws) throw TypeError("bad arguments");
        if (outcome == Interrupts) throw Interrupt();
    }
};

// A keyword serial number wins over the positional one, and the first positional argument is
// dropped only when it is used as the serial number or is overridden by the keyword.
TEST(Forwarding, WhereTheSerialNumberComesFrom) {
    using frontdesk::SnSource;
    const struct {
        std::size_t positional;
        bool keyword;
        bool drop;
        SnSource sn;
    } cases[] = {
        {0, false, false, SnSource::None},
        {2, false, true, SnSource::Positional},
        {0, true, false, SnSource::Keyword},
        {1, true, true, SnSource::Keyword},  // the keyword wins; the positional one is dropped
    };
    for (const auto& c : cases) {
        frontdesk::ArgumentPlan p = frontdesk::planArguments(c.positional, c.keyword);
        EXPECT_EQ(p.dropFirstPositional, c.drop);
        EXPECT_EQ(p.sn, c.sn);
    }
}

// A device removed or replaced while the call waited for its lock is looked up again: the call
// runs on the device the map holds then, or answers as for a serial number not there.
TEST(Forwarding, ADeviceChangedWhileTheCallWaitedIsLookedUpAgain) {
    auto sink = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped(sink);
    frontdesk::FacadeLog log("FrontDesk");
    Failures failures;
    const struct {
        int replaced;
        bool removed;
        bool runs;
        int finds;
    } cases[] = {
        {0, false, true, 1},
        {1, false, true, 2},
        {3, false, true, 4},
        {0, true, false, 2},
    };
    for (const auto& c : cases) {
        ScriptedCall call;
        call.replaced = c.replaced;
        call.removed = c.removed;
        RetPtr r = frontdesk::forward(call, &log, failures);
        EXPECT_EQ(call.invoked, c.runs) << c.replaced;
        EXPECT_EQ(call.finds, c.finds) << c.replaced;
        if (c.runs) {
            // A call that runs yields no result of its own.
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->RetCode, RetCode::ERROR_GET_SN);
            EXPECT_EQ(r->msgText(), "Can not find sn: S9");
        }
    }
}

// A forwarded call whose operation raises the given failure.
class RaisingCall : public ScriptedCall {
public:
    explicit RaisingCall(std::function<void()> raise) : raise_(std::move(raise)) {}
    void invoke() override { raise_(); }

private:
    std::function<void()> raise_;
};

// A failed call writes one error record: the result's message, carrying the failure (its
// exception type, text and error number, as the core reads a failure) for the trace.
TEST(Forwarding, AFailedCallLogsOneRecordWithItsCause) {
    auto sink = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped(sink);
    frontdesk::FacadeLog log("FrontDesk");
    Failures failures;
    const struct {
        std::function<void()> raise;
        PyErrorKind kind;
        const char* text;
        int errnum;
    } cases[] = {
        {[] { throw TypeError("bad arguments"); }, PyErrorKind::TypeError, "bad arguments", 0},
        {[] { throw OSError(2, "No such file or directory"); }, PyErrorKind::OSError,
         "No such file or directory", 2},
        {[] { throw Error(PyErrorKind::StructError, "unpack requires 4 bytes"); },
         PyErrorKind::StructError, "unpack requires 4 bytes", 0},
        {[] { throw std::runtime_error("plain failure"); }, PyErrorKind::Exception, "plain failure",
         0},
        // No memory: Python's MemoryError(), whose text is empty, not the C++ library's words.
        {[] { throw std::bad_alloc(); }, PyErrorKind::MemoryError, "", 0},
        {[] { throw std::bad_array_new_length(); }, PyErrorKind::MemoryError, "", 0},
    };
    for (const auto& c : cases) {
        sink->clear();
        RaisingCall call(c.raise);
        RetPtr r = frontdesk::forward(call, &log, failures);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(r->msgText(), "Exception from calling: echo") << c.text;
        std::vector<support::MemoryLogSink::Entry> errors;
        for (const auto& entry : sink->entries())
            if (entry.level == LogLevel::ERROR) errors.push_back(entry);
        ASSERT_EQ(errors.size(), 1U) << c.text;
        EXPECT_EQ(errors[0].message, "Exception from calling: echo") << c.text;
        ASSERT_TRUE(errors[0].exception.has_value()) << c.text;
        EXPECT_EQ(errors[0].exception->kind, c.kind) << c.text;
        EXPECT_EQ(errors[0].exception->message, c.text);
        EXPECT_EQ(errors[0].exception->errnum, c.errnum) << c.text;
    }
}

// The first record of every call is its "Calling func" line with the argument texts. Each failure
// then returns its code and message with no data and logs them as the last ERROR record, and only
// a raised failure carries an exception.
TEST(Forwarding, FailuresAreLoggedResults) {
    auto sink = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped(sink);
    frontdesk::FacadeLog log("FrontDesk");
    Failures failures;
    const struct {
        const char* what;
        std::function<void(ScriptedCall&)> setUp;
        std::optional<RetCode> code;  // none: the device's operation ran
        std::string message;
    } cases[] = {
        {"ran", [](ScriptedCall&) {}, std::nullopt, ""},
        {"no sn", [](ScriptedCall& c) { c.snGiven = false; }, RetCode::ERROR_GET_SN,
         "Invalid parameter: parameters is empty, please input device sn or check this function "
         "exists or not"},
        {"no device", [](ScriptedCall& c) { c.device = false; }, RetCode::ERROR_GET_SN,
         "Can not find sn: S9"},
        {"no operation", [](ScriptedCall& c) { c.operation = false; },
         RetCode::ERROR_METHOD_NOT_FOUND, "Device not support func: 'echo'"},
        {"raises", [](ScriptedCall& c) { c.outcome = ScriptedCall::Throws; }, RetCode::ERROR,
         "Exception from calling: echo"},
    };
    for (const auto& c : cases) {
        sink->clear();
        ScriptedCall call;
        c.setUp(call);
        RetPtr r = frontdesk::forward(call, &log, failures);
        auto entries = sink->entries();
        ASSERT_FALSE(entries.empty()) << c.what;
        EXPECT_EQ(entries.front().message, "Calling func: 'echo()' with ('S1', 1) and {'k': 2}");
        if (!c.code) {
            EXPECT_EQ(r, nullptr) << c.what;
            EXPECT_TRUE(call.invoked);
            continue;
        }
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->RetCode, *c.code) << c.what;
        EXPECT_EQ(r->msgText(), c.message) << c.what;
        EXPECT_TRUE(r->RetData.isNone());
        EXPECT_EQ(entries.back().level, LogLevel::ERROR) << c.what;
        EXPECT_EQ(entries.back().message, c.message) << c.what;
        EXPECT_EQ(entries.back().exception.has_value(), *c.code == RetCode::ERROR) << c.what;
    }
    ScriptedCall interrupted;
    interrupted.outcome = ScriptedCall::Interrupts;
    // A failure that is not ordinary propagates out of forward as it was thrown.
    EXPECT_THROW(frontdesk::forward(interrupted, &log, failures), Interrupt);
    ScriptedCall any;
    // Forwarding with no log raises AttributeError instead of returning a result.
    EXPECT_THROW(frontdesk::forward(any, nullptr, failures), AttributeError);
}

}  // namespace
