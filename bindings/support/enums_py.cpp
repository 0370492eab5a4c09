#include "support/enums_py.h"

#include <nanobind/stl/string.h>

#include <array>
#include <unordered_map>

#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

// Members met so far, by value and by object, for conversions on hot paths (a command's reply
// kind, a result's code). The members are held for good (they live as long as their class, which
// lives as long as the module), so an address seen here is never reused; the tables stay small.
struct MemberCache {
    static constexpr std::int64_t kSmall = 128;  // values 0 to 127: a direct slot each
    std::array<PyObject*, kSmall> small{};
    std::unordered_map<std::int64_t, PyObject*> byValue;
    std::unordered_map<PyObject*, std::int64_t> byObject;
};
constexpr std::size_t kMaxCachedMembers = 256;

struct EnumRegistry {
    std::unordered_map<const support::EnumInfo*, nb::handle> byInfo;
    std::unordered_map<PyObject*, const support::EnumInfo*> byType;
    std::unordered_map<const support::EnumInfo*, MemberCache> members;
};

EnumRegistry& registry() {
    static EnumRegistry r;
    return r;
}

const char* factoryName(support::EnumKind kind) {
    switch (kind) {
        case support::EnumKind::IntEnum:
            return "IntEnum";
        case support::EnumKind::Flag:
            return "Flag";
        case support::EnumKind::IntFlag:
            return "IntFlag";
        case support::EnumKind::Enum:
            break;
    }
    return "Enum";
}

}  // namespace

void registerEnumType(const support::EnumInfo& info, nb::handle pyType) {
    // Give the class the text forms that the enum module gives its kind (str() of an IntEnum
    // member is its integer, repr() is "<Cls.NAME: value>").
    nb::object factory = nb::module_::import_("enum").attr(factoryName(info.kind));
    pyType.attr("__str__") = factory.attr("__str__");
    pyType.attr("__repr__") = factory.attr("__repr__");
    if (info.lowerCaseText) {
        // The member's own text form, as the core writes it: a method of the class, named in
        // its place ("POLARIZATION.__str__").
        pyType.attr("__str__") = nb::cpp_function(
            [&info](nb::handle self) { return info.strOf(int64Of(self.attr("_value_"))); },
            nb::is_method(), nb::name("__str__"), nb::scope(placeOf(pyType)));
    }
    if (info.isFlag()) {
        // Iterating a flag class yields its single-bit members only, as the enum module's own
        // flags do: a combination (DUAL, ALL) or a zero member stays reachable by name and value.
        nb::list canonical;
        nb::dict byName = pyType.attr("_member_map_");
        for (nb::handle name : nb::list(pyType.attr("_member_names_"))) {
            const std::int64_t v = int64Of(byName[name].attr("_value_"));
            if (v != 0 && (v & (v - 1)) == 0) canonical.append(name);
        }
        pyType.attr("_member_names_") = canonical;
        // Every bit up to the highest member bit, as the enum module counts them (a negative
        // value stands for its complement within these bits).
        if (nb::hasattr(pyType, "_flag_mask_")) {
            auto mask = static_cast<std::uint64_t>(int64Of(pyType.attr("_flag_mask_")));
            std::uint64_t all = 0;
            while (mask) {
                all = (all << 1) | 1;
                mask >>= 1;
            }
            pyType.attr("_all_bits_") = all;
        }
        // A combination names its members in declaration order (the enum module does so when
        // the single bits are not declared in value order; otherwise the two orders agree).
        if (nb::hasattr(pyType, "_iter_member_by_def_"))
            pyType.attr("_iter_member_") = pyType.attr("_iter_member_by_def_");
    }
    registry().byInfo[&info] = pyType;
    registry().byType[pyType.ptr()] = &info;
}

nb::handle pyEnumType(const support::EnumInfo& info) {
    auto it = registry().byInfo.find(&info);
    return it == registry().byInfo.end() ? nb::handle() : it->second;
}

const support::EnumInfo* enumInfoOfType(nb::handle pyType) {
    auto it = registry().byType.find(pyType.ptr());
    return it == registry().byType.end() ? nullptr : it->second;
}

namespace {

// The cache of the enumeration asked last (a result's code, read again and again), found
// without a hash look-up. Under the GIL; the registry's nodes never move.
MemberCache& membersOf(const support::EnumInfo& info) {
    static const support::EnumInfo* lastInfo = nullptr;
    static MemberCache* lastCache = nullptr;
    if (&info != lastInfo) {
        lastCache = &registry().members[&info];
        lastInfo = &info;
    }
    return *lastCache;
}

}  // namespace

nb::object pyEnumMember(const support::EnumInfo& info, std::int64_t value) {
    MemberCache& cache = membersOf(info);
    const bool small = value >= 0 && value < MemberCache::kSmall;
    if (small) {
        if (PyObject* member = cache.small[static_cast<std::size_t>(value)])
            return nb::borrow(member);
    } else if (auto it = cache.byValue.find(value); it != cache.byValue.end()) {
        return nb::borrow(it->second);
    }
    nb::handle type = pyEnumType(info);
    if (!type) throw RuntimeError(std::string("enumeration not bound: ") + info.name);
    nb::object member = type(value);
    // The class gives the same object for a value every time (a flag combination included,
    // which it keeps once made), so the answer can be remembered.
    if (member.type().is(type)) {
        if (small)
            cache.small[static_cast<std::size_t>(value)] = member.inc_ref().ptr();
        else if (cache.byValue.size() < kMaxCachedMembers)
            cache.byValue.emplace(value, member.inc_ref().ptr());
    }
    return member;
}

std::optional<std::int64_t> enumMemberInt(const support::EnumInfo& info, nb::handle member) {
    MemberCache& cache = membersOf(info);
    if (auto it = cache.byObject.find(member.ptr()); it != cache.byObject.end()) return it->second;
    const nb::object v = member.attr("value");
    if (!PyLong_Check(v.ptr())) return std::nullopt;
    const support::Whole whole = wholeOf(v);
    if (!whole.fits()) return std::nullopt;
    const std::int64_t value = whole.held();
    if (cache.byObject.size() < kMaxCachedMembers)
        cache.byObject.emplace(member.inc_ref().ptr(), value);
    return value;
}

std::int64_t enumMemberValue(const support::EnumInfo& info, nb::handle member) {
    if (auto value = enumMemberInt(info, member)) return *value;
    throw TypeError(std::string(info.name) + "." + textOf(member.attr("name")) +
                    " has no integer value");
}

}  // namespace quelvor::bindings
