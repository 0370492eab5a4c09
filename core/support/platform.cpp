// The host's facts on POSIX systems (Windows: platform_win.cpp).
#include "support/platform.h"

#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/membarrier.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace quelvor::support {

std::string hostSystemName() {
    struct utsname u{};
    if (uname(&u) == 0) return u.sysname;
    return "";
}

std::string windowsSystemDirectory() {
    return "C:\\Windows\\System32";
}

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::tm localTimeOf(std::time_t t, long& utcOffsetSeconds) {
    std::tm tm{};
    tzset();  // take a TZ change made since the last call
    localtime_r(&t, &tm);
    utcOffsetSeconds = tm.tm_gmtoff;
    return tm;
}

namespace {

// Changing the protection of a page the process has written makes the system drop the page's
// cached translation on every processor that runs the process, which interrupts each of them:
// the way when the system has no call for a barrier.
void barrierThroughPageProtection() {
    static std::mutex pageMutex;
    static void* page = nullptr;
    std::lock_guard<std::mutex> lock(pageMutex);
    const int size = getpagesize();
    if (!page) {
        page = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            page = nullptr;
            std::atomic_thread_fence(std::memory_order_seq_cst);
            return;
        }
    }
    mprotect(page, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE);
    *static_cast<volatile char*>(page) = 1;
    mprotect(page, static_cast<std::size_t>(size), PROT_READ);
}

}  // namespace

void flushOtherThreadsWrites() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
#ifdef __linux__
    // The process's own barrier needs the process registered first (once).
    static const bool expedited =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    if (expedited && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
#endif
    barrierThroughPageProtection();
}

}  // namespace quelvor::support
