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

// The seconds of a time-out argument, with the refusals of a socket's time-out setting.
double timeoutSeconds(const Value& v) {
    switch (v.kind()) {
        case support::Kind::Bool:
        case support::Kind::Int:
        case support::Kind::Float:
            return v.asFloat();
        case support::Kind::BigInt:
            throw ValueError("timestamp too large to convert to C _PyTime_t");
        default:
            throw TypeError("'" + v.typeName() + "' object cannot be interpreted as an integer");
    }
}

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

std::string displayBytes(const support::Bytes& b, std::string_view data) {
    return b.mutableArray ? support::bytearrayRepr(data) : support::bytesRepr(data);
}

// The bytes a command goes out as: bytes unchanged for RSP_LIST, the UTF-8 of a text for every
// other kind. Any other pairing fails as the send would.
std::string commandPayload(const Value& cmd, std::optional<RspType> kind) {
    if (kind == RspType::RSP_LIST) {
        if (cmd.isBytes()) return cmd.asBytes().data;
        throw TypeError("a bytes-like object is required, not '" + cmd.typeName() + "'");
    }
    if (cmd.isText()) return cmd.asText();
    throw AttributeError("'" + cmd.typeName() + "' object has no attribute 'encode'");
}

// The command as the send line shows it: stripped at its end, bytes in their display form.
std::string sentCommandText(const Value& cmd) {
    if (cmd.isText()) return support::pyRStrip(cmd.asText());
    if (cmd.isBytes()) return displayBytes(cmd.asBytes(), support::bytesRStrip(cmd.asBytes().data));
    return support::str(cmd);
}

// The command as the rejection message shows it: stripped at both ends.
std::string strippedCommandText(const Value& cmd) {
    if (cmd.isText()) return support::pyStrip(cmd.asText());
    if (cmd.isBytes()) return displayBytes(cmd.asBytes(), support::bytesStrip(cmd.asBytes().data));
    return support::str(cmd);
}

}  // namespace

// ---- link ---------------------------------------------------------------------------------------

_TCPConn::_TCPConn(std::string address, int port) : HOST(std::move(address)), PORT(port) {}

_TCPConn::~_TCPConn() = default;

bool _TCPConn::initConnection(int retry) {
    auto lock = support::lockBlocking(mutex_);
    for (int i = 0; i < retry; ++i) {
        try {
            // The socket of an earlier try is released (and so closed) when replaced.
            __TCPsocket = std::make_shared<TcpSocket>();
            __TCPsocket->setNoDelay(true);
            setConnTimeout(Value());
            __TCPsocket->connect(HOST, PORT);
            __TcpReady = true;
            _logger.info("%d) TCP connected to %s:%d", i, HOST, PORT);
            _set_tcp_keepalive();
            support::Clock::sleep(0.005);
            return true;
        } catch (const OSError& e) {
            lastConnectError_ = e.text();
            _logger.exception(LogException::from(e), "TCP exception while connecting to %s:%d",
                              HOST, PORT);
        } catch (const Error& e) {
            lastConnectError_ = e.text();
            _logger.exception(LogException::from(e), "Other exception while connecting to %s:%d",
                              HOST, PORT);
        }
    }
    return false;
}

void _TCPConn::setConnTimeout(const Value& timeout) {
    auto lock = support::lockBlocking(mutex_);
    auto apply = [this](const Value& v) {
        double seconds = timeoutSeconds(v);
        if (!__TCPsocket) throw AttributeError("'NoneType' object has no attribute 'settimeout'");
        __TCPsocket->setTimeout(seconds);
    };
    if (timeout.truthy()) {
        apply(timeout);
        __TIMEOUT = timeout;
    } else {
        apply(__TIMEOUT);
    }
    _logger.debug("Setting timeout to %d sec", __TCPsocket->timeout().value_or(0.0));
}

void _TCPConn::_set_tcp_keepalive(int after_idle_sec, int interval_sec, int max_fails) {
    auto lock = support::lockBlocking(mutex_);
    if (!__TCPsocket) throw AttributeError("'NoneType' object has no attribute 'setsockopt'");
    const std::string system = support::systemName();
    // Another system's settings are only recorded: their numbers mean other things here.
    const bool apply = !support::systemNameOverridden();
    keepAlive_.clear();
    for (const KeepAliveSetting& s :
         keepAliveSettingsFor(system, after_idle_sec, interval_sec, max_fails)) {
        if (apply) __TCPsocket->applyKeepAlive(s);
        keepAlive_.push_back(s);
        if (s.name == "SO_KEEPALIVE") _logger.info("Enable keepalive");
    }
    _logger.debug("[%s] Setting TCP keepalive: idle=%ds, interval=%ds", system, after_idle_sec,
                  interval_sec);
}

