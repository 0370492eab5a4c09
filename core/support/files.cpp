#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/errors.h"

namespace quelvor::support {

namespace {
OSError osErrorFromErrnoAt(int errnum, const std::filesystem::path& path) {
    return OSError(errnum, std::string(std::strerror(errnum)) + ": '" + path.string() + "'");
}
}  // namespace

OSError osErrorAt(int errnum, const std::filesystem::path& path) {
    return osErrorFromErrnoAt(errnum, path);
}

void writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::random_device rd;
    std::string tmpName = "." + path.filename().string() + ".tmp" + std::to_string(rd());
    std::filesystem::path tmp = dir / tmpName;

    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw osErrorFromErrnoAt(errno, path);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    };
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw osErrorFromErrnoAt(err, path);
    }
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw osErrorFromErrnoAt(errno ? errno : ENOENT, path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    // A drive or stream designator ("C:", "a:b") means something else on Windows.
    if (name.find(':') != std::string_view::npos) return false;
    return true;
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
