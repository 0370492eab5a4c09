// Argument readings of the dual-polarisation box's bindings.
#include "qrndev/duo_args.h"

#include <string>

#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/interrupt_py.h"
#include "support/pytext.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using support::Value;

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
        checkTaken(held);
        items.push_back(numberOrValue(held));
        if (items.size() > 2) break;
    }
    if (PyErr_Occurred()) throw nb::python_error();
    return steershapes::unpackAngle(items);
}

support::Value integerAsIs(nb::handle h) {
    if (PyLong_Check(h.ptr()) && !enumInfoOfType(h.type())) return wholeOf(h).exact();
    return toValue(h);
}

support::Value boxEntryArg(nb::handle h) {
    if (!PyUnicode_Check(h.ptr()) && PyIndex_Check(h.ptr())) return wholeOf(h).exact();
    return toValue(h);
}

support::Value modeValue(nb::handle h) {
    if (PyLong_Check(h.ptr())) return integerAsIs(h);
    (void)nb::hash(h);  // a table's key: an unhashable value raises here
    return keepValue(h);
}

support::Whole givenArg(nb::handle h) {
    if (const support::EnumInfo* info = enumInfoOfType(h.type()))
        return support::Whole(enumMemberValue(*info, h));
    // Beyond 64 bits the value is held at the nearest bound, outside every range: the refusal
    // names the argument as given.
    return intOf(h).namedAs(strOf(h));
}

arraydual::TMode tmodeArg(nb::handle h) {
    const std::int64_t v = truncatedInt64Of(h.attr("value"), Arg::declared("tmode"));
    if (v < INT32_MIN || v > INT32_MAX)
        throw OverflowError("Python int too large to convert to C int");
    return static_cast<arraydual::TMode>(v);
}

}  // namespace quelvor::bindings
