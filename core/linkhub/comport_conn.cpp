#include "linkhub/comport_conn.h"

#include <utility>

#include "framing/json_line.h"
#include "linkhub/retry.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

using io::defaultSerialPortFactory;

using support::LogException;

namespace {

constexpr int READY_LINE_READS = 5;
constexpr int SEND_TRIES = 3;

// A pause of sendCmd: a number of seconds (a truth value counts as 0 or 1).
double pauseSeconds(const Value& pause) {
    if (!pause.isInteger() && !pause.isFloat() && !pause.isBool())
        throw TypeError("'" + pause.typeName() + "' object cannot be interpreted as a number");
    return pause.asFloat();
}

}  // namespace

_ComPortConn::_ComPortConn(std::optional<std::string> devPort)
    : _ComPortConn(std::move(devPort), defaultSerialPortFactory()) {}

_ComPortConn::_ComPortConn(std::optional<std::string> devPort, SerialPortFactory factory)
    : _DEVPORT(std::move(devPort)), factory_(std::move(factory)) {}

// Dropping the port object closes it, without logging and without touching the ready flag.
_ComPortConn::~_ComPortConn() = default;

std::optional<bool> _ComPortConn::readyFlag() const {
    auto lock = support::lockBlocking(mutex_);
    return __ComPortReady;
}

std::shared_ptr<const SerialPort> _ComPortConn::comPort() const {
    auto lock = support::lockBlocking(mutex_);
    return __ComPortCom;
}

bool _ComPortConn::portUsable() const {
    return __ComPortCom && __ComPortCom->isOpen() && __ComPortReady == true;
}

std::optional<std::string> _ComPortConn::waitReadyLine() {
    for (int i = 0; i < READY_LINE_READS; ++i) {
        std::string line = __ComPortCom->readline();
        if (!line.empty()) return line;
        _logger.debug("Timedout, retry for reboot ready msg");
    }
    return std::nullopt;
}

bool _ComPortConn::initConnection(bool reboot) {
    auto lock = support::lockBlocking(mutex_);
    Value devPort = _DEVPORT ? Value(*_DEVPORT) : Value();
    try {
        if (!portUsable()) {
            __ComPortCom = factory_();  // the one it replaces closes as it goes
            __ComPortCom->setPort(_DEVPORT);
            __ComPortCom->setBaudrate(115200);
            __ComPortCom->setTimeout(__TIMEOUT);
        } else {
            // Open and ready (a re-initialisation with reboot): the port cannot be opened twice,
            // so it is closed and opened again with the DTR line asked for.
            __ComPortCom->close();
        }
        __ComPortCom->setDtr(reboot);
        __ComPortCom->open();
        SerialPort& port = *__ComPortCom;
        _logger.debug("FlowCtl:%u, RTS/CTS:%u, DSR:%u/DTR:%u", int(port.xonxoff()),
                      int(port.rtscts()), int(port.dsr()), int(port.dtr()));
        if (reboot) {
            if (auto line = waitReadyLine())
                _logger.debug("Got reboot ready msg: %s", support::bytesRepr(*line));
        }
        _logger.info("ComPort connected to %s%s", devPort, reboot ? " with rebooting" : "");
        __ComPortReady = true;
        return true;
    } catch (const SerialError& e) {
        _logger.exception(LogException::from(e), "ComPort exception while connecting to %s: %s",
                          devPort, e.text());
    } catch (const std::exception& e) {
        _logger.exception(LogException::from(e), "ComPort exception while connecting to %s",
                          devPort);
    }
    return false;
}

std::optional<bool> _ComPortConn::getConnAvailable() {
    auto lock = support::lockBlocking(mutex_);
    return __ComPortReady;
}

void _ComPortConn::setConnTimeout(const Value& timeout) {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortCom)
        throw AttributeError("no serial port to set the time-out of: call initConnection first");
    if (!timeout.truthy()) {
        __ComPortCom->setTimeout(__TIMEOUT);
        return;
    }
    if (!timeout.isInteger() && !timeout.isFloat() && !timeout.isBool())
        throw TypeError("timeout must be a number, not " + timeout.typeName());
    __ComPortCom->setTimeout(timeout.asFloat());
}

bool _ComPortConn::closeConnection() {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortReady) {
        _logger.debug("ComPort connection not init, skip closing");
        return true;
    }
    try {
        _logger.info("closeComPortConn");
        if (__ComPortCom) __ComPortCom->close();
        __ComPortReady = false;
        return true;
    } catch (const std::exception& e) {
        _logger.exception(LogException::from(e), "exception");
        return false;
    }
}

