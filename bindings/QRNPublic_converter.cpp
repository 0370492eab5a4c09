// The public enumerations of the up/down converters, added to quelvor.QRNPublic.
#include "QRNPublic_converter.h"

#include "support/binding.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

using namespace quelvor::qrnpublic;

// One bindEnum call per converter enumeration, each passing the C++ type and the docstring for its
// Python class; a further converter enumeration takes one more line here.
void bindQRNPublicConverter(nb::module_& m) {
    bindEnum<UDFreq>(m, "The quantities of a converter's frequency plan.");
    bindEnum<UD_REF>(m, "Reference clock source of a converter.");
    bindEnum<PikarState>(m,
                         "Converter state items a state query reads; ALL is the combined query.");
    bindEnum<PIKAR_SYS>(m, "System state of a converter.");
    bindEnum<UD_PLO>(m, "Lock state of a converter's PLO.");
    bindEnum<UDState>(m, "State items of the converter box; NO_SET stands for all.");
    bindEnum<UD_SN_TYPE>(m,
                         "Serial numbers of the small converter box: the box, its module, both.");
    bindEnum<UD_LO_CONFIG>(m, "LO source of the small converter box.");
}

}  // namespace quelvor::bindings
