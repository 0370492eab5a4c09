// Strell's temperature compensation, beam memory synchronisation and fast parallel mode. TC
// replies are parsed whole before anything is stored, so a short or broken reply leaves the
// configuration in force as it was.
#include <fmt/format.h>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraybase/wire.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::RspType;
using commonkit::VER;

namespace {

// Refusal text shared by the fast-parallel-mode getter and setter for firmware 1.2.9 or older.
const char* kOldFirmware =
    "This FW not support FPGA & beam table functions, please upgrade FW to v1.2.10 or later";

}  // namespace

// ---- temperature compensation -------------------------------------------------------------

namespace {

// Nests the TC config as lists in the order chain, then IC, then that IC's values.
Value listsOf(const TcConfig& tc) {
    support::List chains;
    for (const auto& chain : tc) {
        support::List ics;
        for (const TcValues& ic : chain) ics.emplace_back(support::List(ic.begin(), ic.end()));
        chains.emplace_back(std::move(ics));
    }
    return Value(std::move(chains));
}

}  // namespace

std::vector<std::pair<double, double>> CalibrationProvider::boardComDRPlanes(
    ICMode mode, int boardIdx, std::span<const std::string_view> planes) {
    std::vector<std::pair<double, double>> out;
    // One range per plane name, in the order the names are given.
    for (std::string_view p : planes) out.push_back(boardComDR(mode, boardIdx, p));
    return out;
}

Value CalibrationProvider::tcTable() {
    // By default the TC table is the provider's TC config in list form.
    return listsOf(tcConfig());
}

void Strell::constructDefaultTC(const TcValues& perIc) {
    // Once the list form exists, new chains go there too, so both tables never take chains at the
    // same time.
    if (!tcPlanesDefault.isNone()) {
        constructDefaultTC(Value(support::List(perIc.begin(), perIc.end())));
        return;
    }
    // Each entry of chainIcMap adds one chain with that many copies of perIc; a negative count
    // gives an empty chain.
    for (int n : layout.chainIcMap)
        tcDefault.emplace_back(static_cast<std::size_t>(n < 0 ? 0 : n), perIc);
}

void Strell::constructDefaultTC(const Value& perIc) {
    // Appended to the default table as lists from here on (the earlier chains kept as they were).
    if (tcPlanesDefault.isNone()) tcPlanesDefault = listsOf(tcDefault);
    support::List& chains = tcPlanesDefault.asList();
    for (int n : layout.chainIcMap) {
        support::List chain;
        // A count of zero or less appends an empty chain.
        for (int i = 0; i < n; ++i) chain.push_back(perIc);
        chains.emplace_back(std::move(chain));
    }
}

Value Strell::tcDefaultValue() const {
    // The list form, when set, wins over the typed table; tcValue follows the same rule for the
    // configuration in force.
    return tcPlanesDefault.isNone() ? listsOf(tcDefault) : tcPlanesDefault;
}

Value Strell::tcValue() const {
    return tcPlanes.isNone() ? listsOf(tcConfig) : tcPlanes;
}

RetPtr Strell::queryTCEnable() {
    linkhub::Reply r = sendEntry("_queryTCEnable");
    // An ok reply that replyInteger rejects is turned into an ERROR_BF_TC failure, so callers
    // comparing the data with 0 or 1 never see a garbled value.
    if (r.isOk() && !qrndev::replyInteger(r)) {
        // A garbled or oversized reply says nothing about the switch.
        r = linkhub::Reply(RetCode::ERROR_BF_TC, "Invalid TC switch reply from the device: " +
                                                     support::str(r.dataValue()));
    }
    if (!r.isOk())
        logger().error("Query TC enable failed: %s", r.messageText());
    else
        logger().info("Query TC enable: %s", support::str(r.dataValue()));
    return std::move(r).toRet();
}

