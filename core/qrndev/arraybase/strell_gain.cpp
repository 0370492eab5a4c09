// Strell's gains and phases: the conversion into steps chain by chain, the per-channel and per-IC
// setters with their range checks, the read-back, and beam steering by angle. A user store
// changes only together with the device: a refused check or write puts back what was there.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "qrndev/arraybase/strell.h"
#include "support/pytext.h"

namespace quelvor::arraybase {

using commonkit::makeRet;
using commonkit::okRet;

// Runs the device write for the mode and undoes the user store when it fails. setDeviceControl
// raises acceptedChains_ to c+1 after each chain the device takes, and restoreUserStore keeps
// exactly those chains. A failed result comes back to the caller after the restore. An exception
// is rethrown after the restore.
RetPtr Strell::controlOrRestore(ICMode ic, ModeConfig& ui, const ModeConfig& before) {
    // Zeroed before the write, so a write refused before its chain loop (a custom-calibration
    // denial, say) does not keep chains counted by an earlier call.
    acceptedChains_ = 0;
    RetPtr w;
    try {
        w = setDeviceControl(ic);
    } catch (...) {
        // Ends as a failed write does (Ctrl-C between two chain commands, say).
        restoreUserStore(ui, before);
        throw;
    }
    if (!w->ok()) restoreUserStore(ui, before);
    return w;
}

// After a failed write: the user store goes back to `before` except for the chains the device
// took before the failure, which keep their new values (the device store holds their steps).
void Strell::restoreUserStore(ModeConfig& ui, const ModeConfig& before) const {
    // Only the planes both configurations have are walked. Chains run from acceptedChains_ to the
    // end of the user store. Example: four chains with two accepted puts back chains 2 and 3 only.
    // The .at() calls throw out_of_range when `before` has fewer chains than the user store,
    // rather than reading past them.
    for (std::size_t p = 0; p < ui.planes.size() && p < before.planes.size(); ++p)
        for (std::size_t c = static_cast<std::size_t>(acceptedChains_);
             c < ui.planes[p].gain.size(); ++c) {
            ui.planes[p].disable.at(c) = before.planes[p].disable.at(c);
            ui.planes[p].phase.at(c) = before.planes[p].phase.at(c);
            ui.planes[p].gain.at(c) = before.planes[p].gain.at(c);
            ui.planes[p].comStep.at(c) = before.planes[p].comStep.at(c);
        }
}

namespace {

// Both configurations have the same planes, each of the layout's shape.
bool sameShape(const ModeConfig& a, const ModeConfig& b, const Layout& layout) {
    // The plane counts must match, and each plane of both must pass PlaneConfig::fits for the
    // layout. Values are never compared.
    if (a.planes.size() != b.planes.size()) return false;
    for (std::size_t p = 0; p < a.planes.size(); ++p)
        if (!a.planes[p].fits(layout) || !b.planes[p].fits(layout)) return false;
    return true;
}

// Compares the chain count, the IC count of each chain and the channel count of each IC. Values
// are not compared.
bool sameShape(const ChannelGrid& a, const ChannelGrid& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return false;
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (a[c][i].size() != b[c][i].size()) return false;
    }
    return true;
}

// `grid` in the shape of `shape`, every value v (its storage reused when the shape is the same).
void refill(ChannelGrid& grid, const ChannelGrid& shape, double v) {
    // The copy brings the other grid's values along, but the fill below overwrites every one of
    // them.
    if (!sameShape(grid, shape)) grid = shape;
    for (auto& chain : grid)
        for (auto& ic : chain) std::fill(ic.begin(), ic.end(), v);
}

// Message for the gain and phase setters when the device is in no working mode.
constexpr const char* kStandbyGain = "STANDBY mode not support to assign gain/phase";

const char* nameOfRf(RFMode m) {
    // Any mode other than TX prints as RX.
    return m == RFMode::TX ? "TX" : "RX";
}

// Nests chain lists around the IC lists. Example: one chain of two ICs builds "[" + "[" + a + ", "
// + b + "]" + "]" = "[[a, b]]", with a and b from gainListRepr.
std::string gridRepr(const ChannelGrid& g) {
    std::string out = "[";
    for (std::size_t c = 0; c < g.size(); ++c) {
        out += c ? ", [" : "[";
        for (std::size_t i = 0; i < g[c].size(); ++i)
            out += (i ? ", " : "") + gainListRepr(g[c][i]);
        out += "]";
    }
    return out + "]";
}

}  // namespace

// ---- conversion ---------------------------------------------------------------------------------

