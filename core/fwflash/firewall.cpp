// Host firewall query: the system's name decides the tool; the tool's output decides the flag.
#include "fwflash/firewall.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <regex>
#include <sstream>

#include "io/command.h"
#include "io/deadline.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/logging.h"
#include "support/paths.h"
#include "support/platform.h"
#include "support/pytext.h"

namespace quelvor::fwflash {

using support::Map;
using support::Value;

namespace {

const support::Logger kLog("DFU");
// The firewall tool of Windows, by its full path in the system folder (no search path, no
// shell); it writes in the console's code page.
std::string netshPath() {
    return support::windowsSystemDirectory() + "\\netsh.exe";
}
// A firewall tool says a line or two; more than this is kept no further.
constexpr std::size_t kMaxToolOutput = std::size_t{1} << 20;

struct Overrides {
    std::mutex mutex;
    std::optional<CommandRunner> runner;
    std::optional<std::vector<std::string>> osRelease;
    std::optional<std::string> ufwConf;
};
Overrides& overrides() {
    static Overrides o;
    return o;
}

std::string joinArgv(const std::vector<std::string>& argv) {
    std::string s;
    for (const auto& a : argv) s += (s.empty() ? "" : " ") + a;
    return s;
}

// The decoded output of a firewall tool; a failing tool throws as the interpreter's
// called-process error would.
std::string runTool(const std::vector<std::string>& argv) {
    std::optional<CommandRunner> runner;
    {
        std::lock_guard lock(overrides().mutex);
        runner = overrides().runner;
    }
    CommandOutput r = runner ? (*runner)(argv, kFirewallCommandTimeout)
                             : runCommand(argv, kFirewallCommandTimeout);
    if (!runner) r.out = support::consoleBytesToUtf8(r.out);
    if (r.status != 0)
        throw Error(PyErrorKind::Exception, "Command '" + joinArgv(argv) +
                                                "' returned non-zero exit status " +
                                                std::to_string(r.status) + ".");
    return support::checkedUtf8(r.out);
}

// One line of an os-release file, as the interpreter's reader takes it: NAME=value with the
// value optionally in matching quotes and backslash escapes of \ $ " ' ` resolved (in quoted
// and unquoted values alike).
void readOsReleaseLine(const std::string& line, Map& out) {
    static const std::regex kLine(R"(^([a-zA-Z0-9_]+)=(["']?)(.*)\2$)");
    std::smatch m;
    if (!std::regex_match(line, m, kLine)) return;
    std::string value = m[3].str();
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\\$\"'`").find(value[i + 1]) != std::string_view::npos)
            ++i;
        unescaped.push_back(value[i]);
    }
    out.set(Value(m[1].str()), Value(unescaped));
}

std::string ufwStatus() {
    std::string path = "/etc/ufw/ufw.conf";
    {
        std::lock_guard lock(overrides().mutex);
        if (overrides().ufwConf) path = *overrides().ufwConf;
    }
    // A file that cannot be read (or is no regular file) says nothing: the firewall counts as off.
    std::string text;
    try {
        text = support::readFile(support::pathFromUtf8(path), support::kMaxSettingsFileBytes);
    } catch (const OSError&) {
    }
    std::istringstream in(text);
    std::string line;
    bool enabled = false;
    while (std::getline(in, line)) {
        std::string t = support::pyStrip(line);
        if (t.rfind("ENABLED=", 0) == 0) {
            std::string v = t.substr(8);
            v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
            enabled = v == "yes";
        }
    }
    return enabled ? "Status: active\n" : "Status: inactive\n";
}

std::string textOrNone(const Map& rec, const char* key) {
    const Value* v = rec.find(Value(key));
    return v ? v->asText() : "None";
}

