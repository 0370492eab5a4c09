// Python-level argument coercion for bound operations whose arguments the library takes as
// Python takes them: truth values, integers accepted for enumerations, text required with a
// TypeError that names the argument.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "support/enums.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/params.h"
#include "support/pyint.h"
#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// bool(obj).
bool truth(nb::handle h);

// The text of a str argument; TypeError "<func>() argument '<arg>' must be str, not <type>".
std::string requireText(nb::handle h, const char* func, const char* arg);
// As requireText, with None giving nothing.
std::optional<std::string> optionalText(nb::handle h, const char* func, const char* arg);

// Python's type name of an object.
std::string typeName(nb::handle h);

// A member of E, or an integer converted by value (ValueError "<n> is not a valid <Enum>");
// anything else raises TypeError naming the argument.
std::int64_t enumValue(nb::handle h, const support::EnumInfo& info, const char* func,
                       const char* arg);

template <support::QuelvorEnum E>
E toEnum(nb::handle h, const char* func, const char* arg) {
    return static_cast<E>(enumValue(h, support::infoOf<E>(), func, arg));
}

// A member of E given exactly (no integers), or nothing.
template <support::QuelvorEnum E>
std::optional<E> exactMember(nb::handle h) {
    if (!h.type().is(pyEnumType(support::infoOf<E>()))) return std::nullopt;
    return static_cast<E>(nb::cast<std::int64_t>(h.attr("value")));
}

// A real number (int or float, not bool-as-text) as double; TypeError naming the argument.
double toDouble(nb::handle h, const char* func, const char* arg);

// Conversions that call the object's own method as Python does: operator.index(obj) (its
// __index__) and float(obj) (its __float__, else __index__). An exception that the method
// raises reaches the caller unchanged, with its own type (see rethrowFromPython); an object
// without the method gives Python's own TypeError.
nb::int_ indexOf(nb::handle h);
double floatOf(nb::handle h);
// An int argument of the C++ range: indexOf, then OverflowError beyond it.
int intArg(nb::handle h);
// A 64-bit value the core keeps as a C int: OverflowError beyond its range, as the interpreter
// raises it, never a wrapped value.
int cInt(std::int64_t v);

// Integers of 64 bits from numbers a script gave, never wrapped: the value of a Python int, or
// int(d) of a float (ValueError for nan, OverflowError for an infinity, Python's own messages);
// beyond 64 bits OverflowError "Argument '<arg>' is too large: <given>", the given value as
// Python prints it.
std::int64_t int64Of(nb::handle integer, const char* arg);
std::int64_t truncatedOf(double d, const char* arg);
// The decimal text of a Python int (int.__repr__, also for a subclass: no script code runs).
std::string intText(nb::handle integer);
// A number argument that the core reads as a socket's time-out does: an object with an
// __index__ (other than int and bool) as operator.index(obj), so that the method runs (and may
// raise) as the interpreter would call it; any other value as it is.
support::Value numberArg(nb::handle h);

// Parameters of a device operation with a declared kind, refused with the TypeError "Argument
// '<arg>' has incorrect type (expected <kind>, got <type>)" before the operation runs:
//   declaredWhole        a whole number: an int (a truth value counts as 0 or 1), a float cut
//                        to its integer part, another number as int() takes it;
//   declaredOptionalInt  None, or exactly an int (no truth value, no other number).
// A whole number beyond 64 bits is held at the nearest 64-bit value, beyond any range a device
// takes; a float that is not a number or infinite fails as int() fails.
std::int64_t declaredWhole(nb::handle h, const char* arg);
std::optional<std::int64_t> declaredOptionalInt(nb::handle h, const char* arg);
// The same, with a whole number beyond 64 bits kept exactly beside its held value, for an
// operation that names it in a refusal or sends it as given.
support::Whole declaredWholeGiven(nb::handle h, const char* arg);
std::optional<support::Whole> declaredOptionalWhole(nb::handle h, const char* arg);

}  // namespace quelvor::bindings
