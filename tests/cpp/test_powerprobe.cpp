// The power detector without Python: its command texts (byte for byte, as json.dumps writes
// them), the reading of replies, millivolts, sentinels and the calibration cache; and the
// detector made from its device type, driven over the library's serial connection on the fake
// serial port, whose calls show what a pseudo-terminal cannot: the DTR line of the reset that
// recovers a dropped link, and each command on the wire in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bad_replies.h"
#include "fake_serial_port.h"
#include "linkhub/comport_conn.h"
#include "linkhub/web.h"
#include "qrndev/families.h"
#include "qrndev/powerprobe/power_detector.h"
#include "scripted_link.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using namespace quelvor::powerprobe;
using commonkit::RetPtr;
using commonkit::RetType;
using linkhub::Reply;
using qrndev::DevInitState;
using qrnpublic::RetCode;
using support::List;
using support::Map;
using support::Value;

// Parses JSON text into a Value with the library's loader, so a case can hold an integer beyond 64
// bits, or a map whose keys stay in the order written; the cache checks below compare dumps in
// that order.
Value json(const std::string& text) {
    return support::jsonLoads(text);
}

// ---- command texts --------------------------------------------------------------------------

struct TextCase {
    std::int64_t id;
    Value data;
    const char* text;
};

TEST(PowerprobeWire, CommandTextsAreWhatJsonDumpsWrites) {
    const TextCase cases[] = {
        {0, Value(""), R"({"CmdId": 0, "Data": [""]})"},
        {5, Value(28), R"({"CmdId": 5, "Data": [28]})"},
        {5, Value(28.0), R"({"CmdId": 5, "Data": [28.0]})"},
        {4, Value(28.5), R"({"CmdId": 4, "Data": [28.5]})"},
        {4, Value(40.46), R"({"CmdId": 4, "Data": [40.46]})"},
        {4, Value(0.1 + 0.2), R"({"CmdId": 4, "Data": [0.30000000000000004]})"},
        {4, Value(0.0001), R"({"CmdId": 4, "Data": [0.0001]})"},
        {4, Value(1e-05), R"({"CmdId": 4, "Data": [1e-05]})"},
        {4, Value(1e16), R"({"CmdId": 4, "Data": [1e+16]})"},
        {4, Value(-0.0), R"({"CmdId": 4, "Data": [-0.0]})"},
        {4, Value(std::numeric_limits<double>::infinity()), R"({"CmdId": 4, "Data": [Infinity]})"},
        {4, Value(-7), R"({"CmdId": 4, "Data": [-7]})"},
        {4, json("1180591620717411303424"), R"({"CmdId": 4, "Data": [1180591620717411303424]})"},
        {4, Value("28GHz"), R"({"CmdId": 4, "Data": ["28GHz"]})"},
        {4, Value("d\xc3\xa9g \xf0\x9f\x98\x80 \"q\"\n"),
         R"({"CmdId": 4, "Data": ["d\u00e9g \ud83d\ude00 \"q\"\n"]})"},
        {4, Value(true), R"({"CmdId": 4, "Data": [true]})"},
        {4, Value(), R"({"CmdId": 4, "Data": [null]})"},
        {4, Value(List{Value(1), Value(2.5)}), R"({"CmdId": 4, "Data": [[1, 2.5]]})"},
        {6, json(R"({"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5,
                            "highVolt": 936.36}})"),
         R"({"CmdId": 6, "Data": [{"20GHz": {"lowPower": -36, "lowVolt": 40.46, "highPower": -5, "highVolt": 936.36}}]})"},
        {6, json(R"({"30GHz": {}, "20GHz": {"lowVolt": 1e-7}})"),
         R"({"CmdId": 6, "Data": [{"30GHz": {}, "20GHz": {"lowVolt": 1e-07}}]})"},
    };
    // This overload takes the id as a Value; the two checks after the loop use the CommandId
    // overload, where Init with no argument sends Data [""], the same text as the first case.
    for (const TextCase& c : cases)
        EXPECT_EQ(commandText(Value(c.id), c.data), c.text) << support::repr(c.data);
    // CommandId::Power is id 5 on the wire, as the integer case with 28 shows.
    EXPECT_EQ(commandText(CommandId::Power, Value(28)), R"({"CmdId": 5, "Data": [28]})");
    EXPECT_EQ(commandText(CommandId::Init), R"({"CmdId": 0, "Data": [""]})");
}

// A bytes value has no JSON form. It is refused with a TypeError worded as Python's json module
// words it, and no text is made.
TEST(PowerprobeWire, AnArgumentWithoutAJsonFormIsATypeError) {
    try {
        commandText(CommandId::Voltage, Value::bytes("28"));
        FAIL() << "no TypeError";
    } catch (const TypeError& e) {
        EXPECT_EQ(e.text(), "Object of type bytes is not JSON serializable");
    }
}

