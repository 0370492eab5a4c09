// Python-compatible text forms and arithmetic. Messages, log lines and results of the library
// show values exactly as the Python interpreter would (repr of lists, floats, bytes, %-formats,
// round with ties to even, ...); these helpers are the one place where those rules live. Each
// is checked against CPython on random inputs by the test suite.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/value.h"

namespace quelvor::support {

// ---- UTF-8 ------------------------------------------------------------------------------------

// Number of code points of valid UTF-8 text (Python's len() of the str).
std::size_t utf8Length(std::string_view utf8);
// Strict check, as Python's 'utf-8' codec: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool isValidUtf8(std::string_view bytes);
// Strict decoding; throws UnicodeDecodeError at the first invalid sequence.
std::u32string decodeUtf8(std::string_view bytes);
// The code points of a text value. Text that came from Python may hold lone surrogates (kept in
// their three-byte form, as the 'surrogatepass' handler writes them) and bytes that are not
// UTF-8 stand for U+DC80..U+DCFF (as 'surrogateescape' reads them), so this never fails.
std::u32string decodeText(std::string_view text);
// Text from bytes that must be UTF-8 (bytes.decode()); throws UnicodeDecodeError.
std::string checkedUtf8(std::string_view bytes);
// The same check without the copy.
void requireUtf8(std::string_view bytes);
// Text whose UTF-8 bytes leave the process (a command sent to a device): text with no UTF-8 form
// (a lone surrogate, or a byte decodeText reads as one) throws UnicodeEncodeError, as
// str.encode() does, naming the first run of such characters.
void requireEncodable(std::string_view text);
void appendUtf8(std::string& out, char32_t cp);
std::string encodeUtf8(std::u32string_view text);

// ---- character classes (those of the host interpreter's Unicode database) --------------------

// str.isspace() of one character: the set that str.strip() removes.
bool isPySpace(char32_t cp);
// str.isprintable() of one character.
bool isPyPrintable(char32_t cp);
// The decimal value of a character that int() accepts as a digit, or -1.
int pyDecimalValue(char32_t cp);

// The host interpreter's own classes of the characters beyond ASCII. Each Python version has its
// Unicode database, so the host installs its own (once, before any use); until then the tables
// built into the library (generated from one interpreter) answer.
struct CharacterClasses {
    bool (*isSpace)(char32_t);
    bool (*isPrintable)(char32_t);
    int (*decimalValue)(char32_t);
};
void setCharacterClasses(const CharacterClasses* classes);

// ---- stripping --------------------------------------------------------------------------------

// str.strip(), str.lstrip(), str.rstrip() without arguments, on UTF-8 text.
std::string pyStrip(std::string_view utf8);
// The same on the text itself, without a copy.
void pyStripInPlace(std::string& utf8);
std::string pyLStrip(std::string_view utf8);
std::string pyRStrip(std::string_view utf8);
// str.rstrip(chars) where chars are ASCII.
std::string pyRStripChars(std::string_view utf8, std::string_view asciiChars);
// bytes.strip(), bytes.rstrip() without arguments: only the six ASCII white-space bytes.
std::string bytesStrip(std::string_view bytes);
std::string bytesRStrip(std::string_view bytes);

// str.split(sep) with a one-character ASCII separator: every field, empty ones included ("" gives
// one empty field).
std::vector<std::string> pySplit(std::string_view text, char sep);

// ---- repr and str -----------------------------------------------------------------------------

// repr(b) of bytes: b'...' (double quotes when the bytes hold ' and no ").
std::string bytesRepr(std::string_view bytes);
// repr(bytearray(b)): bytearray(b'...').
std::string bytearrayRepr(std::string_view bytes);
// repr(s) of a str given as UTF-8.
std::string strRepr(std::string_view utf8);
// repr(x) of a float (shortest form that reads back, Python's exponent rules, inf, nan).
std::string floatRepr(double x);
// The same written at out, which has room for kFloatReprMax characters; gives the end. For
// writers of long texts full of numbers, which cannot afford a string per number.
inline constexpr std::size_t kFloatReprMax = 32;
char* floatReprTo(double x, char* out);
// repr() and str() of a value, as Python shows the equivalent object.
std::string repr(const Value& v);
std::string str(const Value& v);

// ---- arithmetic ---------------------------------------------------------------------------------

// round(x, ndigits) of a float: correctly rounded, ties to even on the exact binary value.
// Throws OverflowError "rounded value too large to represent", as Python does.
double pyRound(double x, int ndigits);
// round(x) of a float, as an integer; throws ValueError for nan and OverflowError for
// infinities.
Value pyRoundToInt(double x);
// int(x) of a float, as an integer of any size; ValueError for nan and OverflowError for
// infinities.
Value pyTruncToInt(double x);
// A stored number shown as an integer: int(x) for a finite x (any size); a float that is not a
// number or infinite stays as it is, since no integer holds it.
Value truncOrKept(double x);
// int(x) held within 64 bits, for a step or index that a range check looks at next: a value
// beyond them is held at the nearest bound, outside every range; ValueError for nan and
// OverflowError for infinities, as int() raises.
std::int64_t truncHeld(double x);
// n % m of a Python int of any size (Int, BigInt or Bool) and a positive 64-bit modulus, the
// remainder taking the sign of m as Python's % does.
std::int64_t floorMod(const Value& n, std::int64_t m);
// Floored division and modulo of Python's // and %; ZeroDivisionError for a zero divisor.
// floorDiv(INT64_MIN, -1) has no 64-bit result and throws OverflowError.
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
std::int64_t floorMod(std::int64_t a, std::int64_t b);
double floorMod(double a, double b);
// The text of floorMod's ZeroDivisionError for floats, as the host words it: "float modulo"
// unless the host set its own (Python 3.13 says "float modulo by zero"); a literal, kept.
void setFloatModuloByZeroText(const char* text);
// '%.{precision}f' % x, correctly rounded.
std::string formatFixed(double x, int precision);

// ---- parsing ----------------------------------------------------------------------------------

// Python's first step for int() and float() of a str: every Unicode space becomes ' ', every
// decimal digit its ASCII digit; nothing when another non-ASCII character (or NUL, which ends
// the C text the parsers see) makes the text invalid. (int() itself: support/pyint.h.)
std::optional<std::string> pyNumberText(std::string_view utf8);
// The C library's isspace in the "C" locale, which Python's number parsers use after
// pyNumberText.
bool isCSpace(char c);
// float(text): white space, sign, decimal and exponent forms, underscores, inf/infinity/nan.
std::optional<double> pyFloat(std::string_view utf8);
// float(text), raising ValueError "could not convert string to float: '...'" on failure.
double pyFloatOf(std::string_view utf8);

// ---- %-formatting -----------------------------------------------------------------------------

// fmt % tuple(args): the conversions d i u o x X e E f F g G c r s a and %%, with the flags
// '-', '+', ' ', '#', '0', width and precision (also '*'). Throws TypeError, ValueError or
// OverflowError with Python's message where Python raises. '%c' of a surrogate code point, which
// has no UTF-8 form, throws ValueError.
// finishText, when given, may change each text conversion's piece (s, r, a) before it is laid
// out: the log's formatting bounds a long one with it.
std::string percentFormat(std::string_view fmt, const std::vector<Value>& args,
                          void (*finishText)(std::string& piece) = nullptr);

}  // namespace quelvor::support
