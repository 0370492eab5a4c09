// Lines the library prints for the user (not log records): a table printed by a self-test, the
// address line of a database client. Under Python they go through sys.stdout, so they keep
// their order with the script's own prints and reach whatever sys.stdout is; standalone C++
// writes them to the process's standard output.
#pragma once

#include <string_view>

namespace quelvor::support {

using ConsoleWriter = void (*)(std::string_view text);

// Writes text as it is (the caller adds the line end) to the console writer in use.
void writeStdout(std::string_view text);
// Flushes what the writer buffers.
void flushStdout();
void setConsoleWriter(ConsoleWriter write, void (*flush)());
// Writes text and flushes it at once (progress lines of the tools).
inline void consoleWrite(std::string_view text) {
    writeStdout(text);
    flushStdout();
}

}  // namespace quelvor::support
