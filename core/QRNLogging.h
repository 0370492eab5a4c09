// The package's logging configuration. It is data only (JSON, applied through the same checked
// loader as the link service's configuration files, so nothing in it can run code); its log
// files go into the process-wide log folder registered in _Utils, written by a rotating file
// handler that opens them through openLogFile.
#pragma once

#include <string>
#include <vector>

namespace quelvor::qrnlogging {

// A log file of the configuration as its handler opens it.
struct LogFileOpening {
    int fd = -1;          // a descriptor open for appending, when the file could be taken
    std::string refusal;  // else the line that says why not and that its log lines are dropped
};

// Opens a log file for appending without following a link at its name
// (support::openForAppendNoFollow): a link planted there, or anything else that is not a file of
// this user's own, is refused, so no log line reaches a file outside the log folder. Nothing is
// thrown: a refusal, like any other failure to open, comes back as its text, so that a script
// goes on without the file (its handler drops the lines and says so once on standard error).
LogFileOpening openLogFile(const std::string& path);

class QRNLogging {
public:
    // The configuration as JSON text, with every relative handler file name placed in logDir;
    // the loggers named in deviceLoggers write to the log file as the library's named loggers do.
    static std::string configText(const std::string& logDir,
                                  const std::vector<std::string>& deviceLoggers = {});
    // Applies the configuration with the log folder registered now, for the loggers of every
    // registered device class.
    void applyLogger() const;
};

}  // namespace quelvor::qrnlogging
