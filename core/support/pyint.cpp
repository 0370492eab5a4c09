// Ints of any size (see pyint.h). Beyond 64 bits the numbers are worked on as sign and
// big-endian magnitude bytes, the form BigInt keeps.
#include "support/pyint.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {

// A number as a sign and big-endian magnitude bytes, the form that arithmetic beyond 64 bits works
// on; zero is negative false with an empty magnitude, as addSigned's `{}` gives.
struct Signed {
    bool negative = false;
    std::string magnitude;  // big-endian, no leading zero byte; empty for 0
};

Signed signedOf(const Value& n) {
    if (n.kind() == Kind::BigInt) return {n.asBigInt().negative, n.asBigInt().magnitude};
    const std::int64_t i = n.asInt();
    // Negating in unsigned arithmetic keeps INT64_MIN exact: its magnitude, 2**63, has no int64
    // form.
    const std::uint64_t u =
        i < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
    Signed s{i < 0, {}};
    // Walks the eight bytes from the most significant, skipping zero bytes until the first nonzero
    // one: 300 (0x012C) gives the bytes 0x01, 0x2C, and 0 gives an empty magnitude.
    for (int shift = 56; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((u >> shift) & 0xFF);
        if (!s.magnitude.empty() || byte != 0) s.magnitude.push_back(byte);
    }
    return s;
}

Value valueOf(const Signed& s) {
    return Value(BigInt::fromBytesBigEndian(s.magnitude, s.negative));
}

int compareMagnitudes(const std::string& a, const std::string& b) {
    // A longer magnitude is larger only because the magnitudes signedOf makes carry no leading
    // zero byte; equal lengths fall to the byte compare.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);  // char_traits<char> compares the bytes as unsigned
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string addMagnitudes(const std::string& a, const std::string& b) {
    // One byte more than the longer operand holds the last carry: 0xFF + 0x01 gives 0x00 with
    // carry 1, then 0x01, so {0x01, 0x00}.
    std::string out(std::max(a.size(), b.size()) + 1, '\0');
    unsigned carry = 0;
    for (std::size_t k = 0; k < out.size(); ++k) {
        unsigned sum = carry;
        if (k < a.size()) sum += static_cast<unsigned char>(a[a.size() - 1 - k]);
        if (k < b.size()) sum += static_cast<unsigned char>(b[b.size() - 1 - k]);
        out[out.size() - 1 - k] = static_cast<char>(sum & 0xFF);
        carry = sum >> 8;
    }
    return out;  // a leading zero byte is dropped by BigInt::fromBytesBigEndian
}

// a - b for magnitudes with a >= b.
std::string subtractMagnitudes(const std::string& a, const std::string& b) {
    std::string out(a.size(), '\0');
    int borrow = 0;
    // Works from the last byte up, borrowing 256 from the next byte: 0x0100 - 0x01 gives 0xFF with
    // borrow 1, then 1 - 0 - 1 = 0, so {0x00, 0xFF}, whose leading zero byte is left in place as
    // in addMagnitudes.
    for (std::size_t k = 0; k < a.size(); ++k) {
        int d = static_cast<unsigned char>(a[a.size() - 1 - k]) - borrow;
        if (k < b.size()) d -= static_cast<unsigned char>(b[b.size() - 1 - k]);
        borrow = d < 0 ? 1 : 0;
        out[out.size() - 1 - k] = static_cast<char>(d + 256 * borrow);
    }
    return out;
}

// Like signs add magnitudes; unlike signs take the smaller magnitude from the larger and keep the
// larger's sign, so -5 + 3 is -(5 - 3) = -2, and equal magnitudes give zero with no sign.
Signed addSigned(const Signed& a, const Signed& b) {
    if (a.negative == b.negative) return {a.negative, addMagnitudes(a.magnitude, b.magnitude)};
    const int c = compareMagnitudes(a.magnitude, b.magnitude);
    if (c == 0) return {};
    if (c > 0) return {a.negative, subtractMagnitudes(a.magnitude, b.magnitude)};
    return {b.negative, subtractMagnitudes(b.magnitude, a.magnitude)};
}

// Anything but a BigInt is read through asInt by the callers below.
bool small(const Value& n) {
    return n.kind() != Kind::BigInt;
}

// An int within 64 bits against a double, exactly.
std::partial_ordering compareInt64Double(std::int64_t i, double f) {
    if (std::isnan(f)) return std::partial_ordering::unordered;
    // 2**63 and above exceeds every int64 and anything below -2**63 is under all of them; -2**63
    // itself is an int64 and goes on.
    if (f >= 0x1p63) return std::partial_ordering::less;
    if (f < -0x1p63) return std::partial_ordering::greater;
    // In range, the truncation converts exactly; the whole parts decide, and a fraction breaks a
    // tie: 3 against 3.5 is less, -3 against -3.5 (truncated to -3) is greater.
    const double t = std::trunc(f);
    const auto ti = static_cast<std::int64_t>(t);
    if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
    if (f == t) return std::partial_ordering::equivalent;
    return f > t ? std::partial_ordering::less : std::partial_ordering::greater;
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above every base up to 36, so the digit loop in pyInt stops at any such character.
    return 99;
}

// Big-endian base-256 magnitude from digit values in any base.
std::string magnitudeFromDigits(const std::vector<unsigned char>& digits, unsigned base) {
    std::string mag;
    // Multiplies the magnitude so far by the base and adds the digit, carrying from the last byte
    // up; a carry left over grows the front. Base 16 digits 1, 0, 0: {0x01}, then {0x10}, then
    // 0x10 * 16 = 256 gives {0x01, 0x00}. Leading zero digits add nothing to an empty magnitude.
    for (unsigned char d : digits) {
        unsigned carry = d;
        for (std::size_t k = mag.size(); k-- > 0;) {
            const unsigned v = static_cast<unsigned char>(mag[k]) * base + carry;
            mag[k] = static_cast<char>(v & 0xFF);
            carry = v >> 8;
        }
        while (carry) {
            mag.insert(mag.begin(), static_cast<char>(carry & 0xFF));
            carry >>= 8;
        }
    }
    return mag;
}

}  // namespace

