/*
 * Implements the runtime side of the payload value model. BigInt text conversion packs a
 * big-endian byte magnitude into 32-bit limbs, converts them to base-10^9 limbs with a
 * divide-and-conquer BaseConverter built on Arith's Karatsuba multiply, and runs the same path
 * backwards to read decimal text. The only shared state is the atomic digit-limit hook, which is
 * read anew on each conversion check. Value(BigInt) stores numbers that fit as Int; truthy and
 * numericEqual rely on a BigInt built that way lying outside the int64 range. Map lookup, Value's
 * Python-style truth, len, type name and ==, and enum naming also live here.
 */
#include "support/value.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::support {

// ---- Object ---------------------------------------------------------------------------------

std::string Object::repr() const {
    // "%p" writes the object's address, so two live objects never share a repr.
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(this));
    return "<quelvor." + typeName() + " object at " + addr + ">";
}

// The default says the object is only a reference; resolved() and == then fall back to pointer
// identity.
std::optional<Value> Object::materialize() const {
    return std::nullopt;
}

// ---- BigInt ---------------------------------------------------------------------------------

BigInt BigInt::fromBytesBigEndian(std::string_view bytes, bool negative) {
    // Leading zero bytes are skipped, so the magnitude has no high zero byte and zero is the empty
    // string; fitsInt64 and the defaulted operator== depend on this.
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == '\0') ++i;
    BigInt b;
    b.magnitude.assign(bytes.substr(i));
    // Zero never carries a sign, so there is no separate negative zero to compare unequal to zero.
    b.negative = negative && !b.magnitude.empty();
    return b;
}

namespace {

// Conversion between decimal text and binary magnitudes in O(n^1.6): digits of a source base
// are split in halves, each half converted on its own, and the halves joined with one
// Karatsuba multiplication by a cached power of the source base. A schoolbook method takes
// quadratic time and held the interpreter for seconds on a 100000-digit number.
using Limbs = std::vector<std::uint32_t>;  // little-endian digits of some base

// Limb bases: binary limbs hold 32 bits, decimal limbs hold nine digits; each limb is below its
// base.
constexpr std::uint64_t kBinary = std::uint64_t{1} << 32;
constexpr std::uint64_t kDecimal = 1000000000;  // nine decimal digits a limb
constexpr std::size_t kKaratsubaCut = 40;       // limbs; below it schoolbook is faster
constexpr std::size_t kLeaf = 32;               // source digits converted directly

template <std::uint64_t B>
struct Arith {
    // A number never keeps high zero limbs, and zero is the empty vector.
    static void trim(Limbs& x) {
        while (!x.empty() && x.back() == 0) x.pop_back();
    }

    // x += y * B^shift
    static void addShifted(Limbs& x, const Limbs& y, std::size_t shift) {
        // After the resize, every limb that y touches exists; further limbs are only appended
        // while a carry remains.
        if (x.size() < y.size() + shift) x.resize(y.size() + shift, 0);
        std::uint64_t carry = 0;
        std::size_t k = shift;
        for (std::size_t i = 0; i < y.size(); ++i, ++k) {
            // At most (B-1)+(B-1)+1, so the carry out is 0 or 1 and the sum fits 64 bits.
            const std::uint64_t s = std::uint64_t{x[k]} + y[i] + carry;
            x[k] = static_cast<std::uint32_t>(s % B);
            carry = s / B;
        }
        for (; carry; ++k) {
            if (k == x.size()) x.push_back(0);
            const std::uint64_t s = std::uint64_t{x[k]} + carry;
            x[k] = static_cast<std::uint32_t>(s % B);
            carry = s / B;
        }
    }

    // x -= y, where x >= y
    static void subtract(Limbs& x, const Limbs& y) {
        // The precondition x >= y means no borrow is left when x runs out.
        std::uint64_t borrow = 0;
        // The loop stops once y is used up and no borrow is pending, so high limbs of x are left
        // untouched.
        for (std::size_t i = 0; i < x.size() && (i < y.size() || borrow); ++i) {
            const std::uint64_t sub = (i < y.size() ? y[i] : 0) + borrow;
            if (x[i] >= sub) {
                x[i] = static_cast<std::uint32_t>(x[i] - sub);
                borrow = 0;
            } else {
                // The sum is formed in 64 bits because B is 64-bit, so x[i] + B never wraps.
                x[i] = static_cast<std::uint32_t>(x[i] + B - sub);
                borrow = 1;
            }
        }
        trim(x);
    }

