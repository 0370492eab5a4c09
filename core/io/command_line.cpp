// The Windows command line of an argument vector: pure text, so it is tested on every host.
#include "io/command.h"
#include "support/errors.h"

namespace quelvor::io {

namespace {

void quoteArgument(const std::string& arg, std::string& out) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        out += arg;
        return;
    }
    out += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they stand.
        if (c == '"') backslashes = backslashes * 2 + 1;
        out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Before the closing quote every backslash is doubled.
    out.append(backslashes * 2, '\\');
    out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    if (argv.empty()) throw ValueError("runCommand: empty argument vector");
    for (const std::string& a : argv)
        if (a.find('\0') != std::string::npos) throw ValueError("embedded null byte");
    if (argv[0].find('"') != std::string::npos)
        throw ValueError("a program name cannot hold a quote: " + argv[0]);
    std::string line = '"' + argv[0] + '"';
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        quoteArgument(argv[i], line);
    }
    return line;
}

}  // namespace quelvor::io
