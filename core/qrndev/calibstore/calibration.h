// CalibrationTableManager: the calibration table of one beamformer device at one working
// frequency, and the table questions the device core asks of it (board phase offsets, dynamic
// ranges, temperature compensation, common-step candidates, element data). It never talks to
// the device. Where the table comes from is fixed at construction:
//   - polarised device: the module's sample table (quinselCali()) and a fixed frequency list;
//   - web mode: the table database, through a QRNTableDB adaptor of the table "calibration";
//   - file mode: one CSV file per serial number and frequency in the registered files folder
//     ("<SN>_<freq>GHz.csv"), parsed into a TableDict by parse().
// Offsets, dynamic ranges and web-mode element data are cached until the next parse().
//
// Results and errors follow the table operations of the library: public operations give a
// RetType (a table-database failure becomes its result, logged "Exception: %s"); the internal
// ones that only device cores call give plain values and let errors pass (KeyError for a
// missing table entry, TableDbError from the database).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commonkit.h"
#include "qrndev/calibstore/cali_table.h"
#include "qrndev/calibstore/table_db.h"
#include "support/logging.h"

namespace quelvor::qrndev::calibstore {

using commonkit::RetPtr;
using support::List;

// The sample calibration table of polarised devices (one board, numbers not texts); one
// object for the whole process.
const Value& quinselCali();
// Frequencies (GHz) of the sample table: 26.5 to 29.5 in steps of 0.5.
List polarisedFrequencies();

// A source of text lines for parse(): an open file or anything else that gives lines.
class LineSource {
public:
    virtual ~LineSource() = default;
    // The next line (with its line end, if any); false at the end.
    virtual bool nextLine(std::string& line) = 0;
    // The same as a view, valid until the next call: into the source's own buffer where it can,
    // else into storage.
    virtual bool nextView(std::string_view& view, std::string& storage) {
        if (!nextLine(storage)) return false;
        view = storage;
        return true;
    }
};

// An RF mode as a caller hands it to getDR: an integer (converted by value), or a member
// (looked up by its name). cellStandby marks the member CellRFMode.STANDBY itself.
struct ModeArg {
    bool isInteger = false;
    std::int64_t value = 0;
    std::string name;
    bool cellStandby = false;

    static ModeArg integer(std::int64_t v) { return ModeArg{true, v, {}, false}; }
    static ModeArg member(std::string name, bool cellStandby = false) {
        return ModeArg{false, 0, std::move(name), cellStandby};
    }
};

class CalibrationTableManager {
public:
    // rfLayout gives (boards, ICs per board, channels per IC) as a sequence of exactly three
    // integers; it is called once, here (ValueError when it gives another count).
    CalibrationTableManager(std::string sn, Value freq, const std::function<Value()>& rfLayout,
                            bool supportPolar = false, bool isWebMode = false,
                            bool fetchCsvFromFile = true);

    // ---- discovery and version (file names "<SN>_<freq>GHz.csv") ----
    // The path of the file (extension ".csv" or ".json") whose name frequency equals the
    // working frequency, or false; rebuilds the frequency list. Without a files folder, or for
    // a serial number that cannot be part of a file name, there is nothing to search: false,
    // and the frequency list is left as it is.
    Value searchCaliFile(const std::string& extension = ".csv");
    RetPtr checkCaliTableLocation();
    RetPtr getFrequencyList(bool forceRefresh = false);
    RetPtr queryCaliTableVer();

    // ---- the calibration file ----
    // Reads the file of freq (or lines from source, without touching frequency, caches and
    // path) into the table; exportToJson writes the table beside the file as JSON. The file is
    // read line by line, whatever its size, and only one line of it is held at a time; a file
    // that cannot be read or is no regular file (a pipe, a device, a link to one) is
    // ERROR_BF_CALI_PARSE "parse exception", refused before a byte is read.
    RetPtr parse(const Value& freq, LineSource* source = nullptr, bool exportToJson = false);
    // Loads the JSON export of the working frequency as the table and prints it. A file beyond
    // kMaxCaliJsonBytes or nested deeper than the JSON reader goes is ERROR_BF_CALI_PARSE.
    RetPtr parseRawJson();
    // The largest calibration JSON export that parseRawJson reads (256 MiB); its parsed form
    // takes about four times its size in memory.
    static constexpr std::size_t kMaxCaliJsonBytes = std::size_t{256} << 20;

