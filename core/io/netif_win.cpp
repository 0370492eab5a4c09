// The system's interface list on Windows: GetAdaptersAddresses gives every adapter (by its
// friendly name, as the system's own tools show it) with its state and unicast addresses. An
// adapter is up when its operational state is up (which needs a carrier). Windows gives no
// broadcast address; the netmask is made from the address's prefix length.
#include <winsock2.h>
#include <ws2tcpip.h>
// (after winsock2.h, whose types it uses)
#include <iphlpapi.h>

#include <vector>

#include "io/inet.h"
#include "io/netif.h"
#include "io/winsock.h"
#include "support/win32.h"

namespace quelvor::io {

namespace {

// The adapters' records in one buffer, grown until the system's list fits.
std::vector<unsigned char> adapterRecords() {
    winsock::start();
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.resize(size);
        ULONG rc =
            ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                   reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (rc == NO_ERROR) return buffer;
        if (rc == ERROR_NO_DATA) return {};
        if (rc != ERROR_BUFFER_OVERFLOW) throw support::win32::osError(rc);
    }
    throw support::win32::osError(ERROR_BUFFER_OVERFLOW);
}

template <class Fn>
void forEachAdapter(Fn fn) {
    std::vector<unsigned char> buffer = adapterRecords();
    if (buffer.empty()) return;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) fn(*a);
}

std::string nameOf(const IP_ADAPTER_ADDRESSES& a) {
    if (a.FriendlyName && *a.FriendlyName) return support::win32::narrow(a.FriendlyName);
    return a.AdapterName ? a.AdapterName : "";
}

// The dotted mask of an IPv4 prefix length, or the prefix length itself for IPv6.
std::string maskText(int family, unsigned prefixLength) {
    if (family == AF_INET6) return std::to_string(prefixLength);
    in_addr mask{};
    mask.s_addr = prefixLength == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - std::min(prefixLength, 32u)));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = mask;
    return addressText(reinterpret_cast<sockaddr*>(&sa));
}

class SystemInterfaces : public NetInterfaceSource {
public:
    std::vector<NicState> states() override {
        std::vector<NicState> out;
        forEachAdapter([&](const IP_ADAPTER_ADDRESSES& a) {
            out.push_back({nameOf(a), a.OperStatus == IfOperStatusUp});
        });
        return out;
    }

    std::vector<NicAddress> addresses() override {
        std::vector<NicAddress> out;
        forEachAdapter([&](const IP_ADAPTER_ADDRESSES& a) {
            const std::string nic = nameOf(a);
            for (auto* u = a.FirstUnicastAddress; u; u = u->Next) {
                const sockaddr* sa = u->Address.lpSockaddr;
                if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
                NicAddress entry;
                entry.nic = nic;
                entry.family = sa->sa_family == AF_INET ? AddressFamily::IPv4 : AddressFamily::IPv6;
                entry.address = addressText(sa);
                entry.netmask = maskText(sa->sa_family, u->OnLinkPrefixLength);
                out.push_back(std::move(entry));
            }
        });
        return out;
    }
};

}  // namespace

std::shared_ptr<NetInterfaceSource> systemNetInterfaces() {
    return std::make_shared<SystemInterfaces>();
}

}  // namespace quelvor::io
