/*
 * Tests for the thread pool: its default and refused sizes, results in submission order, a limit
 * on how many tasks run at once, shutdown and the destructor waiting for queued work, task
 * exceptions, and submit after shutdown. Gate is a condition-variable barrier that holds tasks
 * until the test opens it. It also records the most tasks it held at one time, so a test can check
 * the pool's concurrency against its worker count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/errors.h"
#include "support/thread_pool.h"

using quelvor::support::ThreadPool;

namespace {

// Holds tasks until the test opens it, and tells how many are waiting.
class Gate {
public:
    void enter() {
        // One mutex guards all three counters and the flag, and one condition variable carries
        // both "a task arrived" and "opened" wake-ups.
        std::unique_lock lock(m_);
        ++inside_;
        maxInside_ = std::max(maxInside_, inside_);
        // Wakes any waitInside caller before this task blocks, so the test sees the new count
        // without waiting for the gate to open.
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
        // The count drops only after release, so maxInside_ is the peak number of tasks held
        // together.
        --inside_;
    }
    void waitInside(int n) {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return inside_ >= n; });
    }
    void open() {
        std::lock_guard lock(m_);
        // Never reset, so every later enter passes straight through.
        open_ = true;
        cv_.notify_all();
    }
    int inside() {
        std::lock_guard lock(m_);
        return inside_;
    }
    int maxInside() {
        std::lock_guard lock(m_);
        return maxInside_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int inside_ = 0;
    int maxInside_ = 0;
    bool open_ = false;
};

}  // namespace

TEST(ThreadPool, DefaultSizeIsProcessorsPlusFourAtMostThirtyTwo) {
    // hardware_concurrency may return 0, hence the floor of 1. For example, 8 processors give 12
    // workers, 40 give 32, and 1 gives 5, the smallest value.
    std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(ThreadPool::defaultSize(), std::min<std::size_t>(32, cpus + 4));
    EXPECT_GE(ThreadPool::defaultSize(), 5u);
    EXPECT_LE(ThreadPool::defaultSize(), 32u);
    EXPECT_EQ(ThreadPool().maxWorkers(), ThreadPool::defaultSize());
}

TEST(ThreadPool, ZeroWorkersIsRefused) {
    EXPECT_THROW(ThreadPool(0), quelvor::ValueError);
}

TEST(ThreadPool, ResultsComeInSubmissionOrder) {
    ThreadPool pool(4);
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < 40; ++i) results.push_back(pool.submit([i] { return std::to_string(i); }));
    pool.shutdown();
    for (int i = 0; i < 40; ++i) EXPECT_EQ(results[i].get(), std::to_string(i));
}

// With every worker held, the next task waits for a free worker: no more than maxWorkers tasks
// ever run at once, and no more threads are started.
TEST(ThreadPool, NeverRunsMoreTasksThanWorkers) {
    Gate gate;
    std::atomic<int> started{0};
    ThreadPool pool(3);
    std::vector<std::future<int>> results;
    for (int i = 0; i < 10; ++i) {
        results.push_back(pool.submit([&, i] {
            ++started;
            gate.enter();
            return i * i;
        }));
    }
    // With all three workers blocked in the gate, the other seven tasks stay queued, so exactly
    // three have started.
    gate.waitInside(3);
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(pool.threadCount(), 3u);
    gate.open();
    pool.shutdown();
    EXPECT_EQ(started.load(), 10);
    // A peak of 3 shows the queued tasks never ran beside the held ones.
    EXPECT_EQ(gate.maxInside(), 3);
    EXPECT_EQ(pool.threadCount(), 3u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i].get(), i * i);
}

// The tasks are held until shutdown() has been entered, so they can only have run when
// shutdown() waited for them.
TEST(ThreadPool, ShutdownWaitsForEveryTask) {
    Gate gate;
    std::atomic<int> done{0};
    std::atomic<bool> shuttingDown{false};
    ThreadPool pool(2);
    for (int i = 0; i < 6; ++i)
        pool.submit([&] {
            gate.enter();
            ++done;
        });
    // Opens the gate only once both workers are held and the main thread is about to call
    // shutdown, so the four still-queued tasks can only run during it.
    std::thread opener([&] {
        gate.waitInside(2);
        while (!shuttingDown.load()) std::this_thread::yield();
        gate.open();
    });
    shuttingDown = true;
    pool.shutdown();
    EXPECT_EQ(done.load(), 6);
    opener.join();
}

TEST(ThreadPool, ExceptionOfOneTaskReachesItsFutureOnly) {
    ThreadPool pool(2);
    // The exception is stored in this task's future and does not stop the worker, so the next task
    // still runs.
    auto bad = pool.submit([]() -> int { throw quelvor::IndexError("tuple index out of range"); });
    auto good = pool.submit([] { return 7; });
    pool.shutdown();
    EXPECT_EQ(good.get(), 7);
    try {
        bad.get();
        FAIL() << "the task's exception was lost";
    } catch (const quelvor::IndexError& e) {
        EXPECT_STREQ(e.what(), "tuple index out of range");
    }
}

TEST(ThreadPool, SubmitAfterShutdownIsRefusedAndShutdownRepeats) {
    ThreadPool pool(1);
    pool.shutdown();
    EXPECT_THROW(pool.submit([] { return 0; }), quelvor::RuntimeError);
    // A second shutdown is accepted, and afterwards no worker threads remain.
    pool.shutdown();
    EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(ThreadPool, DestructorWaitsLikeShutdown) {
    std::atomic<int> done{0};
    {
        ThreadPool pool(3);
        // The pool's destructor at the closing brace must run all 12 tasks before done is read.
        for (int i = 0; i < 12; ++i) pool.submit([&] { ++done; });
    }
    EXPECT_EQ(done.load(), 12);
}
