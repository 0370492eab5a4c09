// Arguments of the dual-polarisation box and its fast-beam records and store, read from Python
// objects as the box's operations declare them, through the readers of support/coerce.h:
// integers (any number, truncated toward zero) and reals in the declared parameters' words,
// directions taken apart in order, RF modes and the polarisation and mode arguments that
// messages show as they were given.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/steershapes/patterns.h"
#include "support/pyint.h"
#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// A direction taken apart as unpacking does: the items of an iterable (exactly two, else
// ValueError), each read by numberOrValue; None gives nothing; a value that is not iterable raises
// TypeError.
std::optional<steershapes::Angle> angleArg(nb::handle h);
// An RF mode of the fast-beam tables as the store keys its tables: an integer (a member of the
// library's integer enumerations as that member, any other int as its number), or any other
// hashable value kept as it is (TypeError, as a map key, for an unhashable one).
support::Value modeValue(nb::handle h);
// An integer the device takes as it is (fast parallel mode's fbs_mode): a member of the
// library's integer enumerations as that member, any other int as its number, anything else as
// it is for the core to refuse.
support::Value integerAsIs(nb::handle h);
// The argument of a box entry called by name: a text as it is, an integer (an int, a bool or
// an enumeration member included, or a number with __index__, numpy's integers) as its value,
// anything else as it is for the core to refuse.
support::Value boxEntryArg(nb::handle h);
// A polarisation or RF mode as the box's operations take it: its integer (a member of the
// library's enumerations its value, anything else by int(), a text included), named in messages
// by its text as given (a member shows its value).
support::Whole givenArg(nb::handle h);
// A channel set argument (_TMode): its value is read (AttributeError for an object without one,
// an int included) as an integer and sent as it is.
arraydual::TMode tmodeArg(nb::handle h);

// A result whose data is a stored fast-beam record, with the record's Python object put in
// place, so that a script reads it from the result directly (steerbank.cpp).
commonkit::RetPtr withRecordObject(commonkit::RetPtr r);

}  // namespace quelvor::bindings
