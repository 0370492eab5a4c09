// Windows back end of the UDP datagram socket (Winsock). A receive waits with select() in
// interrupt slices until its deadline, or, on a socket set to sliced receives, in one blocking
// recvfrom per slice (the socket's receive time-out is the slice). Windows reports an ICMP "port
// unreachable" of an earlier datagram as a reset of the next receive on an unbound peer; that
// report is switched off (SIO_UDP_CONNRESET), as no POSIX system gives it on an unconnected socket.
#include <winsock2.h>
// (after winsock2.h, whose types it uses)
#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/inet.h"
#include "io/udp_socket.h"
#include "io/winsock.h"
#include "support/blocking.h"
#include "support/errors.h"

namespace quelvor::io {

namespace {

SOCKET sock(int fd) {
    return winsock::toSocket(fd);
}

sockaddr_in socketAddress(std::uint32_t address, int port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr.s_addr = address;
    return sa;
}

void setFlag(int fd, int option, bool on) {
    BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(sock(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v) ==
        SOCKET_ERROR)
        winsock::fail();
}

// The buffer of one read: on the stack for a small datagram, else on the heap; only the bytes
// received are copied out, so a small datagram costs no buffer of maxBytes.
class ReceiveBuffer {
public:
    explicit ReceiveBuffer(std::size_t maxBytes) {
        if (maxBytes > sizeof small_)
            large_.reset(new char[std::min<std::size_t>(maxBytes, 65536)]);
    }
    char* data() { return large_ ? large_.get() : small_; }

private:
    char small_[4096];
    std::unique_ptr<char[]> large_;
};

}  // namespace

UdpSocket::UdpSocket() {
    winsock::start();
    // Overlapped, as socket() makes them: on a socket made without it the receive time-out
    // (SO_RCVTIMEO) never takes effect, and a sliced receive would wait for ever.
    fd_ = winsock::toInt(::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0,
                                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    BOOL report = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(sock(fd_), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
               nullptr);
}

UdpSocket::~UdpSocket() {
    close();
}

std::pair<std::string, int> UdpSocket::localAddress() const {
    sockaddr_in local{};
    int len = sizeof local;
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
    if (::getsockname(sock(fd_), reinterpret_cast<sockaddr*>(&local), &len) == SOCKET_ERROR)
        winsock::fail();
    return {addressText(reinterpret_cast<sockaddr*>(&local)), ntohs(local.sin_port)};
}

void UdpSocket::close() {
    if (fd_ >= 0) ::closesocket(sock(fd_));
    fd_ = -1;
}

void UdpSocket::setBroadcast(bool on) {
    setFlag(fd_, SO_BROADCAST, on);
}
void UdpSocket::setReuseAddress(bool on) {
    setFlag(fd_, SO_REUSEADDR, on);
}
void UdpSocket::setReusePort(bool /*on*/) {
    // Windows has no such option (its SO_REUSEADDR already shares the port).
    winsock::fail(WSAENOPROTOOPT);
}

void UdpSocket::setReceiveBuffer(int bytes) {
    if (::setsockopt(sock(fd_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                     sizeof bytes) == SOCKET_ERROR)
        winsock::fail();
}

bool UdpSocket::countSystemDrops() {
    return false;  // Winsock tells no count of the datagrams it dropped for a socket
}

std::uint64_t UdpSocket::systemDrops() const {
    return 0;
}

void UdpSocket::setReceiveTimeout(double seconds) {
    // A zero time-out would mean "wait for ever": the shortest wait is one millisecond.
    double ms = std::max(1.0, std::floor(seconds * 1e3));
    DWORD value = ms > 4294967294.0 ? 4294967294u : static_cast<DWORD>(ms);
    if (::setsockopt(sock(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                     sizeof value) == SOCKET_ERROR)
        winsock::fail();
    sliced_ = false;
}

void UdpSocket::useSlicedReceives() {
    DWORD slice = support::kInterruptPollMs;
    if (::setsockopt(sock(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&slice),
                     sizeof slice) == SOCKET_ERROR)
        winsock::fail();
    sliced_ = true;
}

std::uint32_t UdpSocket::resolve(const std::string& host) {
    return winsock::resolveIPv4(host, SOCK_DGRAM).s_addr;
}

void UdpSocket::bind(const std::string& host, int port) {
    checkPort(port, "bind");
    sockaddr_in sa = socketAddress(resolve(host), port);
    if (::bind(sock(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
        winsock::fail();
}

void UdpSocket::sendDatagram(std::string_view data, std::uint32_t address, int port) {
    sockaddr_in sa = socketAddress(address, port);
    if (data.size() > 65535) winsock::fail(WSAEMSGSIZE);
    if (::sendto(sock(fd_), data.data(), static_cast<int>(data.size()), 0,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
        winsock::fail();
}

// flags: recvfrom's. On a sliced socket the receive may block for a slice; otherwise a wait has
// found the socket readable first.
std::optional<Datagram> UdpSocket::readOne(char* buf, std::size_t maxBytes, int flags,
                                           bool& wouldBlock) {
    sockaddr_in from{};
    int fromLen = sizeof from;
    const int size = static_cast<int>(std::min<std::size_t>(maxBytes, 65536));
    int n;
    if (sliced_) {
        support::BlockingRegion region;
        n = ::recvfrom(sock(fd_), buf, size, flags, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } else {
        n = ::recvfrom(sock(fd_), buf, size, flags, reinterpret_cast<sockaddr*>(&from), &fromLen);
    }
    wouldBlock = false;
    if (n == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        // A datagram longer than the buffer: its first maxBytes are what a POSIX system gives.
        if (err == WSAEMSGSIZE) {
            n = size;
        } else if (err == WSAEWOULDBLOCK || err == WSAETIMEDOUT || err == WSAEINTR) {
            wouldBlock = true;
            return std::nullopt;
        } else {
            winsock::fail(err);
        }
    }
    Datagram d;
    d.data.assign(buf, static_cast<std::size_t>(n));
    d.senderAddress = from.sin_addr.s_addr;
    d.senderPort = ntohs(from.sin_port);
    return d;
}

std::optional<Datagram> UdpSocket::tryReceive(std::size_t maxBytes) {
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
    // The socket blocks: a look without waiting first, then the read of what waits.
    if (!winsock::waitFor(sock(fd_), true, false, 0)) return std::nullopt;
    ReceiveBuffer buffer(maxBytes);
    char* buf = buffer.data();
    bool wouldBlock = false;
    return readOne(buf, maxBytes, 0, wouldBlock);
}

bool UdpSocket::waitReadable(std::span<UdpSocket* const> sockets, double seconds,
                             std::vector<char>& readable) {
    // WSAPoll, not select(): select() takes at most FD_SETSIZE (64) sockets.
    std::vector<WSAPOLLFD> fds;
    fds.reserve(sockets.size());
    for (const UdpSocket* s : sockets) {
        if (s->fd_ < 0) winsock::fail(WSAENOTSOCK);
        fds.push_back(WSAPOLLFD{sock(s->fd_), POLLRDNORM, 0});
    }
    const double ms = std::ceil(std::max(0.0, seconds) * 1e3);
    const INT timeout = ms > 2147483647.0 ? 2147483647 : static_cast<INT>(ms);
    int rc;
    {
        support::BlockingRegion region;
        rc = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout);
    }
    if (rc == SOCKET_ERROR) winsock::fail();
    readable.assign(sockets.size(), 0);
    if (rc == 0) return false;
    // An error condition is reported by the read that follows.
    for (std::size_t i = 0; i < fds.size(); ++i) readable[i] = fds[i].revents != 0;
    return true;
}

std::optional<Datagram> UdpSocket::receive(std::size_t maxBytes, Deadline deadline) {
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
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
            // A deadline passed meanwhile (a paused thread) is left to the wait below, which
            // still takes a datagram that arrived before it.
            support::checkInterrupt();
        }
    }
    bool ready = false;
    for (;;) {
        // Nothing by the deadline only when this wait reaches it: after a shorter slice the
        // clock may have passed the deadline (a paused thread) with a datagram come in time.
        const std::optional<double> left = deadline.remaining();
        const bool toDeadline = left && *left * 1000.0 <= support::kInterruptPollMs;
        {
            support::BlockingRegion region;
            // In slices, so that an interruption (Ctrl-C) is seen while waiting.
            ready = winsock::waitFor(sock(fd_), true, false,
                                     deadline.pollMillis(support::kInterruptPollMs));
        }
        if (ready || (toDeadline && deadline.expired())) break;
        support::checkInterrupt();
    }
    if (!ready) return std::nullopt;
    return readOne(buf, maxBytes, 0, wouldBlock);
}

}  // namespace quelvor::io
