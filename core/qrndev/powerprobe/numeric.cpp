// Millivolts, sentinels and the calibration cache of the power detector.
#include "qrndev/powerprobe/numeric.h"

#include <cstdint>
#include <limits>
#include <string>

#include "support/errors.h"

namespace quelvor::powerprobe {

namespace {

// An integer of any size times 1000, from its sign and big-endian magnitude.
Value thousandTimes(bool negative, std::string magnitude) {
    // Multiplies the big-endian magnitude by 1000 from its last byte up, keeping the carry. For
    // example {0x01}: 1*1000 = 1000 = 0x3E8, so the byte becomes 0xE8 and the carry is 3.
    unsigned carry = 0;
    for (auto it = magnitude.rbegin(); it != magnitude.rend(); ++it) {
        // The product is at most 255*1000 plus a carry below 1000, so it always fits in an
        // unsigned.
        const unsigned product = static_cast<unsigned char>(*it) * 1000u + carry;
        *it = static_cast<char>(product & 0xFF);
        carry = product >> 8;
    }
    // The carry left after the top byte is below 1000, so this adds at most two leading bytes.
    while (carry) {
        magnitude.insert(magnitude.begin(), static_cast<char>(carry & 0xFF));
        carry >>= 8;
    }
    return Value(support::BigInt::fromBytesBigEndian(magnitude, negative));
}

}  // namespace

Value toMillivolts(const Value& volts) {
    switch (volts.kind()) {
        case support::Kind::Float:
            return Value(volts.asFloat() * 1000);
        case support::Kind::Bool:
        case support::Kind::Int: {
            // Values within plus or minus kLimit can be multiplied by 1000 in 64 bits without
            // overflow; only larger ones take the byte path.
            constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
            const std::int64_t v = volts.asInt();
            if (v <= kLimit && v >= -kLimit) return Value(v * 1000);
            // Beyond 64 bits: through the magnitude, as the larger integers are.
            std::uint64_t m =
                v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
            std::string magnitude;
            // Gives the big-endian bytes of m with no leading zero byte; m is never 0 here, since
            // |v| is above kLimit.
            for (; m; m >>= 8) magnitude.insert(magnitude.begin(), static_cast<char>(m & 0xFF));
            return thousandTimes(v < 0, std::move(magnitude));
        }
        case support::Kind::BigInt:
            return thousandTimes(volts.asBigInt().negative, volts.asBigInt().magnitude);
        default:
            throw TypeError("unsupported operand type(s) for *: '" + volts.typeName() +
                            "' and 'int'");
    }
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
