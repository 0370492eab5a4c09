// The serial port layer, the serial scanner and the serial connection. A fake port records every
// call (what a pseudo-terminal cannot show: DTR, the order of settings and open, permission
// errors, write time-outs); the termios port is checked against real pseudo-terminals.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_serial_port.h"
#include "io/serial_port.h"
#include "io/serial_port_base.h"
#include "linkhub/comport_conn.h"
#include "linkhub/comport_scanner.h"
#include "manual_time.h"
#include "support/clock.h"
#include "support/logging.h"
#include "support/pytext.h"

using namespace quelvor;
using namespace quelvor::linkhub;
using namespace quelvor::io;
using fakes::fakeFactory;
using fakes::FakePort;
using fakes::FakeWire;
using qrnpublic::RetCode;
using support::LogLevel;
using support::MemoryLogSink;
using support::Value;

namespace {

std::vector<std::string> drop(std::vector<std::string> v, std::size_t n) {
    v.erase(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    return v;
}

std::vector<std::string> repeat(std::string s, int n) {
    return std::vector<std::string>(n, s);
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::string> messages(const MemoryLogSink& sink, LogLevel level) {
    std::vector<std::string> out;
    for (auto& e : sink.entries())
        if (e.level == level) out.push_back(e.message);
    return out;
}

bool logged(const MemoryLogSink& sink, LogLevel level, const std::string& text) {
    for (auto& e : sink.entries())
        if (e.level == level && e.message == text) return true;
    return false;
}

// Runs the library's waits at a thousandth of their length on the test's own clock (a fake
// port's read time-out passes at once) and keeps the log in memory.
class SerialFixture : public ::testing::Test {
protected:
    void SetUp() override { support::Clock::setTimeScale(0.001); }
    void TearDown() override { support::Clock::setTimeScale(1.0); }

    fakes::ManualTime time;
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    support::ScopedLogSink scoped{sink};
    FakeWire wire;
};

// For the tests in which owed replies must come within the reply horizon. On the test's own
// clock only the fake port's read time-outs and the link's pauses move time on, so the horizon
// passes where the script says, not where the machine paused the test's thread.
class SerialHorizonFixture : public SerialFixture {
protected:
    void SetUp() override { support::Clock::setTimeScale(0.05); }
};

}  // namespace

// ---- the connection with a fake port
// -------------------------------------------------------------

class SerialConnOpen : public SerialFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(SerialConnOpen, DtrIsSetFromRebootBeforeTheOpen) {
    const bool reboot = GetParam();
    wire.dsr = true;
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(reboot));
    auto expected = concat(
        {{"port=/dev/fake", "baud=115200", "timeout=1", fmt::format("dtr={}", int(reboot)), "open"},
         reboot ? repeat("readline", 5) : std::vector<std::string>{}});
    EXPECT_EQ(wire.calls, expected);
    EXPECT_TRUE(logged(*sink, LogLevel::DEBUG,
                       fmt::format("FlowCtl:0, RTS/CTS:0, DSR:1/DTR:{}", int(reboot))));
    EXPECT_EQ(c.getConnAvailable(), std::optional<bool>(true));
}

INSTANTIATE_TEST_SUITE_P(SerialReboot, SerialConnOpen, ::testing::Bool());

TEST_F(SerialFixture, SerialConnReinitWithRebootClosesAndReopensTheSamePort) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    std::size_t before = wire.calls.size();
    wire.lines = {"ready\n"};
    ASSERT_TRUE(c.initConnection(true));
    EXPECT_EQ(drop(wire.calls, before),
              (std::vector<std::string>{"close", "dtr=1", "open", "readline"}));
    EXPECT_EQ(wire.made, 1);
    EXPECT_TRUE(logged(*sink, LogLevel::DEBUG, "Got reboot ready msg: b'ready\\n'"));
    EXPECT_TRUE(logged(*sink, LogLevel::INFO, "ComPort connected to /dev/fake with rebooting"));
}

TEST_F(SerialFixture, SerialConnClosedPortIsReplacedOnInit) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    ASSERT_TRUE(c.closeConnection());
    ASSERT_TRUE(c.initConnection(true));
    EXPECT_EQ(wire.made, 2);
    EXPECT_EQ(c.getConnAvailable(), std::optional<bool>(true));
}

struct OpenFailure {
    const char* name;
    std::function<void(const std::string&)> thrower;
    const char* logText;
    int errnum;
};

class SerialConnOpenFailure : public SerialFixture,
                              public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(SerialConnOpenFailure, IsLoggedAndLeavesTheFlag) {
    wire.onOpen = GetParam().thrower;
    ComPortConn c("/dev/fake", fakeFactory(wire));
    EXPECT_FALSE(c.initConnection(true));
    auto errors = sink->entries();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].level, LogLevel::ERROR);
    EXPECT_EQ(errors[0].message, GetParam().logText);
    ASSERT_TRUE(errors[0].exception.has_value());
    EXPECT_EQ(errors[0].exception->errnum, GetParam().errnum);
    EXPECT_EQ(c.getConnAvailable(), std::nullopt);
    // Still never initialised: commands are refused and nothing is written.
    auto r = c.sendCmd("X\n", RspType::RSP_INT, 0.01);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_COMM_NOT_INIT);
    for (auto& call : wire.calls) EXPECT_NE(call.rfind("write", 0), 0u) << call;
}

