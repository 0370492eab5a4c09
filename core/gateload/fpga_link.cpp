// The FPGA tool's links and its rules for reading replies.
#include "gateload/fpga_link.h"

#include <algorithm>

#include "framing/definite_block.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::gateload {

using commonkit::RspType;
using qrnpublic::RetCode;
using support::Clock;

namespace {

// Adapts a shared TcpConn to FpgaLink; tcpConnOf can hand that same connection back.
class TcpLink : public FpgaLink {
public:
    explicit TcpLink(std::shared_ptr<linkhub::TcpConn> conn) : conn_(std::move(conn)) {}
    bool open() { return conn_->initConnection(); }
    const std::shared_ptr<linkhub::TcpConn>& conn() const { return conn_; }

    linkhub::Reply exchange(std::string_view frame) override {
        return conn_->exchangeBytes(frame, RspType::RSP_LIST,
                                    linkhub::Pause(linkhub::kDefaultPause));
    }
    void sendRawBytes(std::string_view frame) override { conn_->sendRawBytes(frame); }
    std::string recvRawBytes(const Value& size) override { return conn_->recvRawBytes(size); }
    void closeConnection() override { conn_->closeConnection(); }
    // The connection's time-out when it is a number, else kDefaultReplyTimeout.
    double replyTimeout() const override {
        const Value t = conn_->timeoutValue();
        return t.isInteger() || t.isFloat() ? t.asFloat() : kDefaultReplyTimeout;
    }

private:
    std::shared_ptr<linkhub::TcpConn> conn_;
};

}  // namespace

// A link the caller gives is returned as is, with false. Otherwise a TCP link is opened to address
// and port and returned with true; a failed open throws ConnectFailed.
LinkChoice chooseLink(FpgaLinkPtr given, const std::optional<std::string>& address, int port) {
    if (given) return {std::move(given), false};
    if (!address) throw ValueError("Either connection or address must be provided");
    auto link = std::make_shared<TcpLink>(std::make_shared<linkhub::TcpConn>(*address, port));
    if (!link->open())
        throw ConnectFailed{"Cannot connect to " + *address + ":" + std::to_string(port)};
    return {std::move(link), true};
}

FpgaLinkPtr tcpLinkOf(std::shared_ptr<linkhub::TcpConn> conn) {
    return std::make_shared<TcpLink>(std::move(conn));
}

// Null for any link not made by TcpLink.
std::shared_ptr<linkhub::TcpConn> tcpConnOf(const FpgaLinkPtr& link) {
    auto tcp = std::dynamic_pointer_cast<TcpLink>(link);
    return tcp ? tcp->conn() : nullptr;
}

// Empty or falsy data becomes "", so callers always compare text.
Value replyValue(const linkhub::Reply& reply) {
    Value data = reply.dataValue();
    return data.truthy() ? data : Value(std::string());
}

// True for text that strips to "0", e.g. " 0\r\n".
bool acknowledged(const Value& reply) {
    return reply.isText() && support::pyStrip(reply.asText()) == "0";
}

PageAnswer pageAnswer(const linkhub::Reply& reply) {
    const Value v = replyValue(reply);
    if (acknowledged(v)) return PageAnswer::Accepted;
    if (v.truthy()) return PageAnswer::Refused;
    // Only an empty answer reaches this switch; the code then tells a silent link from a refusal.
    switch (reply.code) {
        case RetCode::ERROR_SEND_CMD_TIMEOUT:  // time-out, reset or closed link, tries spent
        case RetCode::ERROR_COMM_NOT_INIT:
        case RetCode::ERROR_DISCONNECT:
            return PageAnswer::NoReply;
        default:
            return PageAnswer::Refused;  // an answer, if not the acknowledgement (0xFF, garbage)
    }
}

// After the first read, a reply that starts a definite block is read on until its known length
// (capped at size) or size itself is reached. It also stops at the reply time-out, counted from
// the first read, or at an empty read. For size 100, a block of 40 and a first read of 10, it asks
// for 30 more.
std::string receiveReply(FpgaLink& link, const Value& size) {
    std::string data = link.recvRawBytes(size);
    // A block is read on only within a size the caller named as a plain count.
    if (data.empty() || size.kind() != support::Kind::Int || size.asInt() < 0) return data;
    const auto limit = static_cast<std::size_t>(size.asInt());
    const double deadline = Clock::monotonic() + link.replyTimeout();
    while (true) {
        const framing::BlockNeed need = framing::blockNeed(data);
        if (need.state == framing::BlockNeed::State::NotABlock) break;
        const std::size_t target =
            need.state == framing::BlockNeed::State::Known ? std::min(need.total, limit) : limit;
        if (data.size() >= target || Clock::monotonic() >= deadline) break;
        std::string more =
            link.recvRawBytes(Value(static_cast<std::int64_t>(target - data.size())));
        if (more.empty()) break;
        data += more;
    }
    return data;
}

}  // namespace quelvor::gateload
