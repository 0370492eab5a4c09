// Strell: the device class of the beamformer boxes, on the device base. It keeps per RF mode what
// the user asked for (dB, degrees, disable flags) and what the ICs are programmed with (steps),
// turns the first into the second with the numeric core and the calibration and antenna-kit
// data, and sends one chain command per SPI chain. Around that: RF mode, temperature
// compensation, beam memory, fast parallel mode, raw steps, read-back and the device log dump.
//
// Every command goes through the device base's typed exchange; a reply is read with the base's
// accepted() and replyInteger(), so a garbled or oversized reply is a refusal, never an exception.
//
// The table managers are reached through three small interfaces (CalibrationProvider,
// KitProvider, BeamProvider). The object makes the library's own managers itself (makeCalibration,
// makeKit, makeBeams, tables.h); a host language may put a script's own manager in their place.
// A model of the family (a band class) is a record given at construction (model.h) and applied
// in the second construction phase. Every index that comes from a caller or a device is checked
// before a store is touched, and a store is changed only when the device accepted the change it
// stands for (see each operation).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "QRNPublic.h"
#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/arraybase/model.h"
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
// The calibration ranges a beam store takes with the frequency: the data of the manager's DR,
// COMDR and ELEDR results, as they are (none where there is no calibration manager).
struct BeamRanges {
    Value dr;
    Value comDr;
    Value eleDr;
};

class CalibrationProvider : public CalibrationSource {
public:
    // Reads the table of `freq` (an int or a float, as the device holds it); OK or the
    // manager's error result.
    virtual RetPtr parse(const Value& freq) = 0;
    // TC values per chain and IC (one chain listing every IC).
    virtual TcConfig tcConfig() = 0;
    // The same as the table gives them: on a two-polarisation device one list per plane and IC.
    // By default the four values per IC above.
    virtual Value tcTable();
    // The total gain range [min, max] of a mode, or nothing. `plane` names the polarisation
    // whose ranges apply on a device with two ("HORIZON", "VERTICAL"); empty with one.
    virtual std::optional<std::pair<double, double>> dynamicRange(ICMode mode,
                                                                  std::string_view plane = {}) = 0;
    virtual std::pair<double, double> boardComDR(ICMode mode, int boardIdx,
                                                 std::string_view plane = {}) = 0;
    // The same for several planes of one board from one reading of the table; by default one
    // reading per plane.
    virtual std::vector<std::pair<double, double>> boardComDRPlanes(
        ICMode mode, int boardIdx, std::span<const std::string_view> planes);
    virtual double boardEleDR(ICMode mode, int boardIdx, std::string_view plane = {}) = 0;
    // The frequencies (GHz) that have calibration data: OK with a list, or the failure.
    virtual RetPtr frequencyList() = 0;
    // The ranges handed to the beam store (the three queries' result codes are not examined).
    virtual BeamRanges beamRanges() = 0;
    // The parsed table as the manager holds it (a polarised device's control reads it per plane:
    // "DR", "BOARD_<k>"). A provider without one throws AttributeError.
    virtual Value caliTable();
};

// A kit as a family registers it in the kit store (the store's field names and forms; the
// offsets a list, or a map from plane name to a list on a polarised device).
struct KitDefinition {
    std::string name;
    support::List spacing;
    support::List steeringH;
    support::List steeringV;
    Value offsetTx;
    Value offsetRx;
    Value custom;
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
    // Registers a kit (OK with its name, or the store's refusal); the selected kit's record as
    // the store gives it (OK with the record, or the store's refusal). A provider without them
    // throws AttributeError.
    virtual RetPtr defineKit(const KitDefinition& kit);
    virtual RetPtr kitRecord();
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
    // OK with `out` filled (`boards` boards of `channels` channels for a CHANNEL beam), or the
    // store's error result.
    virtual RetPtr beam(RFMode mode, std::int64_t beamId, int boards, int channels,
                        StoredBeam& out) = 0;
    // Hands the store the frequency and the calibration ranges of the device.
    virtual void updateFreq(const Value& freq, const BeamRanges& ranges) = 0;
    virtual void updateAAKit(const std::string& kitName) = 0;
    // Loads the table file of the frequency and kit; saves the table to its file.
    virtual RetPtr load(const Value& freq, const std::string& kitName) = 0;
    virtual RetPtr save() = 0;
};

// An RF mode as a caller gave it, read by the host language: a member of RFMode or CellRFMode,
// an integer, none, or anything else. `value` is the number a message shows (the member's value,
// the integer, else 0); `name` the member name of an object that has one; `typeName` the name of
// the caller's type, for a refusal.
struct ModeGiven {
    enum class Kind { None, RFModeMember, CellMember, Integer, Other };
    Kind kind = Kind::Other;
    std::int64_t value = 0;
    std::optional<std::string> name;
    std::string typeName;
};