INSTANTIATE_TEST_SUITE_P(
    SerialKinds, SerialConnOpenFailure,
    ::testing::Values(
        OpenFailure{"Permission13",
                    [](const std::string& p) {
                        throw SerialPermissionError(EACCES, "Permission denied: '" + p + "'");
                    },
                    "ComPort exception while connecting to /dev/fake: [Errno 13] Permission "
                    "denied: '/dev/fake'",
                    13},
        OpenFailure{"Serial", [](const std::string&) { throw SerialError("busy", EBUSY); },
                    "ComPort exception while connecting to /dev/fake: busy", 0},
        OpenFailure{"Other", [](const std::string&) { throw ValueError("odd"); },
                    "ComPort exception while connecting to /dev/fake", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialFixture, SerialConnWriteTimeoutClosesAndTheNextTryReconnects) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    int writes = 0;
    wire.onWrite = [&](std::string_view) {
        if (++writes == 1) throw SerialTimeoutError();
    };
    wire.lines = {"ready\n", "{\"RetCode\": 0, \"RetData\": [4]}\n"};
    auto r = c.sendCmd("X\n", RspType::RSP_INT, 0.01);
    EXPECT_EQ(r->RetCode, RetCode::OK);
    EXPECT_EQ(r->RetData, Value(4));
    // The reply carries no message, so the one of the failed try stays.
    EXPECT_EQ(r->RetMsg, Value("ComPort timeout for: X\n"));
    EXPECT_EQ(wire.made, 2);
    auto errors = sink->entries();
    bool sawTimeout = false;
    for (auto& e : errors)
        if (e.message == "ComPort timeout for: X") sawTimeout = e.exception.has_value();
    EXPECT_TRUE(sawTimeout);
    EXPECT_TRUE(logged(*sink, LogLevel::INFO, "closeComPortConn"));
    EXPECT_TRUE(logged(*sink, LogLevel::INFO, "ComPort disconnected, reconnecting"));
    EXPECT_TRUE(logged(*sink, LogLevel::INFO, "Re-plugin then read: b'ready\\n'"));
}

TEST_F(SerialFixture, SerialConnWriteTimeoutOnEveryTry) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    wire.onWrite = [](std::string_view) { throw SerialTimeoutError(); };
    auto r = c.sendCmd("X", RspType::RSP_STRING, 0.01);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r->RetMsg, Value("ComPort timeout for: X"));
    int writes = 0;
    for (auto& call : wire.calls) writes += call == "write:X";
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(c.getConnAvailable(), std::optional<bool>(false));
}

TEST_F(SerialFixture, SerialConnFailedReconnectionsGiveNoValidReply) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    ASSERT_TRUE(c.closeConnection());
    wire.onOpen = [](const std::string&) { throw SerialError("gone", ENOENT); };
    auto r = c.sendCmd("X\n", RspType::RSP_INT, 0.01);
    EXPECT_EQ(r->RetCode, RetCode::ERROR_SEND_CMD);
    EXPECT_EQ(r->RetMsg, Value("No valid reply from ComPort for: X\n"));
    EXPECT_EQ(messages(*sink, LogLevel::INFO),
              concat({{"ComPort connected to /dev/fake", "closeComPortConn"},
                      repeat("ComPort disconnected, reconnecting", 3)}));
    EXPECT_EQ(c.getConnAvailable(), std::optional<bool>(false));
}

TEST_F(SerialFixture, SerialConnCloseFailureGivesFalseAndKeepsTheFlag) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    wire.onClose = [] { throw SerialError("stuck"); };
    EXPECT_FALSE(c.closeConnection());
    EXPECT_TRUE(logged(*sink, LogLevel::ERROR, "exception"));
    EXPECT_EQ(c.getConnAvailable(), std::optional<bool>(true));
    wire.onClose = nullptr;
}

TEST_F(SerialFixture, SerialConnDestructorDropsThePortSilently) {
    {
        ComPortConn c("/dev/fake", fakeFactory(wire));
        ASSERT_TRUE(c.initConnection(false));
        sink->clear();
    }
    // The open port was dropped with the connection (dropping a port closes it).
    EXPECT_EQ(wire.calls.back(), "destroyed open");
    EXPECT_TRUE(sink->entries().empty());
}

TEST_F(SerialFixture, SerialConnSetTimeoutAppliesToTheCurrentPort) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    EXPECT_THROW(c.setConnTimeout(Value(5)), AttributeError);
    ASSERT_TRUE(c.initConnection(false));
    std::size_t before = wire.calls.size();
    c.setConnTimeout(Value(2.5));
    c.setConnTimeout(Value(0));
    c.setConnTimeout(Value());
    c.setConnTimeout(Value(true));
    EXPECT_EQ(drop(wire.calls, before),
              (std::vector<std::string>{"timeout=2.5", "timeout=1", "timeout=1", "timeout=1"}));
    EXPECT_THROW(c.setConnTimeout(Value("10")), TypeError);
}

// ---- the scanner with a fake port
// ----------------------------------------------------------------

TEST_F(SerialFixture, SerialScannerProbeSequence) {
    wire.lines = {"PD-00000001,1.0,20\n"};
    ComPortScanner s(fakeFactory(wire), [] {
        return std::vector<SerialPortInfo>{{"/dev/fake0", "CH340", "USB VID:PID=1A86:7523"}};
    });
    auto r = s.scan();
    EXPECT_EQ(r->RetCode, RetCode::OK);
    EXPECT_EQ(r->RetData, Value(support::makeList("PD-00000001,/dev/fake0,20")));
    EXPECT_EQ(wire.calls, (std::vector<std::string>{"port=/dev/fake0", "baud=115200", "timeout=0.5",
                                                    "dtr=0", "open", "read(1)", "flush", "drop",
                                                    "write:IDN?\n", "readline", "close"}));
}

