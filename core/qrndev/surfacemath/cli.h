// The pattern calculator's command line: option parsing with the conventions scripts' users
// know from the standard option parser (usage and help layout, abbreviations, "--", errors with
// status 2), the CSV conversion, and a timed computation run. The host supplies what only the
// scripting side can do: writing to its standard streams, loading the optional libraries by
// name, and the terminal width.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qrndev/surfacemath/pattern.h"
#include "support/value.h"

namespace quelvor::surfacemath {

class CliHost {
public:
    virtual ~CliHost() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
    // Loads the array library, then the plotting library; false when either is not installed.
    virtual bool loadVectorLibraries() = 0;
    virtual int terminalColumns() = 0;
    // The path given on the command line as a file-system path (bytes on POSIX).
    virtual std::string filesystemPath(const std::string& arg) { return arg; }
    // Whether the scripting side's option parser ends a run of single-dash flags ("-hx") at a
    // letter it does not know, setting that one aside and taking the flags before it (Python
    // 3.13 on), rather than refusing the run there.
    virtual bool flagRunEndsAtUnknown() { return false; }
};

// The options after parsing; defaults as the tool documents them.
struct CliOptions {
    double freqGHz = 28;
    double feed[2] = {1, 1};
    support::Value inc[2] = {0, 0};  // integers of any size, as int() reads them
    support::Value ref[2] = {0, 0};
    support::Value moduleMn[2] = {1, 1};
    double edgeGap[4] = {49.8, 49.8, 49.73, 49.87};
    bool convert = false;
    std::optional<std::string> inputCsv, outputCsv;
};

// The pattern configuration of a computation run: the preset chosen by the frequency (exactly
// 3.5 GHz: 10 x 10 elements at 27 mm, otherwise 32 x 32 at 5.4 mm) and the options.
PatternConfig cliPatternConfig(const CliOptions& options);

// The usage line(s) and the full help, laid out for a terminal of `columns` characters.
std::string cliUsage(const std::string& prog, int columns);
std::string cliHelp(const std::string& prog, int columns);

// Runs the tool; args[0] is the program name. Returns the exit status.
int runCli(const std::vector<std::string>& args, CliHost& host);

}  // namespace quelvor::surfacemath
