// The numeric core of the beamformer boxes: phase snapping, the angle-to-phase matrix, the gain
// range checks and the conversion of user gains and phases into device steps with calibration
// data. Plain functions without I/O: calibration data come in through CalibrationSource (a
// table manager's look-ups, or the plain CalibrationTable below), logging through an optional
// logger, so the arithmetic is tested and measured on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"
#include "support/logging.h"

namespace quelvor::arraybase {

// ---- phase snapping ---------------------------------------------------------------------------

// round(deg, 1) taken modulo 360 into [0, 360).
double normalizePhase(double deg);
std::int64_t normalizePhase(std::int64_t deg);
// The normalised phase moved to the nearest multiple of `step` (exact halves up), modulo 360.
// `step` must be at least 1.
std::int64_t snapPhase(double deg, std::int64_t step = 5);

// ---- beam steering ------------------------------------------------------------------------------

// Phase step from one channel to the next along a row (x) and from one row to the next (y), in
// degrees, for element spacings dx, dy in mm at freqGHz; with the single-polarisation
// correction of steep angles when numPolarization is below 2.
struct PhaseSteps {
    double x = 0;
    double y = 0;
};
PhaseSteps phaseSteps(double freqGHz, double dx, double dy, double theta, double phi,
                      int numPolarization);
// The [chain][ic][channel] phases of the steps; the row base runs on across ICs and chains.
// Throws std::invalid_argument for a layout without channels per row.
ChannelGrid phaseMatrix(const Layout& layout, const PhaseSteps& steps);
// The same, written into `out` (its vectors reused).
void phaseMatrixInto(const Layout& layout, const PhaseSteps& steps, ChannelGrid& out);
// phi as the beam check hands it on: snapped to 0 or 180 on one-board, one-row devices, else
// phi modulo 360.
double normalizePhi(const Layout& layout, double phi);

// ---- gain range checks (each gives the refusal message, or nothing) ---------------------------

bool onHalfDbGrid(double gain);
// Python's list form of gains: whole floating values keep ".0" unless `isInt` marks them.
std::string gainListRepr(std::span<const double> gains, const std::vector<bool>& isInt = {});
std::string rangeRepr(double lo, double hi);

std::optional<std::string> checkCommonGain(int boardIdx, double comGain, double lo, double hi);
std::optional<std::string> checkEleDR(double eleLimit, std::span<const double> gains, bool hasCom,
                                      std::string_view gainsRepr);
// Total channel gains against [lower, upper]; tag begins the message.
std::optional<std::string> checkTotalGains(std::string_view tag, std::span<const double> gains,
                                           double lower, double upper, std::string_view modeName);
std::optional<std::string> checkDRPlane(std::string_view plane, double gain, double lo, double hi);
std::optional<std::string> checkGainGrid(double gain);

// ---- calibration data --------------------------------------------------------------------------

// int(10 x gain) of the calibration key.
std::int64_t gainKey(double gain);

struct ElementEntry {
    std::int64_t gainStep = 0;
    std::int64_t phaseStep = 0;
    double gainDiff = 0;
    double phaseDiff = 0;
};

// One usable common step of an IC with the element entries of its channels (an entry may be
// missing from the table).
struct ComCandidate {
    std::int64_t step = 0;
    std::vector<std::optional<ElementEntry>> entries;
};

// Element entries of one (board, channel, gain, phase), indexed by common step. Beside each
// entry its cost in the common-step search (gain difference plus a tenth of the phase
// difference, 0 where there is no entry), so the search reads one array per channel.
struct StepEntries {
    std::vector<ElementEntry> entries;
    std::vector<double> cost;
    std::vector<std::uint8_t> present;
    std::uint64_t presentLow = 0;  // bit s: step s (below 64) has an entry

    std::size_t size() const { return present.size(); }
    bool has(std::int64_t step) const {
        if (step >= 0 && step < 64) return ((presentLow >> step) & 1) != 0;
        return step >= 0 && static_cast<std::size_t>(step) < present.size() &&
               present[static_cast<std::size_t>(step)] != 0;
    }
    // The entry of `step`, or nullptr.
    const ElementEntry* at(std::int64_t step) const {
        return has(step) ? &entries[static_cast<std::size_t>(step)] : nullptr;
    }
    void set(std::int64_t step, const ElementEntry& e);
};

// An open-addressing index from 64-bit keys to positions: one multiply and, as a rule, one
// probe per look-up (the standard hash map divides by a prime on each).
class KeyIndex {
public:
    // The position stored for key, or -1.
    std::int64_t find(std::uint64_t key) const {
        if (slots_.empty()) return -1;
        for (std::size_t i = home(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.pos < 0) return -1;
            if (s.key == key) return s.pos;
        }
    }
    // The position of key, storing `next` for it when it has none yet.
    std::int64_t insert(std::uint64_t key, std::int64_t next);
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::uint64_t key = 0;
        std::int64_t pos = -1;
    };
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    void grow();
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t count_ = 0;
};

