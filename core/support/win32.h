// Helpers of the Windows implementations (the *_win.cpp files): text between the library's UTF-8
// and the system's UTF-16, the system's error texts, and errors as the library raises them.
// Only Windows builds include this header.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/errors.h"

namespace quelvor::support::win32 {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);
// Bytes in the given code page (CP_OEMCP, a console's code page) as UTF-8.
std::string fromCodePage(std::string_view bytes, unsigned codePage);

// The system's text for an error code, without the trailing period and line end; "error N"
// when the system has none. module: the module whose message table holds the code (WinHTTP's),
// or none for the system's own.
std::string errorText(DWORD code, HMODULE module = nullptr);
// The C library's errno for a system error code, as the C runtime maps it (EACCES for
// ERROR_ACCESS_DENIED, ENOENT for ERROR_FILE_NOT_FOUND ...); EINVAL for a code it does not map.
int errnoOf(DWORD code);
// The OSError of a failed system call: the mapped errno and the system's text.
OSError osError(DWORD code);
// The same for an operation on a file: "[Errno N] <system text>: '<path>'".
OSError osErrorAt(DWORD code, const std::filesystem::path& path);
// A Winsock error: the number as the interpreter gives it on Windows (the WSA code itself,
// which is also its errno value there) and the system's text.
OSError socketError(int wsaCode);

// A kernel handle closed when it goes; INVALID_HANDLE_VALUE and null both mean none.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(o.release()) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return valid(); }
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HANDLE h = nullptr) {
        if (valid()) ::CloseHandle(h_);
        h_ = h;
    }

private:
    HANDLE h_ = nullptr;
};

}  // namespace quelvor::support::win32
