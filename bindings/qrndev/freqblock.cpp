// quelvor._native.qrndev.freqblock: the small up/down-converter box Sorvu, a UDConverter with
// the box's and the module's serial numbers and the LO source.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/freqblock/sorvu.h"
#include "qrndev/freqshift_py.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using freqblock::Sorvu;
using qrnpublic::UD_LO_CONFIG;
using qrnpublic::UD_SN_TYPE;

// Defines the Sorvu class on m through bindConverterBox and adds three operations to it. Each
// Python argument arrives as a bare nb::handle, so converting it and any refusal message are left
// to toEnum and truth rather than to nanobind's own casting.
void bindFreqblock(nb::module_& m) {
    // The class object that bindConverterBox returns is kept so that the box's own operations can
    // be chained onto it below.
    auto cls = bindConverterBox<Sorvu>(
        m, "Sorvu",
        "The small up/down-converter box: the converter's text commands, boot-loader updates, a "
        "100 MHz external reference, serial numbers of box and module, and the LO source.");
    // Because the parameter is declared with .none(), nanobind lets None through to the lambda
    // instead of refusing it. The default is the UD_SN_TYPE::WENDLE member, which the sig text
    // spells out for Python readers.
    cls.def(
           "querySN",
           [](Sorvu& d, nb::handle snType) {
               // The method name and the Python parameter name go to toEnum so that a rejected
               // value is reported as querySN's sn_type.
               return d.querySN(toEnum<UD_SN_TYPE>(snType, "querySN", "sn_type"));
           },
           "sn_type"_a.none() = UD_SN_TYPE::WENDLE,
           nb::sig("def querySN(self, sn_type: quelvor.QRNPublic.UD_SN_TYPE | int = "
                   "quelvor.QRNPublic.UD_SN_TYPE.WENDLE) -> quelvor.commonkit.RetType"),
           "Reads a serial number of the box (sn_type: which one). RetData (OK): the serial "
           "number text. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getLOConfig", [](Sorvu& d, nb::handle asInt) { return d.getLOConfig(truth(asInt)); },
            "returnIntValue"_a.none() = false,
            nb::sig(
                "def getLOConfig(self, returnIntValue: bool = False) -> quelvor.commonkit.RetType"),
            "Reads the LO configuration. RetData (OK): {\"lo\": UD_LO_CONFIG member} (its "
            "integer with returnIntValue); ValueError for a reply that names "
            "none. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setLOConfig",
            [](Sorvu& d, nb::handle config) {
                // config has no default, so a call must give it. A member or its integer both pass
                // through toEnum, and another value is refused there, naming setLOConfig and
                // config.
                return d.setLOConfig(toEnum<UD_LO_CONFIG>(config, "setLOConfig", "config"));
            },
            "config"_a.none(),
            nb::sig("def setLOConfig(self, config: quelvor.QRNPublic.UD_LO_CONFIG | int) -> "
                    "quelvor.commonkit.RetType"),
            "Sets the LO configuration (UD_LO_CONFIG member or value; ValueError for another "
            "value). Returns OK. " QUELVOR_DOC_LINK_RESULT);
}

}  // namespace quelvor::bindings
