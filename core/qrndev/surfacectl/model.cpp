// The surface controller's records: frequency ranges, module records and their checks, pattern
// configurations and the two variants.
#include "qrndev/surfacectl/model.h"

#include <cmath>

#include "commonkit.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

// Three ranges in MHz, each with central, inclusive min and max, and step; allowsCentreFreq counts
// steps from min.
const std::vector<FreqRange>& freqRanges() {
    static const std::vector<FreqRange> ranges{
        {.central = 28000, .min = 26000, .max = 30000, .step = 100},
        {.central = 4700, .min = 4200, .max = 5200, .step = 100},
        {.central = 3500, .min = 3300, .max = 3600, .step = 100},
    };
    return ranges;
}

// Only an exact match with a central value counts: 4700.0 finds the second range, while 4750 and
// 4200 find none.
const FreqRange* freqRangeOf(double mhz) {
    for (const FreqRange& r : freqRanges())
        if (static_cast<double>(r.central) == mhz) return &r;
    return nullptr;
}

Map freqRangeMap(const FreqRange& r) {
    Map m;
    m.set("central", r.central);
    m.set("min", r.min);
    m.set("max", r.max);
    m.set("step", r.step);
    return m;
}

// The frequency must be finite, whole, within min..max and a whole number of steps above min. In
// the 3500 range, 3400 passes, while 3450 (150 % 100 is 50), 3400.5 and 3700 are refused.
bool allowsCentreFreq(const FreqRange& r, double mhz) {
    if (!std::isfinite(mhz) || mhz != std::trunc(mhz)) return false;
    if (mhz < static_cast<double>(r.min) || mhz > static_cast<double>(r.max)) return false;
    const auto v = static_cast<std::int64_t>(mhz);
    return (v - r.min) % r.step == 0;
}

// ---- module records -----------------------------------------------------------------------------

namespace {

// One built-in module record. Spacing and gaps are whole micrometres; antenna and driver are sizes
// as rows and columns.
struct BuiltIn {
    std::int64_t mhz;
    const char* sn;
    std::array<double, 2> spacing;
    std::array<std::int64_t, 2> antenna;
    std::array<std::int64_t, 2> driver;
    std::array<double, 4> gaps;
};

// One record per frequency range. The driver grid may be wider than the antenna, as with 16x16
// antennas on a 16x32 driver.
constexpr BuiltIn kBuiltIn[] = {
    {28000, "RIS-8800100-0001", {5400, 5400}, {32, 32}, {32, 32}, {49100, 50500, 49760, 49840}},
    {4700, "RIS-8800100-0002", {27000, 27000}, {16, 16}, {16, 32}, {50180, 51820, 51590, 50410}},
    {3500, "RIS-8800100-0003", {42000, 42000}, {10, 10}, {10, 20}, {63800, 65200, 64390, 64610}},
};

Value numberValue(double v) {
    // The built-in spacings and gaps are whole micrometres, written as integers.
    return support::truncOrKept(v);
}

template <std::size_t N>
Value numberList(const std::array<double, N>& a) {
    support::List l;
    for (double v : a) l.push_back(numberValue(v));
    return Value(std::move(l));
}

template <std::size_t N>
Value intList(const std::array<std::int64_t, N>& a) {
    support::List l;
    for (std::int64_t v : a) l.push_back(Value(v));
    return Value(std::move(l));
}

// A finite number (int, float, not a truth value).
std::optional<double> number(const Value& v) {
    if (v.kind() == support::Kind::Int) return static_cast<double>(v.asInt());
    if (v.isFloat() && std::isfinite(v.asFloat())) return v.asFloat();
    return std::nullopt;
}

// Exactly N entries, each a finite number. On failure out may already hold earlier entries;
// readRecord then returns only the message, so the partial record is dropped.
template <std::size_t N>
std::optional<std::string> readNumbers(const Value& v, const char* field,
                                       std::array<double, N>& out) {
    const auto* seq = v.sequence();
    if (!seq || seq->size() != N)
        return std::string(field) + " must be a list of " + std::to_string(N) + " numbers";
    for (std::size_t i = 0; i < N; ++i) {
        auto n = number((*seq)[i]);
        if (!n) return std::string(field) + " must be a list of " + std::to_string(N) + " numbers";
        out[i] = *n;
    }
    return std::nullopt;
}

// A size within the driver grid: two whole numbers from 1 to 32.
std::optional<std::string> readSize(const Value& v, const char* field,
                                    std::array<std::int64_t, 2>& out) {
    const auto* seq = v.sequence();
    const std::string want = std::string(field) + " must be [rows, columns] of 1 to " +
                             std::to_string(kDriverGrid) + ", not " + support::repr(v);
    if (!seq || seq->size() != 2) return want;
    for (std::size_t i = 0; i < 2; ++i) {
        const Value& item = (*seq)[i];
        if (item.kind() != support::Kind::Int) return want;
        const std::int64_t n = item.asInt();
        if (n < 1 || n > kDriverGrid) return want;
        out[i] = n;
    }
    return std::nullopt;
}

bool isVersionValue(const Value& v) {
    return v.isText() || v.kind() == support::Kind::Int || v.isFloat();
}

}  // namespace

