// The connection contract: what a device object sends its commands through.
//
// Device code (the device base and the device families) calls the typed exchange:
//
//     Reply r = link.exchange("MEAS:TEMP?", RspType::RSP_STRING, Pause(0.01));
//     if (!r.isOk()) return r;                 // code and message as the link set them
//     if (const std::string* t = r.text()) ...  // the payload in the form of the reply kind
//
//   exchange(command, kind, pause)       one text command; kind says how the reply is read
//                                        (RSP_NONE: no reply, RSP_STRING/RSP_LIST: text,
//                                        RSP_INT: big-endian number, RSP_BOOL: truth value).
//   exchangeBytes(command, kind, pause)  one command given as bytes (a frame, or RSP_LIST's
//                                        byte command).
//   exchangeBatch(commands, kind, pause) commands in order, stopping at the first failure;
//                                        the reply of the last one sent.
//
// The pause is the link's own wait: after an empty text reply over TCP, before the reply line
// over a serial port (doubling on each try), before each transfer over the USB-to-SPI bridge.
// The web hand-over sends each command at once (its queue is the script's sendCmd's business),
// and a script's own connection object is called through its sendCmd, its answer made into a
// Reply. Failures of the exchange are replies with an error code, never exceptions; a call
// blocks the calling thread only, with the interpreter released.
//
// sendCmd(cmd, rspType, third) is the scripts' entry: Python values in, a RetType out. On the
// library's connections it is a thin adapter over the same exchange.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commonkit.h"
#include "linkhub/reply.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::linkhub {

using commonkit::RetPtr;
using commonkit::RetType;
using commonkit::RspType;
using qrnpublic::RetCode;
using support::Value;

// The pause argument of the typed exchange, in seconds.
using Pause = std::chrono::duration<double>;

// The pause (seconds) of a library connection's sendCmd when the caller gives none.
inline constexpr double kDefaultPause = 0.01;

// What a device sends through: a local connection, or the web hand-over of web mode.
class CommandLink : public support::Object {
public:
    // Sends one command (or a list of commands where the link allows it) and reads the reply as
    // rspType says. The third argument is the link's own: a pause in seconds for local links,
    // the apply-sending flag of the web hand-over.
    virtual RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& third) = 0;
    virtual void setConnTimeout(const Value& timeout) = 0;
    // sendCmd with only the arguments a caller gave, so that the connection's own defaults
    // apply. The library's connections take RSP_NONE and a pause of 0.01 s; a script's own
    // connection object is called with the given arguments alone.
    virtual RetPtr sendGiven(const Value& cmd, const std::optional<Value>& rspType,
                             const std::optional<Value>& third);

    // Typed commands (see the top of this file). The defaults go through sendCmd, for links
    // whose only entry is a script's sendCmd.
    virtual Reply exchange(std::string_view command, RspType kind, Pause pause);
    virtual Reply exchangeBytes(std::string_view command, RspType kind, Pause pause);
    virtual Reply exchangeBatch(std::span<const std::string> commands, RspType kind, Pause pause);
};

// A local connection to one device (TCP, serial port, USB-to-SPI bridge). Failures of an
// exchange are results, never exceptions.
class DevConnection : public CommandLink {
public:
    DevConnection() : logger_("Comm") {}

    // Opens the link; true when it is usable.
    virtual bool initConnection() = 0;
    // The ready flag: true (open), false (closed by closeConnection) or nothing (never opened).
    virtual std::optional<bool> getConnAvailable() = 0;
    // Closes the link; false when closing failed.
    virtual bool closeConnection() = 0;

    support::Logger logger_;

protected:
    // The shape of closing a link: before the first opening there is nothing to close
    // (skipText is logged); otherwise close() runs and the ready flag turns false. A failure of
    // close() is logged as "exception" (with the failure's text when withText) and gives false.
    bool closeLink(std::optional<bool>& ready, const char* skipText,
                   const std::function<void()>& close, bool withText);
};

using DevConnectionPtr = std::shared_ptr<DevConnection>;

// A connection whose opening can reboot the device (the serial port's DTR line).
class RebootableLink {
public:
    virtual ~RebootableLink() = default;
    virtual bool initConnection(bool reboot) = 0;
};

// The reply kind a connection honours: a member of RspType, or nothing for any other value.
std::optional<RspType> rspKind(const Value& rspType);

}  // namespace quelvor::linkhub
