// Marks the stretches where the core blocks (socket, serial port, sleep, waiting for worker
// threads). The host interpreter installs hooks that let other threads run meanwhile (under
// Python: the GIL is released and taken back); without hooks a region costs nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

#include "support/exit_state.h"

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
