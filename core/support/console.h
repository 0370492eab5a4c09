// Lines the library prints for the user (not log records): a table printed by a self-test, the
// address line of a database client. Under Python they go through sys.stdout, so they keep
// their order with the script's own prints and reach whatever sys.stdout is; standalone C++
// writes them to the process's standard output.
#pragma once

#include <string>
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

// The system's own writer, in use when none is set: standard output (console.cpp; on Windows a
// console gets UTF-16, console_win.cpp).
void writeSystemStdout(std::string_view text);

// Text that a console program of this system wrote, as UTF-8: on POSIX systems the bytes as they
// are; on Windows they are in the console's code page (the OEM code page without a console).
std::string consoleBytesToUtf8(std::string_view bytes);

}  // namespace quelvor::support