// ---- command exchange ---------------------------------------------------------------------------

double _ComPortConn::PauseArg::next() {
    double seconds = current ? *current : raw ? pauseSeconds(*raw) : typed;
    current = seconds * 2;
    return seconds;
}

Reply _ComPortConn::notReady() const {
    constexpr const char* msg = "ComPort connection not ready, please check ComPort status";
    _logger.error(msg);
    return Reply(RetCode::ERROR_COMM_NOT_INIT, msg);
}

RetPtr _ComPortConn::sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortReady) return notReady().toRet();
    const bool wantReply =
        !(rspType.isEnumOf<RspType>() && rspType.asEnumOf<RspType>() == RspType::RSP_NONE);
    PauseArg pause{0, &user_delay, std::nullopt};
    return sendOne(Outgoing::of(cmd), wantReply, pause).toRet();
}

Reply _ComPortConn::exchange(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortReady) return notReady();
    PauseArg p{pause.count(), nullptr, std::nullopt};
    return sendOne(Outgoing::text(command), kind != RspType::RSP_NONE, p);
}

Reply _ComPortConn::exchangeBytes(std::string_view command, RspType kind, Pause pause) {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortReady) return notReady();
    PauseArg p{pause.count(), nullptr, std::nullopt};
    return sendOne(Outgoing::bytes(command), kind != RspType::RSP_NONE, p);
}

// One command over the serial line: up to three tries, each a write and (when a reply is
// wanted) one result line read after the pause, which doubles from try to try. Lines that are
// not JSON are skipped by trying again; a port failure closes the port, so the next try reopens
// it; any other failure ends the exchange.
class _ComPortConn::OneCommand : public RetrySteps {
public:
    OneCommand(_ComPortConn& conn, const Outgoing& cmd, bool wantReply, PauseArg& pause)
        : c_(conn), cmd_(cmd), wantReply_(wantReply), pause_(pause) {}

    bool linkUsable() override { return c_.portUsable(); }

    bool reconnect(std::optional<Reply>&) override {
        c_._logger.info("ComPort disconnected, reconnecting");
        if (!c_.initConnection(false)) return false;
        if (auto line = c_.waitReadyLine())
            c_._logger.info("Re-plugin then read: %s", support::bytesRepr(*line));
        return true;
    }

    std::optional<Reply> attempt(std::optional<Reply>& result) override {
        if (!cmd_.isText()) throw TypeError("a command must be text, not " + cmd_.typeName());
        c_.__ComPortCom->write(cmd_.data());
        if (!wantReply_) return Reply::ok();

        support::Clock::sleep(pause_.next());
        framing::JsonLine line = framing::classifyJsonLine(c_.__ComPortCom->readline());
        c_._logger.info("Read ComPort: %s", line.text);
        if (line.kind == framing::JsonLine::Kind::Empty) {
            result = Reply(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!");
            c_._logger.error("Empty data from ComPort!");
            return std::nullopt;
        }
        if (line.kind == framing::JsonLine::Kind::NotJson) {
            c_._logger.debug("Not json format -> retry");
            return std::nullopt;
        }
        // The line updates what the tries left so far (a field it lacks stays as it was).
        RetPtr ret = result ? result->toRet() : commonkit::makeRet();
        ret->reload(line.text);
        framing::unwrapPayload(ret->RetData);
        return Reply::fromRet(*ret);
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
        c_._logger.error(support::pyStrip(msg));
        return Reply(RetCode::ERROR_SEND_CMD, msg);
    }

private:
    // The error result of a failed try; logged stripped, kept as it is.
    void fail(const Error& e, std::string msg, std::optional<Reply>& result) {
        result = Reply(RetCode::ERROR_SEND_CMD, msg);
        c_._logger.exception(LogException::from(e), support::pyStrip(msg));
    }

    _ComPortConn& c_;
    const Outgoing& cmd_;
    bool wantReply_;
    PauseArg& pause_;
};

Reply _ComPortConn::sendOne(const Outgoing& cmd, bool wantReply, PauseArg& pause) {
    OneCommand steps(*this, cmd, wantReply, pause);
    return runWithRetries(SEND_TRIES, steps);
}

}  // namespace quelvor::linkhub
