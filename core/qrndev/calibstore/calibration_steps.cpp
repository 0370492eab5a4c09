// Common-step search and element data: which common-gain steps of a board can serve a range
// of element gains, and the element-data records of every channel of a chain at the requested
// gains and phases. Both sit on every gain change of a beamformer, so the file-mode paths look
// records up level by level without building intermediate values.
#include <cmath>

#include "qrndev/calibstore/aakit.h"
#include "qrndev/calibstore/calibration.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using support::makeList;
using support::Map;

namespace {

// Text bounds are parsed as floats, so "-3.5" gives -3.5 and "abc" raises ValueError. Any other
// value is read with asFloat.
double boundOf(const Value& v) {
    if (v.isText()) {
        if (auto d = support::pyFloat(v.asText())) return *d;
        throw ValueError("could not convert string to float: " + support::strRepr(v.asText()));
    }
    return v.asFloat();
}

// By the checks that use it, element 0 of a pair is the top of a step's range and element 1 its
// bottom. A non-sequence or a short pair fails as Python would.
const Value& boundAt(const Value& pair, std::size_t i) {
    const std::vector<Value>* seq = pair.sequence();
    if (!seq) throw TypeError("'" + pair.typeName() + "' object is not subscriptable");
    if (i >= seq->size()) throw IndexError("list index out of range");
    return (*seq)[i];
}

std::string truncTimesTen(const Value& gain) {
    // An integer times ten in decimal is its digits and a zero, for any size.
    if (gain.isInteger()) {
        const std::string digits = support::str(gain);
        // 7 gives "70", but 0 stays "0", because "00" is not the text of zero.
        return digits == "0" ? digits : digits + "0";
    }
    // Floats are cut toward zero after scaling, so 2.5 gives "25" and -1.25 gives "-12".
    const double x = gain.asFloat() * 10;
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    // Below 9e18 the value fits an int64. Larger magnitudes are printed from the truncated double
    // with no decimals.
    if (std::fabs(x) < 9e18) return std::to_string(static_cast<std::int64_t>(x));
    return support::formatFixed(std::trunc(x), 0);
}

// This is a Python-style index: -1 is the last item, and anything outside -n..n-1 raises
// IndexError.
const Value& itemAt(const List& l, std::int64_t i) {
    const std::int64_t n = static_cast<std::int64_t>(l.size());
    if (i < -n || i >= n) throw IndexError("list index out of range");
    return l[static_cast<std::size_t>(i < 0 ? i + n : i)];
}

const List& listAt(const Value& v) {
    if (!v.isList()) throw TypeError("'" + v.typeName() + "' object is not subscriptable");
    return v.asList();
}

// The debug line of one board of a chain.
void logChainKey(const support::Logger& logger, const std::string& mode, std::int64_t i,
                 const std::string& chip, const List& channel, const Value& gains,
                 const Value& phases, const Value& steps) {
    logger.debug("%s",
                 Value("[ComData] key: " + mode + ", " + std::to_string(i) + "/" + chip + "/" +
                       support::str(Value(channel)) + " gain/phase: " + support::str(gains) + "/" +
                       support::str(phases) + " with com list: " + support::str(steps)));
}

}  // namespace

// Channel 3, gain 2.5 and phase 90 give "3_25_90", the record key under a step of a chip's data
// map.
std::string comDataKey(const Value& channel, const Value& gain, const Value& phase) {
    std::string key = support::str(channel);
    key += '_';
    key += truncTimesTen(gain);
    key += '_';
    key += support::str(phase);
    return key;
}

List CalibrationTableManager::appendComDictToList(const Value& comDict, double min,
                                                  double max) const {
    List names;
    for (const auto& item : comDict.asMap().items) {
        // A step qualifies when its range covers [min, max]. Pair ["10", "-5"] with min -3 and max
        // 8 passes, since -5 <= -3 and 10 >= 8; names keep map order.
        if (boundOf(boundAt(item.value, 1)) <= min && boundOf(boundAt(item.value, 0)) >= max)
            names.push_back(item.key);
    }
    return names;
}

