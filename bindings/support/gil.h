// Taking the GIL from any thread (the core's worker threads included), and the test of whether
// the interpreter can still be called (not during or after its finalisation).
#pragma once

#include <Python.h>

namespace quelvor::bindings {

bool pythonAlive();

class GilAcquire {
public:
    GilAcquire() : state_(PyGILState_Ensure()) {}
    ~GilAcquire() { PyGILState_Release(state_); }
    GilAcquire(const GilAcquire&) = delete;
    GilAcquire& operator=(const GilAcquire&) = delete;

private:
    PyGILState_STATE state_;
};

}  // namespace quelvor::bindings