TEST_F(SerialFixture, SerialScannerFlushesBeforeEveryQuery) {
    ComPortScanner s(fakeFactory(wire), [] {
        return std::vector<SerialPortInfo>{{"/dev/fake0", "Uno", "USB VID:PID=2341:0043"}};
    });
    auto r = s.scan();
    EXPECT_EQ(r->RetData, Value(support::List{}));
    EXPECT_EQ(drop(wire.calls, 6), concat({{"flush", "drop", "write:IDN?\n", "readline"},
                                           {"flush", "drop", "write:IDN?\n", "readline"},
                                           {"flush", "drop", "write:IDN?\n", "readline"},
                                           {"close"}}));
}

struct PermissionCase {
    int errnum;
    const char* message;
};

class SerialScannerPermission : public SerialFixture,
                                public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(SerialScannerPermission, FailingPortMarksResultAndNextPortIsProbed) {
    const auto& pc = GetParam();
    wire.onOpen = [&](const std::string& port) {
        if (port == "/dev/fake0")
            throw SerialPermissionError(pc.errnum,
                                        std::string(std::strerror(pc.errnum)) + ": '" + port + "'");
    };
    wire.lines = {"PD-00000002,1.0,20\n"};
    ComPortScanner s(fakeFactory(wire), [] {
        return std::vector<SerialPortInfo>{{"/dev/fake1", "CH340", "USB VID:PID=1A86:7523"},
                                           {"/dev/fake0", "CH340", "USB VID:PID=1A86:7523"}};
    });
    auto r = s.scan();
    EXPECT_EQ(r->RetCode, RetCode::ERROR_COMPORT);
    EXPECT_EQ(r->RetMsg, Value(pc.message));
    EXPECT_EQ(r->RetData, Value(support::makeList("PD-00000002,/dev/fake1,20")));
    int closes = 0;
    for (auto& call : wire.calls) closes += call == "close";
    EXPECT_EQ(closes, 2);
    auto entries = sink->entries();
    int errors = 0;
    for (auto& e : entries) {
        if (e.level != LogLevel::ERROR) continue;
        ++errors;
        EXPECT_EQ(e.message, pc.message);
        ASSERT_TRUE(e.exception.has_value());
        EXPECT_EQ(e.exception->errnum, pc.errnum);
    }
    EXPECT_EQ(errors, 1);
}

INSTANTIATE_TEST_SUITE_P(
    SerialErrno, SerialScannerPermission,
    ::testing::Values(
        PermissionCase{13,
                       "PermissionError: [Errno 13] Permission denied: '/dev/fake0', please check "
                       "whether occupied by other application, or trying to re-plug the device."},
        PermissionCase{1, "PermissionError: [Errno 1] Operation not permitted: '/dev/fake0'"}),
    [](const auto& info) { return "Errno" + std::to_string(info.param.errnum); });

TEST_F(SerialFixture, SerialScannerListFailureReachesTheCaller) {
    ComPortScanner s(fakeFactory(wire), []() -> std::vector<SerialPortInfo> {
        throw SerialError("could not list serial ports: no sysfs");
    });
    EXPECT_THROW(s.scan(), SerialError);
}

// ---- port list
// -------------------------------------------------------------------------------------

TEST(SerialList, HardwareIdForm) {
    EXPECT_EQ(usbHardwareId(0x1a86, 0x7523, "A1B2", "1-4"),
              "USB VID:PID=1A86:7523 SER=A1B2 LOCATION=1-4");
    EXPECT_EQ(usbHardwareId(0x2341, 0x43, "", ""), "USB VID:PID=2341:0043");
    EXPECT_EQ(usbHardwareId(0x403, 0x6001, "", "2-1"), "USB VID:PID=0403:6001 LOCATION=2-1");
}

TEST(SerialList, OverrideIsSortedByDeviceName) {
    setSerialPortListOverride(std::vector<SerialPortInfo>{
        {"/dev/ttyUSB1", "b", "x"}, {"/dev/ttyACM0", "a", "y"}, {"/dev/ttyUSB0", "c", "z"}});
    auto ports = listSerialPorts();
    setSerialPortListOverride(std::nullopt);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
    EXPECT_EQ(ports[1].device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].device, "/dev/ttyUSB1");
    EXPECT_EQ(ports[1].hwid, "z");
}

// ---- the termios port on a pseudo-terminal ------------------------------------------------------

namespace {

class SerialTermios : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        slave = ::ptsname(master);
        port = makeTermiosPort();
        port->setPort(slave);
        port->setBaudrate(115200);
        port->setTimeout(0.05);
    }
    void TearDown() override {
        port.reset();
        if (master >= 0) ::close(master);
    }
    void send(std::string_view s) {
        ASSERT_EQ(::write(master, s.data(), s.size()), ssize_t(s.size()));
    }
    // Waits until the terminal holds n bytes of input for the port: a pseudo-terminal passes
    // what the device writes on in the kernel's own time, which a loaded machine delays.
    void awaitInput(int n) {
        const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        int waiting = 0;
        for (int i = 0; i < 10000 && waiting < n; ++i) {
            ASSERT_EQ(::ioctl(fd, FIONREAD, &waiting), 0);
            if (waiting < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(fd);
        ASSERT_GE(waiting, n);
    }
    // What the port wrote, read on the device's side until n bytes came (or 10 s of silence).
    std::string receive(std::size_t n) {
        std::string out;
        pollfd p{master, POLLIN, 0};
        while (out.size() < n && ::poll(&p, 1, 10000) > 0 && (p.revents & POLLIN)) {
            char buf[256];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, std::size_t(n));
        }
        return out;
    }

    int master = -1;
    std::string slave;
    SerialPortPtr port;
};

}  // namespace

