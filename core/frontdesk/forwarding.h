// Forwarding by serial number: a name the service does not define, called on the service with
// a device's serial number first, runs that device's operation of the same name with the other
// arguments and gives back its result unchanged; every failure becomes a result.
//
// The call itself (its arguments, the device map, the device object) belongs to the host, which
// carries out each step the service asks for through ForwardedCall; the service decides which
// argument is the serial number, what is a failure, and every message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "frontdesk/collaborators.h"

namespace quelvor::frontdesk {

// Where the serial number of a forwarded call comes from.
enum class SnSource { None, Positional, Keyword };

struct ArgumentPlan {
    // The first positional argument is never passed on: it is the serial number, or, when the
    // keyword sn is given as well, dropped.
    bool dropFirstPositional = false;
    SnSource sn = SnSource::None;
};

// The keyword sn wins over the first positional argument.
ArgumentPlan planArguments(std::size_t positionalCount, bool keywordSn);

// One call of a forwarded operation, as the host received it.
class ForwardedCall {
public:
    virtual ~ForwardedCall() = default;
    virtual std::size_t positionalCount() = 0;
    virtual bool hasKeywordSn() = 0;
    // The arguments as received (serial number included), in the host's text form of a
    // sequence and of a map; asked for only when the debug line is written.
    virtual std::string positionalText() = 0;
    virtual std::string keywordText() = 0;
    // Takes the serial number out of the arguments as the plan says; true when it counts as
    // given (neither none nor empty).
    virtual bool takeSerialNumber(const ArgumentPlan& plan) = 0;
    virtual std::string serialNumberText() = 0;
    // Looks the device up in the device map; false when the map has no entry for it.
    virtual bool findDevice() = 0;
    // Looks the operation up on the device; false when the device does not answer to the name.
    virtual bool findOperation() = 0;
    // Calls it with the remaining arguments; the host keeps its result.
    virtual void invoke() = 0;
};

// Runs a forwarded call of the operation name. Gives none when the device's operation ran (its
// result is the call's), else the failure result. log: the service logger (none for a service
// that did not start, which raises AttributeError).
RetPtr forward(std::string_view name, ForwardedCall& call, ServiceLog* log,
               const FailureReader& failures);

}  // namespace quelvor::frontdesk
