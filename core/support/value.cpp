#include "support/value.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::support {

// ---- Object ---------------------------------------------------------------------------------

std::string Object::repr() const {
    char addr[32];
    std::snprintf(addr, sizeof addr, "%p", static_cast<const void*>(this));
    return "<quelvor." + typeName() + " object at " + addr + ">";
}

std::optional<Value> Object::materialize() const {
    return std::nullopt;
}

// ---- BigInt ---------------------------------------------------------------------------------

BigInt BigInt::fromBytesBigEndian(std::string_view bytes, bool negative) {
    std::size_t i = 0;
    while (i < bytes.size() && bytes[i] == '\0') ++i;
    BigInt b;
    b.magnitude.assign(bytes.substr(i));
    b.negative = negative && !b.magnitude.empty();
    return b;
}

BigInt BigInt::fromDecimal(std::string_view digits, bool negative) {
    // magnitude = magnitude * 10 + d, on big-endian base-256 digits.
    std::string mag;
    for (char c : digits) {
        unsigned carry = static_cast<unsigned>(c - '0');
        for (std::size_t k = mag.size(); k-- > 0;) {
            unsigned v = static_cast<unsigned char>(mag[k]) * 10u + carry;
            mag[k] = static_cast<char>(v & 0xFF);
            carry = v >> 8;
        }
        while (carry) {
            mag.insert(mag.begin(), static_cast<char>(carry & 0xFF));
            carry >>= 8;
        }
    }
    return fromBytesBigEndian(mag, negative);
}

std::string BigInt::toDecimal() const {
    if (magnitude.empty()) return "0";
    std::string work = magnitude;
    std::string out;
    while (!work.empty()) {
        // Divide by 10^9, collecting the remainder.
        std::uint64_t rem = 0;
        std::string quotient;
        for (unsigned char byte : work) {
            std::uint64_t cur = (rem << 8) | byte;
            std::uint64_t q = cur / 1000000000u;
            rem = cur % 1000000000u;
            if (!quotient.empty() || q) quotient.push_back(static_cast<char>(q));
        }
        std::string chunk = std::to_string(rem);
        if (!quotient.empty()) chunk.insert(0, 9 - chunk.size(), '0');
        out.insert(0, chunk);
        work.swap(quotient);
    }
    return negative ? "-" + out : out;
}

bool BigInt::fitsInt64() const {
    if (magnitude.size() < 8) return true;
    if (magnitude.size() > 8) return false;
    std::uint64_t v = 0;
    for (unsigned char c : magnitude) v = (v << 8) | c;
    return negative ? v <= (std::uint64_t{1} << 63) : v <= static_cast<std::uint64_t>(INT64_MAX);
}

std::int64_t BigInt::toInt64() const {
    std::uint64_t v = 0;
    for (unsigned char c : magnitude) v = (v << 8) | c;
    return negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

double BigInt::toDouble() const {
    // Python's int -> float conversion rounds correctly; go through the decimal text, which
    // strtod rounds correctly as well.
    return std::strtod(toDecimal().c_str(), nullptr);
}

// ---- Map ------------------------------------------------------------------------------------

const Value* Map::find(const Value& key) const {
    for (const auto& item : items)
        if (item.key == key) return &item.value;
    return nullptr;
}

Value* Map::find(const Value& key) {
    for (auto& item : items)
        if (item.key == key) return &item.value;
    return nullptr;
}

void Map::set(Value key, Value value) {
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    items.push_back(MapItem{std::move(key), std::move(value)});
}

Value& Map::operator[](const Value& key) {
    if (Value* v = find(key)) return *v;
    items.push_back(MapItem{key, Value()});
    return items.back().value;
}

// ---- Value ----------------------------------------------------------------------------------

Value::Value(BigInt b) {
    if (b.fitsInt64())
        v_ = b.toInt64();
    else
        v_ = std::move(b);
}

namespace {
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
            throw ValueError("integer too large: " + b.toDecimal());
        }
        case Kind::Enum: {
            const auto& e = std::get<EnumMember>(v_);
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
            wrongKind(*this, "float");
    }
}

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

