// Result lines of a serial device.
#include "framing/json_line.h"

#include "framing/reply.h"
#include "support/errors.h"
#include "support/json.h"

namespace quelvor::framing {

JsonLine classifyJsonLine(std::string_view raw) {
    JsonLine line;
    line.text = decodeText(raw);
    // Empty after stripping means nothing came, so a line of whitespace alone also counts as
    // Empty.
    if (line.text.empty()) {
        line.kind = JsonLine::Kind::Empty;
    } else {
        // Only the first character decides: "{oops" is classed as Json, and resultObject must
        // still reject it.
        line.kind = line.text.front() == '{' ? JsonLine::Kind::Json : JsonLine::Kind::NotJson;
    }
    return line;
}

std::optional<support::Value> resultObject(std::string_view text) {
    if (text.empty() || text.front() != '{') return std::nullopt;
    try {
        support::Value v = support::jsonLoads(text);
        // Valid JSON that is not an object is treated like chatter.
        if (v.isMap()) return v;
    } catch (const JSONDecodeError&) {
    } catch (const RecursionError&) {
    }
    return std::nullopt;
}

void unwrapPayload(support::Value& data) {
    if (data.isNone()) return;
    std::optional<std::size_t> len = data.length();
    if (!len) throw TypeError("object of type '" + data.typeName() + "' has no len()");
    if (*len != 1) return;
    // Only a one-element list is replaced; a one-character text falls through unchanged.
    if (data.isList()) {
        support::Value first = data.asList().front();
        data = std::move(first);
    } else if (data.isMap()) {
        throw KeyError("0");
    }
}

}  // namespace quelvor::framing
