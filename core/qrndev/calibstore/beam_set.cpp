// Writing beams: one beam through the injected checks (setBeamPattern), the board-by-board
// channel validation, and the batch read and write. A beam is edited as a working copy and
// reaches the table only once it has passed its checks; a batch is applied whole or not at all.
#include "commonkit.h"
#include "qrndev/calibstore/beam_detail.h"
#include "qrndev/calibstore/beam_table.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::calibstore {

using namespace detail;

namespace {

// True only when every bit of flag is present in set, so a combined flag asks for all of its
// parts; a flag whose value is zero always counts as present.
template <class E>
bool has(E set, E flag) {
    return (static_cast<int>(set) & static_cast<int>(flag)) == static_cast<int>(flag);
}

// Logs the message at error level and returns it as an ERROR_BF_BEAM result, so the log and the
// caller see the same text.
RetPtr beamError(const support::Logger& logger, const std::string& message) {
    logger.error("%s", message);
    return commonkit::makeRet(RetCode::ERROR_BF_BEAM, message);
}

// The RFMode of a batch's mode key, matched exactly against the member names.
std::optional<RFMode> batchMode(const Value& key) {
    // Any key other than exactly "TX" or "RX" (the table's other members, "tx", a number) yields
    // no mode, and the batch walkers skip that entry instead of failing.
    if (!key.isText()) return std::nullopt;
    if (key.asText() == "TX") return RFMode::TX;
    if (key.asText() == "RX") return RFMode::RX;
    return std::nullopt;
}

// int(x) of a batch's beam id.
std::int64_t beamIdOf(const Value& key) {
    // A text id is read the way int() reads text, so "12" gives 12; text that pyInt refuses ends
    // in a ValueError whose message quotes the key.
    if (key.isText()) {
        std::optional<Value> n = support::pyInt(key.asText());
        if (!n)
            throw ValueError("invalid literal for int() with base 10: " +
                             support::strRepr(key.asText()));
        return n->asInt();
    }
    // int() of a real key; beyond 64 bits held at the nearest bound, which no beam has.
    if (key.isFloat()) return support::truncHeld(key.asFloat());
    return key.asInt();
}

// None means no description was given, so setBeamPatternUnchecked keeps the stored one; a
// TypeError here leaves upsertBatch before the beam is set, and the batch caller restores its
// snapshot.
std::optional<std::string> descriptionOf(const Value& v) {
    if (v.isNone()) return std::nullopt;
    if (!v.isText()) throw TypeError("beam_description must be str or None, not " + v.typeName());
    return v.asText();
}

// The integer that setBeamPatternUnchecked stores as "beam_type" for a steered beam; batch records
// are compared with it by value, and any other value is treated as a channel beam.
const Value kBeamValue(static_cast<std::int64_t>(BeamType::BEAM));

}  // namespace

// ---- one beam -----------------------------------------------------------------------------

RetPtr BeamPatternTableManager::validateChannelConfig(const Map& record, RFMode mode) const {
    // Checks board_1 up to board_<boards>, handing the check each board's
    // channel_1..channel_<channelsPerIc> "db" values and its common_db. With two boards the check
    // runs with indexes 0 and 1, though the keys count from 1. A missing key throws KeyError or
    // TypeError rather than returning.
    const Value& channels = member(record, "channel_config");
    for (std::int64_t i = 0; i < layout_.boards; ++i) {
        const Value& board = member(channels, boardKey(i + 1).c_str());
        const Value& common = member(board, "common_db");
        List gains;
        for (std::int64_t m = 1; m <= layout_.channelsPerIc; ++m)
            gains.push_back(member(member(board, channelKey(m).c_str()), "db"));
        logger_.debug("Checking board_%d gain list: %s with common gain: %s", i + 1, Value(gains),
                      common);
        // Thrown, not returned: setBeamPatternUnchecked turns it into an invalid-configuration
        // result, while validateBatch lets it reach the batch caller.
        if (!icGainCheck_) throw RuntimeError("no IC gain check was given");
        // A null result counts as a failure, like a non-ok one; the first failing board ends the
        // loop, so later boards are not checked.
        RetPtr checked = icGainCheck_(mode, i, gains, common);
        if (!checked || !checked->ok())
            return beamError(logger_,
                             "Checking board_" + std::to_string(i + 1) + " gain list failed");
        logger_.debug("Checked  board_%d gain list: %s", i + 1, Value(gains));
    }
    return commonkit::makeRet();
}