const std::vector<Value>* Value::sequence() const {
    if (auto* l = std::get_if<List>(&v_)) return l;
    if (auto* t = std::get_if<Tuple>(&v_)) return &t->items;
    return nullptr;
}

Value Value::resolved() const {
    if (auto* o = std::get_if<ObjectPtr>(&v_)) {
        if (*o) {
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
            return e.info->isInt() || e.info->isFlag() ? e.value != 0 : true;
        }
        case Kind::Object: {
            Value r = resolved();
            return r.isObject() ? true : r.truthy();
        }
    }
    return true;
}

std::optional<std::size_t> Value::length() const {
    switch (kind()) {
        case Kind::Text:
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
            return o ? o->typeName() : "NoneType";
        }
    }
    return "object";
}

namespace {

// The numeric reading of a value for Python's ==, if it is a number.
struct Numeric {
    enum { Integer, Big, Floating } tag;
    std::int64_t i = 0;
    const BigInt* big = nullptr;
    double f = 0;
};

std::optional<Numeric> numericOf(const Value& v) {
    switch (v.kind()) {
        case Kind::Bool:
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
        if (!std::isfinite(f) || std::trunc(f) != f) return false;
        if (other.tag == Numeric::Integer) {
            // Exact comparison: the float must be integral and within range.
            if (f < -9.3e18 || f > 9.3e18) return false;
            return static_cast<long double>(f) == static_cast<long double>(other.i);
        }
        return BigInt::fromDecimal(formatFixed(std::fabs(f), 0), f < 0) == *other.big;
    }
    return false;  // Integer vs Big never equal: a Big is always outside the int64 range.
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    if (a.isObject() || b.isObject()) {
        if (a.isObject() && b.isObject() && a.asObject() == b.asObject()) return true;
        Value ra = a.resolved(), rb = b.resolved();
        if (ra.isObject() || rb.isObject()) {
            return ra.isObject() && rb.isObject() && ra.asObject() == rb.asObject();
        }
        return ra == rb;
    }
    auto na = numericOf(a), nb = numericOf(b);
    if (na && nb) return numericEqual(*na, *nb);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::None:
            return true;
        case Kind::Text:
            return a.asText() == b.asText();
        case Kind::Bytes:
            return a.asBytes() == b.asBytes();
        case Kind::List:
            return a.asList() == b.asList();
        case Kind::Tuple:
            return a.asTuple().items == b.asTuple().items;
        case Kind::Map: {
            const Map& ma = a.asMap();
            const Map& mb = b.asMap();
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
    std::int64_t all = 0;
    for (const auto& m : members) all |= m.second;
    return (value & ~all) == 0;
}

namespace {
// Names of a flag value: the single members it holds, lowest bit first, joined with "|".
std::string flagNames(const EnumInfo& info, std::int64_t value) {
    if (const char* exact = info.memberName(value)) return exact;
    std::vector<std::pair<std::int64_t, const char*>> bits;
    for (const auto& [name, v] : info.members)
        if (v != 0 && (v & (v - 1)) == 0 && (value & v) == v) bits.emplace_back(v, name);
    std::sort(bits.begin(), bits.end());
    std::string out;
    for (const auto& b : bits) {
        if (!out.empty()) out += '|';
        out += b.second;
    }
    return out;
}
}  // namespace

std::string EnumInfo::strOf(std::int64_t value) const {
    if (isInt()) return std::to_string(value);
    if (isFlag()) {
        std::string names = flagNames(*this, value);
        if (names.empty()) return std::string(name) + "(" + std::to_string(value) + ")";
        return std::string(name) + "." + names;
    }
    const char* n = memberName(value);
    return std::string(name) + "." + (n ? n : std::to_string(value));
}

std::string EnumInfo::reprOf(std::int64_t value) const {
    if (isFlag()) {
        std::string names = flagNames(*this, value);
        if (names.empty()) return "<" + std::string(name) + ": " + std::to_string(value) + ">";
        return "<" + std::string(name) + "." + names + ": " + std::to_string(value) + ">";
    }
    const char* n = memberName(value);
    return "<" + std::string(name) + "." + (n ? n : "?") + ": " + std::to_string(value) + ">";
}

}  // namespace quelvor::support
