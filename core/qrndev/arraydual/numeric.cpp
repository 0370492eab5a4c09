// The dual-polarisation box's numbers.
#include "qrndev/arraydual/numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "qrndev/constants.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

namespace c = qrndev::constants;

namespace {

// Degree/radian factors: every trigonometric call below works in radians, and each angle it gives
// back is turned into degrees again.
constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kDeg = 180.0 / std::numbers::pi;

}  // namespace

double maxBfGainDb() {
    return static_cast<double>(c::limit(c::Range::ComGainMinMaxDb).value.second +
                               c::limit(c::Range::EleGainMinMaxDb).value.second);
}

std::int64_t roundHalfEven(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    // std::nearbyint uses the current rounding mode, which by default sends ties to even: 2.5
    // gives 2, 3.5 gives 4 and -0.5 gives -0.
    const double r = std::nearbyint(x);
    // The bounds are -2^63 inclusive and 2^63 exclusive, the int64_t range. Casting 2^63 itself
    // would be undefined behaviour, so it is refused here instead.
    if (!(r >= -9.223372036854775808e18 && r < 9.223372036854775808e18))
        throw OverflowError("int too large to convert to a 64-bit integer");
    return static_cast<std::int64_t>(r);
}

std::int64_t dB2Step(double dB, std::string_view ic) {
    // UD is 0.25 dB a step. For example, 7.3 dB gives 29.2, which rounds to 29 steps, and 0.125 dB
    // gives 0.5, which rounds to 0 by ties to even.
    if (ic == "UD") return roundHalfEven(dB * 4);
    // BF is 0.5 dB a step: 1.25 dB gives 2.5, which rounds to 2 steps.
    if (ic == "BF") return roundHalfEven(dB * 2);
    throw ValueError("Unknown IC type: " + std::string(ic));
}

std::int64_t deg2Step(double deg) {
    // Ties go to even here too: 8.4375 degrees is 1.5 steps and rounds to 2, as does 11.25
    // degrees.
    return roundHalfEven(deg / 5.625);
}

std::int64_t phaseWord(double deg) {
    // The floored modulo keeps negative steps in range: -5.625 degrees is -1 step, giving word 63,
    // and 360 degrees is 64 steps, giving word 0.
    return support::floorMod(deg2Step(deg), kPhaseStepsPerTurn);
}

std::int64_t udAttenuationSteps(double gainDb) {
    // 30 dB is 120 steps, giving 80 (kMinUdGainSteps); 0 dB gives 200. No range check is done
    // here; setUdGain checks 0..30 before calling it.
    return kMaxUdGainSteps - dB2Step(gainDb, "UD");
}

BfAttenuation splitBfGain(double gainDb) {
    // Example: 7 dB is 14 steps, so s1 = 10 and s2 = 4, giving {3, 9}. 12 dB is 24 steps, so s1 =
    // 10 and s2 = 10, giving {3, 3}. A negative gain of -2 dB is -4 steps, so s1 = -4 and s2 = 0,
    // giving {17, 13}.
    const std::int64_t s = dB2Step(gainDb, "BF");
    const std::int64_t s1 = std::min(s, kMaxBfGainStepPerIc);
    const std::int64_t s2 = std::min(s - s1, kMaxBfGainStepPerIc);
    // Only a negative gain of some 4.6e18 dB takes the first attenuation beyond 64 bits.
    std::int64_t first = 0;
    if (__builtin_sub_overflow(kMaxBfGainSteps, s1, &first))
        throw OverflowError("int too large to convert to a 64-bit integer");
    // s - s1 is never negative, so s2 lies in 0..10 and the second word in 3..13 needs no overflow
    // check.
    return {first, kMaxBfGainSteps - s2};
}

std::int64_t bficAttenuation(double gainDb) {
    // 3 dB is 6 steps, giving 7; 8 dB is 16 steps, capped at 10, giving 3.
    return kMaxBfGainSteps - std::min(dB2Step(gainDb, "BF"), kMaxBfGainStepPerIc);
}

std::int64_t tdbsAttenuationSteps(double gainDb) {
    const auto [minDb, maxDb] = c::kStrellDuoRestrictedComEleGainMinMaxDb;
    // Every gain above (max - min) maps to the steps of min, so the attenuation never drops below
    // the range's lower end.
    return dB2Step(std::max(maxDb - gainDb, minDb), "BF");
}

GainShare shareGain(double totalDb) {
    // 42 dB gives {30, 12} and 20 dB gives {20, 0}; a negative total goes wholly to the converter.
    if (totalDb > kMaxUdGainDb) return {kMaxUdGainDb, totalDb - kMaxUdGainDb};
    return {totalDb, 0.0};
}

std::optional<std::pair<double, double>> harmonicWindow(const support::Whole& loFreq,
                                                        const support::Whole& ifFreq,
                                                        const support::Whole& bandwidth) {
    double lo = 0;
    try {
        // The LO is converted to float once and then divided by each d; an LO beyond the float
        // range is reported with the message Python gives for that division.
        lo = support::pyIntToFloat(loFreq.exact());
    } catch (const OverflowError&) {
        throw OverflowError("integer division result too large for a float");
    }
    // Bandwidth plus 20000 is added exactly as integers before the single conversion to float.
    const double offset = support::pyIntToFloat(
        support::pyIntAdd(bandwidth.exact(), support::Value(std::int64_t{20000})));
    const support::Value f = ifFreq.exact();
    // The largest divisor is tried first. Example: LO 21000000 with bandwidth 100000 gives offset
    // 120000; the windows are 2625000±120000, 5250000±120000, 10500000±120000 and 21000000±120000,
    // so IF 6000000 falls in none and the result is nullopt.
    for (int d : {8, 4, 2, 1}) {
        const double centre = lo / d;
        const double low = centre - offset;
        const double high = centre + offset;
        // The IF is compared with each float end exactly, so a huge IF is never rounded into a
        // window.
        if (support::pyIntFloatCompare(f, low) >= 0 && support::pyIntFloatCompare(f, high) <= 0)
            return std::make_pair(low, high);
    }
    return std::nullopt;
}

