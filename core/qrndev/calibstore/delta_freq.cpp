/*
 * Reads one delta-frequency integer for a serial number from "<serial>.csv" in the files folder
 * fixed at construction. parse rejects serials that cannot form a plain file name, reports a
 * missing file or a file without a value row as WARNING, and turns read or conversion failures
 * into an ERROR result. getUDDeltaFreq returns whatever the last successful parse stored, or 0 if
 * none has.
 */
#include "qrndev/calibstore/delta_freq.h"

#include "qrndev/calibstore/aakit.h"
#include "support/csv.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using qrnpublic::RetCode;
using support::Value;

UDDeltaFreqTableManager::UDDeltaFreqTableManager(std::string sn)
    : sn_(std::move(sn)), defaultDir_(support::pathFromUtf8(commonkit::Utils::_get_files_dir())) {}

commonkit::RetPtr UDDeltaFreqTableManager::parse() {
    // A serial that is not a single path component, or that holds glob characters, is refused
    // before any file access.
    if (!support::isSafePathComponent(sn_ + ".csv") ||
        sn_.find_first_of("*?[") != std::string::npos) {
        // The serial number would make the file name leave the folder (or widen the match).
        const std::string msg =
            "Serial number cannot be part of a file name: " + support::strRepr(sn_);
        logger_.error("%s", Value(msg));
        return commonkit::makeRet(RetCode::ERROR, Value(msg));
    }
    const std::filesystem::path path = defaultDir_ / support::pathFromUtf8(sn_ + ".csv");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        logger_.debug("Delta csv looked for: %s", Value(path.string()));
        logger_.warning("Delta csv not exist, skip it");
        return commonkit::makeRet(RetCode::WARNING, Value("Delta csv not exist, skip it"));
    }
    logger_.info("Delta csv path: %s", Value(support::pathToUtf8(path)));
    try {
        const std::string content =
            support::checkedUtf8(support::readFile(path, kMaxDeltaFileBytes));
        support::TextLines lines(content);
        support::CsvReader reader;
        std::string line;
        // The first cell of each row decides. Empty rows, the serial itself and cells starting
        // with '#' are skipped; the first other cell must be an integer, so rows "ABC1" then "15"
        // give 15.
        auto consider = [&](const support::PackedFields& row) -> bool {
            if (row.empty()) return false;
            const std::string_view cell = *row.begin();
            if (cell == sn_ || cell.rfind('#', 0) == 0) return false;
            auto v = support::pyInt(cell);
            if (!v)
                throw ValueError("invalid literal for int() with base 10: " +
                                 support::strRepr(cell));
            deltaFreq_ = *v;
            logger_.info("Update delta freq to %d", deltaFreq_);
            return true;
        };
        bool found = false;
        while (!found && lines.next(line)) {
            // Fields are examined only once feed reports a whole row, so a row spanning several
            // lines is read as one.
            if (!reader.feed(line)) continue;
            found = consider(reader.fields());
            reader.clearRow();
        }
        // A row still open when the lines run out is taken from finish.
        if (!found && reader.finish()) found = consider(reader.fields());
        if (!found) {
            logger_.warning("No delta freq info, skip it");
            return commonkit::makeRet(RetCode::WARNING, Value("No delta freq info, skip it"));
        }
        return commonkit::makeRet();
    } catch (const std::exception& e) {
        // Errors that mustPassThrough selects are rethrown; every other error becomes the ERROR
        // result.
        if (mustPassThrough(e)) throw;
        logger_.exception(support::LogException::from(e), "Exception while delta csv parsing");
        return commonkit::makeRet(RetCode::ERROR, Value("Exception while delta csv parsing"));
    }
}

commonkit::RetPtr UDDeltaFreqTableManager::getUDDeltaFreq() const {
    return commonkit::okRet(deltaFreq_);
}

}  // namespace quelvor::qrndev::calibstore
