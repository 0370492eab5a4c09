// Time of a test's own (support::Clock::useManualTime) for as long as the object lives: the
// library's clock moves only when the test or a fake lets time pass, so a test of time-outs and
// re-sends gives the same result however long the machine pauses its thread.
#pragma once

#include "support/clock.h"

namespace quelvor::fakes {

class ManualTime {
public:
    ManualTime() { support::Clock::useManualTime(true); }
    ~ManualTime() { support::Clock::useManualTime(false); }
    ManualTime(const ManualTime&) = delete;
    ManualTime& operator=(const ManualTime&) = delete;
};

}  // namespace quelvor::fakes
