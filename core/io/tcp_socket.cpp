// POSIX back end of the TCP socket layer. The socket stays in non-blocking mode once it has a
// time-out; every blocking step waits with poll() for at most the time-out, so a send, a receive
// or a connect never outlasts it. Waits run inside a blocking region (other threads run on).
#include "io/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include "support/blocking.h"

namespace quelvor::io {

namespace {

#if defined(MSG_NOSIGNAL)
constexpr int kSendFlags = MSG_NOSIGNAL;  // a broken link is an error, not SIGPIPE
#else
constexpr int kSendFlags = 0;
#endif

[[noreturn]] void throwErrno(int err) {
    throw osErrorFromErrno(err);
}

}  // namespace

TcpSocket::TcpSocket() {
#if defined(SOCK_CLOEXEC)
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ >= 0) ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
#endif
    if (fd_ < 0) throwErrno(errno);
    // A blocking receive returns at least every slice, so that the wait can check the deadline
    // and a pending interruption without a poll() before each read.
    timeval slice{0, support::kInterruptPollMs * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
#if defined(SO_NOSIGPIPE)
    // A send on a broken link is an error, never a signal that ends the process.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

TcpSocket::~TcpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

int TcpSocket::requireOpen() const {
    if (fd_ < 0) throwErrno(EBADF);
    return fd_;
}

void TcpSocket::setNoDelay(bool on) {
    setOption(IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

void TcpSocket::setOption(int level, int option, int value) {
    if (::setsockopt(requireOpen(), level, option, &value, sizeof value) < 0) throwErrno(errno);
}

int TcpSocket::option(int level, int option) const {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(requireOpen(), level, option, &value, &len) < 0) throwErrno(errno);
    return value;
}

void TcpSocket::applyKeepAlive(const KeepAliveSetting& s) {
    int value = s.values.empty() ? 0 : static_cast<int>(s.values.front());
    if (s.name == "SO_KEEPALIVE") return setOption(SOL_SOCKET, SO_KEEPALIVE, value);
#if defined(__linux__)
    if (s.name == "TCP_KEEPIDLE") return setOption(IPPROTO_TCP, TCP_KEEPIDLE, value);
    if (s.name == "TCP_KEEPINTVL") return setOption(IPPROTO_TCP, TCP_KEEPINTVL, value);
    if (s.name == "TCP_KEEPCNT") return setOption(IPPROTO_TCP, TCP_KEEPCNT, value);
#endif
#if defined(__APPLE__)
    if (s.name == "TCP_KEEPALIVE") return setOption(IPPROTO_TCP, TCP_KEEPALIVE, value);
#endif
    throw NotImplementedError("keep-alive setting " + s.name + " is not available on this system");
}

bool TcpSocket::waitFor(short events, Deadline deadline) const {
    support::BlockingRegion region;
    for (;;) {
        pollfd p{fd_, events, 0};
        // Not ready by the deadline only when this wait reaches it: after a shorter slice the
        // clock may have passed the deadline (a paused thread) with the event come in time.
        const std::optional<double> left = deadline.remaining();
        const bool toDeadline = left && *left * 1000.0 <= support::kInterruptPollMs;
        // In slices, so that an interruption (Ctrl-C) is seen while waiting.
        int r = ::poll(&p, 1, deadline.pollMillis(support::kInterruptPollMs));
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) throwErrno(errno);
        if (toDeadline && deadline.expired()) return false;
        support::checkInterrupt();
    }
}

void TcpSocket::connect(const std::string& host, int port, Deadline deadline) {
    if (port < 0 || port > 65535) throw ValueError("connect(): port must be 0-65535.");
    // The system would read the name only up to the NUL: another host than the one given.
    if (host.find('\0') != std::string::npos)
        throw TypeError("host name must not contain null character");
    int fd = requireOpen();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        int rc;
        {
            support::BlockingRegion region;
            rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
        }
        if (rc != 0) throw OSError(rc, ::gai_strerror(rc));
        addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        ::freeaddrinfo(found);
    }
    // The connect runs non-blocking and its outcome is waited for (by the deadline, and
    // interruptibly); the socket's own mode is restored afterwards.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) throwErrno(errno);
    const bool switchMode = !(flags & O_NONBLOCK);
    if (switchMode && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throwErrno(errno);
    struct Restore {
        int fd, flags;
        bool on;
        ~Restore() {
            if (on) ::fcntl(fd, F_SETFL, flags);
        }
    } restore{fd, flags, switchMode};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
        int err = errno;
        // In progress (non-blocking) or interrupted: the connect goes on; wait for its outcome.
        if (err != EINPROGRESS && err != EINTR) throwErrno(err);
        if (!waitFor(POLLOUT, deadline)) throw TimeoutError("timed out");
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) throwErrno(errno);
        if (err != 0) throwErrno(err);
    }
    connected_ = true;
}

