// The stored-beam table of one beamformer device: for each RF mode a map from beam id to a beam
// record, for one serial number, operating frequency and antenna kit, kept in one JSON file of
// format "2.0.0" under <files>/BeamTable, or, in web mode, with the caller through a callback.
//
// The table is plain data (a Value tree in the file's member order) owned by the manager. Every
// record or mode map handed out is a copy, so the manager's own operations are the only writers
// and every stored beam has passed the checks. Every change that can fail runs on a copy and is
// committed whole: a failed load keeps the previous table, a failed batch changes nothing, and
// files are written whole through a temporary file (writeFileAtomic).
//
// The checks are injected by the creator (the beamformer core passes its beam and per-IC gain
// checks); the manager calls them and stores what the beam check returns.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QRNPublic.h"
#include "commonkit.h"
#include "support/enums.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::calibstore {

using commonkit::RetPtr;
using qrnpublic::BeamType;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::List;
using support::Map;
using support::Value;

// Member names of the table (the values are the enumeration's own; only the names reach files).
// Python also sees the member `_version` with the format version text, which C++ keeps as
// kBeamTableFormat.
#define QUELVOR_BTFIELD_MEMBERS(X) \
    X(VERSION, 0)                  \
    X(SN, 1)                       \
    X(DEV_TYPE, 2)                 \
    X(FREQ, 3)                     \
    X(AAKIT_NAME, 4)               \
    X(TX, 5)                       \
    X(RX, 6)
QUELVOR_DECLARE_ENUM(BTField, int, QUELVOR_BTFIELD_MEMBERS)

// Member names of a beam record; board_ and channel_ are prefixes of numbered members.
#define QUELVOR_BTBEAMFIELD_MEMBERS(X) \
    X(beam_description, 0)             \
    X(beam_type, 1)                    \
    X(beam_config, 2)                  \
    X(db, 3)                           \
    X(theta, 4)                        \
    X(phi, 5)                          \
    X(channel_config, 6)               \
    X(board_, 7)                       \
    X(common_db, 8)                    \
    X(channel_, 9)                     \
    X(sw, 10)                          \
    X(deg, 11)
QUELVOR_DECLARE_ENUM(BTBeamField, int, QUELVOR_BTBEAMFIELD_MEMBERS)

// Which mode maps a batch read returns.
#define QUELVOR_BTMODEFILTER_MEMBERS(X) X(TX, 1) X(RX, 2) X(ALL, 3)
QUELVOR_DECLARE_ENUM(BTModeFilter, int, QUELVOR_BTMODEFILTER_MEMBERS)

// What a batch write does; the UI_ members are ready-made combinations.
#define QUELVOR_BTSETOPTION_MEMBERS(X) \
    X(VALIDATE, 1)                     \
    X(GET, 2)                          \
    X(SAVE, 4)                         \
    X(REPLACE_ALL, 8)                  \
    X(UI_IMPORT, 1)                    \
    X(UI_EXPORT, 3)                    \
    X(UI_SAVE_UPSERT, 5)               \
    X(UI_SAVE_REPLACE, 13)
QUELVOR_DECLARE_ENUM(BTSetOption, int, QUELVOR_BTSETOPTION_MEMBERS)

// The table format this library writes, and the "VERSION" text of it.
inline constexpr const char* kBeamTableFormat = "2.0.0";
inline constexpr const char* kBeamTableVersion = "v2.0.0";
// The largest beam-table file that is loaded (64 MiB; a full table of every beam is a few MiB).
// A larger file is refused with ERROR_BF_BEAM_FILE before it is read, since its parsed form
// takes about three times its size in memory.
inline constexpr std::size_t kMaxBeamTableBytes = std::size_t{64} << 20;

// Boards, ICs per board, channels per IC.
struct RfLayout {
    std::int64_t boards = 0;
    std::int64_t icsPerBoard = 0;
    std::int64_t channelsPerIc = 0;
};

// Beam check: (mode, gain in dB, theta, phi, polarisation or none) -> OK with the triple
// (gain, theta, phi) to store as its data, or the refusal.
using BeamCheck = std::function<RetPtr(RFMode mode, const Value& gainDb, const Value& theta,
                                       const Value& phi, const Value& polar)>;
// Per-IC gain check: (mode, board index from 0, the board's element gains in channel order, the
// board's common gain) -> OK or a refusal; only the code is used.
using IcGainCheck = std::function<RetPtr(RFMode mode, std::int64_t boardIdx, const List& gains,
                                         const Value& commonGain)>;
// Web-mode callback: called with named arguments only (in the map's order); its result is
// handed back unchanged. A failure it raises reaches the caller.
using TableCallback = std::function<RetPtr(const Map& kwargs)>;

// What the results handing out one state of the table share with the manager: the table, or,
// once the manager has changed that table in place, the canonical text it had, which the
// reader made it from and which reads back into exactly that table.
struct TableShare {
    std::shared_ptr<const Value> table;
    std::shared_ptr<const std::string> text;
};

