// What the converter variants' bindings share with the base's (bindings/qrndev/freqshift.cpp):
// the reading of a number argument as the scripts give it.
#pragma once

#include <nanobind/nanobind.h>

#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// A frequency, bandwidth or time-out argument: an int or a float as given (a truth value as the
// integer it counts as), another number by its __index__ or __float__; TypeError naming the
// argument for anything else.
support::Value converterNumber(nb::handle h, const char* func, const char* arg);
// A value set into a converter's shared map or list: its own shared maps and lists as they are,
// a dict or a list as a new shared one (so that the device reads and writes it in place), any
// other value as plain data.
support::Value liveValueFromPy(nb::handle h);

}  // namespace quelvor::bindings
