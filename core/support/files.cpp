// The file helpers on POSIX systems: the atomic write, the reader of every file the library
// reads, appending without following a link, and the path forms of os.path and pathlib.
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "support/blocking.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {
OSError osErrorFromErrnoAt(int errnum, const std::filesystem::path& path) {
    return OSError(errnum, std::string(std::strerror(errnum)) + ": '" + path.string() + "'");
}
}  // namespace

int writeFully(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

OSError osErrorAt(int errnum, const std::filesystem::path& path) {
    return osErrorFromErrnoAt(errnum, path);
}
namespace {

// Removes the temporary files of earlier saves of path whose process is gone: a save that was
// killed leaves its temporary file, and the next save of the same file takes it away. Files of
// a process that still runs (this one, or another saving the same file) stay.
void removeStaleTempFiles(const std::filesystem::path& dir, const std::string& prefix) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        std::optional<long> owner = tempFileOwner(e->d_name, prefix);
        if (!owner) continue;
        const bool gone =
            *owner == 0 || (::kill(static_cast<pid_t>(*owner), 0) != 0 && errno == ESRCH);
        if (gone) stale.emplace_back(e->d_name);
    }
    ::closedir(d);
    for (const std::string& name : stale) {
        struct stat st{};
        // Only regular files: never follow a link planted under such a name.
        if (::lstat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink((dir / name).c_str());
    }
}

// The permission bits that a file replacing the one at path takes: those of the regular file
// at the name itself. A link there has none to give (what it names is not the file replaced),
// and the set-user, set-group and sticky bits are never carried to a new file.
std::optional<mode_t> permissionsOf(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 0777;
}

// Renames from, a finished file, over path; removes from and throws OSError when it fails.
void moveOver(const std::filesystem::path& from, const std::filesystem::path& path) {
    if (::rename(from.c_str(), path.c_str()) == 0) return;
    const int err = errno;
    ::unlink(from.c_str());
    throw osErrorFromErrnoAt(err, path);
}

}  // namespace

void writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = "." + path.filename().string() + ".tmp";
    removeStaleTempFiles(dir, prefix);
    std::random_device rd;
    std::string tmpName =
        prefix + "-" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(rd());
    std::filesystem::path tmp = dir / tmpName;

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw osErrorFromErrnoAt(errno, path);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    };
    // A file rewritten keeps its permission bits (a kit file made private stays private); they
    // are set, once, before any byte is written, so the new contents are never more open than
    // the old.
    if (const auto mode = permissionsOf(path); mode && ::fchmod(fd, *mode) != 0) fail(errno);
    if (int err = writeFully(fd, data)) fail(err);
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    }
    moveOver(tmp, path);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& path) {
    if (const auto mode = permissionsOf(path); mode && ::chmod(from.c_str(), *mode) != 0) {
        const int err = errno;
        ::unlink(from.c_str());
        throw osErrorFromErrnoAt(err, path);
    }
    moveOver(from, path);
}

namespace {

// Writes to what stands at path and is no regular file (a pipe, a device, a terminal), as
// open(path, "w") and a write would, but without holding the interpreter: nothing blocks, a pipe
// that no one reads yet is waited for and a full one drained, in slices that see Ctrl-C.
void writeToOther(const std::filesystem::path& path, bool pipe, std::string_view data) {
    BlockingRegion region;
    int fd;
    for (;;) {
        fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (!(pipe && errno == ENXIO)) throw osErrorFromErrnoAt(errno, path);
        ::usleep(10000);  // no reader yet
        checkInterrupt();
    }
    auto fail = [&](int err) {
        ::close(fd);
        throw osErrorFromErrnoAt(err, path);
    };
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) fail(errno);
        pollfd room{fd, POLLOUT, 0};
        if (::poll(&room, 1, kInterruptPollMs) < 0 && errno != EINTR) fail(errno);
        try {
            checkInterrupt();
        } catch (const Interrupted&) {
            ::close(fd);
            throw;
        }
    }
    if (::close(fd) != 0) throw osErrorFromErrnoAt(errno, path);
}

}  // namespace

void writeFileReplacing(const std::filesystem::path& path, std::string_view data) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        writeToOther(path, S_ISFIFO(st.st_mode), data);
        return;
    }
    std::error_code ec;
    // A link is followed, so the file it names is replaced and the link stays.
    std::filesystem::path target =
        std::filesystem::is_symlink(path, ec) ? std::filesystem::canonical(path, ec) : path;
    if (ec) target = path;
    writeFileAtomic(target, data);
}