// A whole table handed out as a result's data. It shares the manager's table until the
// manager next changes it: the manager then copies its own first, or, when it kept the text the
// table was read from, hands that text over instead and changes the table in place. So handing
// out the table costs no copy, and whoever reads the data gets a copy of it (materialize).
class TableData : public support::Object {
public:
    explicit TableData(std::shared_ptr<TableShare> share) : share_(std::move(share)) {}
    // The table; one given up by the manager is read back from its text the first time.
    const Value& data() const;
    std::string typeName() const override { return data().typeName(); }
    std::string repr() const override;
    std::optional<Value> materialize() const override { return data(); }

private:
    std::shared_ptr<TableShare> share_;
};

class BeamPatternTableManager {
public:
    // numBeam: ids per mode (1..numBeam). The files folder is read from _Utils now.
    // Throws ValueError for a layout with a count below 1.
    BeamPatternTableManager(Value sn, Value devtype, std::int64_t numBeam, RfLayout layout,
                            BeamCheck beamCheck, IcGainCheck icGainCheck, bool webMode = false);

    // Replaces the checks (the binding passes wrappers of script functions); owners are kept
    // alive with them and reported by checkOwners (for the garbage collector).
    void setChecks(BeamCheck beamCheck, IcGainCheck icGainCheck,
                   std::vector<support::ObjectPtr> owners = {});
    const std::vector<support::ObjectPtr>& checkOwners() const { return checkOwners_; }
    bool hasChecks() const { return static_cast<bool>(beamCheck_); }

    // Stores the frequency and the calibration ranges used by default beams and the upgrade:
    // dr maps mode name -> [min, max]; comDr[mode value][group] -> [min, max]; eleDr[mode
    // value][group] -> limit. Loads nothing.
    void updateFreq(Value freq, Value dr, Value comDr, Value eleDr);
    // Stores the antenna-kit name for the next load. Loads nothing.
    void updateAAKit(std::string kitName);

    // Loads the table of this frequency and kit: reads the file (upgrading an older format,
    // keeping a copy of the original first), or creates the default table file; data: the
    // table as a TableData (Value::resolved() gives the map). With a callback (web mode), hands
    // the load to it and returns its result; the table is then none until the caller stores
    // one. A failed load keeps the previous table, frequency and kit.
    RetPtr load(const Value& freq, const std::string& aakit = "",
                const TableCallback* callback = nullptr);
    // Writes newTable, or the current table, to the current file (atomically), or hands it to
    // the callback. ERROR_BF_BEAM_FILE "BeamFile saving exception" when the write fails.
    RetPtr saveToBeamTableFile(const TableCallback* callback = nullptr,
                               const Value* newTable = nullptr);

    // Data: the number of beam ids per mode.
    RetPtr getBeamIdStorage() const;
    // Data: a copy of the stored record, or a new default CHANNEL beam for an unset id.
    RetPtr getBeamPattern(RFMode mode, std::int64_t beamId) const;
    // The same record read in place, for readers inside the library: the stored one, or the
    // mode's default CHANNEL beam, made once until the ranges change. Null with `err` set to
    // getBeamPattern's failure. Valid until the table or the ranges next change.
    const Value* peekBeamPattern(RFMode mode, std::int64_t beamId, RetPtr& err) const;
    // Sets one beam after running it through the checks; mode and beamType are members or
    // their integers. config: none, or the BEAM / CHANNEL configuration map. A failure leaves
    // the table unchanged; with save, a failed write is returned.
    RetPtr setBeamPattern(const Value& mode, std::int64_t beamId, const Value& beamType,
                          const Value& config = Value(),
                          const std::optional<std::string>& description = std::nullopt,
                          bool save = true);

    // Data: {"TX": copy of the TX map, "RX": ...} for the modes of the filter; with a callback
    // the table is first reloaded through it (kept as it was when that fails).
    RetPtr getBatchBeamPattern(BTModeFilter filter = BTModeFilter::ALL,
                               const TableCallback* callback = nullptr);
    // Validates, returns, upserts or replaces a batch {"TX": {id: record}, "RX": ...} (after
    // a save the data is the whole table as a TableData), all or nothing: on any failure, raised or
    // returned, the table is as it was and nothing is written. Throws for a malformed batch
    // (KeyError, TypeError, ValueError).
    RetPtr setBatchBeamPattern(const Value& batch, BTSetOption option,
                               const TableCallback* callback);

    // Checks a CHANNEL record board by board with the IC gain check; the first refused board
    // gives ERROR_BF_BEAM "Checking board_<n> gain list failed". Throws when the record lacks a
    // board, a common gain, a channel or a channel gain that the check reads.
    RetPtr validateChannelConfig(const Map& record, RFMode mode) const;

    // Fills beam with the default record of the type for the mode (from the calibration
    // ranges). Throws when the ranges lack the mode or a group.
    void generateDefaultBeam(Map& beam, BeamType type, RFMode mode) const;
    // Makes, stores and writes a new empty table; data: the table.
    RetPtr generateDefaultBeamTableFile();

    // The table (none while not loaded); copies.
    std::optional<Value> table() const {
        return table_ ? std::optional<Value>(*table_) : std::nullopt;
    }
    // Replaces the table (a map) or clears it; throws TypeError for anything else.
    void setTable(std::optional<Value> table);

