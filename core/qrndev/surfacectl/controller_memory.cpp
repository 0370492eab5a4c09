// Ports, the modules' pattern memories, fast parallel mode and find-me. All of them need
// firmware 0.1.0.6. A pattern map is checked whole (every index and every pattern) before the
// memory is erased or anything is stored; its indexes go on the command line as the caller
// wrote them, which is why an index must be plain ASCII decimal text.
#include <algorithm>
#include <string_view>

#include "qrndev/surfacectl/controller.h"
#include "qrndev/surfacectl/wire.h"
#include "support/command_text.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::VER;
using support::LogLevel;

namespace {

// The message of the index refusals that return RetCode::ERROR (empty map, out of range).
constexpr const char* kInvalidIndex = "Invalid patterns index";

// True when a key is the plain ASCII decimal text of an integer: blanks, an optional sign,
// digits 0-9, blanks. The key goes out as written, so the rules int() adds to these (digits of
// other scripts, full-width digits, "_" between digits, Unicode white space around them) would
// let through bytes that are not the number the range test read.
bool plainDecimalKey(std::string_view key) {
    // Only ASCII spaces are trimmed. An empty or all-space key is refused, and so is a tab.
    const std::size_t first = key.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    // `first` exists, so find_last_not_of also finds a character and the length is at least 1. For
    // example, " -12 " gives "-12", then "12" once the sign is dropped, which is accepted; "+"
    // leaves nothing and is refused.
    std::string_view digits = key.substr(first, key.find_last_not_of(' ') + 1 - first);
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    return !digits.empty() &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool inMemory(std::int64_t index) {
    // The range is inclusive at both ends: 0 through kMaxMemoryPatternsIndex.
    return index >= 0 && index <= kMaxMemoryPatternsIndex;
}

// A memory index as an integer Value may be beyond 64 bits; it is then beyond the memory.
std::int64_t clamped(const Value& index) {
    if (index.kind() == support::Kind::Int) return index.asInt();
    // A value beyond 64 bits keeps its sign as INT64_MIN or INT64_MAX. Comparisons keep their
    // order and the range test fails instead of overflowing.
    return index.asBigInt().negative ? INT64_MIN : INT64_MAX;
}

}  // namespace

RetPtr SurfaceController::gate() const {
    // The version object is built once and shared by every gated call.
    static const VER kMemoryFrom("0.1.0.6");
    return checkFWVersion(kMemoryFrom);
}

RetPtr SurfaceController::selectModule(std::optional<support::Whole> moduleNumber) {
    // nullptr means "go on", so callers can write `if (RetPtr refused = ...)`. No module, or
    // module 0, leaves the current port as it is.
    if (!moduleNumber || *moduleNumber == 0) return nullptr;
    if (RetPtr valid = validateModuleNumber(*moduleNumber); !valid->ok()) return valid;
    if (RetPtr selected = selectPort(*moduleNumber); !selected->ok()) return selected;
    return nullptr;
}

RetPtr SurfaceController::getPort() {
    if (RetPtr g = gate(); !g->ok()) return g;
    return sendEntry("_getRISchannel").toRet();
}

RetPtr SurfaceController::selectPort(const support::Whole& moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    if (RetPtr valid = validateModuleNumber(moduleNumber); !valid->ok()) return valid;
    // The module goes out in its canonical text() form, not as the caller wrote it.
    return sendEntry("_setRISchannel", {Value(moduleNumber.text())}).toRet();
}

RetPtr SurfaceController::clearMemoryPatterns(std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    if (RetPtr refused = selectModule(moduleNumber)) return refused;
    return sendEntry("_eraseAllPattern").toRet();
}

RetPtr SurfaceController::getMemoryPointer(std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    if (RetPtr refused = selectModule(moduleNumber)) return refused;
    return sendEntry("_getPatternIdPtr").toRet();
}

RetPtr SurfaceController::setMemoryPointer(std::int64_t index,
                                           std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    // The index is checked before the port is selected, so an out-of-range index sends nothing.
    if (!inMemory(index)) {
        logger().error("Invalid patterns index: %d", index);
        return makeRet(RetCode::ERROR, kInvalidIndex);
    }
    if (RetPtr refused = selectModule(moduleNumber)) return refused;
    return sendEntry("_setPatternIdPtr", {Value(std::to_string(index))}).toRet();
}

RetPtr SurfaceController::applyMemoryPatternToAnt(std::int64_t index,
                                                  std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    // Unlike setMemoryPointer, a bad index here gives ERROR_INVALID_PARAMETER without a log line.
    // The port is set by a direct _setRISchannel instead of selectPort, so the gate is not checked
    // a second time.
    if (!inMemory(index)) return makeRet(RetCode::ERROR_INVALID_PARAMETER, "Invalid pattern index");
    if (moduleNumber && *moduleNumber != 0) {
        if (RetPtr valid = validateModuleNumber(*moduleNumber); !valid->ok()) return valid;
        linkhub::Reply port = sendEntry("_setRISchannel", {Value(moduleNumber->text())});
        if (!port.isOk()) return std::move(port).toRet();
    }
    return sendEntry("_loadPatternId", {Value(std::to_string(index))}).toRet();
}

RetPtr SurfaceController::getLoadedId() {
    if (RetPtr g = gate(); !g->ok()) return g;
    return sendEntry("_getLoadedId").toRet();
}

// ---- storing and reading patterns ---------------------------------------------------------------

RetPtr SurfaceController::setMemoryPatterns(const std::vector<MemoryPatternGiven>& patterns,
                                            bool override,
                                            std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    // An empty map is refused before any key is read.
    if (patterns.empty()) {
        logger().error("No patterns index given");
        return makeRet(RetCode::ERROR, kInvalidIndex);
    }
    // The indexes, as integers read from their texts.
    std::vector<Value> indexes;
    indexes.reserve(patterns.size());
    for (const MemoryPatternGiven& p : patterns) {
        std::optional<Value> index;
        // The key is sent as written: it is read as a number only when it is plain ASCII
        // decimal text, so the number checked is the text sent (no control character either).
        if (p.key.isText() && !support::commandTextFault("index", p.key.asText()) &&
            plainDecimalKey(p.key.asText()))
            index = support::pyInt(p.key.asText());
        // A non-text key, a key with a command-text fault, or a key that is not plain decimal is
        // refused with ERROR_INVALID_PARAMETER.
        if (!index)
            return refuse(RetCode::ERROR_INVALID_PARAMETER,
                          "Invalid patterns index: " + support::repr(p.key) +
                              ", an index is the decimal text of 0 to " +
                              std::to_string(kMaxMemoryPatternsIndex));
        indexes.push_back(std::move(*index));
    }
    // The smallest and largest indexes are compared through clamped(), so one out-of-range index
    // at either end refuses the whole map.
    const auto [lo, hi] =
        std::minmax_element(indexes.begin(), indexes.end(),
                            [](const Value& a, const Value& b) { return clamped(a) < clamped(b); });
    if (clamped(*hi) > kMaxMemoryPatternsIndex || clamped(*lo) < 0) {
        logger().error("Invalid patterns index range: %d - %d", *lo, *hi);
        return makeRet(RetCode::ERROR, kInvalidIndex);
    }
    // Every pattern, before anything is erased or stored.
    std::vector<std::string> data;
    data.reserve(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const Value& text = patterns[i].pattern;
        std::optional<std::string> bytes;
        if (text.isText()) bytes = bytesFromHex(text.asText());
        // Each pattern must decode to exactly kMemoryPatternBytes bytes, which is twice as many
        // hex digits. Text that does not decode and text of another length are told apart in the
        // message.
        if (!bytes || bytes->size() != kMemoryPatternBytes)
            return refuse(
                RetCode::ERROR_INVALID_PARAMETER,
                "Invalid pattern for index " + support::str(indexes[i]) + ": " +
                    (bytes ? std::to_string(bytes->size()) +
                                 " bytes, a stored pattern "
                                 "is " +
                                 std::to_string(kMemoryPatternBytes) + " (" +
                                 std::to_string(2 * kMemoryPatternBytes) + " hexadecimal digits)"
                           : std::string("not text of hexadecimal digit pairs")));
        data.push_back(std::move(*bytes));
    }
    // The port is selected only after every check has passed. With override, clearMemoryPatterns
    // repeats the gate and the selection of the same module before erasing.
    if (RetPtr refused = selectModule(moduleNumber)) return refused;
    if (override) {
        if (RetPtr erased = clearMemoryPatterns(moduleNumber); !erased->ok()) return erased;
    }
    // The two entries' words, with each index and each block made into whole commands here.
    const Value pointerWord = renderEntry("_setPatternIdPtr", {});
    const Value dataWord = renderEntry("_setPatternIdData", {});
    if (pointerWord.isNone()) return sendEntry("_setPatternIdPtr").toRet();  // not on this model
    if (dataWord.isNone()) return sendEntry("_setPatternIdData").toRet();
    const commonkit::RspType pointerKind = cmdList().find("_setPatternIdPtr")->rspType;
    const commonkit::RspType dataKind = cmdList().find("_setPatternIdData")->rspType;
    const std::string pointerText = support::str(pointerWord);
    // A bytes word keeps its raw bytes as the block's prefix; any other word uses its text.
    const std::string dataPrefix =
        dataWord.isBytes() ? dataWord.asBytes().data : support::str(dataWord);

    const bool withModule = moduleNumber && *moduleNumber != 0;
    // Logs the failing entry (with the module when one was given) and turns the reply into the
    // result.
    const auto failed = [&](const char* entry, const std::string& index, linkhub::Reply r) {
        if (withModule)
            logger().error("Failed in %s for module %s, index %s: %s", entry, moduleNumber->text(),
                           index, r.message);
        else
            logger().error("Failed in %s for index %s: %s", entry, index, r.message);
        return std::move(r).toRet();
    };
    const bool debug = logger().isEnabledFor(LogLevel::DEBUG);
    // Reused across iterations so the pointer command is rebuilt without a new allocation each
    // time.
    std::string pointer;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        const std::string& index = patterns[i].key.asText();
        if (debug) logger().debug("Setting pattern for index %s: %s", index, patterns[i].pattern);
        // The index goes out as the key text the caller wrote, spaces and sign included, which is
        // what plainDecimalKey checked.
        pointer.assign(pointerText).append(index).append(cmdEnding());
        linkhub::Reply r = sendText(pointer, pointerKind);
        // A failure stops the loop. Indexes already stored stay stored, and with override the
        // earlier contents are already erased.
        if (!r.isOk()) return failed("_setPatternIdPtr", index, std::move(r));
        const std::string block = dataPrefix + memoryBlock(data[i], cmdEnding());
        // The data block is sent as bytes or text, following the kind of the entry's command word.
        r = dataWord.isBytes() ? sendBytes(block, dataKind) : sendText(block, dataKind);
        if (!r.isOk()) return failed("_setPatternIdData", index, std::move(r));
    }
    return okRet();
}

