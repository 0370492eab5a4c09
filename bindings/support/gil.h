// Taking the GIL from any thread (the core's worker threads included), and the test of whether
// the interpreter can still be called (not during or after its finalisation). Every take goes
// through the exit gate (exit_gate_py.h).
#pragma once

#include <Python.h>

#include "support/exit_gate_py.h"

namespace quelvor::bindings {

bool pythonAlive();

// The calling thread's own interpreter state, read without the checks of PyGILState_Check (a
// thread-specific look-up): non-null exactly when this thread holds the GIL.
inline PyThreadState* attachedThreadState() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet();
#else
    // Before 3.12 the current state is one for the whole process, the GIL holder's: it is this
    // thread's only when it is the state this thread registered.
    PyThreadState* current = _PyThreadState_UncheckedGet();
    return current != nullptr && current == PyGILState_GetThisThreadState() ? current : nullptr;
#endif
}

// Takes the GIL for a scope in which the core runs Python code (a log record, a callback); a
// thread that already holds it (a call from Python, the common case) skips PyGILState_Ensure
// and its bookkeeping. Once the interpreter is ending, the thread parks instead.
class GilAcquire {
public:
    GilAcquire() : held_(attachedThreadState() != nullptr) { enterPythonScope(held_, &state_); }
    ~GilAcquire() { leavePythonScope(held_, state_); }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    bool held_;
    PyGILState_STATE state_{};
};

// Lets the GIL go for a scope (a long computation) and takes it back through the exit gate.
class GilRelease {
public:
    GilRelease() : marks_(letInterpreterGo()) {}
    ~GilRelease() { restoreThrough(marks_); }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    support::ThreadMarks* marks_;
};

}  // namespace quelvor::bindings
