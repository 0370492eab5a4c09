// Entry checks of the tool modules' operations: a parameter declared as text, map or list takes
// only an object of exactly that type, and one declared as a whole number takes an integer or
// another number truncated toward zero. A refusal is a TypeError naming the argument, the expected
// type and the given one, raised before the operation does anything.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>

#include "support/coerce.h"
#include "support/errors.h"
#include "support/interrupt_py.h"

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

// An integer (truth values included) unchanged, a float truncated toward zero, and any other
// number (an integer-like scalar of an array library, a fraction, a decimal) as int() takes it;
// beyond 64 bits the OverflowError of int64Of (never a wrapped value).
inline std::int64_t wholeNumber(nb::handle h, const char* arg) {
    if (PyLong_Check(h.ptr())) return int64Of(h, arg);
    if (PyFloat_Check(h.ptr())) return truncatedOf(PyFloat_AS_DOUBLE(h.ptr()), arg);
    auto converted = [arg](PyObject* n) {
        if (!n) raisePythonError();
        return int64Of(nb::steal(n), arg);
    };
    if (PyIndex_Check(h.ptr())) return converted(PyNumber_Index(h.ptr()));
    nb::object number = nb::module_::import_("numbers").attr("Number");
    const int isNumber = PyObject_IsInstance(h.ptr(), number.ptr());
    if (isNumber < 0) raisePythonError();
    if (isNumber == 1) return converted(PyNumber_Long(h.ptr()));
    wrongType(arg, "int", h);
}

}  // namespace quelvor::bindings
