// The numeric core of the beamformer boxes (see numeric.h).
#include "qrndev/arraybase/numeric.h"

#include <fmt/format.h>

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

std::int64_t snapPhase(double deg, std::int64_t step) {
    const double norm = normalizePhase(deg);
    const double s = static_cast<double>(step);
    auto count = static_cast<std::int64_t>(norm / s);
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
            out += fmt::format("{}", static_cast<std::int64_t>(gains[i]));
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

std::int64_t gainKey(double gain) {
    return static_cast<std::int64_t>(10 * gain);
}

std::uint64_t ModeCalibration::key(int board, int channel, std::int64_t gain10,
                                   std::int64_t phase) {
    // 16 bits board, 8 bits channel, 24 bits gain (offset), 16 bits phase (offset).
    const auto u = [](std::int64_t v, std::int64_t offset, int bits) {
        return static_cast<std::uint64_t>(v + offset) & ((std::uint64_t{1} << bits) - 1);
    };
    return (u(board, 0, 16) << 48) | (u(channel, 0, 8) << 40) | (u(gain10, 1 << 23, 24) << 16) |
           u(phase, 1 << 15, 16);
}

void ModeCalibration::addElement(int board, std::int64_t step, int channel, double gain,
                                 std::int64_t phase, const ElementEntry& e) {
    if (step < 0 || step > 255) throw std::out_of_range("common step outside 0..255");
    auto& group = elements[key(board, channel, gainKey(gain), phase)];
    if (group.size() <= static_cast<std::size_t>(step))
        group.resize(static_cast<std::size_t>(step) + 1);
    group[static_cast<std::size_t>(step)] = e;
}

const StepEntries* ModeCalibration::find(int board, int channel, double gain,
                                         std::int64_t phase) const {
    const auto it = elements.find(key(board, channel, gainKey(gain), phase));
    return it == elements.end() ? nullptr : &it->second;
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
            const auto* group = m.find(board, channels[j], gains.at(b).at(j),
                                       static_cast<std::int64_t>(phases.at(b).at(j)));
            if (!group) continue;
            for (auto& cand : cands)
                if (cand.step >= 0 && static_cast<std::size_t>(cand.step) < group->size())
                    cand.entries[j] = (*group)[static_cast<std::size_t>(cand.step)];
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
        out[j] = m.find(board, channels[j], gains[j], static_cast<std::int64_t>(phases[j]));
    return true;
}

// ---- user gains and phases to device steps ----------------------------------------------------

namespace {

using Choice = ConversionScratch::Choice;

// Cost of a candidate: gain difference plus a tenth of the phase difference, summed over the
// channels that have an entry; a candidate without any entry is skipped. The first candidate
// strictly below every earlier one (and below 100) wins, so ties go to the earlier table entry.
template <class EntryAt>
bool choose(std::span<const std::int64_t> steps, std::size_t channels, EntryAt entryAt,
            Choice& out) {
    double best = 100;
    bool found = false;
    for (std::size_t c = 0; c < steps.size(); ++c) {
        double cost = 0;
        bool any = false;
        for (std::size_t j = 0; j < channels; ++j) {
            if (const ElementEntry* e = entryAt(c, j)) {
                cost += e->gainDiff + 0.1 * e->phaseDiff;
                any = true;
            }
        }
        if (any && cost < best) {
            best = cost;
            found = true;
            out.step = steps[c];
            out.entries.resize(channels);
            for (std::size_t j = 0; j < channels; ++j) out.entries[j] = entryAt(c, j);
        }
    }
    return found;
}

}  // namespace

std::optional<ConversionError> convertChain(const ConversionContext& ctx, int chain, int cfgIndex,
                                            PlaneConfig& ui, PlaneConfig& dev) {
    const Layout& L = ctx.layout;
    const char* mode = nameOf(ctx.mode);
    const bool debug = ctx.logger && ctx.logger->isEnabledFor(support::LogLevel::DEBUG);
    const int n = L.chainIcMap.at(static_cast<std::size_t>(chain));
    const auto C = static_cast<std::size_t>(L.chPerIc);
    ConversionScratch local;
    ConversionScratch& sc = ctx.scratch ? *ctx.scratch : local;
    // Calibration boards are the device-wide ICs, numbered from 1.
    const int firstBoard = L.globalIc(chain, 0) + 1;
    sc.boards.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) sc.boards[static_cast<std::size_t>(i)] = firstBoard + i;
    ctx.cali.boardsOffset(sc.boards, mode, 1, sc.offsets);
    const auto& offsets = sc.offsets;
    if (offsets.size() != static_cast<std::size_t>(n)) throw std::out_of_range("board offsets");

    auto& uiPhase = ui.phase.at(static_cast<std::size_t>(chain));
    const auto& uiGain = ui.gain.at(static_cast<std::size_t>(chain));
    auto& candidates = sc.candidates;
    candidates.resize(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const auto ui_ = static_cast<std::size_t>(i);
        const auto& off = offsets[ui_];
        if (off.size() != C)
            return ConversionError{
                fmt::format("Channel count:{} not match with calibration table:{}", off.size(), C)};
        auto& phases = uiPhase.at(ui_);
        const auto& gains = uiGain.at(ui_);
        if (phases.size() != C || gains.size() != C) throw std::out_of_range("channels of an IC");
        double lo = 99, hi = -99;
        const std::size_t kitBase = static_cast<std::size_t>(firstBoard - 1 + i) * C;
        for (std::size_t j = 0; j < C; ++j) {
            const double kit = ctx.kitOffsets.empty() ? 0.0 : ctx.kitOffsets[kitBase + j];
            phases[j] = static_cast<double>(snapPhase(phases[j] + kit + off[j]));
            lo = std::min(lo, gains[j]);
            hi = std::max(hi, gains[j]);
        }
        if (debug)
            ctx.logger->debug(
                "%s", fmt::format("{}-cfg{}: {} {}/{}, finding COMSTEPDR range {{{:.1f} ~ {:.1f}}}",
                                  ctx.tag, cfgIndex, mode, chain, i, lo, hi));
        ctx.cali.searchComStepDR(firstBoard + i, mode, lo, hi, candidates[ui_]);
        if (candidates[ui_].empty())
            return ConversionError{
                fmt::format("{}: Failed to find matched COMSTEPDR in cali table", ctx.tag)};
    }

    auto& channels = sc.channels;
    channels.resize(C);
    for (std::size_t j = 0; j < C; ++j) channels[j] = static_cast<int>(j) + 1;
    auto& choices = sc.choices;
    choices.resize(static_cast<std::size_t>(n));
    auto& groups = sc.groups;
    bool direct = true;
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) && direct; ++i) {
        direct = ctx.cali.elementGroups(mode, firstBoard + static_cast<int>(i), channels, uiGain[i],
                                        uiPhase[i], groups);
        if (!direct) break;
        const auto entryAt = [&](std::size_t c, std::size_t j) -> const ElementEntry* {
            const StepEntries* g = groups[j];
            const auto step = static_cast<std::size_t>(candidates[i][c]);
            return g && step < g->size() && (*g)[step] ? &*(*g)[step] : nullptr;
        };
        if (!choose(candidates[i], C, entryAt, choices[i]))
            return ConversionError{
                fmt::format("{}: Failed to find min COMdata in cali table", ctx.tag)};
    }
    if (!direct) {
        auto& data = sc.comData;
        ctx.cali.comData(mode, firstBoard, 1, channels, uiGain, uiPhase, candidates, data);
        if (data.size() != static_cast<std::size_t>(n)) throw std::out_of_range("element data");
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
            sc.steps.clear();
            for (const auto& cand : data[i]) sc.steps.push_back(cand.step);
            const auto entryAt = [&](std::size_t c, std::size_t j) -> const ElementEntry* {
                const auto& entries = data[i][c].entries;
                return j < entries.size() && entries[j] ? &*entries[j] : nullptr;
            };
            if (!choose(sc.steps, C, entryAt, choices[i]))
                return ConversionError{
                    fmt::format("{}: Failed to find min COMdata in cali table", ctx.tag)};
        }
    }

    const auto ch = static_cast<std::size_t>(chain);
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        const Choice& chosen = choices[i];
        for (std::size_t j = 0; j < C; ++j) {
            const ElementEntry* e = chosen.entries.at(j);
            if (!e) throw std::out_of_range("no element data for a channel");
            if (debug)
                ctx.logger->debug(
                    "%s", fmt::format("[{}] idx:{}/{}/{}, gain/phase step: {}/{} from "
                                      "gain/phase/COM: {:.1f}/{}/{}",
                                      mode, chain, i, j, e->gainStep, e->phaseStep, uiGain[i][j],
                                      static_cast<std::int64_t>(uiPhase[i][j]), chosen.step));
            dev.disable.at(ch).at(i).at(j) = ui.disable.at(ch).at(i).at(j);
            dev.gain.at(ch).at(i).at(j) = static_cast<double>(e->gainStep);
            dev.phase.at(ch).at(i).at(j) = static_cast<double>(e->phaseStep);
        }
        dev.comStep.at(ch).at(i) = static_cast<double>(chosen.step);
    }
    return std::nullopt;
}

}  // namespace quelvor::arraybase
