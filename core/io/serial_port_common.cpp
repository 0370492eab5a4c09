// The serial layer's system-independent part: the port's settings and its buffered reads
// (serial_port_base.h), the hardware-id text, the sorting and the list that tests put in place
// of the host's (the host's own list and the system's port: serial_port.cpp,
// serial_port_win.cpp).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "io/serial_port.h"
#include "io/serial_port_base.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::io {

namespace {

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::vector<SerialPortInfo>>& overrideList() {
    static std::optional<std::vector<SerialPortInfo>> list;
    return list;
}

}  // namespace

std::string usbHardwareId(int vid, int pid, std::string_view serial, std::string_view location) {
    std::string id = fmt::format("USB VID:PID={:04X}:{:04X}", vid & 0xFFFF, pid & 0xFFFF);
    if (!serial.empty()) id += fmt::format(" SER={}", serial);
    if (!location.empty()) id += fmt::format(" LOCATION={}", location);
    return id;
}

std::vector<SerialPortInfo> listSerialPorts() {
    std::optional<std::vector<SerialPortInfo>> given;
    {
        std::lock_guard lock(overrideMutex());
        given = overrideList();
    }
    std::vector<SerialPortInfo> ports = given ? std::move(*given) : hostSerialPorts();
    std::stable_sort(
        ports.begin(), ports.end(),
        [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.device < b.device; });
    return ports;
}

void setSerialPortListOverride(std::optional<std::vector<SerialPortInfo>> ports) {
    std::lock_guard lock(overrideMutex());
    overrideList() = std::move(ports);
}

// ---- the buffered port -----------------------------------------------------------------------

void BufferedSerialPort::setBaudrate(int baud) {
    checkBaudrate(baud);
    baud_ = baud;
    if (isOpen()) configure();
}

namespace {

void checkTimeout(std::optional<double> seconds) {
    if (seconds && (!std::isfinite(*seconds) || *seconds < 0))
        throw ValueError("invalid serial time-out: " + support::floatRepr(*seconds));
}

}  // namespace

void BufferedSerialPort::setTimeout(std::optional<double> seconds) {
    checkTimeout(seconds);
    timeout_ = seconds;
}

void BufferedSerialPort::setWriteTimeout(std::optional<double> seconds) {
    checkTimeout(seconds);
    writeTimeout_ = seconds;
}

void BufferedSerialPort::setDtr(bool on) {
    dtr_ = on;
    if (isOpen()) applyDtr();
}

void BufferedSerialPort::requireOpen() const {
    if (!isOpen()) throw SerialError("serial port is not open");
}

std::optional<double> BufferedSerialPort::deadlineAfter(std::optional<double> seconds) {
    if (!seconds) return std::nullopt;
    return support::Clock::monotonic() + support::Clock::scaled(*seconds);
}

std::string BufferedSerialPort::read(std::size_t n) {
    requireOpen();
    // Bytes a line read took in beyond its line feed come first.
    std::string out = takePending(n);
    auto deadline = deadlineAfter(timeout_);
    support::BlockingRegion region;
    while (out.size() < n) {
        char buf[256];
        std::size_t want = std::min(n - out.size(), sizeof buf);
        if (!readSome(buf, want, deadline, out)) break;
    }
    return out;
}

std::string BufferedSerialPort::readline() {
    requireOpen();
    std::size_t scanned = 0;
    const auto total = deadlineAfter(kLineSeconds);
    support::BlockingRegion region;
    while (true) {
        if (std::size_t lf = pending_.find('\n', scanned); lf != std::string::npos)
            return takePending(lf + 1);
        scanned = pending_.size();
        if (pending_.size() >= kMaxLine) {
            pending_.clear();
            throw SerialError("line longer than " + std::to_string(kMaxLine) + " bytes");
        }
        // The line ends when the device pauses for the read time-out; a device that never
        // pauses and never ends its line meets the total deadline.
        auto pause = deadlineAfter(timeout_);
        if (pause && total && *total < *pause) pause = total;
        char buf[4096];
        std::size_t want = std::min(sizeof buf, kMaxLine - pending_.size());
        if (!readSome(buf, want, pause ? pause : total, pending_)) {
            if (total && support::Clock::monotonic() >= *total && !pending_.empty()) {
                pending_.clear();
                throw SerialTimeoutError("line read deadline passed");
            }
            return takePending(pending_.size());
        }
    }
}

std::string BufferedSerialPort::dropWaitingLines() {
    requireOpen();
    // A deadline already passed: each read takes what is there and never waits.
    const std::optional<double> now = support::Clock::monotonic();
    char buf[4096];
    try {
        while (pending_.size() < kMaxLine &&
               readSome(buf, std::min(sizeof buf, kMaxLine - pending_.size()), now, pending_)) {
        }
    } catch (const SerialError&) {
        // A port gone bad is reported by the write or read that follows, as without the drop.
    }
    const std::size_t lf = pending_.rfind('\n');
    return lf == std::string::npos ? std::string() : takePending(lf + 1);
}

std::string BufferedSerialPort::takePending(std::size_t n) {
    std::string out = pending_.substr(0, n);
    pending_.erase(0, out.size());
    return out;
}

}  // namespace quelvor::io
