// The public enumeration module.
#include "QRNPublic.h"

#include "support/binding.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

using namespace quelvor::qrnpublic;

void bindQRNPublic(nb::module_& m) {
    bindEnum<RetCode>(m, "Result codes of the library's operations.");
    bindEnum<DevInterface>(m, "Device interfaces; members combine into a set.");
    bindEnum<QRNDevType>(m, "Device types, as scan records carry them.");
    bindEnum<ScanFilter>(m, "Which scanned devices getScanInfo gives.");
    bindEnum<RFMode>(m, "RF mode of a single-polarisation beamformer.");
    bindEnum<BeamType>(m, "Kind of a stored beam: steered beam or per-channel configuration.");
}

}  // namespace quelvor::bindings
