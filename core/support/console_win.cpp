// Console output on Windows. Standalone C++ writes the library's UTF-8 lines to standard output:
// into a console they go as UTF-16 (WriteConsoleW), whatever its code page, so no character is
// garbled; into a file or a pipe they go as the UTF-8 bytes they are. Under Python the lines go
// through sys.stdout instead (setConsoleWriter).
#include <windows.h>

#include <cstdio>

#include "support/console.h"
#include "support/win32.h"

namespace quelvor::support {

void writeSystemStdout(std::string_view text) {
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode)) {
        std::fflush(stdout);  // what the C runtime holds comes first
        const std::wstring wide = win32::widen(text);
        DWORD written = 0;
        ::WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

std::string consoleBytesToUtf8(std::string_view bytes) {
    UINT codePage = ::GetConsoleOutputCP();
    return win32::fromCodePage(bytes, codePage ? codePage : ::GetOEMCP());
}

}  // namespace quelvor::support
