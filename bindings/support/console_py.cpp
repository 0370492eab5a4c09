#include "support/console_py.h"

#include <nanobind/nanobind.h>

#include <string_view>

#include "support/console.h"
#include "support/gil.h"
#include "support/interrupt_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

// The method names, made when the module loads (installConsoleWriter) and kept for the process's
// life: a line is written without making them anew, and no call makes them under a guard.
PyObject* g_write = nullptr;
PyObject* g_flush = nullptr;

// sys.stdout as it is now (a script may replace it at any time), or None: read from the sys
// module's dictionary directly, since progress lines go out once per exchange.
nb::object sysStdout() {
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out) {
        PyErr_SetString(PyExc_AttributeError, "module 'sys' has no attribute 'stdout'");
        throw nb::python_error();
    }
    return nb::borrow(out);
}

void writeToSysStdout(std::string_view text) {
    if (!pythonAlive()) return;
    GilAcquire gil;
    try {
        nb::object out = sysStdout();
        if (out.is_none()) return;  // pythonw, or a script that closed its output
        nb::str line(text.data(), text.size());
        // The method is called without making a bound method object.
        if (!nb::steal(PyObject_CallMethodOneArg(out.ptr(), g_write, line.ptr())).is_valid())
            throw nb::python_error();
    } catch (nb::python_error& e) {
        dropUnlessInterrupt(e, "quelvor console output");
    }
}

void flushSysStdout() {
    if (!pythonAlive()) return;
    GilAcquire gil;
    try {
        nb::object out = sysStdout();
        if (out.is_none()) return;
        if (!nb::steal(PyObject_CallMethodNoArgs(out.ptr(), g_flush)).is_valid())
            throw nb::python_error();
    } catch (nb::python_error& e) {
        dropUnlessInterrupt(e, "quelvor console output");
    }
}

}  // namespace

void installConsoleWriter() {
    g_write = PyUnicode_InternFromString("write");
    g_flush = PyUnicode_InternFromString("flush");
    if (!g_write || !g_flush) throw nb::python_error();
    support::setConsoleWriter(&writeToSysStdout, &flushSysStdout);
}

}  // namespace quelvor::bindings
