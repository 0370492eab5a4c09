// Forwarding by serial number: a name the service does not define, called on the service with
// a device's serial number first, runs that device's operation of the same name with the other
// arguments and gives back its result unchanged; every failure becomes a result.
//
// The call itself (its arguments, the device map, the device object) belongs to the host, which
// carries out each step the service asks for through ForwardedCall; the service decides which
// argument is the serial number, what is a failure, and every message. Every device call of a
// script passes through here, so the steps are a template over the host's own call and log
// types (which then need no virtual dispatch); forward() is the same over the interfaces.
#pragma once

#include <cstddef>
#include <exception>
#include <string>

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
constexpr ArgumentPlan planArguments(std::size_t positionalCount, bool keywordSn) {
    return ArgumentPlan{positionalCount > 0, keywordSn             ? SnSource::Keyword
                                             : positionalCount > 0 ? SnSource::Positional
                                                                   : SnSource::None};
}

// One call of a forwarded operation, as the host received it.
class ForwardedCall {
public:
    virtual ~ForwardedCall() = default;
    // The forwarded operation's name (asked for only for a message).
    virtual std::string operationName() = 0;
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
    // Takes, for the rest of the call, the device's operation lock that the operation itself
    // would take (none for an operation that takes none), waiting for it as the operation
    // would; then gives whether the device map still holds the device for the serial number.
    // False (the lock let go again) when it was removed or replaced while the call waited.
    virtual bool holdDevice() = 0;
    // Calls it with the remaining arguments; the host keeps its result.
    virtual void invoke() = 0;
};

// The debug line of a call.
void logForwardedCall(ServiceLog& log, const std::string& name, const std::string& positional,
                      const std::string& keywords);
// A call that cannot be forwarded, logged at error level.
RetPtr forwardRefused(ServiceLog& log, qrnpublic::RetCode code, const std::string& message);
RetPtr forwardNoSerialNumber(ServiceLog& log);
// A call whose look-up or device operation raised e: one error-level record of the result's
// message that carries e (its type, text and stack trace).
RetPtr forwardFailed(ServiceLog& log, const std::string& name, const std::exception& e);
[[noreturn]] void forwardWithoutLog();

// Runs a forwarded call. Gives none when the device's operation ran (its result is the call's),
// else the failure result. log: the service logger (none for a service that did not start,
// which raises AttributeError). Call and Log: a ForwardedCall and a ServiceLog, or types of the
// host's with the same operations.
template <class Call, class Log>
RetPtr forwardCall(Call& call, Log* log, const FailureReader& failures) {
    if (!log) forwardWithoutLog();
    if (log->isEnabledFor(LogLevel::DEBUG))
        logForwardedCall(*log, call.operationName(), call.positionalText(), call.keywordText());
    try {
        if (!call.takeSerialNumber(planArguments(call.positionalCount(), call.hasKeywordSn())))
            return forwardNoSerialNumber(*log);
        // The device is looked up again when it was removed or replaced while the call waited
        // for it: the operation runs on the device the service holds when it runs, or the
        // serial number is not there.
        do {
            if (!call.findDevice())
                return forwardRefused(*log, qrnpublic::RetCode::ERROR_GET_SN,
                                      "Can not find sn: " + call.serialNumberText());
            if (!call.findOperation())
                return forwardRefused(*log, qrnpublic::RetCode::ERROR_METHOD_NOT_FOUND,
                                      "Device not support func: '" + call.operationName() + "'");
        } while (!call.holdDevice());
        call.invoke();
        return nullptr;
    } catch (const std::exception& e) {
        if (!failures.isOrdinary(e)) throw;
        return forwardFailed(*log, call.operationName(), e);
    }
}

inline RetPtr forward(ForwardedCall& call, ServiceLog* log, const FailureReader& failures) {
    return forwardCall(call, log, failures);
}

}  // namespace quelvor::frontdesk
