// The pattern store: the fast-beam tables of one device in memory. One table of phase beams
// (FBS) indexed by beam id and, per RF mode, one table of gain entries (TDBS). The records live
// here and nowhere else; a get hands out the stored record itself, so a change made through it
// is a change of the table. The store sends no command and touches no file.
//
// SteerBank is the device-independent store, given the number of ids of each table and the
// record class of each (none: that table's layout is not configured and every operation on it
// fails). StrellDuoSteerBank is the dual-polarisation box's: 512 FBS ids, 64 TDBS ids for each of
// TX and RX, every table filled with default records when it is built.
//
// Failures are results (RetType) with the codes and messages scripts rely on; only argument
// errors and errors other than a record's refusal reach the caller as exceptions. Get, set and
// serialize refuse ids beyond a table; deserialize files a record under any id it is given
// (no get, set or upload reaches one beyond the table).
//
// The TDBS tables are kept under their RF mode as a caller gave it, found again by Python's
// equality (an RFMode member and its integer are one key). Get, set and serialize turn an
// integer mode into its RFMode member first (ValueError for an integer of no member) and use
// any other mode as it is; deserialize uses the mode exactly as given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/steershapes/patterns.h"
#include "support/logging.h"

namespace quelvor::steerbank {

using commonkit::RetPtr;
using qrnpublic::RFMode;
using steershapes::BasePattern;
using steershapes::PatternPtr;
using support::Value;

// A record class as the store uses it: its name, and how it makes a record for an id and from a
// map (fromDict throws KeyError, TypeError or ValueError for a map it cannot use). The library's
// two record classes, or one a script gives (the binding makes it).
struct RecordClass {
    virtual ~RecordClass() = default;
    std::string name;
    std::function<PatternPtr(const Value& id)> create;
    std::function<PatternPtr(const support::Map& data)> fromDict;
};
using RecordClassPtr = std::shared_ptr<const RecordClass>;
const RecordClassPtr& fbsRecordClass();
const RecordClassPtr& tdbsRecordClass();

// Changes one record in place (the record's update_element); throws the record's ValueError
// (or IndexError) for a refused value.
using RecordUpdate = std::function<void(const PatternPtr& record)>;

class SteerBank {
public:
    SteerBank(Value maxFbsBeamCnt, Value maxTdbsBeamCnt, RecordClassPtr fbsPattern = nullptr,
              RecordClassPtr tdbsPattern = nullptr, bool isWebMode = false);
    virtual ~SteerBank() = default;
    SteerBank(const SteerBank&) = delete;
    SteerBank& operator=(const SteerBank&) = delete;

    // Fills the FBS table with a new default record per id, and the TDBS table of each mode of
    // the list (each mode as it is); a table without a record class is left alone (and not
    // logged).
    void initializeBeamTable(const std::vector<Value>& modes);

    // OK with the stored record as data (made at the first get of an id), or the failure.
    RetPtr getFBSBeamPattern(const Value& fbsId);
    RetPtr setFBSBeamPattern(const Value& fbsId, const RecordUpdate& update);
    RetPtr serializeFBS(const Value& fbsId);
    RetPtr deserializeFBS(const Value& fbsId, const support::Map& data);
    RetPtr getTDBSBeamPattern(const Value& mode, const Value& tdbsId);
    RetPtr setTDBSBeamPattern(const Value& mode, const Value& tdbsId, const RecordUpdate& update);
    RetPtr serializeTDBS(const Value& mode, const Value& tdbsId);
    RetPtr deserializeTDBS(const Value& mode, const Value& tdbsId, const support::Map& data);

    // The mode of a get, set or serialize: an integer as its RFMode member (ValueError when no
    // member has it), anything else as it is.
    static Value modeKey(const Value& mode);

    // The stored record of a valid id (made at the first use), for C++ callers that have
    // checked the id (the box's upload); nullptr without a record class or for a bad id.
    PatternPtr fbsRecord(std::int64_t id);
    PatternPtr tdbsRecord(RFMode mode, std::int64_t id);

    // The count given, as scripts read it back (_max_fbs_beam_cnt, ...), and as a size.
    const Value& maxFbsBeamCntValue() const { return maxFbsValue_; }
    const Value& maxTdbsBeamCntValue() const { return maxTdbsValue_; }
    std::int64_t maxFbsBeamCnt() const { return maxFbs_; }
    std::int64_t maxTdbsBeamCnt() const { return maxTdbs_; }
    const RecordClassPtr& fbsPattern() const { return fbsPattern_; }
    const RecordClassPtr& tdbsPattern() const { return tdbsPattern_; }
    bool isWebMode() const { return isWebMode_; }
    const support::Logger& logger() const { return logger_; }
    // The modes whose TDBS tables exist from the start (StrellDuoSteerBank: TX, RX).
    const std::vector<RFMode>& modeList() const { return modeList_; }

    // The tables as they stand (records made so far), by id: the FBS table (the ids of 64 bits,
    // then those beyond, in the order they came), and the TDBS table of each mode in the order
    // the modes came.
    using Table = std::map<std::int64_t, PatternPtr>;
    struct FarRecord {
        Value id;
        PatternPtr record;
    };
    struct ModeTable {
        Value mode;
        Table records;
        std::vector<FarRecord> far;  // ids beyond 64 bits (deserialize only)
    };
    const Table& fbsTable() const { return fbs_; }
    const std::vector<FarRecord>& fbsFarTable() const { return fbsFar_; }
    const std::vector<ModeTable>& tdbsTable() const { return tdbs_; }
    // The TDBS table of a mode, or nullptr when it has none.
    const Table* tdbsTableOf(const Value& mode) const;

protected:
    void setLoggerName(std::string name) { logger_ = support::Logger(std::move(name)); }
    std::vector<RFMode> modeList_;

private:
    // The id as a table index when 0 <= id < count.
    static std::optional<std::int64_t> index(const Value& id, std::int64_t count);
    // The TDBS table of a mode, made empty when it has none.
    ModeTable& modeTableOf(const Value& mode);
    Table& tableOf(const Value& mode) { return modeTableOf(mode).records; }
    // Files a deserialized record under its id.
    static void file(Table& table, std::vector<FarRecord>& far, const Value& id, PatternPtr record);

    Value maxFbsValue_;
    Value maxTdbsValue_;
    std::int64_t maxFbs_;
    std::int64_t maxTdbs_;
    RecordClassPtr fbsPattern_;
    RecordClassPtr tdbsPattern_;
    bool isWebMode_;
    Table fbs_;
    std::vector<FarRecord> fbsFar_;
    std::vector<ModeTable> tdbs_;
    support::Logger logger_{"BeamMgr"};
};

class StrellDuoSteerBank : public SteerBank {
public:
    static constexpr std::int64_t kFbsBeams = 512;
    static constexpr std::int64_t kTdbsBeams = 64;
    explicit StrellDuoSteerBank(bool isWebMode = false);
};

}  // namespace quelvor::steerbank
