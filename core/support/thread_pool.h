// A pool of worker threads made for one batch of work: tasks are submitted in
// order, run on up to maxWorkers threads that start as the work needs them, and their results are
// read through futures. shutdown() waits for every submitted task; the caller waits inside a
// blocking region, so workers that need the interpreter (to log) can get it meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelvor::support {

class ThreadPool {
public:
    // The smaller of 32 and the number of logical processors plus 4.
    static std::size_t defaultSize();

    // Throws ValueError when maxWorkers is 0.
    explicit ThreadPool(std::size_t maxWorkers = defaultSize());
    // Waits for every submitted task (as shutdown()).
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Queues fn; its result, or the exception it threw, is delivered through the future.
    // Throws RuntimeError after shutdown.
    template <class F>
    std::future<std::invoke_result_t<F>> submit(F fn) {
        using R = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        std::future<R> result = task->get_future();
        enqueue([task] { (*task)(); });
        return result;
    }

    // Lets the queued tasks finish, then ends the workers; returns when all have ended.
    // Further calls do nothing.
    void shutdown();

    std::size_t maxWorkers() const { return maxWorkers_; }
    // Threads started so far (never more than maxWorkers).
    std::size_t threadCount() const;

private:
    void enqueue(std::function<void()> job);
    void workerLoop();

    const std::size_t maxWorkers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    std::size_t started_ = 0;
    bool stopping_ = false;
};

}  // namespace quelvor::support
