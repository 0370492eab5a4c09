// POSIX back end of the UDP datagram socket.
#include "io/udp_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/sock_diag.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "io/inet.h"
#include "support/blocking.h"
#include "support/errors.h"

namespace quelvor::io {

namespace {

// An IPv4 address for a host text, as the socket layer resolves it ("" is any address).
in_addr resolveIPv4(const std::string& host) {
    in_addr addr{};
    if (host.find('\0') != std::string::npos)
        throw TypeError("host name must not contain null character");
    if (host.empty()) {
        addr.s_addr = htonl(INADDR_ANY);
        return addr;
    }
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1) return addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        if (rc == EAI_SYSTEM) throw osErrorFromErrno(errno);
        throw OSError(rc, gai_strerror(rc));
    }
    addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return addr;
}

sockaddr_in socketAddress(std::uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = address;
    return sa;
}

// The buffer of one read: on the stack for a small datagram, else on the heap; only the bytes
// received are copied out, so a small datagram costs no buffer of maxBytes.
class ReceiveBuffer {
public:
    explicit ReceiveBuffer(std::size_t maxBytes) {
        if (maxBytes > sizeof small_) large_.reset(new char[maxBytes]);
    }
    char* data() { return large_ ? large_.get() : small_; }

private:
    char small_[4096];
    std::unique_ptr<char[]> large_;
};

}  // namespace

UdpSocket::UdpSocket() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw osErrorFromErrno(errno);
}

UdpSocket::~UdpSocket() {
    close();
}

std::pair<std::string, int> UdpSocket::localAddress() const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) < 0)
        throw osErrorFromErrno(errno);
    return {addressText(reinterpret_cast<sockaddr*>(&local)), ntohs(local.sin_port)};
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {
void setFlag(int fd, int option, bool on) {
    int v = on ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, option, &v, sizeof v) < 0) throw osErrorFromErrno(errno);
}
}  // namespace

void UdpSocket::setBroadcast(bool on) {
    setFlag(fd_, SO_BROADCAST, on);
}
void UdpSocket::setReuseAddress(bool on) {
    setFlag(fd_, SO_REUSEADDR, on);
}
void UdpSocket::setReusePort(bool on) {
    setFlag(fd_, SO_REUSEPORT, on);
}

void UdpSocket::setReceiveBuffer(int bytes) {
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) < 0)
        throw osErrorFromErrno(errno);
}

bool UdpSocket::countSystemDrops() {
#ifdef SO_RXQ_OVFL
    int on = 1;
    countDrops_ = ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
    return countDrops_;
#else
    return false;
#endif
}

std::uint64_t UdpSocket::systemDrops() const {
    std::uint64_t drops = drops_;
#if defined(SO_MEMINFO) && defined(__linux__)
    // Drops after the latest datagram (the buffer still full at the end) come with none.
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof meminfo;
    if (countDrops_ && fd_ >= 0 && ::getsockopt(fd_, SOL_SOCKET, SO_MEMINFO, meminfo, &len) == 0 &&
        len > SK_MEMINFO_DROPS * sizeof meminfo[0])
        drops = std::max<std::uint64_t>(drops, meminfo[SK_MEMINFO_DROPS]);
#endif
    return drops;
}

void UdpSocket::setReceiveTimeout(double seconds) {
    // A zero time-out would mean "wait for ever": the shortest wait is one microsecond. The
    // longest is a billion seconds (about 31 years), which the time fields hold.
    double us = std::min(std::max(1.0, std::floor(seconds * 1e6)), 1e15);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1e6);
    tv.tv_usec = static_cast<suseconds_t>(us - static_cast<double>(tv.tv_sec) * 1e6);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
        throw osErrorFromErrno(errno);
    sliced_ = false;
}

void UdpSocket::useSlicedReceives() {
    timeval slice{0, support::kInterruptPollMs * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice) < 0)
        throw osErrorFromErrno(errno);
    sliced_ = true;
}

std::uint32_t UdpSocket::resolve(const std::string& host) {
    return resolveIPv4(host).s_addr;
}

void UdpSocket::bind(const std::string& host, int port) {
    checkPort(port, "bind");
    sockaddr_in sa = socketAddress(resolve(host), port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) throw osErrorFromErrno(errno);
}

