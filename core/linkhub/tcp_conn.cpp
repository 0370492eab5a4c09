#include "linkhub/tcp_conn.h"

#include <algorithm>
#include <atomic>

#include "framing/reply.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/platform.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using io::keepAliveSettingsFor;

using support::LogException;

namespace {

constexpr const char* kNotReady = "TCP connection not ready, please check network status";
constexpr int kExchangeTries = 3;
constexpr int kEmptyReads = 3;
// Upper bound of one receive buffer; a single receive never returns more than the socket holds.
constexpr std::size_t kMaxRecvBuffer = std::size_t{64} << 20;

// The size argument of a bare receive, with the refusals of a socket's receive.
std::size_t recvSize(const Value& v) {
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.kind() == support::Kind::BigInt) {
        if (v.asBigInt().negative) throw ValueError("negative buffersize in recv");
        throw ValueError("Python int too large to convert to C ssize_t");
    }
    if (!v.isInteger())
        throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
    std::int64_t n = v.asInt();
    if (n < 0) throw ValueError("negative buffersize in recv");
    return std::min(static_cast<std::size_t>(n), kMaxRecvBuffer);
}

// The bytes a command goes out as: bytes unchanged for RSP_LIST, the UTF-8 of a text for every
// other kind. Any other pairing fails as the send would, and so does a text with no UTF-8 form
// (a lone surrogate), before anything is sent.
std::string_view commandPayload(const Outgoing& cmd, std::optional<RspType> kind) {
    if (kind == RspType::RSP_LIST) {
        if (cmd.isBytes()) return cmd.data();
        throw TypeError("a bytes-like object is required, not '" + cmd.typeName() + "'");
    }
    if (!cmd.isText())
        throw AttributeError("'" + cmd.typeName() + "' object has no attribute 'encode'");
    support::requireEncodable(cmd.data());
    return cmd.data();
}

framing::ReplyKind replyKindOf(std::optional<RspType> kind) {
    if (kind == RspType::RSP_BOOL) return framing::ReplyKind::Bool;
    if (kind == RspType::RSP_STRING || kind == RspType::RSP_LIST) return framing::ReplyKind::Text;
    return framing::ReplyKind::Number;
}

}  // namespace

// ---- link ---------------------------------------------------------------------------------------

TcpConn::TcpConn(std::string address, int port) : host_(std::move(address)), port_(port) {}

TcpConn::~TcpConn() = default;

bool TcpConn::initConnection(int retry) {
    auto lock = support::lockBlocking(mutex_);
    for (int i = 0; i < retry; ++i) {
        try {
            // The socket of an earlier try is released (and so closed) when replaced.
            socket_ = std::make_shared<TcpSocket>();
            socket_->setNoDelay(true);
            setConnTimeout(Value());
            socket_->connect(host_, port_);
            lineEnds_.connected();
            ready_ = true;
            resetDue_ = false;
            logger_.info("%d) TCP connected to %s:%d", i, host_, port_);
            setTcpKeepAlive();
            support::Clock::sleep(0.005);
            return true;
        } catch (const OSError& e) {
            lastConnectError_ = e.text();
            logger_.exception(LogException::from(e), "TCP exception while connecting to %s:%d",
                              host_, port_);
        } catch (const Error& e) {
            lastConnectError_ = e.text();
            logger_.exception(LogException::from(e), "Other exception while connecting to %s:%d",
                              host_, port_);
        }
    }
    return false;
}

void TcpConn::setConnTimeout(const Value& timeout) {
    auto lock = support::lockBlocking(mutex_);
    double applied = 0;
    auto apply = [this, &applied](const Value& v) {
        applied = pauseSecondsOf(v);
        if (!socket_) throw AttributeError("'NoneType' object has no attribute 'settimeout'");
        if (resetDue_ && socket_->closed()) {
            // A reset link takes the value when it reconnects.
            TcpSocket::checkTimeout(applied);
            return;
        }
        socket_->setTimeout(applied);
    };
    if (timeout.truthy()) {
        apply(timeout);
        timeout_ = timeout;
    } else {
        apply(timeout_);
    }
    logger_.debug("Setting timeout to %d sec", applied);
}

