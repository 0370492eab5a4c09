// The package's logging configuration: one log file for the library's named loggers and the
// device objects' loggers, and one for the web service's records, which carry the web client's
// id; the handler of both opens its file through openLogFile. Logger levels are left to the
// script (nothing here sets one), and the root logger is not touched, so the script's own
// handlers stay in place; every logger propagates to it, so a handler the script puts there
// (logging.basicConfig) shows every line once.
#include "QRNLogging.h"

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "commonkit.h"
#include "qrndev/registry.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"

namespace quelvor::qrnlogging {

namespace {

constexpr const char* kConfig = R"({
  "version": 1,
  "formatters": {
    "standard": {"format": "%(asctime)s - %(name)s [%(levelname)s] %(message)s"},
    "web": {"format": "%(asctime)s - %(name)s [%(levelname)s] [%(user)s] %(message)s"}
  },
  "handlers": {
    "file": {"class": "quelvor._native.QRNLogging._LogFileHandler", "filename": "quelvor.log",
             "maxBytes": 10485760, "backupCount": 5, "encoding": "utf-8",
             "formatter": "standard", "level": "DEBUG"},
    "webfile": {"class": "quelvor._native.QRNLogging._LogFileHandler",
                "filename": "quelvor_web.log",
                "maxBytes": 10485760, "backupCount": 5, "encoding": "utf-8",
                "formatter": "web", "level": "DEBUG"}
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
        opened.fd = support::openForAppendNoFollow(file, support::FolderLink::Refuse);
        return opened;
    } catch (const support::LinkedFolder&) {
        why = "a link stands in for the log folder of '" + path + "'";
    } catch (const OSError& e) {
        why = e.errnum() == EEXIST
                  ? "a link, or a file that is not this user's own, stands at '" + path + "'"
                  : e.text();
    }
    opened.refusal = "Log file not opened, its log lines are dropped: " + why;
    opened.fd = support::openNullDevice();
    return opened;
}

bool logFileReplaced(const std::string& path, int fd) {
    // The file of our own first: that is the common case, and it needs no more.
    return !support::isOwnFileAt(fd, support::pathFromUtf8(path), support::FolderLink::Refuse) &&
           support::isRegularFile(fd);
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

void QRNLogging::applyLogger() const {
    support::applyLogConfigText(
        configText(commonkit::Utils::_get_log_dir(), qrndev::deviceLoggerNames()));
}

}  // namespace quelvor::qrnlogging
