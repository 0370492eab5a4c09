// File helpers. Table and export files are written whole to a temporary file in the same
// folder, flushed, then renamed over the old file: a failure never leaves a half-written table.
// Every file the library reads is opened through one reader (ReadableFile), which takes nothing
// but a regular file, never waits at the open and reads with the interpreter released, each
// kind of file within a size limit of its own. Names that come from a device or a caller are
// checked before they become part of a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/errors.h"

namespace quelvor::support {

// Writes data to path atomically; throws OSError (the old file, if any, stays unchanged).
// POSIX: a regular file that is replaced keeps its permission bits (0777; never the set-user,
// set-group or sticky bit), set on the new file before a byte is written; a link at the name is
// replaced by a new file (the file it names stays as it is and lends it no mode); a new file
// gets the default (0644 less the umask). Windows: nothing of the replaced file is carried
// over: the new file has the default attributes and the access list it inherits from its
// folder.
// The temporary file is named ".<name>.tmp-<process id>-<random>"; temporary files of the same
// name that a process which no longer runs left behind (a save killed half-way) are removed
// first.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Moves from, a finished file in path's folder, over path, as an atomic write ends: a regular
// file replaced gives its permission bits to the new one as writeFileAtomic does; at a new name
// or over a link, from keeps its own. Throws OSError, after removing from (the old file, if
// any, stays unchanged).
void replaceFile(const std::filesystem::path& from, const std::filesystem::path& path);

// Writes data to path as opening it for writing would end up, but never half: a regular file
// (or none) is replaced whole through writeFileAtomic, keeping an existing file's permissions
// and a link at the name (the file it names is replaced); a device or a pipe, which cannot be
// replaced, is written directly, without holding the interpreter (a pipe with no reader yet is
// waited for; Ctrl-C ends the wait). Throws OSError, or Interrupted.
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
enum class FolderLink {
    Follow,  // any link
    Refuse,  // none (LinkedFolder)
    // Only a link whose whole way is this user's own: every entry from the root down to the
    // folder it leads to (each folder passed, each link met, at the folder's name or before
    // it) owned by this user or by root; every folder passed writable by no other user (not
    // by its group or by others), unless it is root's with the sticky bit (as /tmp), where no
    // other user can rename or remove an entry of this user's; the folder reached writable by
    // its owner alone. Any other link is refused (LinkedFolder, naming the entry that failed
    // and why). Windows refuses every link there, as Refuse.
    FollowOwn,
};

// Opens path for appending, without following a symbolic link at its name: a new file is
// created exclusively (mode 0644); an existing one is taken only when it is a regular file with
// a single link that this user owns (an earlier file of our own), never a link planted at the
// name, and a pipe or a device there is refused without being opened. With FolderLink::Refuse
// or FollowOwn, a link at the name of the folder that holds it is refused as well
// (LinkedFolder) unless FollowOwn takes it, and the file is opened within the folder found
// there, so that a link put there meanwhile is never followed either; FollowOwn walks a
// linked folder's way itself, one entry at a time from the root, so the folder opened is the
// one whose way was checked. Links before a folder that is no link are followed as ever. Never
// waits (a pipe put at the name meanwhile is opened without waiting for a reader, then refused).
// Gives the descriptor; throws OSError.
int openForAppendNoFollow(const std::filesystem::path& path,
                          FolderLink folder = FolderLink::Follow);

// True while the entry at path (a link not followed) is the file that fd has open and still
// one of this user's own: a regular file that this user owns, however many names it has been
// given since it was opened (the file is the one that was checked at its open), in a folder
// that folder lets stand (no link with FolderLink::Refuse, a link whose way is this user's
// own with FollowOwn, walked again at each call where a link stands). False once the file was
// deleted, renamed away or replaced, or its folder was replaced by a link that is not let
// stand, or the way of its linked folder no longer is this user's own.
bool isOwnFileAt(int fd, const std::filesystem::path& path, FolderLink folder = FolderLink::Follow);

// What stands at a name, as much of it as decides whether openForAppendNoFollow takes it: the
// entry's identity (its device or volume and its number there), its kind and mode bits (POSIX;
// the attributes on Windows), its owner (POSIX) and its number of names.
struct EntryMark {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    std::uint64_t links = 0;
    std::uint32_t mode = 0;
    std::uint32_t owner = 0;
    bool operator==(const EntryMark&) const = default;
};

// The mark of the entry at path, a link at its name not followed (links among its folders
// are); nothing when there is none or it cannot be looked at. Nothing is opened on POSIX.
std::optional<EntryMark> entryMarkAt(const std::filesystem::path& path);

// True when fd has a regular file open (not a device, a pipe or a socket).
bool isRegularFile(int fd);

// A folder that is a symbolic link, where a file is opened with FolderLink::Refuse, or one that
// FollowOwn does not follow (errno ELOOP).
class LinkedFolder : public OSError {
public:
    explicit LinkedFolder(const std::filesystem::path& folder, std::string reason = {});
    // Why FollowOwn refused it: the entry on its way that failed and what is wrong with it
    // ("'/srv/shared' on its way can be written by other users"); empty with Refuse.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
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

// True when something stands at path (a link followed), false when nothing does (no such name,
// or a file where a folder on the way should be); any other failure to look (a link to itself,
// a folder that cannot be searched) raises the OSError reading the name would raise, so that a
// name that cannot be read is never taken for a missing one.
bool pathExists(const std::filesystem::path& path);

// The size stat() gives for any kind of file (nothing is opened); nothing when it fails, with
// errno telling why.
std::optional<std::uint64_t> statSize(const std::filesystem::path& path);

// A regular file open for reading: the one way the library opens a file to read it.
// - Nothing but a regular file is read: a folder, a pipe, a device or a socket at the name is
//   refused with NotRegularFile before a byte is read. The name is looked at first, so a device
//   or a pipe that stands there then is not opened. One put at the name between that look and
//   the open is opened, but the open never waits (POSIX: O_NONBLOCK, which a pipe would
//   otherwise wait in for a writer) and the kind is checked again on the opened descriptor,
//   which is closed unread when it is no regular file: what is read is what was checked.
// - The open and every read run inside a blocking region: the interpreter runs on meanwhile.
// - Reads are bounded by the caller: readAll by a size limit of the file's kind, readAt by the
//   length asked for.
class ReadableFile {
public:
    // Opens path; throws OSError (FileNotFoundError, PermissionError, NotRegularFile ...).
    explicit ReadableFile(const std::filesystem::path& path);
    ~ReadableFile();
    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;

