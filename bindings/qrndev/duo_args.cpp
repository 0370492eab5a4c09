// Argument readings of the dual-polarisation box's bindings.
#include "qrndev/duo_args.h"

#include <cmath>
#include <string>

#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/interrupt_py.h"
#include "support/pytext.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using support::Value;

void wrongKind(const char* arg, const char* expected, nb::handle given) {
    throw TypeError(std::string("Argument '") + arg + "' has incorrect type (expected " + expected +
                    ", got " + typeName(given) + ")");
}

namespace {

nb::object checked(PyObject* o) {
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

bool isText(nb::handle h) {
    return PyUnicode_Check(h.ptr()) || PyBytes_Check(h.ptr()) || PyByteArray_Check(h.ptr());
}

bool isInstanceOf(nb::handle h, const char* abc) {
    nb::object type = nb::module_::import_("numbers").attr(abc);
    const int r = PyObject_IsInstance(h.ptr(), type.ptr());
    if (r < 0) raisePythonError();
    return r == 1;
}

bool isNumber(nb::handle h) {
    if (PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr())) return true;
    return isInstanceOf(h, "Number");
}

// An object whose type converts to float (its __float__ or __index__).
bool hasFloatConversion(nb::handle h) {
    const PyNumberMethods* n = Py_TYPE(h.ptr())->tp_as_number;
    return n && (n->nb_float || n->nb_index);
}

}  // namespace

Value numberValue(nb::handle h) {
    if (PyBool_Check(h.ptr())) return Value(h.ptr() == Py_True);
    if (PyLong_Check(h.ptr())) return toValue(checked(PyNumber_Long(h.ptr())));
    if (PyFloat_Check(h.ptr())) return Value(PyFloat_AsDouble(h.ptr()));
    if (isInstanceOf(h, "Real"))
        return Value(PyFloat_AsDouble(checked(PyNumber_Float(h.ptr())).ptr()));
    return toValue(h);
}

Value integerValue(nb::handle h, const char* arg) {
    if (PyLong_CheckExact(h.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (!overflow) return Value(static_cast<std::int64_t>(v));
    }
    if (PyLong_Check(h.ptr())) return toValue(checked(PyNumber_Long(h.ptr())));
    if (PyFloat_Check(h.ptr())) {
        const double d = PyFloat_AsDouble(h.ptr());
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        return toValue(checked(PyNumber_Long(h.ptr())));
    }
    if (PyIndex_Check(h.ptr())) return toValue(checked(PyNumber_Index(h.ptr())));
    if (!isText(h) && isNumber(h)) return toValue(checked(PyNumber_Long(h.ptr())));
    wrongKind(arg, "int", h);
}

std::int64_t integerArg(nb::handle h, const char* arg) {
    if (PyFloat_Check(h.ptr())) return truncatedOf(PyFloat_AS_DOUBLE(h.ptr()), arg);
    const Value v = integerValue(h, arg);
    if (v.kind() != support::Kind::Int)
        throw OverflowError(std::string("Argument '") + arg + "' is too large: " + support::str(v));
    return v.asInt();
}

support::Whole wholeArg(nb::handle h, const char* arg) {
    if (PyLong_CheckExact(h.ptr())) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(h.ptr(), &overflow);
        if (!overflow) return support::Whole(v);
    }
    if (PyFloat_Check(h.ptr())) {
        const double d = PyFloat_AS_DOUBLE(h.ptr());
        if (d > -0x1p63 && d < 0x1p63) return support::Whole(static_cast<std::int64_t>(d));
        return support::Whole::of(support::pyTruncToInt(d));  // Python's errors for nan and inf
    }
    return support::Whole::of(integerValue(h, arg));
}

double realArg(nb::handle h, const char* arg) {
    if (PyFloat_Check(h.ptr())) return PyFloat_AS_DOUBLE(h.ptr());
    // The object's own conversion runs as float() runs it; what it raises reaches the caller.
    if (!isText(h) &&
        (PyLong_Check(h.ptr()) || PyIndex_Check(h.ptr()) || (hasFloatConversion(h) && isNumber(h))))
        return PyFloat_AsDouble(checked(PyNumber_Float(h.ptr())).ptr());
    wrongKind(arg, "float", h);
}

std::optional<steershapes::Angle> angleArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    PyObject* it = PyObject_GetIter(h.ptr());
    if (!it) {
        // What the object's own __iter__ raised reaches the caller; only an object that cannot
        // be iterated at all gets unpacking's TypeError.
        if (Py_TYPE(h.ptr())->tp_iter || !PyErr_ExceptionMatches(PyExc_TypeError))
            raisePythonError();
        PyErr_Clear();
        throw TypeError("cannot unpack non-iterable " + typeName(h) + " object");
    }
    nb::object iter = nb::steal(it);
    support::List items;
    while (PyObject* item = PyIter_Next(iter.ptr())) {
        nb::object held = nb::steal(item);
        items.push_back(numberValue(held));
        if (items.size() > 2) break;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return steershapes::unpackAngle(items);
}

support::Value integerAsIs(nb::handle h) {
    if (PyLong_Check(h.ptr()) && !enumInfoOfType(h.type()))
        return toValue(checked(PyNumber_Long(h.ptr())));
    return toValue(h);
}

support::Value modeValue(nb::handle h) {
    if (PyLong_Check(h.ptr())) return integerAsIs(h);
    (void)nb::hash(h);  // a table's key: an unhashable value raises here
    return keepValue(h);
}

arraydual::Given givenArg(nb::handle h) {
    if (const support::EnumInfo* info = enumInfoOfType(h.type())) {
        const std::int64_t v = enumMemberValue(*info, h);
        return {v, std::to_string(v)};
    }
    const nb::object n = checked(PyNumber_Long(h.ptr()));
    // Beyond 64 bits the value is held at the nearest bound, outside every range: the
    // refusal names the argument as given.
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) raisePythonError();
    if (overflow != 0) v = overflow > 0 ? INT64_MAX : INT64_MIN;
    return {v, strOf(h)};
}

arraydual::TMode tmodeArg(nb::handle h) {
    const std::int64_t v = integerArg(h.attr("value"), "tmode");
    if (v < INT32_MIN || v > INT32_MAX)
        throw OverflowError("Python int too large to convert to C int");
    return static_cast<arraydual::TMode>(v);
}

}  // namespace quelvor::bindings
