// A row of a family's command table as data, the one form every family's wire writes its table
// in; Device's CommandTable takes the rows of text-command families as they are.
#pragma once

#include "commonkit.h"

namespace quelvor::qrndev {

// The key, the command and the reply kind of one entry (text, RSP_STRING, unless the row gives
// another). For a family of text commands the command is its word (`bytes`: held as bytes, a
// binary block follows it); a family of another wire keeps what its commands are made from (a
// JSON command id, a frame's header and reply length) and makes each command itself.
template <class Command = const char*>
struct EntrySpec {
    const char* key;
    Command command;
    commonkit::RspType kind = commonkit::RspType::RSP_STRING;
    bool bytes = false;
};

}  // namespace quelvor::qrndev
