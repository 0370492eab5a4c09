// The readers of the calibration table: board phase offsets, dynamic ranges and
// temperature-compensation settings, from the parsed table, the sample table of polarised
// devices or the table database.
#include <cmath>

#include "qrndev/calibstore/calibration.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using qrnpublic::RetCode;
using support::makeList;
using support::Map;

namespace {

// Index 0 is TX and 1 is RX. That index is a mode's slot in the offsets gathered by
// getBoardsOffset, in each per-mode list of getXXXDR and in the mode argument of pick.
constexpr const char* kModes[] = {"TX", "RX"};  // RFMode in declaration order
constexpr const char* kPlanes[] = {"HORIZON", "VERTICAL"};

// The values of a channel map, in order.
List valuesOf(const Value& map) {
    // Anything but a map fails with the error Python gives for a missing values attribute. Items
    // come out in the map's stored order.
    if (!map.isMap())
        throw AttributeError("'" + map.typeName() + "' object has no attribute 'values'");
    List out;
    for (const auto& item : map.asMap().items) out.push_back(item.value);
    return out;
}

// A list of exactly one element stands for that element.
Value reduced(Value v) {
    // For example [5] becomes 5, while [] and [1, 2] come back unchanged. getXXXDR uses this so
    // that a one-value range is stored as the bare value.
    if (v.isList() && v.asList().size() == 1) return Value(v.asList()[0]);
    return v;
}

// int(x) of a TC value: a decimal text, or a number truncated toward zero.
Value toIntValue(const Value& v) {
    // Text goes through pyInt, so "12" gives 12 and "1.5" raises ValueError. A float is cut toward
    // zero, so 3.9 gives 3 and -3.9 gives -3.
    if (v.isText()) {
        if (auto r = support::pyInt(v.asText())) return *r;
        throw ValueError("invalid literal for int() with base 10: " + support::strRepr(v.asText()));
    }
    if (v.isFloat()) {
        double d = v.asFloat();
        if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
        if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
        return support::pyTruncToInt(d);
    }
    if (v.isInteger()) return v;
    return Value(v.asInt());
}

// Board 3 gives "BOARD_3", the key of one board in the parsed table and in database queries.
std::string boardKey(const Value& b) {
    return "BOARD_" + support::str(b);
}

}  // namespace

const TableDict& CalibrationTableManager::tableAt(std::string_view board,
                                                  std::string_view mode) const {
    // Before a table is parsed, the call fails as Python would on the missing attribute. After
    // that, a missing board or mode fails in the at lookups.
    if (!hasCaliTable_)
        throw AttributeError("'CalibrationTableManager' object has no attribute '_CaliTable'");
    return caliTable_->at(board).dict().at(mode).dict();
}

// ---- board phase offsets --------------------------------------------------------------------

