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

// Raises the Python exception of a core error (sets the error indicator and throws
// nb::python_error).
[[noreturn]] void raisePy(const Error& e);

}  // namespace quelvor::bindings