    // The result needs at most na + nb limbs, so r never grows inside the loops.
    static Limbs schoolbook(const std::uint32_t* a, std::size_t na, const std::uint32_t* b,
                            std::size_t nb) {
        Limbs r(na + nb, 0);
        for (std::size_t i = 0; i < na; ++i) {
            const std::uint64_t ai = a[i];
            if (!ai) continue;
            std::uint64_t carry = 0;
            for (std::size_t j = 0; j < nb; ++j) {
                // For B = 2^32 the bound is exactly 2^64 - 1, so the uint64 sum cannot overflow.
                const std::uint64_t t = ai * b[j] + r[i + j] + carry;  // at most B*B - 1
                r[i + j] = static_cast<std::uint32_t>(t % B);
                carry = t / B;
            }
            // The carry moves up only into limbs above row i, which stay within na + nb.
            for (std::size_t k = i + nb; carry; ++k) {
                const std::uint64_t t = r[k] + carry;
                r[k] = static_cast<std::uint32_t>(t % B);
                carry = t / B;
            }
        }
        trim(r);
        return r;
    }

    // Factors are raw limb ranges, so Karatsuba can pass halves without copying; high zero limbs
    // are allowed.
    static Limbs multiply(const std::uint32_t* a, std::size_t na, const std::uint32_t* b,
                          std::size_t nb) {
        // Swapping keeps na >= nb, so the split below is taken from the longer factor.
        if (na < nb) return multiply(b, nb, a, na);
        if (nb < kKaratsubaCut) return schoolbook(a, na, b, nb);
        // For example, na = 100 and nb = 40 gives pieces at 0, 40 and 80 of lengths 40, 40 and 20,
        // each multiplied by b and added in at its offset.
        if (2 * nb <= na) {  // unbalanced: the long factor in pieces as long as the short one
            Limbs r;
            for (std::size_t at = 0; at < na; at += nb)
                addShifted(r, multiply(a + at, std::min(nb, na - at), b, nb), at);
            trim(r);
            return r;
        }
        // This split makes three recursive products instead of four: z0 = a0*b0, z2 = a1*b1, z1 =
        // (a0+a1)(b0+b1).
        const std::size_t m = na / 2;  // a = a1*B^m + a0, b = b1*B^m + b0
        const Limbs z0 = multiply(a, m, b, std::min(m, nb));
        const Limbs z2 = nb > m ? multiply(a + m, na - m, b + m, nb - m) : Limbs{};
        // The sums a0+a1 and b0+b1 may carry into one extra limb, which addShifted appends.
        Limbs sa(a, a + m), sb(b, b + std::min(m, nb));
        addShifted(sa, Limbs(a + m, a + na), 0);
        if (nb > m) addShifted(sb, Limbs(b + m, b + nb), 0);
        trim(sa);
        trim(sb);
        Limbs z1 = multiply(sa.data(), sa.size(), sb.data(), sb.size());
        // z1 - z0 - z2 = a0*b1 + a1*b0 is never negative, so subtract's precondition holds.
        subtract(z1, z0);
        subtract(z1, z2);
        Limbs r = z0;
        // The result is z0 + z1*B^m + z2*B^(2m).
        addShifted(r, z1, m);
        addShifted(r, z2, 2 * m);
        trim(r);
        return r;
    }
};

// Digits of base S (little-endian) as digits of base T.
template <std::uint64_t S, std::uint64_t T>
class BaseConverter {
public:
    // The digits d[0..n) are little-endian in base S, and the result is little-endian in base T
    // without high zeros.
    Limbs convert(const std::uint32_t* d, std::size_t n) {
        if (n <= kLeaf) {
            Limbs acc;  // Horner's scheme: acc = acc * S + digit
            // Horner runs from the most significant digit down, multiplying the partial result by
            // S before adding each digit.
            for (std::size_t i = n; i-- > 0;) {
                std::uint64_t carry = d[i];
                for (auto& limb : acc) {
                    // With the two base pairs used here, limb < T and S is at most 2^32, so limb*S
                    // + carry stays below 2^64.
                    const std::uint64_t t = limb * S + carry;
                    limb = static_cast<std::uint32_t>(t % T);
                    carry = t / T;
                }
                for (; carry; carry /= T) acc.push_back(static_cast<std::uint32_t>(carry % T));
            }
            return acc;
        }
        // For n = 100, half goes 32 → 64 and stops since 128 >= 100, giving level 1; the result is
        // high * S^64 + low, with low 64 digits and high 36.
        std::size_t level = 0, half = kLeaf;  // the largest kLeaf * 2^level below n
        while (2 * half < n) {
            half *= 2;
            ++level;
        }
        // The low part is a power-of-two multiple of kLeaf, so its scale is always one of the
        // cached powers.
        const Limbs low = convert(d, half);
        const Limbs high = convert(d + half, n - half);
        const Limbs& scale = power(level);
        Limbs r = Arith<T>::multiply(high.data(), high.size(), scale.data(), scale.size());
        Arith<T>::addShifted(r, low, 0);
        Arith<T>::trim(r);
        return r;
    }

private:
    // S^(kLeaf * 2^level) in base T.
    const Limbs& power(std::size_t level) {
        // Level 0 is S^kLeaf, built by Horner on the digits 1 followed by kLeaf zeros.
        if (powers_.empty()) {
            std::vector<std::uint32_t> one(kLeaf + 1, 0);
            one[kLeaf] = 1;
            Limbs p;
            for (std::size_t i = one.size(); i-- > 0;) {
                std::uint64_t carry = one[i];
                for (auto& limb : p) {
                    const std::uint64_t t = limb * S + carry;
                    limb = static_cast<std::uint32_t>(t % T);
                    carry = t / T;
                }
                for (; carry; carry /= T) p.push_back(static_cast<std::uint32_t>(carry % T));
            }
            powers_.push_back(std::move(p));
        }
        // Each level squares the previous one: S^(32·2^k) squared is S^(32·2^(k+1)).
        while (powers_.size() <= level) {
            const Limbs& last = powers_.back();
            powers_.push_back(
                Arith<T>::multiply(last.data(), last.size(), last.data(), last.size()));
        }
        return powers_[level];
    }

