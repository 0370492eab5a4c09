// Pattern write and read-back of the surface controller, the module-number check and the
// conversion of the controller's hexadecimal pattern text.
//
// A write widens each module's pattern to the driver grid and packs it, selects the module's
// port (firmware 0.0.0.4 on) and sends the rows: as the text command "SET_PATTERN" from firmware
// 1.0.0 on, before that as a binary block. The pattern cache holds a copy of what each module
// took, and all zeros for a module whose write failed; a later success does not hide an earlier
// failure. A read-back says which modules it could not read; its data is the one pattern read,
// or a map of them.
#include <charconv>

#include "framing/definite_block.h"
#include "qrndev/surfacectl/controller.h"
#include "qrndev/surfacectl/wire.h"
#include "support/blocking.h"
#include "support/command_text.h"
#include "support/pytext.h"

namespace quelvor::surfacectl {

using commonkit::makeRet;
using commonkit::okRet;
using commonkit::VER;
using support::LogLevel;

namespace {

const VER& portsFrom() {
    static const VER v("0.0.0.4");
    return v;
}

const VER& textWritesFrom() {
    static const VER v("1.0.0");
    return v;
}

std::string sizeText(const std::array<std::int64_t, 2>& size) {
    return "[" + std::to_string(size[0]) + ", " + std::to_string(size[1]) + "]";
}

Value patternValue(const Pattern& p) {
    support::List rows;
    rows.reserve(p.size());
    for (const auto& row : p) {
        support::List r;
        r.reserve(row.size());
        for (std::uint8_t e : row) r.emplace_back(std::int64_t{e});
        rows.emplace_back(std::move(r));
    }
    return Value(std::move(rows));
}

template <class T>
void logScaled(const qrndev::DeviceLogger& log, const Scaled<T>& s, std::int64_t cols,
               std::string_view driverText) {
    if (s.skipped) {
        log.info("Skip scaling");
        return;
    }
    log.debug("dri: %s, phy: %d", std::string(driverText), cols);
    log.info("Scaling pattern from the ratio: (x%d, x1)", s.ratio);
    if (!log.isEnabledFor(LogLevel::INFO)) return;
    for (std::size_t n = 0; n < s.rows.size(); ++n)
        log.info("Row %2d = %s", static_cast<std::int64_t>(n + 1), rowText(s.rows[n]));
}

}  // namespace

Scaled<std::uint8_t> SurfaceController::scale(const Pattern& rows, std::int64_t driverCols,
                                              std::int64_t side,
                                              std::string_view driverText) const {
    Scaled<std::uint8_t> s = scalePattern(rows, driverCols, side);
    logScaled(logger(), s, rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size()),
              driverText);
    return s;
}

Scaled<std::int64_t> SurfaceController::scale(const std::vector<std::vector<std::int64_t>>& rows,
                                              std::int64_t driverCols, std::int64_t side,
                                              std::string_view driverText) const {
    Scaled<std::int64_t> s = scaleRows(rows, driverCols, side);
    logScaled(logger(), s, rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size()),
              driverText);
    return s;
}

linkhub::Reply SurfaceController::sendDirectBlock(std::string_view header,
                                                  std::span<const std::uint32_t> words) {
    // The header is the command word: a blank would end it before the block.
    if (std::optional<std::string> fault = support::commandTextFault("header", header, " "))
        return linkhub::Reply::fromRet(*refuse(parameterErrorCode(), *fault));
    return sendBytes(directBlock(header, words, cmdEnding()), commonkit::RspType::RSP_LIST);
}

// ---- writing ------------------------------------------------------------------------------------

