// Console output of the tools (progress figures, found devices), as a script's print() would
// write it. Under Python the host installs a writer that goes through sys.stdout, so the text
// lands in order with the log lines and in whatever stream a script or test put there;
// standalone C++ writes to standard output.
#pragma once

#include <string_view>

namespace quelvor::support {

using ConsoleWriter = void (*)(std::string_view text);

// Writes text as it is (no line end added) and flushes it.
void consoleWrite(std::string_view text);
void setConsoleWriter(ConsoleWriter writer);

}  // namespace quelvor::support