    // The cache is per converter; each conversion below builds a fresh converter, so the powers
    // last for one call.
    std::vector<Limbs> powers_;
};

// The host's reader of the current limit; null means kDefaultIntMaxStrDigits applies. Atomic so
// the hook can be installed while other threads convert.
std::atomic<std::size_t (*)()> g_digitLimitHook{nullptr};

// This conversion applies no digit limit; toDecimal checks the limit around it.
std::string decimalText(const std::string& magnitude) {
    Limbs binary;  // big-endian bytes to little-endian 32-bit limbs
    // Four bytes at a time from the end. For bytes 01 00 00 00 00, the first limb is 0 and the
    // second is 1, i.e. 2^32, which becomes decimal limbs [294967296, 4] and the text
    // "4294967296".
    for (std::size_t end = magnitude.size(); end > 0; end = end >= 4 ? end - 4 : 0) {
        std::uint32_t limb = 0;
        for (std::size_t i = end >= 4 ? end - 4 : 0; i < end; ++i)
            limb = (limb << 8) | static_cast<unsigned char>(magnitude[i]);
        binary.push_back(limb);
        // The leading group had fewer than four bytes, so end cannot drop by 4 again.
        if (end < 4) break;
    }
    Arith<kBinary>::trim(binary);
    const Limbs dec = BaseConverter<kBinary, kDecimal>().convert(binary.data(), binary.size());
    // An empty magnitude is zero.
    if (dec.empty()) return "0";
    // Only the top limb goes unpadded; each lower limb keeps its nine digits, so [5, 1] reads
    // "1000000005".
    std::string out = std::to_string(dec.back());
    char chunk[16];
    for (std::size_t i = dec.size() - 1; i-- > 0;) {
        std::snprintf(chunk, sizeof chunk, "%09u", static_cast<unsigned>(dec[i]));
        out += chunk;
    }
    return out;
}

}  // namespace

