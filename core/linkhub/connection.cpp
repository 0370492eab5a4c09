/*
 * Default bodies of the link contract. The typed exchanges pass their arguments through sendCmd
 * and turn its RetType into a Reply. A batch sends its commands in order and stops at the first
 * reply that is not ok. closeLink gives local connections one shape for closing, and rspKind
 * reduces a script value to a RspType member.
 */
#include "linkhub/connection.h"

#include "support/blocking.h"

namespace quelvor::linkhub {

RetPtr CommandLink::sendGiven(const Value& cmd, const std::optional<Value>& rspType,
                              const std::optional<Value>& third) {
    // Absent arguments become RSP_NONE and kDefaultPause (0.01 s), the library connections'
    // defaults.
    return sendCmd(cmd, rspType ? *rspType : Value(RspType::RSP_NONE),
                   third ? *third : Value(kDefaultPause));
}

Reply CommandLink::exchange(std::string_view command, RspType kind, Pause pause) {
    // pause.count() gives seconds as a double, so Pause(0.01) is sent as 0.01.
    return Reply::fromRet(*sendCmd(Value(command), Value(kind), Value(pause.count())));
}

Reply CommandLink::exchangeBytes(std::string_view command, RspType kind, Pause pause) {
    return Reply::fromRet(
        *sendCmd(Value(support::Bytes{std::string(command)}), Value(kind), Value(pause.count())));
}

Reply CommandLink::exchangeBatch(std::span<const std::string> commands, RspType kind, Pause pause) {
    // An empty batch sends nothing and gives ok.
    Reply last = Reply::ok();
    for (const std::string& one : commands) {
        support::checkInterrupt();  // between the commands of a batch
        last = exchange(one, kind, pause);
        if (!last.isOk()) break;
    }
    return last;
}

bool DevConnection::closeLink(std::optional<bool>& ready, const char* skipText,
                              const std::function<void()>& close, bool withText) {
    if (!ready) {
        logger_.debug(skipText);
        return true;
    }
    try {
        close();
        // Set only after close() returned, so a close that throws leaves ready true and a later
        // call tries again.
        ready = false;
        return true;
    } catch (const Error& e) {
        if (withText) {
            logger_.exception(support::LogException::from(e), "exception: %s", e.text());
        } else {
            logger_.exception(support::LogException::from(e), "exception");
        }
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "exception");
    }
    return false;
}

std::optional<RspType> rspKind(const Value& rspType) {
    // Any other value, such as a plain integer, gives nothing.
    if (rspType.isEnumOf<RspType>()) return rspType.asEnumOf<RspType>();
    return std::nullopt;
}

}  // namespace quelvor::linkhub
