#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "support/errors.h"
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

// The permission bits of the regular file at path (a link followed), when there is one.
std::optional<mode_t> permissionsOf(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return st.st_mode & 07777;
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
    // are set before any byte is written, so the new contents are never more open than the old.
    if (const auto mode = permissionsOf(path); mode && ::fchmod(fd, *mode) != 0) fail(errno);
    if (int err = writeFully(fd, data)) fail(err);
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    }
    replaceFile(tmp, path);
}

void replaceFile(const std::filesystem::path& from, const std::filesystem::path& path) {
    auto fail = [&](int err) {
        ::unlink(from.c_str());
        throw osErrorFromErrnoAt(err, path);
    };
    if (const auto mode = permissionsOf(path); mode && ::chmod(from.c_str(), *mode) != 0)
        fail(errno);
    if (::rename(from.c_str(), path.c_str()) != 0) fail(errno);
}

void writeFileReplacing(const std::filesystem::path& path, std::string_view data) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) throw osErrorFromErrnoAt(errno, path);
        if (int err = writeFully(fd, data)) {
            ::close(fd);
            throw osErrorFromErrnoAt(err, path);
        }
        if (::close(fd) != 0) throw osErrorFromErrnoAt(errno, path);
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

// What openForAppendNoFollow takes as an earlier file of our own.
bool isOwnFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The folder that holds path, open as a descriptor without following a link at its own name.
int openFolderNoFollow(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    // A link there fails as ELOOP, or as ENOTDIR since O_DIRECTORY looks at the link itself.
    const int err = errno;
    struct stat st{};
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw LinkedFolder(dir);
    throw osErrorFromErrnoAt(err, path);
}

// openForAppendNoFollow of name in the folder dirFd (AT_FDCWD: name is the whole path).
int openAppendAt(int dirFd, const char* name, const std::filesystem::path& path) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::openat(dirFd, name, kFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw osErrorFromErrnoAt(errno, path);
    // The name exists: a link there fails to open (O_NOFOLLOW); anything else must be a file
    // of our own that only this name reaches.
    fd = ::openat(dirFd, name, kFlags | O_NONBLOCK);
    if (fd < 0) throw osErrorFromErrnoAt(errno == ELOOP ? EEXIST : errno, path);
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !isOwnFile(st)) {
        ::close(fd);
        throw osErrorFromErrnoAt(EEXIST, path);
    }
    return fd;
}

}  // namespace

int openForAppendNoFollow(const std::filesystem::path& path, FolderLink folder) {
    if (folder == FolderLink::Follow) return openAppendAt(AT_FDCWD, path.c_str(), path);
    const int dirFd = openFolderNoFollow(path);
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
    if (!isOwnFile(named) || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
        return false;
    if (folder == FolderLink::Follow) return true;
    std::filesystem::path dir = path.parent_path();
    struct stat st{};
    return dir.empty() || (::lstat(dir.c_str(), &st) == 0 && !S_ISLNK(st.st_mode));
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

bool isReadable(const std::filesystem::path& path) {
    return ::access(path.c_str(), R_OK) == 0;
}

std::optional<std::uint64_t> statSize(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::FILE* openStdio(const std::filesystem::path& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string readFile(const std::filesystem::path& path) {
    return readFile(path, std::numeric_limits<std::size_t>::max());
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw osErrorFromErrnoAt(errno, path);
    // Read straight into a string of the file's size (one more byte shows the end), growing it
    // only when the file grew meanwhile or has no size (a pipe, a proc file).
    std::string data;
    struct stat st{};
    const std::size_t expected =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    if (expected > maxBytes) {
        ::close(fd);
        throw FileTooLarge(path, maxBytes);
    }
    data.resize(expected > 0 ? expected + 1 : std::size_t{1} << 16);
    std::size_t used = 0;
    while (true) {
        if (used == data.size()) data.resize(data.size() * 2);
        ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw osErrorFromErrnoAt(err, path);
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        if (used > maxBytes) {
            ::close(fd);
            throw FileTooLarge(path, maxBytes);
        }
    }
    ::close(fd);
    data.resize(used);
    if (data.capacity() > 2 * used + 64) data.shrink_to_fit();
    return data;
}

bool fileHolds(const std::filesystem::path& path, std::string_view text) {
    // Anything but a regular file of that size is told apart without opening it (opening a
    // pipe would wait for a writer).
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) != text.size())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<std::size_t>(st.st_size) == text.size();
    // Compared piece by piece, so no copy of a large file is made.
    char buf[1 << 16];
    std::size_t done = 0;
    while (same) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            same = n == 0 && done == text.size();
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        same = got <= text.size() - done && std::memcmp(buf, text.data() + done, got) == 0;
        done += got;
    }
    ::close(fd);
    return same;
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
