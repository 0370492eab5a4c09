/*
 * Lists the host's interfaces on POSIX systems. states() walks the kernel's interface name index
 * and reads each name's flags through an ioctl on a datagram socket opened for that one call.
 * addresses() walks the getifaddrs list and groups its entries by interface. Both free the
 * system's lists through unique_ptr guards and throw the OS error of errno when a system call
 * fails. systemNetInterfaces makes a new source on each call, and that source keeps no state
 * between calls.
 */
#include "io/netif.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "io/inet.h"
#include "support/errors.h"

namespace quelvor::io {

namespace {

// A socket descriptor that closes itself.
class Fd {
public:
    // A negative descriptor is kept as it is and never closed, so a failed socket() can be wrapped
    // first and checked afterwards.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The system's interfaces: names from the interface index, states through SIOCGIFFLAGS,
// addresses through getifaddrs.
class SystemInterfaces : public NetInterfaceSource {
public:
    std::vector<NicState> states() override {
        struct if_nameindex* names = ::if_nameindex();
        if (!names) throw osErrorFromErrno(errno);
        std::unique_ptr<struct if_nameindex, void (*)(struct if_nameindex*)> guard(
            names, if_freenameindex);
        Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock.get() < 0) throw osErrorFromErrno(errno);
        std::vector<NicState> out;
        // The index ends at an entry whose number is 0 or whose name is null.
        for (struct if_nameindex* n = names; n->if_index != 0 && n->if_name; ++n) {
            ifreq req{};
            // Copying at most IFNAMSIZ-1 bytes into the zeroed request always leaves a terminating
            // zero.
            std::strncpy(req.ifr_name, n->if_name, IFNAMSIZ - 1);
            if (::ioctl(sock.get(), SIOCGIFFLAGS, &req) < 0) {
                if (errno == ENODEV || errno == ENXIO) continue;  // gone since it was listed
                throw osErrorFromErrno(errno);
            }
            // The cast through unsigned short stops a negative short from setting the high bits of
            // flags.
            unsigned flags = static_cast<unsigned short>(req.ifr_flags);
            // Both flags are needed: an interface that is up but has no carrier is reported as
            // down.
            out.push_back({n->if_name, (flags & IFF_UP) && (flags & IFF_RUNNING)});
        }
        return out;
    }

    std::vector<NicAddress> addresses() override {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) < 0) throw osErrorFromErrno(errno);
        std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> guard(list, freeifaddrs);
        // Interfaces in the order of their first entry; each keeps its addresses' order.
        std::vector<std::string> order;
        std::map<std::string, std::vector<NicAddress>> byNic;
        for (ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_name) continue;
            std::string nic = a->ifa_name;
            // The name gets its place in the order before the address checks. An interface with
            // only link-layer entries still appears in order, even though it adds no addresses.
            auto [it, fresh] = byNic.try_emplace(nic);
            if (fresh) order.push_back(nic);
            if (!a->ifa_addr) continue;
            NicAddress entry;
            entry.nic = nic;
            int family = a->ifa_addr->sa_family;
            if (family == AF_INET) {
                entry.family = AddressFamily::IPv4;
            } else if (family == AF_INET6) {
                entry.family = AddressFamily::IPv6;
            } else {
                continue;  // link-layer entries carry no IP address
            }
            entry.address = addressText(a->ifa_addr);
            entry.netmask = addressText(a->ifa_netmask);
            // Without a broadcast address of its own the system repeats the address here.
            if (a->ifa_flags & IFF_BROADCAST) {
                std::string brd = addressText(a->ifa_broadaddr);
                if (brd != entry.address && brd != "0.0.0.0") entry.broadcast = brd;
            }
            it->second.push_back(std::move(entry));
        }
        std::vector<NicAddress> out;
        for (const auto& nic : order)
            for (auto& e : byNic[nic]) out.push_back(std::move(e));
        return out;
    }
};

}  // namespace

std::shared_ptr<NetInterfaceSource> systemNetInterfaces() {
    return std::make_shared<SystemInterfaces>();
}

}  // namespace quelvor::io
