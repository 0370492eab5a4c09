// Public enumerations of the dual-polarisation box and its fast beam steering, kept apart from
// the shared list in QRNPublic.h so that each device family adds its own without touching the
// others'. Scripts find them in quelvor.QRNPublic beside the shared ones.
//
// Values the box's wire fixes are written as the box uses them (the polarisation-synthesis
// offsets in degrees); the others are this library's choice and, once released, never change.
#pragma once

#include <memory>
#include <string>

#include "QRNPublic_converter.h"  // UD_PLO, shared with the converters
#include "support/enums.h"
#include "support/value.h"

namespace quelvor::qrnpublic {

// The polarisation of a beam of the dual-polarisation box: one of its two polarisations, or one
// synthesised from both (horizontal, vertical, right- and left-hand circular).
#define QUELVOR_POLARIZATION_TYPE_MEMBERS(X) \
    X(POL_1, 0)                              \
    X(POL_2, 1)                              \
    X(POL_H, 2)                              \
    X(POL_V, 3)                              \
    X(POL_RC, 4)                             \
    X(POL_LC, 5)
QUELVOR_DECLARE_ENUM(POLARIZATION_TYPE, int, QUELVOR_POLARIZATION_TYPE_MEMBERS)

// The phase of polarisation 2 against polarisation 1 in a synthesised beam, in degrees.
#define QUELVOR_POLAR_SYNTHESIS_MEMBERS(X) \
    X(FORWARD, 0)                          \
    X(BACKWARD, 180)                       \
    X(RIGHT_HAND_CIRCULAR, 90)             \
    X(LEFT_HAND_CIRCULAR, 270)
QUELVOR_DECLARE_ENUM(POLAR_SYNTHESIS, int, QUELVOR_POLAR_SYNTHESIS_MEMBERS)

// The mode of fast beam steering that external control runs the beamformer ICs in.
#define QUELVOR_FBSMODE_MEMBERS(X) X(FULL_GAIN_PHASE, 0)
QUELVOR_DECLARE_ENUM(FBSMode, int, QUELVOR_FBSMODE_MEMBERS)

// The system state a device under test reports.
#define QUELVOR_DUT_SYSTEM_STATE_MEMBERS(X) X(NORMAL, 0) X(SYS_ERROR, 1)
QUELVOR_DECLARE_ENUM(DUT_SYSTEM_STATE, int, QUELVOR_DUT_SYSTEM_STATE_MEMBERS)

// The public direction records, AzElAngle (azimuth, elevation) and ThetaPhiAngle (theta, phi),
// in degrees, as a result carries one to a script (the binding makes the Python record).
class AngleRecord : public support::Object {
public:
    enum class Kind { AzEl, ThetaPhi };
    AngleRecord(Kind kind, support::Value first, support::Value second)
        : kind(kind), first(std::move(first)), second(std::move(second)) {}
    static std::shared_ptr<AngleRecord> azEl(double azimuth, double elevation) {
        return std::make_shared<AngleRecord>(Kind::AzEl, support::Value(azimuth),
                                             support::Value(elevation));
    }

    const Kind kind;
    const support::Value first;
    const support::Value second;

    std::string typeName() const override;
    std::string repr() const override;
};

}  // namespace quelvor::qrnpublic