std::optional<Value> pyInt(std::string_view utf8, int base) {
    // Base 0 picks the base from the prefix; any other base outside 2 to 36 throws rather than
    // returning nothing.
    if ((base != 0 && base < 2) || base > 36)
        throw ValueError("int() arg 2 must be >= 2 and <= 36");
    const auto text = pyNumberText(utf8);
    if (!text) return std::nullopt;
    const std::string& s = *text;
    const std::size_t n = s.size();
    // Reads past the end as '\0', so the look-ahead at i + 1 needs no bounds check.
    const auto at = [&](std::size_t k) { return k < n ? s[k] : '\0'; };

    std::size_t i = 0;
    while (i < n && isCSpace(s[i])) ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') negative = s[i++] == '-';

    bool errorIfNonZero = false;  // a base-0 literal with a leading zero must be zero
    // "0x", "0o" and "0b" choose 16, 8 and 2; any other leading 0 reads decimal that must come to
    // zero, so "00" and "0_0" give 0 while "07" gives nothing.
    if (base == 0) {
        const char p = at(i + 1);
        if (at(i) != '0')
            base = 10;
        else if (p == 'x' || p == 'X')
            base = 16;
        else if (p == 'o' || p == 'O')
            base = 8;
        else if (p == 'b' || p == 'B')
            base = 2;
        else {
            errorIfNonZero = true;
            base = 10;
        }
    }
    // The prefix is also taken when the base is given and matches, as in base 16 for "0x1f".
    if (at(i) == '0') {
        const char p = at(i + 1);
        if ((base == 16 && (p == 'x' || p == 'X')) || (base == 8 && (p == 'o' || p == 'O')) ||
            (base == 2 && (p == 'b' || p == 'B'))) {
            i += 2;
            if (at(i) == '_') ++i;  // one underscore may follow the prefix
        }
    }
    // An underscore may not start the digits: "_1" fails, and "0x__1" fails on its second
    // underscore.
    if (at(i) == '_') return std::nullopt;

    std::vector<unsigned char> digits;
    char prev = '\0';
    // Underscores are allowed only between digits; the loop stops at the first character that is
    // not a digit of the base, and only spaces may follow it.
    for (; i < n; ++i) {
        const char c = s[i];
        if (c == '_') {
            if (prev == '_') return std::nullopt;
        } else if (digitValue(c) < base) {
            digits.push_back(static_cast<unsigned char>(digitValue(c)));
        } else {
            break;
        }
        prev = c;
    }
    // Refuses a trailing underscore, as in "1_", and a prefix with no digits, as in "0x".
    if (prev == '_' || digits.empty()) return std::nullopt;
    // CPython refuses to read more decimal digits than its limit in a base that is not a power
    // of two. No limit is below kIntMaxStrDigitsThreshold, so shorter numbers (a version's
    // parts, a constant made on first use on any thread) never ask the host.
    if ((base & (base - 1)) != 0 && digits.size() > kIntMaxStrDigitsThreshold) {
        // A limit of 0 lets any length through.
        const std::size_t limit = intMaxStrDigits();
        if (limit && digits.size() > limit) return std::nullopt;
    }
    while (i < n && isCSpace(s[i])) ++i;
    if (i != n) return std::nullopt;

    const unsigned ubase = static_cast<unsigned>(base);
    std::uint64_t mag = 0;
    bool fits = true;
    for (unsigned char d : digits) {
        // mag * base + d stays within 64 bits exactly when mag <= (UINT64_MAX - d) / base in
        // whole-number division; past that the digits go to BigInt.
        if (mag > (UINT64_MAX - d) / ubase) {
            fits = false;
            break;
        }
        mag = mag * ubase + d;
    }
    // A number that does not fit 64 bits is nonzero, so it fails here too.
    if (errorIfNonZero && !(fits && mag == 0)) return std::nullopt;
    if (fits) {
        if (!negative && mag <= static_cast<std::uint64_t>(INT64_MAX))
            return Value(static_cast<std::int64_t>(mag));
        // -2**63 has magnitude 2**63, one more than INT64_MAX; 0 - mag wraps in unsigned
        // arithmetic to the two's-complement pattern of the negative value.
        if (negative && mag <= (std::uint64_t{1} << 63))
            return Value(static_cast<std::int64_t>(0 - mag));
    }
    // Reached for magnitudes past 64 bits and for those that fit 64 unsigned bits but not the
    // signed range, such as a positive 2**63.
    if (base == 10) {
        std::string dec;
        dec.reserve(digits.size());
        for (unsigned char d : digits) dec.push_back(static_cast<char>('0' + d));
        return Value(BigInt::fromDecimal(dec, negative));
    }
    return Value(BigInt::fromBytesBigEndian(magnitudeFromDigits(digits, ubase), negative));
}

