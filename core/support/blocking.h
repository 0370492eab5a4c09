// Marks the stretches where the core blocks (socket, serial port, sleep, waiting for worker
// threads). The host interpreter installs hooks that let other threads run meanwhile (under
// Python: the GIL is released and taken back); without hooks a region costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace quelvor::support {

struct BlockingHooks {
    void* (*enter)() = nullptr;  // gives a token for leave(), or nullptr if nothing to undo
    void (*leave)(void* token) = nullptr;
};

void setBlockingHooks(BlockingHooks hooks);
const BlockingHooks& blockingHooks();

class BlockingRegion {
public:
    BlockingRegion() {
        const auto& h = blockingHooks();
        token_ = h.enter ? h.enter() : nullptr;
    }
    ~BlockingRegion() {
        if (token_) blockingHooks().leave(token_);
    }
    BlockingRegion(const BlockingRegion&) = delete;
    BlockingRegion& operator=(const BlockingRegion&) = delete;

private:
    void* token_;
};

// The host's request to stop a blocking wait (Ctrl-C under Python). Deliberately not a
// std::exception: no handler of the library's own failures catches it on its way out, and the
// binding turns it back into the host's exception (KeyboardInterrupt).
struct Interrupted {};

// Installed by the host: true when an interruption is pending for the calling thread.
using InterruptCheck = bool (*)();
void setInterruptCheck(InterruptCheck check);
// Throws Interrupted when the host has an interruption pending. Every blocking wait calls it
// at least every kInterruptPollMs milliseconds.
void checkInterrupt();
inline constexpr int kInterruptPollMs = 100;

// The host's exit (the interpreter ending). The thread that ends the program begins it, once
// the program's own threads are done (beginExit). From then on every other thread is refused:
// a device's operation lock is not taken (ReentrantLock::lock throws Interrupted, before
// anything is touched) and every wait that checks for an interruption ends at its next check
// with Interrupted, so that the calls in flight unwind, letting go of what they hold, and
// return while the host is still whole. The ending thread itself is refused nothing, but its
// waits for a lock (which a thread that never returned may hold for good) end with Interrupted.
// The ending thread's lock waits, all of them together, end kExitLockWaitMs after the first of
// them began (exitLockWaitsEnd): a teardown that meets several locks held for good waits once.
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

// Locks a mutex that another thread may hold while it waits for the interpreter (to log, or to
// call back): the wait happens inside a blocking region, so it never holds the interpreter
// while waiting. Every per-connection mutex is taken this way. Once the exit began, the wait
// is bounded (waitAtExit).
template <class Mutex>
std::unique_lock<Mutex> lockBlocking(Mutex& m) {
    std::unique_lock<Mutex> lock(m, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    if (exitBegun()) {
        waitAtExit([](void* l) { return static_cast<std::unique_lock<Mutex>*>(l)->try_lock(); },
                   &lock);
        return lock;
    }
    BlockingRegion region;
    lock.lock();
    return lock;
}

}  // namespace quelvor::support
