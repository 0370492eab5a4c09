// The operating system's side of a TCP link: an IPv4 stream socket with a time-out, connect,
// send-all, one receive, close, socket options and the liveness check. Failures of the system
// throw OSError (TimeoutError when the time-out runs out), with the system's text. Every
// blocking call has a form that takes a deadline (the pipe interface); the forms without one
// use the socket's own time-out setting, as a script's socket does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/deadline.h"
#include "io/pipe.h"
#include "support/errors.h"

namespace quelvor::io {

// One keep-alive setting as a system takes it: the level ("SOL_SOCKET", "IPPROTO_TCP", or
// "ioctl" for a socket control), the option's name and number on that system, and its values.
struct KeepAliveSetting {
    std::string level;
    std::string name;
    std::int64_t number = 0;
    std::vector<std::int64_t> values;
    friend bool operator==(const KeepAliveSetting&, const KeepAliveSetting&) = default;
};

// The keep-alive settings that a system needs for the given times, in the order they are set:
// "Windows" gets its socket control (on, idle ms, interval ms); every other system SO_KEEPALIVE,
// then "Darwin" its idle-time option 16 set to interval_sec, "Linux" TCP_KEEPIDLE,
// TCP_KEEPINTVL and TCP_KEEPCNT.
std::vector<KeepAliveSetting> keepAliveSettingsFor(const std::string& systemName, int afterIdleSec,
                                                   int intervalSec, int maxFails);

// A peer that closed its end: the receive gave no bytes where a reply was due.
class PeerClosedError : public OSError {
public:
    PeerClosedError() : OSError(0, "connection closed by peer") {}
};

class TcpSocket : public Pipe {
public:
    // A new IPv4 stream socket (blocking, no time-out).
    TcpSocket();
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Time-out of every blocking operation in seconds; nothing means wait for ever. Throws
    // ValueError for a negative or non-finite value.
    void setTimeout(std::optional<double> seconds);
    // The refusals of setTimeout alone (ValueError), without a socket.
    static void checkTimeout(std::optional<double> seconds);
    std::optional<double> timeout() const { return timeout_; }

    void setNoDelay(bool on);
    // Sets an integer option with the host's own level and option numbers.
    void setOption(int level, int option, int value);
    int option(int level, int option) const;
    // Applies a keep-alive setting of this host's system (see keepAliveSettingsFor).
    void applyKeepAlive(const KeepAliveSetting& setting);

    // Connects to an IPv4 address (or a host name, resolved to IPv4) and port. Throws
    // TypeError for an address with an embedded NUL character, as Python's socket refuses it.
    void connect(const std::string& host, int port) {
        connect(host, port, Deadline::afterOptional(timeout_));
    }
    void connect(const std::string& host, int port, Deadline deadline);
    // Sends all of data; the time-out bounds the wait for room to send.
    void sendAll(std::string_view data);
    void sendAll(std::string_view data, Deadline deadline);
    // One receive of at most maxBytes; an empty result means the peer closed its end.
    std::string recv(std::size_t maxBytes);
    std::string recv(std::size_t maxBytes, Deadline deadline) {
        return receive(maxBytes, deadline, false);
    }
    // Closes the socket; closing a closed socket is no error.
    void close() override;

    // The pipe interface.
    void send(std::string_view data, Deadline deadline) override { sendAll(data, deadline); }
    std::string receive(std::size_t maxBytes, Deadline deadline) override {
        return recv(maxBytes, deadline);
    }
    std::size_t discardPending(std::string* dropped = nullptr, std::size_t keep = SIZE_MAX,
                               Deadline until = Deadline::never(),
                               bool* cutShort = nullptr) override;
    bool isOpen() const override { return fd_ >= 0; }

    bool closed() const { return fd_ < 0; }
    bool connected() const { return connected_; }
    // The descriptor, -1 once closed.
    int fileno() const { return fd_; }
    // The peer's IPv4 address and port; throws OSError when not connected or closed.
    std::pair<std::string, int> peerName() const;
    // True while the connection is established and the peer has not closed or reset it.
    bool established() const;
    // A short description: state, local and remote address.
    std::string describe() const;

private:
    // Waits until the socket is ready for events; false when the deadline passed.
    bool waitFor(short events, Deadline deadline) const;
    // recv with a deadline; fullSlice: the deadline is known to be at least one receive slice
    // away, so the first receive needs no look at the clock.
    std::string receive(std::size_t maxBytes, Deadline deadline, bool fullSlice);
    int requireOpen() const;

    // Receives up to this size use a buffer on the stack.
    static constexpr std::size_t kSmallReceive = 16384;

    int fd_ = -1;
    bool connected_ = false;
    std::optional<double> timeout_;
};

}  // namespace quelvor::io
