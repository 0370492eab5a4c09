/*
 * Windows side of the support helpers: text goes between UTF-8 and UTF-16 through the system's
 * two-pass conversion calls, system message texts are fetched and trimmed, and system codes become
 * OSError values. The error builders combine errnoOf's mapping with errorText's message, and
 * osErrorAt adds the path as UTF-8. Every conversion checks its length with sizeOf first.
 */
#include <cerrno>
#include <climits>

#include "support/paths.h"
#include "support/win32.h"

namespace quelvor::support::win32 {

namespace {

// The system conversion calls take int lengths, so a longer text raises ValueError instead of
// being cut to a wrong length.
int sizeOf(std::size_t n) {
    if (n > static_cast<std::size_t>(INT_MAX)) throw ValueError("text too long for the system");
    return static_cast<int>(n);
}

}  // namespace

std::wstring widen(std::string_view utf8) {
    // Empty input returns before the calls, since a length of zero makes them fail and report 0.
    if (utf8.empty()) return {};
    // The first call, with no buffer and size 0, only counts the UTF-16 units needed; the second
    // fills a string of exactly that size.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), sizeOf(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), sizeOf(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    // Same two-pass scheme as widen, counting UTF-8 bytes this time.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), sizeOf(utf16.size()), nullptr, 0,
                                        nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), sizeOf(utf16.size()), out.data(), n, nullptr,
                          nullptr);
    return out;
}

std::string fromCodePage(std::string_view bytes, unsigned codePage) {
    if (bytes.empty()) return {};
    const int n =
        ::MultiByteToWideChar(codePage, 0, bytes.data(), sizeOf(bytes.size()), nullptr, 0);
    // An unknown code page or a failed conversion gives 0; the bytes are then handed back
    // unchanged.
    if (n <= 0) return std::string(bytes);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, bytes.data(), sizeOf(bytes.size()), wide.data(), n);
    // The bytes reach UTF-8 by way of UTF-16, since the system converts a code page only to
    // UTF-16.
    return narrow(wide);
}

std::string errorText(DWORD code, HMODULE module) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its pointer through the buffer
    // argument, hence &buffer cast; LocalFree releases it.
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                        (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD n =
        ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) text = narrow(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    // Trims the line end and final period, so "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // No text at all, as for an unknown code 1234, gives "error 1234".
    return text.empty() ? "error " + std::to_string(code) : text;
}

int errnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_MOD_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CANNOT_MAKE:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_BAD_EXE_FORMAT:
            return ENOEXEC;
        default:
            return EINVAL;
    }
}

OSError osError(DWORD code) {
    return OSError(errnoOf(code), errorText(code));
}

OSError osErrorAt(DWORD code, const std::filesystem::path& path) {
    return OSError(errnoOf(code), errorText(code) + ": '" + pathToUtf8(path) + "'");
}

OSError socketError(int wsaCode) {
    // The WSA code is both the error number and the code looked up, with no errno mapping.
    return OSError(wsaCode, errorText(static_cast<DWORD>(wsaCode)));
}

}  // namespace quelvor::support::win32
