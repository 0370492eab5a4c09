// The numeric core of the multi-panel beamformer family, without I/O: slot masks, the slots an
// INIT left initialised, the conversion of one IC's gains and phases (dB, degrees) into device
// steps, and the common step of a common gain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelvor::quadpanel {

// ---- slots ------------------------------------------------------------------------------------

inline constexpr int kSlotCount = 4;
inline constexpr std::int64_t kAllSlots = 15;

// The mask of a slot list given by its entries' text forms: slot n ("1" to "4") is bit n-1. A
// repeated slot selects it once (adding it again would select another slot); any other text is
// passed over.
std::int64_t slotMask(std::span<const std::string> texts);
// The slot numbers of a mask's four low bits, ascending.
std::vector<std::int64_t> slotsOf(std::int64_t mask);
// The slots initialised by an INIT of `requested` whose reply marks `failed`: requested and not
// failed (a failure bit outside the request initialises nothing).
std::int64_t initialisedMask(std::int64_t requested, std::int64_t failed);

// ---- device control: one IC of one plane --------------------------------------------------------

// The calibration of one IC's plane: channel gain range, common gain range, element spread.
struct IcCalibration {
    double drLo = 0, drHi = 0;
    double comLo = 0, comHi = 0;
    double eleDr = 0;
};

struct IcSteps {
    std::vector<double> phaseDeg;       // the normalised phase of each channel
    std::vector<std::int64_t> phase;    // 0..63
    std::vector<std::int64_t> element;  // 0..15 (on success)
    std::vector<double> elementGain;    // gain minus common gain, per channel
    double low = 99, high = -99;        // the channel gains' range
    double com = 0;                     // the common gain
    std::int64_t comStep = 0;           // 0..15 (on success)
};

// Why an IC was refused: a gain outside the DR, a spread above ELEDR, a common step or an element
// step outside 0..15 (`channel` the channel of the element step).
enum class IcRefusal { None, Range, Spread, ComStep, ElementStep };

// The phase step of a total phase in degrees: rounded to 0.1 degree (ties to even), taken modulo
// 360, then the integer part of that over 5.625. `deg` receives the normalised phase.
std::int64_t phaseStep(double total, double* deg = nullptr);

// Converts one IC: phases are totals with every offset added; gains in dB. Fills `out` as far as
// the conversion got and returns why it stopped, or None.
IcRefusal convertIc(std::span<const double> phaseTotals, std::span<const double> gains,
                    const IcCalibration& cal, IcSteps& out, int* badChannel = nullptr);

// The common step of a common gain: (top of the common range - gain) x 2, truncated.
std::int64_t commonStep(double comTop, double gain);

}  // namespace quelvor::quadpanel
