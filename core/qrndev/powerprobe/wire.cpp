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

bool initAccepted(const linkhub::Reply& reply) {
    return reply.isOk() || reply.dataValue() == Value(0);
}

}  // namespace quelvor::powerprobe