RetPtr SurfaceController::getMemoryPatterns(const std::vector<std::int64_t>& indexs,
                                            std::optional<support::Whole> moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    // The port is selected before the empty-list check, so an empty list still selects the port
    // and then fails.
    if (RetPtr refused = selectModule(moduleNumber)) return refused;
    if (indexs.empty()) {
        logger().error("No patterns index given");
        return makeRet(RetCode::ERROR, kInvalidIndex);
    }
    // The indexes here are already integers, so a plain min/max is enough for the range check.
    const auto [lo, hi] = std::minmax_element(indexs.begin(), indexs.end());
    if (*hi > kMaxMemoryPatternsIndex || *lo < 0) {
        logger().error("Invalid patterns index range: %d - %d", *lo, *hi);
        return makeRet(RetCode::ERROR, kInvalidIndex);
    }
    Map read;
    RetPtr firstSkipped;
    for (std::int64_t index : indexs) {
        // No module is passed, so the port selected above stays in use. Each call still repeats
        // the gate and the range check.
        RetPtr pointer = setMemoryPointer(index, std::nullopt);
        if (!pointer->ok()) {
            // The index is not read; the others are, and the result says it failed.
            if (!firstSkipped) firstSkipped = pointer;
            continue;
        }
        linkhub::Reply r = sendEntry("_getPatternIdData");
        // A failed data read aborts the whole call and discards the patterns already read; only
        // pointer failures are skipped.
        if (!r.isOk()) return std::move(r).toRet();
        // Results are keyed by the decimal text of each index.
        read.set(std::to_string(index), qrndev::replyStr(r));
    }
    if (firstSkipped)
        return makeRet(firstSkipped->RetCode, firstSkipped->RetMsg, Value(std::move(read)));
    return okRet(Value(std::move(read)));
}