TEST_F(SerialTermios, OpensWithEitherDtrSetting) {
    for (bool dtr : {false, true}) {
        port->setDtr(dtr);
        ASSERT_NO_THROW(port->open()) << "dtr " << dtr;
        EXPECT_TRUE(port->isOpen());
        EXPECT_EQ(port->dtr(), dtr);
        EXPECT_FALSE(port->dsr());
        EXPECT_FALSE(port->xonxoff());
        EXPECT_FALSE(port->rtscts());
        port->setDtr(!dtr);  // on the open port: tolerated too
        port->close();
        EXPECT_FALSE(port->isOpen());
    }
}

TEST_F(SerialTermios, LinesAndReads) {
    port->open();
    send("ab\ncd\nrest");
    awaitInput(10);
    EXPECT_EQ(port->readline(), "ab\n");
    EXPECT_EQ(port->readline(), "cd\n");
    EXPECT_EQ(port->readline(), "rest");  // no line feed: what came before the pause
    EXPECT_EQ(port->readline(), "");
    send("xyz");
    awaitInput(3);
    EXPECT_EQ(port->read(2), "xy");
    EXPECT_EQ(port->read(5), "z");
    EXPECT_EQ(port->read(1), "");
}

TEST_F(SerialTermios, RawBytesBothWays) {
    port->open();
    const std::string bytes("a\n\r\x03\x11\x13\xff\0z", 9);
    EXPECT_EQ(port->write(bytes), bytes.size());
    port->flush();
    EXPECT_EQ(receive(bytes.size()), bytes);
    send(bytes);
    awaitInput(static_cast<int>(bytes.size()));
    EXPECT_EQ(port->read(bytes.size()), bytes);
}

TEST_F(SerialTermios, RefusedOperations) {
    EXPECT_THROW(port->readline(), SerialError);
    EXPECT_THROW(port->write("x"), SerialError);
    EXPECT_THROW(port->setTimeout(-1), ValueError);
    EXPECT_EQ(port->timeout(), std::optional<double>(0.05));
    port->open();
    EXPECT_THROW(port->open(), SerialError);

    auto unnamed = makeTermiosPort();
    EXPECT_THROW(unnamed->open(), SerialError);
}

TEST_F(SerialTermios, OpenFailuresCarryTheSystemError) {
    auto missing = makeTermiosPort();
    missing->setPort("/nonexistent/ttyX");
    try {
        missing->open();
        FAIL() << "opened a missing port";
    } catch (const SerialPermissionError&) {
        FAIL() << "a missing port is no permission error";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.osErrno(), ENOENT);
        EXPECT_EQ(e.text(),
                  "could not open port /nonexistent/ttyX: [Errno 2] No such file or directory");
    }
    EXPECT_FALSE(missing->isOpen());

    // A file that is no terminal cannot be set up, and is not left open.
    auto dir =
        std::filesystem::temp_directory_path() / fmt::format("quelvor-serial-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto file = dir / "plain";
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        std::fclose(f);
    }
    auto plain = makeTermiosPort();
    plain->setPort(file.string());
    EXPECT_THROW(plain->open(), SerialError);
    EXPECT_FALSE(plain->isOpen());
    std::filesystem::remove_all(dir);
}

TEST_F(SerialTermios, HangupFailsReadsAndWrites) {
    port->open();
    ::close(master);
    master = -1;
    try {
        port->write("x");
        FAIL() << "write after hang-up";
    } catch (const SerialError& e) {
        EXPECT_EQ(e.osErrno(), EIO);
    }
    EXPECT_THROW(port->readline(), SerialError);
    EXPECT_NO_THROW(port->close());
}

// ---- bounded reads and writes -------------------------------------------------------------------

TEST_F(SerialTermios, LineReadKeepsWhatFollowsTheLineFeed) {
    port->open();
    send("one\ntwo\nthr");
    awaitInput(11);
    EXPECT_EQ(port->readline(), "one\n");
    EXPECT_EQ(port->read(3), "two");  // taken in with the first line, given out in order
    EXPECT_EQ(port->readline(), "\n");
    EXPECT_EQ(port->read(10), "thr");
}

TEST_F(SerialTermios, LineWithoutEndIsBoundedInLength) {
    // A read time-out far beyond what the line takes to come, so that a device thread the
    // machine pauses does not end the line early; the line's own limit of 10 s still holds.
    port->setTimeout(30);
    port->open();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        // Just over the limit of one line, never a line feed, for as long as the port reads.
        std::string piece(4096, 'x');
        for (std::size_t sent = 0; sent < (std::size_t{1} << 20) + 65536 && !stop;) {
            ssize_t n = ::write(master, piece.data(), piece.size());
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else {
                pollfd p{master, POLLOUT, 0};
                ::poll(&p, 1, 10);
            }
        }
    });
    try {
        port->readline();
        ADD_FAILURE() << "no error";
    } catch (const SerialError& e) {
        EXPECT_STREQ(e.what(), "line longer than 1048576 bytes");
    }
    stop = true;
    device.join();
}

namespace {

// A port over the shared line reading whose device, on the test's own clock, sends "x" every
// 2 ms for a while and then falls silent: the reads see each byte when it comes, or wait out
// their deadline when none comes before it.
class ChattyPort : public io::BufferedSerialPort {
public:
    explicit ChattyPort(double chatterFor)
        : start_(support::Clock::monotonic()),
          bytes_(static_cast<long>(std::lround(chatterFor / kEvery))) {}

    bool dsr() override { return false; }
    void open() override { open_ = true; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }
    std::size_t write(std::string_view data) override { return data.size(); }
    void flush() override {}

