// The records of the surface controller family: the frequency ranges a module may be steered in,
// the module records the controller reports (checked before anything is built from them), the
// built-in records of early controllers, the pattern configuration kept per module, and the two
// variants (the controller box and the bench unit) as data given at construction.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/value.h"

namespace quelvor::surfacectl {

using support::Map;
using support::Value;

// The side of the element-driver grid of every module: elements per written row, rows at least.
inline constexpr std::int64_t kDriverGrid = 32;
// Bytes of one packed row of the driver grid.
inline constexpr std::int64_t kRowBytes = kDriverGrid / 8;
// The highest index of a module's pattern memory (indexes 0 to 32767).
inline constexpr std::int64_t kMaxMemoryPatternsIndex = 32767;
// Bytes of one stored memory pattern: the whole driver grid.
inline constexpr std::size_t kMemoryPatternBytes = kDriverGrid * kRowBytes;

// The frequencies a module of one frequency may be steered at, in MHz: min, min + step, ...,
// max.
struct FreqRange {
    std::int64_t central = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t step = 0;
};
// The module frequencies the family knows, in table order (28000, 4700, 3500 MHz).
const std::vector<FreqRange>& freqRanges();
// The range of a module frequency given in MHz (compared by value), or nullptr.
const FreqRange* freqRangeOf(double mhz);
// The range as the scripts see it: {"central", "min", "max", "step"}.
Map freqRangeMap(const FreqRange& r);
// Whether `mhz` is one of the range's allowed centre frequencies.
bool allowsCentreFreq(const FreqRange& r, double mhz);

// A module record, as the controller reports it or as it is built in: the fields the family
// reads, checked. Sizes are [rows, columns]; spacing and gaps in micrometres.
struct ModuleRecord {
    std::string moduleSn;
    std::int64_t freqMhz = 0;
    Value hwVer;    // text or number, as given
    Value fpgaVer;  // text or number, as given
    std::array<double, 2> elementSpacing{};
    std::array<std::int64_t, 2> antennaSize{};
    std::array<std::int64_t, 2> driverSize{};
    std::array<double, 4> edgeGapSize{};
};

// The built-in record of a module frequency (28000, 4700, 3500 MHz), or nothing.
std::optional<ModuleRecord> builtInRecord(double mhz);
// A record as the controller sends it: the map with the keys module_sn, freq, hw_ver, fpga_ver,
// element_spacing, antenna_size, driver_size, edge_gap_size, in that order.
Map recordMap(const ModuleRecord& record);

// The fields of a record map read and checked: every field present and of its kind, a known
// frequency, antenna and driver sizes positive and within the driver grid. The reason a record
// is refused, or the record.
std::variant<ModuleRecord, std::string> readRecord(const Value& record);
// Whether a module key names a port: the decimal text of a whole number, without sign or leading
// zero.
bool isModuleKey(std::string_view key);

// The pattern configuration of one module, in the units of the pattern calculation: frequency in
// Hz, spacing and edge gaps in millimetres.
struct ModuleConfig {
    std::string moduleSn;
    double freqHz = 0;
    std::string hwVer;    // the version's text form ("v1.0")
    std::string fpgaVer;  // the version's text form with every part ("v0.0.0.0")
    std::array<double, 2> elementSpacing{};
    std::array<std::int64_t, 2> antennaSize{};
    std::array<std::int64_t, 2> driverSize{};
    std::array<double, 4> edgeGapSize{};
};
ModuleConfig configOf(const ModuleRecord& record);
// The configuration as the scripts see it, keys in the order of the fields above.
Map configMap(const ModuleConfig& config);

// The version texts a normalised record carries.
std::string hwVersionText(const Value& hwVer);
std::string fpgaVersionText(const Value& fpgaVer);
// Whether a module of this hardware version can be located by find-me (version 1.0 exactly).
bool findMeSupported(const Value& hwVer);

// A variant of the controller, given at construction.
struct SurfaceModel {
    std::string className;  // the class scripts see
    std::string module;     // its module, "quelvor.qrndev.surfacectl"
    // The module information is the built-in record of this frequency instead of the
    // controller's answer (the bench unit); none asks the controller.
    std::optional<std::int64_t> builtInModuleMhz;
    // The refusal of the network query ("" when the variant answers it).
    std::string netInfoRefusal;
    bool dfuSupport = true;
    // The variant logs "<class> init" of its own after the controller's set-up.
    bool logsInit = false;
    // Entries of the controller's command table the variant does without (removed).
    std::vector<std::string> removedCommands;
};
const SurfaceModel& controllerModel();
const SurfaceModel& benchModel();

}  // namespace quelvor::surfacectl
