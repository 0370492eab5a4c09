// Arguments of the dual-polarisation box and its fast-beam records and store, read from Python
// objects as the box's operations declare them: integers (any number, truncated toward zero),
// reals, truth values of device switches, directions taken apart in order, RF modes and the
// polarisation and mode arguments that messages show as they were given.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "QRNPublic.h"
#include "commonkit.h"
#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/steershapes/patterns.h"
#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;

[[noreturn]] void wrongKind(const char* arg, const char* expected, nb::handle given);

// A number as a record keeps it: a bool, an int (an integer enumeration member as its int) or a
// float as it is, another real number as float(); anything else as it is, for the record's
// comparison to refuse (TypeError).
support::Value numberValue(nb::handle h);
// An integer parameter: an int unchanged (any size), a bool as 0 or 1, a float truncated toward
// zero, another number as int() gives it; TypeError naming the argument otherwise.
support::Value integerValue(nb::handle h, const char* arg);
std::int64_t integerArg(nb::handle h, const char* arg);
// As integerValue, for an operation that checks the number against a range or computes with it:
// beyond 64 bits it is held for the range check and kept exactly for the message.
support::Whole wholeArg(nb::handle h, const char* arg);
// A real parameter: any number as float(); TypeError naming the argument for anything else (a
// text included).
double realArg(nb::handle h, const char* arg);
// A direction taken apart as unpacking does: the items of an iterable (exactly two, else
// ValueError), each read by numberValue; None gives nothing; a value that is not iterable raises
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
// A polarisation or RF mode as the box's operations take it: its integer (a member of the
// library's enumerations its value, anything else by int()) and its text as given (a member
// shows its value).
arraydual::Given givenArg(nb::handle h);
// A channel set argument (_TMode): its value is read (AttributeError for an object without one,
// an int included) as an integer and sent as it is.
arraydual::TMode tmodeArg(nb::handle h);

// A result whose data is a stored fast-beam record, with the record's Python object put in
// place, so that a script reads it from the result directly (steerbank.cpp).
commonkit::RetPtr withRecordObject(commonkit::RetPtr r);

}  // namespace quelvor::bindings