    double start() const { return start_; }

protected:
    void checkBaudrate(int) const override {}
    void configure() override {}
    void applyDtr() override {}
    bool readSome(char*, std::size_t, std::optional<double> deadline, std::string& out) override {
        // The byte times are counted, not summed, so no rounding moves the last one.
        const double next = start_ + static_cast<double>(sent_ + 1) * kEvery;
        if (sent_ == bytes_ || (deadline && *deadline < next)) {
            if (deadline) support::Clock::advanceTo(*deadline);
            return false;
        }
        support::Clock::advanceTo(next);
        ++sent_;
        out += 'x';
        return true;
    }

private:
    static constexpr double kEvery = 0.002;
    double start_;
    long bytes_;  // the bytes it sends before it falls silent
    long sent_ = 0;
    bool open_ = false;
};

}  // namespace

// The read time-out ends a line when the device pauses; a device that chatters without a line
// feed and never pauses meets the line's total deadline (10 s) instead, with an error.
TEST(SerialLineRead, ChatterWithoutLineFeedMeetsTheDeadline) {
    fakes::ManualTime time;
    struct Case {
        double chatterFor;     // seconds the device sends before it falls silent
        bool timesOut;         // the total deadline passed: SerialTimeoutError
        double endsAfter;      // seconds until readline ends
        std::size_t received;  // bytes of the line it gives (when it does not time out)
    };
    const Case cases[] = {
        {0.5, false, 1.5, 250},  // silent for the read time-out of 1 s: the line ends there
        {9.5, true, 10.0, 0},    // silent only after 9.5 s: no time-out before the deadline
        {60, true, 10.0, 0},     // never silent
    };
    for (const Case& c : cases) {
        ChattyPort port(c.chatterFor);
        port.setTimeout(1.0);
        port.open();
        if (c.timesOut) {
            EXPECT_THROW(port.readline(), SerialTimeoutError) << c.chatterFor;
        } else {
            EXPECT_EQ(port.readline(), std::string(c.received, 'x')) << c.chatterFor;
        }
        EXPECT_NEAR(support::Clock::monotonic() - port.start(), c.endsAfter, 1e-6) << c.chatterFor;
    }
}

TEST_F(SerialTermios, WriteToADeviceThatStopsReadingTimesOut) {
    port->setWriteTimeout(0.1);
    port->open();
    // Nobody reads the other end: the terminal's buffer fills and the write must give up.
    std::string big(std::size_t{4} << 20, 'w');
    EXPECT_THROW(port->write(big), SerialTimeoutError);
}

// ---- typed exchange -----------------------------------------------------------------------------

TEST_F(SerialFixture, SerialConnTypedExchangeGivesTheResultLine) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    struct Case {
        std::vector<std::string> lines;
        linkhub::RspType kind;
        RetCode code;
        std::string data;  // repr of the reply's data
        std::string message;
    };
    const Case cases[] = {
        // Chatter is skipped; a one-element payload is unwrapped; text takes the typed form.
        {{"boot\n", "{\"RetCode\": 0, \"RetData\": [\"v1\"]}\n"},
         linkhub::RspType::RSP_STRING,
         RetCode::OK,
         "'v1'",
         ""},
        {{"{\"RetCode\": 0, \"RetData\": [1, 2]}\n"},
         linkhub::RspType::RSP_INT,
         RetCode::OK,
         "[1, 2]",
         ""},
        {{"{\"RetCode\": 10, \"RetMsg\": \"busy\"}\n"},
         linkhub::RspType::RSP_STRING,
         RetCode::ERROR,
         "None",
         "busy"},
        {{},
         linkhub::RspType::RSP_STRING,
         RetCode::ERROR_SEND_CMD,
         "None",
         "Empty data from ComPort!"},
        {{}, linkhub::RspType::RSP_NONE, RetCode::OK, "None", ""},
    };
    // The device answers a command's first write with the case's lines.
    std::vector<std::string> answer;
    wire.onWrite = [&](std::string_view) {
        wire.lines.insert(wire.lines.end(), answer.begin(), answer.end());
        answer.clear();
    };
    for (const Case& k : cases) {
        answer = k.lines;
        wire.calls.clear();
        linkhub::Reply r = c.exchange("READ?\n", k.kind, linkhub::Pause(0));
        EXPECT_EQ(r.code, k.code) << k.data;
        EXPECT_EQ(support::repr(r.dataValue()), k.data);
        EXPECT_EQ(r.messageText(), k.message);
        EXPECT_EQ(wire.calls.at(1), "write:READ?\n");
    }
    // The silent device's three writes and the one that wants no reply are still owed: the next
    // reading is written once they are past the horizon, and takes its own reply.
    answer = {"{\"RetCode\": 0, \"RetData\": [\"v2\"]}\n"};
    const linkhub::Reply text = c.exchange("Q\n", linkhub::RspType::RSP_STRING, linkhub::Pause(0));
    ASSERT_NE(text.text(), nullptr);
    EXPECT_EQ(*text.text(), "v2");
}

// ---- the replies a device owes ------------------------------------------------------------------

namespace {

using Kind = OwedReplies::Kind;
using Owner = OwedReplies::Owner;

std::string result(int n) {
    return fmt::format("{{\"RetCode\": 0, \"RetData\": [{}]}}\n", n);
}

// The matching with its own log, over scripted lines (the times are seconds of any clock).
class OwedRepliesTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
    support::ScopedLogSink scoped{sink};
    support::Logger log{"Comm"};
    OwedReplies owed{log};

    // A call that writes its command `writes` times at `at`.
    void call(int writes, double at) {
        owed.beginCall();
        for (int i = 0; i < writes; ++i) owed.wrote(at);
    }

    // Whether a reading command may be written at `now`, the overdue replies forgotten first.
    bool mayWriteAt(double now, double horizon) {
        owed.forgetOverdue(now, horizon);
        return !owed.owesEarlierCalls();
    }
};

}  // namespace

