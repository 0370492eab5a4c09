#include "support/coerce.h"

#include <Python.h>

#include <climits>
#include <cmath>

#include "support/interrupt_py.h"
#include "support/params.h"
#include "support/pytext.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

bool truth(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) raisePythonError();
    return r == 1;
}

std::string typeName(nb::handle h) {
    return textOf(h.type().attr("__name__"));
}

std::string requireText(nb::handle h, const char* func, const char* arg) {
    if (!PyUnicode_Check(h.ptr()))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be str, not " +
                        typeName(h));
    return textOf(h);
}

std::optional<std::string> optionalText(nb::handle h, const char* func, const char* arg) {
    if (h.is_none()) return std::nullopt;
    return requireText(h, func, arg);
}

std::int64_t enumValue(nb::handle h, const support::EnumInfo& info, const char* func,
                       const char* arg) {
    nb::handle type = pyEnumType(info);
    // A member's value is read once and kept (members live as long as their class).
    if (type.is_valid() && h.type().is(type)) return enumMemberValue(info, h);
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        bool ok =
            overflow == 0 && (info.isFlag() ? info.isValidFlagCombination(n) : info.hasValue(n));
        if (!ok) throw ValueError(textOf(nb::repr(h)) + " is not a valid " + info.name);
        return n;
    }
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be " + info.name +
                    ", not " + typeName(h));
}

double toDouble(nb::handle h, const char* func, const char* arg) {
    if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    if (PyLong_Check(h.ptr())) {
        double d = PyLong_AsDouble(h.ptr());
        if (d == -1.0 && PyErr_Occurred()) raisePythonError();
        return d;
    }
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be a number, not " +
                    typeName(h));
}

nb::int_ indexOf(nb::handle h) {
    PyObject* n = PyNumber_Index(h.ptr());
    if (!n) raisePythonError();
    return nb::steal<nb::int_>(n);
}

double floatOf(nb::handle h) {
    double d = PyFloat_AsDouble(h.ptr());
    if (d == -1.0 && PyErr_Occurred()) raisePythonError();
    return d;
}

int intArg(nb::handle h) {
    nb::int_ n = indexOf(h);
    long v = PyLong_AsLong(n.ptr());
    if (v == -1 && PyErr_Occurred()) raisePythonError();
    return cInt(v);
}

int cInt(std::int64_t v) {
    if (v < INT_MIN || v > INT_MAX) throw OverflowError("Python int too large to convert to C int");
    return static_cast<int>(v);
}

std::string intText(nb::handle integer) {
    PyObject* text = PyLong_Type.tp_repr(integer.ptr());
    if (!text) raisePythonError();
    return textOf(nb::steal(text));
}

namespace {

[[noreturn]] void tooLarge(const char* arg, const std::string& given) {
    throw OverflowError(std::string("Argument '") + arg + "' is too large: " + given);
}

}  // namespace

std::int64_t int64Of(nb::handle integer, const char* arg) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) raisePythonError();
    if (overflow != 0) tooLarge(arg, intText(integer));
    return v;
}

std::int64_t truncatedOf(double d, const char* arg) {
    if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
    const double t = std::trunc(d);
    if (t >= 0x1p63 || t < -0x1p63) tooLarge(arg, support::floatRepr(d));
    return static_cast<std::int64_t>(t);
}

support::Value numberArg(nb::handle h) {
    if (h.is_none() || PyBool_Check(h.ptr()) || PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr()) ||
        !PyIndex_Check(h.ptr()))
        return toValue(h);  // the core refuses what is no number, as before
    return toValue(indexOf(h));
}

namespace {

[[noreturn]] void wrongKind(const char* arg, const char* expected, nb::handle given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + typeName(given) + ")");
}

// An int's value, held at the nearest 64-bit bound beyond 64 bits with the exact value kept (a
// subclass's own methods do not run).
support::Whole givenInt(nb::handle integer) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(integer.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) raisePythonError();
    if (overflow == 0) return support::Whole(v);
    nb::object exact = nb::steal(PyLong_Type.tp_as_number->nb_int(integer.ptr()));
    if (!exact.is_valid()) raisePythonError();
    return support::Whole::of(toValue(exact));
}

}  // namespace

support::Whole declaredWholeGiven(nb::handle h, const char* arg) {
    if (PyLong_Check(h.ptr())) return givenInt(h);
    if (PyFloat_Check(h.ptr())) {
        const double d = PyFloat_AS_DOUBLE(h.ptr());
        if (d > -0x1p63 && d < 0x1p63) return support::Whole(static_cast<std::int64_t>(d));
        return support::Whole::of(support::pyTruncToInt(d));  // Python's errors for nan and inf
    }
    if (h.is_none() || PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr())) wrongKind(arg, "int", h);
    if (PyIndex_Check(h.ptr())) return givenInt(indexOf(h));
    nb::object number = nb::module_::import_("numbers").attr("Number");
    const int isNumber = PyObject_IsInstance(h.ptr(), number.ptr());
    if (isNumber < 0) raisePythonError();
    if (isNumber == 0) wrongKind(arg, "int", h);
    PyObject* n = PyNumber_Long(h.ptr());
    if (!n) raisePythonError();
    return givenInt(nb::steal(n));
}

std::int64_t declaredWhole(nb::handle h, const char* arg) {
    return declaredWholeGiven(h, arg).held();
}

std::optional<support::Whole> declaredOptionalWhole(nb::handle h, const char* arg) {
    if (h.is_none()) return std::nullopt;
    if (!PyLong_CheckExact(h.ptr())) wrongKind(arg, "Optional[int]", h);
    return givenInt(h);
}

std::optional<std::int64_t> declaredOptionalInt(nb::handle h, const char* arg) {
    const std::optional<support::Whole> w = declaredOptionalWhole(h, arg);
    if (!w) return std::nullopt;
    return w->held();
}

}  // namespace quelvor::bindings

namespace quelvor::bindings::detail {

void raiseCurrent() {
    throw nb::python_error();
}

void raiseIntOverflow(PyObject* n, bool isSigned, std::size_t size) {
    if (!isSigned) {
        nb::object zero = nb::int_(0);
        const int negative = PyObject_RichCompareBool(n, zero.ptr(), Py_LT);
        if (negative < 0) raiseCurrent();
        if (negative == 1) throw OverflowError("can't convert negative int to unsigned");
        throw OverflowError(size >= sizeof(long)
                                ? "Python int too large to convert to C unsigned long"
                                : "Python int too large to convert to C unsigned int");
    }
    throw OverflowError(size >= sizeof(long) ? "Python int too large to convert to C long"
                                             : "Python int too large to convert to C int");
}

}  // namespace quelvor::bindings::detail
