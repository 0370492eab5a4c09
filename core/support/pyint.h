// Python's ints of any size (support::Value Int, Bool or BigInt): int() of a text or a value,
// the arithmetic and comparisons of the few operations whose arguments a script may give beyond
// 64 bits and that compute with them as Python does (a frequency plan, a phase reduced modulo a
// turn, a value named in a refusal), and the whole number a script gave (Whole). Values within
// 64 bits take the plain integer path; only the others are slower.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/value.h"

namespace quelvor::support {

// int(text, base): surrounding Unicode white space, a sign, digits of any script, single
// underscores between digits; base 0 reads a 0x/0o/0b prefix. Gives an Int or a BigInt, or
// nothing where Python raises ValueError (also for more than 4300 digits in a base that is not
// a power of two, Python's default limit).
std::optional<Value> pyInt(std::string_view utf8, int base = 10);
// int(x) of a value where Python raises on failure: an integer (a bool, an integer enumeration
// member) as its number, a float cut toward zero, text read as int(text); ValueError "invalid
// literal for int() with base 10: '...'", or TypeError for a value of another kind (None
// included), with Python's messages.
Value pyIntOf(const Value& v);

// a + b and a - b, exact.
Value pyIntAdd(const Value& a, const Value& b);
Value pyIntSub(const Value& a, const Value& b);
// The order of a and b.
std::strong_ordering pyIntCompare(const Value& a, const Value& b);
// The order of an int and a float, exact as Python compares them; unordered with NaN.
std::partial_ordering pyIntFloatCompare(const Value& n, double f);
// float(n); OverflowError "int too large to convert to float" beyond the float range.
double pyIntToFloat(const Value& n);
// n / 10**k, Python's true division of ints: the nearest float to the exact quotient;
// OverflowError "integer division result too large for a float" beyond the float range.
double pyIntDivPow10(const Value& n, int k);

// A whole number as a caller gave it, for an operation that checks it against a range, names it
// in its refusal, or computes with it: within 64 bits its value; beyond them held at the nearest
// 64-bit bound (outside every range a device takes), with the exact value kept for the message
// and for the arithmetic Python would do with it. It reads as its (held) 64-bit value, so range
// checks need no change; a message takes text(), which names the number as given.
class Whole {
public:
    Whole(std::int64_t v = 0) : value_(v) {}  // NOLINT: a 64-bit value is a whole number
    // Int, Bool or BigInt.
    static Whole of(const Value& n);
    // The same number, named in messages by the text of the object the caller gave (str() of
    // it: "1.0" for a float read as 1, "2" for a member of value 2).
    Whole namedAs(std::string given) const;

    operator std::int64_t() const { return value_; }  // NOLINT: the held value
    std::int64_t held() const { return value_; }
    bool fits() const { return !kept_ || !kept_->beyond; }
    // The number exactly (an Int within 64 bits, else a BigInt).
    Value exact() const;
    // The text it was given as (namedAs), else str() of the number.
    std::string text() const;

private:
    struct Kept {
        std::optional<Value> beyond;  // the exact number beyond 64 bits
        std::optional<std::string> given;
    };
    std::int64_t value_ = 0;
    std::shared_ptr<const Kept> kept_;  // only beyond 64 bits or with a given text
};

}  // namespace quelvor::support