// Passing nullptr restores the default limit.
void setIntMaxStrDigitsHook(std::size_t (*hook)()) {
    g_digitLimitHook.store(hook);
}

std::size_t intMaxStrDigits() {
    auto hook = g_digitLimitHook.load();
    // The hook is consulted on each call, so a change made with sys.set_int_max_str_digits applies
    // to the next conversion.
    return hook ? hook() : kDefaultIntMaxStrDigits;
}

void checkIntDigitsToRead(std::size_t digits) {
    // At or below the threshold no limit can be exceeded, so the hook is not called.
    if (digits <= kIntMaxStrDigitsThreshold) return;
    const std::size_t limit = intMaxStrDigits();
    // A limit of 0 means no limit.
    if (limit && digits > limit)
        throw ValueError("Exceeds the limit (" + std::to_string(limit) +
                         " digits) for integer string conversion: value has " +
                         std::to_string(digits) +
                         " digits; use sys.set_int_max_str_digits() to increase the limit");
}

// Every character must be '0'..'9', since each one is turned into a digit by subtracting '0'.
BigInt BigInt::fromDecimal(std::string_view digits, bool negative) {
    Limbs dec;  // nine digits a limb, from the end
    for (std::size_t end = digits.size(); end > 0;) {
        // Groups of nine are taken from the end, so "1234567890" gives limbs [234567890, 1].
        const std::size_t start = end >= 9 ? end - 9 : 0;
        std::uint32_t limb = 0;
        for (std::size_t i = start; i < end; ++i)
            limb = limb * 10 + static_cast<std::uint32_t>(digits[i] - '0');
        dec.push_back(limb);
        end = start;
    }
    Arith<kDecimal>::trim(dec);
    const Limbs bin = BaseConverter<kDecimal, kBinary>().convert(dec.data(), dec.size());
    std::string mag;
    // Each binary limb is written as four big-endian bytes, top limb first; the zero bytes this
    // puts in front are stripped by fromBytesBigEndian.
    mag.reserve(bin.size() * 4);
    for (std::size_t i = bin.size(); i-- > 0;)
        for (int shift = 24; shift >= 0; shift -= 8)
            mag.push_back(static_cast<char>((bin[i] >> shift) & 0xFF));
    return fromBytesBigEndian(mag, negative);
}

std::string BigInt::toDecimal() const {
    // The hook is read once, so both checks and the message use the same limit.
    const std::size_t limit = intMaxStrDigits();
    const std::string overLimit = "Exceeds the limit (" + std::to_string(limit) +
                                  " digits) for integer string conversion; use "
                                  "sys.set_int_max_str_digits() to increase the limit";
    // Refused before converting when even the smallest number of that many bits is too long.
    const double minDigits = (static_cast<double>(magnitude.size()) - 1) * 8 * 0.30102999566398120;
    // A magnitude of n bytes is at least 2^(8(n-1)), which has more than 8(n-1)·log10(2) digits.
    // With the default 4300, 1800 bytes gives about 4332 > 4301 and is refused without converting.
    if (limit && minDigits > static_cast<double>(limit) + 1) throw ValueError(overLimit);
    std::string out = decimalText(magnitude);
    // The exact check counts digits only; the minus sign is not counted.
    if (limit && out.size() > limit) throw ValueError(overLimit);
    return negative ? "-" + out : out;
}

bool BigInt::fitsInt64() const {
    // With no leading zero bytes, fewer than eight bytes means below 2^56.
    if (magnitude.size() < 8) return true;
    if (magnitude.size() > 8) return false;
    std::uint64_t v = 0;
    for (unsigned char c : magnitude) v = (v << 8) | c;
    // A negative may reach 2^63, which is INT64_MIN; a positive stops at INT64_MAX.
    return negative ? v <= (std::uint64_t{1} << 63) : v <= static_cast<std::uint64_t>(INT64_MAX);
}

