#include "support/coerce.h"

#include <Python.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "support/interrupt_py.h"
#include "support/params.h"
#include "support/pytext.h"
#include "support/text_py.h"
#include "support/type_names_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using support::Whole;

// ---- refusals ---------------------------------------------------------------------------------

std::string typeName(nb::handle h) {
    // A class of the library is a type to a script (its metaclass is the binding's own), and a
    // function or method of the library is named as Python names one.
    if (nb::type_check(h)) return "type";
    if (std::optional<std::string_view> python = pythonNameOfBindingType(Py_TYPE(h.ptr())))
        return std::string(*python);
    return textOf(h.type().attr("__name__"));
}

void wrongKind(const char* arg, const char* expected, nb::handle given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + typeName(given) + ")");
}

void refuseArg(const Arg& a, const char* callKind, const char* declaredKind, nb::handle given) {
    if (a.form == Arg::Form::Call)
        throw TypeError(std::string(a.func) + "() argument '" + a.name + "' must be " +
                        (a.kind ? a.kind : callKind) + ", not " + typeName(given));
    wrongKind(a.name, a.kind ? a.kind : declaredKind, given);
}

namespace {

[[noreturn]] void tooLarge(const Arg& a, const std::string& given) {
    throw OverflowError(std::string("Argument '") + a.name + "' is too large: " + given);
}

nb::object checked(PyObject* o) {
    if (!o) raisePythonError();
    return nb::steal(o);
}

// numbers.Number, imported at the first object that needs it (import quelvor does not import
// the module) and kept for the life of the interpreter. No guard is held meanwhile: the import
// may let other threads run, and one that comes here then imports as well (the import system
// makes it wait for the first) and keeps its class only if none is kept yet. Called with the
// GIL, which guards the pointer.
PyObject* g_number = nullptr;

PyObject* numberClass() {
    if (!g_number) {
        nb::object abc = nb::module_::import_("numbers").attr("Number");
        if (!g_number) g_number = abc.release().ptr();
    }
    return g_number;
}

// A number that int() takes by its own conversion (its __int__), or one that says it is a number
// (numbers.Number), whose int() then raises Python's own error.
bool intTakes(PyObject* o) {
    const PyNumberMethods* n = Py_TYPE(o)->tp_as_number;
    if (n && n->nb_int) return true;
    const int r = PyObject_IsInstance(o, numberClass());
    if (r < 0) raisePythonError();
    return r == 1;
}

// The value of an int (a subclass's own methods do not run): within 64 bits as it is, beyond
// them held with the exact number kept.
Whole wholeOfInt(PyObject* n) {
    std::int64_t v = 0;
    if (detail::int64Value(n, v)) return Whole(v);
    return Whole::of(intValueOf(n));
}

// int(d) of a float.
Whole wholeOfFloat(double d) {
    if (d > -0x1p63 && d < 0x1p63) return Whole(static_cast<std::int64_t>(d));
    return Whole::of(support::pyTruncToInt(d));  // int()'s errors for NaN and infinities
}

// numpy's truth value (numpy.bool, named numpy.bool_ before numpy 2; no class derives from it).
// It has no __index__ and converts by __float__, yet it is a truth value as Python's own bool
// is: its type's name is checked first (no lookup for any other object), then the type itself,
// taken from numpy as loaded (a script that passes one has loaded numpy).
bool isNumpyBool(PyObject* o) {
    const char* name = Py_TYPE(o)->tp_name;
    if (std::strcmp(name, "numpy.bool") != 0 && std::strcmp(name, "numpy.bool_") != 0) return false;
    nb::object numpy = nb::steal(PyImport_GetModule(nb::str("numpy").ptr()));
    if (!numpy.is_valid()) {
        if (PyErr_Occurred()) raisePythonError();
        return false;
    }
    nb::object type = nb::steal(PyObject_GetAttrString(numpy.ptr(), "bool_"));
    if (!type.is_valid()) raisePythonError();
    return Py_TYPE(o) == reinterpret_cast<PyTypeObject*>(type.ptr());
}

}  // namespace

std::int64_t within64(const Whole& w, const Arg& a) {
    if (!w.fits()) tooLarge(a, w.text());
    return w.held();
}

// ---- truth values and text --------------------------------------------------------------------

bool truth(nb::handle h) {
    int r = PyObject_IsTrue(h.ptr());
    if (r < 0) raisePythonError();
    return r == 1;
}

std::string textArg(nb::handle h, const Arg& a) {
    const bool ok =
        a.form == Arg::Form::Declared ? PyUnicode_CheckExact(h.ptr()) : PyUnicode_Check(h.ptr());
    if (!ok) refuseArg(a, "str", "str", h);
    return textOf(h);
}

std::optional<std::string> optionalText(nb::handle h, const Arg& a) {
    if (h.is_none()) return std::nullopt;
    return textArg(h, a);
}

// ---- numbers ----------------------------------------------------------------------------------

