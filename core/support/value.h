// Value: the payload of a result and the argument type of Python-compatible helpers. It holds
// what a Python payload can be: none, a truth value, an integer (arbitrary size), a float, text,
// bytes, a list, a tuple, an ordered map, an enumeration member, or a shared handle to an object
// that keeps its identity (a version, a connection, or an object of the host language).
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "support/enums.h"

namespace quelvor::support {

class Value;
struct MapItem;

// An object with its own identity, held by reference. The host-language binding derives a
// "foreign" object from it that wraps one of its own objects.
class Object {
public:
    virtual ~Object() = default;
    // The class name, as type(x).__name__ shows it.
    virtual std::string typeName() const = 0;
    // Python's repr() and str() of the object.
    virtual std::string repr() const;
    virtual std::string str() const { return repr(); }
    // A foreign object may stand for plain data (a list built by a script, say); this gives
    // that data, or nothing for an object that is only a reference.
    virtual std::optional<Value> materialize() const;
};
using ObjectPtr = std::shared_ptr<Object>;

struct None {
    friend bool operator==(None, None) { return true; }
};

// An integer outside the 64-bit range: sign and big-endian magnitude without leading zeros.
struct BigInt {
    bool negative = false;
    std::string magnitude;

    static BigInt fromBytesBigEndian(std::string_view bytes, bool negative = false);
    // Python's int(text) for a decimal digit string (no sign, no separators).
    // Any number of digits: the limit below is for the callers that read text as Python does.
    static BigInt fromDecimal(std::string_view digits, bool negative = false);
    // str(n); throws ValueError, as Python does, beyond intMaxStrDigits() digits.
    std::string toDecimal() const;
    bool fitsInt64() const;
    std::int64_t toInt64() const;  // only when fitsInt64()
    double toDouble() const;
    friend bool operator==(const BigInt&, const BigInt&) = default;
};

// CPython's limit on the decimal digits of int <-> text conversions, which the interpreter may
// change at run time (sys.set_int_max_str_digits); 0 means none. The host installs a hook that
// reads its current value; without one the interpreter's default holds.
constexpr std::size_t kDefaultIntMaxStrDigits = 4300;
// The lowest limit the interpreter accepts (sys.int_info.str_digits_check_threshold): numbers
// of no more digits are never over it, and are read without asking the hook.
constexpr std::size_t kIntMaxStrDigitsThreshold = 640;
void setIntMaxStrDigitsHook(std::size_t (*hook)());
std::size_t intMaxStrDigits();
// Throws ValueError, as int(text) does, when a decimal number of that many digits is over it.
void checkIntDigitsToRead(std::size_t digits);

struct Bytes {
    std::string data;
    bool mutableArray = false;  // a bytearray rather than bytes
    friend bool operator==(const Bytes& a, const Bytes& b) { return a.data == b.data; }
};

using List = std::vector<Value>;

struct Tuple {
    std::vector<Value> items;
};

// An insertion-ordered map with Python dict semantics for its keys.
struct Map {
    std::vector<MapItem> items;

    const Value* find(const Value& key) const;
    Value* find(const Value& key);
    // Sets key to value; a new key goes to the end, an existing one keeps its place.
    void set(Value key, Value value);
    Value& operator[](const Value& key);
    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
};

enum class Kind { None, Bool, Int, BigInt, Float, Text, Bytes, List, Tuple, Map, Enum, Object };

class Value {
public:
    using Storage = std::variant<None, bool, std::int64_t, BigInt, double, std::string, Bytes, List,
                                 Tuple, Map, EnumMember, ObjectPtr>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(None) {}
    Value(bool b) : v_(b) {}
    // Made in place as an integer (no None made first and then replaced); an unsigned value
    // beyond the 64-bit range becomes a big integer.
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    Value(T n) : v_(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(n)) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (n > static_cast<T>(INT64_MAX)) {
                std::string be;
                for (int i = 7; i >= 0; --i) be.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
                v_ = BigInt::fromBytesBigEndian(be);
            }
        }
    }
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::in_place_type<std::string>, s) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
    Value(BigInt b);
    Value(Bytes b) : v_(std::move(b)) {}
    Value(List l) : v_(std::move(l)) {}
    Value(Tuple t) : v_(std::move(t)) {}
    Value(Map m) : v_(std::move(m)) {}
    Value(EnumMember e) : v_(e) {}
    template <QuelvorEnum E>
    Value(E e) : v_(EnumMember::of(e)) {}
    template <std::derived_from<Object> T>
    Value(std::shared_ptr<T> o) : v_(ObjectPtr(std::move(o))) {}

    static Value bytes(std::string data) { return Value(Bytes{std::move(data), false}); }
    static Value text(std::string s) { return Value(std::move(s)); }

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    bool isBool() const { return kind() == Kind::Bool; }
    // An integer in Python's sense: Int or BigInt (not bool).
    bool isInteger() const { return kind() == Kind::Int || kind() == Kind::BigInt; }
    bool isFloat() const { return kind() == Kind::Float; }
    bool isText() const { return kind() == Kind::Text; }
    bool isBytes() const { return kind() == Kind::Bytes; }
    bool isList() const { return kind() == Kind::List; }
    bool isTuple() const { return kind() == Kind::Tuple; }
    bool isMap() const { return kind() == Kind::Map; }
    bool isEnum() const { return kind() == Kind::Enum; }
    bool isObject() const { return kind() == Kind::Object; }

    // Typed access; each throws TypeError when the value is of another kind.
    bool asBool() const;
    std::int64_t asInt() const;  // Int, a BigInt within range, Bool, or an int-valued enum
    double asFloat() const;      // Float, Int, BigInt or Bool
    const std::string& asText() const;
    const Bytes& asBytes() const;
    const List& asList() const;
    List& asList();
    const Tuple& asTuple() const;
    const Map& asMap() const;
    Map& asMap();
    const BigInt& asBigInt() const;
    const EnumMember& asEnum() const;
    const ObjectPtr& asObject() const;

    template <QuelvorEnum E>
    bool isEnumOf() const {
        return isEnum() && std::get<EnumMember>(v_).info == &infoOf<E>();
    }
    template <QuelvorEnum E>
    E asEnumOf() const;

    // Items of a list or a tuple (nullptr for anything else).
    const std::vector<Value>* sequence() const;

    // For a foreign object that stands for plain data: that data; otherwise the value itself.
    Value resolved() const;

    // Python's truth value (bool(x)).
    bool truthy() const;
    // Python's len(): for text the number of code points; nothing when the kind has no length.
    std::optional<std::size_t> length() const;
    // Python's == for the kinds a payload holds (1 == 1.0 == True; an IntEnum equals its value).
    friend bool operator==(const Value& a, const Value& b);

    const Storage& storage() const { return v_; }
    Storage& storage() { return v_; }

    // Python's type name of the value (for messages such as "... not JSON serializable").
    std::string typeName() const;

private:
    Storage v_;
};

struct MapItem {
    Value key;
    Value value;
};

template <QuelvorEnum E>
E Value::asEnumOf() const {
    const EnumMember& m = asEnum();
    if (m.info != &infoOf<E>()) asInt();  // throws the kind error with a consistent message
    return static_cast<E>(m.value);
}

// Builds a List from any number of values.
template <class... A>
List makeList(A&&... a) {
    List l;
    l.reserve(sizeof...(a));
    (l.emplace_back(std::forward<A>(a)), ...);
    return l;
}

}  // namespace quelvor::support
