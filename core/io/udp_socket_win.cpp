// Windows back end of the UDP datagram socket (Winsock). A receive waits with select() in
// interrupt slices until its deadline. Windows reports an ICMP "port unreachable" of an earlier
// datagram as a reset of the next receive on an unbound peer; that report is switched off
// (SIO_UDP_CONNRESET), as no POSIX system gives it on an unconnected socket.
#include <winsock2.h>
// (after winsock2.h, whose types it uses)
#include <mstcpip.h>
#include <mswsock.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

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

sockaddr_in socketAddress(const std::string& host, int port, const char* op) {
    if (port < 0 || port > 65535) throw ValueError(std::string(op) + "(): port must be 0-65535.");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<u_short>(port));
    sa.sin_addr = winsock::resolveIPv4(host, SOCK_DGRAM);
    return sa;
}

void setFlag(int fd, int option, bool on) {
    BOOL v = on ? TRUE : FALSE;
    if (::setsockopt(sock(fd), SOL_SOCKET, option, reinterpret_cast<const char*>(&v), sizeof v) ==
        SOCKET_ERROR)
        winsock::fail();
}

}  // namespace

UdpSocket::UdpSocket() {
    winsock::start();
    fd_ = winsock::toInt(
        ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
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

void UdpSocket::setReceiveTimeout(double seconds) {
    // A zero time-out would mean "wait for ever": the shortest wait is one millisecond.
    double ms = std::max(1.0, std::floor(seconds * 1e3));
    DWORD value = ms > 4294967294.0 ? 4294967294u : static_cast<DWORD>(ms);
    if (::setsockopt(sock(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&value),
                     sizeof value) == SOCKET_ERROR)
        winsock::fail();
}

void UdpSocket::bind(const std::string& host, int port) {
    sockaddr_in sa = socketAddress(host, port, "bind");
    if (::bind(sock(fd_), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
        winsock::fail();
}

void UdpSocket::sendTo(std::string_view data, const std::string& host, int port) {
    sockaddr_in sa = socketAddress(host, port, "sendto");
    if (data.size() > 65535) winsock::fail(WSAEMSGSIZE);
    if (::sendto(sock(fd_), data.data(), static_cast<int>(data.size()), 0,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa) == SOCKET_ERROR)
        winsock::fail();
}

std::optional<Datagram> UdpSocket::receive(std::size_t maxBytes, Deadline deadline) {
    if (fd_ < 0) winsock::fail(WSAENOTSOCK);
    bool ready = false;
    for (;;) {
        {
            support::BlockingRegion region;
            // In slices, so that an interruption (Ctrl-C) is seen while waiting.
            ready = winsock::waitFor(sock(fd_), true, false,
                                     deadline.pollMillis(support::kInterruptPollMs));
        }
        if (ready || deadline.expired()) break;
        support::checkInterrupt();
    }
    if (!ready) return std::nullopt;

    std::string buf(std::min<std::size_t>(maxBytes, 65536), '\0');
    sockaddr_in from{};
    int fromLen = sizeof from;
    int n = ::recvfrom(sock(fd_), buf.data(), static_cast<int>(buf.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n == SOCKET_ERROR) {
        int err = ::WSAGetLastError();
        // A datagram longer than the buffer: its first maxBytes are what a POSIX system gives.
        if (err == WSAEMSGSIZE) {
            n = static_cast<int>(buf.size());
        } else if (err == WSAEWOULDBLOCK || err == WSAETIMEDOUT || err == WSAEINTR) {
            return std::nullopt;
        } else {
            winsock::fail(err);
        }
    }
    buf.resize(static_cast<std::size_t>(n));
    Datagram d;
    d.data = std::move(buf);
    d.senderIp = addressText(reinterpret_cast<sockaddr*>(&from));
    d.senderPort = ntohs(from.sin_port);
    return d;
}

}  // namespace quelvor::io
