// The host's exit: its flag, the thread that ends the program, and the one end of that thread's
// lock waits (what each does: exit_state.h).
#include "support/exit_state.h"

#include <thread>

#include "support/blocking.h"

namespace quelvor::support {

namespace {
std::atomic<std::thread::id> g_endingThread{};
// The end of the ending thread's lock waits (steady clock ticks), fixed by the first of them.
std::atomic<std::chrono::steady_clock::rep> g_exitLockWaitsEnd{0};
}  // namespace

constinit detail::ExitFlag detail::g_exit;

void beginExit() {
    g_endingThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    detail::g_exit.begun.store(true, std::memory_order_seq_cst);
}

bool detail::refusedOnceBegun() {
    return g_endingThread.load(std::memory_order_relaxed) != std::this_thread::get_id();
}

std::chrono::steady_clock::time_point exitLockWaitsEnd() {
    using std::chrono::steady_clock;
    steady_clock::rep end = g_exitLockWaitsEnd.load(std::memory_order_relaxed);
    if (end == 0) {
        const steady_clock::rep mine =
            (steady_clock::now() + std::chrono::milliseconds(kExitLockWaitMs))
                .time_since_epoch()
                .count();
        // The first wait fixes it; a wait that lost the race takes the winner's.
        end = g_exitLockWaitsEnd.compare_exchange_strong(end, mine) ? mine : end;
    }
    return steady_clock::time_point(steady_clock::duration(end));
}

void waitAtExit(bool (*tryTake)(void*), void* what) {
    if (refusedByExit()) throw Interrupted{};
    const auto giveUp = exitLockWaitsEnd();
    BlockingRegion region;
    while (!tryTake(what)) {
        if (std::chrono::steady_clock::now() >= giveUp) throw Interrupted{};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace quelvor::support
