#include "support/reentrant_lock.h"

#include <algorithm>
#include <chrono>

#include "support/blocking.h"
#include "support/thread_marks.h"

namespace quelvor::support {

bool ReentrantLock::take(std::thread::id me) {
    std::thread::id owner = owner_.load(std::memory_order_seq_cst);
    if (owner != me) {
        if (owner != std::thread::id() ||
            (inTurn_.load(std::memory_order_seq_cst) && line_.front() != me) ||
            !owner_.compare_exchange_strong(owner, me, std::memory_order_seq_cst))
            return false;
    }
    line_.erase(std::find(line_.begin(), line_.end(), me));
    waiting_.fetch_sub(1, std::memory_order_seq_cst);
    if (line_.empty()) inTurn_.store(false, std::memory_order_seq_cst);
    depth_ = 1;
    bump(threadMarks().held, 1);
    return true;
}

int ReentrantLock::heldAnywhere() {
    return sumOverThreads(
        [](const ThreadMarks& m) { return m.held.load(std::memory_order_relaxed); });
}

void ReentrantLock::lockWaiting() {
    using std::chrono::steady_clock;
    const std::thread::id me = std::this_thread::get_id();
    const auto slice = std::chrono::milliseconds(kInterruptPollMs);
    BlockingRegion region;
    std::unique_lock<std::mutex> park(parking_);
    line_.push_back(me);
    waiting_.fetch_add(1, std::memory_order_seq_cst);
    const auto turnAt = steady_clock::now() + std::chrono::milliseconds(kTurnAfterMs);
    auto nextCheck = steady_clock::now() + (exitBegun() ? std::chrono::milliseconds(1) : slice);
    while (!take(me)) {
        const auto now = steady_clock::now();
        if (now >= turnAt) {
            inTurn_.store(true, std::memory_order_seq_cst);
            // Free now and passed by: given to the first in line, which may be asleep.
            if (owner_.load(std::memory_order_seq_cst) == std::thread::id()) {
                std::thread::id free;
                owner_.compare_exchange_strong(free, line_.front(), std::memory_order_seq_cst);
                turn_.notify_all();
                continue;
            }
        }
        if (now < nextCheck) {
            turn_.wait_until(park, std::min(nextCheck, now >= turnAt ? nextCheck : turnAt));
            continue;
        }
        // The interruption check may take the interpreter, so parking_ is let go meanwhile.
        park.unlock();
        try {
            checkInterrupt();
            // The ending thread's wait once the exit began: the holder may never return.
            if (exitBegun() && steady_clock::now() >= exitLockWaitsEnd()) throw Interrupted{};
        } catch (...) {
            park.lock();
            if (take(me)) {
                // Handed over meanwhile: passed on.
                park.unlock();
                unlock();
            } else {
                line_.erase(std::find(line_.begin(), line_.end(), me));
                waiting_.fetch_sub(1, std::memory_order_seq_cst);
                if (line_.empty()) inTurn_.store(false, std::memory_order_seq_cst);
                park.unlock();
                turn_.notify_all();  // the next in line may take a free lock now
            }
            throw;
        }
        park.lock();
        nextCheck = steady_clock::now() + (exitBegun() ? std::chrono::milliseconds(10) : slice);
    }
}

void ReentrantLock::release() noexcept {
    {
        std::lock_guard<std::mutex> park(parking_);
        if (inTurn_.load(std::memory_order_seq_cst) && !line_.empty()) {
            // Fails only when a thread took the lock in between; it releases it in turn.
            std::thread::id free;
            owner_.compare_exchange_strong(free, line_.front(), std::memory_order_seq_cst);
        }
    }
    turn_.notify_all();
}

}  // namespace quelvor::support
