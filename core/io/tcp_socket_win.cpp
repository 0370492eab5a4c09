// Windows back end of the TCP socket layer (Winsock). The socket is non-blocking from the start
// (Windows has no per-call MSG_DONTWAIT); every wait is a select() of at most one interrupt
// slice, inside a blocking region, until the deadline, so a send, a receive or a connect never
// outlasts it and Ctrl-C is seen while waiting. Keep-alive is the socket control
// SIO_KEEPALIVE_VALS (on, idle time and interval in milliseconds).
#include <winsock2.h>
// (after winsock2.h, whose types it uses)
#include <mstcpip.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "io/tcp_socket.h"
#include "io/winsock.h"
#include "support/blocking.h"

namespace quelvor::io {

namespace {

SOCKET sock(int fd) {
    return winsock::toSocket(fd);
}

bool wouldBlock(int err) {
    return err == WSAEWOULDBLOCK || err == WSAEINPROGRESS || err == WSAEINTR;
}

// Sends and receives of one call are limited to what an int counts.
int chunk(std::size_t n) {
    return static_cast<int>(std::min<std::size_t>(n, 1u << 30));
}

}  // namespace

TcpSocket::TcpSocket() {
    winsock::start();
    // Not inherited by programs this process starts.
    fd_ = winsock::toInt(
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
    u_long on = 1;
    if (::ioctlsocket(sock(fd_), FIONBIO, &on) == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        ::closesocket(sock(fd_));
        fd_ = -1;
        winsock::fail(err);
    }
}

TcpSocket::~TcpSocket() {
    if (fd_ >= 0) ::closesocket(sock(fd_));
}

int TcpSocket::requireOpen() const {
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
    return fd_;
}

void TcpSocket::setNoDelay(bool on) {
    setOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

void TcpSocket::setOption(int level, int option, int value) {
    if (::setsockopt(sock(requireOpen()), level, option, reinterpret_cast<const char*>(&value),
                     sizeof value) == SOCKET_ERROR)
        winsock::fail();
}

int TcpSocket::option(int level, int option) const {
    int value = 0;
    int len = sizeof value;
    if (::getsockopt(sock(requireOpen()), level, option, reinterpret_cast<char*>(&value), &len) ==
        SOCKET_ERROR)
        winsock::fail();
    return value;
}

void TcpSocket::applyKeepAlive(const KeepAliveSetting& s) {
    if (s.name == "SIO_KEEPALIVE_VALS") {
        if (s.values.size() != 3) throw ValueError("SIO_KEEPALIVE_VALS takes three values");
        tcp_keepalive vals{};
        vals.onoff = static_cast<ULONG>(s.values[0]);
        vals.keepalivetime = static_cast<ULONG>(s.values[1]);
        vals.keepaliveinterval = static_cast<ULONG>(s.values[2]);
        DWORD returned = 0;
        if (::WSAIoctl(sock(requireOpen()), SIO_KEEPALIVE_VALS, &vals, sizeof vals, nullptr, 0,
                       &returned, nullptr, nullptr) == SOCKET_ERROR)
            winsock::fail();
        return;
    }
    int value = s.values.empty() ? 0 : static_cast<int>(s.values.front());
    if (s.name == "SO_KEEPALIVE") return setOption(SOL_SOCKET, SO_KEEPALIVE, value);
    throw NotImplementedError("keep-alive setting " + s.name + " is not available on this system");
}

bool TcpSocket::waitFor(short events, Deadline deadline) const {
    support::BlockingRegion region;
    for (;;) {
        // Not ready by the deadline only when this wait reaches it: after a shorter slice the
        // clock may have passed the deadline (a paused thread) with the event come in time.
        const std::optional<double> left = deadline.remaining();
        const bool toDeadline = left && *left * 1000.0 <= support::kInterruptPollMs;
        // In slices, so that an interruption (Ctrl-C) is seen while waiting.
        if (winsock::waitFor(sock(fd_), events & POLLIN, events & POLLOUT,
                             deadline.pollMillis(support::kInterruptPollMs)))
            return true;
        if (toDeadline && deadline.expired()) return false;
        support::checkInterrupt();
    }
}

void TcpSocket::connect(const std::string& host, int port, Deadline deadline) {
    if (port < 0 || port > 65535) throw ValueError("connect(): port must be 0-65535.");
    // The system would read the name only up to the NUL: another host than the one given.
    if (host.find('\0') != std::string::npos)
        throw TypeError("host name must not contain null character");
    SOCKET s = sock(requireOpen());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(port));
    addr.sin_addr = winsock::resolveIPv4(host, SOCK_STREAM);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        if (!wouldBlock(err)) winsock::fail(err);
        // The connect goes on; its outcome is waited for by the deadline, interruptibly. A
        // refused connect shows as an exceptional condition, with its error in SO_ERROR.
        if (!waitFor(POLLOUT, deadline)) throw TimeoutError("timed out");
        int len = sizeof err;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) ==
            SOCKET_ERROR)
            winsock::fail();
        if (err != 0) winsock::fail(err);
    }
    connected_ = true;
}

void TcpSocket::sendAll(std::string_view data) {
    sendAll(data, Deadline::afterOptional(timeout_));
}