linkhub::Reply SurfaceController::writeModule(const std::string& key, const std::string& name,
                                              const Pattern& pattern, const ModuleConfig& config,
                                              RetPtr& portFailure) {
    const Scaled<std::uint8_t> scaled =
        scale(pattern, config.driverSize[1], kDriverGrid, sizeText(config.driverSize));
    const Pattern& grid = rowsOf(scaled, pattern);
    const bool debug = logger().isEnabledFor(LogLevel::DEBUG);
    if (debug) {
        logger().debug("Module %s's pattern:", name);
        const std::size_t shown = std::min(pattern.size(), grid.size());
        for (std::size_t i = 0; i < shown; ++i)
            logger().debug("Ptn %2d = %s", static_cast<std::int64_t>(i + 1), rowText(grid[i]));
    }
    const std::vector<std::uint32_t> words = packRows(grid);
    if (debug) logger().debug("Hex Pattern: %s", hexWordsText(words));
    if (fwVer() >= portsFrom()) {
        linkhub::Reply port = sendEntry("_setRISchannel", {Value(key)});
        if (!port.isOk()) {
            portFailure = std::move(port).toRet();
            return {};
        }
    }
    if (fwVer() < textWritesFrom()) return sendDirectBlock(kDirectPatternHeader, words);
    // The entry's word with the rows in decimal, joined by commas, as the device base renders a
    // list argument; written here in one buffer.
    const Value word = renderEntry("_setPatternDirect", {});
    if (word.isNone()) return sendEntry("_setPatternDirect");  // the model lacks the command
    std::string text = word.isText() ? word.asText() : support::str(word);
    const std::size_t head = text.size();
    text.resize(head + words.size() * 11);  // at most ten digits and a comma a word
    char* out = text.data() + head;
    char* const end = text.data() + text.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) *out++ = ',';
        out = std::to_chars(out, end, words[i]).ptr;
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    text += cmdEnding();
    return sendText(text, cmdList().find("_setPatternDirect")->rspType);
}

SurfaceController::WriteOutcome SurfaceController::writeOne(const std::string& key,
                                                            const std::string& name,
                                                            Pattern& pattern) {
    const ModuleConfig* config = configOf(key);
    if (!config)
        return {true,
                refuse(RetCode::ERROR_INVALID_PARAMETER, "Invalid module number: " + name + ".")};
    if (auto mismatch = checkSize(pattern, name, config->antennaSize[0], config->antennaSize[1]))
        return {true, refuse(RetCode::ERROR_CMD_PARAM, *mismatch)};
    RetPtr portFailure;
    linkhub::Reply r = writeModule(key, name, pattern, *config, portFailure);
    if (portFailure) return {true, portFailure};
    if (!r.isOk()) {
        setCached(key, zeroPattern(config->antennaSize[0], config->antennaSize[1]));
        return {false, std::move(r).toRet()};
    }
    swapCached(key, pattern);
    return {};
}

RetPtr SurfaceController::writePatterns(std::span<std::pair<std::string, Pattern>> patterns) {
    RetPtr firstFailure;
    for (auto& [key, pattern] : patterns) {
        WriteOutcome out = writeOne(key, key, pattern);
        if (out.failure && !firstFailure) firstFailure = out.failure;
        if (out.stop) break;
    }
    return firstFailure ? firstFailure : okRet();
}

RetPtr SurfaceController::setRISPattern(const PatternsGiven& given) {
    if (given.kind == PatternsGiven::Kind::Other)
        return refuse(RetCode::ERROR_CMD_PARAM,
                      "module_pattern must be a pattern (a list of rows) or a map from module to "
                      "pattern, not " +
                          given.typeName);
    if (given.entries.empty()) return refuse(RetCode::ERROR_CMD_PARAM, "No module pattern given");
    // Each entry is checked when its turn comes: modules before a refused one stay written.
    RetPtr firstFailure;
    for (const auto& [name, value] : given.entries) {
        // A refused entry sends nothing, so a long map of them would never reach an exchange's
        // check for Ctrl-C.
        support::checkInterrupt();
        WriteOutcome out;
        const ModuleConfig* config = configOf(name);
        if (!config) {
            out = {true, refuse(RetCode::ERROR_INVALID_PARAMETER,
                                "Invalid module number: " + name + ".")};
        } else {
            auto read = readPattern(value, name, config->antennaSize[0], config->antennaSize[1]);
            if (const std::string* reason = std::get_if<std::string>(&read))
                out = {true, refuse(RetCode::ERROR_CMD_PARAM, *reason)};
            else
                out = writeOne(name, name, std::get<Pattern>(read));
        }
        if (out.failure && !firstFailure) firstFailure = out.failure;
        if (out.stop) break;
    }
    return firstFailure ? firstFailure : okRet();
}