TEST_F(OwedRepliesTest, TellsTheKindsOfLines) {
    struct Case {
        std::string raw;
        Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"", Kind::Nothing, ""},
        {"\n", Kind::Blank, ""},
        {" \t\r\n", Kind::Blank, ""},
        {"PD ready\r\n", Kind::Chatter, "PD ready"},
        {"[1, 2]\n", Kind::Chatter, "[1, 2]"},
        {"\xc3\x28 not utf-8\n", Kind::NotUtf8, ""},
        {"{junk\n", Kind::Broken, "{junk"},
        {"{\"RetCode\": 0, \"RetData\": [5]\n", Kind::Broken, "{\"RetCode\": 0, \"RetData\": [5]"},
        {"{\"state\": 1}\n", Kind::Broken, "{\"state\": 1}"},  // an object, but no result
        {" {\"RetCode\": 0}\r\n", Kind::Reply, "{\"RetCode\": 0}"},
        {"{\"RetCode\": 7, \"RetData\": 7}\n", Kind::Reply, "{\"RetCode\": 7, \"RetData\": 7}"},
        {"{\"RetCode\": 0}", Kind::Reply, "{\"RetCode\": 0}"},  // a reply without a line end
    };
    for (const Case& k : cases) {
        const OwedReplies::Line line = owed.ask(k.raw, 0);
        EXPECT_EQ(line.kind, k.kind) << support::bytesRepr(k.raw);
        EXPECT_EQ(line.text, k.text) << support::bytesRepr(k.raw);
        EXPECT_EQ(line.owner, Owner::NoCommand) << support::bytesRepr(k.raw);
    }
    EXPECT_EQ(owed.ask(result(3), 0).reply.asMap().find("RetData")->asList().at(0), Value(3));
}

TEST_F(OwedRepliesTest, EachReplyGoesToTheOldestWriteStillOwedOne) {
    call(2, 0.0);  // a call that wrote its command twice (two tries) and gave up
    call(1, 1.0);
    EXPECT_EQ(owed.size(), 3u);
    EXPECT_EQ(owed.ask(result(1), 1.5).owner, Owner::EarlierCall);
    EXPECT_EQ(owed.ask(result(1), 1.5).owner, Owner::EarlierCall);
    EXPECT_EQ(owed.ask(result(2), 1.5).owner, Owner::ThisCall);
    // A reply no write is owed is nobody's, not the caller's.
    EXPECT_EQ(owed.ask(result(2), 1.5).owner, Owner::NoCommand);
    EXPECT_EQ(owed.size(), 0u);
}

TEST_F(OwedRepliesTest, LinesThatAreNoRepliesAnswerNoWrite) {
    call(1, 0.0);
    for (const char* raw : {"", "\n", "boot v2\n", "\xff\n", "{junk\n", "{\"state\": 1}\n"}) {
        owed.ask(raw, 0.1);
        EXPECT_EQ(owed.size(), 1u) << support::bytesRepr(raw);
    }
    EXPECT_EQ(owed.ask(result(1), 0.2).owner, Owner::ThisCall);
}

TEST_F(OwedRepliesTest, AWriteWaitsForTheRepliesOfEarlierCalls) {
    const double horizon = 5;
    call(3, 0.0);  // three tries, none answered
    owed.beginCall();
    EXPECT_FALSE(mayWriteAt(1.0, horizon));
    // A late reply is the earlier call's, and the device may still answer the other two.
    EXPECT_EQ(owed.ask(result(1), 3.5).owner, Owner::EarlierCall);
    EXPECT_FALSE(mayWriteAt(8.0, horizon));  // 4.5 s after the last reply
    // Neither written to nor answering for the horizon: the other two never come.
    EXPECT_TRUE(mayWriteAt(8.6, horizon));
    EXPECT_EQ(messages(*sink, LogLevel::WARNING),
              std::vector<std::string>{"No reply came for 2 earlier command(s)"});
    owed.wrote(8.6);
    EXPECT_EQ(owed.ask(result(2), 8.7).owner, Owner::ThisCall);

    // Once the owed replies came, the turn comes at once; the call's own writes never wait.
    call(1, 10.0);
    owed.beginCall();
    owed.wrote(10.1);  // a command that wants no reply is written whatever is owed
    owed.beginCall();
    EXPECT_FALSE(mayWriteAt(10.2, horizon));
    owed.ask(result(1), 10.3);
    EXPECT_FALSE(mayWriteAt(10.3, horizon));
    owed.ask(result(2), 10.4);
    EXPECT_TRUE(mayWriteAt(10.4, horizon));
    owed.wrote(10.5);
    EXPECT_TRUE(mayWriteAt(10.6, horizon));
}

TEST_F(OwedRepliesTest, AReplyCutByTheReadTimeOutCountsOnceWhole) {
    call(1, 0.0);
    owed.beginCall();
    const OwedReplies::Line head = owed.ask("{\"RetCode\": 0, \"Ret", 1.0);
    EXPECT_EQ(head.kind, Kind::Broken);
    EXPECT_EQ(owed.size(), 1u);
    const OwedReplies::Line tail = owed.ask("Data\": [5]}\n", 2.0);
    EXPECT_EQ(tail.kind, Kind::Reply);
    EXPECT_EQ(tail.owner, Owner::EarlierCall);
    EXPECT_EQ(tail.text, "{\"RetCode\": 0, \"RetData\": [5]}");
    EXPECT_EQ(owed.size(), 0u);

    // Cut inside a character, in three parts; and a line still coming when the read ended is
    // not cut for good by a line feed of its own.
    call(1, 3.0);
    EXPECT_EQ(owed.ask("{\"RetCode\": 0, \"RetMsg\": \"\xc3", 3.1).kind, Kind::NotUtf8);
    EXPECT_EQ(owed.ask("\xa9t\xc3", 3.2).kind, Kind::NotUtf8);
    const OwedReplies::Line whole = owed.ask("\xa9\"}\n", 3.3);
    EXPECT_EQ(whole.kind, Kind::Reply);
    EXPECT_EQ(whole.owner, Owner::ThisCall);
    EXPECT_EQ(whole.reply.asMap().find("RetMsg")->asText(), "\xc3\xa9t\xc3\xa9");

    // A start whose rest never came gives way to the next reply, counted alone; so does a
    // prompt without a line end.
    call(2, 4.0);
    owed.ask("{\"RetCode\": 0, \"Ret", 4.1);
    EXPECT_EQ(owed.ask(result(1), 4.2).owner, Owner::ThisCall);
    owed.ask("> ", 4.3);
    EXPECT_EQ(owed.ask(result(1), 4.4).owner, Owner::ThisCall);
    EXPECT_EQ(owed.size(), 0u);
}

