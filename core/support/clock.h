// The one clock and sleep service of the core. Every wait and poll goes through it, so tests
// can run the library's waits fast (setTimeScale) instead of sleeping for seconds.
#pragma once

namespace quelvor::support {

class Clock {
public:
    // Seconds on a monotonic clock.
    static double monotonic();
    // Sleeps the given seconds (scaled by the time scale), letting other threads run. Throws
    // ValueError for a negative duration or NaN and OverflowError for one too long for the
    // clock (infinity included), as Python's time.sleep does.
    static void sleep(double seconds);
    // Waits are multiplied by this factor (1 by default; tests set a small one).
    static void setTimeScale(double factor);
    static double timeScale();
    // A duration as it is actually waited: seconds times the time scale.
    static double scaled(double seconds);
};

}  // namespace quelvor::support
