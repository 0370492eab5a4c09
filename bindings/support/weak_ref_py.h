// The object a weak reference refers to, taken as a strong reference at once, so that no
// borrowed reference to it is kept across code that can run Python (and let it go). The
// interpreter's own reading for each version: PyWeakref_GetRef from 3.13 on, where
// PyWeakref_GetObject is deprecated; before it, PyWeakref_GetObject's borrowed reference made a
// strong one before anything else runs.
#pragma once

#include <Python.h>

#include "support/binding.h"

namespace quelvor::bindings {

// ref's object, or an invalid object when it is gone. A ref that is no weak reference reads as
// gone (the interpreter's error cleared): the callers hold only references they made.
inline nb::object weakTarget(PyObject* ref) {
#if PY_VERSION_HEX >= 0x030D0000
    PyObject* target = nullptr;
    if (PyWeakref_GetRef(ref, &target) < 0) {
        PyErr_Clear();
        return {};
    }
    return nb::steal(target);
#else
    PyObject* target = PyWeakref_GetObject(ref);
    if (!target) {
        PyErr_Clear();
        return {};
    }
    if (target == Py_None) return {};
    return nb::borrow(target);
#endif
}

}  // namespace quelvor::bindings
