// Binding of the library's enumerations as real Python enums (IntEnum, Enum, Flag) built from
// the same member table as the C++ enum class, and the registry that lets Values carry members.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "support/enums.h"
#include "support/errors.h"

namespace quelvor::bindings {

namespace nb = nanobind;

void registerEnumType(const support::EnumInfo& info, nb::handle pyType);
// The Python enum class of a declared enumeration (None when it is not bound).
nb::handle pyEnumType(const support::EnumInfo& info);
// The declared enumeration of a Python enum class, or nullptr.
const support::EnumInfo* enumInfoOfType(nb::handle pyType);
// The Python member of a value (for a flag set, also a combination).
nb::object pyEnumMember(const support::EnumInfo& info, std::int64_t value);
// The value of a member of the Python class of info (its `value`); nothing for a member whose
// value is no integer (a text the class keeps among its members).
std::optional<std::int64_t> enumMemberInt(const support::EnumInfo& info, nb::handle member);
// The same, TypeError "<class>.<member> has no integer value" for such a member.
std::int64_t enumMemberValue(const support::EnumInfo& info, nb::handle member);

template <support::QuelvorEnum E>
nb::enum_<E> bindEnum(nb::handle scope, const char* doc = nullptr) {
    const support::EnumInfo& info = support::infoOf<E>();
    auto make = [&]() {
        switch (info.kind) {
            case support::EnumKind::IntEnum:
                return nb::enum_<E>(scope, info.name, doc, nb::is_arithmetic());
            case support::EnumKind::Flag:
                return nb::enum_<E>(scope, info.name, doc, nb::is_flag());
            case support::EnumKind::IntFlag:
                return nb::enum_<E>(scope, info.name, doc, nb::is_arithmetic(), nb::is_flag());
            case support::EnumKind::Enum:
                break;
        }
        return nb::enum_<E>(scope, info.name, doc);
    };
    nb::enum_<E> e = make();
    for (const auto& [name, value] : info.members) e.value(name, static_cast<E>(value));
    registerEnumType(info, e);
    return e;
}

}  // namespace quelvor::bindings