RetPtr Strell::setDeviceControl(ICMode mode, std::int64_t beamId, std::vector<ModeConfig>* refs) {
    // The conversion and the chain commands are not run at all under custom calibration.
    if (RetPtr deny = denyWhenCustomCalibration("_setDeviceControl")) return deny;
    const std::string tag = tagged("DevCtrl");
    try {
        std::span<const double> offsets;
        // Kit offsets are used only once the antenna-kit table state is reached and a kit store
        // exists. Otherwise the span stays empty. A kit that cannot be read is only warned about,
        // its refusal is dropped, and the conversion goes on without offsets.
        if (checkState(DevInitState::ST_AAKIT_TABLE) && kit) {
            RetPtr refused;
            if (const KitInfo* info = currentKit(refused)) {
                // The span views the kit's vectors, so the KitInfo that currentKit returned must
                // stay unchanged until the chain loop ends.
                offsets = mode == ICMode::TX ? info->offsetTx : info->offsetRx;
                if (infoOn()) logger().info("Update offset from AAKit table");
                // One offset per channel of the whole layout. The throw lands in the catch below
                // and ends as ERROR_BF_BEAM, unless tableError or passThrough claims it.
                if (offsets.size() != static_cast<std::size_t>(layout.totalChannels()))
                    throw std::out_of_range("kit offsets do not fit the layout");
            } else {
                logger().warning("Skip AAKit table -> phiA mode");
            }
        }
        // The throws in this block never leave the method as such; the catch turns them into
        // results.
        if (!cali) throw std::logic_error("no calibration table");
        ModeConfig* store = devConfig.mode(mode);
        if (!store) throw std::out_of_range("no configuration of this mode");
        // The user store is read as it is: the conversion keeps its snapped phases in the
        // scratch.
        const ModeConfig* ui = nullptr;
        // Without configurations a single live write is made from the user store. Beam memory
        // slots (beamId other than 0) can only be written from given configurations.
        if (!refs) {
            if (beamId != 0) throw std::invalid_argument("beam memory writes need configurations");
            ui = uiConfig.mode(mode);
            if (!ui) throw std::out_of_range("no configuration of this mode");
        }
        // One work copy per configuration. With an empty `refs` no chain is converted, each chain
        // command gets an empty list, and the store is left alone.
        const std::size_t count = refs ? refs->size() : 1;
        const bool dbg = debugOn();
        // The debug logger is passed only when debug output is on, so the conversion logs nothing
        // otherwise.
        ConversionContext ctx{layout, *cali,    mode, offsets, dbg ? &logger().logger() : nullptr,
                              tag,    &scratch_};
        RetPtr last = nullptr;
        acceptedChains_ = 0;
        // Chains are converted and sent one at a time. A failure at chain c leaves chains 0..c-1
        // on the device and in the store, with acceptedChains_ equal to c.
        for (int c = 0; c < layout.chainCount(); ++c) {
            // Kept member buffers, resized and reused by every call instead of rebuilt.
            std::vector<ModeConfig>& devCopies = devWork_;
            devCopies.resize(count);
            for (std::size_t k = 0; k < count; ++k) {
                const ModeConfig& cfg = refs ? (*refs)[k] : *ui;
                ModeConfig& dev = devCopies[k];
                // Only the shape of the work copy counts: the conversion writes every value of
                // chain c and the chain command reads chain c alone. A store of another shape
                // is copied as it is (and refused as such).
                if (!sameShape(dev, *store, layout)) dev = *store;
                // A plane-count mismatch throws out_of_range, which the catch turns into
                // ERROR_BF_BEAM.
                if (cfg.planes.size() != dev.planes.size()) throw std::out_of_range("planes");
                for (std::size_t p = 0; p < cfg.planes.size(); ++p) {
                    // Given configurations take their snapped phases back (callers read them).
                    auto err = refs ? convertChain(ctx, c, static_cast<int>(k),
                                                   (*refs)[k].planes[p], dev.planes[p])
                                    : convertChain(ctx, c, static_cast<int>(k), cfg.planes[p],
                                                   dev.planes[p]);
                    // The conversion's refusal ends the write before this chain's command is sent.
                    if (err) return refuse(RetCode::ERROR_BF_BEAM, err->message);
                }
            }
            // The command gets the converted copies in the order of the configurations.
            std::vector<const ModeConfig*>& ptrs = devPtrs_;
            ptrs.clear();
            for (const auto& d : devCopies) ptrs.push_back(&d);
            // The result of the last chain command is what a full success returns.
            last = setChainConfig(mode, c, beamId, ptrs, dbg);
            if (!last->ok()) {
                logger().error("%s: chain_%d failed", tag, c);
                return last;
            }
            // The live store follows the chains the device took: this chain's new values are
            // swapped in (the work copy is taken from the store again for the next chain).
            if (beamId == 0 && count > 0) {
                const auto cc = static_cast<std::size_t>(c);
                ModeConfig& took = devCopies.front();
                for (std::size_t p = 0; p < store->planes.size(); ++p) {
                    PlaneConfig& to = store->planes[p];
                    PlaneConfig& from = took.planes.at(p);
                    to.disable.at(cc).swap(from.disable.at(cc));
                    to.phase.at(cc).swap(from.phase.at(cc));
                    to.gain.at(cc).swap(from.gain.at(cc));
                    to.comStep.at(cc).swap(from.comStep.at(cc));
                }
            }
            // Read by restoreUserStore and by setBeamAngle's rollback to tell taken chains from
            // the rest.
            acceptedChains_ = c + 1;
        }
        // `last` stays null only when the layout has no chains.
        return last ? last : okRet();
    } catch (const std::exception& e) {
        // Exceptions passThrough names are rethrown. Table-database errors return the result they
        // carry. Any other exception becomes a generic ERROR_BF_BEAM naming the tag.
        if (passThrough(e)) throw;
        if (RetPtr table = tableError(e)) {
            logger().exception(support::LogException::from(e), "Table exception");
            return table;
        }
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR_BF_BEAM, "Unknown exception at " + tag);
    }
}

// ---- checks -------------------------------------------------------------------------------------

RetPtr Strell::rangePlane(int polar, std::string& plane) {
    // A single-polarisation device accepts any polar and leaves the plane empty.
    plane.clear();
    if (layout.numPolarization <= 1) return nullptr;
    // A dual-polarisation device needs exactly one plane: 1 maps to HORIZON, 2 to VERTICAL. Any
    // other value, including 0 and both bits, is refused.
    if (polar == 1 || polar == 2) {
        plane = polar == 1 ? "HORIZON" : "VERTICAL";
        return nullptr;
    }
    return refuse(RetCode::ERROR_BF_GAIN, "Dual polarity device must assign one polarity");
}

int Strell::planePolar(std::size_t index) const {
    // Plane index 0 maps to polar 1 and index 1 to polar 2 on a dual device, which rangePlane
    // accepts. It maps to 0 on a single-polarisation device.
    return layout.numPolarization > 1 ? static_cast<int>(index) + 1 : 0;
}