std::optional<ModuleRecord> builtInRecord(double mhz) {
    for (const BuiltIn& b : kBuiltIn) {
        if (static_cast<double>(b.mhz) != mhz) continue;
        return ModuleRecord{.moduleSn = b.sn,
                            .freqMhz = b.mhz,
                            .hwVer = Value(std::int64_t{0}),
                            .fpgaVer = Value("0.0.0.0"),
                            .elementSpacing = b.spacing,
                            .antennaSize = b.antenna,
                            .driverSize = b.driver,
                            .edgeGapSize = b.gaps};
    }
    return std::nullopt;
}

Map recordMap(const ModuleRecord& r) {
    Map m;
    m.set("module_sn", r.moduleSn);
    m.set("freq", r.freqMhz);
    m.set("hw_ver", r.hwVer);
    m.set("fpga_ver", r.fpgaVer);
    m.set("element_spacing", numberList(r.elementSpacing));
    m.set("antenna_size", intList(r.antennaSize));
    m.set("driver_size", intList(r.driverSize));
    m.set("edge_gap_size", numberList(r.edgeGapSize));
    return m;
}

// Presence of all eight fields is checked first, so a missing field is reported before any type
// error. freq must match a range's central value and is stored as that integer, so 28000.0 becomes
// 28000. The sizes are checked against the driver grid but not against each other.
std::variant<ModuleRecord, std::string> readRecord(const Value& value) {
    if (!value.isMap()) return "a module record must be a map, not " + value.typeName();
    const Map& m = value.asMap();
    const auto field = [&](const char* name) { return m.find(Value(name)); };
    for (const char* name : {"module_sn", "freq", "hw_ver", "fpga_ver", "element_spacing",
                             "antenna_size", "driver_size", "edge_gap_size"})
        if (!field(name)) return std::string("the record has no ") + name;
    ModuleRecord r;
    if (!field("module_sn")->isText()) return "module_sn must be text";
    r.moduleSn = field("module_sn")->asText();
    const auto freq = number(*field("freq"));
    const FreqRange* range = freq ? freqRangeOf(*freq) : nullptr;
    if (!range) return "unknown module frequency " + support::repr(*field("freq")) + " MHz";
    r.freqMhz = range->central;
    if (!isVersionValue(*field("hw_ver"))) return "hw_ver must be text or a number";
    if (!isVersionValue(*field("fpga_ver"))) return "fpga_ver must be text or a number";
    r.hwVer = *field("hw_ver");
    r.fpgaVer = *field("fpga_ver");
    if (auto e = readNumbers(*field("element_spacing"), "element_spacing", r.elementSpacing))
        return *e;
    if (auto e = readSize(*field("antenna_size"), "antenna_size", r.antennaSize)) return *e;
    if (auto e = readSize(*field("driver_size"), "driver_size", r.driverSize)) return *e;
    if (auto e = readNumbers(*field("edge_gap_size"), "edge_gap_size", r.edgeGapSize)) return *e;
    return r;
}

