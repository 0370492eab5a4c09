// Argument readings of the dual-polarisation box's bindings.
#include "qrndev/duo_args.h"

#include <cmath>
#include <string>

#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors.h"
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

bool isNumber(nb::handle h) {
    if (PyLong_Check(h.ptr()) || PyFloat_Check(h.ptr())) return true;
    nb::object number = nb::module_::import_("numbers").attr("Number");
    return PyObject_IsInstance(h.ptr(), number.ptr()) == 1;
}

}  // namespace

Value numberValue(nb::handle h) {
    if (PyBool_Check(h.ptr())) return Value(h.ptr() == Py_True);
    if (PyLong_Check(h.ptr())) return toValue(checked(PyNumber_Long(h.ptr())));
    if (PyFloat_Check(h.ptr())) return Value(PyFloat_AsDouble(h.ptr()));
    nb::object real = nb::module_::import_("numbers").attr("Real");
    if (PyObject_IsInstance(h.ptr(), real.ptr()) == 1)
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
    const Value v = integerValue(h, arg);
    if (v.kind() != support::Kind::Int)
        throw OverflowError(std::string("Argument '") + arg +
                            "' is too large: " + strOf(nb::repr(h)));
    return v.asInt();
}

double realArg(nb::handle h, const char* arg) {
    if (PyFloat_Check(h.ptr())) return PyFloat_AsDouble(h.ptr());
    if (!isText(h) && (PyLong_Check(h.ptr()) || isNumber(h) || PyIndex_Check(h.ptr()))) {
        PyObject* f = PyNumber_Float(h.ptr());
        if (f) return PyFloat_AsDouble(nb::steal(f).ptr());
        PyErr_Clear();
    }
    wrongKind(arg, "float", h);
}

bool switchArg(nb::handle h, const char* arg) {
    if (isText(h))
        throw TypeError(std::string("Argument '") + arg +
                        "' switches the device and takes a truth value, not " + typeName(h) + " " +
                        strOf(nb::repr(h)));
    return truth(h);
}

std::optional<steershapes::Angle> angleArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    PyObject* it = PyObject_GetIter(h.ptr());
    if (!it) {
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

qrnpublic::RFMode rfModeArg(nb::handle h, const char* arg) {
    const support::EnumInfo& info = support::infoOf<qrnpublic::RFMode>();
    for (qrnpublic::RFMode mode : {qrnpublic::RFMode::TX, qrnpublic::RFMode::RX})
        if (h.is(pyEnumMember(info, static_cast<std::int64_t>(mode)))) return mode;
    if (h.type().is(pyEnumType(info))) return toEnum<qrnpublic::RFMode>(h, "", arg);
    if (PyLong_Check(h.ptr())) {
        const nb::object n = checked(PyNumber_Long(h.ptr()));
        const std::int64_t v = nb::cast<std::int64_t>(n);
        if (!info.hasValue(v)) throw ValueError(std::to_string(v) + " is not a valid RFMode");
        return static_cast<qrnpublic::RFMode>(v);
    }
    wrongKind(arg, "RFMode", h);
}

arraydual::Given givenArg(nb::handle h) {
    if (const support::EnumInfo* info = enumInfoOfType(h.type())) {
        const std::int64_t v = enumMemberValue(*info, h);
        return {v, std::to_string(v)};
    }
    const nb::object n = checked(PyNumber_Long(h.ptr()));
    std::int64_t v;
    if (!nb::try_cast(n, v)) v = PyLong_AsDouble(n.ptr()) > 0 ? INT64_MAX : INT64_MIN;
    return {v, strOf(h)};
}

arraydual::TMode tmodeArg(nb::handle h) {
    std::int64_t v;
    if (PyLong_Check(h.ptr()))
        v = nb::cast<std::int64_t>(checked(PyNumber_Long(h.ptr())));
    else
        v = integerArg(h.attr("value"), "tmode");
    if (!support::infoOf<arraydual::TMode>().hasValue(v))
        throw ValueError(std::to_string(v) + " is not a valid _TMode");
    return static_cast<arraydual::TMode>(v);
}

}  // namespace quelvor::bindings
