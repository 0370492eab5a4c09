// The host's facts on POSIX systems (Windows: platform_win.cpp).
#include "support/platform.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <ctime>

namespace quelvor::support {

std::string hostSystemName() {
    struct utsname u{};
    if (uname(&u) == 0) return u.sysname;
    return "";
}

std::string windowsSystemDirectory() {
    return "C:\\Windows\\System32";
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::tm localTimeOf(std::time_t t, long& utcOffsetSeconds) {
    std::tm tm{};
    tzset();  // take a TZ change made since the last call
    localtime_r(&t, &tm);
    utcOffsetSeconds = tm.tm_gmtoff;
    return tm;
}

}  // namespace quelvor::support
