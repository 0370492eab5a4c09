#include "support/platform.h"

#include <sys/utsname.h>

#include <mutex>

namespace quelvor::support {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_override;
}  // namespace

std::string hostSystemName() {
#if defined(_WIN32)
    return "Windows";
#else
    struct utsname u{};
    if (uname(&u) == 0) return u.sysname;
    return "";
#endif
}

std::string systemName() {
    {
        std::lock_guard lock(g_mutex);
        if (g_override) return *g_override;
    }
    return hostSystemName();
}

void setSystemNameOverride(std::optional<std::string> name) {
    std::lock_guard lock(g_mutex);
    g_override = std::move(name);
}

bool systemNameOverridden() {
    std::lock_guard lock(g_mutex);
    return g_override.has_value() && *g_override != hostSystemName();
}

}  // namespace quelvor::support
