// SurfaceController: the device class of the surface controller box, on the device base. One box
// drives up to four surface modules on its ports 1 to 4; the object keeps one pattern
// configuration per module (from the module records the box reports, or built in for early
// controllers and the bench unit) and the pattern last written to each module. Around that:
// network settings, steering by angle (the surface mathematics computes the patterns here, in
// C++), pattern write and read-back by firmware generation, ports and the modules' pattern
// memories, fast parallel mode and find-me.
//
// Every command goes through the device base's typed exchange; the box's own data (module
// records, hexadecimal patterns, integer texts) is checked before it is used, so a garbled reply
// is an error result, never an exception or a huge allocation. Everything a caller hands in
// that reaches a command line (addresses, pattern indexes, patterns) is checked first and sent
// in its canonical form. The two variants (the controller box, the bench unit) are records
// given at construction (model.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "QRNPublic.h"
#include "QRNPublic_surface.h"
#include "commonkit.h"
#include "qrndev/device.h"
#include "qrndev/surfacectl/model.h"
#include "qrndev/surfacectl/numeric.h"
#include "support/pyint.h"

namespace quelvor::surfacectl {

using commonkit::RetPtr;
using qrnpublic::RetCode;

// A direction of steering by angle as the caller gave it: the angle pair (theta, phi) in
// degrees, the distance in metres, the text form of theta for messages and the record itself for
// log lines.
struct DirectionGiven {
    double theta = 0;
    double phi = 0;
    std::string thetaText;
    double distance = 0;
    Value record;
};

// The module configuration of steering by angle as the caller gave it: the layout ("module"),
// the rotations ("module_rotate": none or empty, a map walked in order, or something else) and
// the centre frequency ("central_freq_mhz").
struct SteeringGiven {
    Value module;
    enum class Rotate { None, Map, Other } rotateKind = Rotate::None;
    std::vector<std::pair<Value, Value>> rotations;
    Value rotate;  // the value itself, for a refusal
    Value centralFreqMhz;
};

// The patterns of setRISPattern: one pattern (a list, for module 1), a map from module to
// pattern, or another object. Each entry's module is its text form (str()).
struct PatternsGiven {
    enum class Kind { List, Map, Other } kind = Kind::Other;
    std::string typeName;
    std::vector<std::pair<std::string, Value>> entries;
};

// One entry of the pattern map of setMemoryPatterns, as given.
struct MemoryPatternGiven {
    Value key;
    Value pattern;
};

// Reads the result of hexPatternToIntMatrix: the pattern, or the refusal.
using PatternOrRefusal = std::variant<Pattern, RetPtr>;

// Whether the vector path of the surface mathematics may be used (the host can load what its
// scripting side's form of it needs); without a probe it can.
using VectorPathProbe = bool (*)();
void setVectorPathProbe(VectorPathProbe probe);

class SurfaceController : public qrndev::Device {
public:
    using Model = SurfaceModel;

    SurfaceController(std::string sn, std::string address, std::int64_t devtype,
                      std::shared_ptr<linkhub::CommandLink> connection,
                      std::optional<qrnpublic::DevInterface> interface = std::nullopt,
                      const SurfaceModel* model = nullptr);

    const SurfaceModel& model() const { return *model_; }
    std::string typeName() const override { return model_->className; }
    // The controller refuses its bad parameters with ERROR_INVALID_PARAMETER.
    RetCode parameterErrorCode() const override { return RetCode::ERROR_INVALID_PARAMETER; }

    // The base's entries, the controller's 24, then the variant's removals.
    void initDevCmd() override;
    // The constructor's work once the command table exists: versions, module records, default
    // patterns.
    void onCreated() override;

    // ---- module records and configuration -------------------------------------------------------
    virtual RetPtr getRISModuleInfo();
    // The built-in record of f_mhz (none, logged, for another frequency), as {"1": record} or
    // the record itself.
    Value createDefaultModuleInfo(const Value& fMhz, bool packageIncludeModId) const;
    // Checks every record, then normalises them in place and rebuilds the configuration; the
    // reason a record was refused otherwise (nothing changed then).
    std::optional<std::string> updateFreqConfig(support::Map& modInfo);
    // Each record's "features": {"is_enable_findme": whether its hw_ver is 1.0}.
    static void updateFeaturesConfig(support::Map& modInfo);

    const std::vector<std::pair<std::string, ModuleConfig>>& freqConfig() const {
        return freqConfig_;
    }
    const ModuleConfig* configOf(std::string_view key) const;
    const std::vector<std::pair<std::string, Pattern>>& patternCache() const { return pattern_; }
    const std::optional<commonkit::VER>& hwVer() const { return hwVer_; }

    // ---- the bench unit's own operations (RISRdtool's getNetInfo and getRISModuleInfo) -------
    // Each runs only on a controller built as the bench model: on another (the controller box)
    // it throws the TypeError of a descriptor given an object of another class
    // (support/errors.h, descriptorRefusal), before anything is sent. The answer is the bench
    // model's: the network query refused, the built-in module record.
    RetPtr benchNetInfo();
    RetPtr benchModuleInfo();

    // ---- network settings -----------------------------------------------------------------------
    RetPtr getNetInfo();
    RetPtr setIPMode(std::int64_t mode);
    // The mask or gateway as a dotted quad; anything else (another text, no text) is refused.
    // The text with every "." replaced by ",", sent as it is otherwise.
    RetPtr setSubnetMsk(const std::string& mask);
    RetPtr setGateway(const std::string& gateway);

