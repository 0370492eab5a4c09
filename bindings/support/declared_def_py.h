// Python's own refusal of a call's shape. A call that gives an operation too many or too few
// arguments, or a keyword it does not take (a name of no parameter, one given twice, one that
// holds a lone surrogate or a NUL), is refused with the TypeError that the running Python raises
// for a def of the operation's declared signature (the one help() and the stubs show) called with
// the same arguments: such a def is made from the signature, named and qualified as the operation
// ("Strell.setBeamAngle", a constructor "Strell.__init__"), and called; what it raises is the
// refusal. Python words these refusals differently from version to version (3.13 adds "Did you
// mean ...?"), so no version's words are written down here.
//
// A def is made on the first refused call of its operation and kept. It is made through the
// interpreter's C API alone, so that nothing a script can replace (builtins.compile, the ast
// module) takes part: the signature's text (the library's own declaration, never a script's text)
// is read into its parameters, which keep their names, kinds and order, lose their annotations
// and take None for every default; Python's compiler reads "def f(<those parameters>): pass",
// and the function is made from the code of its def, nothing run. A script's arguments are
// handed to the def as arguments, never put into its text. Only a refused call pays for any of
// this.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/binding.h"
#include "support/errors.h"

namespace quelvor::bindings {

// The def of a declared signature: `signature` its parameter list with what follows it ("(self,
// a: int, b=1, /, *, k) -> T"), or with "def name" before it (the name is not used);
// qualifiedName the operation's name as Python gives it. The same def for the same pair from the
// second call on. With the interpreter held; throws nb::python_error for a text Python's parser
// does not read as a signature (SyntaxError) and for any exception raised meanwhile (no memory),
// and keeps nothing then.
nb::handle declaredDef(std::string_view signature, std::string_view qualifiedName);

// One parameter of a declared signature as its text gives it: its name with its stars ("*args",
// "**kwargs"), or the marker "/" or "*"; its annotation's text (empty for none); whether it has a
// default.
struct DeclaredParameter {
    std::string name;
    std::string annotation;
    bool hasDefault = false;
};

// The parameters of a declared signature ("(self, a: int, b=1, /, *, k) -> T", with or without
// "def name" before it), in order, split where a comma stands outside brackets, quotes and a
// default's angle brackets ("= <RetCode.OK: 0>"); an empty piece (a trailing comma) stays as an
// empty name. Empty when the text has no parenthesised list.
std::optional<std::vector<DeclaredParameter>> declaredParameters(std::string_view signature);

// Calls the def with a call's arguments (a vectorcall's: nargs positional ones, then the values
// of kwnames's keywords, kwnames null for none). True, with the def's TypeError set, when it
// refuses the call's shape (or with whatever else was raised meanwhile: an interrupt, a signal
// handler's exception); false, with nothing set, when it takes the call.
bool refusedByDef(nb::handle def, PyObject* const* args, std::size_t nargs, PyObject* kwnames);

// The same with the arguments as a tuple and a dict (null for none), for code that reads its own
// arguments: throws nb::python_error with the refusal set, returns when the def takes the call.
void requireDeclaredShape(nb::handle def, PyObject* args, PyObject* kwargs);

// The Python exception of a core CallShapeError: what its def raises for that many positional
// arguments (each None) and those keywords; its def that of its declared parameters, or, when it
// gives none, that of the operation of one of the package's classes it names (knowClass).
// Whatever is raised while that def is made goes on in its place; where there is no def (no
// declaration, or one Python's parser does not read), a TypeError of the core's own description.
nb::object shapeErrorOf(const CallShapeError& e);

// For the tests: the next def to be made is not made; the exception class `exceptionType` is
// raised in its place, as a signal handler's exception raised while it is made would be.
void failNextDefWith(nb::handle exceptionType);

// ---- bound functions --------------------------------------------------------------------------

// With fn's call refused (the binding library's refusal, or the function's own TypeError set):
// true, with the error replaced by its def's, when the def of fn's declared signature refuses the
// call's shape, or by any exception raised while the def was made or ran (a signal handler's, an
// interrupt, no memory: the next refused call makes the def again); false, with the error as it
// was, when the def takes it (the refusal was of an argument's type or value) or fn has no single
// declared signature, or one Python's parser does not read (kept so).
bool refusedAsDeclared(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* kwnames);

// Before fn's call is made (nothing set): true, with its def's TypeError set (or any exception
// raised while the def was made or ran), when the def of fn's declared signature refuses the
// call's shape; false, with nothing set, when it takes it or fn has no such def. For a call the
// binding library would take in a shape its declaration does not (the keyword `self` where the
// declaration's self is positional-only).
bool refusedForShape(PyObject* fn, PyObject* const* args, std::size_t nargs, PyObject* kwnames);

// Names the bound function fn by the place it is bound at (qualifiedName: "Class.key", or the
// key alone in a module), for its refusals, where it has no name or qualified name of its own.
// At the module's set-up, with the interpreter held.
void nameByPlace(PyObject* fn, std::string qualifiedName);

// The scope of a function the binding makes apart from its class (an nb::cpp_function set on the
// class afterwards, or put into a class's namespace before the class is made): given as its
// nb::scope with its nb::name, the function has the qualified name ("Class.name") and module of
// a method bound on the class, as Python's refusals and tracebacks show them. A plain object of
// the class's qualified name and module, kept for good, one per function, so that the function
// meets no other of its name there (nanobind would join them as overloads). At the module's
// set-up, with the interpreter held.
nb::handle placeOf(nb::handle cls);
nb::handle placeNamed(nb::handle module, const char* classQualifiedName);
// The same for a function of the module named `module` that the module does not hold (a hook the
// library hands to the interpreter): its qualified name is its name.
nb::handle placeInModule(nb::handle module);

// Records one of the package's classes by its qualified name, for the refusals of the core that
// name one of its operations. At the module's set-up, with the interpreter held.
void knowClass(PyTypeObject* cls);

// The name a refusal gives the bound function fn: its qualified name, else the name of its
// place, else its name.
std::string qualifiedNameOf(PyObject* fn);

}  // namespace quelvor::bindings