// The slots argument of setRFMode as a caller gave it: only a list is taken.
struct SlotsGiven {
    Value slots;
    bool isList = true;
    std::string typeName;
};

// What the channel and per-IC gain setters of a family work on (the channel selection record):
// the current mode, its IC mode, the polarisation given (a polarised device only) and the planes
// of the user store it selects.
struct ChannelSelection {
    Value mode;
    ICMode ic = ICMode::STANDBY;
    std::optional<int> polar;
    std::vector<std::size_t> planes;
    const ModeConfig* ui = nullptr;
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
    // The record type of the family's models (see model.h).
    using Model = StrellModel;
    // model: the record of the model class (a form or band), or none for the bare core. The
    // record must outlive the object (the families keep theirs as constants).
    Strell(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<linkhub::CommandLink> connection,
           std::optional<qrnpublic::DevInterface> interface = std::nullopt,
           const StrellModel* model = nullptr);
    ~Strell() override;
    // The beam store's checks reach the object by its address (anchor_): it stays where it is.
    Strell(const Strell&) = delete;
    Strell& operator=(const Strell&) = delete;

    // The core's command table, then the model's changes to it.
    void initDevCmd() override;
    // "arraybase init", the firmware query, then the model's settings (applyModel).
    void onCreated() override;
    RetPtr instanceInit(bool isCustomCalibration) override;
    RetPtr queryHWVer() override;
    RetPtr queryMAC();
    std::string typeName() const override { return model_ ? model_->className : "Strell"; }
    const StrellModel* model() const { return model_; }
    // The beamformer initialisation ("INIT 0"); a family may answer it with a method of its own.
    virtual linkhub::Reply initBF() { return sendEntry("_initBF"); }
    // (module path, class name) of the object's class; a band logs the class name.
    virtual std::pair<std::string, std::string> currentDevClassInfo();

    // ---- layout and stores -----------------------------------------------------------------
    Layout layout;
    ConfigStore uiConfig;
    ConfigStore devConfig;
    TcConfig tcDefault;
    TcConfig tcConfig;
    // A two-polarisation device holds its TC per plane (one list per plane and IC, as its class
    // or its calibration table gives them): these stores stand for the two above when set. No
    // chain TC command carries them (the family has TC commands of its own).
    Value tcPlanesDefault;
    Value tcPlanes;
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

    // (boards, ICs per board, channels per IC), with its log line. The table managers take it
    // as their layout.
    virtual std::tuple<int, int, int> getRFLayout();
    // The operating frequency as the device holds it: an int when it was given as one.
    Value freqValue() const;
    RetPtr getOperatingFreq() const;

    // ---- RF mode ---------------------------------------------------------------------------
    // setRFMode as a script calls it: the mode read as the caller gave it (an integer as a
    // CellRFMode value on a polarised device, else as an RFMode value), the slots (a list)
    // through convertSlots. Any failure before the device's answer is ERROR_BF_RFMODE
    // "[Exception] Invalid RF mode: <value>".
    RetPtr setRFModeGiven(const ModeGiven& mode, const std::optional<SlotsGiven>& slots);
    // The slot bits of a slot list: the families with slots supply it; the core has none
    // (AttributeError).
    virtual std::int64_t convertSlots(const Value& slots);
    // The _rf_mode attribute set by a script: none clears the mode; a CellRFMode member stays
    // one; anything else is read as an RFMode (TypeError, ValueError otherwise).
    void setRFModeAttribute(const ModeGiven& mode);
    // The IC mode of a mode as a caller gave it: none gives the stored mode's; a member the IC
    // mode of its name (STANDBY, logged, when there is none); an integer an RFMode value.
    ICMode icModeOfGiven(const ModeGiven& mode);
    // The IC mode of a stored mode member (getRFMode's data), as the channel selection reads
    // it; a family may answer it itself.
    virtual ICMode icModeOf(const Value& member);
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
    // A channel of any size: one beyond 64 bits above the count is reduced exactly, and named
    // as given.
    ChannelMapping convertChainICCh(const support::Whole& channel, std::int64_t board,
                                    bool debug = true);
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
    // Channel, board and step numbers of any size: one beyond 64 bits is refused by the range
    // check, which names it as given.
    RetPtr setDevConfig(const support::Whole& board, const support::Whole& channel, ChField field,
                        double value, const std::string& valueText);
    RetPtr switchChannel(const support::Whole& channel, bool disable, const support::Whole& board);
    // polar: the planes a caller names, as the flag value of POL (1 HORIZON, 2 VERTICAL,
    // 3 DUAL), 0 for none; only devices with two polarisations look at it.
    RetPtr getChannelSwitch(RFMode mode, const support::Whole& chain, int polar = 0);
    RetPtr setChannelPhaseStep(const support::Whole& channel, const support::Whole& step,
                               const support::Whole& board);
    RetPtr setChannelGainStep(const support::Whole& channel, const support::Whole& step,
                              const support::Whole& board);
    RetPtr setComGainStep(const support::Whole& step, const support::Whole& board);

