// The antenna-kit fields of the table module (row keys of a kit file and keys of a kit info
// map); the beam-table enumerations live with the beam tables (beam_table.h). Member names are
// what files and maps hold, so they are written exactly as scripts see them.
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
