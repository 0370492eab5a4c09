// An IPv4 UDP datagram socket: bind to a local address, send to an address, receive one
// datagram by a deadline. LAN discovery broadcasts its query through it; a TFTP client uses the
// same calls (bind, sendTo, receiveFrom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/deadline.h"

namespace quelvor::io {

struct Datagram {
    std::string data;
    // The sender's IPv4 address as the socket gives it (network byte order); its text is
    // written only when asked for, by senderIp().
    std::uint32_t senderAddress = 0;
    int senderPort = 0;
    std::string senderIp() const;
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
    // Asks for a receive buffer of this many bytes (SO_RCVBUF); the system may give less (Linux
    // caps it at net.core.rmem_max), never an error for that.
    void setReceiveBuffer(int bytes);
    // Counts the datagrams that the system drops for this socket (its receive buffer full, say),
    // where the system tells: true then, and systemDrops() gives the count. Linux tells (the
    // count comes with each datagram received, SO_RXQ_OVFL, and the socket's own count is read
    // at any time, SO_MEMINFO); other systems tell nothing (false: the count stays 0).
    bool countSystemDrops();
    // The datagrams the system dropped for this socket since it was made, as far as it told:
    // the larger of the count that came with the latest datagram received and the socket's own.
    std::uint64_t systemDrops() const;
    // The time-out of one blocking receive, in seconds.
    void setReceiveTimeout(double seconds);
    // Receives wait in a blocking recvfrom whose receive time-out (set here to the interrupt
    // slice) ends it at least every slice, so that a wait sees the deadline and an interruption
    // without a poll before each receive; only the last slice before a deadline is polled for.
    // A later setReceiveTimeout turns this off again.
    void useSlicedReceives();
    // host: an IPv4 address text or a host name ("" for any address).
    void bind(const std::string& host, int port);
    void sendTo(std::string_view data, const std::string& host, int port);
    // To an IPv4 address in network byte order (a received Datagram's senderAddress): nothing
    // to resolve.
    void sendTo(std::string_view data, std::uint32_t address, int port);
    // Waits at most `seconds` for one datagram and reads up to maxBytes of it (the rest of a
    // longer datagram is lost). Nothing when none came in time.
    std::optional<Datagram> receive(std::size_t maxBytes, double seconds) {
        return receive(maxBytes, Deadline::after(seconds));
    }
    // Waits until the deadline for one datagram, as above.
    std::optional<Datagram> receive(std::size_t maxBytes, Deadline deadline);
    // Reads one datagram that waits already, without waiting; nothing when none waits.
    std::optional<Datagram> tryReceive(std::size_t maxBytes);
    // Waits at most `seconds` (inside a blocking region) until a datagram waits on one of the
    // sockets, or a signal came to this thread (POSIX: Ctrl-C ends the wait at once); then
    // readable[i] tells whether sockets[i] has one (or an error to report). True when one has.
    // One thread listens on many sockets this way.
    static bool waitReadable(std::span<UdpSocket* const> sockets, double seconds,
                             std::vector<char>& readable);
    // The local address and port the socket is bound to (the port the system chose after a
    // bind to port 0).
    std::pair<std::string, int> localAddress() const;
    void close();

private:
    // A port outside 0-65535 throws ValueError naming the call (op).
    static void checkPort(int port, const char* op);
    // The IPv4 address (network byte order) of a host text, as the socket layer resolves it.
    static std::uint32_t resolve(const std::string& host);
    void sendDatagram(std::string_view data, std::uint32_t address, int port);
    std::optional<Datagram> readOne(char* buf, std::size_t maxBytes, int flags, bool& wouldBlock);

    int fd_ = -1;
    bool sliced_ = false;
    bool countDrops_ = false;
    std::uint32_t drops_ = 0;  // the count that came with the latest datagram
};

}  // namespace quelvor::io
