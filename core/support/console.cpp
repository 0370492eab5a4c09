// The console writer: standard output unless the host installed its own.
#include "support/console.h"

#include <atomic>
#include <cstdio>

namespace quelvor::support {

namespace {
std::atomic<ConsoleWriter> gWriter{nullptr};
}  // namespace

void consoleWrite(std::string_view text) {
    if (ConsoleWriter w = gWriter.load()) {
        w(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void setConsoleWriter(ConsoleWriter writer) {
    gWriter.store(writer);
}

}  // namespace quelvor::support
