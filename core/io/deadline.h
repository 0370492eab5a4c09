// A point in time by which a blocking call must return. Every blocking call of the pipes in
// core/io takes one, so that a caller bounds a whole exchange (connect, send, read) by one
// moment instead of adding time-outs step by step. Deadlines run on the monotonic clock in real
// time; the library's test time scale is applied by whoever turns a user's seconds into one.
#pragma once

#include <chrono>
#include <cmath>
#include <optional>

namespace quelvor::io {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;
    // About 31 years: no wait of a device link is meant to end later.
    static constexpr double kFarSeconds = 1e9;

    // No limit: the call waits as long as it takes.
    static Deadline never() { return Deadline(); }
    // Now plus the given seconds (a negative or NaN value is now); an infinite value is never,
    // and so is one beyond kFarSeconds, which the clock's nanoseconds could not hold.
    static Deadline after(double seconds) {
        if (seconds >= kFarSeconds) return never();
        if (!(seconds > 0)) seconds = 0;
        return Deadline(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds)));
    }
    // As after(), with nothing meaning no limit (the form of a socket's time-out setting).
    static Deadline afterOptional(std::optional<double> seconds) {
        return seconds ? after(*seconds) : never();
    }
    static Deadline at(Clock::time_point when) { return Deadline(when); }

    bool isNever() const { return !when_; }
    bool expired() const { return when_ && Clock::now() >= *when_; }
    // Seconds left, never negative; nothing for no limit.
    std::optional<double> remaining() const {
        if (!when_) return std::nullopt;
        double left = std::chrono::duration<double>(*when_ - Clock::now()).count();
        return left > 0 ? left : 0.0;
    }
    // Milliseconds for poll(): rounded up so that a short wait is not a busy loop, at most
    // sliceMs when that is not negative, -1 for no limit without a slice.
    int pollMillis(int sliceMs = -1) const {
        if (!when_) return sliceMs;
        double ms = std::ceil(*remaining() * 1000.0);
        if (sliceMs >= 0 && ms > sliceMs) return sliceMs;
        return ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms);
    }
    // The earlier of two deadlines.
    static Deadline earlier(const Deadline& a, const Deadline& b) {
        if (!a.when_) return b;
        if (!b.when_) return a;
        return *a.when_ <= *b.when_ ? a : b;
    }

private:
    Deadline() = default;
    explicit Deadline(Clock::time_point when) : when_(when) {}
    std::optional<Clock::time_point> when_;
};

}  // namespace quelvor::io
