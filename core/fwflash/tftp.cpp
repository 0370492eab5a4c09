// The TFTP write client. One state machine: request, then data blocks in lock step. Each wait
// is bounded by the time-out; within it the last packet is re-sent at even intervals. The
// server's transfer port is that of the first reply the client takes; packets from another port
// of the server (a stray transfer) then get the "unknown transfer ID" error and do not disturb
// this transfer; duplicate acknowledgements are ignored, never answered with a re-send, so a late
// duplicate cannot double the traffic. What has arrived, and what waits behind a packet not
// taken, is looked at before a re-send or a time-out, so a reply that came in time counts
// however late it is read.
#include "fwflash/tftp.h"

#include <algorithm>
#include <optional>

#include "io/inet.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/command_text.h"
#include "support/pytext.h"

namespace quelvor::fwflash {

namespace tftp {

namespace {
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xFF));
}
}  // namespace

std::string writeRequest(std::string_view name, const TftpOptions& options) {
    std::string p;
    put16(p, WRQ);
    p.append(name).push_back('\0');
    p.append("octet").push_back('\0');
    for (const auto& [k, v] : options) {
        p.append(k).push_back('\0');
        p.append(v).push_back('\0');
    }
    return p;
}

void writeDataPacket(std::string& out, std::uint16_t block, std::string_view payload) {
    out.clear();
    out.reserve(4 + payload.size());
    put16(out, DATA);
    put16(out, block);
    out.append(payload);
}

std::string dataPacket(std::uint16_t block, std::string_view payload) {
    std::string p;
    writeDataPacket(p, block, payload);
    return p;
}

std::string errorPacket(std::uint16_t code, std::string_view message) {
    std::string p;
    put16(p, ERROR);
    put16(p, code);
    p.append(message).push_back('\0');
    return p;
}

}  // namespace tftp

namespace {

std::uint16_t get16(std::string_view p, std::size_t pos) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[pos]) << 8 |
                                      static_cast<unsigned char>(p[pos + 1]));
}

// NUL-terminated strings of an option acknowledgement, as name/value pairs.
TftpOptions parseOack(std::string_view body) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\0', pos);
        if (end == std::string_view::npos) throw TftpError("malformed option acknowledgement");
        fields.emplace_back(body.substr(pos, end - pos));
        pos = end + 1;
    }
    if (fields.size() % 2) throw TftpError("malformed option acknowledgement");
    TftpOptions out;
    for (std::size_t i = 0; i < fields.size(); i += 2) out.emplace_back(fields[i], fields[i + 1]);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string errorText(std::string_view p) {
    std::uint16_t code = p.size() >= 4 ? get16(p, 2) : 0;
    std::string msg(p.size() > 4 ? p.substr(4) : std::string_view());
    if (auto nul = msg.find('\0'); nul != std::string::npos) msg.resize(nul);
    return "TFTP error " + std::to_string(code) + " from server: " + msg;
}

class Transfer {
public:
    // endBy: the monotonic time by which the whole upload must be done.
    Transfer(DatagramPipe& pipe, Endpoint server, double timeout, double endBy, double limit)
        : pipe_(pipe),
          server_(std::move(server)),
          timeout_(timeout),
          endBy_(endBy),
          limit_(limit) {}

    // The packet of d when it is the reply `accept` takes; nothing for a packet of another
    // sender or too short to be one, and for one of another transfer port of the server, which
    // gets the "unknown transfer ID" error. Throws TftpError for the server's error packet. The
    // first packet taken fixes the server's transfer port; one refused before it (a stray
    // acknowledgement from another port of the server) fixes nothing, so the server's own first
    // reply is still taken.
    template <class Accept>
    std::optional<std::string> take(Datagram& d, Accept& accept) {
        if (!fromServer(d.from)) return std::nullopt;
        if (peer_ && d.from.port != peer_->port) {
            pipe_.sendTo(d.from, tftp::errorPacket(5, "Unknown transfer ID"));
            return std::nullopt;
        }
        const std::string& p = d.data;
        if (p.size() < 4 && !(p.size() >= 2 && get16(p, 0) == tftp::OACK))
            return std::nullopt;  // too short to be anything we wait for
        if (get16(p, 0) == tftp::ERROR) throw TftpError(errorText(p));
        if (!accept(p)) return std::nullopt;
        if (!peer_) peer_ = d.from;  // the server's transfer port
        return std::move(d.data);
    }

    // The reply `accept` takes among the datagrams already waiting, read without waiting until
    // none waits or kLateLooks have been read.
    template <class Accept>
    std::optional<std::string> takeWaiting(Accept& accept) {
        for (int i = 0; i < TftpClient::kLateLooks; ++i) {
            std::optional<Datagram> d = pipe_.receiveWaiting();
            if (!d) break;
            if (auto reply = take(*d, accept)) return reply;
        }
        return std::nullopt;
    }