std::optional<bool> _TCPConn::getConnAvailable() {
    auto lock = support::lockBlocking(mutex_);
    if (!(__TCPsocket && __TCPsocket->established())) {
        _logger.error("Remote connection(%s:%d) not found", HOST, PORT);
        closeConnection();
        _logger.debug("Socket after the failed check: %s",
                      __TCPsocket ? __TCPsocket->describe() : std::string("None"));
    }
    return __TcpReady;
}

bool _TCPConn::closeConnection() {
    auto lock = support::lockBlocking(mutex_);
    if (!__TcpReady) {
        _logger.debug("Socket not init, skip closing");
        return true;
    }
    try {
        if (__TCPsocket) __TCPsocket->close();
        _logger.debug("Closed socket");
        __TcpReady = false;
        return true;
    } catch (const OSError& e) {
        _logger.exception(LogException::from(e), "exception: %s", e.text());
        return false;
    }
}

// ---- command exchange ---------------------------------------------------------------------------

RetPtr _TCPConn::sendCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (!__TcpReady) {
        constexpr const char* msg = "TCP connection not init, please init network first";
        _logger.error(msg);
        return commonkit::makeRet(RetCode::ERROR_COMM_NOT_INIT, msg);
    }
    if (!cmd.isList()) return __sendOneCmd(cmd, rspType, user_delay);
    RetPtr last = commonkit::okRet();
    for (const Value& one : cmd.asList()) {
        last = __sendOneCmd(one, rspType, user_delay);
        if (!last->ok()) {
            _logger.error("[BatchCmd]: %s", support::str(last->RetMsg));
            return last;
        }
    }
    return last;
}

RetPtr _TCPConn::__sendOneCmd(const Value& cmd, const Value& rspType, const Value& user_delay) {
    auto lock = support::lockBlocking(mutex_);
    if (_logger.isEnabledFor(support::LogLevel::DEBUG))
        _logger.debug("[CMD][SEND] \"%s\"", sentCommandText(cmd));
    const std::optional<RspType> kind = rspKind(rspType);
    const framing::ReplyKind replyKind = kind == RspType::RSP_BOOL ? framing::ReplyKind::Bool
                                         : kind == RspType::RSP_STRING || kind == RspType::RSP_LIST
                                             ? framing::ReplyKind::Text
                                             : framing::ReplyKind::Number;

    RetPtr result;
    for (int tries = 0; tries < kExchangeTries; ++tries) {
        try {
            if (!__TCPsocket) throw AttributeError("'NoneType' object has no attribute '_closed'");
            if (__TCPsocket->closed()) {
                _logger.info("Socket disconnected, reconnecting");
                if (!initConnection()) {
                    // A failed reconnection counts, so the exchange ends even when no socket
                    // can be made at all.
                    result = commonkit::makeRet(RetCode::ERROR_SEND_CMD_TIMEOUT,
                                                "TCP cmd exception: " + lastConnectError_);
                    continue;
                }
            }
            const std::string payload = commandPayload(cmd, kind);
            if (kind == RspType::RSP_NONE) {
                __TCPsocket->sendAll(payload);
                return commonkit::okRet();
            }
            // The command and the first read of its reply run without the interpreter: a thread
            // that the device's answer wakes (a simulator in this process, say) finds it free.
            std::string first;
            {
                support::BlockingRegion region;
                __TCPsocket->sendAll(payload);
                first = __TCPsocket->recv(BUF_SIZE);
            }

            for (int reads = 0; reads < kEmptyReads; ++reads) {
                std::string reply = reads == 0 ? std::move(first) : __TCPsocket->recv(BUF_SIZE);
                if (_logger.isEnabledFor(support::LogLevel::DEBUG))
                    _logger.debug("[CMD][RECV] %s", support::bytesRepr(reply));
                framing::Decoded decoded = framing::decodeReply(reply, replyKind);
                if (std::holds_alternative<framing::PeerClosed>(decoded)) throw PeerClosedError();
                if (std::holds_alternative<framing::Rejected>(decoded)) {
                    std::string msg =
                        "Wrong response(0xFF), please check cmd:" + strippedCommandText(cmd) +
                        " is valid or not";
                    _logger.error(msg);
                    return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
                }
                if (const bool* b = std::get_if<bool>(&decoded)) return commonkit::okRet(*b);
                if (const auto* n = std::get_if<framing::Number>(&decoded))
                    return commonkit::okRet(framing::numberValue(*n));

                std::string& text = std::get<std::string>(decoded);
                if (!text.empty()) return commonkit::okRet(std::move(text));
                _logger.debug("retry due to zero size of recv_data: %s", support::bytesRepr(reply));
                support::Clock::sleep(timeoutSeconds(user_delay));
            }
            return commonkit::okRet(std::string());
        } catch (const OSError& e) {
            // A link error: close, so that the next try reconnects.
            result = commonkit::makeRet(RetCode::ERROR_SEND_CMD_TIMEOUT,
                                        "TCP cmd exception: " + e.text());
            _logger.exception(LogException::from(e), "%s, trying to disconnect then reconnnect",
                              e.text());
            closeConnection();
        } catch (const Error& e) {
            std::string msg = "TCP cmd exception: " + commandText(cmd);
            result = commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
            _logger.exception(LogException::from(e), msg);
        }
    }
    return result;
}

