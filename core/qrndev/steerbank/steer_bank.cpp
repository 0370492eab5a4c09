// The pattern store's tables, results and log lines.
#include "qrndev/steerbank/steer_bank.h"

#include <limits>

#include "support/pytext.h"

namespace quelvor::steerbank {

using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::RetCode;
using steershapes::FbsPattern;
using steershapes::TdbsPattern;

namespace {

// Builds a RecordClass whose create and fromDict forward to P's static functions and whose name is
// P::kClassName.
template <class P>
RecordClassPtr libraryClass() {
    auto k = std::make_shared<RecordClass>();
    k->name = P::kClassName;
    k->create = [](const Value& id) -> PatternPtr { return P::create(id); };
    k->fromDict = [](const support::Map& data) -> PatternPtr { return P::fromDict(data); };
    return k;
}

}  // namespace

// A single instance is shared by every call. initializeBeamTable compares pointers with it to
// choose the bulk createDefaults path, so a separately built RecordClass with the same functions
// would make its records one by one instead.
const RecordClassPtr& fbsRecordClass() {
    static const RecordClassPtr k = libraryClass<FbsPattern>();
    return k;
}

const RecordClassPtr& tdbsRecordClass() {
    static const RecordClassPtr k = libraryClass<TdbsPattern>();
    return k;
}

namespace {

constexpr const char* kNoFbs = "FBS layout is not configured for this device";
constexpr const char* kNoTdbs = "TDBS layout is not configured for this device";

// A count as a size: a count beyond 64 bits is as good as the largest; below 0 none.
std::int64_t countOf(const Value& v) {
    // A positive count beyond 64 bits becomes INT64_MAX, so index accepts every non-negative
    // 64-bit id. A negative one becomes 0. A negative 64-bit count is kept as it is, and every
    // loop and range check then treats the table as having no ids.
    if (v.kind() == support::Kind::BigInt)
        return v.asBigInt().negative ? 0 : std::numeric_limits<std::int64_t>::max();
    return v.asInt();
}

// For example, the FBS id 600 gives "Invalid FBS beam id: 600".
RetPtr idFailure(RetCode code, const char* table, const Value& id) {
    return makeRet(code, std::string("Invalid ") + table + " beam id: " + support::str(id));
}

}  // namespace

// Members are initialized in their declaration order, with maxFbsValue_ before maxFbs_. So countOf
// reads the stored value, not the parameter that has already been moved from.
SteerBank::SteerBank(Value maxFbsBeamCnt, Value maxTdbsBeamCnt, RecordClassPtr fbsPattern,
                     RecordClassPtr tdbsPattern, bool isWebMode)
    : maxFbsValue_(std::move(maxFbsBeamCnt)),
      maxTdbsValue_(std::move(maxTdbsBeamCnt)),
      maxFbs_(countOf(maxFbsValue_)),
      maxTdbs_(countOf(maxTdbsValue_)),
      fbsPattern_(std::move(fbsPattern)),
      tdbsPattern_(std::move(tdbsPattern)),
      isWebMode_(isWebMode) {}

// Only a 64-bit integer id can pass. With a count of 512, id 511 gives 511, while 512 and -1 give
// nothing.
std::optional<std::int64_t> SteerBank::index(const Value& id, std::int64_t count) {
    if (id.kind() != support::Kind::Int) return std::nullopt;  // beyond 64 bits: no table's id
    const std::int64_t i = id.asInt();
    if (i < 0 || i >= count) return std::nullopt;
    return i;
}

// Integers, bools and integer enums count as integers. Anything else, such as a text, is returned
// unchanged and becomes a table key as it is.
Value SteerBank::modeKey(const Value& mode) {
    const bool integer =
        mode.isBool() || mode.isInteger() || (mode.isEnum() && mode.asEnum().info->isInt());
    if (!integer) return mode;
    const support::EnumInfo& info = support::infoOf<RFMode>();
    if (mode.kind() == support::Kind::Int || mode.isBool() || mode.isEnum()) {
        const std::int64_t v = mode.asInt();
        if (info.hasValue(v)) return Value(static_cast<RFMode>(v));
    }
    // Reached for an integer of no member and for an integer beyond 64 bits. An enum is shown by
    // its integer value, not by its own text.
    throw ValueError(support::str(mode.isEnum() ? Value(mode.asInt()) : mode) + " is not a valid " +
                     info.name);
}

// Searches the modes in order by Value equality and appends an empty table for a new mode, so even
// a get creates it. The reference points into tdbs_ and becomes invalid at the next append, so
// callers use it before any later call here.
SteerBank::ModeTable& SteerBank::modeTableOf(const Value& mode) {
    for (ModeTable& t : tdbs_)
        if (t.mode == mode) return t;
    tdbs_.push_back(ModeTable{mode, {}, {}});
    return tdbs_.back();
}

void SteerBank::file(Table& table, std::vector<FarRecord>& far, const Value& id,
                     PatternPtr record) {
    // Any 64-bit id, including one that is negative or beyond the count, goes into the map without
    // a range check.
    if (id.kind() == support::Kind::Int) {
        table[id.asInt()] = std::move(record);
        return;
    }
    // Any other id, such as one beyond 64 bits or a non-integer, goes into the far list. An equal
    // id already there has its record replaced instead of being added twice.
    for (FarRecord& f : far)
        if (f.id == id) {
            f.record = std::move(record);
            return;
        }
    far.push_back(FarRecord{id, std::move(record)});
}

// Unlike modeTableOf, this never creates a table.
const SteerBank::Table* SteerBank::tdbsTableOf(const Value& mode) const {
    for (const ModeTable& t : tdbs_)
        if (t.mode == mode) return &t.records;
    return nullptr;
}

void SteerBank::initializeBeamTable(const std::vector<Value>& modes) {
    // The library's record classes make their default records with one check for the table
    // (the records differ only in their unchecked id); a script's class makes each itself.
    if (fbsPattern_) {
        // Each table is built in a local first and then moved in whole, replacing every record
        // made before. The far lists are kept. Ids arrive in ascending order, so emplace_hint at
        // end() inserts each one in constant time.
        Table table;
        const auto keep = [&table](std::int64_t id, PatternPtr p) {
            table.emplace_hint(table.end(), id, std::move(p));
        };
        if (fbsPattern_ == fbsRecordClass())
            FbsPattern::createDefaults(maxFbs_, keep);
        else
            for (std::int64_t id = 0; id < maxFbs_; ++id) keep(id, fbsPattern_->create(Value(id)));
        fbs_ = std::move(table);
        logger_.info("Initialized FBS beam table with %s", fbsPattern_->name);
    }
    if (tdbsPattern_) {
        for (const Value& mode : modes) {
            Table table;
            const auto keep = [&table](std::int64_t id, PatternPtr p) {
                table.emplace_hint(table.end(), id, std::move(p));
            };
            if (tdbsPattern_ == tdbsRecordClass())
                TdbsPattern::createDefaults(maxTdbs_, keep);
            else
                for (std::int64_t id = 0; id < maxTdbs_; ++id)
                    keep(id, tdbsPattern_->create(Value(id)));
            // The mode is used exactly as the caller gave it, not passed through modeKey.
            tableOf(mode) = std::move(table);
        }
        logger_.info("Initialized TDBS beam table with %s", tdbsPattern_->name);
    }
}

// Creates and stores the record on the first request, so each later call returns the same shared
// object.
PatternPtr SteerBank::fbsRecord(std::int64_t id) {
    if (!fbsPattern_ || id < 0 || id >= maxFbs_) return nullptr;
    auto it = fbs_.find(id);
    if (it == fbs_.end()) it = fbs_.emplace(id, fbsPattern_->create(Value(id))).first;
    return it->second;
}

PatternPtr SteerBank::tdbsRecord(RFMode mode, std::int64_t id) {
    if (!tdbsPattern_ || id < 0 || id >= maxTdbs_) return nullptr;
    // Wrapping the mode as an RFMode Value makes the key match what modeKey gives a get.
    Table& table = tableOf(Value(mode));
    auto it = table.find(id);
    if (it == table.end()) it = table.emplace(id, tdbsPattern_->create(Value(id))).first;
    return it->second;
}

// Checks run in a fixed order: record class, then id. The data is the stored pointer itself, so a
// change made through it changes the table.
RetPtr SteerBank::getFBSBeamPattern(const Value& fbsId) {
    if (!fbsPattern_) return makeRet(RetCode::ERROR_BF_BEAM, kNoFbs);
    const auto id = index(fbsId, maxFbs_);
    if (!id) return idFailure(RetCode::ERROR_BF_BEAM, "FBS", fbsId);
    return okRet(Value(fbsRecord(*id)));
}

RetPtr SteerBank::getTDBSBeamPattern(const Value& mode, const Value& tdbsId) {
    if (!tdbsPattern_) return makeRet(RetCode::ERROR_BF_BEAM, kNoTdbs);
    // modeKey runs before the id check, so an integer of no mode throws ValueError even when the
    // id is also bad. A bad id then fails with ERROR_BF_GAIN.
    const Value key = modeKey(mode);
    const auto id = index(tdbsId, maxTdbs_);
    if (!id) return idFailure(RetCode::ERROR_BF_GAIN, "TDBS", tdbsId);
    Table& table = tableOf(key);
    auto it = table.find(*id);
    if (it == table.end()) it = table.emplace(*id, tdbsPattern_->create(Value(*id))).first;
    return okRet(Value(it->second));
}

namespace {

// Runs a record's update: the record's refusal (ValueError, IndexError) is a failure result with
// its text; anything else reaches the caller. The record keeps what its update changed.
RetPtr updated(const RetPtr& got, RetCode code, const RecordUpdate& update) {
    // A failed get passes through unchanged. On success, RetData holds the stored record object.
    if (!got->ok()) return got;
    const auto record = std::static_pointer_cast<BasePattern>(got->RetData.asObject());
    try {
        // The update changes the record in place. Changes it made before throwing stay in the
        // table. Exceptions other than these two reach the caller.
        update(record);
    } catch (const ValueError& e) {
        return makeRet(code, e.text());
    } catch (const IndexError& e) {
        return makeRet(code, e.text());
    }
    // Success carries no data.
    return okRet();
}

RetPtr serialized(const RetPtr& got) {
    if (!got->ok()) return got;
    const auto record = std::static_pointer_cast<BasePattern>(got->RetData.asObject());
    return okRet(Value(record->serialize()));
}

}  // namespace

RetPtr SteerBank::setFBSBeamPattern(const Value& fbsId, const RecordUpdate& update) {
    return updated(getFBSBeamPattern(fbsId), RetCode::ERROR_BF_BEAM, update);
}

RetPtr SteerBank::setTDBSBeamPattern(const Value& mode, const Value& tdbsId,
                                     const RecordUpdate& update) {
    return updated(getTDBSBeamPattern(mode, tdbsId), RetCode::ERROR_BF_GAIN, update);
}

RetPtr SteerBank::serializeFBS(const Value& fbsId) {
    return serialized(getFBSBeamPattern(fbsId));
}

RetPtr SteerBank::serializeTDBS(const Value& mode, const Value& tdbsId) {
    return serialized(getTDBSBeamPattern(mode, tdbsId));
}

namespace {

// A record built from a map, or the failure result of a map it cannot be built from.
PatternPtr built(const RecordClass& cls, const support::Map& data, RetCode code, RetPtr& failure) {
    // Only these three exceptions become a failure result with the "Failed to deserialize beam: "
    // prefix. Any other exception reaches the caller. The caller reads the failure only when the
    // return is nullptr.
    try {
        return cls.fromDict(data);
    } catch (const KeyError& e) {
        failure = makeRet(code, "Failed to deserialize beam: " + e.text());
    } catch (const TypeError& e) {
        failure = makeRet(code, "Failed to deserialize beam: " + e.text());
    } catch (const ValueError& e) {
        failure = makeRet(code, "Failed to deserialize beam: " + e.text());
    }
    return nullptr;
}

}  // namespace

// Only the record class is checked, not the id, so the record is filed under whatever id is given.
RetPtr SteerBank::deserializeFBS(const Value& fbsId, const support::Map& data) {
    if (!fbsPattern_) return makeRet(RetCode::ERROR_BF_PHASE, kNoFbs);
    RetPtr failure;
    PatternPtr record = built(*fbsPattern_, data, RetCode::ERROR_BF_PHASE, failure);
    if (!record) return failure;
    file(fbs_, fbsFar_, fbsId, std::move(record));
    return okRet();
}

RetPtr SteerBank::deserializeTDBS(const Value& mode, const Value& tdbsId,
                                  const support::Map& data) {
    if (!tdbsPattern_) return makeRet(RetCode::ERROR_BF_GAIN, kNoTdbs);
    RetPtr failure;
    PatternPtr record = built(*tdbsPattern_, data, RetCode::ERROR_BF_GAIN, failure);
    if (!record) return failure;
    // The mode is taken as given with no modeKey, and an unseen mode gets a new table.
    ModeTable& t = modeTableOf(mode);
    file(t.records, t.far, tdbsId, std::move(record));
    return okRet();
}

// The library record classes put both tables on the bulk createDefaults path: 512 FBS records, and
// 64 TDBS records for each mode.
StrellDuoSteerBank::StrellDuoSteerBank(bool isWebMode)
    : SteerBank(Value(kFbsBeams), Value(kTdbsBeams), fbsRecordClass(), tdbsRecordClass(),
                isWebMode) {
    modeList_ = {RFMode::TX, RFMode::RX};
    // The logger is renamed before the tables are filled, so the initialization lines log under
    // this name.
    setLoggerName("BeamMgr.StrellDuo");
    // Modes are passed as RFMode Values, the same keys that modeKey and tdbsRecord later produce.
    initializeBeamTable({Value(RFMode::TX), Value(RFMode::RX)});
}

}  // namespace quelvor::steerbank
