// The host firewall query that explains a failed image upload: which system the host is,
// which firewall tool it has, and whether that tool reports the firewall as on. Commands run
// by argument vector (no shell), from absolute paths, with a time-out; the runner and the
// system's files can be replaced by tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/value.h"

namespace quelvor::fwflash {

struct CommandOutput {
    int status = 0;
    std::string out;  // standard output, as bytes
};
using CommandRunner =
    std::function<CommandOutput(const std::vector<std::string>& argv, double timeout)>;

// Runs argv without a shell, capturing standard output (standard error stays the process's).
// Throws TimeoutError after `timeout` seconds (the child is killed), OSError when it cannot
// be started.
CommandOutput runCommand(const std::vector<std::string>& argv, double timeout);

// Seconds a firewall tool may take before the query gives up on it.
inline constexpr double kFirewallCommandTimeout = 5.0;

// The os-release record as the interpreter's reader gives it, or nothing when no os-release
// file can be read (the caller decides what an unknown system means).
std::optional<support::Map> linuxDistribution();
// The same record; OSError (file not found) when no os-release file can be read.
support::Map linuxDistributionRecord();

// The firewall map: {"private", "public"} on Windows, {"firewall"} elsewhere.
support::Map currentFirewall();

// Test hooks: a runner in place of the real one, os-release files and ufw's settings file in
// place of the system's.
void setCommandRunnerOverride(std::optional<CommandRunner> runner);
void setOsReleasePathsOverride(std::optional<std::vector<std::string>> paths);
void setUfwConfPathOverride(std::optional<std::string> path);

}  // namespace quelvor::fwflash
