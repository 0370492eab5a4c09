// Numbers of the converter family (see numeric.h).
#include "qrndev/freqshift/numeric.h"

#include <cmath>
#include <limits>
#include <optional>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

namespace {

// 2^63 as an exact double: every double at or above it exceeds INT64_MAX, and -2^63 is INT64_MIN
// itself. Testing against these bounds first keeps the later casts to int64 in range.
constexpr double kTwo63 = 9223372036854775808.0;

// An integer compared with a double, exactly.
std::partial_ordering compareIntDouble(std::int64_t i, double f) {
    if (std::isnan(f)) return std::partial_ordering::unordered;
    // Out-of-range doubles decide the order without a cast; a cast of such a value to int64 would
    // be undefined.
    if (f >= kTwo63) return std::partial_ordering::less;
    if (f < -kTwo63) return std::partial_ordering::greater;
    const double t = std::trunc(f);
    const auto ti = static_cast<std::int64_t>(t);
    // Integer parts compared first, e.g. i=3, f=-2.5: t=-2, so 3 is greater. When they match, as
    // for i=-3, f=-3.5 (t=-3), the fraction decides below: f < t, so -3 is greater.
    if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
    if (f == t) return std::partial_ordering::equivalent;
    // Same integer part: the fraction decides.
    return f > t ? std::partial_ordering::less : std::partial_ordering::greater;
}

// a + b, or nothing beyond 64 bits.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    // Overflow is tested before adding, e.g. a=INT64_MAX, b=1: a > hi - 1, so nothing is returned
    // and the caller takes the exact path.
    if ((b > 0 && a > hi - b) || (b < 0 && a < lo - b)) return std::nullopt;
    return a + b;
}

// Used when the float is the left operand: the helpers compare int against float, so their answer
// is flipped.
std::partial_ordering reverse(std::partial_ordering o) {
    if (o == std::partial_ordering::less) return std::partial_ordering::greater;
    if (o == std::partial_ordering::greater) return std::partial_ordering::less;
    return o;
}

}  // namespace

Number Number::ofExact(const Value& n) {
    if (n.kind() != support::Kind::BigInt) return ofInt(n.asInt());
    // The bound of the BigInt's sign stands in `i`; any code that reads `i` must first check
    // `big`, as the fast paths below do.
    Number x = ofInt(n.asBigInt().negative ? std::numeric_limits<std::int64_t>::min()
                                           : std::numeric_limits<std::int64_t>::max());
    x.big = std::make_shared<const Value>(n);
    return x;
}

Number Number::of(const Value& v) {
    switch (v.kind()) {
        case support::Kind::Bool:
            // A bool counts as the int 0 or 1, as in Python arithmetic.
            return ofInt(v.asBool() ? 1 : 0);
        case support::Kind::Int:
            return ofInt(v.asInt());
        case support::Kind::BigInt:
            return ofExact(v);
        case support::Kind::Float:
            return ofFloat(v.asFloat());
        case support::Kind::Enum:
            if (v.asEnum().info->isInt()) return ofInt(v.asEnum().value);
            break;
        case support::Kind::Object: {
            const Value r = v.resolved();
            // A script's object is resolved once; if it yields a plain value, that value is
            // converted, otherwise the TypeError below follows.
            if (!r.isObject()) return of(r);
            break;
        }
        default:
            break;
    }
    throw TypeError("a number is required, not " + v.typeName());
}

Value Number::toValue() const {
    return isInt ? exact() : Value(f);
}

double Number::toDouble() const {
    // A BigInt goes through pyIntToFloat, so a value beyond the float range raises there rather
    // than yielding infinity.
    if (big) return support::pyIntToFloat(*big);
    return isInt ? static_cast<double>(i) : f;
}

Number operator+(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) {
        // The 64-bit path is taken only when neither side is big and the sum fits; e.g. INT64_MAX
        // + 1 falls to pyIntAdd, whose exact result goes back through ofExact.
        if (!a.big && !b.big)
            if (const std::optional<std::int64_t> out = checkedAdd(a.i, b.i))
                return Number::ofInt(*out);
        return Number::ofExact(support::pyIntAdd(a.exact(), b.exact()));
    }
    // Any float operand makes the result a float, as in Python.
    return Number::ofFloat(a.toDouble() + b.toDouble());
}