// The table lists the detector's startup entries in order. The init entry answers an integer and
// the three queries answer text. The fixture test further down checks that these entries send ids
// 0, 3, 1 and 2.
TEST(PowerprobeWire, TheTableHoldsFourEntries) {
    std::vector<std::string> keys;
    for (const qrndev::EntrySpec<CommandId>& e : kCommandTable) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"initPdDev", "_querySN", "_qHWVer", "_qFWVer"}));
    EXPECT_EQ(kCommandTable[0].kind, commonkit::RspType::RSP_INT);
    for (std::size_t i = 1; i < kCommandTable.size(); ++i)
        EXPECT_EQ(kCommandTable[i].kind, commonkit::RspType::RSP_STRING);
    EXPECT_EQ(kCommandTable[1].command, CommandId::SerialNumber);
    EXPECT_EQ(kCommandTable[2].command, CommandId::HardwareVersion);
    EXPECT_EQ(kCommandTable[3].command, CommandId::FirmwareVersion);
}

// ---- replies and numbers --------------------------------------------------------------------

Reply replyOf(RetCode code, Value data) {
    // Builds a reply the way a device result arrives: the given code and data, with no message.
    return Reply::fromRet(RetType(code, Value(), std::move(data)));
}

// initAccepted takes an OK code whatever its data. With any other code it accepts only data
// numerically equal to zero: 0, 0.0, -0.0 and false all count. The text "0", true, a list holding
// 0 and no data are refused, as is a send failure that carries no data.
TEST(PowerprobeWire, InitIsAcceptedByItsCodeOrADataOfZero) {
    struct Case {
        RetCode code;
        Value data;
        bool accepted;
    };
    const Case cases[] = {
        {RetCode::OK, Value(), true},
        {RetCode::OK, Value(5), true},
        {RetCode::ERROR, Value(0), true},
        {RetCode::ERROR_CMD, Value(0.0), true},
        {RetCode::ERROR, Value(1), false},
        {RetCode::ERROR, Value(), false},
        {RetCode::ERROR, Value("0"), false},
        {RetCode::ERROR, Value(false), true},
        {RetCode::ERROR, Value(-0.0), true},
        {RetCode::ERROR, Value(true), false},
        {RetCode::ERROR, Value(List{Value(0)}), false},
        {RetCode::ERROR_SEND_CMD, Value(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(initAccepted(replyOf(c.code, c.data)), c.accepted)
            << static_cast<int>(c.code) << " " << support::repr(c.data);
}

// kMax is the largest 64-bit integer whose product by 1000 still fits: 9223372036854775807 / 1000
// gives 9223372036854775, and times 1000 that is 9223372036854775000. One more gives
// 9223372036854776000, which exceeds the 64-bit maximum, so the expected value is a big integer
// parsed from JSON.
TEST(PowerprobeNumeric, MillivoltsKeepTheKindOfTheReading) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
    struct Case {
        Value volts;
        Value mv;
    };
    const Case cases[] = {
        {Value(2), Value(2000)},
        {Value(0.5), Value(500.0)},
        {Value(-1000), Value(-1000000)},
        {Value(0.001), Value(1.0)},
        {Value(true), Value(1000)},
        {Value(kMax), Value(kMax * 1000)},
        {Value(-kMax), Value(-kMax * 1000)},
        // Beyond 64 bits the product is exact, as Python's integers are.
        {Value(kMax + 1), json("9223372036854776000")},
        {Value(-kMax - 1), json("-9223372036854776000")},
        {Value(std::numeric_limits<std::int64_t>::min()), json("-9223372036854775808000")},
        {json("18446744073709551616"), json("18446744073709551616000")},
        {json("-18446744073709551617"), json("-18446744073709551617000")},
    };
    // Both the kind and the value are compared. A float reading stays a float (0.5 becomes 500.0),
    // an integer stays an integer, and true is scaled as the integer 1, giving 1000.
    for (const Case& c : cases) {
        const Value mv = toMillivolts(c.volts);
        EXPECT_EQ(mv.kind(), c.mv.kind()) << support::repr(c.volts);
        EXPECT_EQ(mv, c.mv) << support::repr(c.volts);
    }
}

// Scaling accepts numbers only. No value, text, a list and a map each raise TypeError rather than
// yielding a result.
TEST(PowerprobeNumeric, AReadingThatIsNoNumberCannotBeScaled) {
    for (const Value& v : {Value(), Value("2"), Value(List{Value(1)}), json("{}")})
        EXPECT_THROW(toMillivolts(v), TypeError) << support::repr(v);
}

// The sentinels are matched by numeric equality, not by kind. Any zero, false included, means
// there is no source voltage. A power of -1000, as an integer or a float, means the power is
// uncalibrated, while -999.99 and 0 are ordinary readings.
TEST(PowerprobeNumeric, SentinelsAreNumericEquality) {
    EXPECT_TRUE(isNoSourceVoltage(Value(0)));
    EXPECT_TRUE(isNoSourceVoltage(Value(0.0)));
    EXPECT_TRUE(isNoSourceVoltage(Value(-0.0)));
    EXPECT_FALSE(isNoSourceVoltage(Value(1e-9)));
    EXPECT_FALSE(isNoSourceVoltage(Value(-1000)));
    EXPECT_TRUE(isNoSourceVoltage(Value(false)));
    EXPECT_FALSE(isNoSourceVoltage(Value("0")));
    EXPECT_TRUE(isUncalibratedPower(Value(-1000)));
    EXPECT_TRUE(isUncalibratedPower(Value(-1000.0)));
    EXPECT_FALSE(isUncalibratedPower(Value(-999.99)));
    EXPECT_FALSE(isUncalibratedPower(Value(0)));
}

// A key in a merge replaces its whole entry. Here 20GHz {a:1, b:2} becomes {a:9}, so b is gone,
// yet 20GHz keeps its first place; a new key such as 30GHz is appended at the end, and an empty
// merge changes nothing.
TEST(PowerprobeNumeric, ACalibrationKeyReplacesItsWholeEntryInPlace) {
    Map cache;
    mergeCalibration(cache, json(R"({"20GHz": {"a": 1, "b": 2}})").asMap());
    mergeCalibration(cache, json(R"({"30GHz": {"c": 3}, "20GHz": {"a": 9}})").asMap());
    mergeCalibration(cache, json("{}").asMap());
    EXPECT_EQ(support::jsonDumps(Value(cache)), R"({"20GHz": {"a": 9}, "30GHz": {"c": 3}})");
}

// ---- the detector over the serial connection and the fake port -------------------------------

const char* const kPort = "/dev/ttyFAKE0";
// The detector's serial number. Log lines about the device are prefixed with it in brackets, as
// the init-exception test matches.
const char* const kSn = "PD-00000001";

// Builds one successful reply line with its data wrapped as a one-element list, ending in a
// newline because the port reads replies line by line.
std::string ok(const std::string& data) {
    return R"({"RetCode": 0, "RetMsg": "OK", "RetData": [)" + data + "]}\n";
}

// The detector as the fake port's other end: each command written is parsed and answered by
// the script of its id (lines the port then reads); without one, with an OK result.
struct Detector {
    // Scripts are keyed by CmdId. Each gets the command's first Data element and returns the lines
    // to queue for the port to read; an empty vector leaves the device silent.
    std::map<std::int64_t, std::function<std::vector<std::string>(const Value& arg)>> script;
    // Every text the port wrote, in order, including the resends of a retried command.
    std::vector<std::string> commands;  // every command written, as text
    // Queued at each open of the port, so the readline that follows a reopen consumes this line
    // rather than a command's reply.
    std::vector<std::string> readyLines = {"PD ready\n"};

    // Both hooks capture this and the wire by reference, so the Detector and the FakeWire must
    // outlive the port that calls them; the fixture holds both as members.
    void attach(fakes::FakeWire& wire) {
        wire.onOpen = [this, &wire](const std::string&) {
            for (const auto& l : readyLines) wire.lines.push_back(l);
        };
        wire.onWrite = [this, &wire](std::string_view data) {
            commands.emplace_back(data);
            // The command is parsed back from its text. A command without CmdId, or with an empty
            // Data list, would fail here, since find and at(0) assume both are present.
            Value cmd = support::jsonLoads(data);
            const std::int64_t id = cmd.asMap().find(Value("CmdId"))->asInt();
            const Value& arg = cmd.asMap().find(Value("Data"))->asList().at(0);
            auto s = script.find(id);
            // An id with no script is answered with ok("0"), which is enough for init, calibration
            // and power readings to succeed.
            std::vector<std::string> lines =
                s == script.end() ? std::vector<std::string>{ok("0")} : s->second(arg);
            for (auto& l : lines) wire.lines.push_back(std::move(l));
        };
    }
};

// Expected writes are built with the same commandText as the detector uses; its byte-exact form is
// checked on its own by the first test.
std::string text(std::int64_t id, const std::string& data) {
    return commandText(Value(id), json(data));
}

// The port's calls when it is opened anew with DTR and its ready line read, then each command
// sent (what waits dropped, the command written, its reply line read).
std::vector<std::string> reopenedAndSent(const std::vector<std::string>& commands) {
    // Calls the fake port logs on a reopen: its settings, the DTR line raised, the open, and one
    // readline that takes the ready line. Each command then costs a drop of pending input, the
    // write and a readline for its reply.
    std::vector<std::string> calls = {
        "port=/dev/ttyFAKE0", "baud=115200", "timeout=1", "dtr=1", "open", "readline"};
    for (const std::string& c : commands) {
        calls.push_back("drop");
        calls.push_back("write:" + c);
        calls.push_back("readline");
    }
    return calls;
}

class DetectorOverSerial : public ::testing::Test {
protected:
    void SetUp() override {
        // The library's clock is scaled to a thousandth for the fixture's tests and restored to
        // 1.0 in TearDown, so the scale does not leak into later tests.
        support::Clock::setTimeScale(0.001);
        // The hooks must be installed before initConnection opens the port, so that the first open
        // already queues the ready line.
        detector.attach(wire);
        link = std::make_shared<linkhub::ComPortConn>(kPort, fakes::fakeFactory(wire));
        ASSERT_TRUE(link->initConnection(false));
        wire.lines.clear();  // a plain opening: the test starts with nothing pending
        // Families are registered before createDevice looks up the detector's type; the device is
        // given its serial number, port and the already opened link.
        qrndev::registerAllDeviceFamilies();
        auto made = qrndev::createDevice(
            static_cast<std::int64_t>(qrnpublic::QRNDevType::DEV_PD_COMPORT), {kSn, kPort, link});
        // The cast yields null if the factory made some other class for this type, which the
        // assertion below catches.
        pd = std::dynamic_pointer_cast<PowerDetector>(made);
        ASSERT_TRUE(pd);
    }
    void TearDown() override { support::Clock::setTimeScale(1.0); }

    // The port's calls from here on.
    void mark() { from = wire.calls.size(); }
    // The port's calls since the last mark(); from indexes into wire.calls, which only grows.
    std::vector<std::string> calls() const {
        return {wire.calls.begin() + static_cast<long>(from), wire.calls.end()};
    }
    // Keeps only the written texts, with their six-character "write:" prefix stripped.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        for (const auto& c : calls())
            if (c.starts_with("write:")) out.push_back(c.substr(6));
        return out;
    }
    // Sends a calibration and requires it to succeed, so a test can fill the cache with known
    // entries.
    void calibrate(const std::string& config) {
        ASSERT_TRUE(pd->setCaliConfig(json(config).asMap())->ok()) << config;
    }

    // The sink is declared before scoped, so it already exists when scoped installs it for the
    // fixture's lifetime; the init-exception test reads its entries.
    std::shared_ptr<support::MemoryLogSink> sink = std::make_shared<support::MemoryLogSink>();
    support::ScopedLogSink scoped{sink};
    fakes::FakeWire wire;
    Detector detector;
    std::shared_ptr<linkhub::ComPortConn> link;
    std::shared_ptr<PowerDetector> pd;
    std::size_t from = 0;
};

// A freshly made detector is named PD, uses the serial interface and starts in ST_COMM, not yet
// initialised. Its table sends ids 0, 3, 1 and 2, its cache is empty, and making it writes nothing
// to the port.
TEST_F(DetectorOverSerial, MadeFromItsTypeWithItsTableOnTheSerialInterface) {
    EXPECT_EQ(pd->typeName(), "PD");
    EXPECT_EQ(pd->devInterface(), qrnpublic::DevInterface::COMPORT);
    EXPECT_EQ(pd->devState(), DevInitState::ST_COMM);
    const auto& entries = pd->cmdList().entries();
    ASSERT_EQ(entries.size(), 4u);
    const std::pair<const char*, std::string> expected[] = {
        {"initPdDev", R"({"CmdId": 0, "Data": [""]})"},
        {"_querySN", R"({"CmdId": 3, "Data": [""]})"},
        {"_qHWVer", R"({"CmdId": 1, "Data": [""]})"},
        {"_qFWVer", R"({"CmdId": 2, "Data": [""]})"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].first, expected[i].first);
        EXPECT_EQ(entries[i].second.command, Value(expected[i].second));
    }
    EXPECT_TRUE(pd->caliCache().empty());
    EXPECT_TRUE(wire.calls.end() == std::find_if(wire.calls.begin(), wire.calls.end(),
                                                 [](auto& c) { return c.starts_with("write:"); }));
}

