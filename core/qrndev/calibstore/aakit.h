// AAKitTableManager: the antenna kits usable by one beamformer device (element spacing,
// steering ranges, per-channel phase offsets per RF mode). In file mode each kit is one CSV
// file "AAKIT_<name>.csv" in the registered files folder; in web mode the kit table comes from
// a callback of the web front end and file work is handed to callbacks. The manager loads,
// lists, selects, edits, renames, deletes and saves kits; it never talks to the device.
//
// Files are written whole and then renamed into place (a failed save leaves the old file as it
// was), and a kit name that cannot be one file name (separators, "..", control characters) is
// refused before any file is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commonkit.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::qrndev::calibstore {

using commonkit::RetPtr;
using support::List;
using support::Map;
using support::Value;

// The largest kit file that is read (16 MiB; a kit file of the largest array is a few KiB). A
// larger one, like one that cannot be read or is no regular file, is skipped with its error
// logged.
inline constexpr std::size_t kMaxAAKitFileBytes = std::size_t{16} << 20;

class AAKitTableManager {
public:
    // Web list callback: (device type, total channels, supported device types) -> RetType
    // whose data maps kit names to kit info maps.
    using ListCallback = std::function<RetPtr(std::int64_t, std::int64_t, const Value&)>;
    // Web file callback, called with keyword arguments only (func_name, kitName, check and,
    // for saves, context).
    using FileCallback = std::function<RetPtr(const Map& kwargs)>;

    // path is accepted and has no effect: kits live in the registered files folder.
    AAKitTableManager(std::int64_t devtype, std::int64_t totalCh, std::string path = "files/",
                      std::int64_t numPolar = 1, Value supportDev = Value(List{}),
                      bool isWebMode = false);

    // Paths of the kit files ("AAKIT_*.csv"), in character-code order.
    std::vector<std::string> getAAKitTablePath() const;
    // (Re)loads the kit table from the kit files; OK, or ERROR_BF_NO_AAKIT.
    RetPtr parse();
    // Selects a kit by name ("" clears the selection).
    RetPtr selectAAKit(const std::string& kitName);
    RetPtr getAAKitList(bool forceRefresh = false, const ListCallback* callback = nullptr);
    // The kit info map of kitName, the whole table (local, no name) or the selected kit's.
    RetPtr getAAKitInfo(const std::optional<std::string>& kitName = std::nullopt,
                        bool local = false);
    // The field-count check of a limited field (list, or map of lists).
    bool checkAAKitField(const std::string& fieldName, const Value& field);

    // Makes or updates a kit in memory; data of the result: the name it is now held under.
    RetPtr setAAKitInfo(std::string kitName, const List& spacing, const List& steeringH,
                        const List& steeringV, const Value& offsetTx, const Value& offsetRx,
                        const Value& custom = Value(1), const FileCallback* callback = nullptr,
                        const Value& devType = Value(),
                        const std::optional<std::string>& newKitName = std::nullopt);
    RetPtr deleteAAKitInfo(const std::string& kitName, const FileCallback* callback = nullptr,
                           bool check = true);
    RetPtr saveAAKitFile(const std::optional<std::string>& kitName = std::nullopt,
                         const FileCallback* callback = nullptr, bool check = true,
                         const std::optional<Value>& context = std::nullopt);
    // kitName + "_" + local time stamp (YYYYMMDDhhmmss + hundredths + UTC offset).
    std::string computeAAKitFullName(const std::string& kitName) const;
    RetPtr renameAAKit(const std::string& oldName, const std::string& newName,
                       const FileCallback* callback = nullptr);
    // True when text is a time stamp of computeAAKitFullName (the hundredths not examined).
    static bool checkAAKitTimeFormat(std::string_view text);
    // One CSV row of a kit field: a list value spreads over cells, anything else is one cell.
    static std::string csvRowOf(const Map& kit, const std::string& field);

    // ---- fields ----
    const Map& table() const { return table_; }
    Map& table() { return table_; }
    void setTable(Map t) { table_ = std::move(t); }
    // The object the host language hands out as the whole kit table (none until asked for):
    // kept here so that every caller gets the same one.
    const Value& tableShare() const { return tableShare_; }
    void setTableShare(Value v) { tableShare_ = std::move(v); }
    const std::string& aakitName() const { return aakitName_; }
    std::int64_t devtype() const { return devtype_; }
    std::int64_t totalCh() const { return totalCh_; }
    std::int64_t numPolarization() const { return numPolarization_; }
    const Value& supportDevs() const { return supportDevs_; }
    bool webMode() const { return webMode_; }
    const std::optional<std::filesystem::path>& defaultDir() const { return defaultDir_; }
    const Map& fieldLimit() const { return fieldLimit_; }

private:
    void loadFile(const std::string& path);
    std::filesystem::path kitPath(const std::string& kitName) const;
    bool listed(const std::string& kitName);

    support::Logger logger_{"AAKitTbl"};
    std::int64_t devtype_;
    std::int64_t numPolarization_;
    Value supportDevs_;
    std::int64_t totalCh_;
    std::string aakitName_;
    bool webMode_;
    Map table_;
    Value tableShare_;
    std::optional<std::filesystem::path> defaultDir_;
    Map fieldLimit_;
};

// Updates a kit info map that is held as an object of the host language in place (each item
// set in turn, as a dict update does), so that every holder of the map sees the change; false
// when target is no such object. The binding installs it.
using KitUpdateHook = bool (*)(const Value& target, const Map& items);
void setKitUpdateHook(KitUpdateHook hook);

// Whether a failure must pass through the guards of the table operations unchanged (an
// interruption of the host interpreter, say). The binding installs the test.
using PassThroughTest = bool (*)(const std::exception&);
void setPassThroughTest(PassThroughTest test);
bool mustPassThrough(const std::exception& e);

}  // namespace quelvor::qrndev::calibstore