TEST_F(OwedRepliesTest, ARestartForgetsTheOwedRepliesAReopeningOnlyTheCutLine) {
    call(2, 0.0);
    owed.ask("{\"RetCode\": 0, \"Ret", 0.5);
    owed.reopened(false);
    EXPECT_EQ(owed.size(), 2u);
    // The rest of the cut line cannot come through the new port.
    EXPECT_EQ(owed.ask("Data\": [5]}\n", 0.6).kind, Kind::Chatter);
    owed.reopened(true);
    EXPECT_EQ(owed.size(), 0u);
    owed.beginCall();
    EXPECT_TRUE(mayWriteAt(0.7, 5));
}

// A port that hands back the bytes after the last line feed with the waiting lines: the drop
// ends on them, and they wait as a line still coming, which the next read completes.
TEST_F(OwedRepliesTest, TheDropOfWaitingInputEndsOnBytesWithoutALineFeed) {
    struct Case {
        std::string waiting;        // what the drop hands back
        std::size_t owedAfterDrop;  // of two writes of an earlier call
        std::string nextRead;
        Kind nextKind;
        Owner nextOwner;
    };
    const Case cases[] = {
        {"{\"RetCode\": 0, \"Ret", 2, "Data\": [5]}\n", Kind::Reply, Owner::EarlierCall},
        {"boot\n{\"RetCode\": 0}\n> ", 1, result(1), Kind::Reply, Owner::EarlierCall},
        {"no line end", 2, "\n", Kind::Blank, Owner::NoCommand},
        {"\n\n\n", 2, result(1), Kind::Reply, Owner::EarlierCall},
        {"{\"RetCode\": 0, \"RetMsg\": \"\xc3", 2, "\xa9\"}\n", Kind::Reply, Owner::EarlierCall},
        {"{\"RetCode\": 0}", 1, "\n", Kind::Blank, Owner::NoCommand},
        {"\xff\xfe", 2, result(1), Kind::Reply, Owner::EarlierCall},
    };
    for (const Case& c : cases) {
        OwedReplies replies(log);
        replies.beginCall();
        replies.wrote(0.0);
        replies.wrote(0.0);
        replies.beginCall();
        FakeWire wire;
        wire.dropsPartialLine = true;
        wire.waiting = c.waiting;
        FakePort port(wire);
        port.open();
        replies.dropWaiting(port);
        EXPECT_EQ(wire.waiting, "") << support::bytesRepr(c.waiting);
        EXPECT_EQ(replies.size(), c.owedAfterDrop) << support::bytesRepr(c.waiting);
        const OwedReplies::Line next = replies.ask(c.nextRead, 1.0);
        EXPECT_EQ(next.kind, c.nextKind) << support::bytesRepr(c.waiting);
        EXPECT_EQ(next.owner, c.nextOwner) << support::bytesRepr(c.waiting);
    }
}

TEST_F(SerialHorizonFixture, OwedRepliesAwaitTheTurnOverThePort) {
    support::Logger log("Comm");
    OwedReplies owed(log);
    FakePort port(wire);
    port.setTimeout(1);
    port.open();
    const double horizon = support::Clock::scaled(5);

    // The replies owed to an earlier call wait already, or come while the turn is awaited.
    owed.beginCall();
    for (int i = 0; i < 3; ++i) owed.wrote(support::Clock::monotonic());
    owed.beginCall();
    wire.waiting = "boot\n" + result(1);
    wire.lines = {"\n", result(1), "chatter\n", result(1)};
    owed.awaitTurn(port, horizon);
    EXPECT_EQ(owed.size(), 0u);
    EXPECT_TRUE(wire.lines.empty());
    EXPECT_EQ(messages(*sink, LogLevel::WARNING),
              repeat("Dropped a late reply: " + support::pyStrip(result(1)), 3));
    EXPECT_TRUE(
        logged(*sink, LogLevel::INFO, "Waiting for the replies owed to 2 earlier command(s)"));
    EXPECT_TRUE(logged(*sink, LogLevel::DEBUG, "Dropped unread input: b'chatter\\n'"));

    // Replies that never come: the turn comes once the horizon passed without one.
    sink->clear();
    owed.wrote(support::Clock::monotonic());
    owed.beginCall();
    const double start = support::Clock::monotonic();
    owed.awaitTurn(port, horizon);
    EXPECT_GE(support::Clock::monotonic() - start, horizon * 0.9);
    EXPECT_TRUE(logged(*sink, LogLevel::WARNING, "No reply came for 1 earlier command(s)"));
    EXPECT_EQ(owed.size(), 0u);
}