struct InitCase {
    const char* name;
    std::vector<std::string> lines;
    RetCode code;
    DevInitState state;
};

// Each case resets the state to ST_COMM and replaces the init script. A failing code with data 0
// still counts as success, giving OK and ST_INIT_OK. A silent device gives ERROR_SEND_CMD and the
// state stays ST_COMM.
TEST_F(DetectorOverSerial, InitialisationIsJudgedByCodeOrZeroData) {
    const InitCase cases[] = {
        {"ok", {ok("0")}, RetCode::OK, DevInitState::ST_INIT_OK},
        {"failing code, data 0",
         {R"({"RetCode": 10, "RetData": [0]})"
          "\n"},
         RetCode::OK,
         DevInitState::ST_INIT_OK},
        {"failing code, data 1",
         {R"({"RetCode": 10, "RetMsg": "no", "RetData": [1]})"
          "\n"},
         RetCode::ERROR,
         DevInitState::ST_COMM},
        {"failing code, no data",
         {R"({"RetCode": 10, "RetMsg": "no"})"
          "\n"},
         RetCode::ERROR,
         DevInitState::ST_COMM},
        {"silent", {}, RetCode::ERROR_SEND_CMD, DevInitState::ST_COMM},
    };
    for (const InitCase& c : cases) {
        pd->setDevState(DevInitState::ST_COMM);
        // The lambda captures the case by reference. It is called only within the same iteration,
        // and the script is replaced again after the loop.
        detector.script[0] = [&c](const Value&) { return c.lines; };
        mark();
        RetPtr r = pd->instanceInit(false);
        EXPECT_EQ(r->RetCode, c.code) << c.name;
        EXPECT_EQ(pd->devState(), c.state) << c.name;
        // front() assumes at least one write; every case, the silent one included, writes the init
        // command.
        EXPECT_EQ(writes().front(), R"({"CmdId": 0, "Data": [""]})") << c.name;
        // A successful init returns neither message nor data, even when the device's reply carried
        // "OK" and a 0.
        if (c.code == RetCode::OK) {
            EXPECT_TRUE(r->RetMsg.isNone() && r->RetData.isNone()) << c.name;
        }
    }
    // A refusal comes back as the device gave it.
    detector.script[0] = [](const Value&) {
        return std::vector<std::string>{R"({"RetCode": 10, "RetMsg": "no", "RetData": [1]})"
                                        "\n"};
    };
    RetPtr r = pd->instanceInit(false);
    EXPECT_EQ(r->toText(), "[RetType] ERROR, no");
    EXPECT_EQ(r->RetData, Value(1));
}