RetPtr Strell::queryTCConfig() {
    RetPtr en = queryTCEnable();
    if (!en->ok()) return en;
    // The device is asked for its TC values only when its switch reads 1; otherwise the host's
    // configuration in force is returned.
    if (en->RetData != Value(1)) return okRet(tcValue());
    const linkhub::Reply r = sendEntry("_queryTCConfig");
    if (!r.isOk()) return r.toRet();
    // A reply without text is parsed as empty, which hasTcValues treats as a device that does not
    // support the command.
    const std::string reply = r.text() ? *r.text() : std::string();
    logger().info("Query TC config: %s", support::str(r.dataValue()));
    if (!hasTcValues(reply))
        return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT, "Device not support this command");
    // Parsed against the layout and the current config; nothing is stored until the whole reply
    // has parsed.
    auto parsed = parseTcParams(layout, tcConfig, reply);
    if (!parsed)
        return refuse(RetCode::ERROR_BF_TC, "Invalid TC parameters from the device: " + reply);
    tcConfig = std::move(*parsed);
    tcPlanes = Value();  // the device's values are the configuration in force now
    return okRet(tcValue());
}

RetPtr Strell::pushTcChains(const TcConfig* previous) {
    RetPtr en = queryTCEnable();
    if (!en->ok()) return en;
    // Chains are sent only when the switch reads 0; any other value returns ok without sending
    // anything.
    if (en->RetData != Value(0)) return okRet();
    for (int c = 0; c < layout.chainCount(); ++c) {
        RetPtr r = setTCChainConfig(c);
        if (r->ok()) continue;
        // The device kept its values on this chain and on those after it, which were not sent.
        if (previous)
            for (auto k = static_cast<std::size_t>(c); k < tcConfig.size() && k < previous->size();
                 ++k)
                tcConfig[k] = (*previous)[k];
        return r;
    }
    return okRet();
}

RetPtr Strell::checkTCConfig() {
    // Without a previous config, a refusal leaves the host's values as they are.
    return pushTcChains(nullptr);
}

RetPtr Strell::setTCChainConfig(std::int64_t chain) {
    const std::string tag = tagged("SetTC");
    try {
        // A polarised device sends no chain TC command and always reports ok.
        if (layout.numPolarization > 1) return okRet();
        // A bad index is thrown, then caught below and reported as ERROR_BF_TC.
        if (chain < 0 || chain >= layout.chainCount()) throw std::out_of_range("chain index");
        const std::string text = tcCommand(layout, tcConfig, static_cast<int>(chain));
        logger().debug("%s(): TC config %s", tag, text);
        linkhub::Reply r = sendText(text, RspType::RSP_INT);
        // accepted decides, not isOk; a refusal message carries the reply's code and data.
        if (qrndev::accepted(r)) {
            logger().debug("%s(): %s", tag, support::str(r.dataValue()));
            return std::move(r).toRet();
        }
        return refuse(RetCode::ERROR_BF_TC, "[" + sn() + "] " + tag +
                                                "(): " + support::str(Value(r.code)) + ":" +
                                                support::str(r.dataValue()));
    } catch (const std::exception& e) {
        if (passThrough(e)) throw;
        std::string msg = tag + " exception";
        logger().exception(support::LogException::from(e), msg);
        return makeRet(RetCode::ERROR_BF_TC, msg);
    }
}

RetPtr Strell::setTCValues(int chain, int icEntry, const TcValues& values) {
    // The bounds come from the host's TC config, not from the layout, so an empty config refuses
    // every entry.
    if (chain < 0 || static_cast<std::size_t>(chain) >= tcConfig.size() || icEntry < 0 ||
        static_cast<std::size_t>(icEntry) >= tcConfig[static_cast<std::size_t>(chain)].size())
        return refuse(RetCode::ERROR_BF_TC,
                      fmt::format("No TC entry for chain {} IC {}: the device is not initialised",
                                  chain, icEntry));
    TcValues& entry = tcConfig[static_cast<std::size_t>(chain)][static_cast<std::size_t>(icEntry)];
    const TcValues before = entry;
    entry = values;
    // Only the chain holding this entry is sent to the device.
    RetPtr r = setTCChainConfig(chain);
    // The host keeps what the device holds: values it did not take are taken back.
    if (!r->ok())
        tcConfig[static_cast<std::size_t>(chain)][static_cast<std::size_t>(icEntry)] = before;
    return r;
}

