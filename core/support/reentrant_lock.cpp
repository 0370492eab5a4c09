#include "support/reentrant_lock.h"

#include <chrono>

#include "support/blocking.h"

namespace quelvor::support {

void ReentrantLock::lockWaiting() {
    {
        BlockingRegion region;
        while (!mutex_.try_lock_for(std::chrono::milliseconds(kInterruptPollMs))) checkInterrupt();
    }
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
}

}  // namespace quelvor::support
