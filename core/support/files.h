// File helpers. Table and export files are written whole to a temporary file in the same
// folder, flushed, then renamed over the old file: a failure never leaves a half-written table.
// Names that come from a device or a caller are checked before they become part of a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"

namespace quelvor::support {

// Writes data to path atomically; throws OSError (the old file, if any, stays unchanged).
// A file that is replaced keeps its permissions (POSIX: its mode bits; Windows: its attributes
// and access control list); a new file gets the default (POSIX: 0644 less the umask).
// The temporary file is named ".<name>.tmp-<process id>-<random>"; temporary files of the same
// name that a process which no longer runs left behind (a save killed half-way) are removed
// first.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Moves from, a finished file in path's folder, over path, as an atomic write ends: a file
// replaced keeps its permissions as writeFileAtomic keeps them, a new one keeps from's. Throws
// OSError, after removing from (the old file, if any, stays unchanged).
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& path);

// Writes data to path as opening it for writing would end up, but never half: a regular file
// (or none) is replaced whole through writeFileAtomic, keeping an existing file's permissions
// and a link at the name (the file it names is replaced); a device or a pipe, which cannot be
// replaced, is written directly. Throws OSError.
void writeFileReplacing(const std::filesystem::path& path, std::string_view data);

// The process id that the name of a temporary file of writeFileAtomic carries, when entry is
// one for a target whose temporary names begin with prefix; 0 for the older form without one.
std::optional<long> tempFileOwner(std::string_view entry, std::string_view prefix);

// Creates a new file in dir named prefix + six random characters + suffix (no other file of
// that name exists), open for writing; gives its descriptor and its path. Throws OSError.
std::pair<int, std::filesystem::path> createUniqueFile(const std::filesystem::path& dir,
                                                       std::string_view prefix,
                                                       std::string_view suffix);
// Closes a descriptor of these helpers; 0, or the errno of a failed close.
int closeFile(int fd);

// Whether a link standing in for the folder that holds a file is followed.
enum class FolderLink { Follow, Refuse };

// Opens path for appending, without following a symbolic link at its name: a new file is
// created exclusively (mode 0644); an existing one is taken only when it is a regular file with
// a single link that this user owns (an earlier file of our own), never a link planted at the
// name. With FolderLink::Refuse, a link at the name of the folder that holds it is refused as
// well (LinkedFolder), and the file is opened within the folder found there, so that a link
// put there meanwhile is never followed either. Gives the descriptor; throws OSError.
int openForAppendNoFollow(const std::filesystem::path& path,
                          FolderLink folder = FolderLink::Follow);

// True while the entry at path (a link not followed) is the file that fd has open, and
// openForAppendNoFollow would take it again: a regular file with a single link that this user
// owns, in a folder that is no link when folder is FolderLink::Refuse. False once the file was
// deleted, renamed away or replaced, or a second name was given to it.
bool isOwnFileAt(int fd, const std::filesystem::path& path, FolderLink folder = FolderLink::Follow);

// True when fd has a regular file open (not a device, a pipe or a socket).
bool isRegularFile(int fd);

// A folder that is a symbolic link, where a file is opened with FolderLink::Refuse
// (errno ELOOP).
class LinkedFolder : public OSError {
public:
    explicit LinkedFolder(const std::filesystem::path& folder);
};

// The null device's name (POSIX: /dev/null; Windows: nul).
extern const char* const kNullDevice;
// Opens the null device for writing; throws OSError.
int openNullDevice();

// Writes all of data to a blocking descriptor, resuming after interruptions and short writes.
// Returns 0, or the errno of the write that failed (the descriptor stays open either way).
int writeFully(int fd, std::string_view data);

// The OSError of a failed operation on a file: "[Errno N] <system text>: '<path>'".
OSError osErrorAt(int errnum, const std::filesystem::path& path);

// True when this process may read the file (POSIX: access(R_OK); Windows: it opens for reading).
bool isReadable(const std::filesystem::path& path);
// The size stat() gives for any kind of file; nothing when it fails, with errno telling why.
std::optional<std::uint64_t> statSize(const std::filesystem::path& path);
// fopen() of a path (Windows: of its UTF-16 form); nullptr with errno set when it fails.
std::FILE* openStdio(const std::filesystem::path& path, const char* mode);

// Reads a whole file; throws OSError.
std::string readFile(const std::filesystem::path& path);
// As readFile, for a file that may hold at most maxBytes: a larger one is refused with
// FileTooLarge before it is read (and one that grows beyond it while read, as well).
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);

// A file beyond the size limit of its kind (errno EFBIG).
class FileTooLarge : public OSError {
public:
    FileTooLarge(const std::filesystem::path& path, std::size_t limit);
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
};

// True when the file at path is a regular file holding exactly text; false as well when it
// cannot be read.
bool fileHolds(const std::filesystem::path& path, std::string_view text);

// True when name can stand as one path component: not empty, not "." or "..", no path
// separator, no NUL or other control character.
bool isSafePathComponent(std::string_view name);

// os.getcwd(): the process's current directory; a deleted one raises OSError (FileNotFoundError),
// never a relative name.
std::string currentDirectory();
// os.path.join(dir, name): name as it is when absolute, else dir + "/" + name.
std::string joinPath(const std::string& dir, const std::string& name);
// pathlib's absolute(): a relative path joined to the current directory, "." components and
// repeated or trailing separators dropped, ".." kept, links not resolved ("" gives the current
// directory).
std::string absolutePath(std::string_view path);
// os.makedirs(path, exist_ok=True): makes the folder with every missing parent. Throws OSError
// (FileExistsError, NotADirectoryError, PermissionError ...) as "[Errno N] text: 'path'".
void makeDirectories(const std::string& path);

// Throws ValueError naming `what` when the name is not a safe path component.
void checkPathComponent(std::string_view name, std::string_view what);

}  // namespace quelvor::support