Number operator-(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) {
        // INT64_MIN is excluded because negating it overflows; that case goes to the exact
        // subtraction.
        if (!a.big && !b.big && b.i != std::numeric_limits<std::int64_t>::min())
            if (const std::optional<std::int64_t> out = checkedAdd(a.i, -b.i))
                return Number::ofInt(*out);
        return Number::ofExact(support::pyIntSub(a.exact(), b.exact()));
    }
    return Number::ofFloat(a.toDouble() - b.toDouble());
}

std::partial_ordering operator<=>(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) {
        if (!a.big && !b.big) return a.i <=> b.i;
        return support::pyIntCompare(a.exact(), b.exact());
    }
    if (!a.isInt && !b.isInt) return a.f <=> b.f;
    if (a.isInt)
        return a.big ? support::pyIntFloatCompare(*a.big, b.f) : compareIntDouble(a.i, b.f);
    return reverse(b.big ? support::pyIntFloatCompare(*b.big, a.f) : compareIntDouble(b.i, a.f));
}

bool operator==(const Number& a, const Number& b) {
    // Only equivalent counts as equal, so a NaN on either side is never equal, not even to itself.
    return (a <=> b) == std::partial_ordering::equivalent;
}

std::int64_t truncated(const Number& x) {
    // A big int is refused even though `i` holds a bound, so the clamped value never leaks out.
    if (x.big) throw OverflowError("Python int too large to convert to C long");
    if (x.isInt) return x.i;
    if (std::isnan(x.f)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x.f)) throw OverflowError("cannot convert float infinity to integer");
    const double t = std::trunc(x.f);
    // t == -2^63 still passes, since it is exactly INT64_MIN; anything at or above 2^63 does not
    // fit.
    if (t >= kTwo63 || t < -kTwo63)
        throw OverflowError("Python int too large to convert to C long");
    return static_cast<std::int64_t>(t);
}

std::string truncatedText(const Number& x) {
    if (x.isInt) return x.big ? support::str(*x.big) : std::to_string(x.i);
    // pyTruncToInt keeps large floats exact, so 1e20 gives all its digits rather than an int64
    // limit.
    return support::str(support::pyTruncToInt(x.f));
}

// ---- frequency plan -------------------------------------------------------------------------

bool equationHolds(const Number& ud, const Number& rf, const Number& ifFreq) {
    // Exact in Number arithmetic: ud=6000000, if=1000000 holds for rf 5000000 or 7000000, and
    // 5000000.0 counts too.
    return rf == ud - ifFreq || rf == ud + ifFreq;
}

std::array<HarmonicWindow, 4> harmonicWindows(const Number& ud, const Number& bandwidth) {
    // E.g. bandwidth 500000 gives an offset of 520000 on each side of the centre.
    const double offset = (bandwidth + Number::ofInt(kHarmonicMarginKHz)).toDouble();
    std::array<HarmonicWindow, 4> out{};
    for (std::size_t k = 0; k < kHarmonicDivisors.size(); ++k) {
        const int d = kHarmonicDivisors[k];
        // A real division even for an integer LO, as Python's / gives it.
        const double centre = ud.toDouble() / d;
        // E.g. ud=8000000, bandwidth 500000, divisor 8: centre 1000000.0, window [480000.0,
        // 1520000.0].
        out[k] = HarmonicWindow{d, centre - offset, centre + offset};
    }
    return out;
}

std::optional<HarmonicWindow> harmonicHit(const Number& ud, const Number& ifFreq,
                                          const Number& bandwidth) {
    for (const HarmonicWindow& w : harmonicWindows(ud, bandwidth)) {
        // The bounds are compared as floats against the IF exactly; the first window in divisor
        // order wins.
        if (Number::ofFloat(w.lower) <= ifFreq && ifFreq <= Number::ofFloat(w.upper)) return w;
    }
    return std::nullopt;
}

std::string harmonicMessage(const Number& ud, const Number& ifFreq, const HarmonicWindow& w) {
    return "Harmonic warning <LO:" + truncatedText(ud) + ",IF:" + truncatedText(ifFreq) +
           "> by IF range: (" + support::floatRepr(w.lower) + ", " + support::floatRepr(w.upper) +
           ")";
}

InjectionLO injectionLO(const Number& rf, const Number& ifFreq) {
    return InjectionLO{(rf - ifFreq).toDouble(), (rf + ifFreq).toDouble()};
}

std::string hertzText(const Number& kHz) {
    if (kHz.isInt) {
        // Times 1000 in decimal: three zeros after the digits, for an int of any size.
        const std::string digits = truncatedText(kHz);
        // Zero is kept as "0" rather than "0000"; e.g. 5000000 kHz gives "5000000000", and -5
        // gives "-5000".
        return digits == "0" ? digits : digits + "000";
    }
    // A float is scaled first, then truncated: 1.5 kHz gives 1500.0 and so "1500".
    return truncatedText(Number::ofFloat(kHz.f * 1000));
}