// With the init entry erased, instanceInit fails by exception. The result is ERROR_DEV_NOT_INIT
// with a message naming the current state, and the log line, prefixed with the serial number,
// carries the exception.
TEST_F(DetectorOverSerial, AnExceptionDuringInitIsAResultLoggedWithIt) {
    pd->cmdList().erase("initPdDev");
    RetPtr r = pd->instanceInit(false);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_DEV_NOT_INIT);
    EXPECT_EQ(r->msgText(), "Exception during init state: ST_COMM");
    // logged keeps only the last matching entry's answer, so the check holds when that record has
    // an exception attached.
    bool logged = false;
    for (const auto& e : sink->entries())
        if (e.message == "[PD-00000001] Exception during init state: ST_COMM")
            logged = e.exception.has_value();
    EXPECT_TRUE(logged);
}

struct ReadingCase {
    const char* name;
    bool voltage;
    std::vector<std::string> lines;  // the device's answer to the reading
    RetCode code;
    Value message;
    Value data;
    // How many times the reading's command is expected on the wire; it is more than 1 only when an
    // empty reply makes the command be written again.
    int writes = 1;
};

// Power is command 5 and is returned as the device gives it. Voltage is command 4 and is scaled to
// millivolts, keeping its kind. A power of -1000 becomes ERROR_PD_CALI and a zero voltage
// ERROR_PD_SOURCE, but a voltage of -1000 is a plain reading, giving -1000000. Lines that are not
// replies before the reply are read past.
TEST_F(DetectorOverSerial, ReadingsForATableOfReplies) {
    // The line lacks its closing brace, so the reply fails to parse and the result names the
    // command that was sent.
    const std::string malformed = R"({"RetCode": 0, "RetData": [5])"
                                  "\n";
    const ReadingCase cases[] = {
        {"power", false, {ok("-17.4")}, RetCode::OK, Value("OK"), Value(-17.4)},
        {"power of 0 dBm", false, {ok("0")}, RetCode::OK, Value("OK"), Value(0)},
        {"power not calibrated",
         false,
         {ok("-1000")},
         RetCode::ERROR_PD_CALI,
         Value("Please calibrate PD"),
         Value()},
        {"power not calibrated, float",
         false,
         {ok("-1000.0")},
         RetCode::ERROR_PD_CALI,
         Value("Please calibrate PD"),
         Value()},
        {"voltage", true, {ok("0.5")}, RetCode::OK, Value("OK"), Value(500.0)},
        {"voltage, integer", true, {ok("2")}, RetCode::OK, Value("OK"), Value(2000)},
        {"voltage of -1000", true, {ok("-1000")}, RetCode::OK, Value("OK"), Value(-1000000)},
        {"no source",
         true,
         {ok("0")},
         RetCode::ERROR_PD_SOURCE,
         Value("Please connect the signal source"),
         Value()},
        {"no source, float",
         true,
         {ok("0.0")},
         RetCode::ERROR_PD_SOURCE,
         Value("Please connect the signal source"),
         Value()},
        {"junk before the reply",
         false,
         {"boot v2.3\n", "adc: 512\n", ok("-3.5")},
         RetCode::OK,
         Value("OK"),
         Value(-3.5)},
        {"empty lines",
         false,
         {"\n"},
         RetCode::ERROR_SEND_CMD,
         Value("Empty data from ComPort!"),
         Value(),
         3},
        {"malformed JSON",
         true,
         {malformed},
         RetCode::ERROR_SEND_CMD,
         Value("ComPort unknown exception for: " + text(4, "28")),
         Value()},
        {"device error, not scaled",
         true,
         {R"({"RetCode": 19, "RetMsg": "bad", "RetData": [2]})"
          "\n"},
         RetCode::ERROR_CMD,
         Value("bad"),
         Value(2)},
        // What is no number comes back as the device gave it; a truth value is a number.
        {"text data", false, {ok(R"("abc")")}, RetCode::OK, Value("OK"), Value("abc")},
        {"no data",
         false,
         {R"({"RetCode": 0})"
          "\n"},
         RetCode::OK,
         Value(),
         Value()},
        {"voltage of true", true, {ok("true")}, RetCode::OK, Value("OK"), Value(1000)},
        {"voltage of false",
         true,
         {ok("false")},
         RetCode::ERROR_PD_SOURCE,
         Value("Please connect the signal source"),
         Value()},
        {"voltage beyond 64 bits in mV",
         true,
         {ok("9223372036854776")},
         RetCode::OK,
         Value("OK"),
         json("9223372036854776000")},
    };
    for (const ReadingCase& c : cases) {
        // The script answers every write, so the "empty lines" case receives one newline per try:
        // three writes, three empty reads.
        detector.script[c.voltage ? 4 : 5] = [&c](const Value&) { return c.lines; };
        mark();
        RetPtr r = c.voltage ? pd->getVoltageValue(Value(28)) : pd->getPowerValue(Value(28));
        EXPECT_EQ(r->RetCode, c.code) << c.name;
        EXPECT_EQ(r->RetMsg, c.message) << c.name << ": " << r->msgText();
        EXPECT_EQ(r->RetData, c.data) << c.name;
        EXPECT_EQ(r->RetData.kind(), c.data.kind()) << c.name;
        // Each case expects its command repeated c.writes times, all with the same frequency
        // argument 28.
        EXPECT_EQ(writes(), std::vector<std::string>(c.writes, text(c.voltage ? 4 : 5, "28")))
            << c.name;
        // Leftover lines are cleared so that a case cannot read replies queued for the one before
        // it.
        wire.lines.clear();
    }
}

