#include "support/console.h"

#include <atomic>
#include <cstdio>

namespace quelvor::support {

namespace {

void writeStdio(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}
void flushStdio() {
    std::fflush(stdout);
}

std::atomic<ConsoleWriter> g_write{&writeStdio};
std::atomic<void (*)()> g_flush{&flushStdio};

}  // namespace

void writeStdout(std::string_view text) {
    g_write.load()(text);
}

void flushStdout() {
    g_flush.load()();
}

std::string consoleBytesToUtf8(std::string_view bytes) {
    return std::string(bytes);
}

void setConsoleWriter(ConsoleWriter write, void (*flush)()) {
    g_write.store(write ? write : &writeStdio);
    g_flush.store(flush ? flush : &flushStdio);
}

}  // namespace quelvor::support
