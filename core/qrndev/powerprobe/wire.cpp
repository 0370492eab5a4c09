// Command texts and the reading of the power detector's replies.
#include "qrndev/powerprobe/wire.h"

#include "support/json.h"
#include "support/pytext.h"

namespace quelvor::powerprobe {

std::string commandText(const Value& cmdId, const Value& data) {
    support::Map command;
    command.set(Value("CmdId"), cmdId);
    command.set(Value("Data"), Value(support::List{data}));
    // json.dumps without indentation writes no surrounding white space; the strip keeps the
    // text as the protocol defines it all the same.
    return support::pyStrip(support::jsonDumps(Value(std::move(command))));
}

std::string commandText(CommandId id, const Value& data) {
    return commandText(idValue(id), data);
}

std::optional<Value> readingNumber(const linkhub::Reply& reply) {
    const Value data = reply.dataValue().resolved();
    if (data.kind() == support::Kind::Int || data.kind() == support::Kind::Float) return data;
    return std::nullopt;
}

bool initAccepted(const linkhub::Reply& reply) {
    if (reply.isOk()) return true;
    const std::optional<Value> number = readingNumber(reply);
    return number && *number == Value(0);
}

}  // namespace quelvor::powerprobe
