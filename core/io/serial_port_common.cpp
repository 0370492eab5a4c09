// The serial port list's system-independent part: the hardware-id text, the sorting and the
// list that tests put in place of the host's (the host's own list and the port class:
// serial_port.cpp, serial_port_win.cpp).
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "io/serial_port.h"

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

}  // namespace quelvor::io
