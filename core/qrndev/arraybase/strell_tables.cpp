// Strell's tables: calibration and antenna-kit loading, the beam table with its synchronisation
// to the beam memory, the operating frequency and the kit selection. A frequency change that a
// table refuses puts the previous frequency back in the device and in the calibration manager.
#include <fmt/format.h>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraybase/tables.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::VER;

// ---- the managers ---------------------------------------------------------------------------

std::shared_ptr<CalibrationProvider> Strell::makeCalibration() {
    // The manager asks for the layout once, while it is made.
    const auto layoutValue = [this] {
        // The three counts from getRFLayout are packed into one Value built from a tuple, which is
        // the form the calibration manager is given for the layout.
        const auto [boards, ics, channels] = getRFLayout();
        return Value(support::Tuple{support::makeList(Value(static_cast<std::int64_t>(boards)),
                                                      Value(static_cast<std::int64_t>(ics)),
                                                      Value(static_cast<std::int64_t>(channels)))});
    };
    // The manager gets the serial number, the frequency in force now, the layout callback, whether
    // the device has more than one polarisation, and the web-mode flag; ManagedCalibration wraps
    // it as the CalibrationProvider that the rest of Strell uses.
    return std::make_shared<ManagedCalibration>(
        std::make_shared<qrndev::calibstore::CalibrationTableManager>(
            sn(), freqValue(), layoutValue, layout.numPolarization > 1, isWebMode()));
}

std::shared_ptr<KitProvider> Strell::makeKit() {
    support::List types;
    // The supported device types are copied, one integer each, into a list value for the kit
    // manager.
    for (std::int64_t t : supportDevTypes) types.emplace_back(t);
    // The kit manager gets the total channel count, the relative folder "files/" and the
    // polarisation count.
    return std::make_shared<ManagedKit>(std::make_shared<qrndev::calibstore::AAKitTableManager>(
        devtype(), layout.totalChannels(), "files/", layout.numPolarization,
        Value(std::move(types)), isWebMode()));
}

std::shared_ptr<BeamProvider> Strell::makeBeams() {
    // The layout is read once here and passed to the store by value.
    const auto [boards, ics, channels] = getRFLayout();
    // The store's checks reach the device through its anchor: a store that a script keeps after
    // the device is gone refuses instead.
    std::weak_ptr<Anchor> anchor = anchor_;
    // The device is looked up again on every check. A RuntimeError is thrown when the anchor has
    // expired or no longer points at a device.
    const auto device = [anchor]() -> Strell& {
        auto a = anchor.lock();
        if (!a || !a->device) throw RuntimeError("the device of this beam table is gone");
        return *a->device;
    };
    calibstore::BeamCheck beamCheck = [device](RFMode mode, const Value& gain, const Value& theta,
                                               const Value& phi, const Value& polar) {
        // Forwards to the device's own beam check, so the store applies the same rules as the
        // device.
        return device().storeBeamCheck(mode, gain, theta, phi, polar);
    };
    calibstore::IcGainCheck icCheck = [device](RFMode mode, std::int64_t board,
                                               const support::List& gains, const Value& common) {
        // The IC gains arrive as a list and are wrapped as a Value for storeIcGainCheck.
        return device().storeIcGainCheck(mode, board, Value(gains), common);
    };
    return std::make_shared<ManagedBeams>(std::make_shared<calibstore::BeamPatternTableManager>(
        Value(sn()), Value(devtype()), layout.beamStorageLimit,
        calibstore::RfLayout{boards, ics, channels}, std::move(beamCheck), std::move(icCheck),
        isWebMode()));
}

RetPtr Strell::constructDefaultAAKit() {
    // Always throws, in the form of a missing-attribute error. loadAAKitTable reaches this for a
    // polarised device when preLoad is set.
    throw AttributeError("'" + typeName() + "' object has no attribute '_constructDefaultAAKit'");
}

