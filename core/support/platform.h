// The operating system's name as the library reports it ("Linux", "Darwin", "Windows" or the
// system's own name), which decides per-system socket settings. Tests may override it to check
// the branches of other systems; code that would apply another system's settings on this host
// must then only record them.
#pragma once

#include <optional>
#include <string>

namespace quelvor::support {

// The name in use: the override if one is set, else the host's.
std::string systemName();
// The name of the host this process runs on.
std::string hostSystemName();
void setSystemNameOverride(std::optional<std::string> name);
// True when systemName() is not the host's (settings of that system are only recorded).
bool systemNameOverridden();

}  // namespace quelvor::support
