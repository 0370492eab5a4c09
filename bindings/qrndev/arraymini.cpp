// qrndev.arraymini: the beamformer box StrellLite and its band classes, the model classes of
// their records (see box_classes.h).
#include "qrndev/box_classes.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindArraymini(nb::module_& m) {
    bindBoxClasses(m, arraycard::strellLiteForm(),
                   "Light beamformer box: one board of one 4-channel IC on one control chain.",
                   "StrellLite of one band.");
}

}  // namespace quelvor::bindings
