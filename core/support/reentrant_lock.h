// A lock that the thread holding it may take again, for one operation at a time on an object
// whose operations call each other (a device: each public operation holds the device's lock,
// and an operation that runs another of the same device takes it once more).
//
// Taking it when it is free, or again, is one atomic operation, and letting it go one more (no
// call into the system or the host). A thread that finds it taken waits inside a blocking
// region, so the host interpreter is never held while waiting (the holder may need it to
// finish: to log, to call back), and checks for an interruption every kInterruptPollMs;
// support::Interrupted then leaves the lock untaken. A free lock goes to whoever takes it
// first, which keeps a busy thread's calls going; but once a thread has waited kTurnAfterMs,
// the lock is handed over in turn, to the threads waiting in the order they came, and nobody
// takes it past them until none waits: so a thread that calls again at once cannot keep it
// from the others.
//
// Once the host's exit began (blocking.h), a thread other than the ending one is refused at
// lock() with Interrupted, before it takes or waits for anything; the ending thread's waits end
// at exitLockWaitsEnd(). Each thread counts the locks it holds in its own record
// (thread_marks.h), so that the exit can tell when the operations in flight have returned.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "support/blocking.h"
#include "support/thread_marks.h"

namespace quelvor::support {

class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    // `mine`: the calling thread's record, when at hand (a call's door has it); else it is
    // read only when the lock is first taken or last let go, never for a holder taking it again.
    void lock(ThreadMarks* mine = nullptr) {
        if (refusedByExit()) throw Interrupted{};
        if (!tryLock(mine)) lockWaiting();
    }
    // Takes the lock when it is the caller's already, or free and not being handed over in
    // turn; false otherwise.
    bool tryLock(ThreadMarks* mine = nullptr) noexcept {
        const std::thread::id me = std::this_thread::get_id();
        // Only this thread ever makes its own id the owner, or is handed the lock while it
        // waits, so reading it back here means it holds the lock.
        std::thread::id owner = owner_.load(std::memory_order_relaxed);
        if (owner == me) {
            ++depth_;
            return true;
        }
        if (owner != std::thread::id() || inTurn_.load(std::memory_order_seq_cst) ||
            !owner_.compare_exchange_strong(owner, me, std::memory_order_seq_cst))
            return false;
        depth_ = 1;
        bump((mine ? *mine : threadMarks()).held, 1);
        return true;
    }
    // By the holder only, once per lock() or successful tryLock(). The holder's record exists
    // (it was made when the lock was taken).
    void unlock(ThreadMarks* mine = nullptr) noexcept {
        if (--depth_ > 0) return;
        // Sequentially consistent with a waiter's count and its own look at the owner: either
        // the waiter finds the lock free or this thread finds the waiter.
        owner_.store(std::thread::id(), std::memory_order_seq_cst);
        bump((mine ? *mine : threadMarks()).held, -1);
        if (waiting_.load(std::memory_order_seq_cst) > 0) release();
    }
    bool heldByCaller() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // The threads waiting for it now, and whether it goes to them in turn.
    int waiting() const noexcept { return waiting_.load(std::memory_order_seq_cst); }
    bool inTurn() const noexcept { return inTurn_.load(std::memory_order_seq_cst); }

    // Milliseconds a thread waits before the lock is handed over in turn.
    static constexpr int kTurnAfterMs = 2;

    // The locks of this kind held now, in any thread (read from every thread's record).
    static int heldAnywhere();

private:
    void lockWaiting();
    // A holder letting go while threads wait: hands the lock to the first in line when it goes
    // in turn, and wakes the waiting threads.
    void release() noexcept;
    // With parking_ held: takes the lock for the waiting thread me when it was handed over to
    // it, or is free for it (to anyone, or in turn to the first in line).
    bool take(std::thread::id me);

    std::atomic<std::thread::id> owner_{};
    std::uint32_t depth_ = 0;  // written by the holder only
    std::atomic<int> waiting_{0};
    std::atomic<bool> inTurn_{false};
    std::mutex parking_;  // guards line_; never held while the interpreter is waited for
    std::deque<std::thread::id> line_;
    std::condition_variable turn_;
};

// Holds a lock for a scope; a null lock is nothing to hold.
class ReentrantHold {
public:
    explicit ReentrantHold(ReentrantLock* lock) : lock_(lock) {
        if (lock_) lock_->lock();
    }
    ~ReentrantHold() {
        if (lock_) lock_->unlock();
    }
    ReentrantHold(const ReentrantHold&) = delete;
    ReentrantHold& operator=(const ReentrantHold&) = delete;

private:
    ReentrantLock* lock_;
};

}  // namespace quelvor::support
