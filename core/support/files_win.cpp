// The file helpers on Windows. Paths are UTF-16 (the library's UTF-8 texts are converted, never
// read in the ANSI code page) and files are reached through the Win32 calls. A descriptor that
// these helpers hand out (openForAppendNoFollow, createUniqueFile) is a C runtime descriptor over
// the system's handle, in binary mode, so writeFully and closeFile work as on POSIX. An atomic
// write ends with MoveFileExW (replace, write through), Windows' form of rename over a file.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "support/blocking.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pytext.h"
#include "support/win32.h"

namespace quelvor::support {

namespace fs = std::filesystem;
using win32::Handle;

namespace {

OSError osErrorFromErrnoAt(int errnum, const fs::path& path) {
    return OSError(errnum, std::string(std::strerror(errnum)) + ": '" + pathToUtf8(path) + "'");
}

[[noreturn]] void failAt(const fs::path& path) {
    throw win32::osErrorAt(::GetLastError(), path);
}

// Writes all of data to a handle; 0 or the system's error code.
DWORD writeHandle(HANDLE h, std::string_view data) {
    while (!data.empty()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
        if (!::WriteFile(h, data.data(), want, &n, nullptr)) return ::GetLastError();
        data.remove_prefix(n);
    }
    return 0;
}

// A C runtime descriptor that owns the handle from now on.
int descriptorOf(Handle& h, int flags, const fs::path& path) {
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h.get()), flags);
    if (fd < 0) throw osErrorFromErrnoAt(EMFILE, path);
    h.release();
    return fd;
}

bool processGone(long pid) {
    if (pid <= 0) return true;
    Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
}

