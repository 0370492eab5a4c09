// The binding library's own refusals of a call's arguments, in the words a script reads. The
// binding library refuses arguments its signature does not take before the bound code runs,
// listing the types it was called with in its own names ("nanobind.nb_bound_method") and, for a
// property's setter, under no name at all ("(): incompatible function arguments ... (self, arg:
// str, /)"). The call entry of every bound function (support/call_door_py.h) hands a failed
// call's refusal here: library objects' types are named as Python names them
// (support/type_names_py.h), and a setter's refusal names its field and the type it takes in the
// words of the library's other setters ("name() argument 'value' must be str, not int"). Only a
// failed call pays for the look.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>

namespace quelvor::bindings {

// The failure of fn's call with those arguments: null, with the error set, a TypeError in a
// script's words.
PyObject* failedInScriptWords(PyObject* fn, PyObject* const* args, std::size_t nargsf);

// result as it is; or, when it is null (the call failed), the failure in a script's words. A call
// that succeeds pays one test.
inline PyObject* inScriptWords(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                               PyObject* result) {
    return result ? result : failedInScriptWords(fn, args, nargsf);
}

// Records that the bound function fn sets the field `field` of the class `owner`, so that its
// refusal of a value names it. At the module's set-up, with the interpreter held; fn lives as long
// as its class.
void nameSetter(PyObject* fn, PyTypeObject* owner, std::string field);

}  // namespace quelvor::bindings
