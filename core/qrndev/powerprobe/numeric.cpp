// Millivolts, sentinels and the calibration cache of the power detector.
#include "qrndev/powerprobe/numeric.h"

#include <cstdint>
#include <limits>

namespace quelvor::powerprobe {

std::optional<Value> toMillivolts(const Value& volts) {
    if (volts.kind() == support::Kind::Float) return Value(volts.asFloat() * 1000);
    if (volts.kind() != support::Kind::Int) return std::nullopt;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t v = volts.asInt();
    if (v > kLimit || v < -kLimit) return std::nullopt;
    return Value(v * 1000);
}

bool isNoSourceVoltage(const Value& volts) {
    return volts == Value(0);
}

bool isUncalibratedPower(const Value& dbm) {
    return dbm == Value(-1000);
}

void mergeCalibration(support::Map& cache, const support::Map& config) {
    for (const support::MapItem& item : config.items) cache.set(item.key, item.value);
}

}  // namespace quelvor::powerprobe
