// Garbage-collector support for bound classes that hold Python objects from C++ (a result's
// payload, a web callback): their tp_traverse visits what they own, so reference cycles through
// them are collected. A Python object is visited only through a holder that owns the only core
// reference to it (a shared holder would be counted twice), whether the core holds it as a
// foreign object or as a bound object that a script made (a result used as another's payload).
#pragma once

#include <Python.h>
#include <nanobind/stl/shared_ptr.h>

#include <memory>

#include "support/value.h"
#include "support/value_py.h"

namespace quelvor::bindings {

// Visits the Python objects that v owns alone, at any depth.
int visitValue(const support::Value& v, visitproc visit, void* arg);
// The Python object that the holder `owner` keeps alive by itself: that of a core object that
// stands for one (a PyHeld), or the instance of a bound object that came from Python (its
// shared holder owns a reference to it). Null when there is none, or when other holders share
// it: each reference may be reported to the collector once only.
template <class T>
PyObject* ownedPyObject(const std::shared_ptr<T>& owner) {
    if (!owner || owner.use_count() != 1) return nullptr;
    if (auto* held = dynamic_cast<const PyHeld*>(owner.get())) return held->held();
    if (auto* d = std::get_deleter<nanobind::detail::py_deleter>(owner)) return d->o;
    return nullptr;
}
// Visits that object. Takes the holder itself: a converted copy would count as a second owner.
template <class T>
int visitHeld(const std::shared_ptr<T>& owner, visitproc visit, void* arg) {
    PyObject* obj = ownedPyObject(owner);
    Py_VISIT(obj);
    return 0;
}
// The instance dictionary of a bound class with dynamic attributes.
int visitInstanceDict(PyObject* self, visitproc visit, void* arg);
void clearInstanceDict(PyObject* self);
// True when v holds a Python object anywhere (tp_clear then drops it).
bool holdsPython(const support::Value& v);

}  // namespace quelvor::bindings