// The config type is checked outside the try, so a wrong type reaches the caller as a TypeError.
// Inside the try, errors from toMode or from editing the record become a logged ERROR_BF_BEAM
// result. The look-up gives the stored beam or the mode's default channel beam, and its own errors
// (no table, an id out of range) are returned as they are.
RetPtr BeamPatternTableManager::setBeamPattern(const Value& mode, std::int64_t beamId,
                                               const Value& beamType, const Value& config,
                                               const std::optional<std::string>& description,
                                               bool save) {
    if (!config.isNone() && !config.isMap())
        throw TypeError("setBeamPattern() argument 'config' must be dict or None, not " +
                        config.typeName());
    try {
        const RFMode m = toMode(mode);
        RetPtr looked = getBeamPattern(m, beamId);
        if (!looked->ok()) return looked;
        return setBeamPatternUnchecked(m, beamId, toBeamType(beamType), looked->RetData, config,
                                       description, save);
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "SetBeamPattern exception");
        return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "SetBeamPattern exception");
    }
}

RetPtr BeamPatternTableManager::setBeamPatternUnchecked(
    RFMode mode, std::int64_t beamId, BeamType type, Value record, const Value& config,
    const std::optional<std::string>& description, bool save) {
    // Builds a default beam of type t for this call's mode from the current frequency data.
    const auto fresh = [&](BeamType t) {
        Map beam;
        generateDefaultBeam(beam, t, mode);
        return Value(std::move(beam));
    };
    if (description) asMap(record, "a beam record").set(Value("beam_description"), *description);
    // Stored as a plain integer, the form kBeamValue is compared against when batches are read.
    asMap(record, "a beam record").set(Value("beam_type"), Value(static_cast<std::int64_t>(type)));
    // Set when the stored record is to be dropped, so the id falls back to the generated default
    // channel beam.
    bool reset = false;
    if (type == BeamType::BEAM) {
        // A channel beam becomes a new default steered beam.
        if (record.asMap().find(Value("channel_config"))) record = fresh(BeamType::BEAM);
        // Without a config, the record's own values are checked again; after the replacement
        // above, those are the default gain with theta and phi 0.
        const Value& source = config.isMap() ? config : member(record, "beam_config");
        const Value gain = member(source, "db");
        const Value theta = member(source, "theta");
        const Value phi = member(source, "phi");
        if (!beamCheck_) throw RuntimeError("no beam check was given");
        // The fifth argument is None. The check may change the values: what it returns, which must
        // resolve to exactly three items, is what gets stored. A failing check's result is
        // returned unchanged, with nothing logged here.
        RetPtr checked = beamCheck_(mode, gain, theta, phi, Value());
        if (!checked || !checked->ok()) return checked;
        const Value data = checked->RetData.resolved();
        const std::vector<Value>* values = data.sequence();
        if (!values || values->size() != 3)
            throw ValueError("the beam check did not return (gain, theta, phi)");
        // Only the working copy changes here; the table receives the record at the set near the
        // end.
        Map& stored = asMap(member(record, "beam_config"), "beam_config");
        stored.set(Value("db"), (*values)[0]);
        stored.set(Value("theta"), (*values)[1]);
        stored.set(Value("phi"), (*values)[2]);
    } else {
        // The kind of the stored beam is judged by which config it holds, not by its beam_type.
        const bool wasBeam = record.asMap().find(Value("beam_config")) != nullptr;
        if (wasBeam && config.isNone()) {
            logger_.debug("Skip check beam:%d due to original type is beam_config", beamId);
            reset = true;
        } else {
            if (wasBeam) {
                // A steered beam given a channel configuration starts from the default
                // channel beam, which the configuration then changes; the beam keeps its
                // description (the one given in this call, else the stored one).
                Value kept = member(record, "beam_description");
                record = fresh(BeamType::CHANNEL);
                record.asMap().set(Value("beam_description"), std::move(kept));
            }
            // The record's present gains, stored or default, still pass through the board checks
            // below.
            if (config.isNone()) {
                logger_.debug("Skip assign channel config, just checking original gains");
            } else {
                Value& channels = member(record, "channel_config");
                // Members of each board entry overwrite the record's board members one by one, so
                // {"board_1": {"common_db": 3}} changes only that gain, while a "channel_2" entry
                // replaces that whole channel map. A board key the record lacks is a KeyError,
                // which setBeamPattern reports as its own exception result.
                for (const support::MapItem& board : config.asMap().items) {
                    const Map& entries = asMap(board.value, "a board entry");
                    if (!board.key.isText()) throw KeyError(support::repr(board.key));
                    Map& target = asMap(member(channels, board.key.asText().c_str()), "a board");
                    for (const support::MapItem& entry : entries.items)
                        target.set(entry.key, entry.value);
                }
            }
            RetPtr valid;
            try {
                valid = validateChannelConfig(record.asMap(), mode);
            } catch (const std::exception& e) {
                // A malformed configuration is refused; the stored beam stays as it was. An id
                // with no stored beam has nothing to reset: the operation's own failure.
                logger_.exception(support::LogException::from(e), "Invalid channel config");
                // With no stored beam under this id, the record that was edited was the default
                // one.
                if (!member(*table_, modeName(mode)).asMap().find(Value(beamKey(beamId)))) {
                    logger_.exception(support::LogException::from(e), "SetBeamPattern exception");
                    return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "SetBeamPattern exception");
                }
                return commonkit::makeRet(
                    RetCode::ERROR_BF_BEAM,
                    "BeamID_" + std::to_string(beamId) + ": Invalid channel config");
            }
            if (!valid->ok())
                return beamError(logger_,
                                 "BeamID_" + std::to_string(beamId) +
                                     ": Checking channel config failed: " + valid->msgText());
        }
    }
    // A reset logs None, since the record is dropped rather than stored.
    logger_.info("Set/update beam:%d pattern -> %s", beamId, reset ? Value() : record);
    const Value key(beamKey(beamId));
    // A reset only needs the mode map; a stored record goes through modeMapForRecord, which notes
    // the key so the next save can rewrite just this record in the text last written.
    Map& beams = reset ? modeMap(mode) : modeMapForRecord(mode, key.asText());
    if (reset) {
        // Removes every entry under the key; an id with nothing stored is left as it is.
        std::erase_if(beams.items,
                      [&key](const support::MapItem& item) { return item.key == key; });
    } else {
        beams.set(key, std::move(record));
    }
    // The change stays in memory even when the write fails; the write's result is returned.
    if (save) {
        RetPtr saved = saveToBeamTableFile();
        if (!saved->ok()) return saved;
    }
    return commonkit::makeRet();
}

