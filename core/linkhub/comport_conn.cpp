#include "linkhub/comport_conn.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "framing/json_line.h"
#include "linkhub/retry.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/json.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using io::defaultSerialPortFactory;

using support::LogException;

namespace {

constexpr int kReadyLineReads = 5;
constexpr int kSendTries = 3;

}  // namespace

ComPortConn::ComPortConn(std::optional<std::string> devPort)
    : ComPortConn(std::move(devPort), defaultSerialPortFactory()) {}

ComPortConn::ComPortConn(std::optional<std::string> devPort, SerialPortFactory factory)
    : devPort_(std::move(devPort)), factory_(std::move(factory)) {}

// Dropping the port object closes it, without logging and without touching the ready flag.
ComPortConn::~ComPortConn() = default;

std::optional<bool> ComPortConn::readyFlag() const {
    auto lock = support::lockBlocking(mutex_);
    return ready_;
}

std::shared_ptr<const SerialPort> ComPortConn::comPort() const {
    auto lock = support::lockBlocking(mutex_);
    return port_;
}

std::size_t ComPortConn::owedReplies() const {
    auto lock = support::lockBlocking(mutex_);
    return owed_.size();
}

bool ComPortConn::portUsable() const {
    return port_ && port_->isOpen() && ready_ == true;
}

std::optional<std::string> ComPortConn::waitReadyLine() {
    for (int i = 0; i < kReadyLineReads; ++i) {
        std::string line = port_->readline();
        // Whatever it is, a reply among these lines still answers the write owed it.
        owed_.ask(line, support::Clock::monotonic());
        if (!line.empty()) return line;
        logger_.debug("Timedout, retry for reboot ready msg");
    }
    return std::nullopt;
}

bool ComPortConn::initConnection(bool reboot) {
    auto lock = support::lockBlocking(mutex_);
    Value devPort = devPort_ ? Value(*devPort_) : Value();
    try {
        if (!portUsable()) {
            port_ = factory_();  // the one it replaces closes as it goes
            port_->setPort(devPort_);
            port_->setBaudrate(115200);
            port_->setTimeout(timeout_);
            // A device that stops reading must not hold a write for ever.
            port_->setWriteTimeout(timeout_);
        } else {
            // Open and ready (a re-initialisation with reboot): the port cannot be opened twice,
            // so it is closed and opened again with the DTR line asked for.
            port_->close();
        }
        port_->setDtr(reboot);
        port_->open();
        // A port opened anew holds nothing of the old one; the device restarts when DTR is
        // asserted, and then answers no earlier command.
        owed_.reopened(reboot);
        SerialPort& port = *port_;
        logger_.debug("FlowCtl:%u, RTS/CTS:%u, DSR:%u/DTR:%u", int(port.xonxoff()),
                      int(port.rtscts()), int(port.dsr()), int(port.dtr()));
        if (reboot) {
            if (auto line = waitReadyLine())
                logger_.debug("Got reboot ready msg: %s", support::logQuoteBytes(*line));
        }
        logger_.info("ComPort connected to %s%s", devPort, reboot ? " with rebooting" : "");
        ready_ = true;
        return true;
    } catch (const SerialError& e) {
        logger_.exception(LogException::from(e), "ComPort exception while connecting to %s: %s",
                          devPort, e.text());
    } catch (const std::exception& e) {
        logger_.exception(LogException::from(e), "ComPort exception while connecting to %s",
                          devPort);
    }
    return false;
}

std::optional<bool> ComPortConn::getConnAvailable() {
    auto lock = support::lockBlocking(mutex_);
    return ready_;
}

void ComPortConn::setConnTimeout(const Value& timeout) {
    auto lock = support::lockBlocking(mutex_);
    if (!port_)
        throw AttributeError("no serial port to set the time-out of: call initConnection first");
    if (!timeout.truthy()) {
        port_->setTimeout(timeout_);
        return;
    }
    if (!timeout.isInteger() && !timeout.isFloat() && !timeout.isBool())
        throw TypeError("timeout must be a number, not " + timeout.typeName());
    port_->setTimeout(timeout.asFloat());
}