List CalibrationTableManager::searchComStepDR(std::int64_t board, const std::string& rfModeStr,
                                              double min, double max) {
    List names;
    // Only web mode without polarisation reads the cached COMSTEPDR of getXXXDR. Every other case
    // reads the parsed table, using rfModeStr as the mode key.
    if (webMode_ && !supportPolar_) {
        // The step map of the RF mode of that name; a name of no mode has none to search.
        if (rfModeStr != "TX" && rfModeStr != "RX") throw KeyError(rfModeStr);
        const std::int64_t m = rfModeStr == "TX" ? 0 : 1;
        // The cache is [TX boards, RX boards], so m picks the mode and board - 1 picks the board,
        // with boards counting from 1.
        const Value& steps = itemAt(listAt(itemAt(listAt(getXXXDR("COMSTEPDR")), m)), board - 1);
        names = appendComDictToList(steps, min, max);
    } else {
        const TableDict& steps =
            tableAt("BOARD_" + std::to_string(board), rfModeStr).at("COMSTEPDR").dict();
        for (const auto& [name, node] : steps.items()) {
            const Value& pair = node.leaf();
            if (boundOf(boundAt(pair, 1)) <= min && boundOf(boundAt(pair, 0)) >= max)
                names.emplace_back(name);
        }
    }
    if (logger_.isEnabledFor(support::LogLevel::DEBUG))
        logger_.debug("Search COMSTEPDR -> COM list: %s", Value(names));
    return names;
}

List CalibrationTableManager::getComData(const std::string& rfModeStr, std::int64_t board,
                                         const Value& chip, const List& channel, const List& gain,
                                         const List& phase, const List& comList) {
    const std::string chipText = support::str(chip);
    // Web mode without polarisation goes through the database. Polar web mode and file mode both
    // read the parsed table below.
    if (webMode_ && !supportPolar_)
        return comDataWeb(rfModeStr, board, chipText, channel, gain, phase, comList);
    List result;
    const bool debug = logger_.isEnabledFor(support::LogLevel::DEBUG);
    try {
        // board is the count of boards in the chain, read as BOARD_1 to BOARD_<board>. gain, phase
        // and comList each hold one entry per board.
        for (std::int64_t i = 0; i < board; ++i) {
            const std::string boardName = "BOARD_" + std::to_string(i + 1);
            const Value& gains = itemAt(gain, i);
            const Value& phases = itemAt(phase, i);
            const Value& steps = itemAt(comList, i);
            if (debug) logChainKey(logger_, rfModeStr, i, chipText, channel, gains, phases, steps);
            // The data keys of all channels, once per board (the same for every step).
            std::vector<std::string> keys;
            keys.reserve(channel.size());
            for (const Value& c : channel) {
                // Channel numbers count from 1 and index the board's gain and phase lists.
                const std::int64_t idx = c.asInt() - 1;
                keys.push_back(
                    comDataKey(c, itemAt(listAt(gains), idx), itemAt(listAt(phases), idx)));
            }
            const TableDict& chipMap =
                tableAt(boardName, rfModeStr).at("DATA_CHIP_" + chipText).dict();
            Map perStep;
            for (const Value& s : listAt(steps)) {
                const std::string stepName = s.isText() ? s.asText() : support::str(s);
                const TableDict& records = chipMap.at(stepName).dict();
                List found;
                found.reserve(keys.size());
                for (const std::string& k : keys) {
                    const TableNode* rec = records.find(k);
                    // A missing record is logged and skipped. A step's list can then be shorter
                    // than the channel list, and its positions no longer match channels.
                    if (!rec) {
                        logger_.error("%s", Value("[" + stepName +
                                                  "] Can not find the ComData from key: " + k));
                        continue;
                    }
                    found.push_back(rec->toValue());
                }
                // Each board yields one map from step to its records, in channel order.
                perStep.set(s, Value(std::move(found)));
            }
            Value boardMap(std::move(perStep));
            if (debug)
                logger_.debug("%s", Value("[ComData] Fetched from " + boardName + ": " +
                                          support::str(boardMap)));
            result.push_back(std::move(boardMap));
        }
    } catch (const std::exception& e) {
        // Other failures are logged, and the boards finished so far are returned, so the result
        // can have fewer entries than board.
        if (mustPassThrough(e)) throw;
        logger_.exception(support::LogException::from(e), "Exception to fetch ComData");
    }
    return result;
}

