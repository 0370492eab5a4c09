// The exit's drain, its gate and the door of every call (what each does: exit_gate_py.h).
#include "support/exit_gate_py.h"

#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/blocking.h"
#include "support/gil.h"
#include "support/platform.h"
#include "support/thread_marks.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

// How long the exit waits for the calls in flight to return. A call whose waits are refused
// returns within an interruption check (0.1 s); only Python code that the core runs (a log
// handler, a script's override or callback) can take longer.
constexpr auto kDrainBound = std::chrono::seconds(1);

// Written once, by the drain; read by every take of the interpreter (a blocking region's end).
struct alignas(64) Gate {
    std::atomic<bool> closed{false};
    std::atomic<std::thread::id> closer{};
};
Gate g_gate;

bool isCloser() {
    return g_gate.closer.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// Marks the calling thread as entering, unless the gate is closed to it. The mark is stored
// before the look, and the drain makes every thread pass a barrier between its close and its
// look at the marks (the fence pair of thread_marks.h): either the thread sees the gate closed
// or the drain sees the thread.
bool beginEntering(support::ThreadMarks& marks) {
    marks.entering.store(true, std::memory_order_relaxed);
    support::lightFence();
    if (!g_gate.closed.load(std::memory_order_relaxed) || isCloser()) return true;
    marks.entering.store(false, std::memory_order_relaxed);
    return false;
}

void endEntering(support::ThreadMarks& marks) {
    marks.entering.store(false, std::memory_order_relaxed);
}

// Whether some other thread is inside the library: in a call from Python, in a blocking region,
// in a Python scope, or holding a device's operation lock.
bool callsInFlight() {
    return support::anyOtherThread([](const support::ThreadMarks& m) {
        return m.calls.load(std::memory_order_relaxed) > 0 ||
               m.regions.load(std::memory_order_relaxed) > 0 ||
               m.scopes.load(std::memory_order_relaxed) > 0 ||
               m.held.load(std::memory_order_relaxed) > 0;
    });
}

bool entering() {
    return support::anyOtherThread(
        [](const support::ThreadMarks& m) { return m.entering.load(std::memory_order_relaxed); });
}

// Lets the interpreter go while `busy` holds and the time lasts.
template <class Busy>
void letGoWhile(Busy busy, std::chrono::steady_clock::time_point until) {
    Py_BEGIN_ALLOW_THREADS;
    while (busy() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS;
}

// True on the thread that finalizes the interpreter, at its exit: the main thread, once the
// threading module has ended it (after joining the non-daemon threads).
bool endsTheInterpreter() {
    try {
        nb::module_ threading = nb::module_::import_("threading");
        nb::object mainThread = threading.attr("main_thread")();
        return mainThread.is(threading.attr("current_thread")()) &&
               !nb::cast<bool>(mainThread.attr("is_alive")());
    } catch (nb::python_error&) {
        return true;  // no threading to ask: the drain runs at the exit
    }
}

void drainAtExit();

// atexit runs its hooks last registered first, so a hook registered before the library was
// imported runs after any hook of the library's. What runs after all of them is the letting go
// of what atexit held for them: the drain hangs on that, as the destructor of a mark passed to
// a hook that does nothing (a capsule: no other object refers to it, and the collector does not
// see it).
void markLetGo(PyObject*) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* pending = PyErr_GetRaisedException();
#else
    PyObject *type = nullptr, *pending = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &pending, &tb);
#endif
    try {
        drainAtExit();
    } catch (nb::python_error& e) {
        e.discard_as_unraisable("the library's exit");
    } catch (...) {
        // Nothing to report to at the exit.
    }
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(pending);
#else
    PyErr_Restore(type, pending, tb);
#endif
}

int g_markTag;

void registerExitHook() {
    nb::object mark = nb::steal(PyCapsule_New(&g_markTag, "quelvor.exit_mark", &markLetGo));
    if (!mark.is_valid()) throw nb::python_error();
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([](nb::args) {}), mark);
}

// The mark was let go before the exit (atexit._run_exitfuncs() or atexit._clear() called by
// the script): threading's shutdown, at the real exit, makes it again.
void registerAgainAtShutdown() {
    try {
        nb::module_::import_("threading")
            .attr("_register_atexit")(nb::cpp_function(&registerExitHook));
    } catch (nb::python_error&) {
        // Shutdown has begun already, or no such hook: the exit goes on without the drain.
    }
}

// The exit's drain: runs with the interpreter, after every exit hook.
void drainAtExit() {
    if (support::exitBegun()) return;
    if (!endsTheInterpreter()) return registerAgainAtShutdown();
    g_gate.closer.store(std::this_thread::get_id(), std::memory_order_relaxed);
    support::beginExit();
    // Seen with the interpreter held: a thread that has not entered a region or a scope by
    // then holds nothing of the library's, and one that enters the door from then on is
    // refused there (both ordered by the interpreter's lock).
    const auto drainEnd = std::chrono::steady_clock::now() + kDrainBound;
    while (callsInFlight() && std::chrono::steady_clock::now() < drainEnd)
        letGoWhile(callsInFlight, drainEnd);
    g_gate.closed.store(true, std::memory_order_relaxed);
    support::flushOtherThreadsWrites();
    // Those between their look and the take get the interpreter and park at their next take.
    if (entering()) letGoWhile(entering, std::chrono::steady_clock::time_point::max());
}

// In a child process only the forking thread goes on: the others' records are gone with them.
void afterForkInChild() {
    support::keepOnlyCallingThread();
}

}  // namespace

void parkThread() {
    support::ThreadMarks& marks = support::threadMarks();
    marks.scopes.store(0, std::memory_order_relaxed);
    marks.entering.store(false, std::memory_order_relaxed);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

bool CallDoor::refuseAtDoor(support::ThreadMarks& marks) {
    if (!support::refusedByExit()) return false;
    support::bump(marks.calls, -1);
    PyErr_SetNone(PyExc_SystemExit);
    return true;
}

support::ThreadMarks* letInterpreterGo() {
    support::ThreadMarks& marks = support::threadMarks();
    support::bump(marks.regions, 1);
    marks.hostState = PyEval_SaveThread();
    return &marks;
}

void restoreThrough(support::ThreadMarks* marks) {
    if (!beginEntering(*marks)) parkThread();
    PyEval_RestoreThread(static_cast<PyThreadState*>(marks->hostState));
    endEntering(*marks);
    support::bump(marks->regions, -1);
}

void enterPythonScope(bool held, PyGILState_STATE* state) {
    support::ThreadMarks& marks = support::threadMarks();
    support::bump(marks.scopes, 1);
    // A thread that holds the interpreter has nothing to take: the interpreter is whole while
    // it holds it, and it goes on.
    if (held) return;
    if (!beginEntering(marks)) parkThread();
    *state = PyGILState_Ensure();
    endEntering(marks);
}

void leavePythonScope(bool held, PyGILState_STATE state) {
    // The scope began with the interpreter: a thread without it now is being ended by the
    // interpreter (it waited for the lock while the interpreter finalized), its stack unwinding.
    if (!attachedThreadState()) parkThread();
    if (!held) PyGILState_Release(state);
    support::bump(support::threadMarks().scopes, -1);
}

void installExitGate() {
    registerExitHook();
    nb::module_ os = nb::module_::import_("os");
    if (nb::hasattr(os, "register_at_fork"))
        os.attr("register_at_fork")(nb::arg("after_in_child") =
                                        nb::cpp_function(&afterForkInChild));
}

}  // namespace quelvor::bindings
