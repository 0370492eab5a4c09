// JSON text of values. The writer gives exactly what Python's json.dumps gives with its default
// settings, since result JSON is compared byte for byte by web front ends; the reader parses
// RFC 8259 text into a Value with Python's json.loads conventions (objects keep member order,
// a repeated key keeps its first place and its last value, integers keep their exact value).
#pragma once

#include <string>
#include <string_view>

#include "support/value.h"

namespace quelvor::support {

// json.dumps(v): ", " and ": " separators, ensure_ascii, NaN/Infinity, IntEnum members as their
// integers. Throws TypeError "Object of type X is not JSON serializable" for a value without a
// JSON form, and TypeError "keys must be str, int, float, bool or None, not X" for a bad key.
std::string jsonDumps(const Value& v);

// The layout options of json.dumps that stored tables use.
struct JsonFormat {
    int indent = -1;          // indent=None when negative; otherwise spaces per nesting level
    bool ensureAscii = true;  // false: characters outside ASCII are written as themselves
};

// json.dumps(v, indent=..., ensure_ascii=...), with the same failures as above.
std::string jsonDumps(const Value& v, const JsonFormat& format);
// The same with the two options given apart: with an indent, items go on lines of their own with
// "," between them and ": " after keys; a negative indent means none.
inline std::string jsonDumps(const Value& v, int indent, bool ensureAscii) {
    return jsonDumps(v, JsonFormat{indent, ensureAscii});
}

// The same into out, replacing what it held and keeping its capacity, for callers that write
// large documents again and again. False when the value held an object of the host language
// (written as the data it stands for, which can change without the value changing). On a
// failure out holds an unspecified text.
bool jsonDumpsInto(std::string& out, const Value& v, const JsonFormat& format);

// json.loads(text), NaN, Infinity and -Infinity included; throws JSONDecodeError for text that
// is not JSON. A \u escape of a lone surrogate gives that surrogate in its three-byte form.
Value jsonLoads(std::string_view text);
// The same, also telling whether text is exactly jsonDumps(value, layout) for the value read, so
// a caller that keeps files in that layout need not write the value out again to compare, and
// whether jsonLoads(text) gives that value again whenever it is read. Only layouts with
// ensureAscii false are checked (for others canonical is always false), and false is the
// answer for text that is not vouched for: NaN, Infinity, integers beyond 64 bits, numbers
// beyond the double range, lone surrogates, nesting deeper than 512.
Value jsonLoads(std::string_view text, const JsonFormat& layout, bool& canonical);

}  // namespace quelvor::support