RetPtr Strell::checkCommonGain(ICMode mode, int boardIdx, double comGain, int polar) {
    if (RetPtr deny = denyWhenCustomCalibration("_checkCommonGain")) return deny;
    std::string plane;
    if (RetPtr refused = rangePlane(polar, plane)) return refused;
    // The board number is widened to 64 bits before the +1, so the largest int index cannot
    // overflow.
    if (!cali)  // no table loaded yet: no range to check against
        return refuse(RetCode::ERROR_BF_GAIN, fmt::format("Board_{}: no calibration table",
                                                          static_cast<std::int64_t>(boardIdx) + 1));
    // The table gives the board's common-gain range for the plane. The free function returns a
    // message only when comGain falls outside it.
    const auto [lo, hi] = cali->boardComDR(mode, boardIdx, plane);
    if (auto bad = arraybase::checkCommonGain(boardIdx, comGain, lo, hi))
        return refuse(RetCode::ERROR_BF_GAIN, *bad);
    return okRet();
}

// Checks run in order: custom-calibration denial, plane, table, board index, common gain,
// per-element range, and finally total gains when no common gain is given. The first failure is
// returned.
RetPtr Strell::checkIcChannelGain(ICMode mode, int boardIdx, const GainList& gains,
                                  std::optional<double> comGain, int polar) {
    if (RetPtr deny = denyWhenCustomCalibration("_checkIcChannelGain")) return deny;
    std::string plane;
    if (RetPtr refused = rangePlane(polar, plane)) return refused;
    const std::string tag = tagged("CheckGainRange");
    if (!cali) return refuse(RetCode::ERROR_BF_GAIN, tag + ": no calibration table");
    // Board indexes are 0-based and must lie below the layout's total IC count.
    if (boardIdx < 0 || boardIdx >= layout.totalIcs())
        return refuse(RetCode::ERROR_BF_GAIN, fmt::format("Invalid board index: {}", boardIdx));
    try {
        if (comGain) {
            // The common gain, when given, is checked against the board's common range first.
            RetPtr r = checkCommonGain(mode, boardIdx, *comGain, polar);
            if (!r->ok()) return r;
        }
        const double limit = cali->boardEleDR(mode, boardIdx, plane);
        // The element check is told whether a common gain accompanies the list, since it judges
        // the list differently in each case.
        if (auto bad = checkEleDR(limit, gains.values, comGain.has_value(), gains.repr()))
            return refuse(RetCode::ERROR_BF_GAIN, *bad);
        if (!comGain) {
            // Without a common gain, each channel's total must fit the common range widened by the
            // element limit. Example: a common range of [-10, 5] and a limit of 3 give [-10, 8],
            // as checkTotalGains judges it.
            const auto [lo, hi] = cali->boardComDR(mode, boardIdx, plane);
            if (auto bad = checkTotalGains(tag, gains.values, lo, hi + limit, nameOf(mode)))
                return refuse(RetCode::ERROR_BF_GAIN, *bad);
        }
    } catch (const std::exception& e) {
        // A table-database failure of a look-up is answered with the result it carries.
        RetPtr table = tableError(e);
        // Exceptions that carry no table result propagate to the caller.
        if (!table) throw;
        logger().error("Exception: %s", table->toText());
        return table;
    }
    return okRet();
}

// Checks a list against a given element limit, with no table look-up or plane.
RetPtr Strell::checkELEDR(double eleLimit, const GainList& gains, bool hasCom) {
    if (auto bad = arraybase::checkEleDR(eleLimit, gains.values, hasCom, gains.repr()))
        return refuse(RetCode::ERROR_BF_GAIN, *bad);
    return okRet();
}

RetPtr Strell::checkDR(ICMode mode, double gain, int polar) {
    // Turns refuseDR's null pass into an ok result.
    RetPtr refused = refuseDR(mode, gain, polar);
    return refused ? refused : okRet();
}

RetPtr Strell::refuseDR(ICMode mode, double gain, int polar) {
    // Returns null on a pass, so callers can chain further checks behind it.
    if (RetPtr deny = denyWhenCustomCalibration("_checkDR")) return deny;
    // One polarisation: the mode's range, labelled HORIZON. Two: each plane that polar holds,
    // HORIZON first, against its own range.
    std::string_view planes[2];
    std::size_t planeCount = 0;
    // Polar 0 on a dual device checks only the default range, as on a single-polarisation one.
    if (layout.numPolarization <= 1 || polar == 0) {
        planes[planeCount++] = {};
    } else {
        // Polar 3 checks HORIZON then VERTICAL, and polar 2 checks VERTICAL alone. A polar with
        // neither bit set checks no plane and goes straight to the grid check.
        if (polar & 1) planes[planeCount++] = "HORIZON";
        if (polar & 2) planes[planeCount++] = "VERTICAL";
    }
    for (std::size_t i = 0; i < planeCount; ++i) {
        const std::string_view plane = planes[i];
        const auto dr = cali ? cali->dynamicRange(mode, plane) : std::nullopt;
        // A missing table and a table without this range are refused alike.
        if (!dr) return refuse(RetCode::ERROR_BF_GAIN, "No dynamic range of the calibration table");
        if (auto bad = checkDRPlane(plane.empty() ? "HORIZON" : plane, gain, dr->first, dr->second))
            return refuse(RetCode::ERROR_BF_GAIN, *bad);
    }
    // The gain-step check runs once, after every plane's range has passed.
    if (auto bad = checkGainGrid(gain)) return refuse(RetCode::ERROR_BF_GAIN, *bad);
    return nullptr;
}

// ---- per-channel and per-IC gains -----------------------------------------------------------

RetPtr Strell::beginGainWrite(ICMode& ic, ModeConfig*& ui) {
    // Refuses when the device is in no working mode. Once it passes, rfMode is read as set.
    if (RetPtr refused = requireWorkingMode(RetCode::ERROR_METHOD_NOT_SUPPORT, kStandbyGain))
        return refused;
    ic = icOf(*rfMode);
    ui = uiConfig.mode(ic);
    // A missing store or one without planes counts as uninitialised.
    if (!ui || ui->planes.empty()) return refuse(RetCode::ERROR_BF_GAIN, "Device not initialised");
    gainUndo_ = *ui;  // a kept buffer: copy-assignment reuses its storage
    return nullptr;
}

