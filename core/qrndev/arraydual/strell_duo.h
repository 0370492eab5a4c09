// StrellDuo: the dual-polarisation 8x8 beamformer box. Two polarisations, two beamformer ICs per
// polarisation with one channel set per polarisation and direction (transmit, receive), a
// built-in up/down converter whose frequencies are in kHz, and fast beam steering.
//
// The box is a device (qrndev::Device: command table, typed exchange, firmware query) and a
// fast-beam device (quicksteer::QuickSteer: fast parallel mode, the pattern store, the storage
// sequence). Its command table is the base's entries, the FPGA version query, the box's eighteen
// (wire.h) and the eight fast-beam entries; a command is "<word> <argument>", every reply a text
// line. Each operation reads its own reply: a reply that does not read as the operation expects
// is a refusal with the operation's code, never an exception.
//
// Mended behaviours, each for a fault the plain reading of the box's operations would have:
//   - beam commands are refused while the firmware version is unknown (the query failed: the
//     field order of SETBEAM depends on it) instead of being guessed; setBeamAngle checks the
//     direction and the version before it sends any converter gain;
//   - SET_BFIC_CONFIG is refused for an IC whose key is not integer-like, whose lists differ in
//     length, hold no element or more than an IC has, or whose gains are negative (each would
//     make a command the box cannot read); phases are sent as the IC's 0..63 word;
//   - a reference-lock value that is none of the box's lock states is an error, not "locked";
//   - the fast-beam upload builds and checks every store text before storage is switched on (a
//     record without the direction its mode names is refused there), a failed erase or store is
//     not applied, and a failed apply or storage disable is not OK; setFastBeamConfig checks the
//     whole map before it changes the host copy.
// A reply that does not read as the operation expects raises as the box's reading of it does
// (ValueError), except where the operation gives a refusal for it (an unknown status value, an
// unknown RF mode).
// Firmware and FPGA versions are read once per object and kept for the support checks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic.h"
#include "QRNPublic_duo.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/arraydual/numeric.h"
#include "qrndev/device.h"
#include "qrndev/quicksteer/quick_steer.h"
#include "qrndev/steerbank/steer_bank.h"
#include "support/pyint.h"