bool ComPortConn::closeConnection() {
    auto lock = support::lockBlocking(mutex_);
    return closeLink(
        ready_, "ComPort connection not init, skip closing",
        [this] {
            logger_.info("closeComPortConn");
            if (port_) port_->close();
        },
        false);
}

// ---- command exchange ---------------------------------------------------------------------------

double ComPortConn::Doubling::next() {
    double seconds = current ? *current : first.seconds(pauseSecondsOf);
    current = seconds * 2;
    return seconds;
}

void ComPortConn::Doubling::requireSleepable(int tries) const {
    const double seconds = first.seconds(pauseSecondsOf);
    support::Clock::requireSleepable(seconds);
    // The pauses double from try to try: the last one is the longest.
    support::Clock::requireSleepable(std::ldexp(seconds, tries - 1));
}

Reply ComPortConn::notReady() const {
    constexpr const char* msg = "ComPort connection not ready, please check ComPort status";
    logger_.error(msg);
    return Reply(RetCode::ERROR_COMM_NOT_INIT, msg);
}

RetPtr ComPortConn::sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notReady().toRet();
    const bool wantReply =
        !(rspType.isEnumOf<RspType>() && rspType.asEnumOf<RspType>() == RspType::RSP_NONE);
    Doubling pause{PauseArg{0, &user_delay}, std::nullopt};
    return sendOne(Outgoing::of(cmd), wantReply, pause).toRet();
}

Reply ComPortConn::exchange(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notReady();
    Doubling p{PauseArg{pause.count()}, std::nullopt};
    return sendOne(Outgoing::text(command), kind != RspType::RSP_NONE, p);
}

Reply ComPortConn::exchangeBytes(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!ready_) return notReady();
    Doubling p{PauseArg{pause.count()}, std::nullopt};
    return sendOne(Outgoing::bytes(command), kind != RspType::RSP_NONE, p);
}

// One command over the serial line: up to three tries, each a write and (when a reply is
// wanted) one result line read after the pause, which doubles from try to try. What each line
// is and whose reply it is, OwedReplies says (owed_replies.h): before a reading command is
// written, what already waits is dropped and the replies owed to earlier calls are waited for,
// so every reply after the write is this command's. A line that is not JSON (boot chatter, a
// debug line) is skipped: the next try reads the following line without writing the command
// again, since the device is still to answer the one it has. A port failure closes the port, so
// the next try reopens it and writes again; any other failure ends the exchange.
class ComPortConn::OneCommand : public RetrySteps {
public:
    OneCommand(ComPortConn& conn, const Outgoing& cmd, bool wantReply, Doubling& pause)
        : c_(conn), cmd_(cmd), wantReply_(wantReply), pause_(pause) {
        c_.owed_.beginCall();
    }

    bool linkUsable() override { return c_.portUsable(); }

    bool reconnect(std::optional<Reply>&) override {
        skipWrite_ = false;
        c_.logger_.info("ComPort disconnected, reconnecting");
        if (!c_.initConnection(false)) return false;
        if (auto line = c_.waitReadyLine())
            c_.logger_.info("Re-plugin then read: %s", support::logQuoteBytes(*line));
        return true;
    }

