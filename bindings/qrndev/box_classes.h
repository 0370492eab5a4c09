// The Python classes of the beamformer-box forms and bands, made from their records: each is a
// subclass of the bound Strell (or of its form) whose __init__ runs the base's and then applies
// the record in C++. Shared by the three modules that hold the forms (arraycard, arraymini,
// arraysingle); defined in arraycard.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include "qrndev/arraycard/box_variants.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// Makes the class of a form (base: Strell) or of a band (base: its form's class), sets it as an
// attribute of m and returns it.
nb::object makeBoxClass(nb::module_& m, nb::handle base, const arraycard::BoxForm& form,
                        const arraycard::BoxVariant* band, const char* doc);

}  // namespace quelvor::bindings
