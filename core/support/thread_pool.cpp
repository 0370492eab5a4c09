#include "support/thread_pool.h"

#include <algorithm>
#include <system_error>

#include "support/blocking.h"
#include "support/errors.h"

namespace quelvor::support {

std::size_t ThreadPool::defaultSize() {
    // hardware_concurrency() may report 0 when the count is unknown; count one processor then.
    std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
    return std::min<std::size_t>(32, cpus + 4);
}

ThreadPool::ThreadPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers) {
    if (maxWorkers == 0) throw ValueError("max_workers must be greater than 0");
}

ThreadPool::~ThreadPool() {
    shutdown();
}

std::size_t ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void ThreadPool::enqueue(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) throw RuntimeError("cannot schedule new futures after shutdown");
    queue_.push_back(std::move(job));
    // A new thread only when no idle worker is left for this job.
    if (idle_ < queue_.size() && workers_.size() < maxWorkers_) {
        try {
            workers_.emplace_back([this] { workerLoop(); });
        } catch (const std::system_error&) {
            queue_.pop_back();  // no thread for it: the job was not submitted
            throw;
        }
        ++started_;
    } else {
        wake_.notify_one();
    }
}

void ThreadPool::workerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping, and nothing is left to run
        std::function<void()> job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();  // a packaged task: whatever it throws goes to its future
        lock.lock();
    }
}

void ThreadPool::shutdown() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
    }
    wake_.notify_all();
    if (workers.empty()) return;
    BlockingRegion region;
    for (auto& t : workers) t.join();
}

}  // namespace quelvor::support
