// Forwarding by serial number.
#include "frontdesk/forwarding.h"

namespace quelvor::frontdesk {

using commonkit::makeRet;
using qrnpublic::RetCode;

namespace {

constexpr std::string_view kInvalidParameter =
    "Invalid parameter: parameters is empty, please input device sn or check this function "
    "exists or not";

RetPtr refused(ServiceLog& log, RetCode code, const std::string& message) {
    log.log(LogLevel::ERROR, message);
    return makeRet(code, message);
}

}  // namespace

ArgumentPlan planArguments(std::size_t positionalCount, bool keywordSn) {
    ArgumentPlan plan;
    plan.dropFirstPositional = positionalCount > 0;
    if (keywordSn)
        plan.sn = SnSource::Keyword;
    else if (positionalCount > 0)
        plan.sn = SnSource::Positional;
    return plan;
}

RetPtr forward(std::string_view name, ForwardedCall& call, ServiceLog* log,
               const FailureReader& failures) {
    if (!log) throw AttributeError("the service did not start: it has no logger");
    if (log->isEnabledFor(LogLevel::DEBUG)) {
        std::string line = "Calling func: '";
        line.append(name).append("()' with ");
        line += call.positionalText() + " and " + call.keywordText();
        log->log(LogLevel::DEBUG, line);
    }
    try {
        const ArgumentPlan plan = planArguments(call.positionalCount(), call.hasKeywordSn());
        if (!call.takeSerialNumber(plan))
            return refused(*log, RetCode::ERROR_GET_SN, std::string(kInvalidParameter));
        if (!call.findDevice())
            return refused(*log, RetCode::ERROR_GET_SN,
                           "Can not find sn: " + call.serialNumberText());
        if (!call.findOperation())
            return refused(*log, RetCode::ERROR_METHOD_NOT_FOUND,
                           "Device not support func: '" + std::string(name) + "'");
        call.invoke();
        return nullptr;
    } catch (const std::exception& e) {
        if (!failures.isOrdinary(e)) throw;
        const std::string msg = "Exception from calling: " + std::string(name);
        log->failure(msg, {}, e);
        return makeRet(RetCode::ERROR, msg);
    }
}

}  // namespace quelvor::frontdesk
