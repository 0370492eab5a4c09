#include "support/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>

#include "support/blocking.h"
#include "support/errors.h"
#include "support/platform.h"

namespace quelvor::support {

namespace {
std::atomic<double> g_scale{1.0};
std::atomic<bool> g_manual{false};
std::atomic<double> g_manualNow{0.0};
std::atomic<const char*> g_timeTypeName{"_PyTime_t"};
std::mutex g_wallMutex;
std::optional<std::int64_t> g_wallOverride;
BlockingHooks g_hooks;
std::atomic<InterruptCheck> g_interruptCheck{nullptr};
}  // namespace

void setInterruptCheck(InterruptCheck check) {
    g_interruptCheck.store(check);
}

void checkInterrupt() {
    if (refusedByExit()) throw Interrupted{};
    InterruptCheck check = g_interruptCheck.load();
    if (check && check()) throw Interrupted{};
}

void setBlockingHooks(BlockingHooks hooks) {
    g_hooks = hooks;
}
const BlockingHooks& blockingHooks() {
    return g_hooks;
}

namespace {
double realMonotonic() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

namespace {
constexpr double kManualStart = 1000.0;
}  // namespace

double Clock::monotonic() {
    if (g_manual.load(std::memory_order_relaxed)) return g_manualNow.load();
    return realMonotonic();
}

std::string Clock::tooLargeTimestamp() {
    return std::string("timestamp too large to convert to C ") +
           g_timeTypeName.load(std::memory_order_relaxed);
}

void Clock::setTimeTypeName(const char* name) {
    g_timeTypeName.store(name, std::memory_order_relaxed);
}

void Clock::useManualTime(bool on) {
    // A fixed start, so that a test's arithmetic on instants rounds alike on every run,
    // whatever the machine's uptime.
    if (on) g_manualNow.store(kManualStart);
    g_manual.store(on);
}

void Clock::advanceTo(double instant) {
    double now = g_manualNow.load();
    while (now < instant && !g_manualNow.compare_exchange_weak(now, instant)) {
    }
}

void Clock::requireSleepable(double seconds) {
    if (std::isnan(seconds)) throw ValueError("Invalid value NaN (not a number)");
    if (seconds < 0) throw ValueError("sleep length must be non-negative");
    // As time.sleep: a length whose nanoseconds do not fit in 64 bits is refused (a duration
    // cast beyond the range of the clock's type would wrap and return at once).
    if (!fitsNanoseconds(seconds))
        throw OverflowError("timestamp out of range for platform time_t");
}

void Clock::sleep(double seconds) {
    requireSleepable(seconds);
    // In slices, so that an interruption is seen while sleeping.
    using namespace std::chrono;
    // The end must stay within the clock's range, under a test time scale above 1 too: a
    // length of 146 years is as good as any longer one.
    const double length = std::min(scaled(seconds), 4.6e9);
    if (g_manual.load(std::memory_order_relaxed)) {
        advanceTo(g_manualNow.load() + length);
        return;
    }
    const auto end =
        steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(length));
    BlockingRegion region;
    for (auto now = steady_clock::now(); now < end; now = steady_clock::now()) {
        std::this_thread::sleep_for(
            std::min<steady_clock::duration>(end - now, milliseconds(kInterruptPollMs)));
        if (steady_clock::now() < end) checkInterrupt();
    }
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

std::int64_t Clock::wallTimeMicros() {
    {
        std::lock_guard<std::mutex> lock(g_wallMutex);
        if (g_wallOverride) return *g_wallOverride;
    }
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setWallTimeOverride(std::optional<std::int64_t> micros) {
    std::lock_guard<std::mutex> lock(g_wallMutex);
    g_wallOverride = micros;
}

LocalTime Clock::localTime(std::int64_t micros) {
    std::int64_t secs = micros / 1000000;
    std::int64_t frac = micros % 1000000;
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    long offset = 0;
    const std::tm tm = localTimeOf(static_cast<std::time_t>(secs), offset);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1,          tm.tm_mday, tm.tm_hour, tm.tm_min,
                     tm.tm_sec,         static_cast<int>(frac), offset};
}

}  // namespace quelvor::support