// ---- bare operations ----------------------------------------------------------------------------

RetPtr _TCPConn::notReady() const {
    _logger.error(kNotReady);
    return commonkit::makeRet(RetCode::ERROR_COMM_NOT_INIT, kNotReady);
}

RetPtr _TCPConn::pureSendTcpCmd(const Value& cmd) {
    auto lock = support::lockBlocking(mutex_);
    if (__TcpReady != true) return notReady();
    try {
        __TCPsocket->sendAll(commandPayload(cmd, RspType::RSP_STRING));
        return nullptr;
    } catch (const Error& e) {
        std::string msg = "TCP cmd exception: " + commandText(cmd);
        _logger.exception(LogException::from(e), msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    }
}

RetPtr _TCPConn::pureRecvTcp(const Value& bufSize) {
    auto lock = support::lockBlocking(mutex_);
    if (__TcpReady != true) return notReady();
    try {
        std::size_t size = recvSize(bufSize);
        std::string data = __TCPsocket->recv(size);
        if (data.empty() && size > 0) {
            // The peer closed its end: a log dump that reads until a failure ends here.
            constexpr const char* msg = "TCP connection closed by peer";
            _logger.error(msg);
            return commonkit::makeRet(RetCode::ERROR_DISCONNECT, msg);
        }
        return commonkit::okRet(framing::unicodeEscapeDecode(data));
    } catch (const TimeoutError&) {
        constexpr const char* msg = "TCP recv timeout";
        _logger.info(msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    } catch (const Error& e) {
        constexpr const char* msg = "TCP recv exception";
        _logger.exception(LogException::from(e), msg);
        return commonkit::makeRet(RetCode::ERROR_SEND_CMD, msg);
    }
}

bool _TCPConn::sendRawBytes(std::string_view data) {
    auto lock = support::lockBlocking(mutex_);
    if (__TcpReady != true) {
        _logger.error("TCP connection not ready for sendRawBytes");
        return false;
    }
    try {
        __TCPsocket->sendAll(data);
        return true;
    } catch (const Error& e) {
        _logger.exception(LogException::from(e), "sendRawBytes exception: %s", e.text());
        return false;
    }
}

std::string _TCPConn::recvRawBytes(const Value& bufSize) {
    auto lock = support::lockBlocking(mutex_);
    if (__TcpReady != true) {
        _logger.error("TCP connection not ready for recvRawBytes");
        return {};
    }
    try {
        return __TCPsocket->recv(recvSize(bufSize));
    } catch (const Error& e) {
        _logger.exception(LogException::from(e), "recvRawBytes exception: %s", e.text());
        return {};
    }
}

// ---- views --------------------------------------------------------------------------------------

std::string _TCPConn::commandText(const Value& cmd) {
    if (cmd.isText()) return cmd.asText();
    if (cmd.isBytes()) return displayBytes(cmd.asBytes(), cmd.asBytes().data);
    return support::str(cmd);
}

std::optional<bool> _TCPConn::tcpReady() const {
    auto lock = support::lockBlocking(mutex_);
    return __TcpReady;
}

Value _TCPConn::timeoutValue() const {
    auto lock = support::lockBlocking(mutex_);
    return __TIMEOUT;
}

_TCPConn::SocketState _TCPConn::socketState() const {
    auto lock = support::lockBlocking(mutex_);
    if (!__TCPsocket) return SocketState::None;
    if (__TCPsocket->closed()) return SocketState::Closed;
    return __TCPsocket->connected() ? SocketState::Connected : SocketState::Unconnected;
}

std::shared_ptr<const TcpSocket> _TCPConn::tcpSocket() const {
    auto lock = support::lockBlocking(mutex_);
    return __TCPsocket;
}

std::vector<KeepAliveSetting> _TCPConn::keepAliveSettings() const {
    auto lock = support::lockBlocking(mutex_);
    return keepAlive_;
}

}  // namespace quelvor::linkhub
