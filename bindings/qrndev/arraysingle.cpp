// qrndev.arraysingle: the beamformer box StrellOne and its band classes, the model classes of
// their records (see box_classes.h).
#include "qrndev/box_classes.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindArraysingle(nb::module_& m) {
    bindBoxClasses(m, arraycard::strellOneForm(),
                   "Single beamformer box: four boards of one 4-channel IC each on one control "
                   "chain, written in the order 3, 2, 1, 0.",
                   "StrellOne of one band.");
}

}  // namespace quelvor::bindings
