// libcurl download of a URL image into a file descriptor, with its limits.
#include "fwflash/download.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "support/blocking.h"
#include "support/errors.h"
#include "support/files.h"

namespace quelvor::fwflash {

namespace {

struct Sink {
    int fd;
    std::size_t written = 0;
    std::size_t limit;
    bool tooLarge = false;
    int writeErrno = 0;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    std::size_t n = size * count;
    if (sink->written + n > sink->limit) {
        sink->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    if (int err = support::writeFully(sink->fd, std::string_view(data, n))) {
        sink->writeErrno = err;
        return 0;
    }
    sink->written += n;
    return n;
}

void fetchInto(int fd, const std::string& url, double timeout, std::size_t maxBytes) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* curl = curl_easy_init();
    if (!curl) throw RuntimeError("libcurl could not be initialised");
    Sink sink{fd, 0, maxBytes};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    CURLcode rc;
    {
        support::BlockingRegion region;
        rc = curl_easy_perform(curl);
    }
    curl_easy_cleanup(curl);
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        throw OSError(EFBIG,
                      "download of " + url + " exceeds " + std::to_string(maxBytes) + " bytes");
    if (sink.writeErrno) throw osErrorFromErrno(sink.writeErrno);
    if (rc != CURLE_OK)
        throw OSError(0, "download of " + url + " failed: " +
                             (errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc)));
}

}  // namespace

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

std::unique_ptr<TempFile> downloadToTemp(const std::string& url, const std::string& suffix,
                                         double timeout, std::size_t maxBytes) {
    std::string dir = std::filesystem::temp_directory_path().string();
    std::string pattern = dir + "/quelvor-image-XXXXXX" + suffix;
    int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw osErrorFromErrno(errno);
    auto file = std::make_unique<TempFile>(pattern);
    try {
        fetchInto(fd, url, timeout, maxBytes);
    } catch (...) {
        ::close(fd);
        throw;  // the holder removes the partial file
    }
    ::close(fd);
    return file;
}

void downloadToPath(const std::string& url, const std::string& localPath, double timeout,
                    std::size_t maxBytes) {
    std::filesystem::path target(localPath);
    std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (dir / ".download-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw osErrorFromErrno(errno);
    TempFile partial(pattern);
    try {
        fetchInto(fd, url, timeout, maxBytes);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    std::error_code ec;
    std::filesystem::rename(pattern, target, ec);
    if (ec) throw OSError(ec.value(), ec.message());
}

}  // namespace quelvor::fwflash
