// Garbage-collector support for bound classes that hold Python objects from C++ (a result's
// payload, a web callback): their tp_traverse visits what they own, so reference cycles through
// them are collected. A Python object is visited only through a holder that owns the only core
// reference to it (a shared holder would be counted twice).
#pragma once

#include <Python.h>

#include <memory>

#include "support/value.h"
#include "support/value_py.h"

namespace quelvor::bindings {

// Visits the Python objects that v owns alone, at any depth.
int visitValue(const support::Value& v, visitproc visit, void* arg);
// Visits the Python object of a core object that stands for one (a PyHeld), when `owner` is its
// only owner. Takes the holder itself: a converted copy would count as a second owner.
template <class T>
int visitHeld(const std::shared_ptr<T>& owner, visitproc visit, void* arg) {
    if (!owner || owner.use_count() != 1) return 0;
    if (auto* held = dynamic_cast<const PyHeld*>(owner.get())) {
        PyObject* obj = held->held();
        Py_VISIT(obj);
    }
    return 0;
}
// The instance dictionary of a bound class with dynamic attributes.
int visitInstanceDict(PyObject* self, visitproc visit, void* arg);
void clearInstanceDict(PyObject* self);
// True when v holds a Python object anywhere (tp_clear then drops it).
bool holdsPython(const support::Value& v);

}  // namespace quelvor::bindings