// Every command of the detector answered with a garbled line (not UTF-8), an oversized one (a
// long line that is no JSON) or an empty one, as its every try: the link's failure, with the
// writes the serial connection makes (a garbled line ends the exchange at once; a line that is no
// JSON is read past without writing again; an empty line is written again, up to three tries).
// The next command is answered as usual.
TEST_F(DetectorOverSerial, GarbledOversizedAndEmptyReplies) {
    struct Case {
        std::int64_t id;
        const char* data;  // the argument's JSON text
        std::function<RetPtr(PowerDetector&)> call;
    };
    const std::vector<Case> cases = {
        {0, R"("")", [](PowerDetector& d) { return d.instanceInit(false); }},
        {2, R"("")", [](PowerDetector& d) { return d.queryFWVer(); }},
        {4, "28", [](PowerDetector& d) { return d.getVoltageValue(Value(28)); }},
        {5, "28", [](PowerDetector& d) { return d.getPowerValue(Value(28)); }},
        {6, R"({"28GHz": {"lowPower": -36}})",
         [](PowerDetector& d) {
             return d.setCaliConfig(json(R"({"28GHz": {"lowPower": -36}})").asMap());
         }},
    };
    // All three kinds of bad reply are expected to end the same way, in ERROR_SEND_CMD, whichever
    // command met them.
    const fakes::Outcome failed = fakes::gives(RetCode::ERROR_SEND_CMD);
    const std::string empty = "Empty data from ComPort!";
    for (const Case& c : cases) {
        const std::string command = text(c.id, c.data);
        // Each bad reply's message and the writes of the command it costs.
        const std::map<std::string, std::pair<std::string, int>> seen = {
            {"garbled", {"ComPort unknown exception for: " + command, 1}},
            {"oversized", {empty, 2}},
            {"empty", {empty, 3}},
        };
        for (const fakes::BadReply& bad : fakes::badReplies(failed, failed, failed)) {
            SCOPED_TRACE(command + " " + bad.name);
            // at() throws for a name missing from the map, so a new kind of bad reply fails the
            // test rather than passing unchecked.
            const auto& [message, writes] = seen.at(bad.name);
            // The script captures the bad reply by reference; it is erased before the next
            // iteration, so it never outlives the element it refers to.
            detector.script[c.id] = [&bad](const Value&) {
                return std::vector<std::string>{bad.reply};
            };
            mark();
            RetPtr r;
            fakes::expectOutcome(
                [&] {
                    r = c.call(*pd);
                    return r;
                },
                bad.expected);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->msgText(), message);
            EXPECT_EQ(this->writes(), std::vector<std::string>(writes, command));
            // With the script and the pending lines gone, a power reading gets the default
            // ok("0"), showing that the link still works after the failure.
            detector.script.erase(c.id);
            wire.lines.clear();
            EXPECT_TRUE(pd->getPowerValue(Value(28))->ok());
        }
    }
}

