// The readers of what a script gives: every bound operation reads its arguments through these,
// one reader per kind, as the interface's Python takes them. A conversion method of the
// script's object (__index__, __float__, __int__, __bool__) runs as Python runs it, and what it
// raises reaches the caller with its own type; only an object that has no such conversion gets
// the reader's refusal. No number is ever wrapped: one beyond 64 bits is kept exactly (Whole) or
// refused with OverflowError. Only these readers (with the primitive reads of support/params.h
// and the Value conversion of support/value_py.h) look into a Python number.
//
//   kind                 reader            accepts
//   truth value          truth             any object, as bool() takes it
//   text                 textArg,          a str (a declared parameter: exactly a str);
//                        requireText,      requireText a function's argument, exactText a
//                        exactText,        declared parameter, optionalText None as nothing
//                        optionalText
//   real number          realOf            what float() takes from a number: int, float, an
//                                          object with __float__ or __index__ (numpy scalars,
//                                          Fraction, Decimal, bool); never text
//   whole number, exact  wholeOf, int64Of, what operator.index() takes: int, bool, an object
//                        indexOf, intArg   with __index__ (numpy integers); indexOf gives the
//                                          Python int, intArg a C int (OverflowError beyond)
//   whole number, cut    truncatedOf,      what int() takes from a number: the exact kinds, a
//                        truncatedInt64Of  float cut toward zero, any other number with __int__
//                                          (numpy floats, Fraction, Decimal); never text
//   int()                intOf             whatever Python's int() takes, text included, for an
//                                          operation that calls int() on its argument
//   exact int            exactInt64        an object of exactly type int within 64 bits, else
//                                          nothing; no method of the object runs
//   number as given      numberGiven,      an int stays an int (any size; a truth value stays
//                        numberOf,         a truth value, numpy's bool_ too), a float a float;
//                        numberOrValue     another object with __index__ as its int, else with
//                                          __float__ as its float; never text (numberOrValue
//                                          keeps anything else as it is, for the core to judge;
//                                          with ByFloat::No an object without __index__ that is
//                                          no float as well, as a socket's time-out takes it;
//                                          with ByFloat::First any object but an int by its
//                                          __float__ before its __index__, as float() reads it)
//   enumeration member   enumValue,        a member of the enumeration or an integer value of
//                        toEnum,           one (toEnum as the C++ enumeration); exactMember a
//                        exactMember       member given exactly, else nothing
//
// Helpers of the readers, on what a reader gave: within64 (a Whole within 64 bits, else
// OverflowError), cInt (a 64-bit value as a C int, else OverflowError), realOfNumber (float()
// of a number numberGiven gave); and of their refusals: refuseArg, wrongKind, typeName.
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

// The argument a reader refuses, worded as the operation's interface words it:
//   Arg("x")                  Python's own words for the conversion (operator.index(), float(),
//                             int()), e.g. "'str' object cannot be interpreted as an integer";
//   Arg("setBeamAngle", "x")  an argument of a built-in function: "setBeamAngle() argument 'x'
//                             must be <kind>, not <type>";
//   Arg::declared("x")        a parameter of a declared type: "Argument 'x' has incorrect type
//                             (expected <kind>, got <type>)".
// <kind> is the reader's own ("a number", "int", "float", "str") unless expecting() names
// another. A whole number beyond 64 bits where 64 bits are needed is refused in every form with
// OverflowError "Argument 'x' is too large: <the number as Python prints it>".
struct Arg {
    enum class Form { Python, Call, Declared };

    Arg(const char* name = "") : name(name) {}  // NOLINT: Python's own words
    Arg(const char* func, const char* name) : name(name), func(func), form(Form::Call) {}
    static Arg declared(const char* name) {
        Arg a(name);
        a.form = Form::Declared;
        return a;
    }
    Arg expecting(const char* kindWords) const {
        Arg a = *this;
        a.kind = kindWords;
        return a;
    }

    const char* name;
    const char* func = nullptr;
    Form form = Form::Python;
    const char* kind = nullptr;
};

// TypeError refusing `given` for the argument, in the argument's form: the words of kind
// `callKind` for a function's argument, `declaredKind` for a declared parameter (Python's own
// form takes the declared wording too).
[[noreturn]] void refuseArg(const Arg& a, const char* callKind, const char* declaredKind,
                            nb::handle given);
// The declared form's refusal: "Argument '<arg>' has incorrect type (expected <expected>, got
// <type>)".
[[noreturn]] void wrongKind(const char* arg, const char* expected, nb::handle given);

