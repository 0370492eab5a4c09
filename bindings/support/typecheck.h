// Entry checks of the tool modules' operations: a parameter declared as text, map or list takes
// only an object of exactly that type, and one declared as a whole number takes an integer or a
// number truncated toward zero. A refusal is a TypeError naming the argument, the expected type
// and the given one, raised before the operation does anything.
#pragma once

#include <nanobind/nanobind.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "support/coerce.h"
#include "support/errors.h"

namespace quelvor::bindings {

[[noreturn]] inline void wrongType(const char* arg, const char* expected, nb::handle given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + typeName(given) + ")");
}

inline std::string exactText(nb::handle h, const char* arg) {
    if (!PyUnicode_CheckExact(h.ptr())) wrongType(arg, "str", h);
    return nb::cast<std::string>(h);
}

inline void exactDict(nb::handle h, const char* arg) {
    if (!PyDict_CheckExact(h.ptr())) wrongType(arg, "dict", h);
}

inline void exactList(nb::handle h, const char* arg) {
    if (!PyList_CheckExact(h.ptr())) wrongType(arg, "list", h);
}

// An integer (truth values included) unchanged, a float truncated toward zero.
inline std::int64_t wholeNumber(nb::handle h, const char* arg) {
    if (PyLong_Check(h.ptr())) return nb::cast<std::int64_t>(h);
    if (PyFloat_Check(h.ptr())) {
        double d = PyFloat_AsDouble(h.ptr());
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        return static_cast<std::int64_t>(d);
    }
    wrongType(arg, "int", h);
}

}  // namespace quelvor::bindings
