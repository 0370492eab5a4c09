// The antenna-kit fields: row keys of a kit file and keys of a kit info map. Member names are
// what files and maps hold, so they are written exactly as scripts see them. (The beam-table
// enumerations of the same module live with the beam-pattern store, beam_table.h.)
#pragma once

#include "support/enums.h"

namespace quelvor::qrndev::calibstore {

#define QUELVOR_AAKITFIELD_MEMBERS(X) \
    X(AAKIT_NAME, 0)                  \
    X(DEV_TYPE, 1)                    \
    X(TYPE, 2)                        \
    X(SPACING, 3)                     \
    X(STEERING_H, 4)                  \
    X(STEERING_V, 5)                  \
    X(OFFSET_TX, 6)                   \
    X(OFFSET_RX, 7)
QUELVOR_DECLARE_ENUM(AAKitField, int, QUELVOR_AAKITFIELD_MEMBERS)

}  // namespace quelvor::qrndev::calibstore
