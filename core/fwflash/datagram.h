// The datagram pipe the TFTP client talks through: send to an address, receive one datagram
// with a deadline. Kept as a small interface so the client can move onto another UDP pipe by
// writing one adapter, and so tests can put a scripted pipe underneath it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelvor::fwflash {

struct Endpoint {
    std::string host;  // dotted IPv4 text or a host name; empty when `address` alone is known
    std::uint16_t port = 0;
    // The IPv4 address in binary (network byte order), when known: a pipe sends to it without
    // resolving `host`. The UDP pipe gives a sender this way and writes no text for it.
    std::optional<std::uint32_t> address;
    // host, or the address as dotted text when there is no host text.
    std::string hostText() const;
};

struct Datagram {
    Endpoint from;
    std::string data;
};

class DatagramPipe {
public:
    virtual ~DatagramPipe() = default;
    // Throws OSError when the system refuses the datagram.
    virtual void sendTo(const Endpoint& to, std::string_view data) = 0;
    // One datagram, or nothing once the monotonic clock (support::Clock::monotonic) has reached
    // deadline. A datagram that has arrived is handed over even when the deadline has passed
    // already (a caller late to look): such a call looks once without waiting. Throws OSError
    // for a failing socket.
    virtual std::optional<Datagram> receive(double deadline) = 0;
    // One datagram that has arrived already, without waiting; nothing when none waits. Throws
    // OSError for a failing socket.
    virtual std::optional<Datagram> receiveWaiting() = 0;
};

// The library's UDP socket (core/io) on an ephemeral port of any local address.
std::unique_ptr<DatagramPipe> openUdpPipe();

}  // namespace quelvor::fwflash
