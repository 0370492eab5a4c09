// A serial port scripted in C++ for tests: every call is recorded (what a pseudo-terminal cannot
// show: DTR, the order of settings and open, permission errors, write time-outs), readline gives
// the lines the test queued in turn (nothing left: a time-out, which waits the read time-out on
// the scaled clock), the input already waiting before a write is what the test left in
// `waiting`, and hooks let a test act as the device when the port is opened, written to or
// closed.
#pragma once

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/serial_port.h"
#include "support/clock.h"

namespace quelvor::fakes {

using io::SerialError;
using io::SerialPort;
using io::SerialPortFactory;
using io::SerialPortPtr;

// What the ports made by one factory share with the test.
struct FakeWire {
    std::vector<std::string> calls;
    std::deque<std::string> lines;  // what readline gives in turn; nothing left: a time-out
    std::string waiting;            // what already waits when a write is about to go out
    // The drop of the waiting input hands back all of it, a line still coming included (the
    // ports keep that line for the next read; a port of another kind may not).
    bool dropsPartialLine = false;
    std::function<void(const std::string&)> onOpen;
    std::function<void(std::string_view)> onWrite;
    std::function<void()> onClose;
    bool dsr = false;
    int made = 0;
};

class FakePort : public SerialPort {
public:
    explicit FakePort(FakeWire& w) : w_(w) {}
    ~FakePort() override {
        if (open_) w_.calls.push_back("destroyed open");
    }

    void setPort(std::optional<std::string> name) override {
        port_ = std::move(name);
        w_.calls.push_back("port=" + port_.value_or("None"));
    }
    const std::optional<std::string>& port() const override { return port_; }
    void setBaudrate(int baud) override {
        baud_ = baud;
        w_.calls.push_back(fmt::format("baud={}", baud));
    }
    int baudrate() const override { return baud_; }
    void setTimeout(std::optional<double> s) override {
        timeout_ = s;
        w_.calls.push_back(fmt::format("timeout={}", s.value_or(-1)));
    }
    std::optional<double> timeout() const override { return timeout_; }
    void setWriteTimeout(std::optional<double> s) override { writeTimeout_ = s; }
    std::optional<double> writeTimeout() const override { return writeTimeout_; }
    void setDtr(bool on) override {
        dtr_ = on;
        w_.calls.push_back(fmt::format("dtr={}", int(on)));
    }
    bool dtr() const override { return dtr_; }
    bool xonxoff() const override { return false; }
    bool rtscts() const override { return false; }
    bool dsr() override { return w_.dsr; }

    void open() override {
        if (open_) throw SerialError("already open");
        if (w_.onOpen) w_.onOpen(port_.value_or(""));
        open_ = true;
        w_.calls.push_back("open");
    }
    void close() override {
        w_.calls.push_back("close");
        if (w_.onClose) w_.onClose();
        open_ = false;
    }
    bool isOpen() const override { return open_; }
    std::string read(std::size_t n) override {
        w_.calls.push_back(fmt::format("read({})", n));
        return "";
    }
    std::string readline() override {
        w_.calls.push_back("readline");
        if (w_.lines.empty()) {
            support::Clock::sleep(timeout_.value_or(0));
            return "";
        }
        std::string l = w_.lines.front();
        w_.lines.pop_front();
        return l;
    }
    std::string dropWaitingLines() override {
        w_.calls.push_back("drop");
        if (w_.dropsPartialLine) return std::exchange(w_.waiting, {});
        const std::size_t lf = w_.waiting.rfind('\n');
        if (lf == std::string::npos) return {};
        std::string dropped = w_.waiting.substr(0, lf + 1);
        w_.waiting.erase(0, lf + 1);
        return dropped;
    }
    std::size_t write(std::string_view data) override {
        w_.calls.push_back("write:" + std::string(data));
        if (w_.onWrite) w_.onWrite(data);
        return data.size();
    }
    void flush() override { w_.calls.push_back("flush"); }

private:
    FakeWire& w_;
    std::optional<std::string> port_;
    int baud_ = 9600;
    std::optional<double> timeout_, writeTimeout_;
    bool dtr_ = true;
    bool open_ = false;
};

inline SerialPortFactory fakeFactory(FakeWire& w) {
    return [&w]() -> SerialPortPtr {
        ++w.made;
        return std::make_unique<FakePort>(w);
    };
}

}  // namespace quelvor::fakes
