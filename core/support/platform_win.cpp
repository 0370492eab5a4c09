// The host's facts on Windows.
#include <windows.h>

#include <ctime>

#include "support/platform.h"
#include "support/win32.h"

namespace quelvor::support {

std::string hostSystemName() {
    return "Windows";
}

std::string windowsSystemDirectory() {
    wchar_t buffer[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32";
    return win32::narrow(std::wstring_view(buffer, n));
}

std::optional<std::string> environmentVariable(const char* name) {
    const std::wstring wide = win32::widen(name);
    const DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
    value.resize(n < size ? n : 0);
    return win32::narrow(value);
}

std::tm localTimeOf(std::time_t t, long& utcOffsetSeconds) {
    std::tm tm{};
    _tzset();  // take a TZ change made since the last call
    localtime_s(&tm, &t);
    // The C runtime's broken-down time has no offset field: the local fields read as UTC,
    // less the instant itself.
    std::tm copy = tm;
    utcOffsetSeconds = static_cast<long>(_mkgmtime(&copy) - t);
    return tm;
}

void flushOtherThreadsWrites() {
    ::FlushProcessWriteBuffers();
}

}  // namespace quelvor::support
