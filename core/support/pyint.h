// Python's arithmetic and comparisons of ints of any size (support::Value Int, Bool or BigInt),
// for the few operations whose arguments a script may give beyond 64 bits and that compute with
// them as Python does (a frequency plan, a phase reduced modulo a turn, a value named in a
// refusal). Values within 64 bits take the plain integer path; only the others are slower.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>

#include "support/value.h"

namespace quelvor::support {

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

    operator std::int64_t() const { return value_; }  // NOLINT: the held value
    std::int64_t held() const { return value_; }
    bool fits() const { return !beyond_; }
    // The number exactly (an Int within 64 bits, else a BigInt).
    Value exact() const;
    // str() of the number.
    std::string text() const;

private:
    std::int64_t value_ = 0;
    std::shared_ptr<const Value> beyond_;  // only beyond 64 bits
};

}  // namespace quelvor::support
