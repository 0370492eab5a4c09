/*
 * Defines the AAKitField enumeration from the member list declared with it.
 */
#include "qrndev/calibstore/enums.h"

namespace quelvor::qrndev::calibstore {

QUELVOR_DEFINE_ENUM(AAKitField, "AAKitField", "qrndev.calibstore", Enum, QUELVOR_AAKITFIELD_MEMBERS)

}  // namespace quelvor::qrndev::calibstore