// ---- batches ------------------------------------------------------------------------------

RetPtr BeamPatternTableManager::getBatchBeamPattern(BTModeFilter filter,
                                                    const TableCallback* callback) {
    logger_.info("getBatchBeamPattern with filter: %s",
                 support::infoOf<BTModeFilter>().strOf(static_cast<std::int64_t>(filter)));
    // With a callback, load leaves the manager without a table and returns what the callback
    // gives, so that data becomes the table here. A failed load or a rejected table puts back the
    // earlier table, frequency, kit and path.
    if (callback) {
        logger_.info("calling _load()");
        Snapshot before = snapshot();
        RetPtr loaded = load(freq_, aakit_, callback);
        if (!loaded->ok()) {
            restore(std::move(before));
            return loaded;
        }
        try {
            setTable(loaded->RetData.resolved());
        } catch (...) {
            restore(std::move(before));
            throw;
        }
    }
    // Without a callback, the table already in use is read; if none is loaded, the result reports
    // not ready.
    if (!table_) return notReady();
    Map out;
    // Each mode is included when its bit is in the filter; a filter with neither gives an empty
    // map, and a table lacking a requested mode throws KeyError.
    if (has(filter, BTModeFilter::TX)) out.set(Value("TX"), member(*table_, "TX"));
    if (has(filter, BTModeFilter::RX)) out.set(Value("RX"), member(*table_, "RX"));
    return commonkit::okRet(Value(std::move(out)));
}