void linuxFirewall(Map& result) {
    auto rec = linuxDistribution();
    if (!rec || rec->empty()) return;  // unknown system: nothing to ask
    support::consoleWrite("ID: " + textOrNone(*rec, "ID") + "\n");
    support::consoleWrite("Pretty Name: " + textOrNone(*rec, "PRETTY_NAME") + "\n");
    const Value* id = rec->find(Value("ID"));
    const Value* pretty = rec->find(Value("PRETTY_NAME"));
    std::string output;
    if (id && id->asText() == "ubuntu") {
        // ufw's own settings file says whether it is enabled; no root needed to read it.
        output = ufwStatus();
    } else if (pretty && pretty->asText().find("CentOS") != std::string::npos) {
        output = runTool({"/usr/bin/firewall-cmd", "--state"});
    } else {
        return;  // a distribution without a known firewall tool
    }
    support::consoleWrite("Linux firewall result: " + output + "\n");
    if (output.find("inactive") == std::string::npos && output.find(":69") == std::string::npos) {
        kLog.warning("Your port connection is inActive");
        result[Value("firewall")] = Value(true);
    }
}

}  // namespace

CommandOutput runCommand(const std::vector<std::string>& argv, double timeout) {
    if (argv.empty()) throw ValueError("empty command");
    io::CommandResult r;
    try {
        r = io::runCommand(argv, io::Deadline::after(timeout), kMaxToolOutput,
                           io::ErrorStream::Inherit);
    } catch (const TimeoutError&) {
        throw TimeoutError("Command '" + joinArgv(argv) + "' timed out");
    }
    // A tool ended by a signal reports minus the signal, as the interpreter's return code does.
    return CommandOutput{r.signal ? -r.signal : r.exitStatus, std::move(r.output)};
}

Map linuxDistributionRecord() {
    std::optional<Map> rec = linuxDistribution();
    if (!rec) throw OSError(ENOENT, "Unable to read files /etc/os-release, /usr/lib/os-release");
    return std::move(*rec);
}

std::optional<Map> linuxDistribution() {
    std::vector<std::string> paths = {"/etc/os-release", "/usr/lib/os-release"};
    {
        std::lock_guard lock(overrides().mutex);
        if (overrides().osRelease) paths = *overrides().osRelease;
    }
    for (const auto& path : paths) {
        std::string text;
        try {
            text = support::readFile(support::pathFromUtf8(path), support::kMaxSettingsFileBytes);
        } catch (const OSError&) {
            continue;  // missing, unreadable or no regular file: the next one
        }
        Map rec;
        rec.set(Value("NAME"), Value("Linux"));
        rec.set(Value("ID"), Value("linux"));
        rec.set(Value("PRETTY_NAME"), Value("Linux"));
        // Lines end as in a text-mode read: LF, CR LF or a lone CR.
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find_first_of("\r\n", start);
            if (end == std::string::npos) end = text.size();
            readOsReleaseLine(text.substr(start, end - start), rec);
            start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        }
        return rec;
    }
    return std::nullopt;
}

Map currentFirewall() {
    std::string system = support::systemName();
    Map result;
    if (system == "Windows") {
        static const std::regex kState("State[ ]*([A-Za-z])*");
        for (const char* profile : {"private", "public"}) result.set(Value(profile), Value(false));
        for (const char* profile : {"private", "public"}) {
            std::string out = runTool({netshPath(), "advfirewall", "show", profile, "state"});
            std::smatch m;
            if (!std::regex_search(out, m, kState))
                throw AttributeError("'NoneType' object has no attribute 'group'");
            if (m[1].matched && m[1].str() == "N") {
                kLog.warning("Your %s firewall is ON", profile);
                result[Value(profile)] = Value(true);
            }
        }
        return result;
    }
    result.set(Value("firewall"), Value(false));
    if (system == "Linux") {
        linuxFirewall(result);
    } else if (system == "Darwin") {
        std::string out =
            runTool({"/usr/libexec/ApplicationFirewall/socketfilterfw", "--getglobalstate"});
        if (out.find("enabled") != std::string::npos) {
            kLog.warning("Your firewall is Active");
            result[Value("firewall")] = Value(true);
        }
    }
    return result;
}

void setCommandRunnerOverride(std::optional<CommandRunner> runner) {
    std::lock_guard lock(overrides().mutex);
    overrides().runner = std::move(runner);
}

void setOsReleasePathsOverride(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(overrides().mutex);
    overrides().osRelease = std::move(paths);
}

void setUfwConfPathOverride(std::optional<std::string> path) {
    std::lock_guard lock(overrides().mutex);
    overrides().ufwConf = std::move(path);
}

}  // namespace quelvor::fwflash