void TcpSocket::sendAll(std::string_view data) {
    // The first try never waits, so it needs no deadline (nor a look at the clock); the
    // time-out starts when a wait is needed.
    int fd = requireOpen();
    ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags | MSG_DONTWAIT);
    if (n >= 0) {
        if (static_cast<std::size_t>(n) == data.size()) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
        throwErrno(errno);
    }
    sendAll(data, Deadline::afterOptional(timeout_));
}

void TcpSocket::sendAll(std::string_view data, Deadline deadline) {
    int fd = requireOpen();
    std::size_t done = 0;
    do {
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, kSendFlags | MSG_DONTWAIT);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        int err = errno;
        if (err == EINTR) continue;
        if (err != EAGAIN && err != EWOULDBLOCK) throwErrno(err);
        if (deadline.expired() || !waitFor(POLLOUT, deadline)) throw TimeoutError("timed out");
    } while (done < data.size());
}

std::string TcpSocket::recv(std::size_t maxBytes) {
    const bool fullSlice = !timeout_ || *timeout_ * 1000.0 >= support::kInterruptPollMs;
    return receive(maxBytes, Deadline::afterOptional(timeout_), fullSlice);
}

std::string TcpSocket::receive(std::size_t maxBytes, Deadline deadline, bool fullSlice) {
    int fd = requireOpen();
    if (maxBytes == 0) return {};
    // Only the bytes received are written: a large receive size costs no zero-filling of a
    // buffer that size (a large heap block is not touched beyond what the system fills).
    char small[kSmallReceive];
    std::unique_ptr<char[]> large;
    char* buf = small;
    if (maxBytes > sizeof small) {
        // A large size: once data is there, the buffer is sized by what waits (a receive never
        // gives more than that), not by the size asked for.
        if (!waitFor(POLLIN, deadline)) throw TimeoutError("timed out");
        fullSlice = false;  // time has passed
        int waiting = 0;
        if (::ioctl(fd, FIONREAD, &waiting) < 0) waiting = 0;
        maxBytes = std::min(maxBytes,
                            std::max<std::size_t>(static_cast<std::size_t>(waiting), sizeof small));
        if (maxBytes > sizeof small) {
            large.reset(new char[maxBytes]);
            buf = large.get();
        }
    }
    // A deadline passed meanwhile (a paused thread) is left to the wait, which still takes bytes
    // that came before it; a receive after a look that began past it and found nothing ends the
    // call.
    for (bool lookedLate = false;;) {
        std::optional<double> left;
        if (!fullSlice) left = deadline.remaining();
        fullSlice = false;  // later receives look at the clock
        ssize_t n;
        if (left && *left * 1000.0 < support::kInterruptPollMs) {
            // Close to the deadline: wait for exactly what is left.
            if (lookedLate) throw TimeoutError("timed out");
            lookedLate = *left <= 0;
            if (!waitFor(POLLIN, deadline)) throw TimeoutError("timed out");
            n = ::recv(fd, buf, maxBytes, MSG_DONTWAIT);
        } else {
            // One blocking receive; the socket's receive time-out ends it after one slice.
            support::BlockingRegion region;
            n = ::recv(fd, buf, maxBytes, 0);
        }
        if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
        int err = errno;
        if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) throwErrno(err);
        support::checkInterrupt();
    }
}

std::size_t TcpSocket::discardPending(std::string* dropped, std::size_t keep, Deadline until,
                                      bool* cutShort) {
    if (cutShort) *cutShort = false;
    if (fd_ < 0) return 0;
    std::size_t total = 0;
    char chunk[16384];
    // One read of what waits; false when nothing more does, the peer closed (the next receive
    // reports it) or the link failed (the next send reports it).
    auto dropOne = [&] {
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                total += static_cast<std::size_t>(n);
                if (dropped && dropped->size() < keep)
                    dropped->append(chunk,
                                    std::min(static_cast<std::size_t>(n), keep - dropped->size()));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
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
    int fd = fd_;
    fd_ = -1;
    connected_ = false;
    // The descriptor is released whatever close() reports; a reset peer is no error here.
    if (::close(fd) < 0 && errno != ECONNRESET && errno != EINTR) throwErrno(errno);
}

bool TcpSocket::established() const {
    if (fd_ < 0 || !connected_) return false;
#if defined(__linux__)
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) < 0) return false;
    if (info.tcpi_state != TCP_ESTABLISHED) return false;
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
#else
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return false;
    if (p.revents & POLLIN) {
        char c;
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
    }
    return true;
#endif
}

std::pair<std::string, int> TcpSocket::peerName() const {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) < 0) throwErrno(errno);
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
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) == 0)
        out += ", local " + show(local);
    len = sizeof peer;
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &len) == 0)
        out += ", remote " + show(peer);
    else
        out += ", not connected";
    return out + ">";
}

}  // namespace quelvor::io