// The frequency is sent in the kind it was given: 28 and 28.0 give different texts.
TEST_F(DetectorOverSerial, CommandsCarryTheFrequencyAsGiven) {
    mark();
    pd->getPowerValue(Value(28));
    pd->getPowerValue(Value(28.0));
    pd->getVoltageValue(Value(39.5));
    EXPECT_EQ(writes(), (std::vector<std::string>{R"({"CmdId": 5, "Data": [28]})",
                                                  R"({"CmdId": 5, "Data": [28.0]})",
                                                  R"({"CmdId": 4, "Data": [39.5]})"}));
}

TEST_F(DetectorOverSerial, TheCacheKeepsWhatWasGivenEvenWhenTheSendFails) {
    // Refuses with code 101 any configuration that holds 40GHz, and answers every other
    // configuration with OK.
    detector.script[6] = [](const Value& arg) {
        if (arg.asMap().find(Value("40GHz")))
            return std::vector<std::string>{R"({"RetCode": 101, "RetMsg": "bad cal"})"
                                            "\n"};
        return std::vector<std::string>{ok("0")};
    };
    calibrate(R"({"20GHz": {"lowPower": 1}})");
    // Though refused, the merge has already happened. 40GHz is appended, and 20GHz, which keeps
    // its place, is replaced by {y:2}. The refusal comes back as ERROR_PD_CALI with the device's
    // message and no data.
    RetPtr refused = pd->setCaliConfig(json(R"({"40GHz": {"x": 1}, "20GHz": {"y": 2}})").asMap());
    EXPECT_EQ(refused->toText(), "[RetType] ERROR_PD_CALI, bad cal");
    EXPECT_TRUE(refused->RetData.isNone());
    EXPECT_EQ(support::jsonDumps(Value(pd->caliCache())),
              R"({"20GHz": {"y": 2}, "40GHz": {"x": 1}})");
    calibrate(R"({"30GHz": {"b": 2}, "20GHz": {"c": 3}})");
    EXPECT_EQ(support::jsonDumps(Value(pd->caliCache())),
              R"({"20GHz": {"c": 3}, "40GHz": {"x": 1}, "30GHz": {"b": 2}})");
    // Each call sends the configuration it was given, not the cache.
    EXPECT_EQ(detector.commands.back(), text(6, R"({"30GHz": {"b": 2}, "20GHz": {"c": 3}})"));
    // A silent device: the entry is kept all the same, and a recovery sends it.
    detector.script[6] = [](const Value&) { return std::vector<std::string>{}; };
    EXPECT_EQ(pd->setCaliConfig(json(R"({"50GHz": {"d": 4}})").asMap())->RetCode,
              RetCode::ERROR_SEND_CMD);
    detector.script.erase(6);
    link->closeConnection();
    mark();
    ASSERT_TRUE(pd->getPowerValue(Value(28))->ok());
    // Recovery after the drop sends init, then one command per cache key in cache order, each
    // holding only that key's entry, and the reading last.
    EXPECT_EQ(writes(), (std::vector<std::string>{
                            text(0, R"("")"), text(6, R"({"20GHz": {"c": 3}})"),
                            text(6, R"({"40GHz": {"x": 1}})"), text(6, R"({"30GHz": {"b": 2}})"),
                            text(6, R"({"50GHz": {"d": 4}})"), text(5, "28")}));
}

