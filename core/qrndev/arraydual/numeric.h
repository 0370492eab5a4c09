// The numbers of the dual-polarisation box, without I/O: gains and phases as device steps, the
// gain split between the converter and the two beamformer ICs of a channel set, the harmonic
// windows of a frequency plan, the conversion between azimuth/elevation and theta/phi, the
// steering limit at a phi, the attenuation words of stored gain entries and the EIRP estimate.
//
// Rounding to an integer goes to the nearest one, a value exactly halfway to the even one
// (std::nearbyint in the default rounding mode); a value that is not finite is refused as
// Python refuses it (ValueError for nan, OverflowError for an infinity).
//
// Angles: the box's azimuth and elevation are sine-space coordinates of theta and phi:
//     sin az = sin theta cos phi,   sin el = sin theta sin phi
// so cos^2 theta = 1 - sin^2 az - sin^2 el, the quantity the EIRP's scan loss is made of.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/pyint.h"

namespace quelvor::arraydual {

// ---- device words ------------------------------------------------------------------------------

inline constexpr double kMaxUdGainDb = 30;
inline constexpr std::int64_t kMaxUdGainSteps = 200;  // converter attenuation word at 0 dB gain
inline constexpr std::int64_t kMinUdGainSteps = 80;   // at 30 dB (200 - 4 x 30)
inline constexpr std::int64_t kMaxBfGainSteps = 13;   // beamformer IC word that adds no gain
inline constexpr std::int64_t kMinBfGainSteps = 3;    // the lowest attenuation word of an IC
inline constexpr std::int64_t kMaxBfGainStepPerIc = kMaxBfGainSteps - kMinBfGainSteps;
inline constexpr std::int64_t kPhaseStepsPerTurn = 64;  // 5.625 degrees a step
// The largest beamformer gain of a channel set: common plus element gain at their upper bounds.
double maxBfGainDb();

// The nearest integer, ties to even; ValueError / OverflowError for nan / infinities and
// OverflowError beyond 64 bits.
std::int64_t roundHalfEven(double x);

// Gain steps of a gain in dB: "UD" (converter, 0.25 dB a step) or "BF" (beamformer, 0.5 dB a
// step); ValueError "Unknown IC type: <ic>" for any other kind. No range check.
std::int64_t dB2Step(double dB, std::string_view ic);
// Phase steps of an angle in degrees (5.625 degrees a step); no range check and no wrap.
std::int64_t deg2Step(double deg);
// The phase word an IC takes: the steps brought into 0..63 (a full turn is no turn).
std::int64_t phaseWord(double deg);

// The converter's attenuation word for a gain of 0..30 dB: 200 minus its UD steps.
std::int64_t udAttenuationSteps(double gainDb);

// The two attenuation words of a channel set's ICs for a beamformer gain: the first IC takes
// up to ten steps, the second the rest (again up to ten); steps beyond twenty are dropped.
struct BfAttenuation {
    std::int64_t first;
    std::int64_t second;
};
BfAttenuation splitBfGain(double gainDb);

// One IC's attenuation word for a common or element gain of setBficConfig: 13 minus its steps,
// at most ten of them.
std::int64_t bficAttenuation(double gainDb);

// The attenuation steps of a stored gain entry (fast-beam gain table): the larger of
// (max - gain) and min dB of the restricted range, as beamformer steps.
std::int64_t tdbsAttenuationSteps(double gainDb);

// The converter gain and beamformer gain of a total gain: the converter takes up to 30 dB.
struct GainShare {
    double converter;
    double beamformer;
};
GainShare shareGain(double totalDb);

// ---- frequency plan
// ------------------------------------------------------------------------------

// The first window (LO/d - offset, LO/d + offset), d = 8, 4, 2, 1 and offset = bandwidth +
// 20000 kHz, that holds the IF (both ends inclusive), or nothing. As Python computes it for ints
// of any size: the ends are floats (OverflowError for a LO or an offset beyond the float range),
// and the IF is compared with them exactly.
std::optional<std::pair<double, double>> harmonicWindow(const support::Whole& loFreq,
                                                        const support::Whole& ifFreq,
                                                        const support::Whole& bandwidth);

// ---- angles
// ----------------------------------------------------------------------------------------

struct AnglePair {
    double a;
    double b;
};
// (theta, phi) of (azimuth, elevation): theta 0..90, phi -180..180 as the arc tangent gives it.
AnglePair azElToThetaPhi(double azimuth, double elevation);
// (azimuth, elevation) of (theta, phi), signs kept.
AnglePair thetaPhiToAzEl(double theta, double phi);
// The largest theta at phi within both limits (degrees), to a billionth of a degree, so that a
// limit reached exactly (60 at phi 0, 30 at phi 90) compares equal.
double maxThetaAtPhi(double azMax, double elMax, double phi);
// phi brought into 0..359 (Python's floored modulo of an integer by 360).
std::int64_t reducePhi(std::int64_t phi);

// ---- EIRP
// ----------------------------------------------------------------------------------------------

inline constexpr double kArrayGainDb = 18.06;
inline constexpr double kElementPatternDb = 0.0;
// The scan loss at the corner of the steering range (60, 30).
inline constexpr double kCornerScanLossDb = -14.0;
// The least cosine of theta the scan loss takes: the loss is floored at (10 n) (-12) dB.
inline constexpr double kMinScanCosine = 1e-12;

// The total of powers in dBm, summed as milliwatts in list order; -inf for none (or none above
// zero milliwatts).
double totalPowerDbm(const std::vector<double>& powersDbm);
// The exponent of the scan loss by the LO frequency (kHz): 1.1 below 27 GHz, 1.2 below 28.5 GHz,
// 1.3 from there.
double scanLossExponent(std::int64_t loFreqKhz);
// The scan loss (dB, <= 0) of a beam direction: -14 dB at the corner (60, 30) rounded to whole
// degrees (not its mirror images), else 10 n log10(cos theta) with cos theta from azimuth and
// elevation, taken at least 1e-12.
double scanLossDb(double azimuth, double elevation, std::int64_t loFreqKhz);

struct EirpEstimate {
    double totalPowerDbm;
    double arrayGainDb;
    double scanLossDb;
    double totalArrayFactorDb;
    double eirpDbm;
};
EirpEstimate estimateEirp(const std::vector<double>& powersDbm, double azimuth, double elevation,
                          std::int64_t loFreqKhz, double arrayGainDb = kArrayGainDb,
                          double elementPatternDb = kElementPatternDb);

}  // namespace quelvor::arraydual