AnglePair azElToThetaPhi(double azimuth, double elevation) {
    const double u = std::sin(azimuth * kRad);
    const double v = std::sin(elevation * kRad);
    // Outside the visible region the hypotenuse exceeds 1 (az = el = 90 gives about 1.414); the
    // cap keeps asin defined and gives theta 90.
    const double s = std::min(1.0, std::hypot(u, v));
    // atan2(0, 0) is 0, so boresight reads as phi 0. Example: az 30, el 0 gives u = 0.5, theta 30,
    // phi 0.
    return {std::asin(s) * kDeg, std::atan2(v, u) * kDeg};
}

AnglePair thetaPhiToAzEl(double theta, double phi) {
    const double st = std::sin(theta * kRad);
    // The clamp absorbs rounding just past ±1, which would make asin return NaN. Example: theta
    // 30, phi 90 gives u ≈ 0 and v = 0.5, so az ≈ 0 and el 30.
    const double u = std::clamp(st * std::cos(phi * kRad), -1.0, 1.0);
    const double v = std::clamp(st * std::sin(phi * kRad), -1.0, 1.0);
    return {std::asin(u) * kDeg, std::asin(v) * kDeg};
}

double maxThetaAtPhi(double azMax, double elMax, double phi) {
    const double inf = std::numeric_limits<double>::infinity();
    const double c = std::fabs(std::cos(phi * kRad));
    const double s = std::fabs(std::sin(phi * kRad));
    // Below 1e-12 the cosine or sine of phi stands for 0: that limit does not bind.
    const double byAz = c > 1e-12 ? std::sin(azMax * kRad) / c : inf;
    const double byEl = s > 1e-12 ? std::sin(elMax * kRad) / s : inf;
    // Example with limits 60/30: at phi 0, byAz = sin 60 and byEl = inf, giving theta 60. At phi
    // 90, cos is about 6e-17, so byAz = inf and byEl = 0.5, giving theta 30.
    const double theta = std::asin(std::min({1.0, byAz, byEl})) * kDeg;
    return std::round(theta * 1e9) / 1e9;
}

std::int64_t reducePhi(std::int64_t phi) {
    // -90 gives 270 and 360 gives 0.
    return support::floorMod(phi, std::int64_t{360});
}

double totalPowerDbm(const std::vector<double>& powersDbm) {
    double sum = 0;
    // 0 dBm plus 0 dBm is 2 mW, which gives 3.01 dBm.
    for (double p : powersDbm) sum += std::pow(10.0, p / 10);
    // An empty list leaves the sum at 0, and log10(0) is avoided by returning -inf.
    if (sum > 0) return 10 * std::log10(sum);
    return -std::numeric_limits<double>::infinity();
}

double scanLossExponent(std::int64_t loFreqKhz) {
    if (loFreqKhz < 27000000) return 1.1;
    if (loFreqKhz < 28500000) return 1.2;
    return 1.3;
}

double scanLossDb(double azimuth, double elevation, std::int64_t loFreqKhz) {
    // The corner test rounds first, so 59.6 counts as 60 and 60.5 rounds to 60 by ties to even;
    // (-60, 30) does not match.
    if (std::nearbyint(azimuth) == 60 && std::nearbyint(elevation) == 30) return kCornerScanLossDb;
    const double sa = std::sin(azimuth * kRad);
    const double se = std::sin(elevation * kRad);
    const double x = (1 - sa * sa) - se * se;
    double cosTheta = x > 0 ? std::sqrt(x) : 0;
    // The negated test also catches NaN, which becomes the floor value too. Example: az 30, el 0
    // at LO 28000000 kHz (n = 1.2) gives cos = 0.866, so the loss is 12 × -0.0625 = -0.75 dB.
    if (!(cosTheta > kMinScanCosine)) cosTheta = kMinScanCosine;
    return (10 * scanLossExponent(loFreqKhz)) * std::log10(cosTheta);
}

EirpEstimate estimateEirp(const std::vector<double>& powersDbm, double azimuth, double elevation,
                          std::int64_t loFreqKhz, double arrayGainDb, double elementPatternDb) {
    EirpEstimate e{};
    e.totalPowerDbm = totalPowerDbm(powersDbm);
    e.arrayGainDb = arrayGainDb;
    e.scanLossDb = scanLossDb(azimuth, elevation, loFreqKhz);
    e.totalArrayFactorDb = e.arrayGainDb + e.scanLossDb;
    // Example: 0 dBm + 18.06 - 0.75 + 0 = 17.31 dBm.
    e.eirpDbm = (e.totalPowerDbm + e.totalArrayFactorDb) + elementPatternDb;
    return e;
}

}  // namespace quelvor::arraydual