    // The size the file had when it was opened (0 for a file that tells none: a proc file).
    std::uint64_t size() const { return size_; }
    const std::filesystem::path& path() const { return path_; }
    // Reads up to len bytes at pos into buf, fewer only at the end of the file; gives the count.
    // Throws OSError.
    std::size_t readAt(std::uint64_t pos, char* buf, std::size_t len);
    // The whole file, of at most maxBytes: a larger one is refused with FileTooLarge before it
    // is read when its size says so, else once the read passes the limit (never more than
    // maxBytes + 1 bytes are held).
    std::string readAll(std::size_t maxBytes);

private:
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// The size limit of a small settings file that the library reads (a system's release or firewall
// settings, the loader's configuration, a logging configuration): 16 MiB, far above any real
// one (a few KiB).
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} << 20;

// Reads the whole regular file at path, of at most maxBytes (the limit of its kind), through
// ReadableFile; throws OSError (FileTooLarge, NotRegularFile ...).
std::string readFile(const std::filesystem::path& path, std::size_t maxBytes);

// A file beyond the size limit of its kind (errno EFBIG).
class FileTooLarge : public OSError {
public:
    FileTooLarge(const std::filesystem::path& path, std::size_t limit);
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
};

// What stands at a name to be read is no regular file: a folder (errno EISDIR, as reading one
// gives), a pipe, a device or a socket (errno EINVAL, "Not a regular file").
class NotRegularFile : public OSError {
public:
    NotRegularFile(const std::filesystem::path& path, bool isFolder);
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