RetPtr Strell::getTemperatureADC() {
    support::List temps;
    for (int c = 0; c < layout.chainCount(); ++c) {
        // One read-back per chain. Any failed or malformed reply ends the call, and no partial
        // list is returned.
        const linkhub::Reply r = sendText(readbackCommand(c), RspType::RSP_STRING);
        if (!r.isOk()) return r.toRet();
        const std::string reply = r.text() ? *r.text() : std::string();
        logger().info("TC: %s", support::str(r.dataValue()));
        const Readback rb = parseReadback(layout, c, reply);
        if (rb.status == ReadbackStatus::BadCount)
            return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                          "Device not support this command due to invalid response count");
        if (rb.status != ReadbackStatus::Ok)
            return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                          "Invalid read-back value from the device: " + reply);
        for (const ReadbackIc& ic : rb.ics) {
            logger().debug("temp_sense: %d", ic.temperature);
            for (int j = 0; j < 4; ++j)
                logger().debug("pdet%d: %d", j + 1, ic.pdet[static_cast<std::size_t>(j)]);
            // Temperatures are collected in chain order, then IC order within each chain.
            temps.push_back(Value(ic.temperature));
        }
    }
    return okRet(Value(std::move(temps)));
}

// ---- beam memory --------------------------------------------------------------------------------

