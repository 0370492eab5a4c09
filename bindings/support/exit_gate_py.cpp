#include "support/exit_gate_py.h"

#include <nanobind/nanobind.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/gil.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

// How long the exit waits for the threads that run Python code for the core to leave it (a log
// record being handled, a script's callback); one still inside after that parks where the
// interpreter ends it.
constexpr auto kScopeGrace = std::chrono::seconds(1);

std::atomic<bool> g_closed{false};
std::atomic<std::thread::id> g_closer{};
// Threads between their look at the open gate and the interpreter taken.
std::atomic<int> g_entering{0};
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

// The exit hook: runs with the interpreter, on the thread that finalizes it afterwards.
void closeGate() {
    g_closer.store(std::this_thread::get_id(), std::memory_order_relaxed);
    g_closed.store(true, std::memory_order_seq_cst);
    if (g_entering.load(std::memory_order_seq_cst) == 0 &&
        g_inScope.load(std::memory_order_seq_cst) == 0)
        return;
    Py_BEGIN_ALLOW_THREADS;
    const auto graceEnd = std::chrono::steady_clock::now() + kScopeGrace;
    while (g_entering.load(std::memory_order_seq_cst) > 0 ||
           (g_inScope.load(std::memory_order_seq_cst) > 0 &&
            std::chrono::steady_clock::now() < graceEnd))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Py_END_ALLOW_THREADS;
}

// In a child process only the forking thread goes on: the others' counts are gone with them.
void afterForkInChild() {
    g_entering.store(0);
    g_inScope.store(t_scopeDepth > 0 ? 1 : 0);
}

}  // namespace

void parkThread() {
    if (t_scopeDepth > 0) {
        t_scopeDepth = 0;
        g_inScope.fetch_sub(1, std::memory_order_seq_cst);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void restoreThrough(PyThreadState* state) {
    if (!beginEntering()) parkThread();
    PyEval_RestoreThread(state);
    endEntering();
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
    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&closeGate));
    nb::module_ os = nb::module_::import_("os");
    if (nb::hasattr(os, "register_at_fork"))
        os.attr("register_at_fork")(nb::arg("after_in_child") =
                                        nb::cpp_function(&afterForkInChild));
}

}  // namespace quelvor::bindings