    // ---- patterns -------------------------------------------------------------------------------
    RetPtr setRISAngle(const DirectionGiven& incident, const DirectionGiven& reflection,
                       const SteeringGiven& config);
    RetPtr setRISPattern(const PatternsGiven& given);
    // One module (its text) or several (a list of texts, in the order to read).
    RetPtr getRISPattern(const std::vector<std::string>& keys);

    // ---- pattern conversion and module numbers --------------------------------------------------
    RetPtr validateModuleNumber(const support::Whole& moduleNumber) const;
    PatternOrRefusal hexPatternToIntMatrix(const support::Whole& moduleNumber,
                                           std::string_view hex) const;

    // ---- ports and pattern memory ---------------------------------------------------------------
    RetPtr getPort();
    RetPtr selectPort(const support::Whole& moduleNumber);
    RetPtr clearMemoryPatterns(std::optional<support::Whole> moduleNumber);
    RetPtr setMemoryPatterns(const std::vector<MemoryPatternGiven>& patterns, bool override,
                             std::optional<support::Whole> moduleNumber);
    RetPtr getMemoryPatterns(const std::vector<std::int64_t>& indexs,
                             std::optional<support::Whole> moduleNumber);
    RetPtr getMemoryPointer(std::optional<support::Whole> moduleNumber);
    RetPtr setMemoryPointer(std::int64_t index, std::optional<support::Whole> moduleNumber);
    virtual RetPtr applyMemoryPatternToAnt(std::int64_t index,
                                           std::optional<support::Whole> moduleNumber);
    RetPtr loadPatternFromMemory(std::int64_t index, std::optional<support::Whole> moduleNumber) {
        return applyMemoryPatternToAnt(index, moduleNumber);
    }
    RetPtr getLoadedId();

    // ---- fast parallel mode and find-me ---------------------------------------------------------
    RetPtr getFastParallelMode();
    RetPtr setFastParallelMode(bool toEnable);
    RetPtr setFindMe(bool isEnable, const support::Whole& moduleNumber);

    // ---- the private helpers scripts may reach --------------------------------------------------
    // The direct pattern block of the words under the header (Python: __sendCMDBytes). A header
    // that cannot be one command word (a control character, a blank) is refused with
    // ERROR_INVALID_PARAMETER, logged, nothing sent.
    linkhub::Reply sendDirectBlock(std::string_view header, std::span<const std::uint32_t> words);
    // A pattern widened to the driver grid, with the log lines of scaling; driverText is the
    // driver size as the log shows it.
    Scaled<std::uint8_t> scale(const Pattern& rows, std::int64_t driverCols, std::int64_t side,
                               std::string_view driverText) const;
    Scaled<std::int64_t> scale(const std::vector<std::vector<std::int64_t>>& rows,
                               std::int64_t driverCols, std::int64_t side,
                               std::string_view driverText) const;

private:
    RetPtr refuse(RetCode code, const std::string& msg) const;
    // The firmware gate of the port, memory and control operations (0.1.0.6).
    RetPtr gate() const;
    // The port of a given module selected (none or 0: nothing to do); nullptr when done.
    RetPtr selectModule(std::optional<support::Whole> moduleNumber);
    // The records this controller's firmware and hardware give, or the failing result.
    std::variant<support::Map, RetPtr> readModuleRecords();
    // One module's pattern written and the cache kept: a failure, and whether the write of the
    // further modules stops (a refused pattern or port selection) or goes on (a failed write).
    struct WriteOutcome {
        bool stop = false;
        RetPtr failure;
    };
    // A written pattern goes into the cache and `pattern` takes the one the cache held (so that
    // steering can reuse its rows).
    WriteOutcome writeOne(const std::string& key, const std::string& name, Pattern& pattern);
    // Each module written in order; the first failure, or OK.
    RetPtr writePatterns(std::span<std::pair<std::string, Pattern>> patterns);
    // One module's scaled, packed pattern written (port selection first where the firmware
    // has ports); the failed port selection is set in portFailure.
    linkhub::Reply writeModule(const std::string& key, const std::string& name,
                               const Pattern& pattern, const ModuleConfig& config,
                               RetPtr& portFailure);
    void setCached(const std::string& key, Pattern pattern);
    // The cache's pattern of `key` and `pattern` exchanged (an empty pattern where there was
    // none).
    void swapCached(const std::string& key, Pattern& pattern);
    std::variant<ModuleLayout, RetPtr> steeringLayout(const SteeringGiven& config,
                                                      const ModuleConfig*& reference);

    const SurfaceModel* model_;
    std::vector<std::pair<std::string, ModuleConfig>> freqConfig_;
    std::vector<std::pair<std::string, Pattern>> pattern_;
    // The patterns a steering by angle computed last (or those the cache gave back for them):
    // the next steering computes into their rows instead of allocating new ones.
    std::vector<std::pair<std::string, Pattern>> steerPatterns_;
    std::optional<commonkit::VER> hwVer_;
};

// Registers both variants for their device types (DEV_RIS, DEV_RIS_RDTOOL).
void registerSurfaceControllers();

}  // namespace quelvor::surfacectl
