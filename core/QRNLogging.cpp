// The package's logging configuration: one log file for the library's named loggers and the
// device objects' loggers, and one for the web service's records, which carry the web client's
// id; the handler of both opens its file through openLogFile. It is added to the process's
// logging (support::addLogHandlers): its handlers go onto its loggers, beside any the script
// put there, and nothing else changes, so every handler the script set up, before or after the
// service, stays in place and open. Logger levels are left to the script (nothing here sets
// one), and the root logger is not named; every logger propagates to it, so a handler the
// script puts there (logging.basicConfig) shows every line once. Text without a UTF-8 form (a
// lone surrogate in a serial number, say) is written as its backslash escape, as the file handler
// of logging.basicConfig writes it, so no record is lost to an encoding error. Both files are
// written by the package's formatter (_LogFormatter): every control character of a record's
// fields is written as its backslash escape (support::escapeLogText), so no text from outside
// (a device's reply, a caller's name) begins a line; the line breaks of the library's own
// messages on several lines (support::LogLines) and tracebacks are kept.
#include "QRNLogging.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commonkit.h"
#include "qrndev/registry.h"
#include "support/clock.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"

namespace quelvor::qrnlogging {

namespace {

constexpr const char* kConfig = R"({
  "version": 1,
  "formatters": {
    "standard": {"class": "quelvor._native.QRNLogging._LogFormatter",
                 "format": "%(asctime)s - %(name)s [%(levelname)s] %(message)s"},
    "web": {"class": "quelvor._native.QRNLogging._LogFormatter",
            "format": "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s"}
  },
  "handlers": {
    "file": {"class": "quelvor._native.QRNLogging._LogFileHandler", "filename": "quelvor.log",
             "maxBytes": 10485760, "backupCount": 5, "encoding": "utf-8",
             "errors": "backslashreplace", "formatter": "standard", "level": "DEBUG"},
    "webfile": {"class": "quelvor._native.QRNLogging._LogFileHandler",
                "filename": "quelvor_web.log",
                "maxBytes": 10485760, "backupCount": 5, "encoding": "utf-8",
                "errors": "backslashreplace", "formatter": "web", "level": "DEBUG"}
  },
  "loggers": {
    "FrontDesk": {"handlers": ["file"]},
    "FrontDeskJson": {"handlers": ["webfile"]},
    "Comm": {"handlers": ["file"]},
    "DFU": {"handlers": ["file"]},
    "FPGA": {"handlers": ["file"]},
    "BeamTbl": {"handlers": ["file"]},
    "CaliTbl": {"handlers": ["file"]},
    "AAKitTbl": {"handlers": ["file"]},
    "UDDeltaTbl": {"handlers": ["file"]},
    "TblDB": {"handlers": ["file"]},
    "BeamMgr": {"handlers": ["file"]}
  }
})";

}  // namespace

LogFileOpening openLogFile(const std::string& path) {
    LogFileOpening opened;
    const std::filesystem::path file = support::pathFromUtf8(path);
    std::string why;
    try {
        opened.fd = support::openForAppendNoFollow(file, support::FolderLink::FollowOwn);
        return opened;
    } catch (const support::LinkedFolder& e) {
        why = "the log folder of '" + path + "' is a link, not followed: " + e.reason();
    } catch (const OSError& e) {
        why = e.errnum() == EEXIST
                  ? "a link, or a file that is not this user's own, stands at '" + path + "'"
                  : e.text();
    }
    opened.refusal = "Log file not opened, its log lines are dropped: " + why;
    opened.fd = support::openNullDevice();
    return opened;
}

bool writesLogFileAt(const std::string& path, int fd) {
    return fd >= 0 &&
           support::isOwnFileAt(fd, support::pathFromUtf8(path), support::FolderLink::FollowOwn);
}

LogFileOpening LogFileWatch::open(const std::string& path) {
    const std::filesystem::path file = support::pathFromUtf8(path);
    // Looked at before the open and, when refused, after it: what changed at the name
    // meanwhile may be fit by now, so the next record tries again.
    const std::optional<support::EntryMark> before = support::entryMarkAt(file);
    LogFileOpening opened = openLogFile(path);
    const bool wasRefused = refused_;
    refused_ = !opened.refusal.empty();
    if (refused_) {
        nullFd_ = opened.fd;
        refusedAt_ = support::entryMarkAt(file);
        nextTry_ = support::Clock::monotonic() + (refusedAt_ == before ? kRetrySeconds : 0.0);
        if (!wasRefused) opened.notice = opened.refusal;
    } else {
        nullFd_ = -1;
        if (wasRefused)
            opened.notice = "Log file opened again, its log lines are written: '" + path + "'";
    }
    return opened;
}

bool LogFileWatch::mustReopen(const std::string& path, int fd) {
    if (fd < 0) return false;
    if (refused_ && fd == nullFd_)
        return support::entryMarkAt(support::pathFromUtf8(path)) != refusedAt_ ||
               support::Clock::monotonic() >= nextTry_;
    // writesLogFileAt said no already: a file of ours that is no longer the one at the name.
    return support::isRegularFile(fd);
}

std::string QRNLogging::configText(const std::string& logDir,
                                   const std::vector<std::string>& deviceLoggers) {
    nlohmann::json cfg = nlohmann::json::parse(kConfig);
    // A device logs through a logger named after its class, with "[sn] " before each message.
    nlohmann::json& loggers = cfg["loggers"];
    for (const std::string& name : deviceLoggers)
        if (!name.empty() && !loggers.contains(name))
            loggers[name] = {{"handlers", nlohmann::json::array({"file"})}};
    for (auto& [name, handler] : cfg["handlers"].items()) {
        if (!handler.contains("filename")) continue;
        std::string file = handler["filename"].get<std::string>();
        if (!file.empty() && file.front() != '/')
            handler["filename"] = logDir + (logDir.ends_with('/') ? "" : "/") + file;
    }
    return cfg.dump();
}

bool QRNLogging::isPackageLogger(std::string_view name) {
    static const std::vector<std::string> named = [] {
        const nlohmann::json cfg = nlohmann::json::parse(kConfig);
        std::vector<std::string> names;
        for (const auto& [logger, entry] : cfg["loggers"].items()) names.push_back(logger);
        return names;
    }();
    if (std::find(named.begin(), named.end(), name) != named.end()) return true;
    const std::vector<std::string> devices = qrndev::deviceLoggerNames();
    return std::find(devices.begin(), devices.end(), name) != devices.end();
}

void QRNLogging::applyLogger() const {
    support::addLogHandlers(
        configText(commonkit::Utils::_get_log_dir(), qrndev::deviceLoggerNames()));
}

}  // namespace quelvor::qrnlogging
