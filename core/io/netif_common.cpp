// The interface list's system-independent part: the text form of an address and the list that
// tests put in place of the system's (the system's own list: netif.cpp, netif_win.cpp).
#include <algorithm>
#include <mutex>
#include <utility>

#include "io/netif.h"

namespace quelvor::io {

namespace {

// A fixed list given by the test suite.
class FixedInterfaces : public NetInterfaceSource {
public:
    explicit FixedInterfaces(std::vector<NicOverrideEntry> entries)
        : entries_(std::move(entries)) {}

    // Only entries that have a state count. A repeated name keeps its first place but takes its
    // last state: eth0 up followed by eth0 down gives one entry, eth0 down.
    std::vector<NicState> states() override {
        std::vector<NicState> out;
        for (const auto& e : entries_) {
            if (!e.up) continue;
            auto it = std::find_if(out.begin(), out.end(), [&](auto& s) { return s.nic == e.nic; });
            if (it == out.end()) {
                out.push_back({e.nic, *e.up});
            } else {
                it->up = *e.up;
            }
        }
        return out;
    }

    // Each entry gives one address, with no netmask or broadcast. An empty address text has no
    // colon and so counts as IPv4.
    std::vector<NicAddress> addresses() override {
        std::vector<NicAddress> out;
        for (const auto& e : entries_) {
            NicAddress a;
            a.nic = e.nic;
            a.address = e.address;
            a.family = e.address.find(':') == std::string::npos ? AddressFamily::IPv4
                                                                : AddressFamily::IPv6;
            out.push_back(std::move(a));
        }
        return out;
    }

private:
    std::vector<NicOverrideEntry> entries_;
};

// The mutex guards g_override in both netInterfaces and setNetInterfaceOverride.
std::mutex g_sourceMutex;
std::shared_ptr<NetInterfaceSource> g_override;

}  // namespace

std::string NicAddress::text() const {
    std::string out = nic;
    out += family == AddressFamily::IPv4   ? " inet "
           : family == AddressFamily::IPv6 ? " inet6 "
                                           : " ";
    out += address;
    if (!netmask.empty()) out += " netmask " + netmask;
    if (!broadcast.empty()) out += " broadcast " + broadcast;
    return out;
}

std::shared_ptr<NetInterfaceSource> netInterfaces() {
    std::lock_guard lock(g_sourceMutex);
    // The caller shares ownership of the source, so a source already handed out stays usable after
    // the override is replaced or reset.
    if (g_override) return g_override;
    return systemNetInterfaces();
}

void setNetInterfaceOverride(std::optional<std::vector<NicOverrideEntry>> entries) {
    std::lock_guard lock(g_sourceMutex);
    if (entries) {
        // The entries are moved into a new source on each call; calling again replaces the whole
        // list.
        g_override = std::make_shared<FixedInterfaces>(std::move(*entries));
    } else {
        g_override.reset();
    }
}

}  // namespace quelvor::io
