// JSON text of values. The writer (json_write.cpp) gives exactly what Python's json.dumps gives
// with its default settings, since result JSON is compared byte for byte by web front ends; the
// reader (json_read.cpp) reads RFC 8259 text as Python's json.loads does (objects keep member
// order, a repeated key keeps its first place and its last value, integers keep their exact
// value) and refuses what json.loads refuses, with its message and position. Python's number and
// string forms that both use are in json_forms.h.
#pragma once

#include <cstdint>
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

// Receives a JSON document as the reader reads it, in document order: each scalar as it comes,
// a container's items between its start and its end, each member of an object after its key.
// A key that comes again in the same object is given again; json.loads keeps its first place and
// its last value, as a dict does. Text is UTF-8 in which a lone surrogate keeps its three-byte
// form; a view given is valid during the call only.
class JsonBuilder {
public:
    virtual ~JsonBuilder() = default;
    virtual void null() = 0;
    virtual void boolean(bool b) = 0;
    virtual void integer(std::int64_t n) = 0;
    // An integer beyond 64 bits, as its decimal text: "-" when negative, then the digits, no
    // more of them than the interpreter's digit limit lets int() read.
    virtual void bigInteger(std::string_view decimal) = 0;
    virtual void real(double x) = 0;
    virtual void text(std::string_view s) = 0;
    virtual void startList() = 0;
    virtual void endList() = 0;
    virtual void startMap() = 0;
    virtual void key(std::string_view s) = 0;
    virtual void endMap() = 0;
};

// What json.loads was given: a str, or bytes that the caller decoded as json.loads decodes them
// (the encoding found from the first bytes, a byte-order mark of that encoding dropped). A str
// that starts with U+FEFF is refused for it in words of its own; in decoded bytes that character
// is refused as any other that no value starts with.
enum class JsonOrigin { Str, Bytes };

// The codec json.loads decodes bytes with, as json.detect_encoding finds it: "utf-32", "utf-16"
// or "utf-8-sig" after a byte-order mark; else the form of UTF-16 or UTF-32 that the zero bytes
// among the first four show; else "utf-8".
const char* jsonEncodingOf(std::string_view bytes);

// json.loads(text), NaN, Infinity and -Infinity included; throws JSONDecodeError for text that
// is not JSON, with json.loads's message and position (in characters), or RecursionError for a
// nesting deeper than json.loads reads. A \u escape of a lone surrogate gives that surrogate in
// its three-byte form.
Value jsonLoads(std::string_view text, JsonOrigin origin = JsonOrigin::Str);
// The same document handed to builder as it is read, so a caller can build its own objects
// without a Value of the whole document in between; the same failures, thrown when they are met
// (the builder then holds the part read before). Nesting deeper than json.loads reads is refused
// before it is built.
void jsonRead(std::string_view text, JsonBuilder& builder, JsonOrigin origin = JsonOrigin::Str);
// The same, also telling whether text is exactly jsonDumps(value, layout) for the value read, so
// a caller that keeps files in that layout need not write the value out again to compare, and
// whether jsonLoads(text) gives that value again whenever it is read. Only layouts with
// ensureAscii false are checked (for others canonical is always false), and false is the
// answer for text that is not vouched for: NaN, Infinity, integers beyond 64 bits, numbers
// beyond the double range, lone surrogates, nesting deeper than 512.
Value jsonLoads(std::string_view text, const JsonFormat& layout, bool& canonical);

// Whether a comma before a closing bracket is refused in words of its own, "Illegal trailing
// comma before end of array" (or "object") at the comma, as json.loads does from Python 3.13 on;
// earlier versions expect a value (or a key) at the bracket. The host sets it for its
// interpreter; unset, the reader gives the earlier messages.
void setJsonNamesTrailingComma(bool names);

// The deepest nesting the reader takes, as json.loads reads it when a script's top level calls
// it: that depends on the interpreter (its recursion limits), so the host sets its own; unset,
// 1497 (CPython 3.12's). Deeper nesting is refused with RecursionError.
inline constexpr std::size_t kDefaultJsonMaxDepth = 1497;
void setJsonMaxDepth(std::size_t depth);

}  // namespace quelvor::support