// Writes gains and phases into the user store, checks each written IC unless the calibration is
// custom, and with `apply` sends the mode to the device. A refused check or write restores the
// whole store from gainUndo_.
RetPtr Strell::setChannelGainPhase(const support::Whole& channel, const std::vector<double>& gains,
                                   const std::vector<double>& phases, const support::Whole& board,
                                   bool apply, int polar) {
    // All channels take one value per channel of every plane given, front to back; one channel
    // takes the first of each list.
    const std::size_t need = channel == 0
                                 ? static_cast<std::size_t>(std::max(layout.totalIcs(), 0)) *
                                       layout.channelsPerIc() * planesOf(polar).size()
                                 : 1;
    // Short lists are rejected before the store is touched.
    if (gains.size() < need || phases.size() < need)
        throw IndexError("setChannelGainPhase() needs " + std::to_string(need) +
                         " gains and phases");
    ICMode ic{};
    ModeConfig* ui = nullptr;
    if (RetPtr refused = beginGainWrite(ic, ui)) return refused;
    // `before` is the gainUndo_ copy taken by beginGainWrite. `fail` copies it back over the whole
    // user store.
    ModeConfig& before = gainUndo_;
    const bool check = !isCustomCalibration();  // custom calibration has no ranges to check
    const auto fail = [&](RetPtr res) {
        *ui = before;
        return res;
    };
    std::optional<ChannelMapping> one;
    // A single channel is checked against its board and then mapped to a chain, IC and channel
    // address.
    if (channel != 0) {
        if (auto bad = checkChannelBoard(layout, channel, board, false))
            return refuse(RetCode::ERROR_BF_GAIN, *bad);
        one = convertChainICCh(channel, board);
    }
    // Values are taken from the front of the lists, plane after plane (HORIZON first).
    std::size_t next = 0;
    // `next` keeps counting across planes, so the second plane reads the block right after the
    // first.
    for (std::size_t index : planesOf(polar)) {
        PlaneConfig& p = ui->planes.at(index);
        if (!one) {
            for (std::size_t c = 0; c < p.gain.size(); ++c) {
                for (std::size_t i = 0; i < p.gain[c].size(); ++i) {
                    for (std::size_t j = 0; j < p.gain[c][i].size(); ++j, ++next) {
                        p.gain[c][i][j] = gains.at(next);
                        // A store whose phases are shaped unlike its gains (a script set it so)
                        // has no phase here: an index out of range, never a write past it.
                        p.phase.at(c).at(i).at(j) = phases.at(next);
                    }
                    // Each IC is checked as soon as its channels are written, with the IC's
                    // position within its chain passed as the board index.
                    if (check) {
                        GainList g{p.gain[c][i], {}};
                        RetPtr chk = checkIcChannelGain(ic, static_cast<int>(i), g, std::nullopt,
                                                        planePolar(index));
                        if (!chk->ok()) {
                            logger().error("Set All Channel GainPhase failed: %s", g.repr());
                            // Restores every plane, including those already fully written.
                            return fail(chk);
                        }
                    }
                }
            }
            logger().debug("Set ALL Channel GainPhase into config['%s']['GAIN'/'PHASE'] = %s/%s",
                           nameOf(ic), gridRepr(p.gain), gridRepr(p.phase));
            continue;
        }
        const ChannelMapping& m = *one;
        const auto c = static_cast<std::size_t>(m.addr.chain),
                   i = static_cast<std::size_t>(m.addr.ic), j = static_cast<std::size_t>(m.addr.ch);
        // .at() rejects an address outside the store's shape with out_of_range.
        p.gain.at(c).at(i).at(j) = gains.at(0);
        p.phase.at(c).at(i).at(j) = phases.at(0);
        if (check) {
            // The whole IC list holding the new value is checked, not the single channel.
            RetPtr chk = checkIcChannelGain(ic, m.addr.ic, GainList{p.gain[c][i], {}}, std::nullopt,
                                            planePolar(index));
            if (!chk->ok()) return fail(chk);
        }
        // The phase is logged truncated to an integer.
        logger().debug(
            "Set Channel GainPhase into config['%s']['GAIN'/'PHASE'][%d][%d][%d] = %s/%d",
            nameOf(ic), m.addr.chain, m.addr.ic, m.addr.ch, fmt::format("{:2.2f}", gains[0]),
            support::pyTruncToInt(phases[0]));
    }
    // Without `apply`, or under custom calibration, only the user store changes.
    if (!apply || isCustomCalibration()) return okRet();
    return controlOrRestore(ic, *ui, before);
}