Value CalibrationTableManager::getBoardsOffset(const List& boards, const std::string& rfModeStr,
                                               const Value& chip) {
    // Once filled, the cache serves every later call, whatever boards or chip that call passes. It
    // holds both modes, so only the rfModeStr lookup runs.
    if (allOffset_) {
        logger_.debug("Fetch %s Offset from cache", Value(rfModeStr));
        const Value* found = allOffset_->asMap().find(Value(rfModeStr));
        if (!found) throw KeyError(std::string(rfModeStr));
        return *found;
    }
    // Chip 2 gives "OFFSET_CHIP_2", the key of that chip's offset map under a board and mode.
    const std::string chipKey = "OFFSET_CHIP_" + support::str(chip);
    // Phase 1: gather both modes.
    List collected;
    for (const char* mode : kModes) {
        if (!webMode_) {
            List boardsMaps;
            for (const Value& b : boards)
                boardsMaps.push_back(tableAt(boardKey(b), mode).at(chipKey).toValue());
            collected.emplace_back(std::move(boardsMaps));
            continue;
        }
        if (boards.empty()) {
            collected.emplace_back(List{});
            continue;
        }
        try {
            const Value key(makeList(Value(mode), Value(chipKey)));
            // Every board but the last is queried with false, and its reply is dropped. Only the
            // call for the last board, with true, gives the RetData kept for the mode.
            for (std::size_t i = 0; i + 1 < boards.size(); ++i)
                db_->query(key, boardKey(boards[i]), false);
            collected.push_back(db_->query(key, boardKey(boards.back()), true)->RetData);
        } catch (const TableDbError& e) {
            // A failed query clears the held queries and returns the error result as the value.
            // Nothing is cached, so the next call queries again.
            db_->cleanQueryCache();
            logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
            return Value(e.ret());
        }
    }
    // Phase 2: convert.
    Map cache;
    for (std::size_t m = 0; m < 2; ++m) {
        const Value& got = collected[m];
        const std::string offsetLine = std::string("OFFSET_") + kModes[m] + ": brd:";
        List modeList;
        // A single map reply is taken as one board's channel map and becomes the only entry of the
        // mode's list.
        if (got.isMap()) {
            modeList.emplace_back(valuesOf(got));
            if (logger_.isEnabledFor(support::LogLevel::DEBUG))
                logger_.debug("%s", Value(offsetLine + std::to_string(boards.at(0).asInt()) +
                                          ", offsets:" + support::str(modeList[0])));
        } else {
            // In web mode each element is a map whose values are channel maps, each adding one
            // entry, so entries need not line up one to one with boards. In file mode each element
            // is one board's channel map.
            const List& elements = got.asList();
            for (std::size_t j = 0; j < elements.size(); ++j) {
                if (webMode_) {
                    for (const auto& item : elements[j].asMap().items)
                        modeList.emplace_back(valuesOf(item.value));
                } else {
                    modeList.emplace_back(valuesOf(elements[j]));
                }
                // The bounds checks keep the debug line from indexing past boards or entries when
                // the two counts differ.
                if (logger_.isEnabledFor(support::LogLevel::DEBUG) && j < boards.size() &&
                    j < modeList.size())
                    logger_.debug("%s", Value(offsetLine + std::to_string(boards[j].asInt()) +
                                              ", offsets:" + support::str(modeList[j])));
            }
        }
        cache.set(Value(kModes[m]), Value(std::move(modeList)));
    }
    allOffset_ = Value(std::move(cache));
    // A name other than TX or RX raises KeyError, but only after the cache of both modes has been
    // stored.
    const Value* found = allOffset_->asMap().find(Value(rfModeStr));
    if (!found) throw KeyError(std::string(rfModeStr));
    return *found;
}

// ---- dynamic ranges -------------------------------------------------------------------------

std::string CalibrationTableManager::modeNameOf(const ModeArg& m) const {
    // A name is passed through as given. An integer becomes the member name of CellRFMode in polar
    // mode and of RFMode otherwise; a value naming no member raises ValueError.
    if (!m.isInteger) return m.name;
    const support::EnumInfo& info = supportPolar_ ? support::infoOf<qrnpublic::CellRFMode>()
                                                  : support::infoOf<qrnpublic::RFMode>();
    const char* name = info.memberName(m.value);
    if (!name)
        throw ValueError(std::to_string(m.value) + " is not a valid " + std::string(info.name));
    return name;
}