RetPtr Strell::syncBeamPatternTable(RFMode mode, std::int64_t beamId, std::int64_t step) {
    const std::string tag = tagged("SyncBeamTable");
    const char* name = mode == RFMode::TX ? "TX" : "RX";
    const bool dbg = debugOn();
    // The range is logged as the first and last id, so beamId 1 with step 4 shows "01-04".
    if (dbg)
        logger().debug("%s with %s beamID: %s-%s", tag, name, fmt::format("{:02d}", beamId),
                       fmt::format("{:02d}", beamId + step - 1));
    const ICMode ic = icOf(mode);
    const ModeConfig* ui = uiConfig.mode(ic);
    if (!ui || ui->planes.empty()) return refuse(RetCode::ERROR_BF_BEAM, "Device not initialised");
    if (!beams) return refuse(RetCode::ERROR_BF_BEAM, "BeamTable is not ready");
    // The configurations live in a kept buffer: copy-assignment reuses its storage.
    if (step > layout.beamStorageLimit)
        return refuse(RetCode::ERROR_BF_BEAM,
                      fmt::format("Invalid beam count: {}, the beam memory holds {}", step,
                                  layout.beamStorageLimit));
    // Board channel -> chain address, worked out once per call (per beam only while debug
    // logging wants each mapping's line).
    std::vector<ChannelMapping> mapped;
    // With debug on, each lookup calls convertChainICCh with logging. Otherwise every board and
    // channel is mapped once per call and looked up at (board-1)*chPerIc+(m-1), so board 2,
    // channel 3 with 4 channels per IC is entry 6.
    const auto mapping = [&](int m, int board) -> ChannelMapping {
        if (dbg) return convertChainICCh(m, board, true);
        if (mapped.empty())
            for (int bd = 1; bd <= layout.numBoard; ++bd)
                for (int ch = 1; ch <= layout.chPerIc; ++ch)
                    mapped.push_back(convertChainICCh(ch, bd, false));
        return mapped[static_cast<std::size_t>((board - 1) * layout.chPerIc + (m - 1))];
    };
    std::vector<ModeConfig>& configs = syncWork_;
    // A negative step gives no configurations, which is refused below after no beam was read.
    configs.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, step)));
    for (std::int64_t i = beamId; i < beamId + static_cast<std::int64_t>(configs.size()); ++i) {
        if (infoOn()) logger().info("BeamID: %d", i);
        // Each read overwrites this one reused beam buffer.
        StoredBeam& b = beamWork_;
        RetPtr r = beams->beam(mode, i, layout.numBoard, layout.chPerIc, b);
        if (!r->ok()) return r;
        ModeConfig& cfg = configs[static_cast<std::size_t>(i - beamId)];
        // Each config starts as a copy of the mode's UI config, so what the beam does not set
        // keeps the UI value.
        cfg = *ui;
        PlaneConfig& p = cfg.planes[0];
        // A steered beam takes its phases from the angle conversion and one gain for every
        // channel; its disable flags stay those of the UI.
        if (b.steered) {
            ChannelGrid matrix;
            RetPtr m = convertAngleToPhaseMatrix(b.theta, b.phi, matrix);
            if (!m->ok()) return m;
            p.phase = std::move(matrix);
            for (auto& chain : p.gain)
                for (auto& icv : chain) std::fill(icv.begin(), icv.end(), b.db);
        } else {
            for (int board = 1; board <= layout.numBoard; ++board) {
                const auto bi = static_cast<std::size_t>(board - 1);
                // A board without a common value, or with an unset one, adds 0. A channel at 3 dB
                // with a common -2 dB is stored as 1 dB.
                const double common =
                    bi < b.commonDb.size() && b.commonDb[bi] ? *b.commonDb[bi] : 0.0;
                for (int m = 1; m <= layout.chPerIc; ++m) {
                    const ChannelMapping& cm = mapping(m, board);
                    // A channel that does not map refuses the whole sync before anything is sent.
                    if (!cm.valid)
                        return refuse(RetCode::ERROR_BF_BEAM, "Beam does not fit the layout");
                    const StoredBeam::Channel& e =
                        b.channels.at(bi).at(static_cast<std::size_t>(m - 1));
                    const auto c = static_cast<std::size_t>(cm.addr.chain),
                               k = static_cast<std::size_t>(cm.addr.ic),
                               j = static_cast<std::size_t>(cm.addr.ch);
                    p.disable.at(c).at(k).at(j) = e.sw;
                    p.gain.at(c).at(k).at(j) = e.db + common;
                    p.phase.at(c).at(k).at(j) = e.deg;
                    if (dbg)
                        logger().debug(
                            "Store Channel GainPhase into beam "
                            "config['%s']['GAIN'/'PHASE'][%d][%d][%d] = %s/%d",
                            name, cm.addr.chain, cm.addr.ic, cm.addr.ch,
                            fmt::format("{:.6f}", e.db + common), support::pyTruncToInt(e.deg));
                }
            }
        }
        // A stored beam holds one set of values: a polarised device stores it in both planes,
        // as a steered beam set with both planes does. Each plane keeps its common steps, and
        // for a steered beam its disable flags.
        for (std::size_t plane = 1; plane < cfg.planes.size(); ++plane) {
            PlaneConfig& q = cfg.planes[plane];
            q.phase = p.phase;
            q.gain = p.gain;
            if (!b.steered) q.disable = p.disable;
        }
    }
    if (configs.empty())
        return refuse(RetCode::ERROR_BF_BEAM_FILE,
                      commonkit::Utils::funcNameOr(tag) + ": config count is empty");
    // Every configuration of this block is sent in one call, starting at beamId.
    RetPtr r = setDeviceControl(ic, beamId, &configs);
    if (r->ok() && infoOn())
        logger().info("%s: %s", commonkit::Utils::funcNameOr(tag), codeName(r->RetCode));
    return r;
}