// After a drop, the first reading reopens the port with DTR, reads the ready line, sends init and
// then the cache key by key. 20GHz keeps its first place with its newest entry, {lowPower: -35}.
// The reading follows, and the state ends at ST_INIT_OK.
TEST_F(DetectorOverSerial, ADroppedLinkIsReopenedWithDtrAndTheCacheSentKeyByKey) {
    ASSERT_TRUE(pd->instanceInit(false)->ok());
    calibrate(R"({"20GHz": {"lowPower": -36, "lowVolt": 40.46}})");
    calibrate(R"({"30GHz": {"lowPower": -30}, "20GHz": {"lowPower": -35}})");
    detector.script[5] = [](const Value&) { return std::vector<std::string>{ok("-12.25")}; };
    // Closing the link from outside the device stands for a link that dropped between two
    // readings.
    link->closeConnection();  // the link dropped between two readings
    mark();
    RetPtr r = pd->getPowerValue(Value(28));
    ASSERT_TRUE(r->ok()) << r->toText();
    EXPECT_EQ(r->RetData, Value(-12.25));
    EXPECT_EQ(calls(),
              reopenedAndSent({text(0, R"("")"), text(6, R"({"20GHz": {"lowPower": -35}})"),
                               text(6, R"({"30GHz": {"lowPower": -30}})"), text(5, "28")}));
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);
    // The link is up again: the next reading sends its command alone.
    mark();
    ASSERT_TRUE(pd->getPowerValue(Value(28))->ok());
    // Once recovered, the link stays open, so the next reading writes only its own command.
    EXPECT_EQ(writes(), std::vector<std::string>{text(5, "28")});
}

TEST_F(DetectorOverSerial, RecoveryWithAnEmptyCacheSendsOnlyTheInitialisation) {
    // With an empty cache, recovery sends init and nothing else before the reading.
    detector.script[4] = [](const Value&) { return std::vector<std::string>{ok("1.5")}; };
    link->closeConnection();
    mark();
    ASSERT_TRUE(pd->getVoltageValue(Value(28))->ok());
    EXPECT_EQ(writes(), (std::vector<std::string>{text(0, R"("")"), text(4, "28")}));
}

// The resend of 30GHz is refused. Recovery stops there: 40GHz and the reading are never written,
// and the result reuses the uncalibrated-power message. The state stays ST_INIT_OK and all three
// cache entries are kept.
TEST_F(DetectorOverSerial, ARefusedResendStopsTheRecoveryBeforeTheReading) {
    calibrate(R"({"20GHz": {"a": 1}})");
    calibrate(R"({"30GHz": {"b": 2}})");
    calibrate(R"({"40GHz": {"c": 3}})");
    detector.script[6] = [](const Value& arg) {
        if (arg.asMap().find(Value("30GHz")))
            return std::vector<std::string>{R"({"RetCode": 101, "RetMsg": "bad cal"})"
                                            "\n"};
        return std::vector<std::string>{ok("0")};
    };
    link->closeConnection();
    mark();
    RetPtr r = pd->getPowerValue(Value(28));
    EXPECT_EQ(r->toText(), "[RetType] ERROR_PD_CALI, Please calibrate PD");
    EXPECT_EQ(writes(),
              (std::vector<std::string>{text(0, R"("")"), text(6, R"({"20GHz": {"a": 1}})"),
                                        text(6, R"({"30GHz": {"b": 2}})")}));
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);
    EXPECT_EQ(pd->caliCache().size(), 3u);  // kept: the device took each of them once
}

// A refused re-initialisation skips the calibration resend but still sends the reading and returns
// its value. The state drops to ST_DEV_INIT, and a later reboot fails because init is refused
// again.
TEST_F(DetectorOverSerial, ARejectedReinitialisationSendsNoCalibrationAndTheReadingGoesOn) {
    calibrate(R"({"20GHz": {"a": 1}})");
    detector.script[0] = [](const Value&) {
        return std::vector<std::string>{R"({"RetCode": 10, "RetMsg": "busy", "RetData": [1]})"
                                        "\n"};
    };
    detector.script[5] = [](const Value&) { return std::vector<std::string>{ok("-7.5")}; };
    link->closeConnection();
    mark();
    RetPtr r = pd->getPowerValue(Value(28));
    EXPECT_EQ(r->RetCode, RetCode::OK);
    EXPECT_EQ(r->RetData, Value(-7.5));
    EXPECT_EQ(writes(), (std::vector<std::string>{text(0, R"("")"), text(5, "28")}));
    EXPECT_EQ(pd->devState(), DevInitState::ST_DEV_INIT);
    // A reboot after which the device refuses its initialisation did not bring it back.
    EXPECT_EQ(pd->reboot()->toText(), "[RetType] ERROR, Reboot failed");
    EXPECT_EQ(pd->devState(), DevInitState::ST_DEV_INIT);
}

