/*
 * Keeps the table of antenna kits in memory, loads it from "AAKIT_*.csv" files or takes it from a
 * web list callback, and writes kit changes back as files or hands them to a web file callback.
 * Each kit is a map of DEV_TYPE, TYPE, SPACING, STEERING_H, STEERING_V, OFFSET_TX and OFFSET_RX,
 * held in table_ under its name. Loading, field checks and the guarded operations turn failures
 * into ERROR_BF_AAKIT or ERROR_BF_NO_AAKIT results; only failures the installed pass-through test
 * picks are rethrown. Custom kits carry a local time stamp after their last "_", which renames and
 * saves keep up to date.
 */
#include "qrndev/calibstore/aakit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "support/clock.h"
#include "support/csv.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using qrnpublic::RetCode;
using support::makeList;

namespace {

// Both function pointers are installed by the binding and read at each use; while null, no failure
// passes through and existing non-map kits are replaced whole.
std::atomic<PassThroughTest> g_passThrough{nullptr};
std::atomic<KitUpdateHook> g_kitUpdate{nullptr};

// Row order of a saved kit file; saveAAKitFile writes the AAKIT_NAME row itself and then the other
// seven from index 1 on.
const char* const kFields[] = {"AAKIT_NAME", "DEV_TYPE",   "TYPE",      "SPACING",
                               "STEERING_H", "STEERING_V", "OFFSET_TX", "OFFSET_RX"};

// Converts as int() would: text through pyInt or a ValueError, a finite float truncated toward
// zero, an integer unchanged, anything else through asInt.
Value toInt(const Value& v) {
    if (v.isText()) {
        if (auto r = support::pyInt(v.asText())) return *r;
        throw ValueError("invalid literal for int() with base 10: " + support::strRepr(v.asText()));
    }
    // A NaN or infinity has no integer, so it is refused rather than truncated.
    if (v.isFloat()) {
        const double d = v.asFloat();
        if (!std::isfinite(d)) throw ValueError("cannot convert float to integer");
        return support::pyTruncToInt(d);
    }
    if (v.isInteger()) return v;
    return Value(v.asInt());
}

// Text goes through pyFloat, with float()'s ValueError text on failure; any other value is taken
// by asFloat.
double toFloat(const Value& v) {
    if (v.isText()) {
        if (auto d = support::pyFloat(v.asText())) return *d;
        throw ValueError("could not convert string to float: " + support::strRepr(v.asText()));
    }
    return v.asFloat();
}

// A list becomes a list of ints; a map (offsets per polarisation) becomes a map of int lists with
// the same keys; any other value raises the AttributeError a missing items() would.
Value ints(const Value& offsets) {
    if (offsets.isList()) {
        List out;
        for (const Value& x : offsets.asList()) out.push_back(toInt(x));
        return Value(std::move(out));
    }
    if (!offsets.isMap())
        throw AttributeError("'" + offsets.typeName() + "' object has no attribute 'items'");
    Map out;
    for (const auto& item : offsets.asMap().items) {
        const std::vector<Value>* seq = item.value.sequence();
        // Each map value must be a sequence, else the TypeError of iterating a non-iterable.
        if (!seq) throw TypeError("'" + item.value.typeName() + "' object is not iterable");
        List l;
        for (const Value& x : *seq) l.push_back(toInt(x));
        out.set(item.key, Value(std::move(l)));
    }
    return Value(std::move(out));
}

// Each item turned to a double by toFloat, so numeric text such as "0.5" is accepted too.
Value floats(const List& values) {
    List out;
    for (const Value& x : values) out.emplace_back(toFloat(x));
    return Value(std::move(out));
}

RetPtr aakitError(const std::string& msg) {
    return commonkit::makeRet(RetCode::ERROR_BF_AAKIT, Value(msg));
}

// Python's strptime of "%Y%m%d%H%M%S" followed by a real calendar check.
bool isDateTime(const std::string& s) {
    // Year of four digits, then month, day, hour, minute and second, each of which may be one
    // digit or two (a day also a blank and a digit); the match alone does not check the calendar.
    static const std::regex re(
        "(\\d\\d\\d\\d)(1[0-2]|0[1-9]|[1-9])(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])"
        "(2[0-3]|[0-1]\\d|\\d)([0-5]\\d|\\d)(6[0-1]|[0-5]\\d|\\d)");
    std::smatch m;
    if (!std::regex_match(s, m, re)) return false;
    const int year = std::stoi(m[1]), month = std::stoi(m[2]), day = std::stoi(m[3]);
    const int second = std::stoi(m[6]);
    // The pattern lets year 0000 and seconds 60 and 61 through; both are refused here.
    if (year < 1 || second > 59) return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian leap rule: a year divisible by 4 but not by 100, or by 400, gives February 29
    // days.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

// Python's strptime of "%z" (a UTC offset below a day).
bool isUtcOffset(const std::string& s) {
    // A sign, two hour digits, an optional ":", two minute digits and optional seconds with up to
    // six fraction digits, e.g. "+0530" or "-05:30:15.5".
    static const std::regex re("[+-](\\d\\d):?([0-5]\\d)(:?[0-5]\\d(\\.\\d{1,6})?)?");
    std::smatch m;
    if (!std::regex_match(s, m, re)) return false;
    // Hours 24 and above would be a day or more, so they are refused.
    return std::stoi(m[1]) < 24;
}

}  // namespace

void setPassThroughTest(PassThroughTest test) {
    g_passThrough.store(test);
}

void setKitUpdateHook(KitUpdateHook hook) {
    g_kitUpdate.store(hook);
}

// False whenever no test is installed, so every failure is then turned into a result.
bool mustPassThrough(const std::exception& e) {
    PassThroughTest t = g_passThrough.load();
    return t != nullptr && t(e);
}

// Runs body; any failure that may be turned into a result is logged ("exception", with its
// stack) and given back as ERROR_BF_AAKIT "exception".
template <class Body>
RetPtr guarded(const support::Logger& logger, Body body) {
    // body runs inside the handler, so an exception thrown anywhere in it, including in callbacks
    // it calls, becomes the "exception" result.
    try {
        return body();
    } catch (const std::exception& e) {
        // A bare rethrow keeps the exception's dynamic type for the binding.
        if (mustPassThrough(e)) throw;
        logger.exception(support::LogException::from(e), "exception");
        return aakitError("exception");
    }
}

AAKitTableManager::AAKitTableManager(std::int64_t devtype, std::int64_t totalCh, std::string,
                                     std::int64_t numPolar, Value supportDev, bool isWebMode)
    : devtype_(devtype),
      numPolarization_(numPolar),
      supportDevs_(std::move(supportDev)),
      totalCh_(totalCh),
      webMode_(isWebMode) {
    // Only file mode gets a files folder; in web mode defaultDir_ stays empty, so kitPath raises
    // and getAAKitTablePath finds nothing.
    if (!webMode_) defaultDir_ = support::pathFromUtf8(commonkit::Utils::_get_files_dir());
    // Expected value counts checked by checkAAKitField: two for spacing and each steering range,
    // and one offset per channel and polarisation, e.g. 16 channels and 2 polarisations give 32.
    fieldLimit_.set(Value("SPACING"), Value(2));
    fieldLimit_.set(Value("STEERING_H"), Value(2));
    fieldLimit_.set(Value("STEERING_V"), Value(2));
    fieldLimit_.set(Value("OFFSET_TX"), Value(totalCh_ * numPolarization_));
    fieldLimit_.set(Value("OFFSET_RX"), Value(totalCh_ * numPolarization_));
}

std::filesystem::path AAKitTableManager::kitPath(const std::string& kitName) const {
    // The name is checked before any path is built, so a name with separators or ".." never
    // reaches the file system.
    if (!support::isSafePathComponent(kitName))
        throw ValueError("AAKit name cannot be part of a file name: " + support::strRepr(kitName));
    if (!defaultDir_) throw AttributeError("no files folder in web mode");
    return *defaultDir_ / support::pathFromUtf8("AAKIT_" + kitName + ".csv");
}

// An unreadable folder or a failed step ends the scan quietly with the names found so far.
std::vector<std::string> AAKitTableManager::getAAKitTablePath() const {
    std::vector<std::string> paths;
    if (!defaultDir_) return paths;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*defaultDir_, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = support::pathToUtf8(it->path().filename());
        // Ten characters is the length of "AAKIT_" plus ".csv", so "AAKIT_.csv", whose kit name is
        // empty, matches too.
        if (name.size() >= 10 && name.compare(0, 6, "AAKIT_") == 0 &&
            name.compare(name.size() - 4, 4, ".csv") == 0)
            paths.push_back(support::pathToUtf8(*defaultDir_ / support::pathFromUtf8(name)));
    }
    // Sorting by byte value fixes the load order, so when two files name the same kit the last
    // path in this order decides its entry.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Parses one kit file into table_; any failure skips the whole file, so a half-read kit is never
// stored.
void AAKitTableManager::loadFile(const std::string& path) {
    bool skip = false;
    Map kit;
    std::string name;
    try {
        const std::string content = support::checkedUtf8(
            support::readFile(support::pathFromUtf8(path), kMaxAAKitFileBytes));
        // Rows start with their field key; unknown keys are passed over, and a later row of the
        // same key overwrites the earlier one.
        for (auto& row : support::csvReadAll(content)) {
            if (row.empty()) continue;
            std::size_t next = 1;
            // Hands out the row's cells after the key one by one; a missing cell raises
            // IndexError, which the catch below turns into a skipped file.
            auto take = [&]() -> const std::string& {
                if (next >= row.size()) throw IndexError("pop from empty list");
                return row[next++];
            };
            const std::string& key = row[0];
            if (key == "AAKIT_NAME") {
                name = take();
            } else if (key == "DEV_TYPE") {
                Value dev = toInt(Value(take()));
                bool supported = false;
                const Value devs = supportDevs_.resolved();
                if (const std::vector<Value>* seq = devs.sequence())
                    for (const Value& d : *seq) supported = supported || d == dev;
                if (!supported) {
                    logger_.warning("%s", Value("Skip " + path + ", due to dev type(" +
                                                support::str(dev) + ") not match"));
                    skip = true;
                    break;
                }
                kit.set(Value("DEV_TYPE"), dev);
            } else if (key == "TYPE") {
                Value type = toInt(Value(take()));
                // TYPE 0 is an official kit and 1 a custom one; anything above 1 skips the file.
                if (type.asFloat() > 1) {
                    logger_.error("Unknown custom type: %d", type);
                    skip = true;
                    break;
                }
                kit.set(Value("TYPE"), type);
            } else if (key == "SPACING" || key == "STEERING_H" || key == "STEERING_V") {
                const double a = toFloat(Value(take()));
                const double b = toFloat(Value(take()));
                kit.set(Value(key), Value(makeList(a, b)));
            } else if (key == "OFFSET_TX" || key == "OFFSET_RX") {
                // Counts the cells after the key; exactly totalCh_ offsets are needed, e.g. 17
                // cells in a row for 16 channels.
                const std::size_t count = row.size() - 1;
                if (static_cast<std::int64_t>(count) != totalCh_) {
                    logger_.error("%s", Value(key + ": number of channel:" + std::to_string(count) +
                                              " not equal to " + std::to_string(totalCh_)));
                    skip = true;
                    break;
                }
                List offsets;
                for (std::size_t k = 1; k < row.size(); ++k)
                    offsets.push_back(toInt(Value(row[k])));
                kit.set(Value(key), Value(std::move(offsets)));
            }
        }
        // A file without an AAKIT_NAME row, or with an empty name, is never stored.
        if (!skip && name.empty()) {
            logger_.error("Skip %s due to unknown file", Value(path));
            skip = true;
        } else if (skip && name.empty()) {
            logger_.error("Skip %s due to unknown file", Value(path));
        }
    } catch (const std::exception& e) {
        if (mustPassThrough(e)) throw;
        logger_.exception(support::LogException::from(e), "exception");
        skip = true;
    }
    if (skip) return;
    table_.set(Value(name), Value(kit));
    logger_.info("%s", Value("Parsing (" + name + ")" + path + " done"));

    // Only custom kits (TYPE exactly 1) are checked for a time stamp; official kits keep the name
    // from the file.
    const Value* type = kit.find(Value("TYPE"));
    if (!type || !(*type == Value(1))) return;
    // The stamp is the text after the last "_", so "Kit_A" is checked as "A" and fails.
    const std::size_t us = name.rfind('_');
    if (us != std::string::npos && checkAAKitTimeFormat(std::string_view(name).substr(us + 1))) {
        logger_.debug("Valid custom AAKit name");
        return;
    }
    logger_.info("Invalid custom AAKit name(old format): %s", Value(name));
    // The stamped name is added to table_ first, since renameAAKit saves the new file from the
    // table entry and then deletes the old name's entry and file.
    const std::string newName = computeAAKitFullName(name);
    table_.set(Value(newName), Value(kit));
    logger_.info(" -> new custom AAKit name(new format): %s", Value(newName));
    if (!renameAAKit(name, newName)->ok()) logger_.error("Rename file failed");
}

// In web mode nothing is read and the table is left as it is.
RetPtr AAKitTableManager::parse() {
    if (webMode_) return commonkit::makeRet();
    const std::vector<std::string> paths = getAAKitTablePath();
    logger_.debug("AAKit tables looked for: %s: %d found",
                  Value((*defaultDir_ / "AAKIT_*.csv").string()),
                  Value(static_cast<std::int64_t>(paths.size())));
    // With no kit files at all, the table keeps whatever it held before.
    if (paths.empty()) {
        const std::string msg =
            "'" + support::pathToUtf8(*defaultDir_) + "' does not exist any AAKit table";
        logger_.error("%s", Value(msg));
        return commonkit::makeRet(RetCode::ERROR_BF_NO_AAKIT, Value(msg));
    }
    // The table is cleared only once files exist, then rebuilt from them in sorted path order.
    table_ = Map{};
    for (const std::string& path : paths) loadFile(path);
    if (table_.empty()) {
        logger_.error("No available AAKit table here");
        return commonkit::makeRet(RetCode::ERROR_BF_NO_AAKIT,
                                  Value("No available AAKit table here"));
    }
    return commonkit::makeRet();
}

RetPtr AAKitTableManager::selectAAKit(const std::string& kitName) {
    // An empty name needs no entry and clears the selection.
    if (!kitName.empty() && !table_.find(Value(kitName))) {
        const std::string msg = "There is NOT matched AAKit name: " + kitName;
        logger_.error("%s", Value(msg));
        return commonkit::makeRet(RetCode::ERROR_BF_NO_AAKIT, Value(msg));
    }
    aakitName_ = kitName;
    return commonkit::makeRet();
}

RetPtr AAKitTableManager::getAAKitList(bool forceRefresh, const ListCallback* callback) {
    // The callback's map replaces table_ whole; a failed callback result is returned unchanged,
    // leaving table_ as it was.
    if (callback && *callback) {
        RetPtr ret = (*callback)(devtype_, totalCh_, supportDevs_);
        if (!ret->ok()) return ret;
        Value data = ret->RetData.resolved();
        if (!data.isMap())
            throw TypeError("the AAKit list callback must give a map of kits, not " +
                            data.typeName());
        table_ = data.asMap();
    }
    // parse's own result is ignored here; its failure only shows as an empty name list.
    if (forceRefresh || table_.empty()) parse();
    List names;
    for (const auto& item : table_.items) names.push_back(item.key);
    return commonkit::okRet(Value(std::move(names)));
}

RetPtr AAKitTableManager::getAAKitInfo(const std::optional<std::string>& kitName, bool local) {
    try {
        // A given name wins over local, and local over the selected kit; a missing kit raises
        // KeyError, which becomes the "getAAKitInfo exception" result.
        if (kitName && !kitName->empty()) {
            const Value* kit = table_.find(Value(*kitName));
            if (!kit) throw KeyError(std::string(*kitName));
            return commonkit::okRet(*kit);
        }
        if (local) return commonkit::okRet(Value(table_));
        if (aakitName_.empty()) {
            const std::string msg = "Fail to getAAKitInfo, please call selectAAKit() first";
            logger_.error("%s", Value(msg));
            return aakitError(msg);
        }
        const Value* kit = table_.find(Value(aakitName_));
        if (!kit) throw KeyError(std::string(aakitName_));
        return commonkit::okRet(*kit);
    } catch (const std::exception& e) {
        if (mustPassThrough(e)) throw;
        logger_.exception(support::LogException::from(e), "getAAKitInfo exception");
        return aakitError("getAAKitInfo exception");
    }
}

bool AAKitTableManager::checkAAKitField(const std::string& fieldName, const Value& field) {
    const Value* limit = fieldLimit_.find(Value(fieldName));
    // A field without a limit is no checkable field and raises KeyError.
    if (!limit) throw KeyError(std::string(fieldName));
    const Value f = field.resolved();
    // For offsets per polarisation the lengths of all map values are summed, e.g. lists of 16
    // under "H" and "V" give 32, matched against 16 channels times 2 polarisations.
    if (f.isMap()) {
        std::int64_t count = 0;
        for (const auto& item : f.asMap().items) {
            auto len = item.value.length();
            if (!len)
                throw TypeError("object of type '" + item.value.typeName() + "' has no len()");
            count += static_cast<std::int64_t>(*len);
        }
        if (!(Value(count) == *limit)) {
            logger_.error("%s", Value("setAAKitInfo: Wrong counts:" + std::to_string(count) +
                                      " of value for dict field: " + fieldName));
            return false;
        }
        return true;
    }
    auto len = f.length();
    if (!len) throw TypeError("object of type '" + f.typeName() + "' has no len()");
    if (!(Value(static_cast<std::int64_t>(*len)) == *limit)) {
        logger_.error("%s", Value("setAAKitInfo: Wrong counts:" + std::to_string(*len) +
                                  " of value for field: " + fieldName));
        return false;
    }
    return true;
}

RetPtr AAKitTableManager::setAAKitInfo(std::string kitName, const List& spacing,
                                       const List& steeringH, const List& steeringV,
                                       const Value& offsetTx, const Value& offsetRx,
                                       const Value& custom, const FileCallback* callback,
                                       const Value& devType,
                                       const std::optional<std::string>& newKitName) {
    const bool hasCallback = callback && *callback;
    // Builds the kit map, checks field counts, stores it under the chosen name and returns that
    // name as result data.
    return guarded(logger_, [&]() -> RetPtr {
        Map kit;
        kit.set(Value("DEV_TYPE"), devType.isNone() ? Value(devtype_) : devType);
        kit.set(Value("TYPE"), custom);
        // Counts are checked only when no device type is given; a given devType skips every check.
        if (devType.isNone()) {
            List failed;
            // The else-if chain reports only the first failing of the three two-value fields,
            // while both offset fields are always checked.
            if (!checkAAKitField("SPACING", Value(spacing)))
                failed.emplace_back("SPACING");
            else if (!checkAAKitField("STEERING_H", Value(steeringH)))
                failed.emplace_back("STEERING_H");
            else if (!checkAAKitField("STEERING_V", Value(steeringV)))
                failed.emplace_back("STEERING_V");
            if (!checkAAKitField("OFFSET_TX", offsetTx)) failed.emplace_back("OFFSET_TX");
            if (!checkAAKitField("OFFSET_RX", offsetRx)) failed.emplace_back("OFFSET_RX");
            if (!failed.empty())
                return aakitError("AAKit field checking failed: " + support::str(Value(failed)));
        }
        kit.set(Value("SPACING"), floats(spacing));
        kit.set(Value("STEERING_H"), floats(steeringH));
        kit.set(Value("STEERING_V"), floats(steeringV));
        // Offsets are converted after the checks, so a count error is reported before a conversion
        // error.
        kit.set(Value("OFFSET_TX"), ints(offsetTx.resolved()));
        kit.set(Value("OFFSET_RX"), ints(offsetRx.resolved()));
        const bool isCustom = custom == Value(1);
        Value* existing = table_.find(Value(kitName));
        if (!existing) {
            if (isCustom) {
                logger_.debug("Set new AAKit");
                // A new custom kit gets its time stamp only when a web file callback is given; a
                // local one keeps the name as passed.
                if (hasCallback) kitName = computeAAKitFullName(kitName);
            } else {
                logger_.debug("WEB-QVL loaded official AAKit");
            }
            table_.set(Value(kitName), Value(std::move(kit)));
        } else if (isCustom) {
            if (!newKitName) {
                logger_.debug("Exist the same AAKit -> just update");
                // The stored map takes the new entries and stays the same map.
                KitUpdateHook update = g_kitUpdate.load();
                // Updating the existing map in place keeps any holder of it current; a host object
                // goes to the update hook, and without a hook or on its refusal the entry is
                // replaced.
                if (existing->isMap()) {
                    for (auto& item : kit.items) existing->asMap().set(item.key, item.value);
                } else if (!update || !update(*existing, kit)) {
                    *existing = Value(std::move(kit));
                }
            } else {
                // The renamed kit is stored under its new stamped name before renameAAKit, which
                // saves from that entry.
                const std::string fullName = computeAAKitFullName(*newKitName);
                table_.set(Value(fullName), Value(std::move(kit)));
                RetPtr ret = renameAAKit(kitName, fullName, hasCallback ? callback : nullptr);
                if (!ret->ok()) {
                    logger_.error("Rename file failed");
                    return ret;
                }
                kitName = fullName;
            }
        } else {
            // An existing official kit is neither changed nor replaced, yet the result is OK with
            // its name.
            logger_.warning("Duplicated official AAKit case -> skip it");
        }
        return commonkit::okRet(Value(kitName));
    });
}

// getAAKitList without a callback reparses the files only when table_ is empty.
bool AAKitTableManager::listed(const std::string& kitName) {
    RetPtr list = getAAKitList();
    for (const Value& n : list->RetData.asList())
        if (n == Value(kitName)) return true;
    return false;
}

RetPtr AAKitTableManager::deleteAAKitInfo(const std::string& kitName, const FileCallback* callback,
                                          bool check) {
    // With check, only a listed custom kit can be deleted, and its table entry goes before the
    // file, callback or local.
    return guarded(logger_, [&]() -> RetPtr {
        if (check) {
            if (!listed(kitName)) {
                const std::string msg = kitName + " not exist in list";
                logger_.error("%s", Value(msg));
                return aakitError(msg);
            }
            // listed has just found the name, so the entry exists; a non-map kit or one without
            // TYPE raises and becomes the "exception" result.
            const Value kit = table_.find(Value(kitName))->resolved();
            const Value* type = kit.asMap().find(Value("TYPE"));
            if (!type) throw KeyError("TYPE");
            if (!(*type == Value(1))) {
                const std::string msg = kitName + " must be customized AAKit for deletion";
                logger_.error("%s", Value(msg));
                return aakitError(msg);
            }
            auto& items = table_.items;
            items.erase(std::find_if(items.begin(), items.end(), [&](const support::MapItem& i) {
                return i.key == Value(kitName);
            }));
        }
        if (callback && *callback) {
            logger_.info("Forward to deleting AAKit");
            Map kwargs;
            kwargs.set(Value("func_name"), Value("deleteAAKitInfo"));
            kwargs.set(Value("kitName"), Value(kitName));
            // check false keeps the receiving side from checking and erasing the entry again.
            kwargs.set(Value("check"), Value(false));
            return (*callback)(kwargs);
        }
        const std::filesystem::path path = kitPath(kitName);
        std::error_code ec;
        // remove gives false for a missing file without setting ec, so that case is reported as
        // ENOENT.
        if (!std::filesystem::remove(path, ec) || ec) {
            const int err = ec ? ec.value() : ENOENT;
            throw OSError(
                err, std::string(std::strerror(err)) + ": '" + support::pathToUtf8(path) + "'");
        }
        logger_.info("Deleted %s", Value(support::pathToUtf8(path)));
        return commonkit::makeRet();
    });
}

// Each cell is written by csvCellText, e.g. SPACING [0.5, 0.5] becomes the cells "SPACING", "0.5",
// "0.5"; a missing field raises KeyError.
std::string AAKitTableManager::csvRowOf(const Map& kit, const std::string& field) {
    const Value* v = kit.find(Value(field));
    if (!v) throw KeyError(std::string(field));
    const Value value = v->resolved();
    std::vector<std::string> cells{field};
    if (value.isList()) {
        for (const Value& x : value.asList()) cells.push_back(support::csvCellText(x));
    } else {
        cells.push_back(support::csvCellText(value));
    }
    return support::csvFormatRow(cells);
}

RetPtr AAKitTableManager::saveAAKitFile(const std::optional<std::string>& kitName,
                                        const FileCallback* callback, bool check,
                                        const std::optional<Value>& context) {
    return guarded(logger_, [&]() -> RetPtr {
        std::optional<std::string> name = kitName;
        // With check the name falls back to the selected kit and must be in the list; without
        // check it is taken as given.
        if (check) {
            if (!name) {
                if (aakitName_.empty()) {
                    const std::string msg =
                        "Fail to save, please call selectAAKit() first or assign aakit name";
                    logger_.error("%s", Value(msg));
                    return aakitError(msg);
                }
                name = aakitName_;
            }
            if (!listed(*name)) {
                const std::string msg = *name + " not exist in list";
                logger_.error("%s", Value(msg));
                return aakitError(msg);
            }
        }
        // Without check and without a name there is nothing to save, so the TypeError of a None
        // name is raised.
        if (!name) throw TypeError("can only concatenate str (not \"NoneType\") to str");
        if (callback && *callback) {
            logger_.info("Forward to saving AAKit");
            const Value* entry = table_.find(Value(*name));
            if (!entry) throw KeyError(std::string(*name));
            Map kwargs;
            kwargs.set(Value("func_name"), Value("saveAAKitFile"));
            kwargs.set(Value("kitName"), Value(*name));
            kwargs.set(Value("check"), Value(false));
            // The callback gets the kit's table entry as context; the context argument is used
            // only for local files.
            kwargs.set(Value("context"), *entry);
            RetPtr ret = (*callback)(kwargs);
            // Any successful callback result is given back as a plain OK without its data.
            if (ret->ok()) return commonkit::makeRet();
            return ret;
        }
        const std::filesystem::path path = kitPath(*name);
        logger_.info("Ready to save %s", Value(support::pathToUtf8(path)));
        Value kitValue;
        // A given context is saved in place of the table entry, under the given name.
        if (context) {
            kitValue = context->resolved();
        } else {
            const Value* entry = table_.find(Value(*name));
            if (!entry) throw KeyError(std::string(*name));
            kitValue = entry->resolved();
        }
        if (!kitValue.isMap())
            throw TypeError("'" + kitValue.typeName() + "' object is not subscriptable");
        const Map& kit = kitValue.asMap();
        // The whole file is made first: a kit missing a field, or one whose offsets are kept
        // per polarisation (which a kit file cannot hold one value per cell), is refused
        // before any file is touched.
        for (const char* f : {"OFFSET_TX", "OFFSET_RX"}) {
            const Value* v = kit.find(Value(f));
            if (v && v->resolved().isMap())
                throw ValueError(std::string(f) +
                                 " per polarisation cannot be stored in an AAKit file");
        }
        // The name row holds the name saved under, not any name kept inside the kit map.
        std::string content = support::csvFormatRow({"AAKIT_NAME", *name});
        for (std::size_t i = 1; i < std::size(kFields); ++i) content += csvRowOf(kit, kFields[i]);
        // Content is built in full before the write, so a missing field raises before the file is
        // touched.
        support::writeFileAtomic(path, content);
        return commonkit::makeRet();
    });
}

RetPtr AAKitTableManager::renameAAKit(const std::string& oldName, const std::string& newName,
                                      const FileCallback* callback) {
    logger_.debug("Rename AAKit -> delete old then add new one");
    // Through callbacks the old kit is deleted first, then the new one is saved from its table
    // entry, which must already exist.
    if (callback && *callback) {
        RetPtr del = deleteAAKitInfo(oldName, callback, true);
        if (!del->ok()) return del;
        return saveAAKitFile(newName, callback, false);
    }
    // Local files: the new file is written first, so a failed write never loses the old one;
    // a refused delete takes the new file away again, leaving the files as they were.
    RetPtr saved = saveAAKitFile(newName, nullptr, false);
    if (!saved->ok()) return saved;
    RetPtr del = deleteAAKitInfo(oldName, nullptr, true);
    if (!del->ok()) {
        std::error_code ec;
        std::filesystem::remove(kitPath(newName), ec);
        return del;
    }
    return saved;
}

// Builds the stamp from local wall time, e.g. microseconds 456789 give hundredths "45" and an
// offset of -19800 seconds gives "-0530".
std::string AAKitTableManager::computeAAKitFullName(const std::string& kitName) const {
    const support::LocalTime t = support::Clock::localTime(support::Clock::wallTimeMicros());
    char stamp[64];
    const long off = t.utcOffsetSeconds;
    const long absOff = off < 0 ? -off : off;
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d%02d%c%02ld%02ld", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.microsecond / 10000, off < 0 ? '-' : '+',
                  absOff / 3600, (absOff % 3600) / 60);
    return kitName + "_" + stamp;
}

// Example: text made of a 16-digit stamp and "+0530" gives 14 digits to isDateTime, the hundredths
// being dropped, and "+0530" to isUtcOffset.
bool AAKitTableManager::checkAAKitTimeFormat(std::string_view text) {
    const std::size_t sign = text.find_first_of("+-");
    if (sign == std::string_view::npos) return false;
    std::string_view stamp = text.substr(0, sign);
    // Fewer than two characters before the sign cannot hold the hundredths digits.
    if (stamp.size() < 2) return false;
    stamp.remove_suffix(2);
    // The offset runs from the first sign up to a second sign, if any, so anything from there on
    // is not examined.
    const std::size_t end = text.find_first_of("+-", sign + 1);
    const std::string_view offset =
        text.substr(sign, end == std::string_view::npos ? end : end - sign);
    return isDateTime(std::string(stamp)) && isUtcOffset(std::string(offset));
}

}  // namespace quelvor::qrndev::calibstore