// Removes the temporary files of earlier saves of a file whose process is gone (see files.cpp).
void removeStaleTempFiles(const fs::path& dir, const std::string& prefix) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((dir / pathFromUtf8(prefix + "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> stale;
    do {
        const std::string name = win32::narrow(found.cFileName);
        std::optional<long> owner = tempFileOwner(name, prefix);
        // Only plain files: never a link or a folder planted under such a name.
        const bool plain =
            !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        if (owner && plain && (*owner == 0 || processGone(*owner)))
            stale.emplace_back(found.cFileName);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& name : stale) ::DeleteFileW((dir / name).c_str());
}

// The security identifiers that count as this user's as a file's owner: the user's own and the
// default owner of what the process creates (the Administrators group for an elevated one).
std::vector<std::vector<unsigned char>> ownSids() {
    std::vector<std::vector<unsigned char>> sids;
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return sids;
    Handle token(raw);
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        ::GetTokenInformation(token.get(), kind, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (!size || !::GetTokenInformation(token.get(), kind, buffer.data(), size, &size))
            continue;
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        std::vector<unsigned char> copy(::GetLengthSid(sid));
        ::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
        sids.push_back(std::move(copy));
    }
    return sids;
}

bool ownedByThisUser(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    for (auto& sid : ownSids()) same = same || (owner && ::EqualSid(owner, sid.data()));
    ::LocalFree(descriptor);
    return same;
}

std::optional<WIN32_FILE_ATTRIBUTE_DATA> attributesOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

bool isDirectory(const fs::path& path) {
    auto a = attributesOf(path);
    return a && (a->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

int writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        const unsigned want = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
        int n = ::_write(fd, data.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int closeFile(int fd) {
    return ::_close(fd) == 0 ? 0 : errno;
}

OSError osErrorAt(int errnum, const fs::path& path) {
    return osErrorFromErrnoAt(errnum, path);
}

void writeFileAtomic(const fs::path& path, std::string_view data) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    const std::string prefix = "." + pathToUtf8(path.filename()) + ".tmp";
    removeStaleTempFiles(dir, prefix);
    std::random_device rd;
    const fs::path tmp = dir / pathFromUtf8(prefix + "-" + std::to_string(::GetCurrentProcessId()) +
                                            "-" + std::to_string(rd()));
    Handle h(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) throw win32::osErrorAt(::GetLastError(), path);
    auto fail = [&](DWORD err) {
        h.reset();
        ::DeleteFileW(tmp.c_str());
        throw win32::osErrorAt(err, path);
    };
    if (DWORD err = writeHandle(h.get(), data)) fail(err);
    if (!::FlushFileBuffers(h.get())) fail(::GetLastError());
    h.reset();
    replaceFile(tmp, path);
}

void replaceFile(const fs::path& from, const fs::path& path) {
    // The new file takes the old one's place in one step. A file made in the folder inherits the
    // folder's access control list, which is what a file's mode is on Windows, so nothing else is
    // carried over (ReplaceFileW would, but leaves a file of its own behind on some systems).
    if (::MoveFileExW(from.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return;
    DWORD err = ::GetLastError();
    ::DeleteFileW(from.c_str());
    throw win32::osErrorAt(err, path);
}

void writeFileReplacing(const fs::path& path, std::string_view data) {
    // A device (NUL, a console) cannot be replaced: it is written directly.
    Handle probe(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (probe && ::GetFileType(probe.get()) != FILE_TYPE_DISK) {
        probe.reset();
        Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) failAt(path);
        if (DWORD err = writeHandle(h.get(), data)) throw win32::osErrorAt(err, path);
        return;
    }
    probe.reset();
    // A link is followed, so the file it names is replaced and the link stays.
    std::error_code ec;
    fs::path target = fs::is_symlink(path, ec) ? fs::canonical(path, ec) : path;
    if (ec) target = path;
    writeFileAtomic(target, data);
}

std::pair<int, fs::path> createUniqueFile(const fs::path& dir, std::string_view prefix,
                                          std::string_view suffix) {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i) name += kChars[rd() % (sizeof kChars - 1)];
        name += suffix;
        fs::path path = dir / pathFromUtf8(name);
        Handle h(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h) return {descriptorOf(h, O_RDWR, path), path};
        if (::GetLastError() != ERROR_FILE_EXISTS) failAt(path);
    }
    throw win32::osErrorAt(ERROR_FILE_EXISTS, dir);
}

namespace {

// The folder that holds path, open so that it cannot be renamed or replaced while the handle
// lasts, and refused when it is a link (a reparse point) itself, with FollowOwn as well.
Handle holdFolderNoFollow(const fs::path& path, FolderLink folder) {
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    Handle h(::CreateFileW(dir.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) failAt(path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) failAt(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        throw LinkedFolder(dir, folder == FolderLink::FollowOwn
                                    ? "no link is followed there on Windows"
                                    : std::string());
    return h;
}

// A file (no folder, no link) on a disk, of this user's own.
bool isOwnRegularFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
           ::GetFileType(h) == FILE_TYPE_DISK && ownedByThisUser(h);
}

// What openForAppendNoFollow takes as an earlier file of our own: one that only its name
// reaches.
bool isOwnFile(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    return info.nNumberOfLinks == 1 && isOwnRegularFile(h, info);
}

// The entry at path itself (a link not followed), open to read its attributes.
Handle entryAt(const fs::path& path) {
    return Handle(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

int openForAppendNoFollow(const fs::path& path, FolderLink folder) {
    constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
    constexpr DWORD kShare = FILE_SHARE_READ;
    // A link at the name is opened as itself (and refused below), never followed.
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    Handle dir;  // FollowOwn refuses a linked folder as Refuse does
    if (folder != FolderLink::Follow) dir = holdFolderNoFollow(path, folder);
    Handle h(::CreateFileW(path.c_str(), kAccess, kShare, nullptr, CREATE_NEW, kFlags, nullptr));
    if (h) return descriptorOf(h, O_APPEND | O_WRONLY, path);
    if (::GetLastError() != ERROR_FILE_EXISTS) failAt(path);
    // The name exists: it must be a file of our own that only this name reaches.
    h.reset(::CreateFileW(path.c_str(), kAccess, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr));
    if (!h) failAt(path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info) || !isOwnFile(h.get(), info))
        throw osErrorFromErrnoAt(EEXIST, path);
    return descriptorOf(h, O_APPEND | O_WRONLY, path);
}

bool isOwnFileAt(int fd, const fs::path& path, FolderLink folder) {
    const auto mine = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION opened, named;
    if (mine == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(mine, &opened)) return false;
    const Handle h = entryAt(path);
    if (!h || !::GetFileInformationByHandle(h.get(), &named) || !isOwnRegularFile(h.get(), named) ||
        named.dwVolumeSerialNumber != opened.dwVolumeSerialNumber ||
        named.nFileIndexHigh != opened.nFileIndexHigh ||
        named.nFileIndexLow != opened.nFileIndexLow)
        return false;
    if (folder == FolderLink::Follow || path.parent_path().empty()) return true;
    const auto dir = attributesOf(path.parent_path());
    return dir && !(dir->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::optional<EntryMark> entryMarkAt(const fs::path& path) {
    const Handle h = entryAt(path);
    BY_HANDLE_FILE_INFORMATION info;
    if (!h || !::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return EntryMark{info.dwVolumeSerialNumber,
                     (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                     info.nNumberOfLinks, info.dwFileAttributes, 0};
}

bool isRegularFile(int fd) {
    const auto h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    return h != INVALID_HANDLE_VALUE && ::GetFileType(h) == FILE_TYPE_DISK &&
           ::GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

const char* const kNullDevice = "nul";

int openNullDevice() {
    Handle h(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    if (!h) failAt(kNullDevice);
    return descriptorOf(h, O_WRONLY, kNullDevice);
}

std::optional<std::uint64_t> statSize(const fs::path& path) {
    struct _stat64 st{};
    if (::_wstat64(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

ReadableFile::ReadableFile(const fs::path& path) : path_(path) {
    BlockingRegion unlocked;
    // A folder is refused by its name (it cannot be opened as a file); a pipe, a console or
    // another device opened at the name is refused on its handle before a byte is read.
    if (isDirectory(path)) throw NotRegularFile(path, true);
    Handle h(::CreateFileW(path.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) failAt(path);
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw NotRegularFile(path, false);
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)) failAt(path);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw NotRegularFile(path, true);
    size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    handle_ = h.release();
}

ReadableFile::~ReadableFile() {
    if (handle_) ::CloseHandle(handle_);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : path_(std::move(other.path_)),
      size_(other.size_),
      handle_(std::exchange(other.handle_, nullptr)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    if (this != &other) {
        if (handle_) ::CloseHandle(handle_);
        path_ = std::move(other.path_);
        size_ = other.size_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

std::size_t ReadableFile::readAt(std::uint64_t pos, char* buf, std::size_t len) {
    BlockingRegion unlocked;
    std::size_t done = 0;
    while (done < len) {
        const std::uint64_t at = pos + done;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len - done, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(handle_, buf + done, want, &n, &where)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            throw win32::osErrorAt(err, path_);
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    // As Windows' os.path.join: a name with a drive stands alone, one from the root keeps the
    // folder's drive.
    const bool nameHasDrive = name.size() >= 2 && name[1] == ':';
    if (nameHasDrive) return name;
    if (!name.empty() && isSeparator(name.front())) {
        const bool dirHasDrive = dir.size() >= 2 && dir[1] == ':';
        return dirHasDrive ? dir.substr(0, 2) + name : name;
    }
    if (dir.empty() || isSeparator(dir.back()) || (dir.size() == 2 && dir[1] == ':'))
        return dir + name;
    return dir + "\\" + name;
}

std::string absolutePath(std::string_view path) {
    // As pathlib's absolute() on Windows: a relative path is put under the current folder (of
    // its drive), "." components and repeated separators are dropped, ".." stays, nothing is
    // resolved; the separator is the backslash.
    const fs::path given = pathFromUtf8(path);
    fs::path base;
    if (!given.is_absolute()) {
        const fs::path cwd = pathFromUtf8(currentDirectory());
        if (given.has_root_directory()) {
            base = cwd.root_name().native() + L"\\";  // "\dir": the current drive's root
        } else if (given.has_root_name() && given.root_name() != cwd.root_name()) {
            base = given.root_name() / L"\\";  // another drive's folder: its root
        } else {
            base = cwd;
        }
    }
    std::string head =
        pathToUtf8(given.is_absolute() ? given.root_name() / given.root_directory() : base);
    std::replace(head.begin(), head.end(), '/', '\\');
    std::string out = head;
    for (const fs::path& part : given.relative_path()) {
        const std::string p = pathToUtf8(part);
        if (p.empty() || p == ".") continue;
        if (!out.empty() && !isSeparator(out.back())) out += '\\';
        out += p;
    }
    return out;
}

void makeDirectories(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && isSeparator(p.back()) && !(p.size() == 3 && p[1] == ':')) p.pop_back();
    const std::size_t cut = p.find_last_of("/\\");
    if (cut != std::string::npos && cut > 0 && !(cut == 2 && p[1] == ':')) {
        const std::string head = p.substr(0, cut);
        if (!attributesOf(pathFromUtf8(head))) makeDirectories(head);
    }
    const fs::path target = pathFromUtf8(p);
    if (::CreateDirectoryW(target.c_str(), nullptr)) return;
    const DWORD err = ::GetLastError();
    if (isDirectory(target)) return;
    throw OSError(win32::errnoOf(err), win32::errorText(err) + ": " + strRepr(p));
}

}  // namespace quelvor::support
