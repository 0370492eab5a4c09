// Enumerations that scripts see as real Python enums. Each one is declared once, from a list of
// (name, value) pairs, which gives the C++ enum class and a table of its member names; the
// binding builds the Python enum from the same table, so the two cannot drift apart.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelvor::support {

// Which Python enum base a C++ enumeration maps to.
enum class EnumKind { Enum, IntEnum, Flag, IntFlag };

struct EnumInfo {
    const char* name;    // the class name that Python shows (for instance "_RspType")
    const char* module;  // the module path inside the package (for instance "commonkit")
    EnumKind kind;
    std::vector<std::pair<const char*, std::int64_t>> members;  // declaration order
    // str() of a member is its name in lower case (an enumeration that gives its members that
    // text form), instead of the enum module's form for its kind.
    bool lowerCaseText = false;

    bool isFlag() const { return kind == EnumKind::Flag || kind == EnumKind::IntFlag; }
    bool isInt() const { return kind == EnumKind::IntEnum || kind == EnumKind::IntFlag; }
    // The member name of a value, or nullptr when no member has it.
    const char* memberName(std::int64_t value) const;
    std::optional<std::int64_t> valueOf(std::string_view memberName) const;
    bool hasValue(std::int64_t value) const { return memberName(value) != nullptr; }
    // For a flag set: the value is a combination of member bits (0 included).
    bool isValidFlagCombination(std::int64_t value) const;
    // Python's text forms of a member: str() and repr() of the enum module for this kind.
    std::string strOf(std::int64_t value) const;
    std::string reprOf(std::int64_t value) const;
};

// A C++ enumeration declared with QUELVOR_ENUM has a function enumInfo(E) found by lookup in
// its own namespace.
template <class E>
concept QuelvorEnum = std::is_enum_v<E> && requires(E e) {
    { enumInfo(e) } -> std::same_as<const EnumInfo&>;
};

template <QuelvorEnum E>
const EnumInfo& infoOf() {
    return enumInfo(E{});
}

// A member of a declared enumeration, independent of its C++ type.
struct EnumMember {
    const EnumInfo* info = nullptr;
    std::int64_t value = 0;

    template <QuelvorEnum E>
    static EnumMember of(E e) {
        return EnumMember{&enumInfo(e), static_cast<std::int64_t>(e)};
    }
    const char* name() const { return info->memberName(value); }
    friend bool operator==(const EnumMember& a, const EnumMember& b) {
        return a.info == b.info && a.value == b.value;
    }
};

}  // namespace quelvor::support

#define QUELVOR_ENUM_MEMBER_(name, value) name = value,
#define QUELVOR_ENUM_ENTRY_(name, value) {#name, static_cast<std::int64_t>(value)},

// Declares `enum class Name : Underlying` with the members of MEMBERS(X), where MEMBERS is a
// macro that calls X(name, value) once per member.
#define QUELVOR_DECLARE_ENUM(Name, Underlying, MEMBERS)             \
    enum class Name : Underlying { MEMBERS(QUELVOR_ENUM_MEMBER_) }; \
    const ::quelvor::support::EnumInfo& enumInfo(Name);

// Defines the member table; PyName and Module are what Python shows, Kind an EnumKind member.
#define QUELVOR_DEFINE_ENUM(Name, PyName, Module, Kind, MEMBERS)                                 \
    const ::quelvor::support::EnumInfo& enumInfo(Name) {                                         \
        static const ::quelvor::support::EnumInfo info{                                          \
            PyName, Module, ::quelvor::support::EnumKind::Kind, {MEMBERS(QUELVOR_ENUM_ENTRY_)}}; \
        return info;                                                                             \
    }

// The same for an enumeration whose members' text form is their name in lower case.
#define QUELVOR_DEFINE_ENUM_LOWER_TEXT(Name, PyName, Module, Kind, MEMBERS)                \
    const ::quelvor::support::EnumInfo& enumInfo(Name) {                                   \
        static const ::quelvor::support::EnumInfo info{PyName,                             \
                                                       Module,                             \
                                                       ::quelvor::support::EnumKind::Kind, \
                                                       {MEMBERS(QUELVOR_ENUM_ENTRY_)},     \
                                                       true};                              \
        return info;                                                                       \
    }
