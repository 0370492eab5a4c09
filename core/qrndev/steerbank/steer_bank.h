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
// errors and errors other than a record's refusal reach the caller as exceptions. Ids beyond a
// table are refused by every operation, deserialize included, so that no record sits where no
// get, set or upload reaches it.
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
// map. The library's two record classes are the ones a store takes.
struct RecordClass {
    const char* name;
    PatternPtr (*create)(const Value& id);
    PatternPtr (*fromDict)(const support::Map& data);
};
const RecordClass& fbsRecordClass();
const RecordClass& tdbsRecordClass();

// Changes one record in place (the record's update_element); throws the record's ValueError
// (or IndexError) for a refused value.
using RecordUpdate = std::function<void(const PatternPtr& record)>;

class SteerBank {
public:
    SteerBank(Value maxFbsBeamCnt, Value maxTdbsBeamCnt, const RecordClass* fbsPattern = nullptr,
              const RecordClass* tdbsPattern = nullptr, bool isWebMode = false);
    virtual ~SteerBank() = default;
    SteerBank(const SteerBank&) = delete;
    SteerBank& operator=(const SteerBank&) = delete;

    // Fills the FBS table with a new default record per id, and the TDBS table of each mode of
    // the list; a table without a record class is left alone (and not logged).
    void initializeBeamTable(const std::vector<RFMode>& modes);

    // OK with the stored record as data (made at the first get of an id), or the failure.
    RetPtr getFBSBeamPattern(const Value& fbsId);
    RetPtr setFBSBeamPattern(const Value& fbsId, const RecordUpdate& update);
    RetPtr serializeFBS(const Value& fbsId);
    RetPtr deserializeFBS(const Value& fbsId, const support::Map& data);
    RetPtr getTDBSBeamPattern(RFMode mode, const Value& tdbsId);
    RetPtr setTDBSBeamPattern(RFMode mode, const Value& tdbsId, const RecordUpdate& update);
    RetPtr serializeTDBS(RFMode mode, const Value& tdbsId);
    RetPtr deserializeTDBS(RFMode mode, const Value& tdbsId, const support::Map& data);

    // The stored record of a valid id (made at the first use), for C++ callers that have
    // checked the id (the box's upload); nullptr without a record class or for a bad id.
    PatternPtr fbsRecord(std::int64_t id);
    PatternPtr tdbsRecord(RFMode mode, std::int64_t id);

    // The count given, as scripts read it back (_max_fbs_beam_cnt, ...), and as a size.
    const Value& maxFbsBeamCntValue() const { return maxFbsValue_; }
    const Value& maxTdbsBeamCntValue() const { return maxTdbsValue_; }
    std::int64_t maxFbsBeamCnt() const { return maxFbs_; }
    std::int64_t maxTdbsBeamCnt() const { return maxTdbs_; }
    const RecordClass* fbsPattern() const { return fbsPattern_; }
    const RecordClass* tdbsPattern() const { return tdbsPattern_; }
    bool isWebMode() const { return isWebMode_; }
    const support::Logger& logger() const { return logger_; }
    // The modes whose TDBS tables exist from the start (StrellDuoSteerBank: TX, RX).
    const std::vector<RFMode>& modeList() const { return modeList_; }

    // The tables as they stand (records made so far), by id.
    const std::map<std::int64_t, PatternPtr>& fbsTable() const { return fbs_; }
    const std::map<RFMode, std::map<std::int64_t, PatternPtr>>& tdbsTable() const { return tdbs_; }

protected:
    void setLoggerName(std::string name) { logger_ = support::Logger(std::move(name)); }
    std::vector<RFMode> modeList_;

private:
    // The id as a table index when 0 <= id < count.
    static std::optional<std::int64_t> index(const Value& id, std::int64_t count);

    Value maxFbsValue_;
    Value maxTdbsValue_;
    std::int64_t maxFbs_;
    std::int64_t maxTdbs_;
    const RecordClass* fbsPattern_;
    const RecordClass* tdbsPattern_;
    bool isWebMode_;
    std::map<std::int64_t, PatternPtr> fbs_;
    std::map<RFMode, std::map<std::int64_t, PatternPtr>> tdbs_;
    support::Logger logger_{"BeamMgr"};
};

class StrellDuoSteerBank : public SteerBank {
public:
    static constexpr std::int64_t kFbsBeams = 512;
    static constexpr std::int64_t kTdbsBeams = 64;
    explicit StrellDuoSteerBank(bool isWebMode = false);
};

}  // namespace quelvor::steerbank
