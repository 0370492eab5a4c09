// The power detector's numbers: the scaling of a raw voltage reading to millivolts, the two
// sentinel readings, and the calibration cache. Plain code, no I/O.
#pragma once

#include <optional>

#include "support/value.h"

namespace quelvor::powerprobe {

using support::Value;

// The raw voltage times 1000 (millivolts): an integer stays an integer, a float stays a float.
// Nothing for an integer whose millivolts leave 64 bits (no detector reads that).
std::optional<Value> toMillivolts(const Value& volts);

// A raw voltage of 0: no signal source is connected.
bool isNoSourceVoltage(const Value& volts);
// A power of -1000 dBm: the detector has no calibration for the frequency.
bool isUncalibratedPower(const Value& dbm);

// Takes a calibration configuration into the cache: each of its frequency keys replaces the
// cache's whole entry of that key, which keeps its place, or is added at the end.
void mergeCalibration(support::Map& cache, const support::Map& config);

}  // namespace quelvor::powerprobe