Value pyIntOf(const Value& v) {
    // Bool becomes 0 or 1, ints pass unchanged, a float is truncated toward zero, texts and bytes
    // are parsed by pyInt, and only an int-backed Enum gives its value; anything else is a
    // TypeError.
    switch (v.kind()) {
        case Kind::Bool:
            return Value(std::int64_t{v.asBool() ? 1 : 0});
        case Kind::Int:
        case Kind::BigInt:
            return v;
        case Kind::Float:
            return pyTruncToInt(v.asFloat());
        case Kind::Text:
            if (std::optional<Value> n = pyInt(v.asText())) return *n;
            throw ValueError("invalid literal for int() with base 10: " + strRepr(v.asText()));
        case Kind::Bytes:
            if (std::optional<Value> n = pyInt(v.asBytes().data)) return *n;
            throw ValueError("invalid literal for int() with base 10: " +
                             bytesRepr(v.asBytes().data));
        case Kind::Enum:
            if (v.asEnum().info->isInt()) return Value(v.asEnum().value);
            break;
        default:
            break;
    }
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    v.typeName() + "'");
}

Value pyIntAdd(const Value& a, const Value& b) {
    std::int64_t out = 0;
    // The 64-bit sum is used unless it overflows; INT64_MAX + 1 then goes the byte way and comes
    // out as the BigInt 2**63.
    if (small(a) && small(b) && !__builtin_add_overflow(a.asInt(), b.asInt(), &out))
        return Value(out);
    return valueOf(addSigned(signedOf(a), signedOf(b)));
}

