#include "support/enums_py.h"

#include <unordered_map>

namespace quelvor::bindings {

namespace {

struct EnumRegistry {
    std::unordered_map<const support::EnumInfo*, nb::handle> byInfo;
    std::unordered_map<PyObject*, const support::EnumInfo*> byType;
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

nb::object pyEnumMember(const support::EnumInfo& info, std::int64_t value) {
    nb::handle type = pyEnumType(info);
    if (!type) throw RuntimeError(std::string("enumeration not bound: ") + info.name);
    return type(value);
}

}  // namespace quelvor::bindings