void TcpSocket::sendAll(std::string_view data, Deadline deadline) {
    SOCKET s = sock(requireOpen());
    std::size_t done = 0;
    do {
        int n = ::send(s, data.data() + done, chunk(data.size() - done), 0);
        if (n != SOCKET_ERROR) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        int err = ::WSAGetLastError();
        if (!wouldBlock(err)) winsock::fail(err);
        if (deadline.expired() || !waitFor(POLLOUT, deadline)) throw TimeoutError("timed out");
    } while (done < data.size());
}

std::string TcpSocket::recv(std::size_t maxBytes) {
    return receive(maxBytes, Deadline::afterOptional(timeout_), false);
}

std::string TcpSocket::receive(std::size_t maxBytes, Deadline deadline, bool /*fullSlice*/) {
    SOCKET s = sock(requireOpen());
    if (maxBytes == 0) return {};
    char small[kSmallReceive];
    std::unique_ptr<char[]> large;
    char* buf = small;
    if (maxBytes > sizeof small) {
        // A large size: once data is there, the buffer is sized by what waits.
        if (!waitFor(POLLIN, deadline)) throw TimeoutError("timed out");
        u_long waiting = 0;
        if (::ioctlsocket(s, FIONREAD, &waiting) == SOCKET_ERROR) waiting = 0;
        maxBytes = std::min(maxBytes,
                            std::max<std::size_t>(static_cast<std::size_t>(waiting), sizeof small));
        if (maxBytes > sizeof small) {
            large.reset(new char[maxBytes]);
            buf = large.get();
        }
    }
    // Past the deadline the wait still looks once, for bytes that came in time; a receive after
    // such a look that finds nothing ends the call.
    for (bool lookedLate = false;;) {
        int n = ::recv(s, buf, chunk(maxBytes), 0);
        if (n != SOCKET_ERROR) return std::string(buf, static_cast<std::size_t>(n));
        int err = ::WSAGetLastError();
        if (!wouldBlock(err)) winsock::fail(err);
        if (lookedLate) throw TimeoutError("timed out");
        lookedLate = deadline.expired();
        if (!waitFor(POLLIN, deadline)) throw TimeoutError("timed out");
    }
}

std::size_t TcpSocket::discardPending(std::string* dropped, std::size_t keep, Deadline until,
                                      bool* cutShort) {
    if (cutShort) *cutShort = false;
    if (fd_ < 0) return 0;
    std::size_t total = 0;
    char piece[16384];
    // One read of what waits; false when nothing more does, the peer closed (the next receive
    // reports it) or the link failed (the next send reports it).
    auto dropOne = [&] {
        int n = ::recv(sock(fd_), piece, sizeof piece, 0);
        if (n <= 0) return false;
        total += static_cast<std::size_t>(n);
        if (dropped && dropped->size() < keep)
            dropped->append(piece, std::min(static_cast<std::size_t>(n), keep - dropped->size()));
        return true;
    };
    // The usual case, nothing waiting, costs one read.
    if (!dropOne()) return total;
    // More may come while it is dropped: the rest runs without the interpreter, in slices that
    // let an interruption through, and ends at `until` however long the peer keeps sending.
    for (;;) {
        bool more = true;
        {
            support::BlockingRegion region;
            const auto sliceEnd =
                Deadline::Clock::now() + std::chrono::milliseconds(support::kInterruptPollMs / 2);
            while ((more = dropOne()) && !until.expired() && Deadline::Clock::now() < sliceEnd) {
            }
        }
        if (!more) return total;
        if (until.expired()) {
            if (cutShort) *cutShort = true;
            return total;
        }
        support::checkInterrupt();
    }
}

void TcpSocket::close() {
    if (fd_ < 0) return;
    SOCKET s = sock(fd_);
    fd_ = -1;
    connected_ = false;
    // The handle is released whatever closesocket reports; a reset peer is no error here.
    if (::closesocket(s) == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        if (err != WSAECONNRESET && err != WSAEINTR) winsock::fail(err);
    }
}

bool TcpSocket::established() const {
    if (fd_ < 0 || !connected_) return false;
    SOCKET s = sock(fd_);
    sockaddr_in peer{};
    int len = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) == SOCKET_ERROR) return false;
    // Readable with nothing to read is a closed end; a reset shows as an error of the peek.
    try {
        if (!winsock::waitFor(s, true, false, 0)) return true;
    } catch (const OSError&) {
        return false;
    }
    char c;
    int n = ::recv(s, &c, 1, MSG_PEEK);
    if (n == 0) return false;
    if (n == SOCKET_ERROR) return wouldBlock(::WSAGetLastError());
    return true;
}

std::pair<std::string, int> TcpSocket::peerName() const {
    sockaddr_in peer{};
    int len = sizeof peer;
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
    if (::getpeername(sock(fd_), reinterpret_cast<sockaddr*>(&peer), &len) == SOCKET_ERROR)
        winsock::fail();
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    return {text, ntohs(peer.sin_port)};
}

std::string TcpSocket::describe() const {
    if (fd_ < 0) return "<TCP socket, closed>";
    auto show = [](const sockaddr_in& a) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
    };
    std::string out = "<TCP socket fd=" + std::to_string(fd_);
    sockaddr_in local{}, peer{};
    int len = sizeof local;
    if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&local), &len) == 0)
        out += ", local " + show(local);
    len = sizeof peer;
    if (::getpeername(sock(fd_), reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        out += ", remote " + show(peer);
    else
        out += ", not connected";
    return out + ">";
}

}  // namespace quelvor::io
