// The fast-beam mix-in of a device class: the eight fast-beam command entries, fast parallel
// mode (the device's external control) with the host's flag external_control_enabled, the
// lazily made pattern store, and the pattern-storage sequence that brackets every upload of
// fast-beam data:
//
//     storage enable "1", erase, <the upload>, storage enable "0", apply to the beamformer ICs
//
// A device class derives from qrndev::Device and QuickSteer, supplies the store, the entry
// runner (the device's command table) and the reboot, and implements the fast-beam operations
// on its own tables. The dual-polarisation box StrellDuo is the one such class.
//
// Differences from a plain bracket, and why: a storage disable or an apply that fails after a
// successful upload is reported (its result replaces the OK one), since the tables may then not
// be in force; and a caller can ask that a failed erase or upload is not applied (the box's
// upload and eraseFastBeamConfig do: a partly erased or partly stored table is never put into
// force).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "QRNPublic.h"
#include "QRNPublic_duo.h"
#include "commonkit.h"
#include "linkhub/reply.h"
#include "qrndev/quicksteer/wire.h"
#include "qrndev/steerbank/steer_bank.h"
#include "support/enums.h"

namespace quelvor::quicksteer {

using commonkit::RetPtr;
using qrnpublic::RFMode;
using support::Value;

// The place of a store command in a batch of store commands.
#define QUELVOR_STARTENDENUM_MEMBERS(X) X(OTHER, 0) X(START, 1) X(END, 2) X(START_END, 3)
QUELVOR_DECLARE_ENUM(StartEndEnum, int, QUELVOR_STARTENDENUM_MEMBERS)

// Seconds the device takes after an erase and after an apply before its next command.
inline constexpr double kPatternSettleSeconds = 2.0;

// The device's pattern-storage commands, as the set-up sequence sends them.
class PatternStorage {
public:
    virtual ~PatternStorage() = default;
    virtual RetPtr setPatternStorage(bool on) = 0;
    virtual RetPtr erasePatterns() = 0;
    virtual RetPtr applyPatterns() = 0;
};

struct SetupOptions {
    // Apply after a failed erase or a failed operation (the plain bracket does; an upload that
    // failed half-way asks that its partial tables are not applied).
    bool applyAfterFailure = true;
};

// The set-up sequence around op. The result is the first failed of storage enable and erase;
// else op's result, or, when that is OK, the first failed closing step's. The closing steps run
// in every case, also when a step before them throws: their own exception then replaces the one
// on its way (an exception of the disable skips the apply), else the earlier one goes on.
RetPtr withPatternSetup(PatternStorage& storage, const std::function<RetPtr()>& op,
                        SetupOptions options = {});

// The mix-in's own operations, over a device's fast-beam entries and its reboot: fast parallel
// mode with the host's flag, the set-up sequence, the erase and the mix-in's upload. QuickSteer
// adds the store and the operations each device class supplies; a script's device class, whose
// store and fast-beam operations are its own Python ones, is reached through this part alone.
class FastBeamControl : public PatternStorage {
public:
    ~FastBeamControl() override = default;

    // True after a successful setFastParallelMode switched external control on, false after
    // one switched it off; nothing else changes it.
    bool externalControlEnabled = false;

    // A new map of the eight entries: operation key -> (command word, RSP_STRING).
    static support::Map fbsCmdDict();

    // OK with true when the device reports fast parallel mode on (a non-zero integer). A reply
    // that does not read as an integer raises as int() does (ValueError; TypeError without
    // reply data).
    RetPtr getFastParallelMode();
    // Sends "<1|0>,<fbs mode>" with the mode's integer in decimal (any integer: an FBSMode member
    // or a mode the device knows beside them; TypeError naming fbs_mode for a value that is no
    // integer, before anything is sent). On success the flag follows and the result is a plain
    // OK.
    RetPtr setFastParallelMode(bool enable, const Value& fbsMode);
    RetPtr setFastParallelMode(bool enable, qrnpublic::FBSMode fbsMode) {
        return setFastParallelMode(enable, Value(fbsMode));
    }
    // The set-up sequence around nothing: erases the device's fast-beam configuration. After a
    // failed erase the half-erased store is not applied.
    RetPtr eraseFastBeamConfig();
    // The mix-in's own: the device reboots inside the set-up sequence. A device class replaces
    // it with an upload of its tables.
    virtual RetPtr syncFastBeamConfig();

    // PatternStorage, through the fast-beam entries.
    RetPtr setPatternStorage(bool on) override;
    RetPtr erasePatterns() override;
    RetPtr applyPatterns() override;

protected:
    // Runs a fast-beam entry of the device's command table with at most one argument; a
    // positive userDelay is the device's time after the command before the next one.
    virtual linkhub::Reply sendFastBeamEntry(std::string_view key,
                                             std::optional<std::string_view> argument,
                                             double userDelay = 0) = 0;
    // The device base's reboot entry.
    virtual RetPtr rebootDevice() = 0;
    // Keeps the external-control flag: in externalControlEnabled, unless the device keeps it
    // elsewhere as well (a script's device object, in its own attribute).
    virtual void keepExternalControl(bool enabled) { externalControlEnabled = enabled; }
};

class QuickSteer : public FastBeamControl {
public:
    ~QuickSteer() override = default;

    // The device's pattern store, made by createBeamPatternMgr on the first use and kept for
    // the object's life (an exception leaves none, and the next use tries again).
    const std::shared_ptr<steerbank::SteerBank>& beamPatternMgr();
    // The store as it stands: empty before the first use.
    const std::shared_ptr<steerbank::SteerBank>& beamPatternMgrIfMade() const { return mgr_; }

    // What each device class supplies.
    virtual std::shared_ptr<steerbank::SteerBank> createBeamPatternMgr() = 0;
    // rfMode: an RFMode member, its integer, or another mode the store keeps a table under.
    virtual RetPtr getFastBeamGain(const Value& rfMode, const Value& beamId) = 0;
    virtual RetPtr getFastBeamPattern(const Value& beamId) = 0;
    virtual RetPtr setFastBeamGain(const Value& rfMode, const Value& beamId, bool enable,
                                   const Value& comGain, const Value& eleGain) = 0;
    virtual RetPtr setFastBeamPatternThetaPhi(const Value& beamId, double rfFreq, double theta,
                                              double phi) = 0;
    virtual RetPtr setFastBeamPatternAzEl(const Value& beamId, double rfFreq, double azimuth,
                                          double elevation) = 0;

private:
    std::shared_ptr<steerbank::SteerBank> mgr_;
};

}  // namespace quelvor::quicksteer
