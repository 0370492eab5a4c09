// The connection contract: what a device object sends its commands through.
#pragma once

#include <optional>

#include "commonkit.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::linkhub {

using commonkit::RetPtr;
using commonkit::RetType;
using commonkit::RspType;
using qrnpublic::RetCode;
using support::Value;

// What a device sends through: a local connection, or the web hand-over of web mode.
class CommandLink : public support::Object {
public:
    // Sends one command (or a list of commands where the link allows it) and reads the reply as
    // rspType says. The third argument is the link's own: a pause in seconds for local links,
    // the apply-sending flag of the web hand-over.
    virtual RetPtr sendCmd(const Value& cmd, const Value& rspType, const Value& third) = 0;
    virtual void setConnTimeout(const Value& timeout) = 0;
};

// A local connection to one device (TCP, serial port, USB-to-SPI bridge). Failures of an
// exchange are results, never exceptions.
class DevConnection : public CommandLink {
public:
    DevConnection() : _logger("Comm") {}

    // Opens the link; true when it is usable.
    virtual bool initConnection() = 0;
    // The ready flag: true (open), false (closed by closeConnection) or nothing (never opened).
    virtual std::optional<bool> getConnAvailable() = 0;
    // Closes the link; false when closing failed.
    virtual bool closeConnection() = 0;

    support::Logger _logger;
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