// One to nine decimal digits, with no leading zero except "0" alone: "0" and "12" pass, while
// "07", "", "-1" and a ten-digit key fail. The largest key, 999999999, fits in 32 bits.
bool isModuleKey(std::string_view key) {
    if (key.empty() || key.size() > 9) return false;
    if (key.size() > 1 && key[0] == '0') return false;
    for (char c : key)
        if (c < '0' || c > '9') return false;
    return true;
}

// ---- pattern configuration ----------------------------------------------------------------------

std::string hwVersionText(const Value& hwVer) {
    return commonkit::VER(support::str(hwVer)).toText();
}

std::string fpgaVersionText(const Value& fpgaVer) {
    return commonkit::VER(support::str(fpgaVer), false).toText();
}

// Supported only when the hardware version compares equal to VER("1.0").
bool findMeSupported(const Value& hwVer) {
    return commonkit::VER(support::str(hwVer)) == commonkit::VER("1.0");
}

// Hz and millimetres come from MHz and micrometres. For the 4700 record, freqHz is 4.7e9, spacing
// 27000 becomes 27.0, and gap 50180 becomes 50.18 after rounding to five places.
ModuleConfig configOf(const ModuleRecord& r) {
    ModuleConfig c;
    c.moduleSn = r.moduleSn;
    c.freqHz = static_cast<double>(r.freqMhz) * 1000000.0;
    c.hwVer = hwVersionText(r.hwVer);
    c.fpgaVer = fpgaVersionText(r.fpgaVer);
    for (std::size_t i = 0; i < 2; ++i) c.elementSpacing[i] = r.elementSpacing[i] * 0.001;
    c.antennaSize = r.antennaSize;
    c.driverSize = r.driverSize;
    for (std::size_t i = 0; i < 4; ++i)
        c.edgeGapSize[i] = support::pyRound(r.edgeGapSize[i] * 0.001, 5);
    return c;
}

// Spacing and gaps go out as floats, unlike recordMap, which writes whole values as integers; the
// sizes stay integer lists.
Map configMap(const ModuleConfig& c) {
    const auto floats = [](auto const& a) {
        support::List l;
        for (double v : a) l.push_back(Value(v));
        return Value(std::move(l));
    };
    Map m;
    m.set("module_sn", c.moduleSn);
    m.set("freq_hz", c.freqHz);
    m.set("hw_ver", c.hwVer);
    m.set("fpga_ver", c.fpgaVer);
    m.set("element_spacing", floats(c.elementSpacing));
    m.set("antenna_size", intList(c.antennaSize));
    m.set("driver_size", intList(c.driverSize));
    m.set("edge_gap_size", floats(c.edgeGapSize));
    return m;
}

// ---- variants -----------------------------------------------------------------------------------

const SurfaceModel& controllerModel() {
    // An empty netInfoRefusal lets getNetInfo send its queries. With no built-in frequency, module
    // records are not taken from kBuiltIn.
    static const SurfaceModel model{
        .className = "RISController",
        .module = "quelvor.qrndev.surfacectl",
        .builtInModuleMhz = std::nullopt,
        .netInfoRefusal = "",
        .dfuSupport = true,
        .logsInit = false,
        .removedCommands = {},
    };
    return model;
}

// The non-empty refusal text makes getNetInfo answer ERROR_METHOD_NOT_SUPPORT before sending
// anything. 28000 matches the first built-in record.
const SurfaceModel& benchModel() {
    // The bench unit reports no module records and has no boot loader of its own.
    static const SurfaceModel model{
        .className = "RISRdtool",
        .module = "quelvor.qrndev.surfacectl",
        .builtInModuleMhz = 28000,
        .netInfoRefusal = "Not support for getting network info on RD Tool",
        .dfuSupport = false,
        .logsInit = true,
        .removedCommands = {"_qLoaderVer"},
    };
    return model;
}

}  // namespace quelvor::surfacectl