Value pyIntSub(const Value& a, const Value& b) {
    std::int64_t out = 0;
    if (small(a) && small(b) && !__builtin_sub_overflow(a.asInt(), b.asInt(), &out))
        return Value(out);
    Signed negated = signedOf(b);
    // Flips b's sign but leaves zero unsigned, so the byte-way subtraction sees no negative zero.
    negated.negative = !negated.negative && !negated.magnitude.empty();
    return valueOf(addSigned(signedOf(a), negated));
}

std::strong_ordering pyIntCompare(const Value& a, const Value& b) {
    if (small(a) && small(b)) return a.asInt() <=> b.asInt();
    const Signed x = signedOf(a), y = signedOf(b);
    if (x.negative != y.negative)
        return x.negative ? std::strong_ordering::less : std::strong_ordering::greater;
    // Like signs compare magnitudes, reversed for negatives: -5 against -3 has magnitudes 5 > 3,
    // times -1, so less.
    const int c = compareMagnitudes(x.magnitude, y.magnitude) * (x.negative ? -1 : 1);
    return c < 0 ? std::strong_ordering::less
                 : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::partial_ordering pyIntFloatCompare(const Value& n, double f) {
    if (small(n)) return compareInt64Double(n.asInt(), f);
    if (std::isnan(f)) return std::partial_ordering::unordered;
    const bool negative = n.asBigInt().negative;
    // Beyond 64 bits n is larger in size than any float below 2**63, and than any infinity
    // smaller.
    if (std::isinf(f) || std::fabs(f) < 0x1p63) {
        if (std::isinf(f))
            return f > 0 ? std::partial_ordering::less : std::partial_ordering::greater;
        return negative ? std::partial_ordering::less : std::partial_ordering::greater;
    }
    // Here f is a whole number: compared as the int it is.
    const Value whole = pyTruncToInt(f);
    // A float this large has no fraction bits, so truncating it loses nothing and the int
    // comparison is exact.
    const std::strong_ordering c = pyIntCompare(n, whole);
    if (c == std::strong_ordering::less) return std::partial_ordering::less;
    if (c == std::strong_ordering::greater) return std::partial_ordering::greater;
    return std::partial_ordering::equivalent;
}

double pyIntToFloat(const Value& n) {
    if (small(n)) return static_cast<double>(n.asInt());
    const double d = n.asBigInt().toDouble();
    if (!std::isfinite(d)) throw OverflowError("int too large to convert to float");
    return d;
}

double pyIntDivPow10(const Value& n, int k) {
    // The quotient is n's digits with the decimal point moved k places, so reading that text
    // rounds it once, correctly, as Python's int division does.
    std::string digits = str(n);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.erase(0, 1);
    if (k > 0) {
        const auto places = static_cast<std::size_t>(k);
        // Pads with zeros so a digit stands before the point: n = 5, k = 3 makes "0005", then
        // "0.005"; a k of 0 or less leaves the digits as they are.
        if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
        digits.insert(digits.size() - places, ".");
    }
    double out = 0.0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    if (r.ec == std::errc::result_out_of_range)
        throw OverflowError("integer division result too large for a float");
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size())
        throw ValueError("not an integer: " + str(n));
    // The digits were parsed without their sign, which is put back here.
    return negative ? -out : out;
}

Whole Whole::of(const Value& n) {
    if (small(n)) return Whole(n.asInt());
    // value_ saturates at INT64_MIN or INT64_MAX by the sign, while kept_ holds the exact int for
    // exact() and text().
    Whole w(n.asBigInt().negative ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max());
    w.kept_ = std::make_shared<const Kept>(Kept{n, std::nullopt});
    return w;
}

Whole Whole::namedAs(std::string given) const {
    // Keeps the value and any exact int beyond 64 bits, adding the given text that text() returns
    // first; copies share the const Kept.
    Whole w(value_);
    w.kept_ =
        std::make_shared<const Kept>(Kept{kept_ ? kept_->beyond : std::nullopt, std::move(given)});
    return w;
}

Value Whole::exact() const {
    // An int beyond 64 bits comes from kept_, not from value_.
    return fits() ? Value(value_) : *kept_->beyond;
}

std::string Whole::text() const {
    if (kept_ && kept_->given) return *kept_->given;
    return fits() ? std::to_string(value_) : str(*kept_->beyond);
}

}  // namespace quelvor::support