    // ---- readers ----
    // Per board of boards (numbers from 1), the channel offsets of rfModeStr's mode:
    // [[ch1, ch2, ...], ...]. Built for both modes on the first call and cached until the next
    // parse. On a table-database error: that error's result (a RetType inside the Value).
    Value getBoardsOffset(const List& boards, const std::string& rfModeStr = "TX",
                          const Value& chip = Value(1));
    RetPtr getDR(const std::optional<ModeArg>& rfMode = std::nullopt);
    RetPtr getCOMDR();
    RetPtr getELEDR();
    // The cached range of one board (0-based position) in a mode (an RFMode value).
    Value getBoardCOMDR(std::int64_t mode, std::int64_t boardIdx);
    Value getBoardELEDR(std::int64_t mode, std::int64_t boardIdx);
    // The cache's per-mode list of a kind ("COMDR", "ELEDR", "COMSTEPDR"), built on first use.
    const Value& getXXXDR(const std::string& key);
    // [[per-IC temperature-compensation values, ...]]: one chain holding one entry per IC.
    Value getTC();
    // Step names ("COM_<n>") of a board (from 1) and mode whose range covers [min, max].
    List searchComStepDR(std::int64_t board, const std::string& rfModeStr, double min, double max);
    // The range match on one COMSTEPDR map (step name -> [upper, lower]).
    List appendComDictToList(const Value& comDict, double min, double max) const;
    // Element data of a chain: per board, step name -> records of the channels (see the
    // algorithm in calibration_steps.cpp). Failures are logged and the boards gathered so far
    // are given back.
    List getComData(const std::string& rfModeStr, std::int64_t board, const Value& chip,
                    const List& channel, const List& gain, const List& phase, const List& comList);

    // ---- fields ----
    std::string sn;
    const Value& freq() const { return freq_; }
    const Value& freqList() const { return freqList_; }
    void setFreqList(Value v) { freqList_ = std::move(v); }
    bool supportPolar() const { return supportPolar_; }
    bool webMode() const { return webMode_; }
    std::int64_t numBoard() const { return numBoard_; }
    std::int64_t numIcPerBoard() const { return numIcPerBoard_; }
    std::int64_t numChannelPerIc() const { return numChannelPerIc_; }
    static constexpr const char* kCaliTableVerLimit = "2.0.0";
    // The parsed table (polarised: built from the sample table); none in web mode until a
    // parse from a line source.
    bool hasCaliTable() const { return hasCaliTable_; }
    const TableDict& caliTable() const { return *caliTable_; }
    // The same table, shared: a reader keeps it for as long as it needs, also after a parse or
    // an assignment put a new table in its place (each makes a new one; none changes a table
    // that was replaced).
    std::shared_ptr<const TableDict> sharedCaliTable() const { return caliTable_; }
    void setCaliTable(const support::Map& table);
    QRNTableDB* db() const { return db_.get(); }
    const std::optional<std::filesystem::path>& defaultDir() const { return defaultDir_; }
    const std::optional<std::string>& pathCali() const { return pathCali_; }
    const std::optional<Value>& allOffset() const { return allOffset_; }
    const std::optional<Value>& allXXXDR() const { return allXXXDR_; }
    const support::Map& allComDataMap() const { return allComDataMap_; }

    // The basic check of a table: version not below the limit, this device's serial number,
    // the working frequency; an error result (logged) naming the first that fails. KeyError
    // when the table lacks one of the three entries.
    RetPtr basicCheck(const TableDict& table);

private:
    void clearCaches();
    void parseRows(LineSource& source, RetPtr& result, bool& endSeen);
    void exportJson() const;
    // The error result of a JSON export that parseRawJson refuses, logged at error level.
    RetPtr refuseJson(const std::string& why) const;
    std::string modeNameOf(const ModeArg& m) const;
    const TableDict& tableAt(std::string_view board, std::string_view mode) const;
    List comDataWeb(const std::string& rfModeStr, std::int64_t board, const std::string& chipText,
                    const List& channel, const List& gain, const List& phase, const List& comList);

    support::Logger logger_{"CaliTbl"};
    Value freq_;
    Value freqList_{List{}};
    bool supportPolar_;
    bool webMode_;
    std::optional<Value> allOffset_;
    std::optional<Value> allXXXDR_;
    support::Map allComDataMap_;
    std::int64_t numBoard_ = 0;
    std::int64_t numIcPerBoard_ = 0;
    std::int64_t numChannelPerIc_ = 0;
    std::shared_ptr<TableDict> caliTable_ = std::make_shared<TableDict>();
    bool hasCaliTable_ = false;
    std::unique_ptr<QRNTableDB> db_;
    std::optional<std::filesystem::path> defaultDir_;
    std::optional<std::string> pathCali_;
};

// The data key of a channel record: channel text, "_", int(gain * 10), "_", phase text.
std::string comDataKey(const Value& channel, const Value& gain, const Value& phase);

}  // namespace quelvor::qrndev::calibstore