    bool attempt(std::optional<Reply>& result) override {
        if (!cmd_.isText()) throw TypeError("a command must be text, not " + cmd_.typeName());
        // A text with no UTF-8 form (a lone surrogate), or a pause the clock cannot sleep, fails
        // the call before the command is written: the device never acts on a failed call.
        support::requireEncodable(cmd_.data());
        if (wantReply_) pause_.requireSleepable(kSendTries);
        if (!std::exchange(skipWrite_, false)) write();
        if (!wantReply_) {
            result = Reply::ok();
            return true;
        }

        support::Clock::sleep(pause_.next());
        for (;;) {
            OwedReplies::Line line =
                c_.owed_.ask(c_.port_->readline(), support::Clock::monotonic());
            // Bytes that are not UTF-8 fail the call as decoding them does.
            if (line.kind == OwedReplies::Kind::NotUtf8) support::requireUtf8(line.raw);
            c_.logger_.info("Read ComPort: %s", support::logQuoteText(line.text));
            switch (line.kind) {
                case OwedReplies::Kind::Nothing:
                case OwedReplies::Kind::Blank:
                    result = Reply(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!");
                    c_.logger_.error("Empty data from ComPort!");
                    return false;
                case OwedReplies::Kind::Chatter:
                    c_.logger_.debug("Not json format -> retry");
                    skipWrite_ = true;
                    return false;
                case OwedReplies::Kind::Reply:
                    if (line.owner == OwedReplies::Owner::ThisCall) {
                        result = answer(std::move(line.reply), result);
                        return true;
                    }
                    c_.owed_.drop(line);
                    continue;
                case OwedReplies::Kind::NotUtf8:  // failed the call above
                case OwedReplies::Kind::Broken:
                    // A brace line that is no result object: loading it fails the call.
                    result = answer(support::jsonLoads(line.text), result);
                    return true;
            }
        }
    }

    FailureAction onFailure(const Error& e, std::optional<Reply>& result) override {
        const std::string cmdText = cmd_.plainText();
        if (dynamic_cast<const SerialTimeoutError*>(&e)) {
            fail(e, "ComPort timeout for: " + cmdText, result);
        } else if (dynamic_cast<const SerialError*>(&e)) {
            fail(e, "ComPort exception(" + e.text() + ") for: " + cmdText, result);
        } else {
            fail(e, "ComPort unknown exception for: " + cmdText, result);
            return FailureAction::Return;
        }
        c_.closeConnection();
        return FailureAction::Retry;
    }

    Reply exhausted(std::optional<Reply> result) override {
        if (result) return std::move(*result);
        // No try gave an answer or an error: failed reconnections or lines that are not JSON.
        std::string msg = "No valid reply from ComPort for: " + cmd_.plainText();
        c_.logger_.error(support::pyStrip(msg));
        return Reply(RetCode::ERROR_SEND_CMD, msg);
    }

private:
    // The seconds (on the scaled clock) within which a device answers or never does.
    double horizon() const {
        const double timeout = c_.port_->timeout().value_or(0);
        return support::Clock::scaled(std::max(kReplyHorizon, kReplyHorizonTimeouts * timeout));
    }

    // Writes the command once it is this call's turn: a reading waits for the replies earlier
    // calls are owed; a command that wants no reply needs no turn, only the waiting lines
    // dropped.
    void write() {
        if (wantReply_)
            c_.owed_.awaitTurn(*c_.port_, horizon());
        else
            c_.owed_.dropWaiting(*c_.port_);
        try {
            c_.port_->write(cmd_.data());
        } catch (const SerialTimeoutError&) {
            // Part of the command may have gone out, and the device may answer it.
            c_.owed_.wrote(support::Clock::monotonic());
            throw;
        }
        c_.owed_.wrote(support::Clock::monotonic());
    }

    // The call's answer: the line updates what the tries left so far (a field it lacks stays as
    // it was), and a one-element payload is unwrapped.
    Reply answer(Value parsed, std::optional<Reply>& result) {
        RetPtr ret = result ? result->toRet() : commonkit::makeRet();
        ret->reloadParsed(std::move(parsed));
        framing::unwrapPayload(ret->RetData);
        return Reply::fromRet(*ret);
    }

    // The error result of a failed try; logged stripped, kept as it is.
    void fail(const Error& e, std::string msg, std::optional<Reply>& result) {
        result = Reply(RetCode::ERROR_SEND_CMD, msg);
        c_.logger_.exception(LogException::from(e), support::pyStrip(msg));
    }

    ComPortConn& c_;
    const Outgoing& cmd_;
    bool wantReply_;
    Doubling& pause_;
    bool skipWrite_ = false;  // the last line read was not JSON: the device still owes its answer
};

Reply ComPortConn::sendOne(const Outgoing& cmd, bool wantReply, Doubling& pause) {
    OneCommand steps(*this, cmd, wantReply, pause);
    return runWithRetries(kSendTries, steps);
}

}  // namespace quelvor::linkhub
