// Public enumerations of the multi-panel beamformer family: the polarisation-synthesis phases and
// the converter's PLO lock state and reference source. Kept apart from QRNPublic.h so that each
// family adds its own enumerations without touching the shared list.
#pragma once

#include "support/enums.h"

namespace quelvor::qrnpublic {

// The phase difference vertical minus horizontal, in degrees, of the named syntheses.
#define QUELVOR_POL_SYN_MEMBERS(X) \
    X(FORWARD, 0)                  \
    X(BACKWARD, 180)               \
    X(RIGHT_HAND_CIRCULAR, 90)     \
    X(LEFT_HAND_CIRCULAR, 270)
QUELVOR_DECLARE_ENUM(POLAR_SYNTHESIS, int, QUELVOR_POL_SYN_MEMBERS)

// Lock state of the converter's phase-locked oscillator, as the device reports it.
#define QUELVOR_UD_PLO_MEMBERS(X) \
    X(UNLOCK, 0)                  \
    X(LOCK, 1)
QUELVOR_DECLARE_ENUM(UD_PLO, int, QUELVOR_UD_PLO_MEMBERS)

// Reference-clock source, as the device reports and takes it.
#define QUELVOR_UD_REF_MEMBERS(X) \
    X(INTERNAL, 0)                \
    X(EXTERNAL, 1)
QUELVOR_DECLARE_ENUM(UD_REF, int, QUELVOR_UD_REF_MEMBERS)

}  // namespace quelvor::qrnpublic
