// The result lines of a serial device: one JSON object per line, {"RetCode": .., "RetMsg": ..,
// "RetData": ..}. A line is classified before it is parsed: an empty line (nothing came), a line
// that is not JSON (boot chatter, to be skipped), or a JSON object line. Pure code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/value.h"

namespace quelvor::framing {

struct JsonLine {
    enum class Kind { Empty, NotJson, Json };
    Kind kind = Kind::Empty;
    std::string text;  // the line as UTF-8, stripped at both ends
};

// Throws UnicodeDecodeError for a line that is not UTF-8.
JsonLine classifyJsonLine(std::string_view raw);

// The JSON object a line's text holds, or nothing when it holds none (chatter that begins with a
// brace, say); never throws.
std::optional<support::Value> resultObject(std::string_view text);

// The payload of a result with a one-element payload unwrapped as len() and [0] would do it: a
// one-element list gives its element, a one-character text stays itself, none stays none.
// Anything without a length throws TypeError; a one-entry object throws KeyError (its keys are
// texts, so [0] finds nothing).
void unwrapPayload(support::Value& data);

}  // namespace quelvor::framing
