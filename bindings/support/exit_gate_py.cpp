#include "support/exit_gate_py.h"

#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/blocking.h"
#include "support/gil.h"
#include "support/reentrant_lock.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

// How long the exit waits for the calls in flight to return. A call whose waits are refused
// returns within an interruption check (0.1 s); only Python code that the core runs (a log
// handler, a script's override or callback) can take longer.
constexpr auto kDrainBound = std::chrono::seconds(1);

std::atomic<bool> g_closed{false};
std::atomic<std::thread::id> g_closer{};
// Threads between their look at the open gate and the interpreter taken.
std::atomic<int> g_entering{0};
// Threads of the interpreter in a blocking region (the interpreter let go, not yet taken back).
std::atomic<int> g_inRegion{0};
// Threads inside a call from Python (CallDoor), each counted once however deep calls nest.
std::atomic<int> g_inCalls{0};
thread_local int t_callDepth = 0;
// Threads in a Python scope, each counted once however deep its scopes nest.
std::atomic<int> g_inScope{0};
thread_local int t_scopeDepth = 0;

bool gateOpen() {
    return !g_closed.load(std::memory_order_seq_cst) ||
           g_closer.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// Counts the calling thread among those entering, unless the gate is closed to it. Counted
// before the look and sequentially consistent with the hook's close and its count: either the
// thread sees the gate closed or the hook sees the thread.
bool beginEntering() {
    g_entering.fetch_add(1, std::memory_order_seq_cst);
    if (gateOpen()) return true;
    g_entering.fetch_sub(1, std::memory_order_seq_cst);
    return false;
}

void endEntering() {
    g_entering.fetch_sub(1, std::memory_order_seq_cst);
}

// Whether some thread is inside the library: in a call from Python, in a blocking region, in
// a Python scope, or holding a device's operation lock.
bool callsInFlight() {
    return g_inCalls.load(std::memory_order_seq_cst) > 0 ||
           g_inRegion.load(std::memory_order_seq_cst) > 0 ||
           g_inScope.load(std::memory_order_seq_cst) > 0 ||
           support::ReentrantLock::heldAnywhere() > 0;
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
        return true;  // no threading to ask: the hook runs at the exit
    }
}

void drainAtExit();

void registerExitHook() {
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&drainAtExit));
}

// The hook ran before the exit (atexit._run_exitfuncs() called by the script), which also
// dropped it from atexit's list: threading's shutdown, at the real exit, registers it again.
void registerAgainAtShutdown() {
    try {
        nb::module_::import_("threading")
            .attr("_register_atexit")(nb::cpp_function(&registerExitHook));
    } catch (nb::python_error&) {
        // Shutdown has begun already, or no such hook: the exit goes on without the drain.
    }
}

// The exit hook: runs with the interpreter.
void drainAtExit() {
    if (support::exitBegun()) return;
    if (!endsTheInterpreter()) return registerAgainAtShutdown();
    support::beginExit();
    g_closer.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // Seen with the interpreter held: a thread that has not entered a region or a scope by
    // then holds nothing of the library's.
    const auto drainEnd = std::chrono::steady_clock::now() + kDrainBound;
    while (callsInFlight() && std::chrono::steady_clock::now() < drainEnd)
        letGoWhile(callsInFlight, drainEnd);
    g_closed.store(true, std::memory_order_seq_cst);
    // Those between their look and the take get the interpreter and park at their next take.
    if (g_entering.load(std::memory_order_seq_cst) > 0)
        letGoWhile([] { return g_entering.load(std::memory_order_seq_cst) > 0; },
                   std::chrono::steady_clock::time_point::max());
}

// In a child process only the forking thread goes on: the others' counts are gone with them.
void afterForkInChild() {
    g_entering.store(0);
    g_inCalls.store(t_callDepth > 0 ? 1 : 0);
    g_inRegion.store(0);
    g_inScope.store(t_scopeDepth > 0 ? 1 : 0);
    support::ReentrantLock::forgetHolds();
}

}  // namespace

void parkThread() {
    if (t_scopeDepth > 0) {
        t_scopeDepth = 0;
        g_inScope.fetch_sub(1, std::memory_order_seq_cst);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Counted before the look at the exit, sequentially consistent with the hook's begin and its
// count: either the thread sees the exit or the hook sees the thread.
bool enterLibrary() {
    if (t_callDepth++ == 0) g_inCalls.fetch_add(1, std::memory_order_seq_cst);
    if (!support::refusedByExit()) return true;
    leaveLibrary();
    PyErr_SetNone(PyExc_SystemExit);
    return false;
}

void leaveLibrary() {
    if (--t_callDepth == 0) g_inCalls.fetch_sub(1, std::memory_order_seq_cst);
}

PyThreadState* letInterpreterGo() {
    g_inRegion.fetch_add(1, std::memory_order_seq_cst);
    return PyEval_SaveThread();
}

void restoreThrough(PyThreadState* state) {
    if (!beginEntering()) parkThread();
    PyEval_RestoreThread(state);
    endEntering();
    g_inRegion.fetch_sub(1, std::memory_order_seq_cst);
}

void enterPythonScope(bool held, PyGILState_STATE* state) {
    if (t_scopeDepth++ == 0) g_inScope.fetch_add(1, std::memory_order_seq_cst);
    if (held) {
        if (!gateOpen()) {
            PyEval_SaveThread();
            parkThread();
        }
        return;
    }
    if (!beginEntering()) parkThread();
    *state = PyGILState_Ensure();
    endEntering();
}

void leavePythonScope(bool held, PyGILState_STATE state) {
    // The scope began with the interpreter: a thread without it now is being ended by the
    // interpreter (it waited for the lock while the interpreter finalized), its stack unwinding.
    if (!attachedThreadState()) parkThread();
    if (!held) PyGILState_Release(state);
    if (--t_scopeDepth == 0) g_inScope.fetch_sub(1, std::memory_order_seq_cst);
}

void installExitGate() {
    registerExitHook();
    nb::module_ os = nb::module_::import_("os");
    if (nb::hasattr(os, "register_at_fork"))
        os.attr("register_at_fork")(nb::arg("after_in_child") =
                                        nb::cpp_function(&afterForkInChild));
}

}  // namespace quelvor::bindings
