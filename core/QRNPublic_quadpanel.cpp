// Member tables of the multi-panel family's public enumerations (QRNPublic_quadpanel.h).
#include "QRNPublic_quadpanel.h"

namespace quelvor::qrnpublic {

QUELVOR_DEFINE_ENUM(POLAR_SYNTHESIS, "POLAR_SYNTHESIS", "QRNPublic", Enum, QUELVOR_POL_SYN_MEMBERS)
QUELVOR_DEFINE_ENUM(UD_PLO, "UD_PLO", "QRNPublic", Enum, QUELVOR_UD_PLO_MEMBERS)
QUELVOR_DEFINE_ENUM(UD_REF, "UD_REF", "QRNPublic", Enum, QUELVOR_UD_REF_MEMBERS)

}  // namespace quelvor::qrnpublic
