// Download of a URL image into a file descriptor, with its limits (io::HttpRequest).
#include "fwflash/download.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "io/http.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pytext.h"
#include "support/urls.h"

namespace quelvor::fwflash {

namespace {

// The time-out in whole seconds as int() gives them; a value that is not a number or infinite
// as it is.
std::string wholeSecondsText(double timeout) {
    return support::str(std::isfinite(timeout) ? support::pyTruncToInt(timeout)
                                               : support::Value(timeout));
}

void fetchInto(int fd, const std::string& url, double timeout, std::size_t maxBytes) {
    io::HttpRequest request(url);
    request.followRedirects(5);
    request.failOnHttpError();
    io::HttpLimits limits;
    limits.totalSeconds = timeout;
    limits.maxBodyBytes = maxBytes;
    int writeErrno = 0;
    io::HttpOutcome out = request.perform(limits, [fd, &writeErrno](std::string_view piece) {
        writeErrno = support::writeFully(fd, piece);
        return writeErrno == 0;
    });
    // The error names the URL without its user information and query values.
    const std::string shown = support::redactUrl(url);
    switch (out.end) {
        case io::HttpEnd::Done:
            return;
        case io::HttpEnd::TooLarge:
            throw OSError(
                EFBIG, "download of " + shown + " exceeds " + std::to_string(maxBytes) + " bytes");
        case io::HttpEnd::SinkFailed:
            throw osErrorFromErrno(writeErrno);
        case io::HttpEnd::TimedOut:
        case io::HttpEnd::Stalled:
            throw OSError(ETIMEDOUT, "download of " + shown + " failed: took longer than " +
                                         wholeSecondsText(timeout) + " s");
        case io::HttpEnd::Failed:
            break;
    }
    throw OSError(0, "download of " + shown + " failed: " + support::redactUrlsIn(out.error));
}

}  // namespace

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove(support::pathFromUtf8(path_), ec);
}

std::unique_ptr<TempFile> downloadToTemp(const std::string& url, const std::string& suffix,
                                         double timeout, std::size_t maxBytes) {
    auto [fd, path] =
        support::createUniqueFile(std::filesystem::temp_directory_path(), "quelvor-image-", suffix);
    auto file = std::make_unique<TempFile>(support::pathToUtf8(path));
    try {
        fetchInto(fd, url, timeout, maxBytes);
    } catch (...) {
        support::closeFile(fd);
        throw;  // the holder removes the partial file
    }
    support::closeFile(fd);
    return file;
}

void downloadToPath(const std::string& url, const std::string& localPath, double timeout,
                    std::size_t maxBytes) {
    std::filesystem::path target = support::pathFromUtf8(localPath);
    std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    auto [fd, path] = support::createUniqueFile(dir, ".download-", "");
    TempFile partial(support::pathToUtf8(path));
    try {
        fetchInto(fd, url, timeout, maxBytes);
    } catch (...) {
        support::closeFile(fd);
        throw;
    }
    support::closeFile(fd);
    // A file replaced keeps its permissions, as every file the library rewrites does.
    support::replaceFile(path, target);
}

}  // namespace quelvor::fwflash
