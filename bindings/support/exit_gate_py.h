// The exit gate: once the interpreter is ending, no thread of ours takes it back.
//
// When a script's main thread returns, the interpreter runs its exit hooks and then finalizes
// while daemon threads still run. A thread that takes the interpreter lock after finalization
// began is ended where it stands: 3.12 unwinds its stack (pthread_exit), which aborts the
// process when the unwinding meets a C++ destructor or a noexcept frame; 3.14 blocks it for
// good. So an exit hook (Python's atexit, which runs while the interpreter is whole and after
// the non-daemon threads were joined) closes the gate. From then on a thread of ours that would
// take the interpreter (a blocking region ending, a log record, a callback) parks instead: it
// blocks for good without the interpreter, and the process ends under it. Only the thread that
// closed the gate, the one that goes on to finalize, passes.
//
// The hook then lets the interpreter go until no thread is between its look at the gate and
// the take (those get the interpreter and park at their next take), and, for a bounded time,
// until the threads that run Python code for the core (GilAcquire scopes: log records,
// callbacks) have left it. A thread that is still in such a scope when the interpreter ends it
// parks as its stack unwinds through the scope. A forked child keeps only the forking thread's
// count: the other threads are not in the child.
#pragma once

#include <Python.h>

namespace quelvor::bindings {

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

// Registers the hook that closes the gate at the interpreter's exit (once, at import).
void installExitGate();

}  // namespace quelvor::bindings
