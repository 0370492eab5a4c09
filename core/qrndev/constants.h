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
//
// Each limit a record checks is one row of kBounds or kRanges below: its name in the constants
// module and its compiled value. The compiled source of the records' limits, the module's
// attributes and the names the module's source reads are all made from these rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace quelvor::qrndev::constants {

// A limit that is one number, and one that is a pair (minimum, maximum): the row of each in the
// tables below, in the same order.
enum class Bound { AzMaxDeg, ElMaxDeg, ThetaMaxDeg, PhiMaxDeg, RfFreqMinKhz, RfFreqMaxKhz };
enum class Range { ComGainMinMaxDb, EleGainMinMaxDb };

struct BoundLimit {
    Bound which;
    const char* name;  // in quelvor.qrndev.constants
    std::int64_t value;
};

struct RangeLimit {
    Range which;
    const char* name;
    std::pair<std::int64_t, std::int64_t> value;
};

inline constexpr BoundLimit kBounds[] = {
    {Bound::AzMaxDeg, "STRELLDUO_AZ_MAX_DEG", 60},
    {Bound::ElMaxDeg, "STRELLDUO_EL_MAX_DEG", 30},
    {Bound::ThetaMaxDeg, "STRELLDUO_THETA_MAX_DEG", 90},
    {Bound::PhiMaxDeg, "PHI_MAX_DEG", 360},
    {Bound::RfFreqMinKhz, "STRELLDUO_RF_FREQ_MIN_KHZ", 26'000'000},
    {Bound::RfFreqMaxKhz, "STRELLDUO_RF_FREQ_MAX_KHZ", 29'000'000},
};

inline constexpr RangeLimit kRanges[] = {
    {Range::ComGainMinMaxDb, "STRELLDUO_COM_GAIN_MIN_MAX_DB", {0, 5}},
    {Range::EleGainMinMaxDb, "STRELLDUO_ELE_GAIN_MIN_MAX_DB", {0, 5}},
};

// Each row stands at the place of its member.
template <class Row, std::size_t N>
consteval bool inMemberOrder(const Row (&rows)[N]) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(rows[i].which) != i) return false;
    return true;
}
static_assert(inMemberOrder(kBounds) && inMemberOrder(kRanges));

// The row of a limit; std::out_of_range for a member without one, never a read beyond a table.
constexpr const BoundLimit& limit(Bound which) {
    const auto i = static_cast<std::size_t>(which);
    if (i >= std::size(kBounds)) throw std::out_of_range("a bound without a row in kBounds");
    return kBounds[i];
}
constexpr const RangeLimit& limit(Range which) {
    const auto i = static_cast<std::size_t>(which);
    if (i >= std::size(kRanges)) throw std::out_of_range("a range without a row in kRanges");
    return kRanges[i];
}

// Not checked by the records: the attenuation a stored gain entry is sent as (above).
inline constexpr std::pair<double, double> kStrellDuoRestrictedComEleGainMinMaxDb{1.5, 6.5};

}  // namespace quelvor::qrndev::constants
