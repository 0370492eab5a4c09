// The numeric core of the beamformer boxes (see numeric.h).
#include "qrndev/arraybase/numeric.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "support/pytext.h"

namespace quelvor::arraybase {

namespace {

// round(x, 1) with Python's result: the double nearest to the decimal that the exact binary
// value rounds to (ties to even). Ten times a double is exact in the 64-bit long double, so the
// tie test is exact; where that type is no wider than double the text-based helper is used.
double roundOneDecimal(double x) {
    if constexpr (std::numeric_limits<long double>::digits >= 64) {
        if (std::isfinite(x) && std::fabs(x) < 1e14) {
            const long double y = static_cast<long double>(x) * 10.0L;
            long double r = std::floor(y);
            const long double frac = y - r;
            if (frac > 0.5L || (frac == 0.5L && std::fmod(r, 2.0L) != 0.0L)) r += 1.0L;
            const double q = static_cast<double>(r) / 10.0;
            return q == 0.0 ? std::copysign(0.0, x) : q;
        }
    }
    return support::pyRound(x, 1);
}

// x modulo a positive whole number m, floored, with the result Python's float % gives. For
// |x| below 2^52 / m... the quotient's integral part times m is exact and so is the difference
// (both are multiples of x's unit in the last place), so this equals fmod plus the sign fix.
double floorModWhole(double x, double m) {
    if (!(std::fabs(x) < 1e12)) return support::floorMod(x, m);
    double r = x - std::trunc(x / m) * m;
    // The quotient may round across a whole number; bring r into fmod's range first.
    if (r >= m)
        r -= m;
    else if (r <= -m)
        r += m;
    if (r != 0.0 && (x < 0) != (r < 0)) r += x < 0 ? -m : m;  // trunc overshot past zero
    if (r == 0.0) return 0.0;
    return r < 0 ? r + m : r;
}

// Python's round(x, 1) as a whole number of tenths (ties to even on the exact binary value),
// for |x| below 1e14; false above. 8x and 2x are exact, and their sum p with its rounding error
// e (Fast2Sum, |8x| >= |2x|) is 10x exactly, so no wider type is needed.
inline bool tenthsOf(double x, std::int64_t& out) {
    if (!(std::fabs(x) < 1e14)) return false;
    const double a = x * 8.0, b = x * 2.0;
    const double p = a + b;
    const double e = b - (p - a);
    auto whole = static_cast<std::int64_t>(p);  // truncation, then down to the floor
    double fl = static_cast<double>(whole);
    if (fl > p) {
        --whole;
        fl -= 1.0;
    }
    // p - fl and d are exact; a whole p gives d = -0.5 with |e| far below 0.5 (10x then is p).
    const double d = (p - fl) - 0.5;
    if (d > -e || (d == -e && (whole & 1) != 0)) ++whole;
    out = whole;
    return true;
}

// The snapping of round(deg, 1) = t / 10 to multiples of `step`: round(deg, 1) % 360 is n / 10
// with n = t mod 3600, exact at every multiple of half a degree (the only places where the
// floating comparisons of the definition can turn) and at least a tenth away from them
// elsewhere, so whole-number arithmetic gives the same count as the floating form.
inline std::int64_t snapTenths(std::int64_t t, std::int64_t step) {
    std::int64_t n = t % 3600;
    if (n < 0) n += 3600;
    // floor(n / unit) plus one from half a unit up is floor((n + unit / 2) / unit); the
    // multiple reaches 360 only at the top of the circle, so the division is mostly skipped.
    const std::int64_t count = (n + 5 * step) / (10 * step);
    const std::int64_t snapped = count * step;
    return snapped >= 360 ? snapped % 360 : snapped;
}

// snapPhase(deg, 5), the conversion's case, without leaving the caller.
inline std::int64_t snapPhase5(double deg) {
    std::int64_t t = 0;
    return tenthsOf(deg, t) ? snapTenths(t, 5) : snapPhase(deg, 5);
}

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;

}  // namespace

// ---- phase snapping ---------------------------------------------------------------------------

double normalizePhase(double deg) {
    return support::floorMod(roundOneDecimal(deg), 360.0);
}

std::int64_t normalizePhase(std::int64_t deg) {
    return support::floorMod(deg, std::int64_t{360});
}

std::int64_t gainKey(double gain) {
    return support::truncHeld(10 * gain);
}

std::int64_t snapPhase(double deg, std::int64_t step) {
    std::int64_t t = 0;
    if (step >= 1 && step <= 3600 && tenthsOf(deg, t)) return snapTenths(t, step);
    const double norm = normalizePhase(deg);
    const double s = static_cast<double>(step);
    auto count = support::truncHeld(norm / s);
    if (floorModWhole(norm, s) >= s / 2.0) ++count;
    return support::floorMod(count * step, std::int64_t{360});
}

// ---- beam steering ------------------------------------------------------------------------------

PhaseSteps phaseSteps(double freqGHz, double dx, double dy, double theta, double phi,
                      int numPolarization) {
    const double lambda = (3 * 100.0) / freqGHz;
    const double sinTheta = std::sin(theta * kDegToRad);
    PhaseSteps s;
    s.x =
        (((dx * 2) * std::numbers::pi / lambda) * sinTheta * std::cos(phi * kDegToRad)) * kRadToDeg;
    s.y =
        (((dy * 2) * std::numbers::pi / lambda) * sinTheta * std::sin(phi * kDegToRad)) * kRadToDeg;
    if (std::fabs(theta) > 30 && numPolarization < 2) {
        const double f = 1 + 0.015 * (std::fabs(theta) - 31);
        s.x *= f;
        s.y *= f;
    }
    return s;
}

void phaseMatrixInto(const Layout& layout, const PhaseSteps& steps, ChannelGrid& m) {
    if (layout.chPerRow <= 0) throw std::invalid_argument("no channels per row");
    const int rows = static_cast<int>(static_cast<double>(layout.chPerIc) / layout.chPerRow);
    m.resize(layout.chainIcMap.size());
    double base = 0;
    for (std::size_t c = 0; c < layout.chainIcMap.size(); ++c) {
        auto& chain = m[c];
        chain.resize(static_cast<std::size_t>(std::max(0, layout.chainIcMap[c])));
        for (auto& ic : chain) {
            ic.clear();
            for (int r = 0; r < rows; ++r) {
                for (int j = 0; j < layout.chPerRow; ++j) ic.push_back(base + j * steps.x);
                base += steps.y;
            }
        }
    }
}

ChannelGrid phaseMatrix(const Layout& layout, const PhaseSteps& steps) {
    ChannelGrid m;
    phaseMatrixInto(layout, steps, m);
    return m;
}

double normalizePhi(const Layout& layout, double phi) {
    const bool oneRow =
        layout.chPerRow > 0 && static_cast<double>(layout.chPerIc) / layout.chPerRow == 1.0;
    if (layout.numBoard == 1 && oneRow) return static_cast<double>(snapPhase(phi, 180));
    return support::floorMod(phi, 360.0);
}

// ---- gain range checks ------------------------------------------------------------------------

bool onHalfDbGrid(double gain) {
    return support::floorMod(gain, 0.5) == 0.0;
}

std::string gainListRepr(std::span<const double> gains, const std::vector<bool>& isInt) {
    std::string out = "[";
    for (std::size_t i = 0; i < gains.size(); ++i) {
        if (i) out += ", ";
        if (i < isInt.size() && isInt[i])
            out += support::str(support::pyTruncToInt(gains[i]));
        else
            out += support::floatRepr(gains[i]);
    }
    return out + "]";
}

std::string rangeRepr(double lo, double hi) {
    const double r[2] = {lo, hi};
    return gainListRepr(r);
}

std::optional<std::string> checkCommonGain(int boardIdx, double comGain, double lo, double hi) {
    if (comGain < lo || comGain > hi)
        return fmt::format("Board_{}: common_gain:{:.1f} not in range({})!", boardIdx + 1, comGain,
                           rangeRepr(lo, hi));
    if (!onHalfDbGrid(comGain))
        return fmt::format("Board_{}: common_gain:{:.1f} must be multiples of 0.5 db!",
                           boardIdx + 1, comGain);
    return std::nullopt;
}

std::optional<std::string> checkEleDR(double eleLimit, std::span<const double> gains, bool hasCom,
                                      std::string_view gainsRepr) {
    if (gains.empty()) return "CheckELEDR: empty gain list";
    double low = gains[0], high = gains[0];
    for (double g : gains) {
        low = std::min(low, g);
        high = std::max(high, g);
    }
    if (hasCom) {
        if (low < 0) return fmt::format("CheckELEDR: {:.1f} lower than 0", low);
        if (high > eleLimit)
            return fmt::format("CheckELEDR: {:.1f} exceed the max limit: {:.1f}", high, eleLimit);
    }
    if (high - low > eleLimit)
        return fmt::format("CheckELEDR: Difference of ELE gains: {} are over the range: {:.1f}",
                           gainsRepr, eleLimit);
    return std::nullopt;
}

std::optional<std::string> checkTotalGains(std::string_view tag, std::span<const double> gains,
                                           double lower, double upper, std::string_view modeName) {
    for (double g : gains) {
        if (g > upper)
            return fmt::format("{}: {:.6f} > max gain({:.1f}) in {} mode", tag, g, upper, modeName);
        if (g < lower)
            return fmt::format("{}: {:.6f} < min gain({:.1f}) in {} mode", tag, g, lower, modeName);
    }
    return std::nullopt;
}

std::optional<std::string> checkDRPlane(std::string_view plane, double gain, double lo, double hi) {
    if (gain < lo) return fmt::format("[{}] Gain:{:.1f} < Min DR:{:.1f}", plane, gain, lo);
    if (gain > hi) return fmt::format("[{}] Gain:{:.1f} > Max DR:{:.1f}", plane, gain, hi);
    return std::nullopt;
}

std::optional<std::string> checkGainGrid(double gain) {
    if (onHalfDbGrid(gain)) return std::nullopt;
    return fmt::format("Gain:{:.1f} must be multiples of 0.5 db!", gain);
}

// ---- calibration data --------------------------------------------------------------------------

void StepEntries::set(std::int64_t step, const ElementEntry& e) {
    const auto i = static_cast<std::size_t>(step);
    if (present.size() <= i) {
        entries.resize(i + 1);
        cost.resize(i + 1, 0.0);
        present.resize(i + 1, 0);
    }
    entries[i] = e;
    cost[i] = e.gainDiff + 0.1 * e.phaseDiff;
    present[i] = 1;
    if (i < 64) presentLow |= std::uint64_t{1} << i;
}

std::int64_t KeyIndex::insert(std::uint64_t key, std::int64_t next) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
        Slot& s = slots_[i];
        if (s.pos < 0) {
            s = {key, next};
            ++count_;
            return next;
        }
        if (s.key == key) return s.pos;
    }
}

void KeyIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = old.empty() ? 64 : old.size() * 2;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    shift_ = 64 - std::countr_zero(size);
    for (const Slot& s : old) {
        if (s.pos < 0) continue;
        std::size_t i = home(s.key);
        while (slots_[i].pos >= 0) i = (i + 1) & mask_;
        slots_[i] = s;
    }
}

void ModeCalibration::addElement(int board, std::int64_t step, int channel, double gain,
                                 std::int64_t phase, const ElementEntry& e) {
    if (step < 0 || step > 255) throw std::out_of_range("common step outside 0..255");
    const auto next = static_cast<std::int64_t>(groups_.size());
    const std::int64_t pos = index_.insert(key(board, channel, gainKey(gain), phase), next);
    if (pos == next) groups_.emplace_back();
    groups_[static_cast<std::size_t>(pos)].set(step, e);
}

ModeCalibration& CalibrationTable::forMode(std::string_view mode) {
    if (mode == "TX") return tx;
    if (mode == "RX") return rx;
    throw std::out_of_range(fmt::format("no calibration for mode {}", mode));
}

void CalibrationTable::boardsOffset(std::span<const int> boards, std::string_view mode, int,
                                    std::vector<std::vector<double>>& out) {
    const ModeCalibration& m = forMode(mode);
    out.resize(boards.size());
    for (std::size_t i = 0; i < boards.size(); ++i)
        out[i] = m.boardOffsets.at(static_cast<std::size_t>(boards[i] - 1));
}

