// The limits a fast-beam record checks its fields against (qrndev/constants.h gives the box's
// values and why). A record reads each limit it needs at every check, from the source in force:
// the compiled values, unless a program installs another source. The extension installs one that
// reads the package's constants module, so that a script's new value of a constant applies from
// the next check on.
#pragma once

#include <cstddef>
#include <utility>

#include "support/value.h"

namespace quelvor::steershapes {

using support::Value;

// A limit that is one number.
enum class Bound { RfFreqMinKhz, RfFreqMaxKhz, ThetaMaxDeg, PhiMaxDeg, AzMaxDeg, ElMaxDeg };
inline constexpr std::size_t kBoundCount = 6;
// A limit that is a pair (minimum, maximum).
enum class Range { ComGainMinMaxDb, EleGainMinMaxDb };
inline constexpr std::size_t kRangeCount = 2;

class PatternLimits {
public:
    virtual ~PatternLimits() = default;
    // The limit as the source holds it now: a number (an int or a float). Any other value is
    // handed on as it is, for the check's comparison to refuse (TypeError).
    virtual Value bound(Bound which) const = 0;
    // Items 0 and 1 of the pair as the source holds it now.
    virtual std::pair<Value, Value> range(Range which) const = 0;
};

// The compiled limits.
const PatternLimits& compiledLimits();

// The source every check reads: the source installed last, else the compiled limits.
const PatternLimits& patternLimits();

// Installs a source for every thread (nullptr: the compiled limits again). The source must
// outlive every check made while it is installed.
void setPatternLimits(const PatternLimits* source);

}  // namespace quelvor::steershapes
