// Taking the GIL from any thread (the core's worker threads included), and the test of whether
// the interpreter can still be called (not during or after its finalisation).
#pragma once

#include <Python.h>

namespace quelvor::bindings {

bool pythonAlive();

// The calling thread's own interpreter state, read without the checks of PyGILState_Check (a
// thread-specific look-up): non-null exactly when this thread holds the GIL.
inline PyThreadState* attachedThreadState() {
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked();
#else
    return _PyThreadState_UncheckedGet();
#endif
}

// Takes the GIL for a scope; a thread that already holds it (a call from Python, the common
// case) skips PyGILState_Ensure and its bookkeeping.
class GilAcquire {
public:
    GilAcquire() : held_(attachedThreadState() != nullptr) {
        if (!held_) state_ = PyGILState_Ensure();
    }
    ~GilAcquire() {
        if (!held_) PyGILState_Release(state_);
    }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    bool held_;
    PyGILState_STATE state_{};
};

}  // namespace quelvor::bindings