double realOf(nb::handle h, const Arg& a) {
    double d = 0;
    if (detail::floatValue(h.ptr(), d)) return d;
    if (PyErr_Occurred()) raisePythonError();  // what the object's conversion raised
    if (a.form == Arg::Form::Python) throw TypeError("must be real number, not " + typeName(h));
    refuseArg(a, "a number", "float", h);
}

Whole wholeOf(nb::handle h, const Arg& a) {
    PyObject* o = h.ptr();
    if (PyLong_Check(o)) return wholeOfInt(o);
    if (a.form == Arg::Form::Python || PyIndex_Check(o))
        return wholeOfInt(checked(PyNumber_Index(o)).ptr());
    refuseArg(a, "int", "int", h);
}

std::int64_t int64Of(nb::handle h, const Arg& a) {
    return within64(wholeOf(h, a), a);
}

Whole truncatedOf(nb::handle h, const Arg& a) {
    PyObject* o = h.ptr();
    if (PyLong_Check(o)) return wholeOfInt(o);
    if (PyFloat_Check(o)) return wholeOfFloat(PyFloat_AS_DOUBLE(o));
    if (PyIndex_Check(o)) return wholeOfInt(checked(PyNumber_Index(o)).ptr());
    if (intTakes(o)) return wholeOfInt(checked(PyNumber_Long(o)).ptr());
    refuseArg(a, "a number", "int", h);
}

std::int64_t truncatedInt64Of(nb::handle h, const Arg& a) {
    if (PyFloat_Check(h.ptr())) {  // a float beyond 64 bits is named as Python prints it
        const double d = PyFloat_AS_DOUBLE(h.ptr());
        const Whole w = wholeOfFloat(d);
        if (!w.fits()) tooLarge(a, support::floatRepr(d));
        return w.held();
    }
    return within64(truncatedOf(h, a), a);
}

Whole intOf(nb::handle h) {
    PyObject* o = h.ptr();
    if (PyLong_Check(o)) return wholeOfInt(o);
    if (PyFloat_Check(o)) return wholeOfFloat(PyFloat_AS_DOUBLE(o));
    return wholeOfInt(checked(PyNumber_Long(o)).ptr());
}

std::optional<support::Value> numberGiven(nb::handle h) {
    PyObject* o = h.ptr();
    if (PyBool_Check(o)) return support::Value(o == Py_True);
    if (PyLong_Check(o)) return wholeOfInt(o).exact();
    if (PyIndex_Check(o)) return wholeOfInt(checked(PyNumber_Index(o)).ptr()).exact();
    if (!PyFloat_Check(o) && isNumpyBool(o)) return support::Value(truth(h));
    double d = 0;
    if (detail::floatValue(o, d)) return support::Value(d);
    if (PyErr_Occurred()) raisePythonError();
    return std::nullopt;
}

support::Value numberOrValue(nb::handle h, ByFloat byFloat) {
    PyObject* o = h.ptr();
    if (byFloat == ByFloat::No && !PyLong_Check(o) && !PyFloat_Check(o) && !PyIndex_Check(o))
        return toValue(h);  // the core refuses what is no number
    if (byFloat == ByFloat::First && !PyLong_Check(o)) {
        double d = 0;
        if (detail::floatValue(o, d)) return support::Value(d);
        if (PyErr_Occurred()) raisePythonError();
        return toValue(h);
    }
    if (std::optional<support::Value> v = numberGiven(h)) return std::move(*v);
    return toValue(h);
}

std::optional<std::int64_t> exactInt64(nb::handle h) {
    std::int64_t v = 0;
    if (PyLong_CheckExact(h.ptr()) && detail::int64Value(h.ptr(), v)) return v;
    return std::nullopt;
}

double realOfNumber(const support::Value& number) {
    return number.isInteger() ? support::pyIntToFloat(number) : number.asFloat();
}

support::Value numberOf(nb::handle h, const Arg& a) {
    if (std::optional<support::Value> v = numberGiven(h)) return std::move(*v);
    refuseArg(a, "a number", "float", h);
}

nb::int_ indexOf(nb::handle h) {
    return nb::borrow<nb::int_>(checked(PyNumber_Index(h.ptr())));
}

int intArg(nb::handle h) {
    return cInt(wholeOf(h).held());
}

int cInt(std::int64_t v) {
    if (v < INT_MIN || v > INT_MAX) throw OverflowError("Python int too large to convert to C int");
    return static_cast<int>(v);
}

// ---- enumerations -----------------------------------------------------------------------------

std::int64_t enumValue(nb::handle h, const support::EnumInfo& info, const char* func,
                       const char* arg) {
    nb::handle type = pyEnumType(info);
    // A member's value is read once and kept (members live as long as their class).
    if (type.is_valid() && h.type().is(type)) return enumMemberValue(info, h);
    if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) {
        const Whole n = wholeOf(h);
        const bool ok = n.fits() && (info.isFlag() ? info.isValidFlagCombination(n.held())
                                                   : info.hasValue(n.held()));
        if (!ok) throw ValueError(textOf(nb::repr(h)) + " is not a valid " + info.name);
        return n.held();
    }
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be " + info.name +
                    ", not " + typeName(h));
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
