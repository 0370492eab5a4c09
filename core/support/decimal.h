// An exact decimal number with the arithmetic of Python's decimal module in its default context,
// for the waits that count elapsed time as `elapsed += Decimal(0.3)` between polls.
//
// Why exact: such a wait decides how many polls to make, and which time to print, from a running
// decimal sum of the exact value of the double nearest the pause (0.3 is really
// 0.299999999999999988897769753748434595763683319091796875), rounded after each addition to 28
// significant digits. A running sum of doubles drifts away from that (ten steps give
// 2.9999999999999996 instead of 3.0 once turned into a double), so the count of polls and the
// message would differ. This type keeps the value as Python's Decimal does: a sign, a
// coefficient of decimal digits and a base-10 exponent, so that equal sums also print alike
// (str(Decimal) depends on the exponent, as in "0E-54").
//
// What it does, each as Python does it:
// - Decimal(n) of an integer and Decimal(x) of a double are exact (the double's full binary
//   expansion, up to several hundred digits).
// - add() forms the exact sum and rounds it once to `precision` significant digits, ties to even
//   (Python's default context: 28 digits, ROUND_HALF_EVEN); an exact zero sum is negative only
//   when both operands are.
// - Comparisons are exact, with another Decimal or with a double (Python compares a Decimal with
//   a float by the float's exact value): every Decimal is below +inf and above -inf; == with NaN
//   is false and != true.
// - toDouble() is float(Decimal), correctly rounded; str() is str(Decimal).
// Where Python would raise, this throws ValueError: an ordering comparison with NaN (Python's
// decimal.InvalidOperation), a precision below 1. A Decimal is always finite: a double that is
// infinite or NaN is refused at construction (ValueError). The exponent limits of Python's
// context (+-999999) are not modelled; sums of doubles stay far inside them.
//
// In a wait: `Decimal elapsed(0);` and `elapsed += Decimal(0.3);` after each pause. The elapsed
// time as a float is elapsed.toDouble() (for a "%1.1f" message, its repr, or a comparison made
// on the float), while `elapsed >= timeout` is Python's exact comparison of the Decimal with the
// float. The two differ: after ten pauses the sum is 2.999999999999999888977697539, below 3
// exactly, yet its nearest double is 3.0.
//
// Values are small (a sum has at most `precision` digits; only a double's exact expansion is
// longer, for the one addition that rounds it), so the digits are kept as a plain string.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>

namespace quelvor::support {

class Decimal {
public:
    // The precision of Python's default decimal context.
    static constexpr int kDefaultPrecision = 28;

    // Zero: Decimal(0).
    Decimal() = default;
    // Decimal(n) of an integer: exact.
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    explicit Decimal(T value)
        : Decimal(isNegative(value), isNegative(value) ? 0 - static_cast<std::uint64_t>(value)
                                                       : static_cast<std::uint64_t>(value)) {}
    // Decimal(x) of a finite double: its exact value (Decimal(-0.0) is "-0"). Throws ValueError
    // for an infinite or NaN x.
    explicit Decimal(double value);

    // The exact sum rounded once to `precision` significant digits, ties to even (Python's
    // context.add). Throws ValueError for a precision below 1.
    Decimal add(const Decimal& other, int precision = kDefaultPrecision) const;
    // With the default precision, as Python's + in the default context.
    Decimal operator+(const Decimal& other) const { return add(other); }
    Decimal& operator+=(const Decimal& other) { return *this = add(other); }

    // Exact comparison by value: Decimal(1) equals the sum "1.000", and -0 equals 0.
    std::weak_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const;
    // Exact comparison with a double. Ordering with NaN throws ValueError (Python raises
    // InvalidOperation); == with NaN is false.
    std::weak_ordering operator<=>(double other) const;
    bool operator==(double other) const;

    // float(Decimal): the nearest double, ties to even; beyond the double range +-inf, below it
    // +-0.0 (with the Decimal's sign).
    double toDouble() const;
    // str(Decimal): plain notation when the exponent is at most 0 and the adjusted exponent at
    // least -6 ("0.2999999999999999888977697537", "3", "0.000001"), otherwise scientific with
    // one digit before the point ("1.0E+2", "9.9E-7", "0E-54").
    std::string str() const;

private:
    Decimal(bool negative, std::uint64_t magnitude);
    template <std::integral T>
    static constexpr bool isNegative(T value) {
        if constexpr (std::is_signed_v<T>) {
            return value < 0;
        } else {
            return false;
        }
    }
    bool isZero() const { return digits_ == "0"; }
    // The exponent of the leading digit (Python's adjusted()).
    long adjusted() const { return exponent_ + static_cast<long>(digits_.size()) - 1; }
    void roundToPrecision(int precision);

    // value = (-1)^negative_ * digits_ * 10^exponent_; digits_ holds the decimal digits of the
    // coefficient without leading zeros ("0" for zero).
    bool negative_ = false;
    std::string digits_ = "0";
    long exponent_ = 0;
};

}  // namespace quelvor::support