// ---- truth values and text ----------------------------------------------------------------

// bool(obj).
bool truth(nb::handle h);

// A str argument (a str subclass too; a declared parameter: exactly a str); refusal "must be
// str" / "expected str".
std::string textArg(nb::handle h, const Arg& a);
// The same with None giving nothing.
std::optional<std::string> optionalText(nb::handle h, const Arg& a);
// The text of a str argument of a function: textArg(h, Arg(func, arg)).
inline std::string requireText(nb::handle h, const char* func, const char* arg) {
    return textArg(h, Arg(func, arg));
}
// The text of a parameter declared str: textArg(h, Arg::declared(arg)).
inline std::string exactText(nb::handle h, const char* arg) {
    return textArg(h, Arg::declared(arg));
}

// Python's type name of an object.
std::string typeName(nb::handle h);

// ---- numbers --------------------------------------------------------------------------------

// A real number as a double. An int beyond the float range raises float()'s OverflowError.
// Refusal: "a number" / "float"; in Python's form the interpreter's "must be real number, not
// <type>".
double realOf(nb::handle h, const Arg& a = Arg());

// A whole number as operator.index() takes it, beyond 64 bits held and kept exactly (Whole).
// Refusal: "int" / "int"; in Python's form operator.index()'s own TypeError.
support::Whole wholeOf(nb::handle h, const Arg& a = Arg());
// The same within 64 bits; OverflowError "Argument '<arg>' is too large: <n>" beyond.
std::int64_t int64Of(nb::handle h, const Arg& a = Arg());
// A whole number within 64 bits, with that OverflowError beyond.
std::int64_t within64(const support::Whole& w, const Arg& a);

// A whole number as int() takes it from a number: a float cut toward zero (ValueError for NaN,
// OverflowError for an infinity, with int()'s messages), another number by its __int__;
// beyond 64 bits held and kept exactly. Refusal: "a number" / "int" (Python's form takes the
// declared words). A float beyond 64 bits is named by its repr in the 64-bit form's refusal.
support::Whole truncatedOf(nb::handle h, const Arg& a = Arg());
// The same within 64 bits; OverflowError "Argument '<arg>' is too large: <n>" beyond.
std::int64_t truncatedInt64Of(nb::handle h, const Arg& a = Arg());

// int(obj) as Python's int() takes anything (a text read as int(text) reads it), for an
// operation whose interface calls int() on its argument; beyond 64 bits held and kept exactly.
// What int() raises reaches the caller.
support::Whole intOf(nb::handle h);

// A number kept as given (see the table above), or nothing for an object that is no number
// (text included).
std::optional<support::Value> numberGiven(nb::handle h);
// The same; refusal "a number" / "float" for an object that is no number.
support::Value numberOf(nb::handle h, const Arg& a);
// Whether numberOrValue reads an object by its __float__ (Yes: after its __index__, so a numpy
// integer stays a whole number), or takes only an int, a float and an object with __index__ as
// numbers (No: a socket's time-out: the interpreter takes a float, else an integer by
// __index__, and refuses any other object), or reads any object but an int by its __float__
// first, its __index__ only without one, as float() does (First: a length read by its value,
// which a 0-d numpy array gives by its __float__ alone).
enum class ByFloat { Yes, No, First };
// A number as given, or any other value as toValue gives it, for an operation that passes its
// argument on unchanged (a record field, a JSON field) or whose core refuses what is no number.
support::Value numberOrValue(nb::handle h, ByFloat byFloat = ByFloat::Yes);
// The value of an object of exactly type int within 64 bits, or nothing (a subclass, another
// object, an int beyond 64 bits); nothing of the object runs.
std::optional<std::int64_t> exactInt64(nb::handle h);
// float() of a number numberGiven gave: OverflowError beyond the float range, as float() raises.
double realOfNumber(const support::Value& number);

// operator.index(obj) as a Python int.
nb::int_ indexOf(nb::handle h);
// An int argument of the C range: wholeOf, then OverflowError beyond it, as the interpreter
// raises it.
int intArg(nb::handle h);
// A 64-bit value the core keeps as a C int: OverflowError beyond its range, as the interpreter
// raises it, never a wrapped value.
int cInt(std::int64_t v);

// ---- enumerations ---------------------------------------------------------------------------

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
    return static_cast<E>(enumMemberValue(support::infoOf<E>(), h));
}

}  // namespace quelvor::bindings