// ---- reading back -------------------------------------------------------------------------------

RetPtr SurfaceController::getRISPattern(const std::vector<std::string>& keys) {
    Map read;
    RetPtr firstFailure;
    const bool fromDevice = fwVer() >= textWritesFrom();
    for (const std::string& key : keys) {
        // Modules refused or read from the host's copy send nothing (see setRISPattern).
        support::checkInterrupt();
        RetPtr failure;
        const ModuleConfig* config = configOf(key);
        if (!config) {
            failure =
                refuse(RetCode::ERROR_INVALID_PARAMETER, "Invalid module number: " + key + ".");
        } else if (!fromDevice) {
            auto cached = std::find_if(pattern_.begin(), pattern_.end(),
                                       [&](const auto& e) { return e.first == key; });
            if (cached == pattern_.end() || cached->second.empty())
                failure =
                    refuse(RetCode::ERROR_RIS_MODULE, "No pattern of module " + key + " is known");
            else
                read.set(key, patternValue(cached->second));
        } else {
            linkhub::Reply r = sendEntry("_getPatternDirect", {Value(key)});
            if (!r.isOk()) {
                failure = std::move(r).toRet();
            } else {
                auto p = patternFromHex(qrndev::replyStr(r), config->antennaSize[0],
                                        config->antennaSize[1], config->driverSize[1]);
                if (const std::string* reason = std::get_if<std::string>(&p)) {
                    failure = refuse(RetCode::ERROR_RIS_MODULE,
                                     "Invalid pattern of module " + key + ": " + *reason);
                } else {
                    read.set(key, patternValue(std::get<Pattern>(p)));
                    setCached(key, std::get<Pattern>(std::move(p)));
                }
            }
        }
        if (failure && !firstFailure) firstFailure = failure;
    }
    // One pattern read is the data itself; none, or several, a map.
    Value data;
    if (read.size() == 1)
        data = std::move(read.items.front().value);
    else
        data = Value(std::move(read));
    if (firstFailure) return makeRet(firstFailure->RetCode, firstFailure->RetMsg, std::move(data));
    return okRet(std::move(data));
}

// ---- module numbers and the controller's pattern text -------------------------------------------

RetPtr SurfaceController::validateModuleNumber(const support::Whole& moduleNumber) const {
    if (configOf(moduleNumber.text())) return okRet();
    return refuse(RetCode::ERROR_INVALID_PARAMETER,
                  "Invalid module number: " + moduleNumber.text() + ".");
}

PatternOrRefusal SurfaceController::hexPatternToIntMatrix(const support::Whole& moduleNumber,
                                                          std::string_view hex) const {
    RetPtr valid = validateModuleNumber(moduleNumber);
    if (!valid->ok()) return valid;
    const ModuleConfig& config = *configOf(moduleNumber.text());
    auto p =
        patternFromHex(hex, config.antennaSize[0], config.antennaSize[1], config.driverSize[1]);
    if (const std::string* reason = std::get_if<std::string>(&p))
        return refuse(RetCode::ERROR_INVALID_PARAMETER,
                      "Invalid pattern text of module " + moduleNumber.text() + ": " + *reason);
    return std::get<Pattern>(std::move(p));
}

}  // namespace quelvor::surfacectl
