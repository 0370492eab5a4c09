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
    int fd = -1;          // the file open for appending; the null device when it was refused
    std::string refusal;  // when refused, the line that says why and that its lines are dropped
};

// Opens a log file for appending without following a link at its name or at its folder's
// (support::openForAppendNoFollow): a link planted at either, or anything else that is not a
// file of this user's own, is refused, so no log line reaches a file outside the log folder.
// A refusal, like any other failure to open, comes back as its text with the null device in
// place of the file, so that a script goes on without the file (its handler drops the lines
// and says so once on standard error). Throws OSError only when the null device cannot be
// opened either.
LogFileOpening openLogFile(const std::string& path);

// True when a handler that writes its log file at path through fd must open it again
// (openLogFile) before its next line: the file at path is no longer the one fd writes, or no
// longer one that openLogFile would take (deleted, renamed away, replaced by a link or
// anything else, given a second name, its folder replaced by a link). Lines written on would
// go past the size limit into a file nobody sees, or a rotation would rename what is not ours.
// The null device of a refusal is never opened again.
bool logFileReplaced(const std::string& path, int fd);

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
