// Serial-port discovery: power detectors behind a USB-serial bridge, identified by their answer
// to "IDN?".
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/serial_port.h"
#include "linkhub/scanner.h"

namespace quelvor::linkhub {

using io::SerialError;
using io::SerialPermissionError;
using io::SerialPort;
using io::SerialPortFactory;
using io::SerialPortInfo;
using io::SerialPortLister;

class ComPortScanner : public DevScanner {
public:
    ComPortScanner();
    // With another port factory and port lister (tests).
    ComPortScanner(SerialPortFactory factory, SerialPortLister lister);

    // Probes every port whose hardware id is one of the known bridges. The argument is ignored
    // (Python: scan() without arguments).
    commonkit::RetPtr scan(const support::Value& scanMode) override;
    commonkit::RetPtr scan() { return scan(support::Value()); }

    std::string typeName() const override { return "_ComPortScanner"; }

    // Bridges whose ports are probed: substrings of the hardware-id text.
    static constexpr const char* kKnownBridges[] = {"VID:PID=1A86:7523", "VID:PID=2341:0043"};
    static constexpr double kReadTimeout = 0.5;
    static constexpr int kBaudrate = 115200;
    static constexpr int kTries = 3;

private:
    // Sends "IDN?" up to three times on an open port; the record when a detector answered.
    std::optional<std::string> identify(SerialPort& port, const std::string& portName);

    SerialPortFactory factory_;
    SerialPortLister lister_;
};

}  // namespace quelvor::linkhub