// Checks every beam of the TX and RX maps without changing anything and returns the first failing
// result; malformed records and a missing check throw.
RetPtr BeamPatternTableManager::validateBatch(const Map& batch) const {
    for (const support::MapItem& modeItem : batch.items) {
        const std::optional<RFMode> mode = batchMode(modeItem.key);
        if (!mode) continue;
        for (const support::MapItem& beam : asMap(modeItem.value, "a mode map").items) {
            const Map& record = asMap(beam.value, "a beam record");
            if (member(record, "beam_type") == kBeamValue) {
                const Value& config = member(record, "beam_config");
                if (!beamCheck_) throw RuntimeError("no beam check was given");
                RetPtr checked = beamCheck_(*mode, member(config, "db"), member(config, "theta"),
                                            member(config, "phi"), Value());
                if (!checked || !checked->ok()) return checked;
            } else {
                RetPtr valid = validateChannelConfig(record, *mode);
                if (!valid->ok()) return valid;
            }
        }
    }
    return commonkit::makeRet();
}

// Sets each beam through setBeamPattern without saving, taking the id from the key and the config
// by beam type. It stops at the first failure with earlier beams already applied;
// setBatchBeamPattern then restores its snapshot.
RetPtr BeamPatternTableManager::upsertBatch(const Map& batch) {
    for (const support::MapItem& modeItem : batch.items) {
        const std::optional<RFMode> mode = batchMode(modeItem.key);
        if (!mode) continue;
        for (const support::MapItem& beam : asMap(modeItem.value, "a mode map").items) {
            const Map& record = asMap(beam.value, "a beam record");
            const Value& type = member(record, "beam_type");
            const Value& config =
                member(record, type == kBeamValue ? "beam_config" : "channel_config");
            RetPtr r = setBeamPattern(Value(*mode), beamIdOf(beam.key), type, config,
                                      descriptionOf(member(record, "beam_description")), false);
            if (!r->ok()) return r;
        }
    }
    return commonkit::makeRet();
}

RetPtr BeamPatternTableManager::setBatchBeamPattern(const Value& batchValue, BTSetOption option,
                                                    const TableCallback* callback) {
    // Checked before the snapshot, so a batch that is not a dict fails with nothing changed.
    const Map& batch = asMap(batchValue, "batch_config");
    logger_.info("setBatchBeamPattern with option: %s",
                 support::infoOf<BTSetOption>().strOf(static_cast<std::int64_t>(option)));
    // Every failure below that comes after the table may have changed, returned or thrown, puts
    // this snapshot back.
    Snapshot before = snapshot();
    try {
        if (has(option, BTSetOption::SAVE)) {
            if (!table_) return notReady();
            // Both TX and RX must be in the batch as maps; each replaces the table's mode map
            // whole, and its beams pass no checks unless VALIDATE is set too. A missing or
            // malformed RX after TX was set throws, and the catch restores the snapshot.
            if (has(option, BTSetOption::REPLACE_ALL)) {
                // Replacing whole maps is checked first when validation is asked for.
                if (has(option, BTSetOption::VALIDATE)) {
                    RetPtr valid = validateBatch(batch);
                    if (!valid->ok()) return valid;
                }
                for (RFMode mode : {RFMode::TX, RFMode::RX}) {
                    const Value& beams = member(batch, modeName(mode));
                    // Called only for its TypeError; the result is unused.
                    asMap(beams, "a mode map");
                    mutableTable().asMap().set(Value(modeName(mode)), beams);
                }
            } else {
                // Each beam here passes setBeamPattern's own checks, whether or not VALIDATE is
                // set.
                RetPtr applied = upsertBatch(batch);
                if (!applied->ok()) {
                    restore(std::move(before));
                    return applied;
                }
            }
            // With a callback, the new table is handed to it; otherwise the table is written to
            // the path of the last load.
            RetPtr saved = saveToBeamTableFile(callback, &*table_);
            if (!saved->ok()) {
                restore(std::move(before));
                return saved;
            }
            return wholeTable();
        }
        // Without SAVE nothing changes: VALIDATE checks the batch, GET returns it as given, and
        // neither gives an empty success.
        RetPtr result = commonkit::makeRet();
        if (has(option, BTSetOption::VALIDATE)) {
            RetPtr valid = validateBatch(batch);
            if (!valid->ok()) return valid;
        }
        if (has(option, BTSetOption::GET)) result->RetData = batchValue;
        return result;
    } catch (...) {
        restore(std::move(before));
        throw;
    }
}

}  // namespace quelvor::calibstore