List CalibrationTableManager::comDataWeb(const std::string& rfModeStr, std::int64_t board,
                                         const std::string& chipText, const List& channel,
                                         const List& gain, const List& phase, const List& comList) {
    List result;
    // allPaths collects the dotted path of every requested record over all boards of the chain, to
    // form the cache key of the final request.
    std::vector<std::string> allPaths;
    const bool debug = logger_.isEnabledFor(support::LogLevel::DEBUG);
    const std::string chipKey = "DATA_CHIP_" + chipText;
    try {
        for (std::int64_t i = 0; i < board; ++i) {
            const std::string boardName = "BOARD_" + std::to_string(i + 1);
            const Value& gains = itemAt(gain, i);
            const Value& phases = itemAt(phase, i);
            const Value& steps = itemAt(comList, i);
            if (debug) logChainKey(logger_, rfModeStr, i, chipText, channel, gains, phases, steps);
            List entries;
            for (const Value& s : listAt(steps)) {
                for (const Value& c : channel) {
                    const std::int64_t idx = c.asInt() - 1;
                    const std::string key =
                        comDataKey(c, itemAt(listAt(gains), idx), itemAt(listAt(phases), idx));
                    // Each record is requested as [mode, chip key, step, data key], step by step
                    // and, within a step, channel by channel.
                    entries.emplace_back(makeList(Value(rfModeStr), Value(chipKey), s, Value(key)));
                    allPaths.push_back(rfModeStr + "." + chipKey + "." + support::str(s) + "." +
                                       key);
                }
            }
            // Boards before the last are held with false. The last board's call, with true,
            // returns the reply for the whole chain, so result is filled only on that iteration.
            if (i != board - 1) {
                db_->query(Value(std::move(entries)), boardName, false);
                continue;
            }
            std::string requestKey;
            for (std::size_t p = 0; p < allPaths.size(); ++p)
                requestKey += (p ? "-" : "") + allPaths[p];
            const Value cacheKey(requestKey);
            Value fetched;
            const bool cached = allComDataMap_.find(cacheKey) != nullptr;
            if (!cached) {
                fetched = db_->query(Value(std::move(entries)), boardName, true)->RetData;
            } else {
                logger_.debug("[ComData] Fetched from cache");
                fetched = *allComDataMap_.find(cacheKey);
            }
            allPaths.clear();
            // The held queries are cleared on both paths. After a cache hit they were never sent,
            // and they must not join a later request.
            db_->cleanQueryCache();
            // A single-map reply is wrapped so that it is handled as a one-element list.
            if (fetched.isMap()) fetched = Value(makeList(fetched));
            if (debug)
                logger_.debug("%s", Value("[ComData] Fetched from " + std::to_string(board) +
                                          " boards: " + support::str(fetched)));
            List grouped;
            for (const Value& element : listAt(fetched)) {
                Map perStep;
                std::string current;
                Value* records = nullptr;
                bool first = true;
                for (const auto& item : element.asMap().items) {
                    const std::string path = support::str(item.key);
                    std::size_t a = path.find('.');
                    // A key such as "TX.DATA_CHIP_1.S3.3_25_90" gives step "S3". A key with fewer
                    // than two dots raises IndexError.
                    std::size_t b = a == std::string::npos ? a : path.find('.', a + 1);
                    std::size_t c = b == std::string::npos ? b : path.find('.', b + 1);
                    if (b == std::string::npos) throw IndexError("list index out of range");
                    const std::string step =
                        path.substr(b + 1, c == std::string::npos ? c : c - b - 1);
                    // A new list starts whenever the step differs from the previous item's step,
                    // so consecutive records of one step share a list.
                    if (first || step != current) {
                        first = false;
                        current = step;
                        perStep.set(Value(step), Value(List{}));
                        records = perStep.find(Value(step));
                    }
                    records->asList().push_back(item.value);
                }
                grouped.emplace_back(std::move(perStep));
            }
            // Only a reply that could be grouped is kept for the next identical request.
            if (!cached) allComDataMap_.set(cacheKey, fetched);
            for (auto& g : grouped) result.push_back(std::move(g));
        }
    } catch (const std::exception& e) {
        if (mustPassThrough(e)) throw;
        // Queries held for this chain must not ride along with somebody else's request.
        db_->cleanQueryCache();
        logger_.exception(support::LogException::from(e), "Exception to fetch ComData");
    }
    return result;
}

}  // namespace quelvor::qrndev::calibstore