void UdpSocket::sendDatagram(std::string_view data, std::uint32_t address, int port) {
    sockaddr_in sa = socketAddress(address, port);
    for (;;) {
        ssize_t n =
            ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (n >= 0) return;
        if (errno != EINTR) throw osErrorFromErrno(errno);
    }
}

std::optional<Datagram> UdpSocket::readOne(char* buf, std::size_t maxBytes, int flags,
                                           bool& wouldBlock) {
    sockaddr_in from{};
    iovec data{buf, maxBytes};
    // Room for the drop count that comes with a datagram (SO_RXQ_OVFL), when it is asked for.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    if (countDrops_) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    ssize_t n;
    if (flags & MSG_DONTWAIT) {
        n = ::recvmsg(fd_, &msg, flags);
    } else {
        support::BlockingRegion region;
        n = ::recvmsg(fd_, &msg, flags);
    }
    wouldBlock = false;
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw osErrorFromErrno(errno);
        wouldBlock = true;
        return std::nullopt;
    }
#ifdef SO_RXQ_OVFL
    if (countDrops_)
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                c->cmsg_len >= CMSG_LEN(sizeof drops_))
                std::memcpy(&drops_, CMSG_DATA(c), sizeof drops_);
#endif
    Datagram d;
    d.data.assign(buf, static_cast<std::size_t>(n));
    d.senderAddress = from.sin_addr.s_addr;
    d.senderPort = ntohs(from.sin_port);
    return d;
}

std::optional<Datagram> UdpSocket::tryReceive(std::size_t maxBytes) {
    ReceiveBuffer buffer(maxBytes);
    char* buf = buffer.data();
    bool wouldBlock = false;
    return readOne(buf, maxBytes, MSG_DONTWAIT, wouldBlock);
}

bool UdpSocket::waitReadable(std::span<UdpSocket* const> sockets, double seconds,
                             std::vector<char>& readable) {
    std::vector<pollfd> fds;
    fds.reserve(sockets.size());
    for (const UdpSocket* s : sockets) fds.push_back(pollfd{s->fd_, POLLIN, 0});
    const double wait = std::max(0.0, seconds);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
    int rc;
    {
        support::BlockingRegion region;
        rc = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
    }
    if (rc < 0 && errno != EINTR) throw osErrorFromErrno(errno);
    readable.assign(sockets.size(), 0);
    if (rc <= 0) return false;
    // An error condition is reported by the read that follows.
    for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
    return true;
}

std::optional<Datagram> UdpSocket::receive(std::size_t maxBytes, Deadline deadline) {
    ReceiveBuffer buffer(maxBytes);
    char* buf = buffer.data();
    bool wouldBlock = false;
    if (sliced_) {
        // A blocking receive per slice; the socket's receive time-out ends each one.
        for (;;) {
            std::optional<double> left = deadline.remaining();
            if (left && *left * 1000.0 < support::kInterruptPollMs) break;
            std::optional<Datagram> d = readOne(buf, maxBytes, 0, wouldBlock);
            if (!wouldBlock) return d;
            // A deadline passed meanwhile (a paused thread) is left to the poll below, which
            // still takes a datagram that arrived before it.
            support::checkInterrupt();
        }
    }
    pollfd p{fd_, POLLIN, 0};
    int rc;
    for (;;) {
        std::optional<double> left = deadline.remaining();
        // In slices, so that an interruption (Ctrl-C) is seen while waiting.
        double slice = support::kInterruptPollMs / 1000.0;
        double wait = left ? std::min(*left, slice) : slice;
        // Nothing by the deadline only when this wait reaches it: after a shorter slice the
        // clock may have passed the deadline (a paused thread) with a datagram come in time.
        const bool toDeadline = left && *left <= slice;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait);
        ts.tv_nsec = static_cast<long>((wait - static_cast<double>(ts.tv_sec)) * 1e9);
        {
            support::BlockingRegion region;
            rc = ::ppoll(&p, 1, &ts, nullptr);
        }
        if (rc < 0 && errno != EINTR) throw osErrorFromErrno(errno);
        if (rc > 0 || (toDeadline && deadline.expired())) break;
        support::checkInterrupt();
    }
    if (rc <= 0) return std::nullopt;
    return readOne(buf, maxBytes, MSG_DONTWAIT, wouldBlock);
}

}  // namespace quelvor::io
