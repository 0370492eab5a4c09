// The package's logging configuration. It is data only (JSON, checked as the link service's
// configuration files are, so nothing in it can run code), and only adds its handlers to its
// loggers (support::addLogHandlers); its log files go into the process-wide log folder
// registered in _Utils, written by a rotating file handler that opens them through openLogFile.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace quelvor::qrnlogging {

// A log file of the configuration as its handler opens it.
struct LogFileOpening {
    int fd = -1;          // the file open for appending; the null device when it was refused
    std::string refusal;  // when refused, the line that says why and that its lines are dropped
    std::string notice;   // the line for standard error, if any (LogFileWatch::open)
};

// Opens a log file for appending without following a link at its name
// (support::openForAppendNoFollow), nor one at its folder's whose way is not this user's own
// (support::FolderLink::FollowOwn: from the root down, every folder and link this user's or
// root's, and no folder on it that another user could change; the refusal names the entry
// that failed and why): a link planted at either, or anything else that is not a file of this
// user's own, is refused, so no log line reaches a file outside the log folder.
// A refusal, like any other failure to open, comes back as its text with the null device in
// place of the file, so that a script goes on without the file. Never waits on what stands at
// the name (a pipe). Throws OSError only when the null device cannot be opened either.
LogFileOpening openLogFile(const std::string& path);

// True while fd writes the file at path and that file is still one openLogFile took: of this
// user's own, in a folder it takes (a second name given to the open file changes nothing). The
// check before each record; false for fd -1 (a stream without a descriptor).
bool writesLogFileAt(const std::string& path, int fd);

// The state of one handler's log file across its opens: a refused file is tried again, and
// standard error gets one line when the file stops being written and one when it resumes.
class LogFileWatch {
public:
    // How long a refused file that nothing changed at is left before it is tried again.
    static constexpr double kRetrySeconds = 1.0;

    // Opens the file at path (openLogFile), at the handler's first open and at every one after.
    // The notice is the refusal when the file stops being written (the first open refused, or
    // a file written until now refused), the line that it is written again when a refused file
    // is taken, and nothing otherwise (a file refused again stays quiet).
    LogFileOpening open(const std::string& path);

    // Asked only for a stream the handler opened (one the script gave it is never let go of),
    // before a record that writesLogFileAt(path, fd) did not pass (its answer is taken as
    // given): true when the handler must let that stream (written through fd) go and open the
    // file again. For the null device of this watch's refusal: when what stands at
    // path changed since the refusal (another entry, or one of another kind, owner or number of
    // names), else kRetrySeconds after the last try (support::Clock), or at once when the name
    // changed while it was tried; this costs a look at the name and at the clock, and opens
    // nothing. For any other descriptor: when it has a regular file open, which is then no
    // longer the one at path, or no longer one openLogFile would take (deleted, renamed away,
    // replaced, its folder replaced by a link whose way is not this user's own), so that lines
    // never go past the size limit into a file nobody sees, nor a rotation renames what is not
    // ours; a pipe or a device is left alone.
    bool mustReopen(const std::string& path, int fd);

private:
    bool refused_ = false;                         // the last open was refused
    int nullFd_ = -1;                              // the null device that open handed out then
    std::optional<support::EntryMark> refusedAt_;  // the entry at the name after that open
    double nextTry_ = 0;                           // support::Clock::monotonic()
};

class QRNLogging {
public:
    // The configuration as JSON text, with every relative handler file name placed in logDir;
    // the loggers named in deviceLoggers write to the log file as the library's named loggers do.
    static std::string configText(const std::string& logDir,
                                  const std::vector<std::string>& deviceLoggers = {});
    // Adds the configuration's handlers, writing into the log folder registered now, to its
    // loggers and those of every registered device class. Applied again, a logger gets no
    // second handler; the handlers made for another log folder are taken off and closed.
    void applyLogger() const;
    // Whether a logger is one of the package's own: a logger the configuration names (the
    // library's named loggers) or one of the device classes' loggers. The tools' console writes
    // the package's records in the package's log form and a script's own as logging writes them.
    static bool isPackageLogger(std::string_view name);
};

}  // namespace quelvor::qrnlogging
