#include "linkhub/connection.h"

namespace quelvor::linkhub {

std::optional<RspType> rspKind(const Value& rspType) {
    if (rspType.isEnumOf<RspType>()) return rspType.asEnumOf<RspType>();
    return std::nullopt;
}

}  // namespace quelvor::linkhub
