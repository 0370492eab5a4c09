#include "support/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>

#include "support/errors.h"

namespace quelvor::support {

namespace {

// Multiplies a coefficient (decimal digits, most significant first) by a factor below 2^32.
void multiplyBy(std::string& digits, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        carry += static_cast<std::uint64_t>(*it - '0') * factor;
        *it = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    std::string head;
    for (; carry != 0; carry /= 10) head.insert(head.begin(), static_cast<char>('0' + carry % 10));
    digits.insert(0, head);
}

// Multiplies a coefficient by base^count, in steps of base^chunk (chosen below 2^32).
void multiplyByPower(std::string& digits, std::uint32_t base, int count) {
    const int chunk = base == 2 ? 31 : 13;  // 2^31 and 5^13 stay below 2^32
    while (count > 0) {
        const int n = std::min(count, chunk);
        std::uint32_t factor = 1;
        for (int i = 0; i < n; ++i) factor *= base;
        multiplyBy(digits, factor);
        count -= n;
    }
}

void stripLeadingZeros(std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() - 1 : first);
}

// Three-way comparison of two coefficients without leading zeros, at one exponent.
std::weak_ordering compareCoefficients(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int c = a.compare(b);
    return c < 0 ? std::weak_ordering::less
                 : (c > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// a + b of two coefficients at one exponent.
std::string addCoefficients(std::string_view a, std::string_view b) {
    std::string sum(std::max(a.size(), b.size()) + 1, '0');
    int carry = 0;
    for (std::size_t i = 0; i < sum.size(); ++i) {
        int d = carry;
        if (i < a.size()) d += a[a.size() - 1 - i] - '0';
        if (i < b.size()) d += b[b.size() - 1 - i] - '0';
        sum[sum.size() - 1 - i] = static_cast<char>('0' + d % 10);
        carry = d / 10;
    }
    stripLeadingZeros(sum);
    return sum;
}

// a - b of two coefficients at one exponent, a >= b.
std::string subtractCoefficients(std::string_view a, std::string_view b) {
    std::string difference(a);
    int borrow = 0;
    for (std::size_t i = 0; i < difference.size(); ++i) {
        char& digit = difference[difference.size() - 1 - i];
        int d = (digit - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0 ? 1 : 0;
        digit = static_cast<char>('0' + d + 10 * borrow);
    }
    stripLeadingZeros(difference);
    return difference;
}

std::weak_ordering reversed(std::weak_ordering order) {
    return 0 <=> order;
}

}  // namespace

Decimal::Decimal(bool negative, std::uint64_t magnitude)
    : negative_(negative), digits_(std::to_string(magnitude)) {}

Decimal::Decimal(double value) {
    if (!std::isfinite(value)) {
        throw ValueError("a Decimal is finite: cannot take " +
                         std::string(std::isnan(value) ? "NaN" : "an infinity"));
    }
    negative_ = std::signbit(value);
    // |value| = mantissa * 2^exponent2 with an integer mantissa of at most 53 bits.
    int exponent2 = 0;
    const double fraction = std::frexp(std::fabs(value), &exponent2);
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    exponent2 -= 53;
    if (mantissa == 0) return;  // +-0, exponent 0
    // The reduced fraction, as Python's as_integer_ratio(): an odd mantissa over 2^k.
    while (exponent2 < 0 && mantissa % 2 == 0) {
        mantissa /= 2;
        ++exponent2;
    }
    digits_ = std::to_string(mantissa);
    if (exponent2 >= 0) {
        multiplyByPower(digits_, 2, exponent2);
    } else {
        // mantissa / 2^k = mantissa * 5^k / 10^k
        multiplyByPower(digits_, 5, -exponent2);
        exponent_ = exponent2;
    }
}

Decimal Decimal::add(const Decimal& other, int precision) const {
    if (precision < 1) {
        throw ValueError("a Decimal precision must be at least 1, not " +
                         std::to_string(precision));
    }
    // Both coefficients at the smaller exponent; the exact sum has that exponent.
    const long exponent = std::min(exponent_, other.exponent_);
    auto aligned = [exponent](const Decimal& d) {
        return d.isZero()
                   ? d.digits_
                   : d.digits_ + std::string(static_cast<std::size_t>(d.exponent_ - exponent), '0');
    };
    const std::string a = aligned(*this);
    const std::string b = aligned(other);

    Decimal sum;
    sum.exponent_ = exponent;
    if (negative_ == other.negative_) {
        sum.digits_ = addCoefficients(a, b);
        sum.negative_ = negative_;  // also an exact zero of two negative operands
    } else {
        const std::weak_ordering order = compareCoefficients(a, b);
        if (order > 0) {
            sum.digits_ = subtractCoefficients(a, b);
            sum.negative_ = negative_;
        } else if (order < 0) {
            sum.digits_ = subtractCoefficients(b, a);
            sum.negative_ = other.negative_;
        }  // equal and opposite: +0
    }
    sum.roundToPrecision(precision);
    return sum;
}

// Keeps the first `precision` digits, rounding half to even on all the dropped ones; the exponent
// grows by the number of dropped digits (and by one more when rounding up carries into a new
// digit, as 999 -> 1000).
void Decimal::roundToPrecision(int precision) {
    const auto keep = static_cast<std::size_t>(precision);
    if (digits_.size() <= keep) return;
    const char first = digits_[keep];
    const bool restNonZero = digits_.find_first_not_of('0', keep + 1) != std::string::npos;
    const bool lastOdd = (digits_[keep - 1] - '0') % 2 == 1;
    const bool up = first > '5' || (first == '5' && (restNonZero || lastOdd));
    exponent_ += static_cast<long>(digits_.size() - keep);
    digits_.resize(keep);
    if (!up) return;
    std::size_t i = keep;
    while (i > 0 && digits_[i - 1] == '9') digits_[--i] = '0';
    if (i > 0) {
        ++digits_[i - 1];
    } else {
        // All nines: 10^precision, one digit too many.
        digits_.insert(digits_.begin(), '1');
        digits_.pop_back();
        ++exponent_;
    }
}

std::weak_ordering Decimal::operator<=>(const Decimal& other) const {
    const int sign = isZero() ? 0 : (negative_ ? -1 : 1);
    const int otherSign = other.isZero() ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign || sign == 0) return sign <=> otherSign;
    // Same sign, both nonzero: first by the place of the leading digit, then digit by digit.
    std::weak_ordering magnitude = adjusted() <=> other.adjusted();
    if (magnitude == 0) {
        const std::size_t n = std::max(digits_.size(), other.digits_.size());
        std::string a = digits_ + std::string(n - digits_.size(), '0');
        std::string b = other.digits_ + std::string(n - other.digits_.size(), '0');
        magnitude = compareCoefficients(a, b);
    }
    return sign > 0 ? magnitude : reversed(magnitude);
}

bool Decimal::operator==(const Decimal& other) const {
    return (*this <=> other) == 0;
}

std::weak_ordering Decimal::operator<=>(double other) const {
    if (std::isnan(other)) throw ValueError("comparison of a Decimal with NaN");
    if (std::isinf(other))
        return other > 0 ? std::weak_ordering::less : std::weak_ordering::greater;
    return *this <=> Decimal(other);
}

bool Decimal::operator==(double other) const {
    return std::isfinite(other) && (*this <=> Decimal(other)) == 0;
}

double Decimal::toDouble() const {
    const std::string text = digits_ + "e" + std::to_string(exponent_);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
        value = adjusted() > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative_ ? -value : value;
}

std::string Decimal::str() const {
    const long size = static_cast<long>(digits_.size());
    const long leftDigits = exponent_ + size;  // digits before the point in plain notation
    const bool plain = exponent_ <= 0 && leftDigits > -6;
    const long dotPlace = plain ? leftDigits : 1;

    std::string text = negative_ ? "-" : "";
    if (dotPlace <= 0) {
        text += "0." + std::string(static_cast<std::size_t>(-dotPlace), '0') + digits_;
    } else if (dotPlace >= size) {
        text += digits_ + std::string(static_cast<std::size_t>(dotPlace - size), '0');
    } else {
        text += digits_.substr(0, static_cast<std::size_t>(dotPlace)) + "." +
                digits_.substr(static_cast<std::size_t>(dotPlace));
    }
    if (!plain) {
        const long shown = leftDigits - dotPlace;
        text += (shown < 0 ? "E-" : "E+") + std::to_string(shown < 0 ? -shown : shown);
    }
    return text;
}

}  // namespace quelvor::support