// Board 0 writes every board from a list of lists; any other board number writes that board alone.
// Each list replaces one IC's gains in each plane polar selects, with the common gain added when
// one is given.
RetPtr Strell::setIcChannelGain(const support::Whole& board, const std::vector<GainList>& gains,
                                const std::vector<double>& common, bool hasCommon,
                                bool commonIsList, bool apply, int polar) {
    ICMode ic{};
    ModeConfig* ui = nullptr;
    if (RetPtr refused = beginGainWrite(ic, ui)) return refused;
    ModeConfig& before = gainUndo_;
    const auto fail = [&](RetPtr res) {
        *ui = before;
        return res;
    };
    const std::size_t C = layout.channelsPerIc();
    const std::vector<std::size_t> planes = planesOf(polar);
    const bool polarised = layout.numPolarization > 1;
    // One board into one plane (index into the mode's planes), checked against that plane.
    // With `written` (all boards) the debug lines carry the IC index and the board's list goes
    // there for the closing line.
    const auto write = [&](const support::Whole& b, const GainList& g, std::optional<double> com,
                           std::size_t plane, std::vector<std::string>* written) -> RetPtr {
        const BoardMapping bm = mapBoard(layout, b);
        if (!bm.valid) {
            // A board of the numbering that no IC of the chains serves (a chain map of fewer
            // ICs than the boards need, a count of 0 or less) is refused as well.
            const auto bad = checkBoard(layout, b, false);
            return refuse(RetCode::ERROR_BF_GAIN,
                          bad ? *bad
                              : fmt::format("Invalid board: {}, no IC serves it ({} ICs per "
                                            "board, {} on the chains)",
                                            b.text(), layout.icPerBoard, layout.totalIcs()));
        }
        // Refused here, so the length check below never runs against a zero or negative channel
        // count.
        if (layout.chPerIc <= 0)
            return refuse(RetCode::ERROR_BF_GAIN,
                          fmt::format("Invalid channel count per IC: {}", layout.chPerIc));
        // Example: with 4 channels per IC, a list of 3 gains is refused.
        if (g.values.size() != C)
            return refuse(RetCode::ERROR_BF_GAIN,
                          fmt::format("The length of channel gain list should be {} not {}", C,
                                      g.values.size()));
        // Boards are numbered from 1, so board 3 is checked as index 2.
        RetPtr chk = checkIcChannelGain(ic, static_cast<int>(b - 1), g, com, planePolar(plane));
        if (!chk->ok()) return chk;
        // The stored gains include the common gain. Example: [1, 2, 3, 4] with 5 stores [6, 7, 8,
        // 9].
        std::vector<double> sum = g.values;
        const std::string prefix = written ? std::to_string(bm.ic) + ":" : std::string();
        if (com) {
            logger().debug("%sOri   channel gain: %s + %s", prefix, g.repr(),
                           fmt::format("{:.6f}", *com));
            for (double& v : sum) v += *com;
            logger().debug("%sFinal channel gain: %s", prefix, gainListRepr(sum));
        }
        const std::string shown = com ? gainListRepr(sum) : g.repr();
        if (written)
            written->push_back(shown);
        else
            logger().debug("[%s] Set IC Gain:%s into config['%s']['GAIN'][%d][%d]",
                           polarised ? (plane == 0 ? "HORIZON" : "VERTICAL") : "NONE", shown,
                           nameOfRf(*rfMode), bm.chain, bm.ic);
        // The IC's whole list in this plane is replaced, at the chain and IC that mapBoard gives.
        ui->planes.at(plane)
            .gain.at(static_cast<std::size_t>(bm.chain))
            .at(static_cast<std::size_t>(bm.ic)) = sum;
        return okRet();
    };
    if (board != 0) {
        // One board takes exactly one list and a plain number as its common gain.
        if (gains.size() != 1) return refuse(RetCode::ERROR_BF_GAIN, "Invalid channel gain list");
        if (commonIsList)
            return refuse(RetCode::ERROR_BF_GAIN,
                          "Invalid common_gain type! Please pass a number for one board.");
        for (std::size_t plane : planes) {
            RetPtr w = write(board, gains[0],
                             hasCommon ? std::optional<double>(common.at(0)) : std::nullopt, plane,
                             nullptr);
            if (!w->ok()) return fail(w);
        }
    } else {
        // All boards take a list of common gains, one per board.
        if (hasCommon && !commonIsList)
            return refuse(RetCode::ERROR_BF_GAIN,
                          "Invalid common_gain type! Please pass list type for all boards.");
        if (gains.size() != static_cast<std::size_t>(layout.numBoard))
            return refuse(RetCode::ERROR_BF_GAIN,
                          fmt::format("The length of board list should be {} not {}",
                                      layout.numBoard, gains.size()));
        // An empty common list counts as no common gain for every board.
        if (hasCommon && !common.empty() && common.size() != gains.size())
            return refuse(RetCode::ERROR_BF_GAIN,
                          fmt::format("The length of common_gain list should be {} not {}",
                                      layout.numBoard, common.size()));
        for (std::size_t plane : planes) {
            std::vector<std::string> written;
            for (std::size_t b = 0; b < gains.size(); ++b) {
                const std::optional<double> com =
                    hasCommon && !common.empty() ? std::optional<double>(common[b]) : std::nullopt;
                // Board numbers passed to `write` run from 1 to numBoard.
                RetPtr w = write(static_cast<std::int64_t>(b) + 1, gains[b], com, plane, &written);
                if (!w->ok()) {
                    logger().error("Set All IC Gain failed: %s", gains[b].repr());
                    // Boards and planes written before this one are restored as well.
                    return fail(w);
                }
            }
            logger().debug("Set All IC Gain: %s",
                           "[" + fmt::format("{}", fmt::join(written, ", ")) + "]");
        }
    }
    if (!apply || isCustomCalibration()) return okRet();
    return controlOrRestore(ic, *ui, before);
}

// The per-IC lists of one field of the current mode's user store, through `convert`.
template <class Convert>
RetPtr Strell::perIcList(bool phase, int polar, Convert convert) {
    // Reading also needs a working mode. A dual device must name exactly one plane.
    if (RetPtr refused = requireWorkingMode(RetCode::ERROR_BF_BEAM)) return refused;
    if (layout.numPolarization > 1) {
        if (polar == 0) return refuse(RetCode::ERROR_CMD, "Please assign polarization");
        if (polar == kDual) return refuse(RetCode::ERROR_CMD, "Not allow to get dual polarization");
    }
    const ModeConfig* ui = uiConfig.mode(icOf(*rfMode));
    const auto planes = planesOf(polar);
    // The planes must resolve to one plane the store has; any other outcome gets the generic
    // "exception" refusal.
    if (!ui || planes.size() != 1 || planes[0] >= ui->planes.size())
        return refuse(RetCode::ERROR_BF_BEAM, "exception");
    const PlaneConfig& plane = ui->planes[planes[0]];
    support::List out;
    // One list per IC, chains in order, flattened. Example: two chains of two ICs each give four
    // lists.
    for (const auto& chain : phase ? plane.phase : plane.gain)
        for (const auto& ic : chain) {
            support::List vals;
            for (double v : ic) vals.push_back(convert(v));
            out.push_back(Value(std::move(vals)));
        }
    return okRet(Value(std::move(out)));
}

