#include "qrndev/calibstore/enums.h"

namespace quelvor::qrndev::calibstore {

QUELVOR_DEFINE_ENUM(AAKitField, "AAKitField", "qrndev.calibstore", Enum, QUELVOR_AAKITFIELD_MEMBERS)
QUELVOR_DEFINE_ENUM(BTModeFilter, "BTModeFilter", "qrndev.calibstore", Flag,
                    QUELVOR_BTMODEFILTER_MEMBERS)
QUELVOR_DEFINE_ENUM(BTSetOption, "BTSetOption", "qrndev.calibstore", Flag,
                    QUELVOR_BTSETOPTION_MEMBERS)
QUELVOR_DEFINE_ENUM(BTField, "BTField", "qrndev.calibstore", Enum, QUELVOR_BTFIELD_MEMBERS)
QUELVOR_DEFINE_ENUM(BTBeamField, "BTBeamField", "qrndev.calibstore", Enum,
                    QUELVOR_BTBEAMFIELD_MEMBERS)

}  // namespace quelvor::qrndev::calibstore
