// The interpreter's exit: the library is drained while the interpreter is whole, then a gate
// holds back whatever did not return.
//
// When a script's main thread returns, the interpreter joins its non-daemon threads, runs its
// exit hooks and then finalizes while daemon threads still run. A thread that takes the
// interpreter lock after finalization began is ended where it stands: 3.12 unwinds its stack
// (pthread_exit), which aborts the process when the unwinding meets a C++ destructor or a
// noexcept frame; 3.14 blocks it for good. So an exit hook (Python's atexit, which runs while
// the interpreter is whole) drains the library first, on the thread that goes on to finalize
// (the main thread, once threading has ended it; a hook run elsewhere, as by a worker's
// atexit._run_exitfuncs(), does nothing but register itself again for the real exit):
//   - it begins the core's exit (support::beginExit): every other thread is refused at the
//     door of a call (CallDoor; the core refuses a device's operation lock too), and
//     its waits (a receive, a serial read, a lock wait, a sleep) end at their next
//     interruption check with support::Interrupted. So each call in flight unwinds, letting go
//     of its locks and Python references, and raises SystemExit in its thread (which ends a
//     thread without a report);
//   - it lets the interpreter go until no thread is inside the library (in a call from Python
//     through its door, in a blocking region, in a Python scope of the core's own threads,
//     holding a device's operation lock), seen again with the interpreter held, for at most
//     kDrainBound;
//   - then it closes the gate: a thread of ours that would take the interpreter from then on
//     (a blocking region ending, a log record, a callback) parks for good without it, and the
//     process ends under it. Only what did not return within the bound is left so (a script's
//     override that sleeps on, a handler that never returns); the finalization waits for
//     nothing it holds without limit (the ending thread's lock waits are bounded).
// A thread that is still in a Python scope when the interpreter ends it parks as its stack
// unwinds through the scope. A forked child keeps only the forking thread's counts.
#pragma once

#include <Python.h>

namespace quelvor::bindings {

// The door of every call from Python into the library (each bound function's call entry, the
// call slots of the library's own callable objects): the calling thread counts as inside the
// library for the call. Once the exit began, a thread other than the ending one is refused
// there, before anything is touched: refused() is true and SystemExit is set.
bool enterLibrary();
void leaveLibrary();
class CallDoor {
public:
    CallDoor() : refused_(!enterLibrary()) {}
    ~CallDoor() {
        if (!refused_) leaveLibrary();
    }
    CallDoor(const CallDoor&) = delete;
    CallDoor& operator=(const CallDoor&) = delete;
    bool refused() const { return refused_; }

private:
    bool refused_;
};

// PyEval_SaveThread() for a blocking region, counted among the threads inside the library
// until restoreThrough takes the interpreter back.
PyThreadState* letInterpreterGo();
// PyEval_RestoreThread(state) through the gate: never returns when the gate is closed.
void restoreThrough(PyThreadState* state);

// The start of a scope in which the calling thread runs Python code for the core. `held`: the
// thread holds the interpreter already; otherwise it is taken (PyGILState_Ensure), through the
// gate, into *state. When the gate is closed the thread lets the interpreter go and parks.
void enterPythonScope(bool held, PyGILState_STATE* state);
// The end of such a scope. A thread that lost the interpreter inside it (ended by the
// interpreter while it ran Python code, its stack unwinding through the scope) parks here.
void leavePythonScope(bool held, PyGILState_STATE state);

// Blocks the calling thread for good, without the interpreter.
[[noreturn]] void parkThread();

// Registers the exit hook (once, at import).
void installExitGate();

}  // namespace quelvor::bindings
