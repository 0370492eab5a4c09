#include "linkhub/comport_conn.h"

#include <utility>

#include "framing/json_line.h"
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

// After the pause, reads one reply line and interprets it: gives the result that ends the call,
// or nothing when the next try follows (result then holds what this try set).
RetPtr _ComPortConn::readReply(Value& pause, RetPtr& result, bool& resultSet) {
    double seconds = pauseSeconds(pause);
    support::Clock::sleep(seconds);
    pause = Value(seconds * 2);

    framing::JsonLine line = framing::classifyJsonLine(__ComPortCom->readline());
    _logger.info("Read ComPort: %s", line.text);
    if (line.kind == framing::JsonLine::Kind::Empty) {
        result = commonkit::makeRet(RetCode::ERROR_SEND_CMD, "Empty data from ComPort!");
        resultSet = true;
        _logger.error("Empty data from ComPort!");
        return nullptr;
    }
    if (line.kind == framing::JsonLine::Kind::NotJson) {
        _logger.debug("Not json format -> retry");
        return nullptr;
    }
    result->reload(line.text);
    framing::unwrapPayload(result->RetData);
    return result;
}

RetPtr _ComPortConn::sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (!__ComPortReady) {
        RetPtr refused =
            commonkit::makeRet(RetCode::ERROR_COMM_NOT_INIT,
                               "ComPort connection not ready, please check ComPort status");
        _logger.error("ComPort connection not ready, please check ComPort status");
        return refused;
    }
    const bool wantReply =
        !(rspType.isEnumOf<RspType>() && rspType.asEnumOf<RspType>() == RspType::RSP_NONE);
    const std::string cmdText = support::str(cmd);
    RetPtr result = commonkit::makeRet();
    bool resultSet = false;
    Value pause = user_delay;

    // Sets the error result of a failed try; logged stripped, kept as it is.
    auto fail = [&](const std::exception& e, std::string msg) {
        result = commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
        resultSet = true;
        _logger.exception(LogException::from(e), support::pyStrip(msg));
    };

    for (int tries = 0; tries < SEND_TRIES;) {
        ++tries;
        try {
            if (!portUsable()) {
                _logger.info("ComPort disconnected, reconnecting");
                if (!initConnection(false)) continue;
                if (auto line = waitReadyLine())
                    _logger.info("Re-plugin then read: %s", support::bytesRepr(*line));
            }
            if (!cmd.isText()) throw TypeError("a command must be text, not " + cmd.typeName());
            __ComPortCom->write(cmd.asText());
            if (!wantReply) return commonkit::makeRet();

            if (RetPtr done = readReply(pause, result, resultSet)) return done;
        } catch (const SerialTimeoutError& e) {
            fail(e, "ComPort timeout for: " + cmdText);
            closeConnection();
        } catch (const SerialError& e) {
            fail(e, "ComPort exception(" + e.text() + ") for: " + cmdText);
            closeConnection();
        } catch (const Error& e) {
            fail(e, "ComPort unknown exception for: " + cmdText);
            return result;
        }
    }
    if (!resultSet) {
        // No try gave an answer or an error: failed reconnections or lines that are not JSON.
        std::string msg = "No valid reply from ComPort for: " + cmdText;
        result = commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
        _logger.error(support::pyStrip(msg));
    }
    return result;
}

}  // namespace quelvor::linkhub