// Precondition: fitsInt64(); larger magnitudes would lose their high bytes in the shift.
std::int64_t BigInt::toInt64() const {
    std::uint64_t v = 0;
    for (unsigned char c : magnitude) v = (v << 8) | c;
    // The unsigned negation wraps, and since C++20 the conversion is modular, so 2^63 becomes
    // INT64_MIN.
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

double BigInt::toDouble() const {
    // Python's int -> float conversion rounds correctly; go through the decimal text, which
    // strtod rounds correctly as well.
    const double x = std::strtod(decimalText(magnitude).c_str(), nullptr);
    // The text goes through decimalText rather than toDecimal, so the digit limit does not apply
    // here.
    return negative ? -x : x;
}

// ---- Map ------------------------------------------------------------------------------------

namespace {
// Whether a map's key equals `key`. Text keys, the common case, compare as strings: text equals
// only text, or an object that stands for it (what operator== gives, without its dispatch).
bool sameKey(const Value& itemKey, const Value& key, const std::string* text) {
    // A text key can only match text items (by string compare) or object items, which go through
    // == and may resolve to text.
    if (text) {
        if (itemKey.isText()) return itemKey.asText() == *text;
        if (!itemKey.isObject()) return false;
    }
    return itemKey == key;
}

// The pointer refers into key and is used only while key lives.
const std::string* textKey(const Value& key) {
    return key.isText() ? &key.asText() : nullptr;
}
}  // namespace

// Lookup is a linear scan in insertion order, so it costs O(size) per call.
const Value* Map::find(const Value& key) const {
    const std::string* text = textKey(key);
    for (const auto& item : items)
        if (sameKey(item.key, key, text)) return &item.value;
    return nullptr;
}

Value* Map::find(const Value& key) {
    const std::string* text = textKey(key);
    for (auto& item : items)
        if (sameKey(item.key, key, text)) return &item.value;
    return nullptr;
}

void Map::set(Value key, Value value) {
    // An existing key is replaced in place, keeping its position and the first key value stored.
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    items.push_back(MapItem{std::move(key), std::move(value)});
}

Value& Map::operator[](const Value& key) {
    if (Value* v = find(key)) return *v;
    // A missing key is added with None. The returned reference, like any from find, lasts until
    // the next insertion, which may reallocate items.
    items.push_back(MapItem{key, Value()});
    return items.back().value;
}

// ---- Value ----------------------------------------------------------------------------------

Value::Value(BigInt b) {
    // Numbers that fit are stored as Int, so an Int and a BigInt of equal value never both occur
    // when built through here.
    if (b.fitsInt64())
        v_ = b.toInt64();
    else
        v_ = std::move(b);
}

namespace {
// It is [[noreturn]], so the getters may end in it without a return statement.
[[noreturn]] void wrongKind(const Value& v, const char* wanted) {
    throw TypeError(std::string("expected ") + wanted + ", got " + v.typeName());
}
}  // namespace

bool Value::asBool() const {
    if (auto* b = std::get_if<bool>(&v_)) return *b;
    wrongKind(*this, "bool");
}

std::int64_t Value::asInt() const {
    switch (kind()) {
        case Kind::Int:
            return std::get<std::int64_t>(v_);
        case Kind::Bool:
            return std::get<bool>(v_) ? 1 : 0;
        case Kind::BigInt: {
            const auto& b = std::get<BigInt>(v_);
            if (b.fitsInt64()) return b.toInt64();
            // For a very long number, toDecimal may throw its own digit-limit ValueError instead.
            throw ValueError("integer too large: " + b.toDecimal());
        }
        case Kind::Enum: {
            const auto& e = std::get<EnumMember>(v_);
            // Only int-valued enums read as integers; other enum members fall through to the
            // TypeError.
            if (e.info->isInt()) return e.value;
            break;
        }
        default:
            break;
    }
    wrongKind(*this, "int");
}

double Value::asFloat() const {
    switch (kind()) {
        case Kind::Float:
            return std::get<double>(v_);
        case Kind::Int:
            return static_cast<double>(std::get<std::int64_t>(v_));
        case Kind::Bool:
            return std::get<bool>(v_) ? 1.0 : 0.0;
        case Kind::BigInt:
            return std::get<BigInt>(v_).toDouble();
        default:
            // Enum members, even int-valued ones, are not read as floats.
            wrongKind(*this, "float");
    }
}

// The generated getters return a reference into the variant, valid while this value holds that
// alternative.
#define QUELVOR_VALUE_GETTER(Ret, Name, Alt, Wanted)    \
    Ret Value::Name() const {                           \
        if (auto* p = std::get_if<Alt>(&v_)) return *p; \
        wrongKind(*this, Wanted);                       \
    }
QUELVOR_VALUE_GETTER(const std::string&, asText, std::string, "str")
QUELVOR_VALUE_GETTER(const Bytes&, asBytes, Bytes, "bytes")
QUELVOR_VALUE_GETTER(const List&, asList, List, "list")
QUELVOR_VALUE_GETTER(const Tuple&, asTuple, Tuple, "tuple")
QUELVOR_VALUE_GETTER(const Map&, asMap, Map, "dict")
QUELVOR_VALUE_GETTER(const BigInt&, asBigInt, BigInt, "int")
QUELVOR_VALUE_GETTER(const EnumMember&, asEnum, EnumMember, "enum member")
QUELVOR_VALUE_GETTER(const ObjectPtr&, asObject, ObjectPtr, "object")
#undef QUELVOR_VALUE_GETTER

List& Value::asList() {
    if (auto* p = std::get_if<List>(&v_)) return *p;
    wrongKind(*this, "list");
}

Map& Value::asMap() {
    if (auto* p = std::get_if<Map>(&v_)) return *p;
    wrongKind(*this, "dict");
}

// The pointer refers into this value's storage; reassigning the value invalidates it.
const std::vector<Value>* Value::sequence() const {
    if (auto* l = std::get_if<List>(&v_)) return l;
    if (auto* t = std::get_if<Tuple>(&v_)) return &t->items;
    return nullptr;
}

Value Value::resolved() const {
    // A null handle, or an object whose materialize gives nothing, returns the value unchanged,
    // still as Object.
    if (auto* o = std::get_if<ObjectPtr>(&v_)) {
        if (*o) {
            // materialize is called on every resolve; nothing is cached.
            if (auto data = (*o)->materialize()) return std::move(*data);
        }
    }
    return *this;
}

bool Value::truthy() const {
    switch (kind()) {
        case Kind::None:
            return false;
        case Kind::Bool:
            return std::get<bool>(v_);
        case Kind::Int:
            return std::get<std::int64_t>(v_) != 0;
        case Kind::BigInt:
            return true;  // never zero: zero is stored as Int
        case Kind::Float:
            return std::get<double>(v_) != 0.0;
        case Kind::Text:
            return !std::get<std::string>(v_).empty();
        case Kind::Bytes:
            return !std::get<Bytes>(v_).data.empty();
        case Kind::List:
            return !std::get<List>(v_).empty();
        case Kind::Tuple:
            return !std::get<Tuple>(v_).items.empty();
        case Kind::Map:
            return !std::get<Map>(v_).empty();
        case Kind::Enum: {
            const auto& e = std::get<EnumMember>(v_);
            // Int and flag enums are false at value 0; members of other enums are always true.
            return e.info->isInt() || e.info->isFlag() ? e.value != 0 : true;
        }
        case Kind::Object: {
            Value r = resolved();
            // An object that stands for no data is true, as a plain Python object is.
            return r.isObject() ? true : r.truthy();
        }
    }
    return true;
}

std::optional<std::size_t> Value::length() const {
    switch (kind()) {
        case Kind::Text:
            // utf8Length counts code points, not bytes.
            return utf8Length(std::get<std::string>(v_));
        case Kind::Bytes:
            return std::get<Bytes>(v_).data.size();
        case Kind::List:
            return std::get<List>(v_).size();
        case Kind::Tuple:
            return std::get<Tuple>(v_).items.size();
        case Kind::Map:
            return std::get<Map>(v_).size();
        case Kind::Object: {
            Value r = resolved();
            // Recursion on the resolved data gives, for example, a script-built list its own
            // length.
            if (!r.isObject()) return r.length();
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

std::string Value::typeName() const {
    switch (kind()) {
        case Kind::None:
            return "NoneType";
        case Kind::Bool:
            return "bool";
        case Kind::Int:
        case Kind::BigInt:
            return "int";
        case Kind::Float:
            return "float";
        case Kind::Text:
            return "str";
        case Kind::Bytes:
            // The same Bytes alternative serves both Python types; only the flag tells them apart.
            return std::get<Bytes>(v_).mutableArray ? "bytearray" : "bytes";
        case Kind::List:
            return "list";
        case Kind::Tuple:
            return "tuple";
        case Kind::Map:
            return "dict";
        case Kind::Enum:
            return std::get<EnumMember>(v_).info->name;
        case Kind::Object: {
            const auto& o = std::get<ObjectPtr>(v_);
            // A null handle reports "NoneType".
            return o ? o->typeName() : "NoneType";
        }
    }
    return "object";
}

namespace {

// The numeric reading of a value for Python's ==, if it is a number.
struct Numeric {
    // Integer covers int64 values, including bools and int enums; Big points at a BigInt outside
    // that range; Floating holds a double.
    enum { Integer, Big, Floating } tag;
    std::int64_t i = 0;
    // Borrowed from the Value compared, so it lasts only as long as that value.
    const BigInt* big = nullptr;
    double f = 0;
};

std::optional<Numeric> numericOf(const Value& v) {
    switch (v.kind()) {
        case Kind::Bool:
            // Bool reads as 0 or 1, so True == 1 and True == 1.0.
            return Numeric{Numeric::Integer, v.asBool() ? 1 : 0};
        case Kind::Int:
            return Numeric{Numeric::Integer, std::get<std::int64_t>(v.storage())};
        case Kind::BigInt:
            return Numeric{Numeric::Big, 0, &std::get<BigInt>(v.storage())};
        case Kind::Float:
            return Numeric{Numeric::Floating, 0, nullptr, std::get<double>(v.storage())};
        case Kind::Enum: {
            const auto& e = std::get<EnumMember>(v.storage());
            if (e.info->isInt()) return Numeric{Numeric::Integer, e.value};
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

bool numericEqual(const Numeric& a, const Numeric& b) {
    if (a.tag == Numeric::Integer && b.tag == Numeric::Integer) return a.i == b.i;
    if (a.tag == Numeric::Big && b.tag == Numeric::Big) return *a.big == *b.big;
    if (a.tag == Numeric::Floating || b.tag == Numeric::Floating) {
        const Numeric& fl = a.tag == Numeric::Floating ? a : b;
        const Numeric& other = a.tag == Numeric::Floating ? b : a;
        double f = fl.f;
        if (other.tag == Numeric::Floating) return f == other.f;
        // An infinite, NaN or fractional float cannot equal any integer.
        if (!std::isfinite(f) || std::trunc(f) != f) return false;
        if (other.tag == Numeric::Integer) {
            // Exact comparison: the float must be integral and within range.
            if (f < -9.3e18 || f > 9.3e18) return false;
            return static_cast<long double>(f) == static_cast<long double>(other.i);
        }
        // The integral float is written with zero fraction digits and read back as a BigInt, so
        // 1e20 is compared digit for digit with a BigInt of 100000000000000000000.
        return BigInt::fromDecimal(formatFixed(std::fabs(f), 0), f < 0) == *other.big;
    }
    return false;  // Integer vs Big never equal: a Big is always outside the int64 range.
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (a.isObject() || b.isObject()) {
        // The same handle is equal without materializing either side.
        if (a.isObject() && b.isObject() && a.asObject() == b.asObject()) return true;
        Value ra = a.resolved(), rb = b.resolved();
        if (ra.isObject() || rb.isObject()) {
            // Two resolved objects are equal only if they are the same object; an object never
            // equals plain data.
            return ra.isObject() && rb.isObject() && ra.asObject() == rb.asObject();
        }
        return ra == rb;
    }
    auto na = numericOf(a), nb = numericOf(b);
    // Numbers compare across kinds, so an int enum also equals an int or another int enum of the
    // same value.
    if (na && nb) return numericEqual(*na, *nb);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::None:
            return true;
        case Kind::Text:
            return a.asText() == b.asText();
        case Kind::Bytes:
            // Bytes compare data only, so bytes and bytearray with equal content are equal.
            return a.asBytes() == b.asBytes();
        case Kind::List:
            return a.asList() == b.asList();
        case Kind::Tuple:
            // List and Tuple are different kinds, so a list never equals a tuple.
            return a.asTuple().items == b.asTuple().items;
        case Kind::Map: {
            const Map& ma = a.asMap();
            const Map& mb = b.asMap();
            // Order does not matter: equal sizes plus each key of a found in b with an equal
            // value.
            if (ma.size() != mb.size()) return false;
            for (const auto& item : ma.items) {
                const Value* other = mb.find(item.key);
                if (!other || !(*other == item.value)) return false;
            }
            return true;
        }
        case Kind::Enum:
            return a.asEnum() == b.asEnum();
        default:
            return false;
    }
}

// ---- EnumInfo -------------------------------------------------------------------------------

const char* EnumInfo::memberName(std::int64_t value) const {
    // The first member with the value wins, so an alias is never returned.
    for (const auto& [name, v] : members)
        if (v == value) return name;
    return nullptr;
}

std::optional<std::int64_t> EnumInfo::valueOf(std::string_view memberName) const {
    for (const auto& [name, v] : members)
        if (memberName == name) return v;
    return std::nullopt;
}

bool EnumInfo::isValidFlagCombination(std::int64_t value) const {
    // For members 1, 2 and 4, all = 7; value 9 has bit 8 outside it and is invalid, while 0 is
    // always valid.
    std::int64_t all = 0;
    for (const auto& m : members) all |= m.second;
    return (value & ~all) == 0;
}

namespace {
// Names of a flag value: the single members it holds, in declaration order (which is the bits'
// order unless they were declared out of it), joined with "|", as the enum module names them.
std::string flagNames(const EnumInfo& info, std::int64_t value) {
    // A named value, including 0 or a named combination, keeps its own name.
    if (const char* exact = info.memberName(value)) return exact;
    std::vector<std::pair<std::int64_t, const char*>> bits;
    for (const auto& [name, v] : info.members) {
        // A later name of a value already named is an alias: the first name stands for it.
        const bool alias =
            std::any_of(bits.begin(), bits.end(), [v = v](const auto& b) { return b.first == v; });
        // Only single-bit members fully in value are taken; with A=1, B=2 and C=4, value 5 gives
        // "A|C". Bits no member covers are dropped, and if none match, the result is empty.
        if (v != 0 && (v & (v - 1)) == 0 && (value & v) == v && !alias) bits.emplace_back(v, name);
    }
    std::string out;
    for (const auto& b : bits) {
        if (!out.empty()) out += '|';
        out += b.second;
    }
    return out;
}
}  // namespace

std::string EnumInfo::strOf(std::int64_t value) const {
    // With lowerCaseText set, a named value prints as its lowercased member name.
    if (lowerCaseText) {
        if (const char* n = memberName(value)) {
            std::string lower(n);
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return lower;
        }
    }
    // Int enums print only their number.
    if (isInt()) return std::to_string(value);
    if (isFlag()) {
        std::string names = flagNames(*this, value);
        // A flag value with no member bits prints as Name(value).
        if (names.empty()) return std::string(name) + "(" + std::to_string(value) + ")";
        return std::string(name) + "." + names;
    }
    const char* n = memberName(value);
    // A value with no member prints as Name.value.
    return std::string(name) + "." + (n ? n : std::to_string(value));
}

std::string EnumInfo::reprOf(std::int64_t value) const {
    if (isFlag()) {
        std::string names = flagNames(*this, value);
        if (names.empty()) return "<" + std::string(name) + ": " + std::to_string(value) + ">";
        return "<" + std::string(name) + "." + names + ": " + std::to_string(value) + ">";
    }
    const char* n = memberName(value);
    // An unnamed value of a non-flag enum shows "?", as in <Name.?: 7>.
    return "<" + std::string(name) + "." + (n ? n : "?") + ": " + std::to_string(value) + ">";
}

}  // namespace quelvor::support