// ---- fast parallel mode and find-me -------------------------------------------------------------

RetPtr SurfaceController::getFastParallelMode() {
    if (RetPtr g = gate(); !g->ok()) return g;
    linkhub::Reply r = sendEntry("_getExtSpi");
    if (!r.isOk()) return std::move(r).toRet();
    const Value data = r.dataValue();
    std::optional<std::int64_t> value;
    // The reply may hold text (parsed by textInteger) or an integer. Any other kind, or text that
    // is not a number, is refused with ERROR_CMD.
    if (data.isText()) value = qrndev::textInteger(data.asText());
    if (data.kind() == support::Kind::Int) value = data.asInt();
    if (!value)
        return refuse(RetCode::ERROR_CMD,
                      "Invalid FastParallelMode reply: " + support::repr(data) + ", not a number");
    const bool on = *value != 0;
    logger().info("Current FastParallelMode: %s", on ? "ON" : "OFF");
    // The reply's code and message are kept; only its data is replaced by the boolean.
    RetPtr result = std::move(r).toRet();
    result->RetData = Value(on);
    return result;
}

RetPtr SurfaceController::setFastParallelMode(bool toEnable) {
    if (RetPtr g = gate(); !g->ok()) return g;
    return sendEntry("_setExtSpi", {Value(toEnable ? "1" : "0")}).toRet();
}

RetPtr SurfaceController::setFindMe(bool isEnable, const support::Whole& moduleNumber) {
    if (RetPtr g = gate(); !g->ok()) return g;
    if (RetPtr valid = validateModuleNumber(moduleNumber); !valid->ok()) return valid;
    // Only modules whose configured hw_ver is 1.0 support find-me.
    static const std::vector<VER> kSupported{VER("1.0")};
    const ModuleConfig& config = *configOf(moduleNumber.text());
    if (RetPtr hw = checkHWVersion(kSupported, VER(config.hwVer)); !hw->ok()) return hw;
    // Module 0 cannot be enabled. This is checked after the module and hardware checks, so those
    // failures are reported first.
    if (isEnable && moduleNumber == 0)
        return makeRet(RetCode::ERROR_INVALID_PARAMETER, "Invalid module number");
    // Disabling always sends "0", whichever module was given; enabling sends the module's
    // canonical text.
    return sendEntry("_setFindMe", {Value(isEnable ? moduleNumber.text() : std::string("0"))})
        .toRet();
}

}  // namespace quelvor::surfacectl
