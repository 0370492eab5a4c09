// Strell: the device class of the beamformer boxes, on the device base. It keeps per RF mode what
// the user asked for (dB, degrees, disable flags) and what the ICs are programmed with (steps),
// turns the first into the second with the numeric core and the calibration and antenna-kit
// data, and sends one chain command per SPI chain. Around that: RF mode, temperature
// compensation, beam memory, fast parallel mode, raw steps, read-back and the device log dump.
//
// The table managers come in through three small interfaces (CalibrationProvider, KitProvider,
// BeamProvider), so the device core does not depend on how the tables are stored; the family
// classes set the layout after construction. Every index that comes from a caller or a device
// is checked before a store is touched, and a store is changed only when the device accepted
// the change it stands for (see each operation).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QRNPublic.h"
#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/arraybase/numeric.h"
#include "qrndev/arraybase/wire.h"
#include "qrndev/device.h"

namespace quelvor::arraybase {

using commonkit::RetPtr;
using qrndev::DevInitState;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::Value;

// The calibration table of the current frequency, as the device core uses it.
class CalibrationProvider : public CalibrationSource {
public:
    // Reads the table of `freq`; OK or the manager's error result.
    virtual RetPtr parse(double freq) = 0;
    // TC values per chain and IC (one chain listing every IC).
    virtual TcConfig tcConfig() = 0;
    // The total gain range [min, max] of a mode, or nothing. `plane` names the polarisation
    // whose ranges apply on a device with two ("HORIZON", "VERTICAL"); empty with one.
    virtual std::optional<std::pair<double, double>> dynamicRange(ICMode mode,
                                                                  std::string_view plane = {}) = 0;
    virtual std::pair<double, double> boardComDR(ICMode mode, int boardIdx,
                                                 std::string_view plane = {}) = 0;
    virtual double boardEleDR(ICMode mode, int boardIdx, std::string_view plane = {}) = 0;
    // The frequencies (GHz) that have calibration data: OK with a list, or the failure.
    virtual RetPtr frequencyList() = 0;
};

// The selected antenna kit.
struct KitInfo {
    double dx = 0;
    double dy = 0;
    double steeringLow = 0;
    double steeringHigh = 0;
    std::vector<double> offsetTx;
    std::vector<double> offsetRx;
    // Back to the default values, keeping the offsets' storage (for a kept buffer).
    void clear() {
        dx = dy = steeringLow = steeringHigh = 0;
        offsetTx.clear();
        offsetRx.clear();
    }
};
class KitProvider {
public:
    virtual ~KitProvider() = default;
    // OK with `out` filled, or the store's error result (no kit selected, ...).
    virtual RetPtr selectedKit(KitInfo& out) = 0;
    // The selected kit where the provider holds it in memory (read in place, without a copy
    // or a result), else nullptr: the caller then asks selectedKit.
    virtual const KitInfo* selectedKitInPlace() { return nullptr; }
    // Reads the kit files; OK or the store's failure.
    virtual RetPtr parse() = 0;
    // Selects a kit by name; OK or the store's failure.
    virtual RetPtr select(const std::string& name) = 0;
};

// A stored beam as the beam memory synchronisation reads it.
struct StoredBeam {
    bool steered = false;  // BEAM: gain, theta, phi; CHANNEL: per board and channel
    double db = 0, theta = 0, phi = 0;
    struct Channel {
        double sw = 0, db = 0, deg = 0;
    };
    std::vector<std::optional<double>> commonDb;  // per board
    std::vector<std::vector<Channel>> channels;   // [board][channel]
};
class BeamProvider {
public:
    virtual ~BeamProvider() = default;
    // OK with `out` filled, or the store's error result.
    virtual RetPtr beam(RFMode mode, std::int64_t beamId, StoredBeam& out) = 0;
    // Hands the store the frequency and the calibration ranges of the device.
    virtual void updateFreq() = 0;
    virtual void updateAAKit(const std::string& kitName) = 0;
    // Loads the table file of the frequency and kit; saves the table to its file.
    virtual RetPtr load(const std::string& kitName) = 0;
    virtual RetPtr save() = 0;
};

// Gains as a caller gave them: values, and which were whole numbers (for the list form).
struct GainList {
    std::vector<double> values;
    std::vector<bool> isInt;
    std::string repr() const { return gainListRepr(values, isInt); }
};

// Settings of the device log dump: a device that keeps sending is cut off here.
struct DumpLimits {
    std::size_t maxBytes = 64u << 20;
    double maxSeconds = 120.0;
    double readTimeout = 0.1;
};

class Strell : public qrndev::Device {
public:
    Strell(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<linkhub::CommandLink> connection,
           std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    void initDevCmd() override;
    void onCreated() override;
    RetPtr instanceInit(bool isCustomCalibration) override;
    RetPtr queryHWVer() override;
    RetPtr queryMAC();
    std::string typeName() const override { return "Strell"; }
    // The beamformer initialisation ("INIT 0"); a family may answer it with a method of its own.
    virtual RetPtr initBF() { return callEntry("_initBF"); }

    // ---- layout and stores -----------------------------------------------------------------
    Layout layout;
    ConfigStore uiConfig;
    ConfigStore devConfig;
    TcConfig tcDefault;
    TcConfig tcConfig;
    double freq = 28;
    bool freqIsInt = true;
    std::string aakitName;
    // The stored RF mode's TX/RX side (none before the first setRFMode and in STANDBY) and the
    // member as the caller set it (an RFMode, or a CellRFMode on a polarised device).
    std::optional<RFMode> rfMode;
    Value rfModeMember;
    bool preLoadTable = false;
    // Device types whose antenna kits this object accepts (set by the family classes).
    std::vector<std::int64_t> supportDevTypes;
    bool loadBeamTable = true;
    DumpLimits dumpLimits;

    std::shared_ptr<CalibrationProvider> cali;
    std::shared_ptr<KitProvider> kit;
    std::shared_ptr<BeamProvider> beams;

    // (boards, ICs per board, channels per IC), with its log line.
    std::tuple<int, int, int> getRFLayout();

    // ---- RF mode ---------------------------------------------------------------------------
    // mode as a member value; slotBits from the family's slot hook.
    virtual RetPtr setRFMode(RFMode mode, std::optional<std::int64_t> slotBits = std::nullopt);
    // Any mode by its IC mode: member is the value stored and handed out by getRFMode, name the
    // text of the log lines. A polarised device's STANDBY keeps rfMode empty.
    RetPtr setRFModeAs(ICMode ic, const Value& member, const std::string& name,
                       std::optional<std::int64_t> slotBits);
    // Stores a mode as set: member (none clears the mode) and the TX/RX side of its IC mode.
    void storeRFMode(ICMode ic, const Value& member);
    // Null when the stored mode has a TX or RX configuration to work on; else the refusal:
    // getRFMode's failure, or `code` and `message` for STANDBY, which has no configuration.
    RetPtr requireWorkingMode(RetCode code,
                              const char* message = "No channel configuration in RF mode STANDBY");
    // Start of a gain write: refuses in STANDBY or before start-up; otherwise gives the IC mode
    // and user store of the working mode, with the store's rollback copy taken into gainUndo_.
    RetPtr beginGainWrite(ICMode& ic, ModeConfig*& ui);
    virtual RetPtr getRFMode();
    // False where getRFMode may be replaced (a Python subclass, or a C++ family that overrides
    // it and says so here): the working-mode check then asks getRFMode instead of the store.
    virtual bool getRFModeIsBase() const { return true; }
    // The IC mode of a mode (the stored one when none is given); STANDBY when there is none.
    virtual ICMode icRFMode(std::optional<RFMode> mode);

    // ---- addressing ------------------------------------------------------------------------
    ChannelMapping convertChainICCh(std::int64_t channel, std::int64_t board, bool debug = true);
    RetPtr getBoardCount() const;
    RetPtr getChannelCount(bool inBoard) const;

    // ---- chain commands and single fields ------------------------------------------------
    // Sends chain `chain` of the configurations (the live device store of the mode when empty
    // and beamId 0). ERROR_BF_BEAM on a refusal or an impossible beam id or chain.
    RetPtr setChainConfig(ICMode mode, int chain, std::int64_t beamId,
                          const std::vector<const ModeConfig*>& configs,
                          std::optional<bool> debug = std::nullopt);
    // One field of one channel (or all channels for DISABLE with channel 0, or one IC's common
    // step) into both stores of the current mode, then the chain command. The stores change
    // only when the device accepted the command.
    RetPtr setDevConfig(std::int64_t board, std::int64_t channel, ChField field, double value,
                        const std::string& valueText);
    RetPtr switchChannel(std::int64_t channel, bool disable, std::int64_t board);
    // polar: the planes a caller names, as the flag value of POL (1 HORIZON, 2 VERTICAL,
    // 3 DUAL), 0 for none; only devices with two polarisations look at it.
    RetPtr getChannelSwitch(RFMode mode, std::int64_t chain, int polar = 0);
    RetPtr setChannelPhaseStep(std::int64_t channel, std::int64_t step, std::int64_t board);
    RetPtr setChannelGainStep(std::int64_t channel, std::int64_t step, std::int64_t board);
    RetPtr setComGainStep(std::int64_t step, std::int64_t board);

    // ---- user gains and phases -----------------------------------------------------------
    // Converts the mode's user configuration (or `refs`, for the beam memory when beamId > 0)
    // into steps and sends them chain by chain. With beamId 0 the device store takes the new
    // steps of the chains the device accepted.
    virtual RetPtr setDeviceControl(ICMode mode, std::int64_t beamId = 0,
                                    std::vector<ModeConfig>* refs = nullptr);
    RetPtr setChannelGainPhase(std::int64_t channel, const std::vector<double>& gains,
                               const std::vector<double>& phases, std::int64_t board, bool apply,
                               int polar = kDual);
    // board 0: `gains` holds one list per board; else one list. `common`: none, one number
    // (one board) or one per board (all boards, commonIsList).
    RetPtr setIcChannelGain(std::int64_t board, const std::vector<GainList>& gains,
                            const std::vector<double>& common, bool hasCommon, bool commonIsList,
                            bool apply, int polar = kDual);
    RetPtr getBeamGainList(int polar = kDual);
    RetPtr getBeamPhaseList(int polar = kDual);
    static constexpr int kDual = 3;
    // The plane name of a single-plane POL value on a polarised device; empty with one
    // polarisation. Refuses (ERROR_BF_GAIN) a polarised device's missing or dual plane.
    RetPtr rangePlane(int polar, std::string& plane);
    // The POL value of plane index 0 (HORIZON) or 1 (VERTICAL) on a polarised device; else 0.
    int planePolar(std::size_t index) const;
    // The planes of the store a polar value selects (all of them on a one-plane device).
    std::vector<std::size_t> planesOf(int polar) const;

    // ---- checks ----------------------------------------------------------------------------
    // `polar` (a POL value, 0 for none) picks the plane whose ranges apply on a polarised device.
    RetPtr checkCommonGain(ICMode mode, int boardIdx, double comGain, int polar = 0);
    RetPtr checkIcChannelGain(ICMode mode, int boardIdx, const GainList& gains,
                              std::optional<double> comGain, int polar = 0);
    RetPtr checkDR(ICMode mode, double gain, int polar = 0);

    // ---- beam steering and memory ----------------------------------------------------------
    RetPtr checkBeam(ICMode mode, double gain, double theta, double phi, int polar = 0);
    RetPtr convertAngleToPhaseMatrix(double theta, double phi, ChannelGrid& out);
    virtual RetPtr setBeamAngle(double gain, double theta, double phi, std::optional<RFMode> mode,
                                int polar = kDual);
    RetPtr syncBeamPatternTable(RFMode mode, std::int64_t beamId, std::int64_t step);
    // Writes every stored beam of both modes into the beam memory.
    RetPtr syncAllBeams();

    // ---- temperature compensation --------------------------------------------------------
    void constructDefaultTC(const TcValues& perIc);
    RetPtr queryTCEnable();
    RetPtr queryTCConfig();
    RetPtr checkTCConfig();
    RetPtr setTCChainConfig(std::int64_t chain);
    RetPtr getTemperatureADC();

    // ---- fast parallel mode ----------------------------------------------------------------
    virtual RetPtr setFastParallelMode(bool enable);
    virtual RetPtr getFastParallelMode();
    static RetPtr showErrorMsg(const RetPtr& ret, const std::string& what);

    // ---- device log ------------------------------------------------------------------------
    RetPtr exportDevLog(const std::string& folder);

    // ---- tables -----------------------------------------------------------------------------
    // Makers of the table managers (the binding supplies the library's managers).
    std::function<std::shared_ptr<CalibrationProvider>()> makeCalibration;
    std::function<std::shared_ptr<KitProvider>()> makeKit;
    std::function<std::shared_ptr<BeamProvider>()> makeBeams;
    // The result a table-database failure carries, for an exception that is one (web mode), or
    // nullptr for any other exception; set by the binding.
    std::function<RetPtr(const std::exception&)> tableError;
    // The two-polarisation families' default kit (none for the base: kit loading fails there).
    std::function<RetPtr()> constructDefaultAAKit;

    RetPtr loadCalibrationTable(bool force);
    RetPtr loadAAKitTable(bool preLoad);
    RetPtr loadBeamPatternTable(bool force, bool syncToDev);
    // freq as given (kept an integer when it was one).
    RetPtr setOperatingFreq(double freq, bool isInt, const std::string& freqText);
    RetPtr selectAAKit(const std::string& kitName);
    // The beam-table load with synchronisation that fast parallel mode runs (the beam memory
    // alone, syncAllBeams, when none is set).
    std::function<RetPtr()> loadBeamTableSync;
    // Overrides of the load steps that start-up runs (a family may replace them).
    std::function<RetPtr(bool force)> loadCalibration;
    std::function<RetPtr(bool preLoad)> loadAAKit;

    // Result helper: logs msg at error level and returns it with code.
    RetPtr refuse(RetCode code, const std::string& msg) const;
    // Whether debug or info lines reach the log. The question costs a call into the host's
    // logging, so an operation that logs much asks once (LogLevels) and its steps reuse the
    // answer.
    bool debugOn() const { return levelOn(support::LogLevel::DEBUG); }
    bool infoOn() const { return levelOn(support::LogLevel::INFO); }
    class LogLevels {
    public:
        explicit LogLevels(const Strell& s);
        ~LogLevels();
        LogLevels(const LogLevels&) = delete;
        LogLevels& operator=(const LogLevels&) = delete;

    private:
        const Strell& s_;
    };
    // A line on the device logger (which adds "[sn] " itself).
    void logText(support::LogLevel level, const std::string& text) const;

private:
    bool levelOn(support::LogLevel level) const;
    mutable int levelDepth_ = 0;
    mutable bool debugCached_ = false;
    mutable bool infoCached_ = false;
    template <class Convert>
    RetPtr perIcList(bool phase, int polar, Convert convert);
    RetPtr parseCalibrationAt(double freq);
    void restoreUserStore(ModeConfig& ui, const ModeConfig& before) const;
    int acceptedChains_ = 0;  // chains the last setDeviceControl got through
    // Kept buffers of the conversion (reused from call to call).
    std::vector<ModeConfig> devWork_;
    std::vector<const ModeConfig*> devPtrs_;
    std::vector<ModeConfig> syncWork_;
    StoredBeam beamWork_;
    ModeConfig gainUndo_;                // the gain writes' copy of the user store for a rollback
    ChannelGrid angleMatrix_;            // setBeamAngle's phase matrix
    std::vector<PlaneConfig> beamUndo_;  // setBeamAngle's replaced grids, per plane
    KitInfo kitWork_;                    // the selected kit as last read
    std::vector<WireCommand> wireWork_;  // the texts of the chain being written
    // The beam checks without the result they give on success (nullptr then); normPhi takes
    // the phi that the check hands on.
    RetPtr refuseBeam(ICMode mode, double gain, double theta, double phi, int polar,
                      double& normPhi);
    RetPtr refuseDR(ICMode mode, double gain, int polar);
    // convertAngleToPhaseMatrix with nullptr for success.
    RetPtr anglePhases(double theta, double phi, ChannelGrid& out);
    // The selected kit (in place, or read into kitWork_), or nullptr with the store's refusal
    // in `refused`. The kit store must be set.
    const KitInfo* currentKit(RetPtr& refused);
    ModeConfig* uiMode(ICMode m) { return uiConfig.mode(m); }
    ConversionScratch scratch_;
};

using StrellPtr = std::shared_ptr<Strell>;

inline ICMode icOf(RFMode m) {
    return m == RFMode::TX ? ICMode::TX : ICMode::RX;
}
// The member name of a result code ("OK").
std::string codeName(RetCode code);

// Sets the process-wide function-name tag of log lines (when the library's flag asks for it)
// and gives the tag in force.
std::string tagged(const char* tag);

// Python's text form of a TC configuration.
std::string tcRepr(const TcConfig& tc);

}  // namespace quelvor::arraybase
