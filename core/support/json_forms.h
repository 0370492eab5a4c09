// Python's forms of numbers and strings in JSON text, which the writer writes and the reader reads:
// a float as json.dumps writes it (its repr, or NaN, Infinity, -Infinity) and whether a number's
// text is that form; the escapes of a JSON string (which characters are written escaped, the
// one-letter escapes and what they stand for, the hex digits of \u escapes).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quelvor::support {

// The bytes a JSON string never holds as themselves: the control characters, quote, backslash.
inline constexpr std::array<bool, 256> kJsonEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = escaped['\\'] = true;
    return escaped;
}();

// The one-letter escape json.dumps writes for quote, backslash, line feed, carriage return, tab,
// backspace and form feed ("\\n" for a line feed); empty for any other character, which is
// written as a \u escape when it must be escaped.
constexpr std::string_view jsonShortEscape(char32_t cp) {
    switch (cp) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        default:
            return {};
    }
}

// The character that the escape of one letter (the letter after the backslash) stands for, or
// -1 when that letter makes no escape. "/" is read as itself, though the writer never escapes it.
constexpr int jsonEscapedLetter(char letter) {
    switch (letter) {
        case '"':
        case '\\':
        case '/':
            return letter;
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return -1;
    }
}

// The digits of the writer's \u escapes (lower case); the reader takes either case.
inline constexpr char kJsonHexDigits[] = "0123456789abcdef";

constexpr int jsonHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// json.dumps of a float: its repr, or NaN, Infinity and -Infinity.
std::string jsonFloatText(double x);

// Whether token, a JSON number that reads as the finite d, is repr(d): what the writer writes
// for d.
bool isFloatRepr(std::string_view token, double d);

}  // namespace quelvor::support
