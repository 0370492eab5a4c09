// The public enumeration module.
#include "QRNPublic.h"

#include "support/binding.h"
#include "support/enums_py.h"

namespace quelvor::bindings {

using namespace quelvor::qrnpublic;

// Adds the shared enumerations to m, one bindEnum call per C++ enumeration, each with the text its
// Python class carries.
void bindQRNPublic(nb::module_& m) {
    // commonkit's binding reads RetCode from quelvor._native.QRNPublic and sets it as its own
    // RetCode, so this enumeration must be bound before that module loads.
    bindEnum<RetCode>(m, "Result codes of the library's operations.");
    bindEnum<DevInterface>(m, "Device interfaces; members combine into a set.");
    bindEnum<QRNDevType>(m, "Device types, as scan records carry them.");
    bindEnum<ScanFilter>(m, "Which scanned devices getScanInfo gives.");
    bindEnum<RFMode>(m, "RF modes of a beamformer.");
    bindEnum<CellRFMode>(m, "RF modes of the two-polarisation devices.");
    bindEnum<POLARIZATION>(m, "Polarisation planes; DUAL holds both.");
    bindEnum<BeamType>(m, "How a stored beam is set: by angle or channel by channel.");
}

}  // namespace quelvor::bindings
