/*
 * Reads script containers into snapshots that bound code holds: Items turns any iterable into a
 * tuple, DictItems turns a dict into its list of pairs, and Taken holds an iterator. Each item
 * taken passes checkTaken, either one at a time as iteration yields it or in a single pass over
 * the whole snapshot when unbuiltMayExist() asks for it. Each failure reported by the interpreter
 * is thrown as nb::python_error with the error still set. DepthGuard throws the same way when the
 * interpreter's recursion limit is reached.
 */
#include "support/sequence_py.h"

#include "support/errors.h"
#include "support/instances_py.h"

namespace quelvor::bindings {

void checkTaken(nb::handle item) {
    requireBuiltWithin(item);
}

nb::object nextTaken(nb::handle it) {
    PyObject* item = PyIter_Next(it.ptr());
    if (!item) {
        // PyIter_Next returns null both at the end and on failure, and only a set error tells them
        // apart, so an empty object returned here means the iteration ended.
        if (PyErr_Occurred()) throw nb::python_error();
        return {};
    }
    nb::object held = nb::steal(item);
    checkTaken(held);
    return held;
}

Items::Items(nb::handle seq) {
    PyObject* o = seq.ptr();
    // tuple(seq): a tuple as it is, a list copied (their items looked at in one search), anything
    // else (a subclass too) by its own iteration, each item looked at as it comes.
    if (PyTuple_CheckExact(o) || PyList_CheckExact(o)) {
        PyObject* items = PyTuple_CheckExact(o) ? Py_NewRef(o) : PyList_AsTuple(o);
        if (!items) throw nb::python_error();
        items_ = nb::steal(items);
        if (unbuiltMayExist()) checkTaken(items_);
        return;
    }
    PyObject* it = PyObject_GetIter(o);
    if (!it) throw nb::python_error();
    nb::object iter = nb::steal(it);
    nb::object taken = nb::steal(PyList_New(0));
    if (!taken.is_valid()) throw nb::python_error();
    for (nb::object item = nextTaken(iter); item.is_valid(); item = nextTaken(iter))
        if (PyList_Append(taken.ptr(), item.ptr()) != 0) throw nb::python_error();
    PyObject* items = PyList_AsTuple(taken.ptr());
    if (!items) throw nb::python_error();
    items_ = nb::steal(items);
}

DictItems::DictItems(nb::handle dict) {
    if (!PyDict_Check(dict.ptr())) throw TypeError("a dict is needed");
    PyObject* pairs = PyDict_Items(dict.ptr());
    if (!pairs) throw nb::python_error();
    pairs_ = nb::steal(pairs);
    if (unbuiltMayExist()) checkTaken(pairs_);
}

Taken::Taken(nb::handle iterable) {
    PyObject* it = PyObject_GetIter(iterable.ptr());
    if (!it) throw nb::python_error();
    it_ = nb::steal(it);
}

DepthGuard::DepthGuard(const char* where) {
    if (Py_EnterRecursiveCall(where)) throw nb::python_error();
}

}  // namespace quelvor::bindings
