// qrndev.arraycard, its class-level part: the decorator that switches operations of a device
// class off (disable_methods), its stub, and the board's list of switched-off operations. The
// stub is a small callable object that binds to a device object like a method and answers
// ERROR_NOT_SUPPORT naming the class it was installed on; the decorator installs one per name on
// the class it is applied to, a bound C++ class or a script's subclass alike.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/arraycard/box_variants.h"
#include "support/coerce.h"
#include "support/registry.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;

namespace {

struct DisabledMethod {
    std::string operation;
    std::string className;
};

struct ClassDecorator {
    nb::tuple names;
};

nb::object makeStub(nb::handle stubType, const std::string& operation,
                    const std::string& className) {
    nb::object stub = stubType(operation, className);
    stub.attr("__name__") = nb::str(operation.c_str());
    stub.attr("__doc__") = nb::str(arraycard::disabledDoc(className).c_str());
    stub.attr("__qualname__") = nb::str(arraycard::disabledQualName(operation, className).c_str());
    return stub;
}

}  // namespace

// Installs a stub for each name on cls, in order; returns cls. A name that is not text raises
// TypeError; stubs installed before it stay.
nb::object disableMethodsOn(nb::handle stubType, nb::handle cls, nb::handle names) {
    const std::string className = nb::cast<std::string>(cls.attr("__name__"));
    for (nb::handle name : names) {
        if (!PyUnicode_Check(name.ptr()))
            throw TypeError("disable_methods() takes operation names as str, not " +
                            typeName(name));
        const std::string operation = nb::cast<std::string>(name);
        nb::setattr(cls, operation.c_str(), makeStub(stubType, operation, className));
    }
    return nb::borrow(cls);
}

QUELVOR_BIND(order::devices, "qrndev.arraycard") {
    auto stubType = nb::class_<DisabledMethod>(m, "disabled_method", nb::dynamic_attr(),
                                               "An operation switched off on a device class.")
                        .def(nb::init<std::string, std::string>(), "operation"_a, "class_name"_a)
                        .def("__call__",
                             [](const DisabledMethod& d, nb::args, nb::kwargs) {
                                 return arraycard::disabledResult(d.operation, d.className);
                             })
                        .def(
                            "__get__",
                            [](nb::handle self, nb::handle obj, nb::handle) -> nb::object {
                                if (obj.is_none()) return nb::borrow(self);
                                return nb::module_::import_("types").attr("MethodType")(self, obj);
                            },
                            "obj"_a.none(), "owner"_a.none() = nb::none());

    nb::class_<ClassDecorator>(m, "class_decorator",
                               "Switches the named operations off on the class it is applied to.")
        .def("__call__", [stubType](const ClassDecorator& d, nb::handle cls) {
            return disableMethodsOn(stubType, cls, d.names);
        });

    m.def(
        "disable_methods",
        [](nb::args names) { return ClassDecorator{nb::borrow<nb::tuple>(names)}; },
        "Makes a class decorator that switches the named operations off: each answers "
        "ERROR_NOT_SUPPORT naming the decorated class.");

    nb::list disabled;
    for (const std::string& op : arraycard::tavloForm().disabledOps) disabled.append(op);
    m.attr("TAVLO_DISABLED_METHODS") = nb::tuple(disabled);
}

}  // namespace quelvor::bindings
