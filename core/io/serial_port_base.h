// The part of a serial port that is the same on every system: its settings, and reads in chunks
// into the port's own buffer over the one read primitive of the system's layer (readSome). The
// termios layer (serial_port.cpp) and the COM layer (serial_port_win.cpp) derive from it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "io/serial_port.h"

namespace quelvor::io {

class BufferedSerialPort : public SerialPort {
public:
    void setPort(std::optional<std::string> name) override { port_ = std::move(name); }
    const std::optional<std::string>& port() const override { return port_; }
    void setBaudrate(int baud) override;
    int baudrate() const override { return baud_; }
    // Read time-out; throws ValueError for a negative or non-finite value.
    void setTimeout(std::optional<double> seconds) override;
    std::optional<double> timeout() const override { return timeout_; }
    void setWriteTimeout(std::optional<double> seconds) override;
    std::optional<double> writeTimeout() const override { return writeTimeout_; }
    void setDtr(bool on) override;
    bool dtr() const override { return dtr_; }
    bool xonxoff() const override { return false; }
    bool rtscts() const override { return false; }

    std::string read(std::size_t n) override;
    // Reads in chunks into the port's own buffer (one wait and one read per chunk, not per byte)
    // and gives the bytes up to the first line feed; what follows stays for the next read.
    std::string readline() override;
    std::string dropWaitingLines() override;

protected:
    // Throws SerialError for a rate the system's layer cannot set.
    virtual void checkBaudrate(int baud) const = 0;
    // Applies the settings to the open port.
    virtual void configure() = 0;
    virtual void applyDtr() = 0;
    // Waits for input until deadline (in slices that see an interruption) and appends what one
    // read gives, at most want bytes; false when the deadline passed with nothing read.
    virtual bool readSome(char* buf, std::size_t want, std::optional<double> deadline,
                          std::string& out) = 0;

    void requireOpen() const;
    // The clock reading when seconds (scaled by the test clock) have passed; none for none.
    static std::optional<double> deadlineAfter(std::optional<double> seconds);
    // Bytes read from the device that the caller has not had yet are dropped (on close).
    void dropPending() { pending_.clear(); }

    std::optional<std::string> port_;
    int baud_ = 9600;
    std::optional<double> timeout_;
    std::optional<double> writeTimeout_;
    bool dtr_ = true;

private:
    std::string takePending(std::size_t n);

    // A line read ends at the latest after this many seconds, and with an error at this length.
    static constexpr double kLineSeconds = 10;
    static constexpr std::size_t kMaxLine = std::size_t{1} << 20;

    std::string pending_;  // read from the device, not yet given to the caller
};

}  // namespace quelvor::io
