// The public enumerations of the up/down converters: the frequency names, the reference source,
// the converter state items and their decoded values, the box's state items, the small box's
// serial-number selection and LO source. Values of the state enumerations are the decoded
// firmware values (a firmware value with bit 16 set is a fault and decodes to 16 - v, so 17 is
// -1); values that travel on a wire (UD_REF, UD_LO_CONFIG) never change once chosen.
#pragma once

#include "support/enums.h"

namespace quelvor::qrnpublic {

// The three quantities of a frequency plan; the member names key the frequency maps.
#define QUELVOR_UDFREQ_MEMBERS(X) X(UDFreq, 0) X(RFFreq, 1) X(IFFreq, 2)
QUELVOR_DECLARE_ENUM(UDFreq, int, QUELVOR_UDFREQ_MEMBERS)

// Reference source; also the reference a converter reports being locked to (UNLOCK: the
// firmware's fault value 17).
#define QUELVOR_UDREF_MEMBERS(X) X(INTERNAL, 0) X(EXTERNAL, 1) X(UNLOCK, -1)
QUELVOR_DECLARE_ENUM(UD_REF, int, QUELVOR_UDREF_MEMBERS)

// Which converter state items a query reads. ALL is a flag of its own (the combined query), not
// the combination of the three others.
#define QUELVOR_PIKARSTATE_MEMBERS(X) X(ALL, 8) X(SYSTEM, 1) X(PLO_LOCK, 2) X(REF_LOCK, 4)
QUELVOR_DECLARE_ENUM(PikarState, int, QUELVOR_PIKARSTATE_MEMBERS)

// The converter's system state.
#define QUELVOR_PIKARSYS_MEMBERS(X) X(NORMAL, 0) X(SYS_ERROR, -1)
QUELVOR_DECLARE_ENUM(PIKAR_SYS, int, QUELVOR_PIKARSYS_MEMBERS)

// The lock state of the converter's PLO.
#define QUELVOR_UDPLO_MEMBERS(X) X(LOCK, 0) X(UNLOCK, -1)
QUELVOR_DECLARE_ENUM(UD_PLO, int, QUELVOR_UDPLO_MEMBERS)

// The converter box's state items, one digit each in value order; NO_SET stands for all.
#define QUELVOR_UDSTATE_MEMBERS(X) \
    X(PLO_LOCK, 0)                 \
    X(CH1, 1)                      \
    X(CH2, 2)                      \
    X(OUT_10M, 3)                  \
    X(OUT_100M, 4)                 \
    X(SOURCE_100M, 5)              \
    X(LED_100M, 6)                 \
    X(PWR_5V, 7)                   \
    X(PWR_9V, 8)                   \
    X(NO_SET, 9)
QUELVOR_DECLARE_ENUM(UDState, int, QUELVOR_UDSTATE_MEMBERS)

// The small box's serial numbers: the box, the converter module inside it, or both.
#define QUELVOR_UDSNTYPE_MEMBERS(X) X(WENDLE, 1) X(PIKAR, 2) X(ALL, 3)
QUELVOR_DECLARE_ENUM(UD_SN_TYPE, int, QUELVOR_UDSNTYPE_MEMBERS)

// The small box's LO source; the value is what the box sends and takes.
#define QUELVOR_UDLOCONFIG_MEMBERS(X) \
    X(LO_CFG_INTERNAL, 0)             \
    X(LO_CFG_INTERNAL_OUT, 1)         \
    X(LO_CFG_EXTERNAL_IN, 2)
QUELVOR_DECLARE_ENUM(UD_LO_CONFIG, int, QUELVOR_UDLOCONFIG_MEMBERS)

}  // namespace quelvor::qrnpublic
