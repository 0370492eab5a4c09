// The TCP socket's system-independent part: the time-out setting and its checks (the system's
// socket: tcp_socket.cpp, tcp_socket_win.cpp).
#include "io/tcp_socket.h"
#include "support/clock.h"
#include "support/errors.h"

namespace quelvor::io {

void TcpSocket::checkTimeout(std::optional<double> seconds) {
    if (seconds) {
        // As a Python socket's settimeout: the time-out must fit the clock's 64-bit
        // nanoseconds (either sign) before its sign is looked at.
        if (std::isnan(*seconds)) throw ValueError("Invalid value NaN (not a number)");
        if (!support::Clock::fitsNanoseconds(*seconds))
            throw OverflowError("timestamp out of range for platform time_t");
        if (*seconds < 0) throw ValueError("Timeout value out of range");
    }
}

void TcpSocket::setTimeout(std::optional<double> seconds) {
    checkTimeout(seconds);
    requireOpen();
    // The socket itself stays blocking: every wait is bounded by its own deadline.
    timeout_ = seconds;
}

}  // namespace quelvor::io
