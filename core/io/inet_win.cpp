// Address texts on Windows (Winsock's inet_ntop).
#include <winsock2.h>
#include <ws2tcpip.h>

#include "io/inet.h"

namespace quelvor::io {

std::string addressText(const sockaddr* sa) {
    if (!sa) return {};
    // INET6_ADDRSTRLEN holds the text of either family.
    char buf[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) return buf;
    } else if (sa->sa_family == AF_INET6) {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (::inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf)) return buf;
    }
    // Another family, or a failure of inet_ntop, gives the same empty text as a null address.
    return {};
}

}  // namespace quelvor::io
