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
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/value_py.h"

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

// A whole number given as neither int nor float: its __index__, else int() of another number,
// the int handed to `of`; TypeError naming the argument for an object that is no number. What
// the object's own methods raise reaches the caller.
template <class Of>
auto otherWhole(nb::handle h, const char* arg, Of of) {
    PyObject* n = nullptr;
    if (PyIndex_Check(h.ptr())) {
        n = PyNumber_Index(h.ptr());
    } else {
        nb::object number = nb::module_::import_("numbers").attr("Number");
        const int isNumber = PyObject_IsInstance(h.ptr(), number.ptr());
        if (isNumber < 0) raisePythonError();
        if (isNumber == 0) wrongType(arg, "int", h);
        n = PyNumber_Long(h.ptr());
    }
    if (!n) raisePythonError();
    return of(nb::steal(n));
}

// As wholeNumber, for an operation that checks the number against a range, names it, or keeps
// its value: beyond 64 bits it is held for the range check and kept exactly (support::Whole).
inline support::Whole wholeGiven(nb::handle h, const char* arg) {
    if (PyLong_Check(h.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (!overflow) return support::Whole(v);
        // The plain int of the value (a subclass's own methods do not run, as for int64Of).
        nb::object exact = nb::steal(PyLong_Type.tp_as_number->nb_int(h.ptr()));
        if (!exact.is_valid()) raisePythonError();
        return support::Whole::of(toValue(exact));
    }
    if (PyFloat_Check(h.ptr())) {
        const double d = PyFloat_AS_DOUBLE(h.ptr());
        if (d > -0x1p63 && d < 0x1p63) return support::Whole(static_cast<std::int64_t>(d));
        return support::Whole::of(support::pyTruncToInt(d));  // Python's errors for nan and inf
    }
    return otherWhole(h, arg, [](nb::handle n) { return support::Whole::of(toValue(n)); });
}

// An integer (truth values included) unchanged, a float truncated toward zero, and any other
// number (an integer-like scalar of an array library, a fraction, a decimal) as int() takes it;
// beyond 64 bits the OverflowError of int64Of (never a wrapped value).
inline std::int64_t wholeNumber(nb::handle h, const char* arg) {
    if (PyLong_Check(h.ptr())) return int64Of(h, arg);
    if (PyFloat_Check(h.ptr())) return truncatedOf(PyFloat_AS_DOUBLE(h.ptr()), arg);
    return otherWhole(h, arg, [arg](nb::handle n) { return int64Of(n, arg); });
}

}  // namespace quelvor::bindings
