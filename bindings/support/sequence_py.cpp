#include "support/sequence_py.h"

#include "support/errors.h"

namespace quelvor::bindings {

Items::Items(nb::handle seq) {
    // tuple(seq): a tuple as it is, a list copied, anything else (a subclass too) by its own
    // iteration.
    PyObject* items =
        PyTuple_CheckExact(seq.ptr()) ? Py_NewRef(seq.ptr()) : PySequence_Tuple(seq.ptr());
    if (!items) throw nb::python_error();
    items_ = nb::steal(items);
}

DictItems::DictItems(nb::handle dict) {
    if (!PyDict_Check(dict.ptr())) throw TypeError("a dict is needed");
    PyObject* pairs = PyDict_Items(dict.ptr());
    if (!pairs) throw nb::python_error();
    pairs_ = nb::steal(pairs);
}

DepthGuard::DepthGuard(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw nb::python_error();
}

}  // namespace quelvor::bindings
