// The Python classes of the beamformer-box forms and bands: the model classes of Strell
// (bindModelClass, bindings/support/device_class.h), one per record. Shared by the three modules
// that hold the forms (arraycard, arraymini, arraysingle); defined in arraycard.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>

#include "qrndev/arraycard/box_variants.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// Makes the class of a form (base: Strell), runs formSetUp on it (the form's own operations),
// then makes the classes of the form's bands (base: the form's class), all set on m; returns
// the form's class.
nb::object bindBoxClasses(nb::module_& m, const arraycard::BoxForm& form, const char* formDoc,
                          const char* bandDoc,
                          const std::function<void(nb::handle)>& formSetUp = {});

}  // namespace quelvor::bindings
