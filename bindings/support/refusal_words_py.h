// The binding library's own refusals of a call's arguments, in the words a script reads. The
// binding library refuses arguments its signature does not take before the bound code runs,
// listing the types it was called with in its own names ("nanobind.nb_bound_method") and, for a
// property's setter, under its field's name or none ("(): incompatible function arguments ...
// (self, arg: str, /)"). The call entry of every bound function (support/call_door_py.h) hands a
// failed call's TypeError here. A call whose shape the function's declared signature does not take
// (too many or too few arguments, a keyword it does not take) is refused with what a def of that
// signature raises on the running Python (support/declared_def_py.h), whoever refused it first:
// the binding library or the function's own code. Any other refusal is of an argument: library
// objects' types are named as Python names them (support/type_names_py.h), and a setter's refusal
// names its field and the type it takes in the words of the library's other setters ("name()
// argument 'value' must be str, not int"). A method or accessor whose call of a shape it takes
// failed for an object of another class as self is refused as the interpreter refuses a
// descriptor so given (support/instances_py.h). Only a failed call pays for the look.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

namespace quelvor::bindings {

// The failure of fn's call with those arguments (a vectorcall's: kwnames the keywords' names,
// or null): null, with the error set, a TypeError in a script's words.
PyObject* failedInScriptWords(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames);

// result as it is; or, when it is null (the call failed), the failure in a script's words. A call
// that succeeds pays one test.
inline PyObject* inScriptWords(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                               PyObject* kwnames, PyObject* result) {
    return result ? result : failedInScriptWords(fn, args, nargsf, kwnames);
}

// With the failure of a call forwarded to `target` set (a device's operation that calls the same
// operation of an object the device holds): the binding library's refusal of an argument's type,
// which lists target's class first among the types it was called with, lists `caller`'s class
// (the object the script called the operation on) in its place. Any other failure stays as it is.
void nameCallerInRefusal(PyObject* target, PyObject* caller);

// Records that the bound function fn sets the field `field` of the class `owner`, so that its
// refusal of a value names it; namedByField: fn is named by the field (QUELVOR_ACCESSORS), so the
// binding library's refusal names it so, where it names no function for a nameless setter. At the
// module's set-up, with the interpreter held; fn lives as long as its class.
void nameSetter(PyObject* fn, PyTypeObject* owner, std::string field, bool namedByField);

}  // namespace quelvor::bindings