namespace quelvor::arraydual {

using commonkit::RetPtr;
using commonkit::VER;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::Map;
using support::Value;

// The channel set of a polarisation and a direction; its value is the selector the commands
// carry (set A is polarisation 1, set B polarisation 2).
#define QUELVOR_TMODE_MEMBERS(X) X(TX_A, 0) X(TX_B, 1) X(RX_A, 2) X(RX_B, 3)
QUELVOR_DECLARE_ENUM(TMode, int, QUELVOR_TMODE_MEMBERS)

#define QUELVOR_SYS_STATUS_MEMBERS(X) X(SYS_NORMAL, 0) X(SYS_ERROR, 17)
QUELVOR_DECLARE_ENUM(SysStatus, int, QUELVOR_SYS_STATUS_MEMBERS)

#define QUELVOR_LO_STATUS_MEMBERS(X) X(LO_LOCKED, 0) X(LO_UNLOCKED, 17)
QUELVOR_DECLARE_ENUM(LoStatus, int, QUELVOR_LO_STATUS_MEMBERS)

#define QUELVOR_REF_STATUS_MEMBERS(X) X(REF_LOCKED_IN, 0) X(REF_LOCKED_EXT, 1) X(REF_UNLOCKED, 17)
QUELVOR_DECLARE_ENUM(RefStatus, int, QUELVOR_REF_STATUS_MEMBERS)

#define QUELVOR_REF_SOURCE_MEMBERS(X) X(INTERNAL, 0) X(EXTERNAL_10M, 1) X(EXTERNAL_100M, 2)
QUELVOR_DECLARE_ENUM(RefSource, int, QUELVOR_REF_SOURCE_MEMBERS)

// The kinds the one argument of a box entry called by name takes (a script's
// dev._getExtCtrl("1")): a text, or an integer written in decimal.
inline constexpr std::string_view kBoxEntryArgumentKinds[] = {"str", "int"};
// The parameters of a box entry called by name, as a def declares them: that argument by
// position (none: the command word alone), the device's settling time in seconds by name. The
// one declaration of the call, built from the kinds above: help(), inspect.signature and the
// typed stubs show it, a call of another shape is refused by it, and an argument of another kind
// is refused naming the kinds ("str or int").
const std::string& boxEntryParameters();

// A polarisation or RF mode argument is a support::Whole: the integer it converts to, named in
// messages by its text as given (a member of an enumeration shows its value).

// The channel set of a polarisation (POL_1, POL_2) and an RF mode (TX, RX); ValueError
// "Invalid combination of polarization and RF mode: pol=<text>, rf_mode=<text>" otherwise.
TMode polTRx2TMode(const support::Whole& pol, const support::Whole& rfMode);
// The phase offset of polarisation 2 for a synthesised polarisation (POL_H .. POL_LC).
std::optional<std::int64_t> synthesisOffset(std::int64_t pol);

// The direction of setBeamAngle: azimuth/elevation or theta/phi.
struct AngleGiven {
    enum class Kind { AzEl, ThetaPhi, Other };
    Kind kind = Kind::Other;
    double first = 0;
    double second = 0;
    // For a ThetaPhiAngle: a field given as an int, exactly (any size); a real given is
    // truncated from first / second.
    std::optional<support::Value> firstInt, secondInt;
    std::string typeText;  // "<class 'tuple'>", for the refusal of another kind
};

// setBficConfig's configuration as read from a BFICConfig record or a map: per RF mode ("tx"
// then "rx"), per polarisation key, per IC, in the order given.
struct BficIcGiven {
    std::string icText;        // the IC key's text form, as the command carries it
    std::vector<bool> enable;  // each entry's truth value
    double comGainDb = 0;
    std::vector<double> eleGainDb;
    std::vector<double> phaseDeg;
};
struct BficPolGiven {
    std::string key;
    std::vector<BficIcGiven> ics;
};
struct BficConfigGiven {
    std::vector<BficPolGiven> tx;
    std::vector<BficPolGiven> rx;
    Value description;  // what the debug line shows (the record)
};

class StrellDuo : public qrndev::Device, public quicksteer::QuickSteer {
public:
    StrellDuo(std::string sn, std::string address, std::int64_t devtype,
              std::shared_ptr<linkhub::CommandLink> connection,
              std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    // Base entries, the FPGA version query, the box's eighteen, the eight fast-beam entries.
    void initDevCmd() override;
    // "arraydual init", the limits, the firmware query and the IF range it selects.
    void onCreated() override;
    std::string typeName() const override { return "StrellDuo"; }
    // The box refuses its bad parameters with ERROR_INVALID_PARAMETER.
    RetCode parameterErrorCode() const override { return RetCode::ERROR_INVALID_PARAMETER; }
    // The device base's query; a success also makes the version the box's (_fw_ver).
    RetPtr queryFWVer() override;

    // ---- limits (fixed at construction) --------------------------------------------------------
    double azMax() const;
    double elMax() const;
    std::int64_t rfFreqMin() const;
    std::int64_t rfFreqMax() const;
    std::int64_t ifFreqMin() const { return ifFreqMin_; }
    std::int64_t ifFreqMax() const { return ifFreqMax_; }
    std::int64_t loFreqMin() const { return rfFreqMin() - ifFreqMax_; }
    std::int64_t loFreqMax() const { return rfFreqMax() - ifFreqMin_; }
    double arrayGain() const { return kArrayGainDb; }
    double elementPattern() const { return kElementPatternDb; }
    std::int64_t slot() const { return 0; }
    bool fpgaSupport() const { return true; }
    // The firmware version the box reported (nothing when the query failed).
    const std::optional<VER>& boxFwVer() const { return boxFwVer_; }

    // ---- guard -------------------------------------------------------------------------------
    // OK, or ERROR_METHOD_NOT_SUPPORT (logged) while external control is enabled.
    RetPtr validateNotExternalControl() const;

    // ---- converter: frequency, reference, status ---------------------------------------------
    RetPtr getSysStatus();
    // Whole-number arguments of any size: one beyond 64 bits is refused by the range check,
    // which names it as given.
    RetPtr setLoFreq(support::Whole loFreq = 21000000);
    RetPtr getLoFreq();
    RetPtr getLoStatus();
    RetPtr setRFFreq(support::Whole rfFreq = 28000000);
    RetPtr getRFFreq();
    RetPtr setRefSource(support::Whole source = 0);
    RetPtr getRefSource();

    // ---- converter: gain range, gain, harmonics ------------------------------------------------
    RetPtr getUdRange() const;
    RetPtr setUdGain(const support::Whole& polar, const support::Whole& rfMode, double gainDb);
    RetPtr checkHarmonic(const support::Whole& loFreq, const support::Whole& ifFreq,
                         const support::Whole& bandwidth) const;

    // ---- beams and RF mode ---------------------------------------------------------------------
    // Theta is checked against its range, phi reduced modulo 360 and the offset sent as given,
    // each of any size.
    RetPtr setAzElBeam(TMode tmode, double azimuth, double elevation, double gainDb,
                       const std::optional<support::Whole>& offset);
    RetPtr setThetaPhiBeam(TMode tmode, const support::Whole& theta, const support::Whole& phi,
                           double gainDb, const std::optional<support::Whole>& offset);
    RetPtr setRFMode(const support::Whole& rfMode);
    RetPtr getRFMode();
    RetPtr setBeamAngle(const support::Whole& polar, const support::Whole& rfMode,
                        const AngleGiven& angle, double gainDb = 0.0);

    // ---- beamformer ICs ------------------------------------------------------------------------
    RetPtr setBficConfig(const BficConfigGiven& config);
    // The refusal of a configuration map whose records cannot be built (the builder's error).
    RetPtr refuseConfigFormat(const std::string& error) const;
    RetPtr setAllBficEnable(const support::Whole& polar, const support::Whole& rfMode, bool enable);

    // ---- read-back and EIRP --------------------------------------------------------------------
    RetPtr getAntEleEirpList(TMode tmode);
    RetPtr getBficPdetList(TMode tmode);
    RetPtr getBeamAngle(const support::Whole& polar, const support::Whole& rfMode);
    RetPtr estimateEIRP(const support::Whole& polar);

    // ---- fast beam -----------------------------------------------------------------------------
    // The support check of every public fast-beam operation: firmware at least 1.0.0.2 and FPGA
    // image at least 0.2.4.4 (the FPGA version is asked once and kept). Each public fast-beam
    // operation below runs it first and gives its failure unchanged (ERROR_FW_NOT_SUPPORT).
    RetPtr fastBeamSupport();
    template <class F>
    RetPtr supported(F&& op) {
        RetPtr r = fastBeamSupport();
        return r->ok() ? op() : r;
    }
    std::shared_ptr<steerbank::SteerBank> createBeamPatternMgr() override;
    // An RF mode as the store takes it: an integer (an RFMode member) or any other mode the
    // store keeps a table under.
    RetPtr getFastBeamGain(const Value& rfMode, const Value& beamId) override;
    RetPtr getFastBeamPattern(const Value& beamId) override;
    // The gains are whole decibels (integers); the record turns the common gain into a real.
    RetPtr setFastBeamGain(const Value& rfMode, const Value& beamId, bool enable,
                           const Value& comGain, const Value& eleGain) override;
    RetPtr setFastBeamPatternThetaPhi(const Value& beamId, double rfFreq, double theta,
                                      double phi) override;
    RetPtr setFastBeamPatternAzEl(const Value& beamId, double rfFreq, double azimuth,
                                  double elevation) override;
    // The box's upload: the whole host copy inside the storage sequence (after the guard).
    RetPtr syncFastBeamConfig() override;
    // The two uploads on their own (no storage sequence): OK, or the first failed store's result.
    RetPtr syncFastBeamPattern();
    RetPtr syncFastBeamGain();
    // Fills the host copy from a configuration map, then uploads it (after the guard).
    RetPtr setFastBeamConfig(const Map& data);
    RetPtr setFastBeamPatternEntry(const std::string& fbsId, const Map& fbsCfg);
    RetPtr setFastBeamGainForMode(const Value& rfMode, const std::string& key, const Map& data);

    // The store texts of the whole host copy, built and checked (false and the failure in
    // `refusal` when a record cannot be sent).
    struct UploadTexts {
        std::vector<std::string> fbs;
        std::vector<std::string> tdbs;
    };
    bool buildUploadTexts(UploadTexts& out, RetPtr& refusal, bool withFbs = true,
                          bool withTdbs = true);

    // ---- the device base as the box uses it
    // ------------------------------------------------------
    AnglePair convertAzElToThetaPhi(double azimuth, double elevation) const;
    AnglePair convertThetaPhiToAzEl(double theta, double phi) const;
    double getMaxThetaAtPhi(double azMax, double elMax, double phi) const;
    // The FPGA image version query ("FPGA_VER?"); on success the version is kept.
    RetPtr queryFPGAVer();
    RetPtr checkFPGAVersion(const VER& required);
    const std::optional<VER>& fpgaVer() const { return fpgaVer_; }

    // Runs an entry of the command table: "<word> <argument>", then the device's settling time
    // when userDelay is positive (one the clock cannot sleep raises OverflowError, nothing sent).
    // An argument that cannot go on the command line (support/command_text.h) is refused with
    // ERROR_INVALID_PARAMETER, logged, nothing sent.
    linkhub::Reply sendBoxEntry(std::string_view key, std::optional<std::string_view> argument,
                                double userDelay = 0);
    // The same as scripts call an entry by name: an argument given as text or an integer
    // (kBoxEntryArgumentKinds); TypeError "<key>() takes its argument as str or int, not <type>"
    // for a value of another kind, nothing sent.
    linkhub::Reply sendBoxEntryGiven(std::string_view key, const std::optional<Value>& argument,
                                     double userDelay);

    // Logs msg at error level and gives (code, msg).
    RetPtr refuse(RetCode code, const std::string& msg) const;

protected:
    linkhub::Reply sendFastBeamEntry(std::string_view key, std::optional<std::string_view> argument,
                                     double userDelay) override;
    RetPtr rebootDevice() override;

private:
    // A checked entry of a configuration map, ready to be applied to the host copy.
    struct PhaseUpdate {
        std::int64_t id = 0;
        double freqKhz = 0;
        bool thetaPhi = true;
        double first = 0;
        double second = 0;
    };
    struct GainUpdate {
        Value mode;
        std::int64_t id = 0;
        bool enable = true;
        Value comGain;
        Value eleGain;
    };
    // nullptr and `out` filled when the entry can be applied, else the failure result (as the
    // single-record operations would give it).
    RetPtr checkPhaseEntry(const std::string& fbsId, const Map& fbsCfg, PhaseUpdate& out);
    RetPtr checkGainMode(const Value& rfMode, const std::string& key, const Map& data,
                         std::vector<GainUpdate>& out);
    // The fast-beam operations after their support check.
    RetPtr setThetaPhiChecked(const Value& beamId, double rfFreq, double theta, double phi);
    RetPtr syncChecked();
    void applyPhase(const PhaseUpdate& u);
    void applyGain(const GainUpdate& u);
    // The box's own refusal of a theta/phi beam (frequency range, steerable theta), logged.
    RetPtr refuseThetaPhiBeam(double rfFreq, double theta, double phi);

    // The firmware version the beam commands need is known.
    bool fwReadable() const { return boxFwVer_.has_value(); }
    RetPtr refuseUnknownFirmware();
    // The refusal of a direction setBeamAngle's beam command would refuse, or nullptr.
    RetPtr checkBeamDirection(const AngleGiven& angle);
    RetPtr sendBeam(TMode tmode, std::int64_t theta, std::int64_t phi, double gainDb,
                    const support::Whole& offset, double logTheta, double logPhi);
    RetPtr readStatus(std::string_view entry, std::string_view prefix, bool sys);
    RetPtr readPower(TMode tmode, std::string_view entry, const char* failedText,
                     const char* statusText);
    steerbank::SteerBank& bank();
    RetPtr sendStores(const std::vector<std::string>& texts, std::string_view entry,
                      std::size_t& stored);

    std::int64_t ifFreqMin_ = 5000000;
    std::int64_t ifFreqMax_ = 8000000;
    std::optional<VER> boxFwVer_;
    std::optional<VER> fpgaVer_;
};

// Registers the box's device type (DEV_STRELL_DUO, over the LAN) with its C++ factory and its
// Python module and class, so that the service and C++ programs create it by type.
void registerStrellDuo();

}  // namespace quelvor::arraydual