RetPtr Strell::getBeamGainList(int polar) {
    // Gains are returned as stored.
    return perIcList(false, polar, [](double v) { return Value(v); });
}

RetPtr Strell::getBeamPhaseList(int polar) {
    // Phases are snapped before they are returned.
    return perIcList(true, polar, [](double v) { return Value(snapPhase(v)); });
}

RetPtr Strell::beamAttr(std::string_view name, int polar,
                        const std::function<Value(const Value&)>* convert) {
    const bool gain = name == "GAIN";
    if (!gain && name != "PHASE") return refuse(RetCode::ERROR_BF_BEAM, "exception");
    // The plain getter runs first. It validates the mode and polar, and its result is returned
    // when no conversion is asked for.
    RetPtr r = gain ? getBeamGainList(polar) : getBeamPhaseList(polar);
    if (!r->ok() || !convert) return r;
    // The stored values (gains as numbers, phases before snapping) of the plane that polar
    // names, through the caller's conversion.
    const ModeConfig* ui = uiConfig.mode(icOf(*rfMode));
    // The getter already limited a dual device's polar to 1 or 2, so polar 2 picks plane 1 and
    // anything else picks plane 0.
    const PlaneConfig& plane = ui->planes.at(layout.numPolarization > 1 && polar == 2 ? 1 : 0);
    const ChannelGrid& grid = gain ? plane.gain : plane.phase;
    try {
        support::List out;
        for (const auto& chain : grid)
            for (const auto& ic : chain) {
                support::List values;
                // Whole values go to the conversion as integers: 3.0 becomes 3 and 2.5 stays 2.5.
                // The 9e18 bound keeps the cast inside the int64 range.
                for (double v : ic)
                    values.push_back((*convert)(v == std::trunc(v) && std::fabs(v) < 9e18
                                                    ? Value(static_cast<std::int64_t>(v))
                                                    : Value(v)));
                out.emplace_back(std::move(values));
            }
        return okRet(Value(std::move(out)));
    } catch (const std::exception& e) {
        if (passThrough(e)) throw;
        logger().exception(support::LogException::from(e), "");
        return makeRet(RetCode::ERROR_BF_BEAM, "exception");
    }
}

RetPtr Strell::channelSelection(const std::function<int()>& polarArg, ChannelSelection& out) {
    // The mode comes from the device query. The store is still chosen through rfMode, which must
    // be set.
    RetPtr r = getRFMode();
    if (!r->ok()) return r;
    out.mode = r->RetData;
    out.ic = icModeOf(out.mode);
    if (out.ic == ICMode::STANDBY || !rfMode)
        return refuse(RetCode::ERROR_METHOD_NOT_SUPPORT, kStandbyGain);
    out.ui = uiConfig.mode(icOf(*rfMode));
    if (!out.ui || out.ui->planes.empty())
        return refuse(RetCode::ERROR_BF_GAIN, "Device not initialised");
    out.planes.clear();
    out.polar.reset();
    if (layout.numPolarization > 1) {
        // The planes the flag holds (HORIZON first); the entries are copies of those planes.
        const int p = polarArg();
        out.polar = p;
        // Bit i of the flag selects plane i, for at most two planes. Example: 3 gives planes 0 and
        // 1, 2 gives plane 1, and 0 gives none.
        for (std::size_t i = 0; i < out.ui->planes.size() && i < 2; ++i)
            if (p & (1 << i)) out.planes.push_back(i);
    } else {
        out.planes.push_back(0);
    }
    return okRet();
}

// Walks the layout's chain map, not the store's shape, and calls `read` once per channel. An
// exception from `read` becomes ERROR_BF_BEAM unless passThrough claims it.
RetPtr Strell::convertDictToList(const std::function<Value(int, int, int)>& read) {
    try {
        support::List out;
        for (std::size_t c = 0; c < layout.chainIcMap.size(); ++c)
            for (int i = 0; i < layout.chainIcMap[c]; ++i) {
                support::List values;
                for (int ch = 0; ch < layout.chPerIc; ++ch)
                    values.push_back(read(static_cast<int>(c), i, ch));
                out.emplace_back(std::move(values));
            }
        return okRet(Value(std::move(out)));
    } catch (const std::exception& e) {
        if (passThrough(e)) throw;
        logger().exception(support::LogException::from(e), "");
        return makeRet(RetCode::ERROR_BF_BEAM, "exception");
    }
}

// Visits the same chain, IC and channel order as convertDictToList, without catching exceptions.
void Strell::fillConfigData(const std::function<void(int, int, int)>& write) const {
    for (std::size_t c = 0; c < layout.chainIcMap.size(); ++c)
        for (int i = 0; i < layout.chainIcMap[c]; ++i)
            for (int ch = 0; ch < layout.chPerIc; ++ch) write(static_cast<int>(c), i, ch);
}

Value Strell::phaseDegShift(const std::function<Value()>& readDeg, std::int64_t step, bool divide) {
    // A step below 1 is warned about and yields 0.
    if (step < 1) {
        logger().warning("Invalid step:%d", step);
        return Value(std::int64_t{0});
    }
    const Value deg = readDeg();
    if (!divide) {
        // Integer and boolean degrees stay integers when normalised.
        if (deg.isInteger() || deg.isBool()) return Value(normalizePhase(deg.asInt()));
        return Value(normalizePhase(deg.asFloat()));
    }
    // Snapping to the step works on the value read as a float.
    return Value(snapPhase(deg.asFloat(), step));
}

// ---- beam steering ------------------------------------------------------------------------------