void TcpConn::setTcpKeepAlive(int after_idle_sec, int interval_sec, int max_fails) {
    auto lock = support::lockBlocking(mutex_);
    if (!socket_) throw AttributeError("'NoneType' object has no attribute 'setsockopt'");
    const std::string system = support::systemName();
    // Another system's settings are only recorded: their numbers mean other things here.
    const bool apply = !support::systemNameOverridden();
    keepAlive_.clear();
    for (const KeepAliveSetting& s :
         keepAliveSettingsFor(system, after_idle_sec, interval_sec, max_fails)) {
        if (apply) socket_->applyKeepAlive(s);
        keepAlive_.push_back(s);
        if (s.name == "SO_KEEPALIVE") logger_.info("Enable keepalive");
    }
    logger_.debug("[%s] Setting TCP keepalive: idle=%ds, interval=%ds", system, after_idle_sec,
                  interval_sec);
}

std::optional<bool> TcpConn::getConnAvailable() {
    auto lock = support::lockBlocking(mutex_);
    if (resetDue_) reconnectAfterReset();
    if (!(socket_ && socket_->established())) {
        logger_.error("Remote connection(%s:%d) not found", host_, port_);
        closeConnection();
        logger_.debug("Socket after the failed check: %s",
                      socket_ ? socket_->describe() : std::string("None"));
    }
    return ready_;
}

bool TcpConn::closeConnection() {
    auto lock = support::lockBlocking(mutex_);
    return closeLink(
        ready_, "Socket not init, skip closing",
        [this] {
            if (socket_) socket_->close();
            logger_.debug("Closed socket");
        },
        true);
}

// ---- command exchange ---------------------------------------------------------------------------

Reply TcpConn::notInit() const {
    constexpr const char* msg = "TCP connection not init, please init network first";
    logger_.error(msg);
    return Reply(RetCode::ERROR_COMM_NOT_INIT, msg);
}

RetPtr TcpConn::sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notInit().toRet();
    const std::optional<RspType> kind = rspKind(rspType);
    const PauseArg pause{0, &user_delay};
    if (!cmd.isList()) return sendOne(Outgoing::of(cmd), kind, pause).toRet();
    Reply last = Reply::ok();
    for (const Value& one : cmd.asList()) {
        support::checkInterrupt();  // between the commands of a batch
        last = sendOne(Outgoing::of(one), kind, pause);
        if (!last.isOk()) break;
    }
    return batchEnd(std::move(last)).toRet();
}

Reply TcpConn::batchEnd(Reply last) const {
    if (!last.isOk()) logger_.error("[BatchCmd]: %s", support::str(last.message));
    return last;
}

Reply TcpConn::sendText(std::string_view command, std::optional<RspType> kind,
                        const PauseArg& pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notInit();
    return sendOne(Outgoing::text(command), kind, pause);
}

Reply TcpConn::exchange(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notInit();
    return sendOne(Outgoing::text(command), kind, PauseArg{pause.count()});
}

Reply TcpConn::exchangeBytes(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notInit();
    return sendOne(Outgoing::bytes(command), kind, PauseArg{pause.count()});
}

Reply TcpConn::exchangeBatch(std::span<const std::string> commands, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notInit();
    Reply last = Reply::ok();
    for (const std::string& one : commands) {
        support::checkInterrupt();  // between the commands of a batch
        last = sendOne(Outgoing::text(one), kind, PauseArg{pause.count()});
        if (!last.isOk()) break;
    }
    return batchEnd(std::move(last));
}

RetPtr TcpConn::sendOneCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    return sendOne(Outgoing::of(cmd), rspKind(rspType), PauseArg{0, &user_delay}).toRet();
}

// One command over the TCP link: up to three tries, each a send and its reply. A try that got
// no byte within the time-out, or whose link broke before any reply byte, closes the link, so
// the next try reconnects and sends again; a try whose reply bytes came is finished with them,
// for a device acts on each command it gets.
class TcpConn::OneCommand : public RetrySteps {
public:
    OneCommand(TcpConn& conn, const Outgoing& cmd, std::optional<RspType> kind,
               const PauseArg& pause, bool debug)
        : c_(conn), cmd_(cmd), kind_(kind), pause_(pause), debug_(debug) {}

    // The reply taken may have a rest still to come: the link must be closed behind it.
    bool closeAfter() const { return closeAfter_; }

    bool linkUsable() override {
        if (!c_.socket_) throw AttributeError("'NoneType' object has no attribute '_closed'");
        return !c_.socket_->closed();
    }

