// quelvor._native.qrndev.arraybase, numeric part: the enumerations of the beamformer boxes
// (_ICMode, TCField, _ChField).
#include "qrndev/arraybase/layout.h"
#include "support/binding.h"
#include "support/declared_def_py.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

namespace ab = arraybase;

void bindArraybaseNumeric(nb::module_& m) {
    bindEnum<ab::ICMode>(m, "The RF mode of a beamformer IC as the chain commands carry it.");
    bindEnum<ab::TCField>(m, "The four temperature-compensation values of one IC.");
    auto chField = bindEnum<ab::ChField>(m, "The fields of a channel configuration.");
    // The text form of a channel field is its bare name ("GAIN"), as the stores key it.
    chField.attr("__str__") =
        nb::cpp_function([](nb::handle self) { return self.attr("name"); }, nb::is_method(),
                         nb::name("__str__"), nb::scope(placeOf(chField)));
}

}  // namespace quelvor::bindings