void CalibrationTable::searchComStepDR(int board, std::string_view mode, double lo, double hi,
                                       std::vector<std::int64_t>& out) {
    out.clear();
    for (const auto& r : forMode(mode).comRanges.at(static_cast<std::size_t>(board - 1)))
        if (r.lo <= lo && r.hi >= hi) out.push_back(r.step);
}

void CalibrationTable::comData(std::string_view mode, int firstBoard, int,
                               std::span<const int> channels,
                               const std::vector<std::vector<double>>& gains,
                               const std::vector<std::vector<double>>& phases,
                               const std::vector<std::vector<std::int64_t>>& comList,
                               std::vector<std::vector<ComCandidate>>& out) {
    const ModeCalibration& m = forMode(mode);
    out.resize(comList.size());
    for (std::size_t b = 0; b < comList.size(); ++b) {
        const int board = firstBoard + static_cast<int>(b);
        auto& cands = out[b];
        cands.resize(comList[b].size());
        for (std::size_t c = 0; c < cands.size(); ++c) {
            cands[c].step = comList[b][c];
            cands[c].entries.assign(channels.size(), std::nullopt);
        }
        for (std::size_t j = 0; j < channels.size(); ++j) {
            // A snapped phase (0 to 359) takes the plain conversion; any other is held as
            // int() would give it, or refused.
            const double p = phases.at(b).at(j);
            const std::int64_t phase =
                std::fabs(p) < 0x1p63 ? static_cast<std::int64_t>(p) : support::truncHeld(p);
            const auto* group = m.find(board, channels[j], gains.at(b).at(j), phase);
            if (!group) continue;
            for (auto& cand : cands)
                if (const ElementEntry* e = group->at(cand.step)) cand.entries[j] = *e;
        }
    }
}

