// The mapping of core exceptions to Python exceptions: one translator for all of them.
#pragma once

#include <nanobind/nanobind.h>

#include "support/errors.h"

namespace quelvor::bindings {

namespace nb = nanobind;

void installExceptionTranslator();

// A new Python exception object that stands for a core error (for log records that carry
// exception information, and for raising).
nb::object pyException(const Error& e);

// For a slot that the interpreter calls directly (no binding layer around it), from inside a
// catch handler: sets the Python error of the exception being handled as the binding layer's
// translators set it (a Python error as it is, an interrupt, a core error, the standard C++
// exceptions as nanobind maps them). Throws nothing: where the error's text cannot be made (no
// memory), the interpreter's MemoryError is set instead.
void setPythonErrorFromCurrent() noexcept;

// The exception set (normalised, its traceback attached), taken out of the error indicator: a
// new reference, or null when none is set. setRaisedException sets it again, taking the
// reference. (Python 3.12's PyErr_GetRaisedException and PyErr_SetRaisedException, on 3.11 too.)
PyObject* takeRaisedException() noexcept;
void setRaisedException(PyObject* exc) noexcept;

// A core error that stands for a script's exception which the core takes as a failure result
// and logs (its reading of a script's argument raised): the kind of the nearest of the core's
// plain kinds among the exception's classes (Exception where none is), and its str() ("<exception
// str() failed>" where that raises, as the interpreter shows such an exception). With the
// interpreter held; e is an Exception (one that must pass through is never taken so).
Error coreErrorOf(const nb::python_error& e);

// Raises the Python exception of a core error (sets the error indicator and throws
// nb::python_error).
[[noreturn]] void raisePy(const Error& e);

}  // namespace quelvor::bindings