RetPtr Strell::syncAllBeams() {
    // Beams are synced in blocks of this size, and only whole blocks are synced. With a limit of
    // 10 and a step of 4, blocks 1-4 and 5-8 are sent, and beams 9 and 10 are not.
    const std::int64_t step = layout.beamSavingCount;
    if (step < 1) return refuse(RetCode::ERROR_BF_BEAM, "Invalid beam saving count");
    // TX first, then RX; the first failure stops both.
    for (RFMode mode : {RFMode::TX, RFMode::RX}) {
        for (std::int64_t id = 1; id + step - 1 <= layout.beamStorageLimit; id += step) {
            RetPtr r = syncBeamPatternTable(mode, id, step);
            if (!r->ok()) {
                logger().error("Sync beam table failed at beamId:%d, discard non-saving file", id);
                return r;
            }
        }
    }
    return okRet();
}

// ---- fast parallel mode ----------------------------------------------------------------------

RetPtr Strell::showErrorMsg(const linkhub::Reply& reply, const std::string& what) {
    // Null means success: callers return any non-null result as their error.
    if (!reply.isOk())
        return makeRet(RetCode::ERROR_BF_BEAM, what + " failed due to network issue");
    if (!qrndev::accepted(reply))
        return makeRet(RetCode::ERROR_BF_BEAM,
                       what + " failed: " + support::str(reply.dataValue()));
    return nullptr;
}

RetPtr Strell::showErrorMsg(const RetPtr& ret, const std::string& what) {
    // A result is judged as a reply, by the same two checks.
    return showErrorMsg(linkhub::Reply::fromRet(*ret), what);
}

RetPtr Strell::getFastParallelMode() {
    if (RetPtr deny = denyWhenCustomCalibration("getFastParallelMode")) return deny;
    if (fwVer() <= VER("1.2.9")) return refuse(RetCode::ERROR_FW_NOT_SUPPORT, kOldFirmware);
    bool status = true;
    // ON only if all three queries read true; a non-boolean answer counts as false and ends the
    // loop. A failed query returns its error.
    for (const char* key : {"_queryTDBS", "_queryFBS", "_queryExtSPI"}) {
        linkhub::Reply r = sendEntry(key);
        if (!r.isOk()) return std::move(r).toRet();
        status = status && r.boolean().value_or(false);
        if (!status) break;
    }
    logger().info("Current FastParallelMode: %s", status ? "ON" : "OFF");
    return okRet(Value(status));
}

RetPtr Strell::setFastParallelMode(bool enable) {
    if (RetPtr deny = denyWhenCustomCalibration("setFastParallelMode")) return deny;
    if (fwVer() <= VER("1.2.9")) return refuse(RetCode::ERROR_FW_NOT_SUPPORT, kOldFirmware);
    RetPtr now = getFastParallelMode();
    // Nothing is sent when the mode already matches. A failed query does not stop the change.
    if (now->ok() && now->RetData.isBool() && now->RetData.asBool() == enable) return okRet();
    const auto step = [&](const char* key, bool flag, const char* what) -> RetPtr {
        return showErrorMsg(sendEntry(key, support::makeList(Value(flag))), what);
    };
    if (enable) {
        // Enabling first syncs every beam to the device, then turns on fast beam mode before ext
        // SPI; disabling turns them off in the reverse order.
        RetPtr load = loadBeamPatternTable(false, true);
        if (!load->ok()) return load;
        if (RetPtr e = step("_setFastBeamMode", true, "_setFastBeamMode(True)")) return e;
        if (RetPtr e = step("_setExtSPI", true, "_setExtSPI(True)")) return e;
    } else {
        if (RetPtr e = step("_setExtSPI", false, "_setExtSPI(False)")) return e;
        if (RetPtr e = step("_setFastBeamMode", false, "_setFastBeamMode(False)")) return e;
    }
    logger().info("Turned %s FastParallelMode done", enable ? "ON" : "OFF");
    return okRet();
}

}  // namespace quelvor::arraybase
