// Numbers of the converter family (see numeric.h).
#include "qrndev/freqshift/numeric.h"

#include <cmath>
#include <limits>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

namespace {

constexpr double kTwo127 = 170141183460469231731687303715884105728.0;

__int128 bigToInt128(const support::BigInt& b) {
    if (b.magnitude.size() > 15) throw OverflowError("int too large for a frequency");
    unsigned __int128 m = 0;
    for (unsigned char c : b.magnitude) m = (m << 8) | c;
    const auto v = static_cast<__int128>(m);
    return b.negative ? -v : v;
}

// An integer compared with a double, exactly.
std::partial_ordering compareIntDouble(__int128 i, double f) {
    if (std::isnan(f)) return std::partial_ordering::unordered;
    if (f >= kTwo127) return std::partial_ordering::less;
    if (f < -kTwo127) return std::partial_ordering::greater;
    const double t = std::trunc(f);
    const auto ti = static_cast<__int128>(t);
    if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
    if (f == t) return std::partial_ordering::equivalent;
    // Same integer part: the fraction decides.
    return f > t ? std::partial_ordering::less : std::partial_ordering::greater;
}

std::partial_ordering reverse(std::partial_ordering o) {
    if (o == std::partial_ordering::less) return std::partial_ordering::greater;
    if (o == std::partial_ordering::greater) return std::partial_ordering::less;
    return o;
}

bool addOverflows(__int128 a, __int128 b, __int128& out) {
    return __builtin_add_overflow(a, b, &out);
}

}  // namespace

Number Number::of(const Value& v) {
    switch (v.kind()) {
        case support::Kind::Bool:
            return ofInt(v.asBool() ? 1 : 0);
        case support::Kind::Int:
            return ofInt(v.asInt());
        case support::Kind::BigInt:
            return ofInt(bigToInt128(v.asBigInt()));
        case support::Kind::Float:
            return ofFloat(v.asFloat());
        case support::Kind::Enum:
            if (v.asEnum().info->isInt()) return ofInt(v.asEnum().value);
            break;
        case support::Kind::Object: {
            const Value r = v.resolved();
            if (!r.isObject()) return of(r);
            break;
        }
        default:
            break;
    }
    throw TypeError("a number is required, not " + v.typeName());
}

Value Number::toValue() const {
    if (!isInt) return Value(f);
    if (i >= std::numeric_limits<std::int64_t>::min() &&
        i <= std::numeric_limits<std::int64_t>::max())
        return Value(static_cast<std::int64_t>(i));
    const bool negative = i < 0;
    unsigned __int128 m = negative ? static_cast<unsigned __int128>(-(i + 1)) + 1
                                   : static_cast<unsigned __int128>(i);
    std::string be;
    while (m) {
        be.insert(be.begin(), static_cast<char>(m & 0xFF));
        m >>= 8;
    }
    return Value(support::BigInt::fromBytesBigEndian(be, negative));
}

double Number::toDouble() const {
    return isInt ? static_cast<double>(i) : f;
}

Number operator+(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) {
        __int128 out;
        if (addOverflows(a.i, b.i, out)) throw OverflowError("frequency sum out of range");
        return Number::ofInt(out);
    }
    return Number::ofFloat(a.toDouble() + b.toDouble());
}

Number operator-(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) {
        __int128 out;
        if (__builtin_sub_overflow(a.i, b.i, &out))
            throw OverflowError("frequency difference out of range");
        return Number::ofInt(out);
    }
    return Number::ofFloat(a.toDouble() - b.toDouble());
}

std::partial_ordering operator<=>(const Number& a, const Number& b) {
    if (a.isInt && b.isInt) return a.i <=> b.i;
    if (!a.isInt && !b.isInt) return a.f <=> b.f;
    if (a.isInt) return compareIntDouble(a.i, b.f);
    return reverse(compareIntDouble(b.i, a.f));
}

bool operator==(const Number& a, const Number& b) {
    return (a <=> b) == std::partial_ordering::equivalent;
}

__int128 truncated(const Number& x) {
    if (x.isInt) return x.i;
    if (std::isnan(x.f)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x.f)) throw OverflowError("cannot convert float infinity to integer");
    if (std::fabs(x.f) >= kTwo127) throw OverflowError("frequency out of range");
    return static_cast<__int128>(std::trunc(x.f));
}

