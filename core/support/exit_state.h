// The host's exit (the interpreter ending), as the core knows it. The thread that ends the
// program begins it, once the program's own threads are done (beginExit). From then on every
// other thread is refused: a device's operation lock is not taken (ReentrantLock::lock throws
// Interrupted, before anything is touched) and every wait that checks for an interruption ends
// at its next check with Interrupted (blocking.h), so that the calls in flight unwind, letting go
// of what they hold, and return while the host is still whole. The ending thread itself is
// refused nothing, but its waits for a lock (which a thread that never returned may hold for
// good) end with Interrupted. The ending thread's lock waits, all of them together, end
// kExitLockWaitMs after the first of them began (exitLockWaitsEnd): a teardown that meets several
// locks held for good waits once.
#pragma once

#include <atomic>
#include <chrono>

namespace quelvor::support {

void beginExit();
namespace detail {
// Written once, by beginExit; read by every call. On a cache line of its own, so that the load
// never meets a line that other processors write.
struct alignas(64) ExitFlag {
    std::atomic<bool> begun{false};
};
extern constinit ExitFlag g_exit;
bool refusedOnceBegun();
}  // namespace detail
inline bool exitBegun() {
    return detail::g_exit.begun.load(std::memory_order_acquire);
}
// The exit began and the calling thread is not the one that ends the program.
inline bool refusedByExit() {
    return exitBegun() && detail::refusedOnceBegun();
}
inline constexpr int kExitLockWaitMs = 500;
std::chrono::steady_clock::time_point exitLockWaitsEnd();
// For the lock waits once the exit began: polls tryTake (every millisecond, inside a blocking
// region) until it gives true, then returns; throws Interrupted at exitLockWaitsEnd(), or at
// once for a refused thread that finds the lock taken.
void waitAtExit(bool (*tryTake)(void*), void* what);

}  // namespace quelvor::support
