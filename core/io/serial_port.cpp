#include "io/serial_port.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>
#include <utility>

#include "io/serial_port_base.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::io {

namespace {

std::string errnoText(int errnum) {
    return osErrorFromErrno(errnum).text();
}

speed_t speedOf(int baud) {
    static constexpr std::pair<int, speed_t> table[] = {
        {50, B50},         {75, B75},         {110, B110},        {134, B134},
        {150, B150},       {200, B200},       {300, B300},        {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},      {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},    {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800},  {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}};
    for (auto [rate, speed] : table)
        if (rate == baud) return speed;
    throw SerialError("unsupported baud rate: " + std::to_string(baud));
}

// Milliseconds left until deadline for poll(); -1 waits without limit.
int pollWait(std::optional<double> deadline) {
    if (!deadline) return -1;
    double left = *deadline - support::Clock::monotonic();
    if (!(left > 0)) return 0;  // also a deadline that is not a number
    double ms = std::ceil(left * 1000);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// A port of the POSIX terminal interface: raw mode, 8 data bits, no parity, one stop bit, no
// flow control. Pseudo-terminals have no modem lines, so their ENOTTY/EINVAL on the modem-line
// requests is not an error.
class TermiosPort final : public BufferedSerialPort {
public:
    ~TermiosPort() override { closeFd(); }

    bool dsr() override {
        int lines = 0;
        if (!isOpen() || ::ioctl(fd_, TIOCMGET, &lines) != 0) return false;
        return (lines & TIOCM_DSR) != 0;
    }

    void open() override {
        if (!port_) throw SerialError("serial port has no name");
        if (isOpen()) throw SerialError("serial port " + *port_ + " is already open");
        int fd;
        {
            support::BlockingRegion region;
            fd = ::open(port_->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        }
        if (fd < 0) {
            int e = errno;
            if (e == EACCES || e == EPERM)
                throw SerialPermissionError(e, osErrorFromErrno(e).what() + (": '" + *port_ + "'"));
            throw SerialError("could not open port " + *port_ + ": " + errnoText(e), e);
        }
        fd_ = fd;
        // A port that cannot be set up is not left open.
        struct CloseUnlessDone {
            TermiosPort* port;
            bool done = false;
            ~CloseUnlessDone() {
                if (!done) port->closeFd();
            }
        } guard{this};
        configure();
        // The kernel raises DTR on every open of a tty (and lowers it on the last close), so a
        // port cannot be opened with DTR low: it is cleared right after the open, which leaves a
        // short pulse on the line. A device whose reset follows DTR may see it.
        applyDtr();
        guard.done = true;
    }

    void close() override {
        // Closing a real port may wait for its output to drain.
        support::BlockingRegion region;
        closeFd();
    }

    bool isOpen() const override { return fd_ >= 0; }

    std::size_t write(std::string_view data) override {
        requireOpen();
        auto deadline = deadlineAfter(writeTimeout_);
        std::size_t done = 0;
        support::BlockingRegion region;
        while (done < data.size()) {
            ssize_t w = ::write(fd_, data.data() + done, data.size() - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                int e = errno;
                throw SerialError("write failed: " + errnoText(e), e);
            }
            if (deadline && pollWait(deadline) == 0) throw SerialTimeoutError();
            if (!pollSlice(POLLOUT, deadline, "write failed: ")) support::checkInterrupt();
        }
        return done;
    }

    void flush() override {
        requireOpen();
        support::BlockingRegion region;
        while (::tcdrain(fd_) != 0) {
            if (errno == EINTR) continue;
            int e = errno;
            throw SerialError("flush failed: " + errnoText(e), e);
        }
    }

private:
    void closeFd() {
        dropPending();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void checkBaudrate(int baud) const override { speedOf(baud); }

    void configure() override {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) {
            int e = errno;
            throw SerialError("could not configure port " + *port_ + ": " + errnoText(e), e);
        }
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8;
        t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        speed_t speed = speedOf(baud_);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
            int e = errno;
            throw SerialError("could not configure port " + *port_ + ": " + errnoText(e), e);
        }
    }

    void applyDtr() override {
        int bits = TIOCM_DTR;
        if (::ioctl(fd_, dtr_ ? TIOCMBIS : TIOCMBIC, &bits) == 0) return;
        if (errno == ENOTTY || errno == EINVAL) return;  // no modem lines (pseudo-terminal)
        int e = errno;
        throw SerialError("could not set DTR on " + *port_ + ": " + errnoText(e), e);
    }

    // Waits for input until deadline and appends what one read gives (at most want bytes).
    // One wait for events of at most one slice (so that an interruption, Ctrl-C, is seen while
    // waiting) and at most until the deadline; true when the port is ready.
    bool pollSlice(short events, std::optional<double> deadline, const char* failure) const {
        pollfd p{fd_, events, 0};
        int wait = pollWait(deadline);
        int r = ::poll(
            &p, 1,
            wait < 0 ? support::kInterruptPollMs : std::min(wait, support::kInterruptPollMs));
        if (r < 0 && errno != EINTR) {
            int e = errno;
            throw SerialError(failure + errnoText(e), e);
        }
        return r > 0;
    }

    // False when the time-out passed first.
    bool readSome(char* buf, std::size_t want, std::optional<double> deadline,
                  std::string& out) override {
        while (true) {
            // Nothing by the deadline only when this wait reaches it: after a shorter slice the
            // clock may have passed the deadline (a paused thread) with input come in time.
            const bool toDeadline = deadline && pollWait(deadline) <= support::kInterruptPollMs;
            if (!pollSlice(POLLIN, deadline, "read failed: ")) {
                if (toDeadline && pollWait(deadline) == 0) return false;
                support::checkInterrupt();
                continue;
            }
            ssize_t got = ::read(fd_, buf, want);
            if (got > 0) {
                out.append(buf, static_cast<std::size_t>(got));
                return true;
            }
            if (got == 0)
                throw SerialError("device reports data to read but gave none (disconnected?)");
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            int e = errno;
            throw SerialError("read failed: " + errnoText(e), e);
        }
    }

    std::atomic<int> fd_ = -1;  // read without the owner's lock by inspection views
};

// ---- the host's port list (libserialport) -------------------------------------------------------

std::string orText(const char* s, const char* fallback) {
    return s && *s ? std::string(s) : std::string(fallback);
}

SerialPortInfo describe(sp_port* port) {
    SerialPortInfo info{orText(sp_get_port_name(port), ""),
                        orText(sp_get_port_description(port), "n/a"), "n/a"};
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB) {
        int vid = 0, pid = 0, bus = 0, address = 0;
        if (sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
            std::string location;
            if (sp_get_port_usb_bus_address(port, &bus, &address) == SP_OK)
                location = fmt::format("{}-{}", bus, address);
            info.hwid = usbHardwareId(vid, pid, orText(sp_get_port_usb_serial(port), ""), location);
        }
    }
    return info;
}

}  // namespace

std::vector<SerialPortInfo> hostSerialPorts() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* msg = sp_last_error_message();
        std::string text = msg ? msg : "unknown error";
        if (msg) sp_free_error_message(msg);
        throw SerialError("could not list serial ports: " + text);
    }
    std::vector<SerialPortInfo> ports;
    for (sp_port** p = list; *p; ++p) ports.push_back(describe(*p));
    sp_free_port_list(list);
    return ports;
}

SerialPortPtr makeTermiosPort() {
    return std::make_unique<TermiosPort>();
}

SerialPortFactory defaultSerialPortFactory() {
    return &makeTermiosPort;
}

}  // namespace quelvor::io
