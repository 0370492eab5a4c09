// The power detector's numbers: the scaling of a raw voltage reading to millivolts, the two
// sentinel readings, and the calibration cache. Plain code, no I/O.
#pragma once

#include "support/value.h"

namespace quelvor::powerprobe {

using support::Value;

// The raw voltage times 1000 (millivolts): an integer stays an integer (of any size), a float
// stays a float, a truth value counts as 0 or 1. TypeError for anything else (none, text, a list,
// a map), which is no reading to scale.
Value toMillivolts(const Value& volts);

// A raw voltage equal to 0 (0, 0.0, false): no signal source is connected.
bool isNoSourceVoltage(const Value& volts);
// A power equal to -1000: the detector has no calibration for the frequency.
bool isUncalibratedPower(const Value& dbm);

// Takes a calibration configuration into the cache: each of its frequency keys replaces the
// cache's whole entry of that key, which keeps its place, or is added at the end.
void mergeCalibration(support::Map& cache, const support::Map& config);

}  // namespace quelvor::powerprobe