    bool reconnect(std::optional<Reply>& result) override {
        c_.logger_.info("Socket disconnected, reconnecting");
        if (c_.initConnection()) return true;
        // A failed reconnection counts, so the exchange ends even when no socket can be made.
        result =
            Reply(RetCode::ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: " + c_.lastConnectError_);
        return false;
    }

    bool attempt(std::optional<Reply>& result) override {
        answered_ = false;
        TcpSocket& sock = *c_.socket_;
        const std::string_view payload = commandPayload(cmd_, kind_);
        const framing::ReplyKind replyKind = replyKindOf(kind_);
        // The pause after an empty text reply is read, and must be one the clock can sleep,
        // before the command goes out: a device must not act on a command whose exchange then
        // fails on its pause (and may be tried again).
        double pause = 0;
        if (replyKind == framing::ReplyKind::Text) {
            pause = pause_.seconds(pauseSecondsOf);
            support::Clock::requireSleepable(pause);
        }
        // A reply is what comes after the command: whatever still waits from an earlier one (the
        // rest of a long reply, a late answer) must not pass for the answer to this one.
        // Only the head that the debug line quotes is kept of them: a flood costs no memory. A
        // peer that keeps sending is dropped for the command's time-out at most: the command then
        // fails as a try that timed out, unsent, for its reply could not be told from the flood.
        std::string stale;
        bool flooded = false;
        if (const std::size_t dropped =
                sock.discardPending(debug_ ? &stale : nullptr, support::kLogQuoteWhole,
                                    io::Deadline::afterOptional(sock.timeout()), &flooded)) {
            if (debug_) c_.logger_.debug("[CMD][STALE] %s", support::logQuoteBytes(stale, dropped));
            if (c_.lineEnds_.dropped())
                c_.logger_.info(
                    "Bytes were left over from a reply of %s:%d: replies without a "
                    "line end wait for a quiet gap again",
                    c_.host_, c_.port_);
            if (flooded) {
                flooded_ = true;
                c_.logger_.warning(
                    "%s:%d kept sending unasked: dropped %d bytes for the command's time-out, "
                    "the command was not sent",
                    c_.host_, c_.port_, dropped);
                throw TimeoutError("timed out");
            }
        }
        if (kind_ == RspType::RSP_NONE) {
            sock.sendAll(payload);
            result.emplace();
            return true;
        }
        // The command and the first read of its reply run without the interpreter: a thread
        // that the device's answer wakes (a simulator in this process, say) finds it free.
        std::string reply;
        {
            support::BlockingRegion region;
            sock.sendAll(payload);
            reply = sock.recv(kBufSize);
        }
        answered_ = !reply.empty();
        if (replyKind != framing::ReplyKind::Text) {
            c_.lineEnds_.otherReply();
            if (debug_) c_.logger_.debug("[CMD][RECV] %s", support::logQuoteBytes(reply));
            framing::Decoded decoded = framing::decodeReply(std::move(reply), replyKind);
            return take(decoded, result);
        }
        // An empty text reply is read again after the pause, up to three reads in all, without
        // sending again. A read after the first waits the quiet gap (at most the time-out): a
        // device that sends a blank line before its text has the text read, and one whose reply
        // is the empty line ends the exchange then, never at its time-out or by a new send.
        for (int reads = 0;;) {
            // A reply that ends with a line feed is never the rejection byte.
            if (!reply.empty() && (reply.back() == '\n' || !framing::isRejection(reply)) &&
                !complete(sock, reply, reads == 0))
                break;
            if (debug_) c_.logger_.debug("[CMD][RECV] %s", support::logQuoteBytes(reply));
            // A peer that closed after the first read gives the empty reply, as a receive does.
            if (reads == 0 || !reply.empty()) {
                // The text is decoded in the received bytes unless they are still wanted for the
                // debug line of an empty reply.
                framing::Decoded decoded =
                    debug_ ? framing::decodeReply(std::string_view(reply), replyKind)
                           : framing::decodeReply(std::move(reply), replyKind);
                if (take(decoded, result)) return true;
            }
            c_.logger_.debug("retry due to zero size of recv_data: %s",
                             support::logQuoteBytes(reply));
            support::Clock::sleep(pause);
            if (++reads == kEmptyReads) break;
            try {
                support::BlockingRegion region;
                reply = sock.recv(kBufSize, io::Deadline::after(LineEnds::gapOf(sock.timeout())));
            } catch (const TimeoutError&) {
                break;  // nothing more came: the empty line was the reply
            }
        }
        c_.lineEnds_.emptyReplyTaken(cmd_.data());
        result.emplace().data.emplace<std::string>();
        return true;
    }

    FailureAction onFailure(const Error& e, std::optional<Reply>& result) override {
        if (const auto* link = dynamic_cast<const OSError*>(&e)) {
            // A link error: close, so that the next try (or command) reconnects.
            result = Reply(RetCode::ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: " + link->text());
            c_.logger_.exception(LogException::from(*link),
                                 "%s, trying to disconnect then reconnnect", link->text());
            c_.closeConnection();
        } else {
            std::string msg = "TCP cmd exception: " + cmd_.plainText();
            result = Reply(RetCode::ERROR_SEND_CMD, msg);
            c_.logger_.exception(LogException::from(e), msg);
        }
        // Reply bytes came: the device has the command, which is never sent again. A peer that
        // floods the link would take every try's time-out.
        return answered_ || flooded_ ? FailureAction::Return : FailureAction::Retry;
    }

    Reply exhausted(std::optional<Reply> result) override { return std::move(*result); }

private:
    // The result of a decoded reply, made in `result`; false, with `result` as it was, for an
    // empty text.
    bool take(framing::Decoded& decoded, std::optional<Reply>& result) const {
        if (std::string* text = std::get_if<std::string>(&decoded)) {
            if (text->empty()) return false;
            result.emplace().data.emplace<std::string>(std::move(*text));
            return true;
        }
        if (std::holds_alternative<framing::PeerClosed>(decoded)) throw PeerClosedError();
        if (std::holds_alternative<framing::Rejected>(decoded)) {
            std::string msg = "Wrong response(0xFF), please check cmd:" + cmd_.strippedText() +
                              " is valid or not";
            c_.logger_.error(msg);
            result.emplace(RetCode::ERROR_SEND_CMD, std::move(msg));
        } else if (const bool* b = std::get_if<bool>(&decoded)) {
            result.emplace().data.emplace<bool>(*b);
        } else {
            result.emplace().data.emplace<framing::Number>(
                std::move(std::get<framing::Number>(decoded)));
        }
        return true;
    }

    // A text reply completed as its command's key says (see LineEnds); first: the reply's first
    // read (otherwise an extra read of an empty reply, which takes only what is there). False
    // when an extra read held only the rest of the reply before. A reply that is incomplete (its
    // line end due and not come in time, or still coming at the time-out) fails the exchange as
    // a time-out of the link, which is closed (its late rest answers nothing); the command is not
    // sent again.
    bool complete(TcpSocket& sock, std::string& reply, bool first) {
        if (c_.lineEnds_.takeWhole(cmd_.data(), reply)) return true;
        std::string rest;
        const LineEnds::Outcome outcome = c_.lineEnds_.completeUnsure(
            sock, cmd_.data(), reply, rest, kBufSize, sock.timeout(), !first);
        if (debug_ && !rest.empty())
            c_.logger_.debug("[CMD][STALE] %s", support::logQuoteBytes(rest));
        switch (outcome) {
            case LineEnds::Outcome::Whole:
                return true;
            case LineEnds::Outcome::Quiet:
                // Its rest may come later than the gap: it must answer no later command.
                closeAfter_ = true;
                c_.logger_.info(
                    "A reply of %s:%d stayed without a line end for a quiet gap: taken as it came",
                    c_.host_, c_.port_);
                return true;
            case LineEnds::Outcome::OnlyRest:
                if (!first) return false;
                throw TimeoutError("timed out");
            case LineEnds::Outcome::Incomplete:
                break;
        }
        if (debug_) c_.logger_.debug("[CMD][RECV] %s", support::logQuoteBytes(reply));
        c_.logger_.info("No line end came from %s:%d in time", c_.host_, c_.port_);
        throw TimeoutError("timed out");
    }

    TcpConn& c_;
    const Outgoing& cmd_;
    std::optional<RspType> kind_;
    const PauseArg& pause_;
    const bool debug_;         // debug lines are wanted
    bool answered_ = false;    // reply bytes came in the current try
    bool closeAfter_ = false;  // the reply may have a rest still to come
    bool flooded_ = false;     // the peer kept sending unasked for the command's time-out
};

Reply TcpConn::sendOne(const Outgoing& cmd, std::optional<RspType> kind, const PauseArg& pause) {
    // The level is asked once per exchange: each question is a call into the host's logging.
    const bool debug = logger_.isEnabledFor(support::LogLevel::DEBUG);
    if (debug) logger_.debug("[CMD][SEND] \"%s\"", cmd.rstrippedText());
    OneCommand steps(*this, cmd, kind, pause, debug);
    // Made where the caller keeps it: a reply is not moved on its way out.
    Reply reply = runSteps(steps);
    if (steps.closeAfter()) resetLink("the reply may have a rest still to come");
    return reply;
}

Reply TcpConn::runSteps(OneCommand& steps) {
    try {
        return runWithRetries(kExchangeTries, steps);
    } catch (const support::Interrupted&) {
        // The device may still answer the command: its reply must not answer the next one.
        resetLink("an exchange was interrupted");
        throw;
    }
}

// ---- link reset ---------------------------------------------------------------------------------

void TcpConn::resetLink(std::string_view reason) {
    auto lock = support::lockBlocking(mutex_);
    if (!socket_ || socket_->closed()) return;
    logger_.info("Resetting the link to %s:%d: %s", host_, port_, std::string(reason));
    socket_->close();
    // The ready flag stays: the next command reconnects before it is sent.
    resetDue_ = true;
}

bool TcpConn::reconnectAfterReset() {
    logger_.info("Reconnecting to %s:%d after a link reset", host_, port_);
    return initConnection();
}

bool TcpConn::resetDue() const {
    auto lock = support::lockBlocking(mutex_);
    return resetDue_;
}

// ---- bare operations ----------------------------------------------------------------------------

RetPtr TcpConn::notReady() const {
    logger_.error(kNotReady);
    return commonkit::makeRet(RetCode::ERROR_COMM_NOT_INIT, kNotReady);
}

RetPtr TcpConn::pureSendTcpCmd(const Value& cmd) {
    auto lock = support::lockBlocking(mutex_);
    if (ready_ != true) return notReady();
    if (resetDue_) reconnectAfterReset();
    try {
        socket_->sendAll(commandPayload(Outgoing::of(cmd), RspType::RSP_STRING));
        return nullptr;
    } catch (const support::Interrupted&) {
        resetLink("a send was interrupted");
        throw;
    } catch (const Error& e) {
        std::string msg = "TCP cmd exception: " + Outgoing::of(cmd).plainText();
        logger_.exception(LogException::from(e), msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    }
}

RetPtr TcpConn::pureRecvTcp(const Value& bufSize) {
    auto lock = support::lockBlocking(mutex_);
    if (ready_ != true) return notReady();
    try {
        std::size_t size = recvSize(bufSize);
        std::string data = socket_->recv(size);
        if (data.empty() && size > 0) {
            // The peer closed its end: a log dump that reads until a failure ends here.
            constexpr const char* msg = "TCP connection closed by peer";
            logger_.error(msg);
            return commonkit::makeRet(RetCode::ERROR_DISCONNECT, msg);
        }
        return commonkit::okRet(framing::unicodeEscapeDecode(data));
    } catch (const support::Interrupted&) {
        resetLink("a receive was interrupted");
        throw;
    } catch (const TimeoutError&) {
        constexpr const char* msg = "TCP recv timeout";
        logger_.info(msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    } catch (const Error& e) {
        constexpr const char* msg = "TCP recv exception";
        logger_.exception(LogException::from(e), msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    }
}

bool TcpConn::sendRawBytes(std::string_view data) {
    auto lock = support::lockBlocking(mutex_);
    if (ready_ != true) {
        logger_.error("TCP connection not ready for sendRawBytes");
        return false;
    }
    if (resetDue_) reconnectAfterReset();
    try {
        socket_->sendAll(data);
        return true;
    } catch (const support::Interrupted&) {
        resetLink("a send was interrupted");
        throw;
    } catch (const Error& e) {
        logger_.exception(LogException::from(e), "sendRawBytes exception: %s", e.text());
        return false;
    }
}

std::string TcpConn::recvRawBytes(const Value& bufSize) {
    auto lock = support::lockBlocking(mutex_);
    if (ready_ != true) {
        logger_.error("TCP connection not ready for recvRawBytes");
        return {};
    }
    try {
        return socket_->recv(recvSize(bufSize));
    } catch (const support::Interrupted&) {
        resetLink("a receive was interrupted");
        throw;
    } catch (const Error& e) {
        logger_.exception(LogException::from(e), "recvRawBytes exception: %s", e.text());
        return {};
    }
}

// ---- views --------------------------------------------------------------------------------------

std::optional<bool> TcpConn::tcpReady() const {
    auto lock = support::lockBlocking(mutex_);
    return ready_;
}

Value TcpConn::timeoutValue() const {
    auto lock = support::lockBlocking(mutex_);
    return timeout_;
}

TcpConn::SocketState TcpConn::socketState() const {
    auto lock = support::lockBlocking(mutex_);
    if (!socket_) return SocketState::None;
    if (socket_->closed()) return SocketState::Closed;
    return socket_->connected() ? SocketState::Connected : SocketState::Unconnected;
}

std::shared_ptr<const TcpSocket> TcpConn::tcpSocket() const {
    auto lock = support::lockBlocking(mutex_);
    return socket_;
}

std::vector<KeepAliveSetting> TcpConn::keepAliveSettings() const {
    auto lock = support::lockBlocking(mutex_);
    return keepAlive_;
}

}  // namespace quelvor::linkhub