RetPtr Strell::frequencyList() {
    // The manager exists only after loadCalibrationTable has run.
    if (!cali) throw std::logic_error("no calibration table manager");
    return cali->frequencyList();
}

// ---- loading --------------------------------------------------------------------------------

RetPtr Strell::loadCalibrationTable(bool force) {
    // Each loader first asks denyWhenCustomCalibration; a non-null answer is returned unchanged
    // and nothing is loaded.
    if (RetPtr deny = denyWhenCustomCalibration("_loadCalibrationTable")) return deny;
    // The manager is made once and kept. With force unset, the call only makes sure it exists.
    if (!cali) cali = makeCalibration();
    if (!force) return okRet();
    // Only a single-polarisation device parses the table at the current frequency here; a
    // polarised device uses the manager as it stands.
    if (layout.numPolarization <= 1) {
        RetPtr r = cali->parse(freqValue());
        if (!r->ok()) return r;
    }
    // The TC config as it was before this load, so pushTcChains can put back the chains that the
    // device refuses.
    const TcConfig previous = tcConfig;
    // A two-polarisation device takes the table's TC as it stands (one list per plane and IC);
    // no chain TC command carries it.
    if (tcPerPlane())
        tcPlanes = cali->tcTable();
    else
        tcConfig = cali->tcConfig();
    logger().debug("Update TC config: %s from cali table", support::str(tcValue()));
    // Every gain starts at the top of its mode's range; a polarised device's planes each at
    // the top of their own.
    for (ICMode m : kStoreModes) {
        // A mode in kStoreModes that has no UI configuration throws, and no gain is reset.
        ModeConfig* ui = uiConfig.mode(m);
        if (!ui) throw std::out_of_range("no configuration for a mode");
        for (std::size_t i = 0; i < ui->planes.size(); ++i) {
            // Plane i is looked up by its name in kPlaneNames on a polarised device, and by an
            // empty name otherwise. dr->second, the top of the range, is written to every channel
            // of every IC of every chain.
            const auto dr = cali->dynamicRange(
                m, layout.numPolarization > 1 ? std::string_view(kPlaneNames.at(i)) : "");
            if (!dr) throw std::out_of_range("no dynamic range for a mode");
            for (auto& chain : ui->planes[i].gain)
                for (auto& ic : chain) std::fill(ic.begin(), ic.end(), dr->second);
        }
    }
    // A chain the device refuses keeps the values it had.
    return pushTcChains(&previous);
}

RetPtr Strell::loadAAKitTable(bool preLoad) {
    if (RetPtr deny = denyWhenCustomCalibration("_loadAAKitTable")) return deny;
    // Unlike the calibration manager, the kit manager is made anew on each call. With preLoad
    // unset it is left unparsed.
    kit = makeKit();
    if (!preLoad) return okRet();
    if (layout.numPolarization > 1) return constructDefaultAAKit();
    return kit->parse();
}

RetPtr Strell::loadBeamPatternTable(bool force, bool syncToDev) {
    if (RetPtr deny = denyWhenCustomCalibration("_loadBeamPatternTable")) return deny;
    RetPtr result = okRet();
    // Firmware 1.2.9 or older gets a warning and an ok result, and nothing is made or loaded.
    if (fwVer() <= VER("1.2.9")) {
        logger().warning(
            "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or "
            "later");
        return result;
    }
    // The first call makes the store and forces a load whatever force was.
    if (!beams) {
        logger().debug("Null beam table, first loading");
        beams = makeBeams();
        force = true;
    }
    // The store always gets the current frequency; the beam ranges come from the calibration
    // manager, or are empty without one.
    beams->updateFreq(freqValue(), cali ? cali->beamRanges() : BeamRanges{});
    // In web mode no table is loaded or saved, but a sync to the device still runs.
    if (force && !isWebMode()) {
        result = beams->load(freqValue(), aakitName);
        if (!result->ok()) return result;
    }
    if (syncToDev) {
        result = syncAllBeams();
        if (!result->ok()) return result;
        // The file is saved only after every beam was synced; a failed sync returns before the
        // save.
        if (!isWebMode()) result = beams->save();
    }
    return result;
}

