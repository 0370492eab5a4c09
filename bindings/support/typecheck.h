// Entry checks of the operations whose parameters are declared as a map or a list: they take only
// an object of exactly that type. A refusal is a TypeError naming the argument, the expected type
// and the given one, raised before the operation does anything. (Declared text and numbers are
// read by the readers of support/coerce.h, in the same words.)
#pragma once

#include <nanobind/nanobind.h>

#include "support/coerce.h"

namespace quelvor::bindings {

inline void exactDict(nb::handle h, const char* arg) {
    if (!PyDict_CheckExact(h.ptr())) wrongKind(arg, "dict", h);
}

inline void exactList(nb::handle h, const char* arg) {
    if (!PyList_CheckExact(h.ptr())) wrongKind(arg, "list", h);
}

}  // namespace quelvor::bindings
