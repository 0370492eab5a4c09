// Strell's tables: calibration and antenna-kit loading, the beam table with its synchronisation
// to the beam memory, the operating frequency and the kit selection. A frequency change that a
// table refuses puts the previous frequency back in the device and in the calibration manager.
#include <fmt/format.h>

#include "qrndev/arraybase/strell.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::VER;

RetPtr Strell::loadCalibrationTable(bool force) {
    if (RetPtr deny = denyWhenCustomCalibration("_loadCalibrationTable")) return deny;
    if (!cali && makeCalibration) cali = makeCalibration();
    if (!force) return okRet();
    if (!cali) throw std::logic_error("no calibration table manager available");
    if (layout.numPolarization <= 1) {
        RetPtr r = cali->parse(freq);
        if (!r->ok()) return r;
    }
    tcConfig = cali->tcConfig();
    logger().debug("Update TC config: %s from cali table", tcRepr(tcConfig));
    // Every gain starts at the top of its mode's range; a polarised device's planes each at
    // the top of their own.
    for (ICMode m : kStoreModes) {
        ModeConfig* ui = uiConfig.mode(m);
        if (!ui) throw std::out_of_range("no configuration for a mode");
        for (std::size_t i = 0; i < ui->planes.size(); ++i) {
            const auto dr = cali->dynamicRange(
                m, layout.numPolarization > 1 ? std::string_view(kPlaneNames.at(i)) : "");
            if (!dr) throw std::out_of_range("no dynamic range for a mode");
            for (auto& chain : ui->planes[i].gain)
                for (auto& ic : chain) std::fill(ic.begin(), ic.end(), dr->second);
        }
    }
    return checkTCConfig();
}

RetPtr Strell::loadAAKitTable(bool preLoad) {
    if (RetPtr deny = denyWhenCustomCalibration("_loadAAKitTable")) return deny;
    kit = makeKit ? makeKit() : nullptr;
    if (!preLoad) return okRet();
    if (!kit) throw std::logic_error("no antenna-kit store available");
    if (layout.numPolarization > 1) {
        if (!constructDefaultAAKit) throw std::logic_error("no default antenna kit");
        return constructDefaultAAKit();
    }
    return kit->parse();
}

RetPtr Strell::loadBeamPatternTable(bool force, bool syncToDev) {
    if (RetPtr deny = denyWhenCustomCalibration("_loadBeamPatternTable")) return deny;
    RetPtr result = okRet();
    if (fwVer() <= VER("1.2.9")) {
        logger().warning(
            "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or "
            "later");
        return result;
    }
    if (!beams) {
        logger().debug("Null beam table, first loading");
        if (!makeBeams) throw std::logic_error("no beam-pattern store available");
        beams = makeBeams();
        force = true;
    }
    beams->updateFreq();
    if (force && !isWebMode()) {
        result = beams->load(aakitName);
        if (!result->ok()) return result;
    }
    if (syncToDev) {
        result = syncAllBeams();
        if (!result->ok()) return result;
        if (!isWebMode()) result = beams->save();
    }
    return result;
}

RetPtr Strell::parseCalibrationAt(double f) {
    const double keep = freq;
    freq = f;
    RetPtr r = cali ? cali->parse(f) : okRet();
    freq = keep;
    return r;
}

RetPtr Strell::setOperatingFreq(double f, bool isInt, const std::string& freqText) {
    if (RetPtr deny = denyWhenCustomCalibration("setOperatingFreq")) return deny;
    const double prev = freq;
    const bool prevInt = freqIsInt;
    // Puts the previous frequency back, in the device and in the calibration manager (whose
    // ranges would otherwise stay those of the refused frequency).
    const auto restore = [&] {
        if (freq != prev && cali && layout.numPolarization <= 1) parseCalibrationAt(prev);
        freq = prev;
        freqIsInt = prevInt;
    };
    try {
        if (!cali) throw std::logic_error("no calibration table manager");
        RetPtr list = cali->frequencyList();
        if (!list->ok()) return list;
        bool found = false;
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
        RetPtr r = loadCalibrationTable(true);
        if (!r->ok()) {
            restore();
            return r;
        }
        if (loadBeamTable) {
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
        restore();
        if (RetPtr table = tableError ? tableError(e) : nullptr) {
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
    if (r->ok() && beams) {
        beams->updateAAKit(kitName);
        aakitName = kitName;
        if (!isWebMode()) {
            RetPtr load = beams->load(kitName);
            if (!load->ok()) return load;
        }
    }
    return r;
}

}  // namespace quelvor::arraybase