std::pair<int, std::filesystem::path> createUniqueFile(const std::filesystem::path& dir,
                                                       std::string_view prefix,
                                                       std::string_view suffix) {
    std::string pattern = (dir / (std::string(prefix) + "XXXXXX" + std::string(suffix))).string();
    int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw osErrorFromErrno(errno);
    return {fd, std::filesystem::path(pattern)};
}

int closeFile(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

namespace {

// A regular file of this user's own.
bool isOwnRegularFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// What openForAppendNoFollow takes as an earlier file of our own: one that only its name
// reaches, so that no other name planted beforehand leads to it.
bool isOwnFile(const struct stat& st) {
    return isOwnRegularFile(st) && st.st_nlink == 1;
}

// A folder in which no other user can put, rename or remove an entry of this user's or root's:
// one that only its owner can write, or root's with the sticky bit (as /tmp), where only an
// entry's owner (or root) may rename or remove it.
bool keepsOwnEntries(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_uid == 0 && (st.st_mode & S_ISVTX));
}

// How a folder on a linked folder's way is opened: never through a link at its name, and, where
// the system can, with the right to search it alone (nothing in it is read).
#ifdef O_PATH
constexpr int kWayFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kWayFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
// The links one way may pass before it is given up (ELOOP), as the system's own walk.
constexpr int kMaxWayLinks = 40;

// The folders of a way from the root down, each open, with its entry's name in the folder
// before it and its whole name as reached (the links before it resolved). Closes what it still
// holds.
class Way {
public:
    struct Folder {
        int fd;
        std::string entry;
        std::filesystem::path name;
        struct stat st;
    };
    Way() = default;
    Way(const Way&) = delete;
    Way& operator=(const Way&) = delete;
    ~Way() { keep(0); }
    void push(int fd, std::string entry, const struct stat& st) {
        std::filesystem::path name = folders_.empty() ? "/" : folders_.back().name / entry;
        folders_.push_back({fd, std::move(entry), std::move(name), st});
    }
    // Closes every folder after the first count.
    void keep(std::size_t count) {
        for (; folders_.size() > count; folders_.pop_back()) ::close(folders_.back().fd);
    }
    std::size_t size() const { return folders_.size(); }
    const Folder& operator[](std::size_t i) const { return folders_[i]; }
    const Folder& last() const { return folders_.back(); }
    // The last folder's descriptor, left open for the caller.
    int release() {
        const int fd = folders_.back().fd;
        folders_.pop_back();
        return fd;
    }

private:
    std::vector<Folder> folders_;
};

// The text of the link name in the folder dirFd; nothing, with errno telling why, when it
// cannot be read.
std::optional<std::string> readLinkAt(int dirFd, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), text.data(), text.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);  // perhaps cut: read again into more room
    }
}

// The names of path, in order, without empty and "." parts ("a//./b/" gives a, b).
std::vector<std::string> namesOf(const std::string& path) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i <= path.size();) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        if (std::string part = path.substr(i, slash - i); !part.empty() && part != ".")
            names.push_back(std::move(part));
        i = slash + 1;
    }
    return names;
}

