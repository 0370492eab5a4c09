// Ctrl-C in the library's blocking waits: the core asks the interpreter every 100 ms whether
// a signal is pending; a pending KeyboardInterrupt (or whatever the script's SIGINT handler
// raises) stops the wait and reaches the caller unchanged.
#pragma once

#include <nanobind/nanobind.h>

namespace quelvor::bindings {

// Installs the core's interrupt check and the translation of support::Interrupted.
void installInterruptCheck();

// Test hook: the main thread's next `checks` looks for Ctrl-C find none pending of the hook's
// making, and the one after them raises SIGINT first, as a Ctrl-C there would; a negative count
// takes the hook away. The check in use otherwise is the plain one, which pays nothing for it.
void interruptAfterChecks(long long checks);

// Sets the Python error that support::Interrupted stands for (the handler's own exception;
// SystemExit for a call that the interpreter's exit refused; else KeyboardInterrupt), as the
// translator does.
void setInterruptError() noexcept;

// True for an exception that must never be turned into a result or dropped: KeyboardInterrupt,
// and whatever else is no Exception (SystemExit, GeneratorExit).
bool mustPassThrough(const nanobind::python_error& e);

// For Python code that the core called (a script's connection, scanner, callback, table
// manager, conversion method) and that raised e, from inside a handler of e: an exception that
// must pass through leaves as support::Interrupted, which no handler of the core catches, and
// is raised again with its own type and traceback when the call returns to Python; any other
// exception is rethrown as it is.
[[noreturn]] void rethrowFromPython(nanobind::python_error& e);

// rethrowFromPython for the Python exception that is set now (after a failed call of the C API).
[[noreturn]] void raisePythonError();

// Runs f, which calls Python code for the core, with rethrowFromPython on its Python exceptions.
template <class F>
decltype(auto) callPython(F&& f) {
    try {
        return f();
    } catch (nanobind::python_error& e) {
        rethrowFromPython(e);
    }
}

// For Python code called where the core cannot take an exception (the log sink, console
// output): a KeyboardInterrupt is requested again (as if Ctrl-C came once more), so the next
// interrupt check or the return to the interpreter raises it instead of it being lost; any
// other exception is reported as unraisable, as before, but the SystemExit of a thread that the
// interpreter's exit refuses, which is dropped. `where` names the call.
void dropUnlessInterrupt(nanobind::python_error& e, const char* where);

}  // namespace quelvor::bindings