TEST_F(SerialTermios, DropsTheWaitingLinesAndKeepsALineStillComing) {
    port->open();
    const std::string sent = "boot v2\n{\"RetCode\": 0}\nhalf a ";
    send(sent);
    // Everything sent is there before the drop looks (it never waits).
    awaitInput(static_cast<int>(sent.size()));
    EXPECT_EQ(port->dropWaitingLines(), "boot v2\n{\"RetCode\": 0}\n");
    EXPECT_EQ(port->dropWaitingLines(), "");
    send("line\n");
    EXPECT_EQ(port->readline(), "half a line\n");
    // A line read leaves what follows its line feed, which the drop takes too.
    send("one\ntwo\n");
    awaitInput(8);
    EXPECT_EQ(port->readline(), "one\n");
    EXPECT_EQ(port->dropWaitingLines(), "two\n");
    port->close();
    EXPECT_THROW(port->dropWaitingLines(), SerialError);
}

TEST_F(SerialHorizonFixture, SerialConnDropsWaitingOutputAndLogsTheRepliesInIt) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    wire.waiting = "chatter\n{\"RetCode\": 0, \"RetData\": [7]}\n\xff\n{half";
    wire.lines = {"{\"RetCode\": 0, \"RetData\": [2]}\n"};
    auto r = c.sendCmd("B\n", RspType::RSP_INT, 0.0);
    EXPECT_EQ(r->RetData, Value(2));
    EXPECT_EQ(wire.waiting, "{half");  // a line still coming stays for the next read
    EXPECT_EQ(drop(wire.calls, wire.calls.size() - 3),
              (std::vector<std::string>{"drop", "write:B\n", "readline"}));
    EXPECT_EQ(messages(*sink, LogLevel::WARNING),
              std::vector<std::string>{"Dropped a late reply: {\"RetCode\": 0, \"RetData\": [7]}"});
    EXPECT_TRUE(logged(*sink, LogLevel::DEBUG, "Dropped unread input: b'chatter\\n'"));
    EXPECT_TRUE(logged(*sink, LogLevel::DEBUG, "Dropped unread input: b'\\xff\\n'"));
    EXPECT_EQ(c.owedReplies(), 0u);
}

TEST_F(SerialHorizonFixture, SerialConnKeepsEachReplyWithItsCommand) {
    ComPortConn c("/dev/fake", fakeFactory(wire));
    ASSERT_TRUE(c.initConnection(false));
    // Three writes go unanswered (the call gives up); their replies come late, while the next
    // call waits for its turn, and only then is its command written.
    auto r = c.sendCmd("A\n", RspType::RSP_INT, 0.0);
    EXPECT_EQ(r->RetMsg, Value("Empty data from ComPort!"));
    EXPECT_EQ(c.owedReplies(), 3u);
    wire.calls.clear();
    wire.lines = {result(1), result(1), result(1), result(2)};
    r = c.sendCmd("B\n", RspType::RSP_INT, 0.0);
    EXPECT_EQ(r->RetData, Value(2));
    EXPECT_EQ(wire.calls, (std::vector<std::string>{"drop", "readline", "drop", "readline", "drop",
                                                    "readline", "drop", "write:B\n", "readline"}));
    EXPECT_EQ(messages(*sink, LogLevel::WARNING).size(), 3u);
    // An RSP_NONE command is owed its reply as well, and written at once; the reading after it
    // gets its own.
    sink->clear();
    EXPECT_TRUE(c.sendCmd("A\n", RspType::RSP_NONE, 0.0)->ok());
    wire.lines = {result(1), result(2)};
    EXPECT_EQ(c.sendCmd("B\n", RspType::RSP_INT, 0.0)->RetData, Value(2));
    EXPECT_EQ(messages(*sink, LogLevel::WARNING),
              std::vector<std::string>{"Dropped a late reply: {\"RetCode\": 0, \"RetData\": [1]}"});
    EXPECT_EQ(c.owedReplies(), 0u);
    // A port opened anew keeps what is owed unless DTR restarted the device.
    c.sendCmd("A\n", RspType::RSP_NONE, 0.0);
    ASSERT_TRUE(c.closeConnection());
    ASSERT_TRUE(c.initConnection(false));
    EXPECT_EQ(c.owedReplies(), 1u);
    ASSERT_TRUE(c.initConnection(true));
    EXPECT_EQ(c.owedReplies(), 0u);
}

// A device that skipped the earlier call's writes answers the next command at once. Whatever came
// before (nothing, a late reply of the skipped command, an empty line), the next call writes its
// command only after the horizon and takes the reply that its own write brought.
TEST_F(SerialHorizonFixture, SerialConnNeverTakesAReplyOwedToAnEarlierCall) {
    const std::vector<std::vector<std::string>> before = {
        {}, {result(99)}, {result(99), "\n"}, {"\n", result(99), "\n"}};
    for (const auto& lines : before) {
        FakeWire w;
        ComPortConn c("/dev/fake", fakeFactory(w));
        ASSERT_TRUE(c.initConnection(false));
        c.sendCmd("A\n", RspType::RSP_INT, 0.0);  // three writes, none answered
        w.lines = {lines.begin(), lines.end()};
        w.onWrite = [&w](std::string_view data) {
            if (data == "B\n") w.lines.push_back(result(2));
        };
        sink->clear();
        auto r = c.sendCmd("B\n", RspType::RSP_INT, 0.0);
        EXPECT_EQ(r->RetCode, RetCode::OK);
        EXPECT_EQ(r->RetData, Value(2)) << lines.size();
        EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "write:B\n"), 1);
        EXPECT_TRUE(
            logged(*sink, LogLevel::WARNING,
                   fmt::format("No reply came for {} earlier command(s)", lines.empty() ? 3 : 2)));
        EXPECT_EQ(c.owedReplies(), 0u);
    }
}
