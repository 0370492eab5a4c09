// The parts of the file helpers that are the same on every system: name checks, the size and
// linked-folder errors, the refusal of what is no regular file, whole reads within a size limit
// and the comparison of a file with a text (over each system's open and positioned read), the
// current folder and the temporary names of atomic writes (the file operations themselves:
// files.cpp, files_win.cpp).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>

#include "support/files.h"
#include "support/paths.h"

namespace quelvor::support {

// The process id that a temporary file's name carries, when the name is one of ours for the
// given target: ".<name>.tmp-<pid>-<random>", or nothing. The form without a process id
// (".<name>.tmp<random>") that older saves used gives 0.
std::optional<long> tempFileOwner(std::string_view entry, std::string_view prefix) {
    if (entry.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = entry.substr(prefix.size());
    auto digits = [](std::string_view t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (digits(rest)) return 0;
    if (rest.empty() || rest.front() != '-') return std::nullopt;
    rest.remove_prefix(1);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash > 9 || !digits(rest.substr(0, dash)) ||
        !digits(rest.substr(dash + 1)))
        return std::nullopt;
    return std::stol(std::string(rest.substr(0, dash)));
}

FileTooLarge::FileTooLarge(const std::filesystem::path& path, std::size_t limit)
    : OSError(EFBIG,
              "File larger than " + std::to_string(limit) + " bytes: '" + pathToUtf8(path) + "'"),
      limit_(limit) {}

NotRegularFile::NotRegularFile(const std::filesystem::path& path, bool isFolder)
    : OSError(isFolder ? EISDIR : EINVAL,
              std::string(isFolder ? std::strerror(EISDIR) : "Not a regular file") + ": '" +
                  pathToUtf8(path) + "'") {}

std::string ReadableFile::readAll(std::size_t maxBytes) {
    if (size_ > maxBytes) throw FileTooLarge(path_, maxBytes);
    // Read straight into a string of the file's size (one more byte shows the end), growing it
    // only when the file grew meanwhile or tells no size (a proc file), never past the limit.
    const std::size_t limit =
        maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    std::string data;
    data.resize(std::min<std::size_t>(size_ > 0 ? size_ + 1 : std::size_t{1} << 16, limit));
    std::size_t used = 0;
    while (true) {
        if (used == data.size()) {
            if (used > maxBytes) throw FileTooLarge(path_, maxBytes);
            data.resize(data.size() > limit / 2 ? limit : data.size() * 2);
        }
        const std::size_t want = data.size() - used;
        const std::size_t n = readAt(used, data.data() + used, want);
        used += n;
        if (n < want) break;  // the end of the file
    }
    if (used > maxBytes) throw FileTooLarge(path_, maxBytes);
    data.resize(used);
    if (data.capacity() > 2 * used + 64) data.shrink_to_fit();
    return data;
}

std::string readFile(const std::filesystem::path& path, std::size_t maxBytes) {
    return ReadableFile(path).readAll(maxBytes);
}

bool fileHolds(const std::filesystem::path& path, std::string_view text) {
    try {
        ReadableFile file(path);
        if (file.size() != text.size()) return false;
        // Compared piece by piece, so no copy of a large file is made; a short piece is the end
        // of the file, which must be the end of the text.
        char buf[1 << 16];
        std::uint64_t done = 0;
        while (true) {
            const std::size_t n = file.readAt(done, buf, sizeof buf);
            if (n > text.size() - done || std::memcmp(buf, text.data() + done, n) != 0)
                return false;
            done += n;
            if (n < sizeof buf) return done == text.size();
        }
    } catch (const OSError&) {
        return false;  // missing, unreadable, or no regular file
    }
}

LinkedFolder::LinkedFolder(const std::filesystem::path& folder, std::string reason)
    : OSError(ELOOP, std::string(std::strerror(ELOOP)) + ": '" + pathToUtf8(folder) + "'"),
      reason_(std::move(reason)) {}

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    // A drive or stream designator ("C:", "a:b") means something else on Windows.
    if (name.find(':') != std::string_view::npos) return false;
    return true;
}

std::string currentDirectory() {
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    if (ec) throw OSError(ec.value(), ec.message());
    return pathToUtf8(p);
}

void checkPathComponent(std::string_view name, std::string_view what) {
    if (!isSafePathComponent(name))
        throw ValueError(std::string(what) + " cannot be used in a file name: '" +
                         std::string(name) + "'");
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (std::filesystem::status_known(st) && st.type() != std::filesystem::file_type::none)
        return st.type() != std::filesystem::file_type::not_found;
    throw osErrorAt(ec.default_error_condition().value(), path);
}

}  // namespace quelvor::support

namespace quelvor {
OSError osErrorFromErrno(int errnum) {
    return OSError(errnum, std::strerror(errnum));
}
}  // namespace quelvor