    // ---- user gains and phases -----------------------------------------------------------
    // Converts the mode's user configuration (or `refs`, for the beam memory when beamId > 0)
    // into steps and sends them chain by chain. With beamId 0 the device store takes the new
    // steps of the chains the device accepted.
    virtual RetPtr setDeviceControl(ICMode mode, std::int64_t beamId = 0,
                                    std::vector<ModeConfig>* refs = nullptr);
    RetPtr setChannelGainPhase(const support::Whole& channel, const std::vector<double>& gains,
                               const std::vector<double>& phases, const support::Whole& board,
                               bool apply, int polar = kDual);
    // board 0: `gains` holds one list per board; else one list. `common`: none, one number
    // (one board) or one per board (all boards, commonIsList).
    RetPtr setIcChannelGain(const support::Whole& board, const std::vector<GainList>& gains,
                            const std::vector<double>& common, bool hasCommon, bool commonIsList,
                            bool apply, int polar = kDual);
    RetPtr getBeamGainList(int polar = kDual);
    RetPtr getBeamPhaseList(int polar = kDual);
    // The stored values of the current mode's plane that polar names, per IC: "GAIN" or "PHASE"
    // read as getBeamGainList / getBeamPhaseList do, or, with `convert`, the stored numbers
    // (phases before snapping, whole numbers as integers) through it. ERROR_BF_BEAM "exception" for
    // another name or a failing conversion.
    RetPtr beamAttr(std::string_view name, int polar,
                    const std::function<Value(const Value&)>* convert);
    // The channel selection record of the current mode: refuses before an RF mode is set, in
    // STANDBY (ERROR_METHOD_NOT_SUPPORT) and before start-up (ERROR_BF_GAIN). polarArg reads
    // the caller's polarisation, on a polarised device only.
    RetPtr channelSelection(const std::function<int()>& polarArg, ChannelSelection& out);
    // Per IC of every chain, the value read(chain, ic, channel) gives for each channel: OK with
    // the list, or ERROR_BF_BEAM "exception" (logged) when a read fails.
    RetPtr convertDictToList(const std::function<Value(int, int, int)>& read);
    // write(chain, ic, channel) for every channel of every IC of every chain, in that order.
    void fillConfigData(const std::function<void(int, int, int)>& write) const;
    // The element-gain limit check of one IC's gains (ERROR_BF_GAIN, logged).
    RetPtr checkELEDR(double eleLimit, const GainList& gains, bool hasCom);
    // A phase moved onto the grid of `step` degrees; with divide false only normalised (an int
    // stays an int). A step below 1 gives 0 with a warning, without reading the phase (deg
    // reads the caller's phase when it is needed).
    Value phaseDegShift(const std::function<Value()>& deg, std::int64_t step, bool divide);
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
    // The same with the matrix as the result's data (whole numbers as integers).
    RetPtr convertAngleToPhaseMatrix(double theta, double phi);
    // The checks the beam store runs on a beam before storing it, with the values as the
    // store holds them (numbers, or a script's objects standing for numbers); a family may
    // answer them itself.
    virtual RetPtr storeBeamCheck(RFMode mode, const Value& gain, const Value& theta,
                                  const Value& phi, const Value& polar);
    virtual RetPtr storeIcGainCheck(RFMode mode, std::int64_t boardIdx, const Value& gains,
                                    const Value& commonGain);
    virtual RetPtr setBeamAngle(double gain, double theta, double phi, std::optional<RFMode> mode,
                                int polar = kDual);
    RetPtr syncBeamPatternTable(RFMode mode, std::int64_t beamId, std::int64_t step);
    // Writes every stored beam of both modes into the beam memory.
    RetPtr syncAllBeams();

