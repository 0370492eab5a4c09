// A lock that the thread holding it may take again, for one operation at a time on an object
// whose operations call each other (a device: each public operation holds the device's lock,
// and an operation that runs another of the same device takes it once more).
//
// Taking it when it is free, or again, costs two atomic operations and no call into the host.
// Waiting for another thread happens inside a blocking region, so the host interpreter is never
// held while waiting: the holder may need it to finish (to log, to call back). The wait checks
// for an interruption every kInterruptPollMs; support::Interrupted then leaves the lock untaken.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace quelvor::support {

class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    void lock() {
        if (!tryLock()) lockWaiting();
    }
    // Takes the lock when it is free or already the caller's; false otherwise.
    bool tryLock() noexcept {
        const std::thread::id me = std::this_thread::get_id();
        // Only this thread ever stores its own id, so reading it back means it holds the lock.
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock()) return false;
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    // By the holder only, once per lock() or successful tryLock().
    void unlock() noexcept {
        if (--depth_ > 0) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    bool heldByCaller() const noexcept {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    void lockWaiting();

    std::timed_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    std::uint32_t depth_ = 0;  // written by the holder only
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
