/*
 * Process-wide Winsock helpers. start() runs the system start-up once and must come before any
 * socket is made. Each failure, whether of start-up, select, a lookup or a handle check, surfaces
 * as a thrown error built from its code. The helpers narrow handles to int, wait on one socket
 * with select(), and resolve a host text to one IPv4 address.
 */
#include <climits>
#include <mutex>

#include "io/winsock.h"
#include "support/blocking.h"
#include "support/errors.h"
#include "support/win32.h"

namespace quelvor::io::winsock {

void start() {
    static std::once_flag once;
    // Static, so every later call sees the start-up result and throws the same error again, not
    // only the first call.
    static int failure = 0;
    std::call_once(once, [] {
        WSADATA data;
        failure = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (failure) throw support::win32::socketError(failure);
}

void fail() {
    fail(::WSAGetLastError());
}

void fail(int code) {
    throw support::win32::socketError(code);
}

int toInt(SOCKET s) {
    if (s == INVALID_SOCKET) fail();
    // A handle above INT_MAX cannot be stored as the int the socket classes keep. It is closed
    // before the throw so it does not leak.
    if (static_cast<unsigned long long>(s) > static_cast<unsigned long long>(INT_MAX)) {
        ::closesocket(s);
        throw OSError(0, "socket handle out of range");
    }
    return static_cast<int>(s);
}

bool waitFor(SOCKET s, bool read, bool write, int ms) {
    fd_set readable, writable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read) FD_SET(s, &readable);
    if (write) {
        FD_SET(s, &writable);
        FD_SET(s, &failed);
    }
    timeval tv{};
    timeval* limit = nullptr;
    // A negative ms passes a null limit, so select waits with no time limit. For example, ms =
    // 2500 gives 2 s and 500000 µs.
    if (ms >= 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
        limit = &tv;
    }
    // Winsock ignores the first argument of select. Sets for events not asked for are passed as
    // null.
    int r = ::select(0, read ? &readable : nullptr, write ? &writable : nullptr,
                     write ? &failed : nullptr, limit);
    if (r == SOCKET_ERROR) fail();
    return r > 0;
}

in_addr resolveIPv4(const std::string& host, int socketType) {
    in_addr addr{};
    if (host.find('\0') != std::string::npos)
        throw TypeError("host name must not contain null character");
    if (host.empty()) {
        addr.s_addr = htonl(INADDR_ANY);
        return addr;
    }
    // A dotted IPv4 text is taken as it is, with no name lookup.
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1) return addr;
    addrinfoW hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socketType;
    addrinfoW* found = nullptr;
    int rc;
    {
        support::BlockingRegion region;
        rc = ::GetAddrInfoW(support::win32::widen(host).c_str(), nullptr, &hints, &found);
    }
    if (rc != 0) fail(rc);
    // Only the first address found is used; the rest of the list is freed unread.
    addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::FreeAddrInfoW(found);
    return addr;
}

}  // namespace quelvor::io::winsock
