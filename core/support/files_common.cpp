// The parts of the file helpers that are the same on every system: name checks, the size and
// linked-folder errors, the current folder and the temporary names of atomic writes (the file
// operations themselves: files.cpp, files_win.cpp).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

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

LinkedFolder::LinkedFolder(const std::filesystem::path& folder)
    : OSError(ELOOP, std::string(std::strerror(ELOOP)) + ": '" + pathToUtf8(folder) + "'") {}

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

}  // namespace quelvor::support

namespace quelvor {
OSError osErrorFromErrno(int errnum) {
    return OSError(errnum, std::strerror(errnum));
}
}  // namespace quelvor