ReplyCodeOutcome replyCodeOutcome(std::int64_t code) {
    using qrnpublic::RetCode;
    if (code == static_cast<std::int64_t>(RetCode::OK) ||
        code == static_cast<std::int64_t>(RetCode::WARNING) || code == kReplyDone)
        return ReplyCodeOutcome::Success;
    if (code == kReplyPloCrc) return ReplyCodeOutcome::PloCrc;
    // Any other value known to RetCode is passed on as that code; a value it does not know is
    // Unknown.
    if (support::infoOf<RetCode>().hasValue(code)) return ReplyCodeOutcome::Code;
    return ReplyCodeOutcome::Unknown;
}

std::optional<std::int64_t> replyCode(std::string_view reply) {
    // E.g. "1,2,0" gives the field "0"; text without a comma is read whole.
    const std::size_t comma = reply.rfind(',');
    const std::string_view field =
        comma == std::string_view::npos ? reply : reply.substr(comma + 1);
    const Value v = support::pyIntOf(Value(std::string(field)));
    // A BigInt result is beyond 64 bits and so matches no RetCode value.
    if (v.kind() != support::Kind::Int) return std::nullopt;
    return v.asInt();
}

// ---- reference clock ------------------------------------------------------------------------

RefIndex refIndexFor(bool external, const Number& refFreq) {
    // A zero frequency gives Internal for either source. Otherwise external 100000 gives 1+2+1 = 4
    // (ExternalIn100M), and internal 10000 gives 1 (InternalOut10M).
    if (refFreq == Number::ofInt(0)) return RefIndex::Internal;
    int index = 1;
    if (external) index += 2;
    if (refFreq == Number::ofInt(kRef100M)) index += 1;
    return static_cast<RefIndex>(index);
}

RefPair refPairOf(RefIndex index) {
    const auto v = static_cast<std::int64_t>(index);
    // E.g. 4 gives [EXTERNAL, 1]; 2 gives [INTERNAL, 2].
    if (v >= 3) return RefPair{static_cast<std::int64_t>(qrnpublic::UD_REF::EXTERNAL), v - 3};
    return RefPair{static_cast<std::int64_t>(qrnpublic::UD_REF::INTERNAL), v};
}

std::optional<Value> refFrequency(bool external, std::int64_t index,
                                  const std::vector<Value>& list) {
    // Internal indexes are shifted by one because index 0 means no output; e.g. internal 2 reads
    // item 1 (100000 in the default list), and external 0 reads item 0.
    const std::int64_t at = external ? index : index - 1;
    if (!external && index == 0) return std::nullopt;
    if (at < 0 || static_cast<std::size_t>(at) >= list.size()) return std::nullopt;
    return list[static_cast<std::size_t>(at)];
}

const Value& sequenceItem(const Value& seq, std::size_t k) {
    const std::vector<Value>* items = seq.sequence();
    if (!items) throw TypeError("'" + seq.typeName() + "' object is not subscriptable");
    if (k >= items->size()) throw IndexError("list index out of range");
    return (*items)[k];
}

// ---- converter state ------------------------------------------------------------------------

Value decodeFWState(const Value& v) {
    // Bit 16 of v in two's complement depends on v modulo 32 alone: the magnitude's lowest
    // byte, negated for a negative v.
    unsigned low = 0;
    if (v.kind() == support::Kind::BigInt) {
        const support::BigInt& b = v.asBigInt();
        low = b.magnitude.empty() ? 0u : static_cast<unsigned char>(b.magnitude.back());
        // Unsigned wrap-around gives the low bits of the two's complement of a negative value.
        if (b.negative) low = 0u - low;
    } else {
        low = static_cast<unsigned>(static_cast<std::uint64_t>(v.asInt()) & 0xFF);
    }
    // E.g. v=20: 20&16 is set, so 16-20 = -4; v=-4: low byte 0xFC has 16 set, so 16-(-4) = 20; v=5
    // stays 5.
    if ((low & 16u) == 0) return v;
    return support::pyIntSub(Value(std::int64_t{16}), v);
}

std::vector<Value> stateFields(std::string_view reply) {
    std::vector<Value> out;
    for (const std::string& field : support::pySplit(reply, ','))
        out.push_back(support::pyIntOf(Value(field)));
    return out;
}

}  // namespace quelvor::freqshift