bool CalibrationTable::elementGroups(std::string_view mode, int board,
                                     std::span<const int> channels, std::span<const double> gains,
                                     std::span<const double> phases,
                                     std::vector<const StepEntries*>& out) {
    const ModeCalibration& m = forMode(mode);
    out.resize(channels.size());
    for (std::size_t j = 0; j < channels.size(); ++j)
        out[j] = m.find(board, channels[j], gains[j], support::truncHeld(phases[j]));
    return true;
}

// ---- user gains and phases to device steps ----------------------------------------------------

namespace {

using Choice = ConversionScratch::Choice;

// Cost of a candidate: gain difference plus a tenth of the phase difference, summed over the
// channels that have an entry; a candidate without any entry is skipped. The first candidate
// strictly below every earlier one (and below 100) wins, so ties go to the earlier table entry.
// Tracks the winner over the candidates in order, without branches on the costs.
struct Cheapest {
    double best = 100;
    std::ptrdiff_t found = -1;
    void offer(std::size_t c, double cost, bool any) {
        const bool better = any & (cost < best);
        best = better ? cost : best;
        found = better ? static_cast<std::ptrdiff_t>(c) : found;
    }
};

// The search when each channel has a group holding every candidate step, all below 64: no
// checks in the loop, and whether a candidate has any entry is one bit of the groups' masks.
// kC fixes the channel count for the compiler.
template <std::size_t kC>
std::ptrdiff_t cheapestOfFullGroups(std::span<const std::int64_t> steps,
                                    std::span<const StepEntries* const> g) {
    const double* cost[kC];
    std::uint64_t present = 0;
    for (std::size_t j = 0; j < kC; ++j) {
        cost[j] = g[j]->cost.data();
        present |= g[j]->presentLow;
    }
    Cheapest pick;
    for (std::size_t c = 0; c < steps.size(); ++c) {
        const auto step = static_cast<std::size_t>(steps[c]);
        double sum = 0;
        for (std::size_t j = 0; j < kC; ++j) sum += cost[j][step];
        pick.offer(c, sum, ((present >> step) & 1) != 0);
    }
    return pick.found;
}

// The search over step-indexed groups (one per channel, nullptr where the table has none). A
// missing entry costs 0 in the group's cost array, so adding it changes no sum; the costs of
// a candidate add up in channel order, as the definition adds them.
bool chooseFromGroups(std::span<const std::int64_t> steps,
                      std::span<const StepEntries* const> groups, Choice& out) {
    // Negative steps read as huge: out of every group's range.
    std::uint64_t maxStep = 0;
    for (std::int64_t st : steps) maxStep = std::max(maxStep, static_cast<std::uint64_t>(st));
    bool full = true;
    for (const StepEntries* g : groups) full = full && g && maxStep < g->size();
    std::ptrdiff_t best = -1;
    if (full && maxStep < 64 && groups.size() == 4) {
        best = cheapestOfFullGroups<4>(steps, groups);
    } else {
        Cheapest pick;
        for (std::size_t c = 0; c < steps.size(); ++c) {
            const auto step = static_cast<std::uint64_t>(steps[c]);
            double cost = 0;
            std::uint8_t any = 0;
            for (const StepEntries* g : groups) {
                if (!g || step >= g->size()) continue;
                cost += g->cost[step];
                any |= g->present[step];
            }
            pick.offer(c, cost, any != 0);
        }
        best = pick.found;
    }
    if (best < 0) return false;
    out.step = steps[static_cast<std::size_t>(best)];
    out.entries.resize(groups.size());
    for (std::size_t j = 0; j < groups.size(); ++j) {
        const ElementEntry* e = groups[j] ? groups[j]->at(out.step) : nullptr;
        out.entries[j] = e;
        if (e) __builtin_prefetch(e);  // read when the steps are written out
    }
    return true;
}

// The same search over candidates that carry their entries (a table manager's batched answer).
bool chooseFromCandidates(const std::vector<ComCandidate>& cands, std::size_t channels,
                          Choice& out) {
    Cheapest pick;
    for (std::size_t c = 0; c < cands.size(); ++c) {
        const auto& entries = cands[c].entries;
        double cost = 0;
        bool any = false;
        for (std::size_t j = 0; j < channels && j < entries.size(); ++j) {
            if (!entries[j]) continue;
            cost += entries[j]->gainDiff + 0.1 * entries[j]->phaseDiff;
            any = true;
        }
        pick.offer(c, cost, any);
    }
    if (pick.found < 0) return false;
    const ComCandidate& won = cands[static_cast<std::size_t>(pick.found)];
    out.step = won.step;
    out.entries.resize(channels);
    for (std::size_t j = 0; j < channels; ++j)
        out.entries[j] = j < won.entries.size() && won.entries[j] ? &*won.entries[j] : nullptr;
    return true;
}

}  // namespace

