// Winsock for the Windows socket files: the start-up every process needs once before its first
// socket, and the errors of its calls. Only Windows builds include this header.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

namespace quelvor::io::winsock {

// Starts Winsock 2.2 once for the process (later calls do nothing); throws OSError when the
// system refuses.
void start();
// The OSError of the calling thread's last Winsock error (or the given code).
[[noreturn]] void fail();
[[noreturn]] void fail(int code);
// A socket of this library as the int the socket classes keep: Windows hands out socket handles
// that fit in 32 bits (for 32-bit processes sharing them), which is checked here.
int toInt(SOCKET s);
inline SOCKET toSocket(int fd) {
    return static_cast<SOCKET>(static_cast<unsigned>(fd));
}
// Waits with select() for one of the events on s for at most ms milliseconds: readable,
// writable or an exceptional condition (how Windows reports a failed connect). True when one
// came.
bool waitFor(SOCKET s, bool read, bool write, int ms);
// An IPv4 address for a host text (an address or a name; "" is any address). Throws TypeError
// for a text with a NUL character, OSError when the name does not resolve.
in_addr resolveIPv4(const std::string& host, int socketType);

}  // namespace quelvor::io::winsock
