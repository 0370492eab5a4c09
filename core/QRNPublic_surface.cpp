/*
 * Defines the member table of IPMode as an integer enumeration.
 */
#include "QRNPublic_surface.h"

namespace quelvor::qrnpublic {

QUELVOR_DEFINE_ENUM(IPMode, "IPMode", "QRNPublic", IntEnum, QUELVOR_IPMODE_MEMBERS)

}  // namespace quelvor::qrnpublic
