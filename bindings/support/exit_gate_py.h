// The interpreter's exit: the library is drained while the interpreter is whole, then a gate
// holds back whatever did not return.
//
// When a script's main thread returns, the interpreter joins its non-daemon threads, runs its
// exit hooks and then finalizes while daemon threads still run. A thread that takes the
// interpreter lock after finalization began is ended where it stands: 3.11 to 3.13 unwind its
// stack (pthread_exit), which aborts the process when the unwinding meets a C++ destructor or a
// noexcept frame; 3.14 blocks it for good. So the library drains itself while the interpreter
// is whole, after every exit hook of the script (atexit's, in whatever order they were
// registered) has run, which may still use the devices from any thread: the drain runs when
// atexit lets go of the hooks it ran, just before finalization (a mark that atexit holds,
// passed to a hook of ours, is let go then). It runs on the thread that goes on to finalize
// (the main thread, once threading has ended it); let go elsewhere, as by a worker's
// atexit._run_exitfuncs(), the mark is only made again for the real exit:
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
//   - it runs logging's shutdown, as often as atexit called the stand-ins that the library put
//     in place of its registrations at its import (atexit would run it among the script's
//     hooks, while other threads' calls still run; a stand-in compares equal to
//     logging.shutdown, so the script's atexit.unregister(logging.shutdown) takes it out, and
//     then the shutdown does not run, as without the library): a thread whose log handler was in a
//     device call has let go of the handler's lock by now, so the shutdown's wait for it is as long
//     as the call took to meet its refusal; what that wait let go on gets the time to meet its
//     refusal as well;
//   - then it closes the gate: a thread of ours that would take the interpreter from then on
//     (a blocking region ending, a log record of the core's own threads) parks for good
//     without it, and the process ends under it. Only what did not return within the bound is
//     left so (a script's override that sleeps on, a handler that never returns), holding what
//     it held, its Python locks included; the finalization waits for nothing it holds without
//     limit (the ending thread's lock waits are bounded, all of them together). A thread that
//     holds the interpreter is never parked: it goes on until it lets the interpreter go.
// A thread that is still in a Python scope when the interpreter ends it parks as its stack
// unwinds through the scope. A forked child keeps only the forking thread's counts.
//
// What a thread does inside the library is kept in its own record (support/thread_marks.h),
// which only that thread writes: a call pays for no shared counter, the drain walks the
// records.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>

#include "support/blocking.h"
#include "support/thread_marks.h"

namespace quelvor::bindings {

// Whether the door looks at a call more closely than its count: once the exit began, or while
// an object of the library's classes may exist whose construction has not run
// (support/instances_py.h). Written with the interpreter held; one load for every call. On a cache
// line of its own, so that the load never meets a line that other processors write.
namespace detail {
struct alignas(64) DoorWatch {
    std::atomic<bool> on{false};
};
extern constinit DoorWatch g_doorWatch;
}  // namespace detail
// Sets the door's watch again, after the exit began or a change in the objects not built. With
// the interpreter held.
void watchDoor();

// The door of every call from Python into the library (each bound function's call entry, the
// call slots of the library's own callable objects) but those of the log handler's four methods,
// which logging calls at any time (call_door_py.h): the calling thread counts as inside the
// library for the call. Once the exit began, a thread other than the ending one is refused
// there, before anything is touched: refused() is true and SystemExit is set. A door given the
// call's arguments (a vectorcall's, or a call slot's object, tuple and keywords) refuses as well
// a call given an object of the library's classes whose construction never ran (an argument, one
// inside a list, tuple or dict it is given, or the object a method is called on, but for its own
// constructor), with the RuntimeError that says so (support/instances_py.h), instead of the
// binding library's warning and refusal. (A method's look at the class of its object comes
// before the door, in its call entry: call_door_py.h.)
// The door runs with the interpreter held, and so does the exit's look at the counts and its
// begin: the interpreter's lock orders them, and the door needs no fence. Its cost: the thread's
// own record, a counter of it up and down, and one load of the door's watch; the arguments are
// looked at only while it is on (then each call pays for the walk of what it is given).
class CallDoor {
public:
    CallDoor() : marks_(support::threadMarks()) {
        support::bump(marks_.calls, 1);
        if (watched()) [[unlikely]]
            refused_ = refuseAtDoor(marks_);
    }
    CallDoor(PyObject* fn, PyObject* const* args, std::size_t nargsf, PyObject* kwnames)
        : marks_(support::threadMarks()) {
        support::bump(marks_.calls, 1);
        if (watched()) [[unlikely]] {
            refused_ = refusedWatched(fn, args, nargsf, kwnames);
            if (refused_) support::bump(marks_.calls, -1);
        }
    }
    CallDoor(PyObject* self, PyObject* args, PyObject* kwargs) : marks_(support::threadMarks()) {
        support::bump(marks_.calls, 1);
        if (watched()) [[unlikely]]
            refused_ = refuseAtDoor(marks_) || refuseUnbuilt(marks_, self, args, kwargs);
    }
    ~CallDoor() {
        if (!refused_) support::bump(marks_.calls, -1);
    }
    CallDoor(const CallDoor&) = delete;
    CallDoor& operator=(const CallDoor&) = delete;
    bool refused() const { return refused_; }
    // The calling thread's record (for a device's lock taken in the same call).
    support::ThreadMarks& marks() const { return marks_; }

private:
    static bool watched() { return detail::g_doorWatch.on.load(std::memory_order_relaxed); }
    // Once the exit began: true (the count undone, SystemExit set) for a refused thread.
    static bool refuseAtDoor(support::ThreadMarks& marks);
    // refuseAtDoor's look, then the look for an object not built in a vectorcall's arguments:
    // true (the error set; the count is the caller's to undo) for a call refused by either.
    static bool refusedWatched(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                               PyObject* kwnames);
    static bool refuseUnbuilt(support::ThreadMarks& marks, PyObject* self, PyObject* args,
                              PyObject* kwargs);

    support::ThreadMarks& marks_;
    bool refused_ = false;
};

// PyEval_SaveThread() for a blocking region, counted among the threads inside the library
// until restoreThrough takes the interpreter back. The thread's interpreter state is kept in
// its record, which is the token: a region within a region (the interpreter taken back in
// between, for a log record or a callback) lets the same state go, the thread's own, which
// PyGILState_Ensure took back.
support::ThreadMarks* letInterpreterGo();
// PyEval_RestoreThread() of the state kept in `marks`, through the gate: never returns when
// the gate is closed.
void restoreThrough(support::ThreadMarks* marks);

// The start of a scope in which the calling thread runs Python code for the core. `held`: the
// thread holds the interpreter already, and goes on (a thread that holds it is never parked);
// otherwise it is taken (PyGILState_Ensure), through the gate, into *state. When the gate is
// closed the thread parks instead.
void enterPythonScope(bool held, PyGILState_STATE* state);
// The end of such a scope. A thread that lost the interpreter inside it (ended by the
// interpreter while it ran Python code, its stack unwinding through the scope) parks here.
void leavePythonScope(bool held, PyGILState_STATE state);

// Blocks the calling thread for good, without the interpreter.
[[noreturn]] void parkThread();

// Registers the exit's drain (once, at import of `module`, the package's module, whose functions
// its hooks are named as).
void installExitGate(PyObject* module);

}  // namespace quelvor::bindings
