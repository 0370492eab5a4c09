// A small TFTP client for one job: writing an image from memory to a device's boot loader
// (RFC 1350 with the option extension of RFC 2347, blksize of RFC 2348, tsize of RFC 2349, and
// any further option the caller names, such as the boot loader's "md5"). Lock-step transfer in
// octet mode; the server's option acknowledgement or a plain acknowledgement of the request
// both start the data; a lost packet is re-sent a bounded number of times; block numbers wrap
// past 65,535. The time-out bounds the wait for each packet; a time limit, when set, bounds the
// whole upload. The upload returns only after the last block was acknowledged: anything short
// of that throws TftpError.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fwflash/datagram.h"
#include "support/errors.h"

namespace quelvor::fwflash {

inline constexpr std::uint16_t kTftpPort = 69;

// A failed transfer: time-out, an error packet of the server, or a protocol violation.
class TftpError : public Error {
public:
    explicit TftpError(const std::string& message) : Error(PyErrorKind::Exception, message) {}
};

using TftpOptions = std::vector<std::pair<std::string, std::string>>;

struct TftpUploadStats {
    std::uint64_t blocks = 0;
    std::uint64_t retransmissions = 0;
    std::uint16_t blockSize = 512;
};

class TftpClient {
public:
    // timeout: seconds of silence after which the transfer fails; within it the last packet is
    // re-sent kRetransmissions times at even intervals.
    static constexpr int kRetransmissions = 3;
    // Datagrams already waiting that are read, after a packet the client does not take, before
    // a re-send or time-out instant that has come is acted on: more than a socket's receive
    // buffer holds, so a reply queued behind them is taken; a flood costs no more.
    static constexpr int kLateLooks = 1024;

    TftpClient(std::string host, std::uint16_t port = kTftpPort, TftpOptions options = {});

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    const TftpOptions& options() const { return options_; }
    // Seconds the whole upload may take (no limit by default); a transfer still running then
    // fails.
    void setTimeLimit(double seconds) { timeLimit_ = seconds; }

    // Writes data as remoteName. pipe: the datagram pipe to use (a UDP socket when null). A
    // remote name, option name or option value that holds a control character (NUL included:
    // it would end its field of the request early) is refused with ValueError, and one without
    // a UTF-8 form (a lone surrogate) with UnicodeEncodeError; either way nothing is sent.
    TftpUploadStats upload(std::string_view remoteName, std::string_view data, double timeout,
                           DatagramPipe* pipe = nullptr) const;

private:
    std::string host_;
    std::uint16_t port_;
    TftpOptions options_;
    double timeLimit_ = std::numeric_limits<double>::infinity();
};

// Packet builders and readers, shared with the tests.
namespace tftp {
enum Opcode : std::uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5, OACK = 6 };
std::string writeRequest(std::string_view name, const TftpOptions& options);
std::string dataPacket(std::uint16_t block, std::string_view payload);
// The data packet written into out (its storage reused from block to block).
void writeDataPacket(std::string& out, std::uint16_t block, std::string_view payload);
std::string errorPacket(std::uint16_t code, std::string_view message);
}  // namespace tftp

}  // namespace quelvor::fwflash
