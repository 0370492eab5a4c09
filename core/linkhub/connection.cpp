#include "linkhub/connection.h"

namespace quelvor::linkhub {

Reply CommandLink::exchange(std::string_view command, RspType kind, Pause pause) {
    return Reply::fromRet(*sendCmd(Value(command), Value(kind), Value(pause.count())));
}

Reply CommandLink::exchangeBytes(std::string_view command, RspType kind, Pause pause) {
    return Reply::fromRet(
        *sendCmd(Value(support::Bytes{std::string(command)}), Value(kind), Value(pause.count())));
}

Reply CommandLink::exchangeBatch(std::span<const std::string> commands, RspType kind, Pause pause) {
    Reply last = Reply::ok();
    for (const std::string& one : commands) {
        last = exchange(one, kind, pause);
        if (!last.isOk()) break;
    }
    return last;
}

std::optional<RspType> rspKind(const Value& rspType) {
    if (rspType.isEnumOf<RspType>()) return rspType.asEnumOf<RspType>();
    return std::nullopt;
}

}  // namespace quelvor::linkhub
