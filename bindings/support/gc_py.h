// Garbage-collector support. Bound classes that hold Python objects from C++ (a result's
// payload, a web callback): their tp_traverse visits what they own, so reference cycles through
// them are collected. A Python object is visited only through a holder that owns the only core
// reference to it (a shared holder would be counted twice), whether the core holds it as a
// foreign object or as a bound object that a script made (a result used as another's payload).
// And new containers, kept out of the collector's sight until they are whole.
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
// A new list or tuple kept out of the collector's sight while its slots are filled. Until then
// it holds empty slots (or items whose references are not yet counted), and filling a slot can
// run Python code (the first use of an enumeration's member, a finaliser that an allocation sets
// off, a profiler's hook), which lets other threads run: one that walks gc.get_objects() would
// reach the container and read or change it before it is whole. Nothing else refers to it yet,
// so while the collector does not list it, nothing can reach it. whole() shows it again once
// every slot is filled; a container dropped before that is released as it is. A container the
// collector did not list to begin with (the empty tuple) is left alone.
class UnseenWhileFilled {
public:
    explicit UnseenWhileFilled(PyObject* container)
        : obj_(PyObject_GC_IsTracked(container) ? container : nullptr) {
        if (obj_) PyObject_GC_UnTrack(obj_);
    }
    UnseenWhileFilled(const UnseenWhileFilled&) = delete;
    UnseenWhileFilled& operator=(const UnseenWhileFilled&) = delete;

    void whole() {
        if (obj_) PyObject_GC_Track(obj_);
        obj_ = nullptr;
    }

private:
    PyObject* obj_;
};

// The instance dictionary of a bound class with dynamic attributes.
int visitInstanceDict(PyObject* self, visitproc visit, void* arg);
void clearInstanceDict(PyObject* self);
// True when v holds a Python object anywhere (tp_clear then drops it).
bool holdsPython(const support::Value& v);

}  // namespace quelvor::bindings
