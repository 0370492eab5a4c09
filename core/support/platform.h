// The operating system's name as the library reports it ("Linux", "Darwin", "Windows" or the
// system's own name), which decides per-system socket settings, and the few facts of the host
// that other code asks for. Tests may override the name to check the branches of other systems;
// code that would apply another system's settings on this host must then only record them.
#pragma once

#include <ctime>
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

// The folder of a Windows host's system programs (netsh.exe and the like): the system's own on
// Windows, its usual place "C:\Windows\System32" where only recorded.
std::string windowsSystemDirectory();

// An environment variable's value as UTF-8 (Windows keeps the environment in UTF-16), or
// nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);

// The local time of t, with the local zone's offset from UTC in seconds; the zone is read again
// (TZ) on each call.
std::tm localTimeOf(std::time_t t, long& utcOffsetSeconds);

// Makes every other thread of the process pass a full memory barrier before this returns (the
// rare side of the fence pair in thread_marks.h). Slow (a system call that reaches every
// processor running the process): for a once-only step such as the exit.
void flushOtherThreadsWrites();

}  // namespace quelvor::support
