#include "support/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/blocking.h"
#include "support/errors.h"

namespace quelvor::support {

namespace {
std::atomic<double> g_scale{1.0};
BlockingHooks g_hooks;
}  // namespace

void setBlockingHooks(BlockingHooks hooks) {
    g_hooks = hooks;
}
const BlockingHooks& blockingHooks() {
    return g_hooks;
}

double Clock::monotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Clock::sleep(double seconds) {
    if (std::isnan(seconds)) throw ValueError("Invalid value NaN (not a number)");
    if (seconds < 0) throw ValueError("sleep length must be non-negative");
    // As time.sleep: a length whose nanoseconds do not fit in 64 bits is refused (a duration
    // cast beyond the range of the clock's type would wrap and return at once).
    if (!(seconds < 9223372036.854775807))
        throw OverflowError("timestamp out of range for platform time_t");
    double wait = scaled(seconds);
    BlockingRegion region;
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

void Clock::setTimeScale(double factor) {
    if (!(factor > 0) || !std::isfinite(factor)) throw ValueError("time scale must be positive");
    g_scale.store(factor);
}

double Clock::timeScale() {
    return g_scale.load();
}

double Clock::scaled(double seconds) {
    return seconds * g_scale.load();
}

}  // namespace quelvor::support