    const Value& sn() const { return sn_; }
    const Value& devtype() const { return devtype_; }
    const Value& freq() const { return freq_; }
    const Value& dr() const { return dr_; }
    const Value& comDr() const { return comDr_; }
    const Value& eleDr() const { return eleDr_; }
    const std::string& aakit() const { return aakit_; }
    std::int64_t numBeam() const { return numBeam_; }
    const RfLayout& layout() const { return layout_; }
    std::int64_t totalChannels() const { return totalCh_; }
    bool webMode() const { return webMode_; }
    // Full path of the current table file ("" before the first load or in web mode).
    const std::string& path() const { return path_; }
    const std::filesystem::path& defaultDir() const { return defaultDir_; }

    // The file name for a serial number, frequency and kit; throws ValueError when the serial
    // number or the kit name could leave the folder.
    static std::string tableFileName(const Value& sn, const Value& freq, const std::string& kit);

private:
    struct Snapshot {
        std::shared_ptr<Value> table;
        Value freq;
        std::string aakit;
        std::string path;
    };
    Snapshot snapshot() const { return Snapshot{table_, freq_, aakit_, path_}; }
    void restore(Snapshot s);

    RetPtr loadFromFile();
    // Writes the table in the canonical form; current: the file's bytes, when known, so an
    // unchanged file is not rewritten.
    RetPtr writeTable(const Value& table, const std::string* current);
    void keepOriginal(const std::string& original) const;
    // Upgrades a table without "VERSION" in place; a failure result ends the load.
    RetPtr upgrade(Map& table, const Value& version) const;
    Map upgradeChannelRecord(const Map& old, RFMode mode, const std::string& id,
                             RetPtr& failure) const;

    RetPtr validateBatch(const Map& batch) const;
    RetPtr upsertBatch(const Map& batch);
    // setBeamPattern from the looked-up record on; throws for a malformed configuration.
    RetPtr setBeamPatternUnchecked(RFMode mode, std::int64_t beamId, BeamType type, Value record,
                                   const Value& config,
                                   const std::optional<std::string>& description, bool save);
    Map& modeMap(RFMode mode);
    // The same, for storing a new record under key (not for erasing one): while the table's
    // text is kept and the key's stored record is written there as a map, the text is kept
    // as the base of the next save with that record marked as changed.
    Map& modeMapForRecord(RFMode mode, const std::string& key);
    // The canonical text of table built from the base text by writing its changed records
    // again into out; false when there is no base for the table or a record cannot be found
    // in it as the writer lays it out. metObject: a record held a script object.
    bool spliceChangedRecords(const Value& table, std::string& out, bool& metObject) const;
    // The table for changing it: copied first while another holder shares it, unless that is
    // only the results handed out and the table's text as read is kept (they take the text).
    Value& mutableTable();
    // OK with the table as a TableData.
    RetPtr wholeTable() const;
    // True when tableText_ is the canonical text of the current table.
    bool textIsKept() const;
    RetPtr notReady() const;

    support::Logger logger_{"BeamTbl"};
    bool webMode_;
    BeamCheck beamCheck_;
    IcGainCheck icGainCheck_;
    std::vector<support::ObjectPtr> checkOwners_;
    std::filesystem::path defaultDir_;
    std::string path_;
    Value sn_;
    Value devtype_;
    std::int64_t numBeam_;
    Value freq_;
    Value dr_ = Value(Map{});
    Value comDr_ = Value(Map{});
    Value eleDr_ = Value(Map{});
    std::string aakit_;
    RfLayout layout_;
    std::int64_t totalCh_;
    std::shared_ptr<Value> table_;  // none while no table is loaded
    // The canonical text of the table textOf_, kept while that table is unchanged (every change
    // goes through mutableTable, which drops it), so saving an unchanged table does not
    // serialise it again to compare with the file. Not kept for a table holding script objects,
    // whose text can change without the table changing. textBuffer_ is a buffer texts are
    // written into, kept for its capacity. Texts are shared: a write holds its own reference
    // while it runs without the interpreter lock, and a text handed to results stays as it is.
    std::shared_ptr<std::string> tableText_;
    std::weak_ptr<const Value> textOf_;
    std::shared_ptr<std::string> textBuffer_;
    // The kept text is the file's as read, which the reader made the table from.
    bool textAsRead_ = false;
    // The canonical text of the table baseOf_ but for the records changed_ (mode, key) since,
    // each stored with a record that was a map before: a save writes only those again.
    std::shared_ptr<const std::string> baseText_;
    std::weak_ptr<const Value> baseOf_;
    std::vector<std::pair<RFMode, std::string>> changed_;
    // The share of the results that hand out the current table, while there are any.
    mutable std::weak_ptr<TableShare> handedOut_;
    // Default CHANNEL beam per mode (TX, RX), made on first use from the ranges above.
    mutable std::array<std::optional<Value>, 2> defaultBeams_;
    mutable std::optional<Value> defaultBeamScratch_;  // an uncached default beam, while read
};

// Beam id as the table keys it.
std::string beamKey(std::int64_t beamId);

}  // namespace quelvor::calibstore