std::optional<ConversionError> convertChain(const ConversionContext& ctx, int chain, int cfgIndex,
                                            const PlaneConfig& ui, PlaneConfig& dev) {
    const Layout& L = ctx.layout;
    const char* mode = nameOf(ctx.mode);
    const bool debug = ctx.logger && ctx.logger->isEnabledFor(support::LogLevel::DEBUG);
    const int n = L.chainIcMap.at(static_cast<std::size_t>(chain));
    const auto N = static_cast<std::size_t>(std::max(n, 0));
    const std::size_t C = L.channelsPerIc();
    if (!ctx.scratch) {
        ConversionScratch local;
        ConversionContext withLocal = ctx;
        withLocal.scratch = &local;
        return convertChain(withLocal, chain, cfgIndex, ui, dev);
    }
    ConversionScratch& sc = *ctx.scratch;
    // Calibration boards are the device-wide ICs, numbered from 1.
    const int firstBoard = L.globalIc(chain, 0) + 1;
    sc.boards.resize(N);
    for (std::size_t i = 0; i < N; ++i) sc.boards[i] = firstBoard + static_cast<int>(i);
    ctx.cali.boardsOffset(sc.boards, mode, 1, sc.offsets);
    const auto& offsets = sc.offsets;
    if (offsets.size() != N) throw std::out_of_range("board offsets");
    if (!ctx.kitOffsets.empty() &&
        ctx.kitOffsets.size() < (static_cast<std::size_t>(firstBoard - 1) + N) * C)
        throw std::out_of_range("kit offsets");

    const auto& uiPhase = ui.phase.at(static_cast<std::size_t>(chain));
    const auto& uiGain = ui.gain.at(static_cast<std::size_t>(chain));
    auto& candidates = sc.candidates;
    candidates.resize(N);
    sc.snapped.resize(N);
    sc.snappedIcs = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const auto& off = offsets[i];
        if (off.size() != C)
            return ConversionError{
                fmt::format("Channel count:{} not match with calibration table:{}", off.size(), C)};
        const auto& phases = uiPhase.at(i);
        const auto& gains = uiGain.at(i);
        if (phases.size() != C || gains.size() != C) throw std::out_of_range("channels of an IC");
        auto& snapped = sc.snapped[i];
        snapped.resize(C);
        double lo = 99, hi = -99;
        const std::size_t kitBase = (static_cast<std::size_t>(firstBoard - 1) + i) * C;
        for (std::size_t j = 0; j < C; ++j) {
            const double kit = ctx.kitOffsets.empty() ? 0.0 : ctx.kitOffsets[kitBase + j];
            snapped[j] = static_cast<double>(snapPhase5(phases[j] + kit + off[j]));
            lo = std::min(lo, gains[j]);
            hi = std::max(hi, gains[j]);
        }
        sc.snappedIcs = i + 1;
        if (debug)
            ctx.logger->debug(
                "%s", fmt::format("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{{:.1f} ~ {:.1f}}}",
                                  ctx.tag, cfgIndex, mode, chain, i, lo, hi));
        ctx.cali.searchComStepDR(firstBoard + static_cast<int>(i), mode, lo, hi, candidates[i]);
        if (candidates[i].empty())
            return ConversionError{
                fmt::format("{}: Failed to find matched COMSTEPDR in cali table", ctx.tag)};
    }

    auto& channels = sc.channels;
    channels.resize(C);
    for (std::size_t j = 0; j < C; ++j) channels[j] = static_cast<int>(j) + 1;
    auto& choices = sc.choices;
    choices.resize(N);
    // All groups first, then the searches: the look-ups of the ICs are independent, so their
    // memory reads overlap instead of waiting for one another.
    auto& groups = sc.groups;
    auto& all = sc.allGroups;
    all.resize(N * C);
    bool direct = true;
    for (std::size_t i = 0; i < N && direct; ++i) {
        direct = ctx.cali.elementGroups(mode, firstBoard + static_cast<int>(i), channels, uiGain[i],
                                        sc.snapped[i], groups);
        if (!direct) break;
        if (groups.size() != C) throw std::out_of_range("element groups");
        for (std::size_t j = 0; j < C; ++j) {
            all[i * C + j] = groups[j];
            __builtin_prefetch(groups[j]);
        }
    }
    // The groups' cost arrays on their way too, before any search reads them.
    for (std::size_t k = 0; k < all.size() && direct; ++k)
        if (all[k]) __builtin_prefetch(all[k]->cost.data());
    for (std::size_t i = 0; i < N && direct; ++i)
        if (!chooseFromGroups(candidates[i], std::span(all).subspan(i * C, C), choices[i]))
            return ConversionError{
                fmt::format("{}: Failed to find min COMdata in cali table", ctx.tag)};
    if (!direct) {
        auto& data = sc.comData;
        ctx.cali.comData(mode, firstBoard, 1, channels, uiGain, sc.snapped, candidates, data);
        if (data.size() != N) throw std::out_of_range("element data");
        for (std::size_t i = 0; i < N; ++i)
            if (!chooseFromCandidates(data[i], C, choices[i]))
                return ConversionError{
                    fmt::format("{}: Failed to find min COMdata in cali table", ctx.tag)};
    }

    const auto ch = static_cast<std::size_t>(chain);
    auto& devDisable = dev.disable.at(ch);
    auto& devGain = dev.gain.at(ch);
    auto& devPhase = dev.phase.at(ch);
    auto& devCom = dev.comStep.at(ch);
    const auto& uiDisable = ui.disable.at(ch);
    for (std::size_t i = 0; i < N; ++i) {
        const Choice& chosen = choices[i];
        auto& dDisable = devDisable.at(i);
        auto& dGain = devGain.at(i);
        auto& dPhase = devPhase.at(i);
        const auto& uDisable = uiDisable.at(i);
        if (dDisable.size() < C || dGain.size() < C || dPhase.size() < C || uDisable.size() < C ||
            chosen.entries.size() < C)
            throw std::out_of_range("channels of an IC");
        for (std::size_t j = 0; j < C; ++j) {
            const ElementEntry* e = chosen.entries[j];
            if (!e) throw std::out_of_range("no element data for a channel");
            if (debug)
                ctx.logger->debug(
                    "%s", fmt::format("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from "
                                      "gain/phase/COM: {:.1f}/{}/{}",
                                      mode, chain, i, j, e->gainStep, e->phaseStep, uiGain[i][j],
                                      support::truncHeld(sc.snapped[i][j]), chosen.step));
            dDisable[j] = uDisable[j];
            dGain[j] = static_cast<double>(e->gainStep);
            dPhase[j] = static_cast<double>(e->phaseStep);
        }
        devCom.at(i) = static_cast<double>(chosen.step);
    }
    return std::nullopt;
}

