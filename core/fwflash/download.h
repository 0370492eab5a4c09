// Fetching an image named by a URL (HTTP or HTTPS): bounded in time and size and interrupted by
// Ctrl-C (support::Interrupted), into a private temporary file that is removed when its holder goes
// away, so a download never lands under a fixed name in the working directory and an interrupted
// one leaves nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quelvor::fwflash {

inline constexpr double kDownloadTimeout = 120.0;                     // seconds for the whole fetch
inline constexpr std::size_t kDownloadMaxBytes = 256u * 1024 * 1024;  // largest image accepted

// A file that is removed when the object is destroyed.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Downloads url into a new temporary file whose name ends in suffix. Throws OSError for a
// failed fetch (time-out, HTTP error status, body longer than maxBytes, truncated body).
std::unique_ptr<TempFile> downloadToTemp(const std::string& url, const std::string& suffix,
                                         double timeout = kDownloadTimeout,
                                         std::size_t maxBytes = kDownloadMaxBytes);

// Downloads url to localPath: the body goes to a temporary file in the same folder, which is
// renamed over localPath only after the whole body arrived.
void downloadToPath(const std::string& url, const std::string& localPath,
                    double timeout = kDownloadTimeout, std::size_t maxBytes = kDownloadMaxBytes);

}  // namespace quelvor::fwflash
