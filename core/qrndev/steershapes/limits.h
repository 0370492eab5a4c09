// The limits a fast-beam record checks its fields against (qrndev/constants.h: the table of the
// limits, each with its name and the box's value, and why). A record reads each limit it needs at
// every check, from the source in force: the compiled values, unless a program installs another
// source. The extension installs one that reads the package's constants module, so that a script's
// new value of a constant applies from the next check on.
#pragma once

#include <utility>

#include "qrndev/constants.h"
#include "support/value.h"

namespace quelvor::steershapes {

using support::Value;

// The limits (qrndev/constants.h: one row each, with its name and compiled value).
using qrndev::constants::Bound;
using qrndev::constants::Range;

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
