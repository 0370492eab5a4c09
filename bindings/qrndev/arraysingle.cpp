// qrndev.arraysingle: the beamformer box StrellOne and its band classes, made from their records
// (see box_classes.h).
#include "qrndev/box_classes.h"
#include "support/binding.h"

namespace quelvor::bindings {

void bindArraysingle(nb::module_& m) {
    nb::object strell = nb::module_::import_("quelvor._native.qrndev.arraybase").attr("Strell");
    const arraycard::BoxForm& form = arraycard::strellOneForm();
    nb::object base = makeBoxClass(m, strell, form, nullptr,
                                   "Single beamformer box: four boards of one 4-channel IC each on "
                                   "one control chain, written in the order 3, 2, 1, 0.");
    for (const arraycard::BoxVariant& v : arraycard::boxVariants())
        if (v.form == &form) makeBoxClass(m, base, form, &v, "StrellOne of one band.");
}

}  // namespace quelvor::bindings
