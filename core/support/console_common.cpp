// The console writer in use, the same on every system: the system's own writer
// (writeSystemStdout) until the host sets its own.
#include <atomic>
#include <cstdio>

#include "support/console.h"

namespace quelvor::support {

namespace {

void flushStdio() {
    std::fflush(stdout);
}

std::atomic<ConsoleWriter> g_write{&writeSystemStdout};
std::atomic<void (*)()> g_flush{&flushStdio};

}  // namespace

void writeStdout(std::string_view text) {
    g_write.load()(text);
}

void flushStdout() {
    g_flush.load()();
}

void setConsoleWriter(ConsoleWriter write, void (*flush)()) {
    g_write.store(write ? write : &writeSystemStdout);
    g_flush.store(flush ? flush : &flushStdio);
}

}  // namespace quelvor::support
