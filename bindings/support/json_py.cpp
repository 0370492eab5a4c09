/*
 * Turns a json.loads argument into UTF-8 text and builds Python objects from the core reader's
 * callbacks. jsonInputOf decodes bytes with the codec the core picks. PyJsonBuilder keeps a stack
 * of open containers, and place puts each new value into the innermost one, under its pending key
 * for a dict, or makes it the root when none is open. Keys go through a memo dict so that equal
 * keys share one str, and non-finite floats are made once per builder.
 */
#include "support/json_py.h"

#include <Python.h>

#include <cmath>
#include <string>

#include "support/coerce.h"
#include "support/errors.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

// A new reference from the C API, or the Python error it set.
nb::object made(PyObject* obj) {
    // The C API constructors used here return null with an error set on failure, so the error is
    // raised before steal would take ownership of a null pointer.
    if (!obj) throw nb::python_error();
    return nb::steal(obj);
}

}  // namespace

JsonInput jsonInputOf(nb::handle obj) {
    if (PyUnicode_Check(obj.ptr())) return {textOf(obj), support::JsonOrigin::Str};
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_Check(obj.ptr())) {
        data = PyBytes_AS_STRING(obj.ptr());
        size = PyBytes_GET_SIZE(obj.ptr());
    } else if (PyByteArray_Check(obj.ptr())) {
        data = PyByteArray_AS_STRING(obj.ptr());
        size = PyByteArray_GET_SIZE(obj.ptr());
    } else {
        throw TypeError("the JSON object must be str, bytes or bytearray, not " + typeName(obj));
    }
    const char* codec =
        support::jsonEncodingOf(std::string_view(data, static_cast<std::size_t>(size)));
    // The surrogatepass handler lets lone surrogates decode, as json.loads does for bytes, where
    // the strict handler would raise.
    nb::object text = made(PyUnicode_Decode(data, size, codec, "surrogatepass"));
    return {textOf(text), support::JsonOrigin::Bytes};
}

void PyJsonBuilder::place(nb::handle value) {
    if (open_.empty()) {
        root_ = nb::borrow(value);
        return;
    }
    const Frame& f = open_.back();
    // For a dict, the frame's key was set by the key call just before; PyDict_SetItem with a
    // repeated key replaces the value but keeps the key's first position.
    const int failed = f.isMap ? PyDict_SetItem(f.container.ptr(), f.key.ptr(), value.ptr())
                               : PyList_Append(f.container.ptr(), value.ptr());
    if (failed) throw nb::python_error();
}

void PyJsonBuilder::open(nb::object container, bool isMap) {
    // The container is placed in its parent before it is pushed, so it is attached (or becomes the
    // root) while still empty and then filled in place.
    place(container);
    open_.push_back(Frame{std::move(container), nb::object(), isMap});
}

void PyJsonBuilder::null() {
    place(Py_None);
}

void PyJsonBuilder::boolean(bool b) {
    place(b ? Py_True : Py_False);
}

void PyJsonBuilder::integer(std::int64_t n) {
    place(made(PyLong_FromLongLong(n)));
}

void PyJsonBuilder::bigInteger(std::string_view decimal) {
    place(made(PyLong_FromString(std::string(decimal).c_str(), nullptr, 10)));
}

void PyJsonBuilder::real(double x) {
    if (std::isfinite(x)) {
        place(made(PyFloat_FromDouble(x)));
        return;
    }
    // Index 0 holds NaN, 1 holds +Infinity and 2 holds -Infinity; each is made on first use and
    // the same object is placed at every later occurrence.
    nb::object& shared = constants_[std::isnan(x) ? 0 : x > 0 ? 1 : 2];
    if (!shared.is_valid()) shared = made(PyFloat_FromDouble(x));
    place(shared);
}

void PyJsonBuilder::text(std::string_view s) {
    place(pyText(s));
}

void PyJsonBuilder::startList() {
    open(made(PyList_New(0)), false);
}

void PyJsonBuilder::endList() {
    open_.pop_back();
}

void PyJsonBuilder::startMap() {
    open(made(PyDict_New()), true);
}

void PyJsonBuilder::key(std::string_view s) {
    if (!memo_.is_valid()) memo_ = made(PyDict_New());
    nb::str fresh = pyText(s);
    // SetDefault returns the str already stored for equal text, or stores and returns fresh; the
    // reference it returns is borrowed, hence nb::borrow.
    PyObject* shared = PyDict_SetDefault(memo_.ptr(), fresh.ptr(), fresh.ptr());
    if (!shared) throw nb::python_error();
    open_.back().key = nb::borrow(shared);
}

void PyJsonBuilder::endMap() {
    open_.pop_back();
}

}  // namespace quelvor::bindings