RetPtr CalibrationTableManager::getDR(const std::optional<ModeArg>& rfMode) {
    try {
        if (!rfMode) {
            // Without a mode the whole DR entry is returned. Only web mode without polarisation
            // asks the database; every other case reads the parsed table.
            if (webMode_ && !supportPolar_) return db_->query(Value("DR"));
            return commonkit::okRet(caliTable_->at("DR").toValue());
        }
        const std::string name = modeNameOf(*rfMode);
        if (supportPolar_) {
            // STANDBY can arrive either as the cellStandby flag or as the integer value of
            // CellRFMode::STANDBY.
            const bool standby =
                rfMode->cellStandby ||
                (rfMode->isInteger &&
                 rfMode->value == static_cast<std::int64_t>(qrnpublic::CellRFMode::STANDBY));
            if (standby) {
                logger_.warning("DR not support for STANDBY mode");
                // STANDBY has no range, so the result is OK with a message text in place of data.
                return commonkit::makeRet(RetCode::OK, Value("DR not support for STANDBY mode"));
            }
            return commonkit::okRet(caliTable_->at("DR").dict().at(name).toValue());
        }
        if (webMode_) return db_->query(Value(makeList(Value("DR"), Value(name))));
        return commonkit::okRet(caliTable_->at("DR").dict().at(name).toValue());
    } catch (const TableDbError& e) {
        logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
        return e.ret();
    }
}

const Value& CalibrationTableManager::getXXXDR(const std::string& key) {
    // The returned reference points into allXXXDR_, which this file assigns only while it is
    // empty.
    if (allXXXDR_) {
        logger_.debug("Fetch %s from cache", Value(key));
        const Value* found = allXXXDR_->asMap().find(Value(key));
        if (!found) throw KeyError(std::string(key));
        return *found;
    }
    // Boards are numbered from BOARD_1 up to the product. For example, 2 boards with 4 ICs each
    // give BOARD_1 to BOARD_8.
    const std::int64_t total = numBoard_ * numIcPerBoard_;
    std::vector<std::string> kinds{"COMDR", "ELEDR"};
    // COMSTEPDR is gathered only without polarisation, so in polar mode asking for it raises
    // KeyError.
    if (!supportPolar_) kinds.push_back("COMSTEPDR");
    Map cache;
    // Each kind starts as [TX list, RX list]. The m-th list then gets one value per board, in
    // board order.
    for (const auto& k : kinds) cache.set(Value(k), Value(makeList(Value(List{}), Value(List{}))));
    for (std::size_t m = 0; m < 2; ++m) {
        const char* mode = kModes[m];
        for (std::int64_t b = 1; b <= total; ++b) {
            const std::string bk = "BOARD_" + std::to_string(b);
            Value values;
            if (supportPolar_) {
                Map perKind;
                for (const char* kind : {"COMDR", "ELEDR"}) {
                    Map perPlane;
                    for (const char* plane : kPlanes)
                        perPlane.set(Value(plane),
                                     tableAt(bk, mode).at(plane).dict().at(kind).toValue());
                    perKind.set(Value(kind), Value(std::move(perPlane)));
                }
                values = Value(std::move(perKind));
            } else if (webMode_) {
                const std::string md(mode);
                // One request per board and mode asks for the paths mode.COMDR, mode.ELEDR and
                // mode.COMSTEPDR. Any reply other than a map is treated as a database error.
                Value key(makeList(Value(makeList(Value(md), Value("COMDR"))),
                                   Value(makeList(Value(md), Value("ELEDR"))),
                                   Value(makeList(Value(md), Value("COMSTEPDR")))));
                values = db_->query(key, bk)->RetData;
                if (!values.isMap())
                    throw TableDbError(RetCode::ERROR_DB_FEEDBACK,
                                       "Unexpected reply from DB server");
            } else {
                Map perKind;
                const TableDict& modeMap = tableAt(bk, mode);
                for (const char* kind : {"COMDR", "ELEDR", "COMSTEPDR"})
                    perKind.set(Value(kind), modeMap.at(kind).toValue());
                values = Value(std::move(perKind));
            }
            // Reply keys may be dotted paths, so only the part after the last dot names the kind:
            // "TX.COMDR" gives "COMDR", and a plain "ELEDR" stays "ELEDR".
            for (const auto& item : values.asMap().items) {
                const std::string& full = item.key.asText();
                const std::size_t dot = full.rfind('.');
                const std::string kind = dot == std::string::npos ? full : full.substr(dot + 1);
                Value* slot = cache.find(Value(kind));
                if (!slot) throw KeyError(std::string(kind));
                slot->asList()[m].asList().push_back(reduced(item.value));
            }
        }
    }
    // The cache is stored only after every board of both modes has been read. A failure part way
    // leaves allXXXDR_ empty and discards the partial lists.
    allXXXDR_ = Value(std::move(cache));
    logger_.info("All DR: %s", *allXXXDR_);
    const Value* found = allXXXDR_->asMap().find(Value(key));
    if (!found) throw KeyError(std::string(key));
    return *found;
}