// When the port cannot reopen, nothing is written and the result is ERROR_COMM_INIT, while the
// state stays ST_INIT_OK. A reboot then fails and leaves the state at ST_COMM.
TEST_F(DetectorOverSerial, APortThatDoesNotReopenSendsNothing) {
    ASSERT_TRUE(pd->instanceInit(false)->ok());
    link->closeConnection();
    wire.onOpen = [](const std::string&) { throw io::SerialError("could not open port"); };
    mark();
    RetPtr r = pd->getPowerValue(Value(28));
    EXPECT_EQ(r->toText(),
              "[RetType] ERROR_COMM_INIT, ComPort connection init failed, please check ComPort "
              "status");
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);
    // A reboot closes the port and leaves the device at the start of its states.
    EXPECT_EQ(pd->reboot()->toText(), "[RetType] ERROR, Reboot failed");
    EXPECT_EQ(pd->devState(), DevInitState::ST_COMM);
}

// A reboot first closes the port, then runs the reopen sequence with DTR, init and the cache's one
// entry, and ends at ST_INIT_OK.
TEST_F(DetectorOverSerial, RebootClosesReopensWithDtrAndRecovers) {
    calibrate(R"({"20GHz": {"a": 1}})");
    mark();
    RetPtr r = pd->reboot();
    EXPECT_EQ(r->toText(), "[RetType] OK");
    std::vector<std::string> expected = {"close"};
    for (const std::string& call :
         reopenedAndSent({text(0, R"("")"), text(6, R"({"20GHz": {"a": 1}})")}))
        expected.push_back(call);
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(pd->devState(), DevInitState::ST_INIT_OK);
}

// ---- links that are not the serial connection --------------------------------------------------

class RecordingCallback : public linkhub::WebCallback {
public:
    // Records each command as text and answers every call with OK and a power of -20.5.
    Value call(const std::string&, const Value& cmd, const Value&) override {
        sent.push_back(support::str(cmd));
        return Value(commonkit::makeRet(RetCode::OK, Value(), Value(-20.5)));
    }
    // The returned copy holds its own sent list, separate from this object's list.
    std::shared_ptr<linkhub::WebCallback> share() const override {
        return std::make_shared<RecordingCallback>(*this);
    }
    std::vector<std::string> sent;
};

// Over the web connection, a reading is sent through the callback and its data returned, with no
// reopen or init. A reboot is not supported, and the state stays ST_COMM.
TEST(PowerprobeLinks, InWebModeAReadingNeverAsksTheLinkAndRebootIsRefused) {
    support::ScopedLogSink quiet{std::make_shared<support::MemoryLogSink>()};
    auto callback = std::make_shared<RecordingCallback>();
    auto web = std::make_shared<linkhub::WebConn>(kSn, callback, "client-1");
    auto pd = qrndev::makeDevice<PowerDetector>(kSn, "", 40, web);
    RetPtr r = pd->getPowerValue(Value(28));
    EXPECT_EQ(r->RetData, Value(-20.5));
    EXPECT_EQ(callback->sent, std::vector<std::string>{text(5, "28")});
    EXPECT_EQ(pd->reboot()->RetCode, RetCode::ERROR_METHOD_NOT_SUPPORT);
    EXPECT_EQ(pd->devState(), DevInitState::ST_COMM);
}

// A link without the serial operations makes both a reading and a reboot throw AttributeError. A
// null link gives the message Python gives for None, naming getConnAvailable, and nothing is sent
// on the scripted link.
TEST(PowerprobeLinks, ALinkWithoutTheSerialOperationsFailsAsACallByName) {
    support::ScopedLogSink quiet{std::make_shared<support::MemoryLogSink>()};
    auto link = std::make_shared<fakes::ScriptedLink>(
        [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
    auto pd = qrndev::makeDevice<PowerDetector>(kSn, "", 40, link);
    EXPECT_THROW(pd->getPowerValue(Value(28)), AttributeError);
    EXPECT_THROW(pd->reboot(), AttributeError);
    auto none = qrndev::makeDevice<PowerDetector>(kSn, "", 40, nullptr);
    try {
        none->getPowerValue(Value(28));
        FAIL() << "no AttributeError";
    } catch (const AttributeError& e) {
        EXPECT_EQ(e.text(), "'NoneType' object has no attribute 'getConnAvailable'");
    }
    EXPECT_TRUE(link->sent.empty());
}

// The constructor check accepts exactly four values; 0, 3 and 5 each raise ValueError with the
// same message listing the four parameters.
TEST(PowerprobeConstruction, ExactlyFourValues) {
    EXPECT_NO_THROW(checkConstructorArgCount(4));
    for (std::size_t n : {0u, 3u, 5u}) {
        try {
            checkConstructorArgCount(n);
            FAIL() << n;
        } catch (const ValueError& e) {
            EXPECT_EQ(e.text(), "PD init requires 4 parameters: sn, address, devtype, connection");
        }
    }
}

}  // namespace
