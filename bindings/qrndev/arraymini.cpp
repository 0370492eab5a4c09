// qrndev.arraymini: the beamformer box StrellLite and its band classes, made from their records
// (see box_classes.h).
#include "qrndev/box_classes.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindArraymini(nb::module_& m) {
    nb::object strell = nb::module_::import_("quelvor._native.qrndev.arraybase").attr("Strell");
    const arraycard::BoxForm& form = arraycard::strellLiteForm();
    nb::object base =
        makeBoxClass(m, strell, form, nullptr,
                     "Light beamformer box: one board of one 4-channel IC on one control chain.");
    for (const arraycard::BoxVariant& v : arraycard::boxVariants())
        if (v.form == &form) makeBoxClass(m, base, form, &v, "StrellLite of one band.");
}

}  // namespace quelvor::bindings