std::string decimalText(__int128 v) {
    if (v == 0) return "0";
    const bool negative = v < 0;
    unsigned __int128 m = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1
                                   : static_cast<unsigned __int128>(v);
    std::string out;
    while (m) {
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    return negative ? "-" + out : out;
}

std::string truncatedText(const Number& x) {
    return decimalText(truncated(x));
}

std::int64_t truncatedInt64(const Number& x) {
    const __int128 v = truncated(x);
    if (v < std::numeric_limits<std::int64_t>::min() ||
        v > std::numeric_limits<std::int64_t>::max())
        throw OverflowError("Python int too large to convert to C long");
    return static_cast<std::int64_t>(v);
}

// ---- frequency plan -------------------------------------------------------------------------

bool equationHolds(const Number& ud, const Number& rf, const Number& ifFreq) {
    return rf == ud - ifFreq || rf == ud + ifFreq;
}

std::array<HarmonicWindow, 4> harmonicWindows(const Number& ud, const Number& bandwidth) {
    const double offset = (bandwidth + Number::ofInt(kHarmonicMarginKHz)).toDouble();
    std::array<HarmonicWindow, 4> out{};
    for (std::size_t k = 0; k < kHarmonicDivisors.size(); ++k) {
        const int d = kHarmonicDivisors[k];
        // A real division even for an integer LO, as Python's / gives it.
        const double centre = ud.toDouble() / d;
        out[k] = HarmonicWindow{d, centre - offset, centre + offset};
    }
    return out;
}

std::optional<HarmonicWindow> harmonicHit(const Number& ud, const Number& ifFreq,
                                          const Number& bandwidth) {
    for (const HarmonicWindow& w : harmonicWindows(ud, bandwidth)) {
        if (Number::ofFloat(w.lower) <= ifFreq && ifFreq <= Number::ofFloat(w.upper)) return w;
    }
    return std::nullopt;
}

std::string harmonicMessage(const Number& ud, const Number& ifFreq, const HarmonicWindow& w) {
    return "Harmonic warning <LO:" + truncatedText(ud) + ",IF:" + truncatedText(ifFreq) +
           "> by IF range: (" + support::floatRepr(w.lower) + ", " +
           support::floatRepr(w.upper) + ")";
}

InjectionLO injectionLO(const Number& rf, const Number& ifFreq) {
    return InjectionLO{(rf - ifFreq).toDouble(), (rf + ifFreq).toDouble()};
}

std::string hertzText(const Number& kHz) {
    if (kHz.isInt) {
        __int128 hz;
        if (__builtin_mul_overflow(kHz.i, static_cast<__int128>(1000), &hz))
            throw OverflowError("frequency out of range");
        return decimalText(hz);
    }
    return truncatedText(Number::ofFloat(kHz.f * 1000));
}

ReplyCodeOutcome replyCodeOutcome(std::int64_t code) {
    using qrnpublic::RetCode;
    if (code == static_cast<std::int64_t>(RetCode::OK) ||
        code == static_cast<std::int64_t>(RetCode::WARNING) || code == kReplyDone)
        return ReplyCodeOutcome::Success;
    if (code == kReplyPloCrc) return ReplyCodeOutcome::PloCrc;
    if (support::infoOf<RetCode>().hasValue(code)) return ReplyCodeOutcome::Code;
    return ReplyCodeOutcome::Unknown;
}

std::optional<std::int64_t> replyCode(std::string_view reply) {
    const std::size_t comma = reply.rfind(',');
    const std::string_view field = comma == std::string_view::npos ? reply : reply.substr(comma + 1);
    const std::optional<Value> v = support::pyInt(field);
    if (!v || v->kind() != support::Kind::Int) return std::nullopt;
    return v->asInt();
}

// ---- reference clock ------------------------------------------------------------------------

RefIndex refIndexFor(bool external, const Number& refFreq) {
    if (refFreq == Number::ofInt(0)) return RefIndex::Internal;
    int index = 1;
    if (external) index += 2;
    if (refFreq == Number::ofInt(kRef100M)) index += 1;
    return static_cast<RefIndex>(index);
}

RefPair refPairOf(RefIndex index) {
    const auto v = static_cast<std::int64_t>(index);
    if (v >= 3) return RefPair{static_cast<std::int64_t>(qrnpublic::UD_REF::EXTERNAL), v - 3};
    return RefPair{static_cast<std::int64_t>(qrnpublic::UD_REF::INTERNAL), v};
}

std::optional<Value> refFrequency(bool external, std::int64_t index,
                                  const std::vector<Value>& list) {
    const std::int64_t at = external ? index : index - 1;
    if (!external && index == 0) return std::nullopt;
    if (at < 0 || static_cast<std::size_t>(at) >= list.size()) return std::nullopt;
    return list[static_cast<std::size_t>(at)];
}

// ---- converter state ------------------------------------------------------------------------

std::optional<std::vector<std::int64_t>> stateFields(std::string_view reply) {
    std::vector<std::int64_t> out;
    for (const std::string& field : support::pySplit(reply, ',')) {
        const std::optional<Value> v = support::pyInt(field);
        if (!v || v->kind() != support::Kind::Int) return std::nullopt;
        out.push_back(v->asInt());
    }
    return out;
}

}  // namespace quelvor::freqshift
