// The serial port layer: a port object with the settings and operations the serial scanner and
// the serial connection use, its POSIX termios implementation, and the lister of the host's
// serial ports with their USB hardware ids. Everything operating-system specific about serial
// ports lives behind this interface (serial_port.cpp).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace quelvor::io {

// A failure of the serial layer: a missing or busy port, a refused open, a failed read or
// write, a port that went away. Its message carries the system's error text where there is one;
// osErrno() gives the number (0 when none).
class SerialError : public OSError {
public:
    explicit SerialError(const std::string& message, int osErrno = 0)
        : OSError(0, message), osErrno_(osErrno) {}
    int osErrno() const noexcept { return osErrno_; }

protected:
    // An error that stands for the operating system's error of that number (as Python's
    // OSError(errno, text) does).
    SerialError(int errnum, const std::string& message, std::nullptr_t)
        : OSError(errnum, message), osErrno_(errnum) {}

private:
    int osErrno_;
};

// A write that did not finish within the port's write time-out.
class SerialTimeoutError : public SerialError {
public:
    explicit SerialTimeoutError(const std::string& message = "Write timeout")
        : SerialError(message) {}
};

// Opening a port was refused by the operating system's access rights: errno 13 (EACCES, "access
// denied") or another number (EPERM). Its text is "[Errno N] <message>".
class SerialPermissionError : public SerialError {
public:
    SerialPermissionError(int errnum, const std::string& message)
        : SerialError(errnum, message, nullptr) {}
};

// One serial port. Settings may be changed before and after opening; a setting changed on an
// open port takes effect at once. Destroying an open port closes it. Time-outs are in seconds: none
// waits without limit, 0 does not wait. Every wait is scaled by support::Clock and runs inside a
// blocking region.
class SerialPort {
public:
    virtual ~SerialPort() = default;

    virtual void setPort(std::optional<std::string> name) = 0;
    virtual const std::optional<std::string>& port() const = 0;
    virtual void setBaudrate(int baud) = 0;
    virtual int baudrate() const = 0;
    // Read time-out; throws ValueError for a negative or non-finite value.
    virtual void setTimeout(std::optional<double> seconds) = 0;
    virtual std::optional<double> timeout() const = 0;
    virtual void setWriteTimeout(std::optional<double> seconds) = 0;
    virtual std::optional<double> writeTimeout() const = 0;
    // The DTR output line: asserted when true.
    virtual void setDtr(bool on) = 0;
    virtual bool dtr() const = 0;

    // Flow-control settings (always off here) and the DSR input line, for the debug line.
    virtual bool xonxoff() const = 0;
    virtual bool rtscts() const = 0;
    virtual bool dsr() = 0;

    // Throws SerialPermissionError when access is denied, SerialError for any other failure
    // (no name, no such port, already open).
    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Up to n bytes; fewer when the read time-out passes first.
    virtual std::string read(std::size_t n) = 0;
    // Bytes up to and including a line feed, or what arrived before no further byte came within
    // the read time-out (possibly nothing).
    virtual std::string readline() = 0;
    // Drops the complete lines that already wait in the input, without waiting for more, and
    // gives them; a line still arriving (no line feed yet) stays for the next read. Throws
    // SerialError on a closed port; a failure of an open one is left to the next write or read.
    virtual std::string dropWaitingLines() = 0;
    // Writes all bytes; SerialTimeoutError when the write time-out passes first.
    virtual std::size_t write(std::string_view data) = 0;
    // Waits until all written bytes have been sent.
    virtual void flush() = 0;
};

using SerialPortPtr = std::unique_ptr<SerialPort>;
using SerialPortFactory = std::function<SerialPortPtr()>;

// A port of the termios layer, closed, with 9600 baud, no time-outs and DTR asserted.
SerialPortPtr makeTermiosPort();
// The factory that the scanner and the connection use unless they are given another.
SerialPortFactory defaultSerialPortFactory();

// One entry of the host's port list.
struct SerialPortInfo {
    std::string device;       // the name to open ("/dev/ttyUSB0")
    std::string description;  // the product text, or "n/a"
    std::string hwid;         // "USB VID:PID=1A86:7523 SER=... LOCATION=..." for a USB port
};

using SerialPortLister = std::function<std::vector<SerialPortInfo>()>;

// The host's serial ports, sorted by device name. Throws SerialError when the operating system
// cannot list them. Gives the test override instead when one is set.
std::vector<SerialPortInfo> listSerialPorts();
// The host's own list, unsorted, without the test override.
std::vector<SerialPortInfo> hostSerialPorts();
// Replaces the host's list (tests list pseudo-terminals); nullopt restores the real lister.
void setSerialPortListOverride(std::optional<std::vector<SerialPortInfo>> ports);

// The hardware-id text of a USB port, as listSerialPorts builds it: the ids as four upper-case
// hexadecimal digits; serial and location only when known.
std::string usbHardwareId(int vid, int pid, std::string_view serial, std::string_view location);

}  // namespace quelvor::io