const KitInfo* Strell::currentKit(RetPtr& refused) {
    // A kit held in place is preferred. Otherwise it is loaded into kitWork_, so the returned
    // pointer stays good only until the next call reloads that buffer.
    if (const KitInfo* held = kit->selectedKitInPlace()) return held;
    // A kept buffer: copy-assignment into it reuses its storage.
    KitInfo& info = kitWork_;
    info.clear();
    RetPtr k = kit->selectedKit(info);
    if (k->ok()) return &info;
    // `refused` is set only on failure, together with the null return.
    refused = k;
    return nullptr;
}

RetPtr Strell::checkBeam(ICMode mode, double gain, double theta, double phi, int polar) {
    double normPhi = 0;
    if (RetPtr refused = refuseBeam(mode, gain, theta, phi, polar, normPhi)) return refused;
    // A passing check returns gain, theta and the normalised phi.
    return okRet(Value(support::Tuple{{Value(gain), Value(theta), Value(normPhi)}}));
}

RetPtr Strell::refuseBeam(ICMode mode, double gain, double theta, double phi, int polar,
                          double& normPhi) {
    // Checks run in order: table state, kit store, kit read, theta bound, then the gain ranges.
    // normPhi is already set when the theta check refuses.
    if (!checkState(DevInitState::ST_AAKIT_TABLE))
        return makeRet(RetCode::ERROR_BF_AAKIT, "Invalid state while checkBeam");
    if (!kit)
        return refuse(RetCode::ERROR_BF_AAKIT,
                      "Fail to getAAKitInfo, please call selectAAKit() first");
    RetPtr refused;
    const KitInfo* info = currentKit(refused);
    if (!info) return refused;
    normPhi = normalizePhi(layout, phi);
    // The magnitude of theta may equal the kit's steering limit but not exceed it. The message
    // shows theta truncated.
    if (std::fabs(theta) > info->steeringHigh)
        return refuse(RetCode::ERROR_BF_BEAM, "Set BeamAngle: Invalid theta: " +
                                                  support::str(support::pyTruncToInt(theta)));
    return refuseDR(mode, gain, polar);
}

RetPtr Strell::convertAngleToPhaseMatrix(double theta, double phi, ChannelGrid& out) {
    RetPtr refused = anglePhases(theta, phi, out);
    return refused ? refused : okRet();
}

// The same phases as nested lists by chain, IC and channel, with whole values as integers.
RetPtr Strell::convertAngleToPhaseMatrix(double theta, double phi) {
    ChannelGrid g;
    if (RetPtr refused = anglePhases(theta, phi, g)) return refused;
    support::List chains;
    for (const auto& c : g) {
        support::List ics;
        for (const auto& ic : c) {
            support::List values;
            for (double v : ic)
                values.push_back(v == std::trunc(v) && std::fabs(v) < 9e18
                                     ? Value(static_cast<std::int64_t>(v))
                                     : Value(v));
            ics.emplace_back(std::move(values));
        }
        chains.emplace_back(std::move(ics));
    }
    return okRet(Value(std::move(chains)));
}

namespace {

// A number the beam store hands a check, as the bound checks take their arguments.
double checkNumber(const Value& v, const char* func, const char* arg) {
    // Integers, floats and booleans pass as doubles. Anything else raises TypeError naming the
    // function and the argument.
    const Value plain = v.resolved();
    if (plain.isInteger() || plain.isFloat() || plain.isBool()) return plain.asFloat();
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be a number, not " +
                    plain.typeName());
}

// A polarisation the beam store hands a check: none, or a POL member or value.
int checkPolar(const Value& v) {
    // Accepts None as 0, a POLARIZATION member as its value, or an int that is a valid flag
    // combination. Any other int raises ValueError; any other type raises TypeError.
    const Value plain = v.resolved();
    if (plain.isNone()) return 0;
    const support::EnumInfo& info = support::infoOf<qrnpublic::POLARIZATION>();
    if (plain.isEnum() && plain.asEnum().info == &info)
        return static_cast<int>(plain.asEnum().value);
    if (plain.kind() == support::Kind::Int && info.isValidFlagCombination(plain.asInt()))
        return static_cast<int>(plain.asInt());
    if (plain.kind() == support::Kind::Int)
        throw ValueError(std::to_string(plain.asInt()) + " is not a valid " + info.name);
    throw TypeError("_checkBeam() argument 'polar' must be " + std::string(info.name) + ", not " +
                    plain.typeName());
}

}  // namespace

RetPtr Strell::storeBeamCheck(RFMode mode, const Value& gain, const Value& theta, const Value& phi,
                              const Value& polar) {
    // Converts the stored values the way the bound checks take them, then runs the normal beam
    // check.
    return checkBeam(icOf(mode), checkNumber(gain, "_checkBeam", "gain_db"),
                     checkNumber(theta, "_checkBeam", "theta"),
                     checkNumber(phi, "_checkBeam", "phi"), checkPolar(polar));
}

RetPtr Strell::storeIcGainCheck(RFMode mode, std::int64_t boardIdx, const Value& gains,
                                const Value& commonGain) {
    // The gain argument must resolve to a list. `isInt` records which entries were integers.
    const Value list = gains.resolved();
    if (!list.isList())
        throw TypeError("_checkIcChannelGain() argument 'gain' must be list, not " +
                        list.typeName());
    GainList g;
    for (const Value& v : list.asList()) {
        const Value plain = v.resolved();
        g.values.push_back(checkNumber(plain, "_checkIcChannelGain", "gain"));
        g.isInt.push_back(plain.kind() == support::Kind::Int ||
                          plain.kind() == support::Kind::BigInt);
    }
    std::optional<double> com;
    // A None common gain means the list is checked without one.
    if (!commonGain.resolved().isNone())
        com = checkNumber(commonGain, "_checkIcChannelGain", "user_com_gain");
    // No polar is passed, so the check runs with its default.
    return checkIcChannelGain(icOf(mode), static_cast<int>(boardIdx), g, com);
}