// The folder dir, a link or reached through one, opened as FolderLink::FollowOwn takes it. Its
// way is walked from the root one entry at a time: each opened within the folder before it
// without following a link (openat, O_NOFOLLOW) and looked at on its descriptor, each link on
// it read and followed here, so the folder given is the one whose way was checked, whatever is
// swapped meanwhile. Every entry on the way, folder or link, must be this user's or root's;
// every folder it passes must keep them (keepsOwnEntries); the folder reached must be writable
// by its owner alone, as the files in it are made and renamed later. Throws LinkedFolder naming
// the first entry that fails and why, or path's OSError when the way cannot be walked (a
// missing entry, a folder that cannot be searched, too many links).
int openFolderByOwnWay(const std::filesystem::path& dir, const std::filesystem::path& path) {
    // Owned by this user or by root: what no other user can change.
    const uid_t me = ::geteuid();
    const auto own = [me](const struct stat& st) { return st.st_uid == me || st.st_uid == 0; };
    const auto refuse = [&dir](const std::filesystem::path& at, const char* what) {
        throw LinkedFolder(dir, "'" + pathToUtf8(at) + "' on its way " + what);
    };
    const auto fail = [&path](int err) { throw osErrorFromErrnoAt(err, path); };
    Way way;
    const auto enter = [&](int fd, std::string entry) {
        struct stat st{};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            fail(err);
        }
        way.push(fd, std::move(entry), st);
        if (!own(st)) refuse(way.last().name, "belongs to another user");
    };
    if (const int fd = ::open("/", kWayFlags); fd >= 0)
        enter(fd, "");
    else
        fail(errno);
    const std::filesystem::path whole =
        dir.is_absolute() ? dir : pathFromUtf8(currentDirectory()) / dir;
    std::vector<std::string> ahead = namesOf(whole.string());  // the next name last
    std::reverse(ahead.begin(), ahead.end());
    for (int links = 0; !ahead.empty();) {
        const std::string name = std::move(ahead.back());
        ahead.pop_back();
        if (name == "..") {
            way.keep(std::max<std::size_t>(way.size() - 1, 1));  // the root's parent is itself
            continue;
        }
        const Way::Folder& here = way.last();
        if (!keepsOwnEntries(here.st)) refuse(here.name, "can be written by other users");
        if (const int fd = ::openat(here.fd, name.c_str(), kWayFlags); fd >= 0) {
            enter(fd, name);
            continue;
        }
        // No folder: a link (ELOOP, or ENOTDIR as O_DIRECTORY looks at the link itself) is
        // followed when it is this user's or root's; anything else ends the way.
        const int err = errno;
        const std::filesystem::path at = here.name / name;
        struct stat st{};
        if ((err != ELOOP && err != ENOTDIR) ||
            ::fstatat(here.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(err);
        if (!S_ISLNK(st.st_mode)) {
            if (S_ISDIR(st.st_mode)) fail(err);
            refuse(at, "is no folder");
        }
        if (!own(st)) refuse(at, "is a link of another user");
        if (++links > kMaxWayLinks) fail(ELOOP);
        const std::optional<std::string> target = readLinkAt(here.fd, name);
        if (!target) fail(errno);
        if (target->empty()) fail(ENOENT);
        const std::vector<std::string> names = namesOf(*target);
        std::size_t same = 0;  // the target's first names that the way walked already
        if (target->front() == '/') {
            // From the root again. The folders walked that it names again are kept: none of
            // their entries can have changed meanwhile but by this user or root.
            while (same + 1 < way.size() && same < names.size() &&
                   names[same] == way[same + 1].entry)
                ++same;
            way.keep(same + 1);
        }
        ahead.insert(ahead.end(), names.rbegin(), names.rend() - static_cast<std::ptrdiff_t>(same));
    }
    if ((way.last().st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse(way.last().name, "can be written by other users");
    return way.release();
}

// The folder that holds path, open as a descriptor without following a link at its own name,
// unless folder is FollowOwn and the link's way is one of this user's own.
int openFolderNoFollow(const std::filesystem::path& path, FolderLink folder) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    // A link there fails as ELOOP, or as ENOTDIR since O_DIRECTORY looks at the link itself.
    const int err = errno;
    struct stat st{};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (folder == FolderLink::FollowOwn) return openFolderByOwnWay(dir, path);
        throw LinkedFolder(dir);
    }
    throw osErrorFromErrnoAt(err, path);
}

// openForAppendNoFollow of name in the folder dirFd (AT_FDCWD: name is the whole path).
int openAppendAt(int dirFd, const char* name, const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    int fd = ::openat(dirFd, name, kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw osErrorFromErrnoAt(errno, path);
    // The name exists: a link, a pipe or a device there is refused unopened (opening a device
    // may act on it); a folder fails to open for writing.
    struct stat st{};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw osErrorFromErrnoAt(errno, path);
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) throw osErrorFromErrnoAt(EEXIST, path);
    // Something else may stand there by now: a link fails to open (O_NOFOLLOW), the open never
    // waits, and what was opened must be a file of our own that only this name reaches.
    fd = ::openat(dirFd, name, kFlags | O_NONBLOCK);
    if (fd < 0) throw osErrorFromErrnoAt(errno == ELOOP ? EEXIST : errno, path);
    if (::fstat(fd, &st) != 0 || !isOwnFile(st)) {
        ::close(fd);
        throw osErrorFromErrnoAt(EEXIST, path);
    }
    return fd;
}

}  // namespace

