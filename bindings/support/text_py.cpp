/*
 * Converts text and paths between Python str objects and std::string. textOf and strOf keep a lone
 * surrogate as its three-byte form, and pyText turns such bytes back into a str. utf8Of and
 * utf8StrOf demand strict UTF-8, and fsPathOf and pyPath use the file system's encoding. Each
 * failed CPython call is thrown as nb::python_error carrying Python's pending exception.
 */
#include "support/text_py.h"

#include <Python.h>

#include "support/errors.h"
#include "support/pytext.h"
#include "support/type_names_py.h"

namespace quelvor::bindings {

std::string textOf(nb::handle str) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size))
        return std::string(data, static_cast<std::size_t>(size));
    // Only an encode error means a lone surrogate; any other failure, such as running out of
    // memory, is rethrown unchanged.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
    PyErr_Clear();  // lone surrogates: kept in their three-byte form
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(str.ptr(), "utf-8", "surrogatepass"));
    if (!bytes.is_valid()) throw nb::python_error();
    return std::string(PyBytes_AS_STRING(bytes.ptr()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

nb::str pyText(std::string_view text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (s) return nb::steal<nb::str>(s);
    // The bytes are not valid UTF-8. The pending error is cleared, and decodeText's code points
    // build the str instead.
    PyErr_Clear();
    const std::u32string cps = support::decodeText(text);
    s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(),
                                  static_cast<Py_ssize_t>(cps.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

std::string strOf(nb::handle obj) {
    nb::object s = nb::steal(PyObject_Str(obj.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return textOf(s);
}

std::string utf8Of(nb::handle str) {
    if (!PyUnicode_Check(str.ptr())) {
        PyTypeObject* type = Py_TYPE(str.ptr());
        // A type of the binding library is named as Python names that kind of object, e.g.
        // builtin_function_or_method.
        throw TypeError("expected str, got " +
                        std::string(pythonNameOfBindingType(type).value_or(type->tp_name)));
    }
    Py_ssize_t size = 0;
    // Unlike textOf, a lone surrogate fails here with UnicodeEncodeError.
    const char* data = PyUnicode_AsUTF8AndSize(str.ptr(), &size);
    if (!data) throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

std::string utf8StrOf(nb::handle obj) {
    nb::object s = nb::steal(PyObject_Str(obj.ptr()));
    if (!s.is_valid()) throw nb::python_error();
    return utf8Of(s);
}

std::string fsPathOf(nb::handle obj) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(obj.ptr(), &bytes)) throw nb::python_error();
    // Owning the new reference from PyUnicode_FSConverter releases the bytes object once they are
    // copied.
    nb::object owned = nb::steal(bytes);
    return std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
}

nb::str pyPath(std::string_view path) {
    PyObject* s =
        PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (!s) throw nb::python_error();
    return nb::steal<nb::str>(s);
}

}  // namespace quelvor::bindings