RetPtr Strell::parseCalibrationAt(double f, bool isInt) {
    // With isInt set, the frequency is truncated to an integer value, so 28.0 looks up the table
    // for 28. Without a manager nothing is parsed.
    return cali ? cali->parse(isInt ? support::pyTruncToInt(f) : Value(f)) : okRet();
}

RetPtr Strell::setOperatingFreq(double f, bool isInt, const std::string& freqText) {
    if (RetPtr deny = denyWhenCustomCalibration("setOperatingFreq")) return deny;
    const double prev = freq;
    const bool prevInt = freqIsInt;
    // Puts the previous frequency back, in the device and in the calibration manager (whose
    // ranges would otherwise stay those of the refused frequency).
    const auto restore = [&] {
        // The calibration is parsed again only when the frequency really changed and the device
        // has one polarisation, the same case in which loadCalibrationTable parses.
        if (freq != prev && cali && layout.numPolarization <= 1) parseCalibrationAt(prev, prevInt);
        freq = prev;
        freqIsInt = prevInt;
    };
    try {
        RetPtr list = frequencyList();
        if (!list->ok()) return list;
        bool found = false;
        // Only integer or float entries are compared, by exact equality with f, so 28 in the list
        // accepts 28.0; anything else in the list is skipped.
        const Value freqs = list->RetData.resolved();
        if (freqs.isList())
            for (const Value& v : freqs.asList()) {
                const Value n = v.resolved();
                if ((n.isInteger() || n.isFloat()) && n.asFloat() == f) found = true;
            }
        if (!found)
            return refuse(RetCode::ERROR_FREQ_RANGE,
                          "Freq: " + freqText + " is invalid, available frequency range is " +
                              support::repr(freqs));
        freq = f;
        freqIsInt = isInt;
        // Forced: the table is parsed at the new frequency, every gain is reset to its mode's top,
        // and the TC chains are pushed.
        RetPtr r = loadCalibrationTable(true);
        if (!r->ok()) {
            restore();
            return r;
        }
        if (loadBeamTable) {
            // The beam table is reloaded for the new frequency but not synced to the device.
            r = loadBeamPatternTable(true, false);
            if (!r->ok()) {
                restore();
                return r;
            }
        }
        logText(support::LogLevel::INFO, "[" + sn() + "] Set Freq: " + fmt::format("{:.6f}", f) +
                                             " " + codeName(r->RetCode));
        return okRet();
    } catch (const std::exception& e) {
        // Exceptions that passThrough accepts leave without restoring the frequency; every other
        // one restores it first.
        if (passThrough(e)) throw;
        restore();
        // tableError turns a table exception into its own result; any other exception gives a
        // generic ERROR.
        if (RetPtr table = tableError(e)) {
            logger().exception(support::LogException::from(e), "Table exception");
            return table;
        }
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR, "Exception");
    }
}

RetPtr Strell::selectAAKit(const std::string& kitName) {
    if (RetPtr deny = denyWhenCustomCalibration("selectAAKit")) return deny;
    if (!kit)
        return refuse(RetCode::ERROR_BF_AAKIT,
                      "Fail to selectAAKit, the antenna-kit store is not ready");
    RetPtr r = kit->select(kitName);
    // The beam store and aakitName follow only an accepted selection, and only when a beam store
    // exists. A failed load returns its own result after aakitName has already changed.
    if (r->ok() && beams) {
        beams->updateAAKit(kitName);
        aakitName = kitName;
        if (!isWebMode()) {
            RetPtr load = beams->load(freqValue(), kitName);
            if (!load->ok()) return load;
        }
    }
    return r;
}

}  // namespace quelvor::arraybase
