/*
 * Defines the member tables of the dual-polarisation box's enumerations and the text forms of
 * AngleRecord. Its Python type name follows its kind, and its repr names the two angles as that
 * type's fields.
 */
#include "QRNPublic_duo.h"

#include "support/pytext.h"

namespace quelvor::qrnpublic {

QUELVOR_DEFINE_ENUM(POLARIZATION_TYPE, "POLARIZATION_TYPE", "QRNPublic", IntEnum,
                    QUELVOR_POLARIZATION_TYPE_MEMBERS)
QUELVOR_DEFINE_ENUM(POLAR_SYNTHESIS, "POLAR_SYNTHESIS", "QRNPublic", IntEnum,
                    QUELVOR_POLAR_SYNTHESIS_MEMBERS)
QUELVOR_DEFINE_ENUM(FBSMode, "FBSMode", "QRNPublic", IntEnum, QUELVOR_FBSMODE_MEMBERS)
QUELVOR_DEFINE_ENUM(DUT_SYSTEM_STATE, "DUT_SYSTEM_STATE", "QRNPublic", IntEnum,
                    QUELVOR_DUT_SYSTEM_STATE_MEMBERS)

std::string AngleRecord::typeName() const {
    return kind == Kind::AzEl ? "AzElAngle" : "ThetaPhiAngle";
}

std::string AngleRecord::repr() const {
    // The kind picks both the type name and the field names: azimuth and elevation, or theta and
    // phi.
    const bool azEl = kind == Kind::AzEl;
    return typeName() + (azEl ? "(azimuth=" : "(theta=") + support::repr(first) +
           (azEl ? ", elevation=" : ", phi=") + support::repr(second) + ")";
}

}  // namespace quelvor::qrnpublic
