// The multi-panel family's numbers (see numeric.h).
#include "qrndev/quadpanel/numeric.h"

#include <algorithm>
#include <cmath>

#include "qrndev/arraybase/numeric.h"
#include "support/pytext.h"

namespace quelvor::quadpanel {

std::int64_t slotMask(std::span<const std::string> texts) {
    std::int64_t mask = 0;
    for (const std::string& t : texts)
        if (t.size() == 1 && t[0] >= '1' && t[0] < '1' + kSlotCount)
            mask |= std::int64_t{1} << (t[0] - '1');
    return mask;
}

std::vector<std::int64_t> slotsOf(std::int64_t mask) {
    std::vector<std::int64_t> out;
    for (int bit = 0; bit < kSlotCount; ++bit)
        if ((mask >> bit) & 1) out.push_back(bit + 1);
    return out;
}

std::int64_t initialisedMask(std::int64_t requested, std::int64_t failed) {
    return requested & ~failed & kAllSlots;
}

std::int64_t phaseStep(double total, double* deg) {
    const double d = arraybase::normalizePhase(total);
    if (deg) *deg = d;
    return support::truncHeld(d / 5.625);
}

IcRefusal convertIc(std::span<const double> phaseTotals, std::span<const double> gains,
                    const IcCalibration& cal, IcSteps& out, int* badChannel) {
    const std::size_t n = gains.size();
    out.phaseDeg.assign(n, 0);
    out.phase.assign(n, 0);
    out.element.assign(n, 0);
    out.elementGain.assign(n, 0);
    out.low = 99;
    out.high = -99;
    // The phase pass covers every channel before any gain check.
    bool notANumber = false;  // compares with no range: refused as out of range
    for (std::size_t h = 0; h < n; ++h) {
        out.phase[h] = phaseStep(phaseTotals[h], &out.phaseDeg[h]);
        notANumber = notANumber || std::isnan(gains[h]);
        if (gains[h] < out.low) out.low = gains[h];
        if (gains[h] > out.high) out.high = gains[h];
    }
    if (notANumber || out.low < cal.drLo || out.high > cal.drHi) return IcRefusal::Range;
    if (out.high - out.low > cal.eleDr) return IcRefusal::Spread;
    // The common gain is the lowest channel gain, capped at the top of the common range; every
    // value truncated below is then at least 0, so truncation is flooring.
    out.com = out.low > cal.comHi ? cal.comHi : out.low;
    out.comStep = commonStep(cal.comHi, out.com);
    if (out.comStep < 0 || out.comStep > 15) return IcRefusal::ComStep;
    for (std::size_t h = 0; h < n; ++h) {
        out.elementGain[h] = gains[h] - out.com;
        const std::int64_t steps = support::truncHeld(out.elementGain[h] * 2);
        out.element[h] = 15 - std::max(steps, std::int64_t{-16});  // held: beyond 0..15 anyway
        if (out.element[h] < 0 || out.element[h] > 15) {
            if (badChannel) *badChannel = static_cast<int>(h);
            return IcRefusal::ElementStep;
        }
    }
    return IcRefusal::None;
}

std::int64_t commonStep(double comTop, double gain) {
    return support::truncHeld((comTop - gain) * 2);
}

}  // namespace quelvor::quadpanel
