// Limits of the dual-polarisation box StrellDuo (and of the records of its fast-beam tables),
// as scripts find them in quelvor.qrndev.constants. The box's records check every assignment
// against them, and the box steers, tunes and stores within them.
//
//   STRELLDUO_AZ_MAX_DEG, STRELLDUO_EL_MAX_DEG   60 and 30 degrees, symmetric about 0: the
//       steering range of the box's 8x8 array by azimuth and elevation.
//   STRELLDUO_THETA_MAX_DEG                      90 degrees. The box converts azimuth and
//       elevation to theta and phi in sine space (sin az = sin theta cos phi, sin el =
//       sin theta sin phi), where the corner of the range (60, 30) lies at theta 90; the finer
//       limit at a given phi is the box's own check (_get_max_theta_at_phi).
//   PHI_MAX_DEG                                  360 degrees (phi 0 to 360, both ends the same
//       direction).
//   STRELLDUO_RF_FREQ_MIN_KHZ, _MAX_KHZ          26000000 to 29000000 kHz, the RF band.
//   STRELLDUO_COM_GAIN_MIN_MAX_DB                (0, 5): common gain of a beamformer IC, dB.
//   STRELLDUO_ELE_GAIN_MIN_MAX_DB                (0, 5): element gain, dB; together with the
//       common gain the 10 dB a channel set's two ICs add at most (ten 0.5 dB steps each).
//   STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB (1.5, 6.5): the attenuation, in dB, that a
//       stored gain entry is sent as: 6.5 dB (13 steps, no gain) for a gain of 0, down to
//       1.5 dB (3 steps, the lowest attenuation word of an IC) for a gain of 5 dB or more, so
//       that a stored entry stays within the IC's attenuation word as a steered beam does.
#pragma once

#include <cstdint>
#include <utility>

namespace quelvor::qrndev::constants {

inline constexpr std::int64_t kStrellDuoAzMaxDeg = 60;
inline constexpr std::int64_t kStrellDuoElMaxDeg = 30;
inline constexpr std::int64_t kStrellDuoThetaMaxDeg = 90;
inline constexpr std::int64_t kPhiMaxDeg = 360;
inline constexpr std::int64_t kStrellDuoRfFreqMinKhz = 26'000'000;
inline constexpr std::int64_t kStrellDuoRfFreqMaxKhz = 29'000'000;
inline constexpr std::pair<std::int64_t, std::int64_t> kStrellDuoComGainMinMaxDb{0, 5};
inline constexpr std::pair<std::int64_t, std::int64_t> kStrellDuoEleGainMinMaxDb{0, 5};
inline constexpr std::pair<double, double> kStrellDuoRestrictedComEleGainMinMaxDb{1.5, 6.5};

}  // namespace quelvor::qrndev::constants
