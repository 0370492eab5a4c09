// The list of the host's network interfaces with their addresses and states (LAN discovery
// broadcasts on each). Everything system-specific about it stays in this file pair.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::io {

enum class AddressFamily { IPv4, IPv6, Other };

// One address of one interface.
struct NicAddress {
    std::string nic;
    AddressFamily family = AddressFamily::Other;
    std::string address;
    std::string netmask;    // empty when the system gives none
    std::string broadcast;  // empty when the system gives none

    // Text form for log lines, e.g. "eth0 inet 10.1.2.3 netmask 255.255.255.0 broadcast
    // 10.1.2.255".
    std::string text() const;
};

// The state of one interface. Up means administratively up and running (the link has a
// carrier), so an interface whose cable is out counts as down.
struct NicState {
    std::string nic;
    bool up = false;
};

class NetInterfaceSource {
public:
    virtual ~NetInterfaceSource() = default;
    // The state of every interface, in the system's order. Throws OSError.
    virtual std::vector<NicState> states() = 0;
    // The addresses of all interfaces: interface by interface in the system's order, and within
    // one interface in the order the system lists them. Throws OSError.
    virtual std::vector<NicAddress> addresses() = 0;
};

// The interface list in use: the test override if one is set, else the system's.
std::shared_ptr<NetInterfaceSource> netInterfaces();
// The system's own interface list.
std::shared_ptr<NetInterfaceSource> systemNetInterfaces();

// A replacement entry: an address of an interface and the interface's state. An address text
// with a colon is taken as IPv6. Without a state, the interface has no entry in the state table.
struct NicOverrideEntry {
    std::string nic;
    std::string address;
    std::optional<bool> up;
};
// Replaces the system's interface list (nullopt restores it).
void setNetInterfaceOverride(std::optional<std::vector<NicOverrideEntry>> entries);

}  // namespace quelvor::io
