// The TCP socket's system-independent part: the time-out setting and its checks (the system's
// socket: tcp_socket.cpp, tcp_socket_win.cpp).
#include <cmath>

#include "io/tcp_socket.h"
#include "support/errors.h"

namespace quelvor::io {

void TcpSocket::checkTimeout(std::optional<double> seconds) {
    if (seconds) {
        if (std::isnan(*seconds)) throw ValueError("Invalid value NaN (not a number)");
        if (*seconds < 0) throw ValueError("Timeout value out of range");
        if (!std::isfinite(*seconds))
            throw ValueError("timestamp too large to convert to C _PyTime_t");
    }
}

void TcpSocket::setTimeout(std::optional<double> seconds) {
    checkTimeout(seconds);
    requireOpen();
    // The socket itself stays blocking: every wait is bounded by its own deadline.
    timeout_ = seconds;
}

}  // namespace quelvor::io