// The calibration look-ups the conversion needs, numbered as the calibration table numbers
// them: boards (ICs) and channels from 1, chip 1.
class CalibrationSource {
public:
    virtual ~CalibrationSource() = default;
    // Per board of `boards`, its per-channel phase offsets in degrees.
    virtual void boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                              std::vector<std::vector<double>>& out) = 0;
    // The common steps of the board whose range covers [lo, hi], in table order.
    virtual void searchComStepDR(int board, std::string_view mode, double lo, double hi,
                                 std::vector<std::int64_t>& out) = 0;
    // For each IC b of the boards firstBoard, firstBoard + 1, ...: the candidates of comList[b]
    // in order, each with one entry per channel of `channels`, written into `out` (whose
    // vectors are reused from call to call).
    virtual void comData(std::string_view mode, int firstBoard, int chip,
                         std::span<const int> channels,
                         const std::vector<std::vector<double>>& gains,
                         const std::vector<std::vector<double>>& phases,
                         const std::vector<std::vector<std::int64_t>>& comList,
                         std::vector<std::vector<ComCandidate>>& out) = 0;
    // Optional fast path for sources held in memory: the step-indexed entries of each channel
    // of board `board` (nullptr where the table has none), so the conversion costs the
    // candidates without copying entries. False when the source does not offer it.
    virtual bool elementGroups(std::string_view, int, std::span<const int>, std::span<const double>,
                               std::span<const double>, std::vector<const StepEntries*>&) {
        return false;
    }
};

// Calibration data as plain structures, one per RF mode: what a parsed table holds, with the
// element data keyed as the table keys it (board, step, channel, int(10 x gain), phase).
struct ModeCalibration {
    struct ComRange {
        std::int64_t step;
        double lo;
        double hi;
    };
    std::vector<std::vector<double>> boardOffsets;  // [board - 1][channel - 1]
    std::vector<std::vector<ComRange>> comRanges;   // [board - 1], table order

    // 16 bits board, 8 bits channel, 24 bits gain (offset), 16 bits phase (offset).
    static std::uint64_t key(int board, int channel, std::int64_t gain10, std::int64_t phase) {
        const auto u = [](std::int64_t v, std::int64_t offset, int bits) {
            return static_cast<std::uint64_t>(v + offset) & ((std::uint64_t{1} << bits) - 1);
        };
        return (u(board, 0, 16) << 48) | (u(channel, 0, 8) << 40) | (u(gain10, 1 << 23, 24) << 16) |
               u(phase, 1 << 15, 16);
    }
    void addElement(int board, std::int64_t step, int channel, double gain, std::int64_t phase,
                    const ElementEntry& e);
    const StepEntries* find(int board, int channel, double gain, std::int64_t phase) const {
        const std::int64_t pos = index_.find(key(board, channel, gainKey(gain), phase));
        return pos < 0 ? nullptr : &groups_[static_cast<std::size_t>(pos)];
    }
    std::size_t groupCount() const { return groups_.size(); }

private:
    // Element data grouped by (board, channel, int(10 x gain), phase), each group indexed by
    // the common step: one look-up per channel serves all candidates.
    std::vector<StepEntries> groups_;
    KeyIndex index_;
};

class CalibrationTable : public CalibrationSource {
public:
    ModeCalibration tx;
    ModeCalibration rx;

    ModeCalibration& forMode(std::string_view mode);
    void boardsOffset(std::span<const int> boards, std::string_view mode, int chip,
                      std::vector<std::vector<double>>& out) override;
    void searchComStepDR(int board, std::string_view mode, double lo, double hi,
                         std::vector<std::int64_t>& out) override;
    void comData(std::string_view mode, int firstBoard, int chip, std::span<const int> channels,
                 const std::vector<std::vector<double>>& gains,
                 const std::vector<std::vector<double>>& phases,
                 const std::vector<std::vector<std::int64_t>>& comList,
                 std::vector<std::vector<ComCandidate>>& out) override;
    bool elementGroups(std::string_view mode, int board, std::span<const int> channels,
                       std::span<const double> gains, std::span<const double> phases,
                       std::vector<const StepEntries*>& out) override;
};

// ---- user gains and phases to device steps ----------------------------------------------------

// Buffers of the conversion, kept by a caller that converts often so nothing is allocated
// after the first call.
struct ConversionScratch {
    struct Choice {
        std::int64_t step = 0;
        std::vector<const ElementEntry*> entries;
    };
    std::vector<int> boards;
    std::vector<int> channels;
    std::vector<std::vector<double>> offsets;
    std::vector<std::vector<std::int64_t>> candidates;
    std::vector<Choice> choices;
    std::vector<const StepEntries*> groups;
    std::vector<const StepEntries*> allGroups;  // [ic * channels + channel]
    std::vector<std::vector<ComCandidate>> comData;
    std::vector<std::int64_t> steps;
    std::vector<std::vector<double>> snapped;  // [ic][channel] phases after snapping
    std::size_t snappedIcs = 0;                // the ICs of `snapped` this conversion filled
};

// A refusal of the conversion (the caller turns it into an ERROR_BF_BEAM result).
struct ConversionError {
    std::string message;
};

struct ConversionContext {
    const Layout& layout;
    CalibrationSource& cali;
    ICMode mode;
    std::span<const double> kitOffsets;  // one per channel of the device, or empty for zeros
    const support::Logger* logger = nullptr;
    std::string tag = "DevCtrl";
    // Reused between calls when given, so repeated conversions do not allocate.
    ConversionScratch* scratch = nullptr;
};

// Converts chain `chain` of one user configuration: snaps its phases (offsets added), chooses
// the common step of every IC and writes the steps and disable flags of that chain into `dev`.
// cfgIndex numbers the configuration in the log lines. Throws std::out_of_range for
// configurations or calibration answers that do not fit the layout. This form leaves `ui` as
// it is (the snapped phases stay in the scratch); the one below writes them back into `ui`.
std::optional<ConversionError> convertChain(const ConversionContext& ctx, int chain, int cfgIndex,
                                            const PlaneConfig& ui, PlaneConfig& dev);
std::optional<ConversionError> convertChain(const ConversionContext& ctx, int chain, int cfgIndex,
                                            PlaneConfig& ui, PlaneConfig& dev);

}  // namespace quelvor::arraybase
