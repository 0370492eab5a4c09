// The names Python gives the library's own callables and classes. The binding library gives them
// types of its own: a function "nanobind.nb_func", a function of a class "nanobind.nb_method",
// one bound to its object "nanobind.nb_bound_method", a class's metaclass "nanobind.nb_type" or
// "nanobind.nb_meta". A script that meets one in a refusal reads the name Python gives that kind
// of object: "builtin_function_or_method" (as for len, or "".join), "method" (as for a bound
// method of a class of its own), "type". One table for every refusal that names a type: the
// readers' (typeName, support/coerce.h) and the binding library's own refusals of a call's
// arguments, renamed in the call entries (support/call_door_py.h).
#pragma once

#include <Python.h>

#include <optional>
#include <string_view>
#include <utility>

namespace quelvor::bindings {

// (the binding library's name of the type, Python's name of its objects' kind)
inline constexpr std::pair<std::string_view, std::string_view> kPythonTypeNames[] = {
    {"nanobind.nb_type", "type"},
    {"nanobind.nb_meta", "type"},
    {"nanobind.nb_func", "builtin_function_or_method"},
    {"nanobind.nb_method", "builtin_function_or_method"},
    {"nanobind.nb_bound_method", "method"},
};

// Python's name of the kind of objects of type t when the binding library made t, else nothing.
inline std::optional<std::string_view> pythonNameOfBindingType(PyTypeObject* t) {
    const std::string_view name(t->tp_name);
    for (const auto& [binding, python] : kPythonTypeNames)
        if (name == binding) return python;
    return std::nullopt;
}

}  // namespace quelvor::bindings