int openForAppendNoFollow(const std::filesystem::path& path, FolderLink folder) {
    if (folder == FolderLink::Follow) return openAppendAt(AT_FDCWD, path.c_str(), path);
    const int dirFd = openFolderNoFollow(path, folder);
    try {
        const int fd = openAppendAt(dirFd, path.filename().c_str(), path);
        ::close(dirFd);
        return fd;
    } catch (...) {
        ::close(dirFd);
        throw;
    }
}

bool isOwnFileAt(int fd, const std::filesystem::path& path, FolderLink folder) {
    struct stat opened{}, named{};
    if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
    if (!isOwnRegularFile(named) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return false;
    if (folder == FolderLink::Follow) return true;
    const std::filesystem::path dir = path.parent_path();
    struct stat st{};
    if (dir.empty()) return true;
    if (::lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    // A linked folder, its way walked again only where one stands: the common case pays nothing.
    if (folder != FolderLink::FollowOwn) return false;
    try {
        ::close(openFolderByOwnWay(dir, path));
        return true;
    } catch (const OSError&) {
        return false;  // refused, or no way there now: the file is no longer one it takes
    }
}

std::optional<EntryMark> entryMarkAt(const std::filesystem::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return EntryMark{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::uint64_t>(st.st_nlink),
                     static_cast<std::uint32_t>(st.st_mode), static_cast<std::uint32_t>(st.st_uid)};
}

bool isRegularFile(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

const char* const kNullDevice = "/dev/null";

int openNullDevice() {
    int fd = ::open(kNullDevice, O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw osErrorFromErrnoAt(errno, kNullDevice);
    return fd;
}

std::optional<std::uint64_t> statSize(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

ReadableFile::ReadableFile(const std::filesystem::path& path) : path_(path) {
    BlockingRegion unlocked;
    // What the name holds now: anything but a regular file is refused unopened (opening a
    // device may act on it, opening a pipe would wait for a writer).
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw osErrorFromErrnoAt(errno, path);
    if (!S_ISREG(st.st_mode)) throw NotRegularFile(path, S_ISDIR(st.st_mode));
    // Something else may stand at the name by now: the open does not wait for it, and the kind
    // of what was opened is what counts.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw osErrorFromErrnoAt(errno, path);
    const auto refuse = [&](int err, bool notRegular) {
        ::close(fd_);
        fd_ = -1;
        if (notRegular) throw NotRegularFile(path, S_ISDIR(st.st_mode));
        throw osErrorFromErrnoAt(err, path);
    };
    if (::fstat(fd_, &st) != 0) refuse(errno, false);
    if (!S_ISREG(st.st_mode)) refuse(0, true);
    // Reads of a regular file wait for its data as usual (some file systems heed the flag).
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse(errno, false);
    size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

ReadableFile::~ReadableFile() {
    if (fd_ >= 0) ::close(fd_);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)), size_(other.size_), fd_(std::exchange(other.fd_, -1)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(other.path_);
        size_ = other.size_;
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::size_t ReadableFile::readAt(std::uint64_t pos, char* buf, std::size_t len) {
    BlockingRegion unlocked;
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::pread(fd_, buf + done, len - done, static_cast<off_t>(pos + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw osErrorFromErrnoAt(errno, path_);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!name.empty() && name.front() == '/') return name;
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string absolutePath(std::string_view path) {
    std::string base = (!path.empty() && path.front() == '/') ? "" : currentDirectory();
    std::string out = base == "/" ? "" : base;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(i, slash - i);
        if (!part.empty() && part != ".") {
            out += "/";
            out += part;
        }
        i = slash + 1;
    }
    return out.empty() ? std::string("/") : out;
}

void makeDirectories(const std::string& path) {
    namespace fs = std::filesystem;
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t cut = p.find_last_of('/');
    if (cut != std::string::npos && cut > 0) {
        std::string head = p.substr(0, cut);
        std::error_code ec;
        if (!fs::exists(head, ec)) makeDirectories(head);
    }
    if (::mkdir(p.c_str(), 0777) == 0) return;
    int err = errno;
    std::error_code ec;
    if (fs::is_directory(p, ec)) return;
    throw OSError(err, std::string(std::strerror(err)) + ": " + strRepr(p));
}

}  // namespace quelvor::support
