// Runs an external program by argument vector (never through a shell, so no argument can change
// what runs) and captures what it writes. The firewall query of a firmware update is one such
// program. Standard input is the null device; the wait is bounded by a deadline.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/deadline.h"

namespace quelvor::io {

struct CommandResult {
    // The exit status, or 128 + the signal number for a program ended by a signal.
    int exitStatus = 0;
    int signal = 0;  // the signal that ended the program, 0 when it exited

    std::string output;  // what it wrote to standard output
    std::string errors;  // what it wrote to standard error
};

// Where the program's standard error goes: captured into CommandResult::errors, or left on
// this process's own standard error (where a user sees a tool's complaint as it comes).
enum class ErrorStream { Capture, Inherit };

// Runs argv[0] (looked up on PATH when it has no slash) with the arguments argv[1..]. Each
// captured stream keeps at most maxOutput bytes; the rest is read and dropped. Throws
// ValueError for an empty vector or an argument with a NUL character, OSError when the program
// cannot be started, TimeoutError (after killing it) when it runs past the deadline.
CommandResult runCommand(const std::vector<std::string>& argv, Deadline deadline,
                         std::size_t maxOutput = std::size_t{1} << 20,
                         ErrorStream errorStream = ErrorStream::Capture);

// The command line that Windows hands a program for argv, written so that the C runtime's
// parser (CommandLineToArgvW's rules) gives back exactly argv: an argument with a blank, a tab,
// a line end or a quote, or an empty one, is quoted; backslashes are doubled where a quote
// follows them. The program name (argv[0]) is quoted plainly; it cannot hold a quote. Throws
// ValueError for an empty vector, a NUL character or a quote in the program name.
std::string windowsCommandLine(const std::vector<std::string>& argv);

}  // namespace quelvor::io
