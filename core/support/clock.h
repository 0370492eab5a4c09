// The one clock and sleep service of the core. Every wait and poll goes through it, so tests
// can run the library's waits fast (setTimeScale) instead of sleeping for seconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace quelvor::support {

// A wall-clock instant broken down in the host's local time zone.
struct LocalTime {
    int year, month, day, hour, minute, second, microsecond;
    long utcOffsetSeconds;  // east of UTC is positive
};

class Clock {
public:
    // Seconds on a monotonic clock.
    static double monotonic();
    // Sleeps the given seconds (scaled by the time scale), letting other threads run. Throws
    // ValueError for a negative duration or NaN and OverflowError for one too long for the
    // clock (infinity included), as Python's time.sleep does.
    static void sleep(double seconds);
    // Throws what sleep() throws for a length it cannot sleep, and nothing for one it can: an
    // exchange asks before it sends the command whose reply it will wait for.
    static void requireSleepable(double seconds);
    // Waits are multiplied by this factor (1 by default; tests set a small one).
    static void setTimeScale(double factor);
    static double timeScale();
    // A duration as it is actually waited: seconds times the time scale.
    static double scaled(double seconds);
    // Tests: time of the test's own, so that what a test checks does not hang on how fast its
    // thread runs. While on, monotonic() reads it (starting at a fixed instant, 1000 s) and
    // sleep() moves it on by the scaled length at once instead of waiting; advanceTo() moves it
    // on to an instant (a fake link that waited out a deadline). Off: the real clock again.
    static void useManualTime(bool on);
    static void advanceTo(double instant);
    // Whether a length of time (either sign) fits the clock's 64-bit nanoseconds, the limit of
    // Python's sleeps and socket time-outs; false for NaN and infinities.
    static bool fitsNanoseconds(double seconds) { return std::fabs(seconds) * 1e9 < 0x1p63; }
    // The refusal's text of a whole number of seconds beyond that limit, as the host's time
    // conversion words it: it names the host's time type, "_PyTime_t" unless the host set
    // another (Python 3.13 calls it "PyTime_t"). The name is a literal, kept as it is.
    static std::string tooLargeTimestamp();
    static void setTimeTypeName(const char* name);

    // Microseconds since the Unix epoch on the wall clock, or the instant a test fixed.
    static std::int64_t wallTimeMicros();
    // Fixes the wall clock at an instant (tests), or lets it run again (nothing).
    static void setWallTimeOverride(std::optional<std::int64_t> micros);
    // An instant in the host's local time zone (the TZ setting in force).
    static LocalTime localTime(std::int64_t micros);
};

}  // namespace quelvor::support
