// Forwarding by serial number: the results and log records of its failures.
#include "frontdesk/forwarding.h"

namespace quelvor::frontdesk {

using commonkit::makeRet;
using qrnpublic::RetCode;

void logForwardedCall(ServiceLog& log, const std::string& name, const std::string& positional,
                      const std::string& keywords) {
    log.log(LogLevel::DEBUG,
            "Calling func: '" + name + "()' with " + positional + " and " + keywords);
}

RetPtr forwardRefused(ServiceLog& log, RetCode code, const std::string& message) {
    log.log(LogLevel::ERROR, message);
    return makeRet(code, message);
}

RetPtr forwardNoSerialNumber(ServiceLog& log) {
    return forwardRefused(log, RetCode::ERROR_GET_SN,
                          "Invalid parameter: parameters is empty, please input device sn or "
                          "check this function exists or not");
}

RetPtr forwardFailed(ServiceLog& log, const std::string& name, const std::exception& e) {
    const std::string msg = "Exception from calling: " + name;
    // One record: the result's message, with the failure (its type, text and trace) attached.
    log.failure(msg, {}, e);
    return makeRet(RetCode::ERROR, msg);
}

void forwardWithoutLog() {
    throw AttributeError("the service did not start: it has no logger");
}

}  // namespace quelvor::frontdesk