RetPtr CalibrationTableManager::getCOMDR() {
    try {
        return commonkit::okRet(getXXXDR("COMDR"));
    } catch (const TableDbError& e) {
        logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
        return e.ret();
    }
}

RetPtr CalibrationTableManager::getELEDR() {
    try {
        return commonkit::okRet(getXXXDR("ELEDR"));
    } catch (const TableDbError& e) {
        logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
        return e.ret();
    }
}

namespace {
// Indexing works like Python: mode must be 0 (TX) or 1 (RX), while a negative boardIdx counts from
// the end. With 4 boards, -1 gives the fourth and -5 raises IndexError.
const Value& pick(const Value& perMode, std::int64_t mode, std::int64_t boardIdx) {
    const List& modes = perMode.asList();
    if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size())
        throw IndexError("list index out of range");
    const List& boards = modes[static_cast<std::size_t>(mode)].asList();
    const std::int64_t n = static_cast<std::int64_t>(boards.size());
    if (boardIdx < -n || boardIdx >= n) throw IndexError("list index out of range");
    return boards[static_cast<std::size_t>(boardIdx < 0 ? boardIdx + n : boardIdx)];
}

}  // namespace

// Database errors raised while filling the cache are not caught here and reach the caller.
Value CalibrationTableManager::getBoardCOMDR(std::int64_t mode, std::int64_t boardIdx) {
    return pick(getXXXDR("COMDR"), mode, boardIdx);
}

Value CalibrationTableManager::getBoardELEDR(std::int64_t mode, std::int64_t boardIdx) {
    return pick(getXXXDR("ELEDR"), mode, boardIdx);
}

// ---- temperature compensation -------------------------------------------------------------

Value CalibrationTableManager::getTC() {
    const std::int64_t total = numBoard_ * numIcPerBoard_;
    List perBoard;
    for (std::int64_t b = 1; b <= total; ++b) {
        const std::string bk = "BOARD_" + std::to_string(b);
        List entry;
        if (supportPolar_) {
            // Polar tables keep TC per board, not per mode. The entry is [HORIZON value, VERTICAL
            // value], stored as read without int conversion.
            const TableDict& tc = caliTable_->at(bk).dict().at("TC").dict();
            for (const char* plane : kPlanes) entry.push_back(tc.at(plane).toValue());
        } else {
            // TX values come first and then RX values, all in one flat entry. For example, TX
            // ["1", "2"] and RX [3.7] give [1, 2, 3].
            for (const char* mode : kModes) {
                Value values;
                if (webMode_)
                    values = db_->query(Value(makeList(Value(mode), Value("TC"))), bk)->RetData;
                else
                    values = tableAt(bk, mode).at("TC").toValue();
                const std::vector<Value>* seq = values.sequence();
                if (!seq) throw TypeError("'" + values.typeName() + "' object is not iterable");
                for (const Value& v : *seq) entry.push_back(toIntValue(v));
            }
        }
        perBoard.emplace_back(std::move(entry));
    }
    // The per-board list is wrapped in one more list, giving [[entry of BOARD_1, entry of BOARD_2,
    // ...]].
    return Value(makeList(Value(std::move(perBoard))));
}

}  // namespace quelvor::qrndev::calibstore
