/*
 * Defines the member tables of the shared public enumerations declared in QRNPublic.h. Each gets
 * its Python name, the QRNPublic module and its kind: integer enumeration, flag set or plain
 * enumeration.
 */
#include "QRNPublic.h"

namespace quelvor::qrnpublic {

QUELVOR_DEFINE_ENUM(RetCode, "RetCode", "QRNPublic", IntEnum, QUELVOR_RETCODE_MEMBERS)
QUELVOR_DEFINE_ENUM(DevInterface, "DevInterface", "QRNPublic", Flag, QUELVOR_DEVINTERFACE_MEMBERS)
QUELVOR_DEFINE_ENUM(QRNDevType, "QRNDevType", "QRNPublic", IntEnum, QUELVOR_QRNDEVTYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(ScanFilter, "ScanFilter", "QRNPublic", Enum, QUELVOR_SCANFILTER_MEMBERS)
QUELVOR_DEFINE_ENUM(RFMode, "RFMode", "QRNPublic", IntEnum, QUELVOR_RFMODE_MEMBERS)
QUELVOR_DEFINE_ENUM(BeamType, "BeamType", "QRNPublic", IntEnum, QUELVOR_BEAMTYPE_MEMBERS)

}  // namespace quelvor::qrnpublic
