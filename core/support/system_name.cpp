// The system name in use and its test override (the host's name itself: platform.cpp, one
// file per system).
#include <mutex>

#include "support/platform.h"

namespace quelvor::support {

namespace {
std::mutex g_mutex;
std::optional<std::string> g_override;
}  // namespace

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
