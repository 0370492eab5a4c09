// Construction of the service, its working folders and the version query.
#include "frontdesk/service.h"
#include "support/console.h"
#include "support/files.h"
#include "support/pytext.h"

namespace quelvor::frontdesk {

using commonkit::makeRet;
using commonkit::okRet;
using qrnpublic::RetCode;

namespace {

// The folder names that construct joins under the working root; setRootDirectory takes its folders
// from the request instead.
constexpr const char* kFilesDir = "files";
constexpr const char* kLogDir = "quelvor_log";

// Replaces every backslash with a forward slash and leaves all other characters as they are.
std::string forwardSlashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string shown(const std::string& folder) {
    return forwardSlashes(support::absolutePath(folder));
}

void printLine(const std::string& line) {
    support::writeStdout(line + "\n");
}

}  // namespace

// ---- construction -----------------------------------------------------------------------------

void Service::construct(const ConstructRequest& request) {
    // Cleared first, so that every early return below leaves the service marked as not running.
    state_.set(Field::Running, false);
    const Value version = host_.packageVersion();
    state_.set(Field::Version, version);
    // workingRoot is optional and may itself return nothing; in both cases the root falls back to
    // the current directory.
    std::optional<std::string> given = request.workingRoot ? request.workingRoot() : std::nullopt;
    const std::string root = given ? support::absolutePath(*given) : support::currentDirectory();
    const std::string files = support::joinPath(root, kFilesDir);
    const std::string logs = support::joinPath(root, kLogDir);
    // The three fields are stored before the folders are made, so getRootDirectory reports these
    // paths even when a later step stops construction.
    state_.set(Field::WorkingRoot, root);
    state_.set(Field::FilesDir, files);
    state_.set(Field::LogDir, logs);
    // A service that cannot make or register its folders stops here: `running` stays false.
    if (!createDirectory(files) || !createDirectory(logs)) return;
    try {
        host_.registerFolders(root, files, logs);
    } catch (const std::exception& e) {
        // Only an ordinary ValueError from registration is reported and ends construction quietly;
        // any other exception leaves construct.
        if (!host_.isOrdinary(e) || host_.kind(e) != PyErrorKind::ValueError) throw;
        // Printed rather than logged, since the service log is only made below.
        printLine("Error setting root directories: " + textOf(host_.value(e)));
        return;
    }
    host_.applyLoggingConfiguration();
    if (request.webClient)
        state_.makeLog("FrontDeskJson", request.webClientId);
    else
        state_.makeLog("FrontDesk", Value());
    ServiceLog& log = requireLog();
    // Web or local is chosen by the callback, while webClient above only chose the log's name; the
    // two flags are independent.
    const bool web = !request.webCallback.isNone();
    log.log(LogLevel::INFO,
            "========= QVLService v%s - %s =========", {version, Value(web ? "web" : "local")});
    log.log(LogLevel::INFO, "Working Root directory: %s", {Value(shown(root))});
    log.log(LogLevel::INFO, "Files        directory: %s", {Value(shown(files))});
    log.log(LogLevel::INFO, "Log file     directory: %s", {Value(shown(logs))});
    // Running becomes true only after the banner lines. The link, client id, empty scan
    // information and device map are set up after it.
    state_.set(Field::Running, true);
    log.log(LogLevel::INFO, "Init successfully");
    if (web)
        state_.makeWebLink(request.webCallback, request.webClientId);
    else
        state_.makeLocalLink();
    state_.set(Field::WebClientId, request.webClientId);
    state_.set(Field::ScanInfo, Value(Map{}));
    state_.makeDeviceMap();
}

// Makes the folder together with any missing parents. Only support's Error is caught: it is logged
// when a log exists yet, printed in any case, and reported as false. Other exceptions pass
// through.
bool Service::createDirectory(const std::string& directory) {
    try {
        support::makeDirectories(directory);
        return true;
    } catch (const Error& e) {
        if (ServiceLog* log = state_.log())
            log->failure("Error creating directory '%s': %s", {Value(directory), Value(e.text())},
                         e);
        printLine("Wrong permission to create " + shown(directory) +
                  "! please check your permission -> init failed");
        return false;
    }
}

// ---- folders ------------------------------------------------------------------------------------

RetPtr Service::getRootDirectory() {
    // Reads the three fields as they stand, so after a failed registration in setRootDirectory it
    // returns the new folders.
    Map folders;
    folders.set(Value("root_directory"), state_.get(Field::WorkingRoot));
    folders.set(Value("files_dir"), state_.get(Field::FilesDir));
    folders.set(Value("log_dir"), state_.get(Field::LogDir));
    return okRet(Value(std::move(folders)));
}

RetPtr Service::setRootDirectory(const FolderRequest& request) {
    ServiceLog& log = requireLog();
    try {
        std::optional<std::string> base = request.baseDir();
        const std::string root = base ? support::absolutePath(*base) : support::currentDirectory();
        const std::string files = request.filesDir(root);
        const std::string logs = request.logDir(root);
        // The files folder comes first; when it fails, the log folder is never attempted and the
        // fields are left untouched.
        if (!createDirectory(files))
            return makeRet(RetCode::ERROR, "Failed to create files directory: " + files);
        if (!createDirectory(logs))
            return makeRet(RetCode::ERROR, "Failed to create log directory: " + logs);
        // The old values are taken before the fields change, for the "old -> new" lines logged
        // below.
        const Value oldRoot = state_.get(Field::WorkingRoot);
        const Value oldFiles = state_.get(Field::FilesDir);
        const Value oldLogs = state_.get(Field::LogDir);
        state_.set(Field::WorkingRoot, root);
        state_.set(Field::FilesDir, files);
        state_.set(Field::LogDir, logs);
        try {
            host_.registerFolders(root, files, logs);
        } catch (const std::exception& e) {
            if (!host_.isOrdinary(e) || host_.kind(e) != PyErrorKind::ValueError) throw;
            // The fields keep the new folders.
            const std::string msg = "Error updating root directories: " + textOf(host_.value(e));
            log.failure(msg, {}, e);
            return makeRet(RetCode::ERROR, msg);
        }
        log.log(LogLevel::INFO, "Directories updated:");
        log.log(LogLevel::INFO, "  Root directory: %s -> %s", {oldRoot, Value(root)});
        log.log(LogLevel::INFO, "  Files dir: %s -> %s", {oldFiles, Value(files)});
        log.log(LogLevel::INFO, "  Log dir: %s -> %s", {oldLogs, Value(logs)});
        // The reply carries the fields just set, read back through getRootDirectory.
        return getRootDirectory();
    } catch (const std::exception& e) {
        // This also catches an ordinary non-ValueError rethrown by the inner handler. Such a
        // registration error ends here under "Error setting working directories". Non-ordinary
        // exceptions propagate.
        if (!host_.isOrdinary(e)) throw;
        const std::string msg = "Error setting working directories: " + textOf(host_.value(e));
        log.failure(msg, {}, e);
        return makeRet(RetCode::ERROR, msg);
    }
}

// The version stored once during construct; it is not asked of the host again.
RetPtr Service::queryQuelvorVer() {
    return okRet(state_.get(Field::Version));
}

}  // namespace quelvor::frontdesk