    // ---- temperature compensation --------------------------------------------------------
    void constructDefaultTC(const TcValues& perIc);
    // The same with the values of one IC as a list of any form (a two-polarisation device's
    // list per plane): the default table is then held as lists.
    void constructDefaultTC(const Value& perIc);
    // Whether the device holds its TC per plane (two polarisations).
    bool tcPerPlane() const { return layout.numPolarization > 1; }
    // The default TC configuration as nested lists.
    Value tcDefaultValue() const;
    // The device's dynamic-TC switch: OK with its integer, the exchange's failure, or
    // ERROR_BF_TC for a reply that is no integer.
    RetPtr queryTCEnable();
    // OK with the TC configuration in force (tcValue()).
    RetPtr queryTCConfig();
    RetPtr checkTCConfig();
    RetPtr setTCChainConfig(std::int64_t chain);
    // One IC's four values into the TC configuration, then its chain's command; the IC keeps
    // its previous values when the device did not take them. ERROR_BF_TC for an IC the
    // configuration does not hold.
    RetPtr setTCValues(int chain, int icEntry, const TcValues& values);
    RetPtr getTemperatureADC();
    // The TC configuration in force as nested lists (of integers, or of lists per plane).
    Value tcValue() const;

    // ---- fast parallel mode ----------------------------------------------------------------
    virtual RetPtr setFastParallelMode(bool enable);
    virtual RetPtr getFastParallelMode();
    // The refusal of a set command that did not get through or did not reply 0, or nullptr.
    static RetPtr showErrorMsg(const linkhub::Reply& reply, const std::string& what);
    static RetPtr showErrorMsg(const RetPtr& ret, const std::string& what);

    // ---- device log ------------------------------------------------------------------------
    RetPtr exportDevLog(const std::string& folder);
    // The same, with the folder read by folderOf inside the operation's failure handling: a
    // folder argument that cannot be read as a path is a failure of the export like any other.
    RetPtr exportDevLog(const std::function<std::string()>& folderOf);

    // ---- tables -----------------------------------------------------------------------------
    // Makers of the table managers: the library's own (tables.h); a family may make others.
    virtual std::shared_ptr<CalibrationProvider> makeCalibration();
    virtual std::shared_ptr<KitProvider> makeKit();
    virtual std::shared_ptr<BeamProvider> makeBeams();
    // The default kit of the two-polarisation families, made and selected (the core has none:
    // kit loading fails there).
    virtual RetPtr constructDefaultAAKit();
    // The frequencies with calibration data, as setOperatingFreq checks them: the calibration
    // manager's list (a family may answer with its own).
    virtual RetPtr frequencyList();
    // The result a table-database failure carries, for an exception that is one, else nullptr.
    RetPtr tableError(const std::exception& e) const;

    virtual RetPtr loadCalibrationTable(bool force);
    virtual RetPtr loadAAKitTable(bool preLoad);
    virtual RetPtr loadBeamPatternTable(bool force, bool syncToDev);
    // freq as given (kept an integer when it was one).
    RetPtr setOperatingFreq(double freq, bool isInt, const std::string& freqText);
    RetPtr selectAAKit(const std::string& kitName);

    // Result helper: logs msg at error level and returns it with code.
    RetPtr refuse(RetCode code, const std::string& msg) const;
    // Whether debug or info lines reach the log (the logger keeps the host's answer while the
    // logging set-up stays as it is).
    bool debugOn() const { return logger().isEnabledFor(support::LogLevel::DEBUG); }
    bool infoOn() const { return logger().isEnabledFor(support::LogLevel::INFO); }
    // A line on the device logger (which adds "[sn] " itself).
    void logText(support::LogLevel level, const std::string& text) const;

protected:
    // Applies the model record (after the firmware query): the form's geometry and the
    // device's own type, then the band's frequency, default TC and accepted types. ValueError,
    // changing nothing, for a device type of no QRNDevType member.
    void applyModel();

private:
    // The failure of an operation's catch-all that must reach the caller unchanged (an
    // interruption of the host interpreter).
    static bool passThrough(const std::exception& e);
    // Sends the TC command of every chain (dynamic TC off); a refused chain and the chains after
    // it take `previous` back, when given (the device kept its values).
    RetPtr pushTcChains(const TcConfig* previous);
    // The mode member, IC mode and name of a mode as given; throws for one of no member.
    void resolveMode(const ModeGiven& given, ICMode& ic, Value& member, std::string& name) const;
    const StrellModel* model_ = nullptr;
    // What the beam store's checks reach the device through: cleared when the object goes, so a
    // store that outlives it refuses instead of calling into it.
    struct Anchor {
        Strell* device;
    };
    std::shared_ptr<Anchor> anchor_;
    template <class Convert>
    RetPtr perIcList(bool phase, int polar, Convert convert);
    RetPtr parseCalibrationAt(double freq, bool isInt);
    void restoreUserStore(ModeConfig& ui, const ModeConfig& before) const;
    // setDeviceControl(ic) after a change of the user store ui (before: its copy): a failed or
    // unfinished write puts the chains the device did not take back to what they were.
    RetPtr controlOrRestore(ICMode ic, ModeConfig& ui, const ModeConfig& before);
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

}  // namespace quelvor::arraybase
