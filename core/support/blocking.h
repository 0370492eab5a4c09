// Marks the stretches where the core blocks (socket, serial port, sleep, waiting for worker
// threads). The host interpreter installs hooks that let other threads run meanwhile (under
// Python: the GIL is released and taken back); without hooks a region costs nothing.
#pragma once

namespace quelvor::support {

struct BlockingHooks {
    void* (*enter)() = nullptr;      // gives a token for leave(), or nullptr if nothing to undo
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

}  // namespace quelvor::support