// Returns null on success. Any std::exception, with no passthrough, is logged and becomes
// ERROR_BF_PHASE.
RetPtr Strell::anglePhases(double theta, double phi, ChannelGrid& out) {
    const std::string tag = tagged("AngleToPhaseMatrix");
    try {
        if (!kit) throw std::logic_error("no antenna-kit store");
        RetPtr refused;
        const KitInfo* info = currentKit(refused);
        if (!info) return refused;
        // A zero frequency would leave no wavelength to steer with, so it is refused through this
        // exception.
        if (freq == 0) throw std::domain_error("no operating frequency");
        const PhaseSteps s =
            phaseSteps(freq, info->dx, info->dy, theta, phi, layout.numPolarization);
        const bool dbg = debugOn();
        if (dbg)
            logger().debug("[%s] PhaseDiff, X:%s, Y:%s", tag, fmt::format("{:.6f}", s.x),
                           fmt::format("{:.6f}", s.y));
        // `out` is rebuilt in the layout's chain, IC and channel shape.
        phaseMatrixInto(layout, s, out);
        if (dbg) {
            // The channel index is split into row and column. Example: with 4 channels per row,
            // channel 6 logs as r1/ch2.
            const int perRow = layout.chPerRow;
            for (std::size_t c = 0; c < out.size(); ++c)
                for (std::size_t k2 = 0; k2 < out[c].size(); ++k2)
                    for (std::size_t n = 0; n < out[c][k2].size(); ++n)
                        logger().debug("phase c%d/ic%d/r%d/ch%d: %s", static_cast<int>(c),
                                       static_cast<int>(k2), static_cast<int>(n) / perRow,
                                       static_cast<int>(n) % perRow,
                                       fmt::format("{:>10.6f}", out[c][k2][n]));
        }
        return nullptr;
    } catch (const std::exception& e) {
        logger().exception(support::LogException::from(e), "exception");
        return makeRet(RetCode::ERROR_BF_PHASE, "exception");
    }
}

RetPtr Strell::setBeamAngle(double gain, double theta, double phi, std::optional<RFMode> mode,
                            int polar) {
    if (RetPtr deny = denyWhenCustomCalibration("setBeamAngle")) return deny;
    if (!mode) {
        if (RetPtr refused = requireWorkingMode(RetCode::ERROR_BF_BEAM)) return refused;
        mode = rfMode;
    }
    // An explicit mode is used as given. Without one, the current working mode is used.
    const ICMode ic = icRFMode(mode);
    double normPhi = 0;
    // A single-polarisation device is checked with polar 0 whatever the caller passed.
    if (RetPtr refused =
            refuseBeam(ic, gain, theta, phi, layout.numPolarization > 1 ? polar : 0, normPhi))
        return refused;
    ChannelGrid& matrix = angleMatrix_;  // kept: the matrix is rebuilt in its storage
    // The matrix is built with the normalised phi.
    if (RetPtr refused = anglePhases(theta, normPhi, matrix)) return refused;
    ModeConfig* ui = uiConfig.mode(ic);
    if (!ui) return refuse(RetCode::ERROR_BF_BEAM, "Device not initialised");
    const std::vector<std::size_t> planes = planesOf(polar);
    // Each plane is looked up with .at() first, so a missing plane throws before any plane is
    // changed.
    for (std::size_t index : planes) (void)ui->planes.at(index);
    // The new grids are built in kept buffers and swapped in; the buffers then hold the grids
    // they replaced, for a rollback. The last plane first, so the matrix is still whole when
    // a second plane copies it.
    std::vector<PlaneConfig>& undo = beamUndo_;
    undo.resize(planes.size());
    // Example with two planes: k=1 copies the matrix into its undo slot, then k=0 swaps the matrix
    // itself in. angleMatrix_ is left holding that slot's previous grid.
    for (std::size_t k = planes.size(); k-- > 0;) {
        PlaneConfig& p = ui->planes[planes[k]];
        PlaneConfig& u = undo[k];
        if (k == 0)
            u.phase.swap(matrix);
        else
            u.phase = matrix;
        // The new plane enables every channel and sets each to the requested gain, in the plane's
        // current shape.
        refill(u.disable, p.disable, 0.0);
        refill(u.gain, p.gain, gain);
        // After the swaps the plane holds the new grids and the undo slot holds the old ones.
        p.phase.swap(u.phase);
        p.disable.swap(u.disable);
        p.gain.swap(u.gain);
    }
    // The chains the device did not take go back to what they were, also when the writes end
    // by an exception (Ctrl-C between two chain commands, say).
    const auto rollBack = [&] {
        // Only chains from acceptedChains_ on are swapped back. Chains the device took keep the
        // beam values.
        for (std::size_t k = 0; k < planes.size(); ++k) {
            PlaneConfig& p = ui->planes[planes[k]];
            PlaneConfig& u = undo[k];
            for (auto c = static_cast<std::size_t>(acceptedChains_); c < p.phase.size(); ++c) {
                p.phase[c].swap(u.phase.at(c));
                p.disable.at(c).swap(u.disable.at(c));
                p.gain.at(c).swap(u.gain.at(c));
            }
        }
    };
    // Zeroed so a write that ends before its chain loop rolls back every chain.
    acceptedChains_ = 0;
    RetPtr r;
    try {
        r = setDeviceControl(ic);
    } catch (...) {
        rollBack();
        throw;
    }
    if (!r->ok()) {
        rollBack();
        return r;
    }
    // Theta and phi are logged as integers or kept as they are, through truncOrKept.
    if (infoOn())
        logger().info("setBeamAngle(): theta/phi: %d/%d with gain: %s -> %s",
                      support::truncOrKept(theta), support::truncOrKept(normPhi),
                      fmt::format("{:2.1f}", gain), codeName(r->RetCode));
    return r;
}

}  // namespace quelvor::arraybase