namespace {

// The in-place form with the scratch given.
std::optional<ConversionError> convertChainInPlace(const ConversionContext& ctx, int chain,
                                                   int cfgIndex, PlaneConfig& ui,
                                                   PlaneConfig& dev) {
    ConversionScratch& sc = *ctx.scratch;
    sc.snappedIcs = 0;
    // The phases snapped so far go back into the configuration, as far as the conversion got.
    const auto writeBack = [&] {
        if (chain < 0 || static_cast<std::size_t>(chain) >= ui.phase.size()) return;
        auto& phases = ui.phase[static_cast<std::size_t>(chain)];
        for (std::size_t i = 0; i < sc.snappedIcs && i < phases.size(); ++i) {
            const auto& from = sc.snapped[i];
            auto& to = phases[i];
            std::copy_n(from.begin(), std::min(from.size(), to.size()), to.begin());
        }
    };
    try {
        auto err = convertChain(ctx, chain, cfgIndex, static_cast<const PlaneConfig&>(ui), dev);
        writeBack();
        return err;
    } catch (...) {
        writeBack();
        throw;
    }
}

[[gnu::noinline]] std::optional<ConversionError> convertChainLocal(const ConversionContext& ctx,
                                                                   int chain, int cfgIndex,
                                                                   PlaneConfig& ui,
                                                                   PlaneConfig& dev) {
    ConversionScratch local;
    ConversionContext withLocal = ctx;
    withLocal.scratch = &local;
    return convertChainInPlace(withLocal, chain, cfgIndex, ui, dev);
}

}  // namespace

std::optional<ConversionError> convertChain(const ConversionContext& ctx, int chain, int cfgIndex,
                                            PlaneConfig& ui, PlaneConfig& dev) {
    if (ctx.scratch) return convertChainInPlace(ctx, chain, cfgIndex, ui, dev);
    return convertChainLocal(ctx, chain, cfgIndex, ui, dev);
}

}  // namespace quelvor::arraybase
