// The operating-system side of LAN discovery: the list of network interfaces with their
// addresses and states, and the UDP socket that broadcasts a query and collects the replies.
// Everything system-specific of the LAN scan stays in this file pair.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::linkhub {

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

// A replacement entry: an address of an interface and the interface's state. An address text
// with a colon is taken as IPv6. Without a state, the interface has no entry in the state table.
struct NicOverrideEntry {
    std::string nic;
    std::string address;
    std::optional<bool> up;
};
// Replaces the system's interface list (nullopt restores it).
void setNetInterfaceOverride(std::optional<std::vector<NicOverrideEntry>> entries);

struct Datagram {
    std::string data;
    std::string senderIp;
    int senderPort = 0;
};

// An IPv4 UDP socket. Failures of the system calls throw OSError; an argument the system could
// not take at all (a port outside 0-65535) throws ValueError.
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    void setBroadcast(bool on);
    void setReuseAddress(bool on);
    void setReusePort(bool on);
    // The time-out of one blocking receive, in seconds.
    void setReceiveTimeout(double seconds);
    // host: an IPv4 address text or a host name ("" for any address).
    void bind(const std::string& host, int port);
    void sendTo(std::string_view data, const std::string& host, int port);
    // Waits at most `seconds` for one datagram and reads up to maxBytes of it (the rest of a
    // longer datagram is lost). Nothing when none came in time.
    std::optional<Datagram> receive(std::size_t maxBytes, double seconds);
    void close();

private:
    int fd_ = -1;
};

}  // namespace quelvor::linkhub