    // Sends packet and waits for a reply that `accept` takes (returns true); re-sends within the
    // time-out. Returns the accepted packet. Ctrl-C is looked for before each packet: a server
    // that acknowledges at once never lets a wait run long enough to see it.
    template <class Accept>
    std::string exchange(const std::string& packet, Accept&& accept, TftpUploadStats& stats) {
        support::checkInterrupt();
        const double interval = timeout_ / (TftpClient::kRetransmissions + 1);
        const double start = support::Clock::monotonic();
        const double giveUp = std::min(start + timeout_, endBy_);
        if (start >= endBy_) overLimit();
        pipe_.sendTo(peer_ ? *peer_ : server_, packet);
        double resendAt = support::Clock::monotonic() + interval;
        int resent = 0;
        while (true) {
            // The clock is read before the look at what has arrived, and an instant (re-send,
            // give up) is acted on only when a look that began at or after it found nothing it
            // takes: a reply that came in time is taken however late this thread gets to it (a
            // busy machine pauses it), never counted as a time-out nor answered by a re-send.
            // A packet it does not take is followed by the time checks, so no flow of strays
            // holds the wait past its instants; when an instant has come, the datagrams
            // already waiting behind that packet are read first (a reply that came in time may
            // be among them), at most kLateLooks of them, so a flood costs bounded time.
            const double now = support::Clock::monotonic();
            const double due = std::min(resendAt, giveUp);
            if (auto d = pipe_.receive(due)) {
                if (auto reply = take(*d, accept)) return std::move(*reply);
                if (now >= due) {
                    if (auto reply = takeWaiting(accept)) return std::move(*reply);
                }
            }
            if (now >= endBy_) overLimit();
            if (now >= giveUp) throw TftpError("Timed out waiting for the TFTP server");
            if (now >= resendAt) {
                pipe_.sendTo(peer_ ? *peer_ : server_, packet);
                ++stats.retransmissions;
                // After the last re-send only the give-up time is left: the rounding of the
                // instants added up must not make room for one more.
                resendAt = ++resent < TftpClient::kRetransmissions ? now + interval : giveUp;
            }
        }
    }

    void abort(std::uint16_t code, std::string_view message) {
        try {
            pipe_.sendTo(peer_ ? *peer_ : server_, tftp::errorPacket(code, message));
        } catch (const Error&) {
            // The transfer has failed already; a lost error packet changes nothing.
        }
    }

private:
    // Whether a datagram comes from the server's address: in binary when both sides have it
    // (a server given in dotted form, a sender as the UDP pipe gives it), else as text (a server
    // given by name or in another form), so either way the result is that of comparing the texts.
    bool fromServer(const Endpoint& from) const {
        if (from.address && server_.address) return *from.address == *server_.address;
        return from.hostText() == server_.host;
    }

    [[noreturn]] void overLimit() {
        abort(0, "Upload time limit reached");
        throw TftpError("TFTP upload not complete within its time limit of " +
                        support::floatRepr(limit_) + " s");
    }

    DatagramPipe& pipe_;
    Endpoint server_;
    std::optional<Endpoint> peer_;
    double timeout_;
    double endBy_;
    double limit_;
};

// A text of the write request is one NUL-ended field: a NUL in it would end the field early and
// make its rest further fields (the mode, an option), and no other control character belongs in
// a file or option name. Such a text is refused before anything is sent, with the check and the
// words of a device command's text; so is one without a UTF-8 form (a lone surrogate), with
// the UnicodeEncodeError of a device command's text.
void checkRequestText(std::string_view what, std::string_view text) {
    if (std::optional<std::string> fault = support::commandTextFault(what, text))
        throw ValueError(*fault);
    support::requireEncodable(text);
}

}  // namespace

TftpClient::TftpClient(std::string host, std::uint16_t port, TftpOptions options)
    : host_(std::move(host)), port_(port), options_(std::move(options)) {}

TftpUploadStats TftpClient::upload(std::string_view remoteName, std::string_view data,
                                   double timeout, DatagramPipe* pipe) const {
    if (!(timeout > 0)) throw ValueError("TFTP time-out must be a positive number of seconds");
    checkRequestText("TFTP file name", remoteName);
    for (const auto& [k, v] : options_) {
        checkRequestText("TFTP option name", k);
        checkRequestText("TFTP option " + support::strRepr(k), v);
    }
    std::unique_ptr<DatagramPipe> own;
    if (!pipe) {
        own = openUdpPipe();
        pipe = own.get();
    }
    TftpUploadStats stats;
    std::size_t requestedBlock = 512;
    for (const auto& [k, v] : options_)
        if (lower(k) == "blksize") requestedBlock = static_cast<std::size_t>(std::stoul(v));

    const double endBy = support::Clock::monotonic() + timeLimit_;
    Transfer t(*pipe, Endpoint{host_, port_, io::dottedIpv4(host_)}, timeout, endBy, timeLimit_);
    std::size_t blockSize = 512;
    // The server's option acknowledgement, or its plain acknowledgement (a server without
    // options). The options are read once it is taken, so that a refusal goes to the server's
    // transfer port.
    const std::string first = t.exchange(
        tftp::writeRequest(remoteName, options_),
        [](const std::string& p) {
            std::uint16_t op = get16(p, 0);
            return op == tftp::OACK || (op == tftp::ACK && get16(p, 2) == 0);
        },
        stats);
    if (get16(first, 0) == tftp::OACK) {
        for (const auto& [k, v] : parseOack(std::string_view(first).substr(2))) {
            if (lower(k) != "blksize") continue;
            std::size_t size = 0;
            try {
                size = static_cast<std::size_t>(std::stoul(v));
            } catch (const std::exception&) {
                size = 0;
            }
            if (size < 8 || size > requestedBlock) {
                t.abort(8, "Bad blksize");
                throw TftpError("server answered an unacceptable blksize " + v);
            }
            blockSize = size;
        }
    }
    stats.blockSize = static_cast<std::uint16_t>(blockSize);

    std::size_t offset = 0;
    std::uint16_t block = 0;
    std::string packet;
    while (true) {
        ++block;  // wraps from 65535 to 0
        std::size_t n = std::min(blockSize, data.size() - offset);
        const std::uint16_t expect = block;
        tftp::writeDataPacket(packet, block, data.substr(offset, n));
        t.exchange(
            packet,
            [&](const std::string& p) { return get16(p, 0) == tftp::ACK && get16(p, 2) == expect; },
            stats);
        ++stats.blocks;
        offset += n;
        if (n < blockSize) break;  // the short (possibly empty) block ends the transfer
    }
    return stats;
}

}  // namespace quelvor::fwflash
