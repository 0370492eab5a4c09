// The exit's drain, its gate and the door of every call (what each does: exit_gate_py.h).
#include "support/exit_gate_py.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "support/blocking.h"
#include "support/call_door_py.h"
#include "support/declared_def_py.h"
#include "support/gil.h"
#include "support/instances_py.h"
#include "support/platform.h"
#include "support/thread_marks.h"

namespace quelvor::bindings {

namespace nb = nanobind;

namespace {

// How long the exit waits for the calls in flight to return. A call whose waits are refused
// returns within an interruption check (0.1 s); only Python code that the core runs (a log
// handler, a script's override or callback) can take longer.
constexpr auto kDrainBound = std::chrono::seconds(1);
// How long the exit waits after logging's shutdown for the calls that shutdown's wait for a
// handler's lock let go on (a thread that held it came back from Python code): the time one of
// them takes to meet its refusal.
constexpr auto kAfterShutdown = std::chrono::milliseconds(support::kInterruptPollMs);

// logging's shutdown, whose registrations in atexit's hooks the library's stand-ins took over
// (owned; null when logging had none registered), and how often atexit called a stand-in: how
// often the drain runs the shutdown.
PyObject* g_loggingShutdown = nullptr;
Py_ssize_t g_shutdownsDue = 0;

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

// The hook atexit holds the mark for (it does nothing), and the hook threading's shutdown runs to
// register it again (registerAgainAtShutdown): made once, at import, named as functions of the
// package's module, and held for good.
PyObject* g_markHook = nullptr;
PyObject* g_registerHook = nullptr;

void registerExitHook() {
    nb::object mark = nb::steal(PyCapsule_New(&g_markTag, "quelvor.exit_mark", &markLetGo));
    if (!mark.is_valid()) throw nb::python_error();
    nb::module_::import_("atexit").attr("register")(nb::handle(g_markHook), mark);
}

// logging's shutdown (flush and close every handler, each under its lock), as often as atexit
// called its stand-ins; what it raises is reported as atexit reports a hook's failure.
void shutDownLogging() {
    if (!g_loggingShutdown) return;
    for (Py_ssize_t due = std::exchange(g_shutdownsDue, 0); due > 0; --due)
        if (!nb::steal(PyObject_CallNoArgs(g_loggingShutdown)).is_valid())
            PyErr_WriteUnraisable(g_loggingShutdown);
}

// The mark was let go before the exit (atexit._run_exitfuncs() or atexit._clear() called by
// the script): threading's shutdown, at the real exit, makes it again.
void registerAgainAtShutdown() {
    try {
        nb::module_::import_("threading").attr("_register_atexit")(nb::handle(g_registerHook));
    } catch (nb::python_error&) {
        // Shutdown has begun already, or no such hook: the exit goes on without the drain, and
        // logging's shutdown runs now, as atexit would have run it.
        shutDownLogging();
    }
}

// Lets the interpreter go until no other thread is inside the library, or until `end`; the
// answer is seen with the interpreter held.
void waitForCallsInFlight(std::chrono::steady_clock::time_point end) {
    while (callsInFlight() && std::chrono::steady_clock::now() < end)
        letGoWhile(callsInFlight, end);
}

// The exit's drain: runs with the interpreter, after every exit hook.
void drainAtExit() {
    if (support::exitBegun()) return;
    if (!endsTheInterpreter()) return registerAgainAtShutdown();
    g_gate.closer.store(std::this_thread::get_id(), std::memory_order_relaxed);
    support::beginExit();
    watchDoor();
    // Seen with the interpreter held: a thread that has not entered a region or a scope by
    // then holds nothing of the library's, and one that enters the door from then on is
    // refused there (both ordered by the interpreter's lock).
    const auto drainEnd = std::chrono::steady_clock::now() + kDrainBound;
    waitForCallsInFlight(drainEnd);
    // The calls in flight have ended, a log handler's device call among them, and let go of the
    // handlers' locks they held: logging's shutdown, which takes each of them, runs now. A
    // handler's lock still held (by Python code that did not return within the bound) is waited
    // for as logging waits for it; what that wait let go on is given the time to meet its
    // refusal.
    shutDownLogging();
    waitForCallsInFlight(std::max(drainEnd, std::chrono::steady_clock::now() + kAfterShutdown));
    g_gate.closed.store(true, std::memory_order_relaxed);
    support::flushOtherThreadsWrites();
    // Those between their look and the take get the interpreter and park at their next take.
    if (entering()) letGoWhile(entering, std::chrono::steady_clock::time_point::max());
}

// An object equal to one sought object alone, counting the comparisons that found it so; any
// other comparison is left to the other side (NotImplemented). atexit's unregister compares
// each registered hook with its argument by == (the hook's own comparison first, then this
// one's) and takes out every hook found equal: unregistering a probe of a function takes out
// exactly that function's registrations and tells how many there were. (atexit's count of its
// hooks tells nothing: it keeps the places of the hooks taken out.)
struct EqualityProbe {
    PyObject ob_base;
    PyObject* sought;  // owned
    Py_ssize_t met;
};

PyObject* probeCompare(PyObject* self, PyObject* other, int op) {
    auto* probe = reinterpret_cast<EqualityProbe*>(self);
    if (op != Py_EQ || other != probe->sought) Py_RETURN_NOTIMPLEMENTED;
    ++probe->met;
    Py_RETURN_TRUE;
}

void probeDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<EqualityProbe*>(self)->sought);
    type->tp_free(self);
    Py_DECREF(type);  // an instance of a heap type holds its type
}

PyType_Slot g_probeSlots[] = {{Py_tp_richcompare, reinterpret_cast<void*>(&probeCompare)},
                              {Py_tp_dealloc, reinterpret_cast<void*>(&probeDealloc)},
                              {0, nullptr}};
PyType_Spec g_probeSpec = {"quelvor._EqualityProbe", sizeof(EqualityProbe), 0, Py_TPFLAGS_DEFAULT,
                           g_probeSlots};

// A probe equal to `sought` alone.
nb::object equalityProbe(nb::handle sought) {
    nb::object type = nb::steal(PyType_FromSpec(&g_probeSpec));
    if (!type.is_valid()) throw nb::python_error();
    nb::object probe =
        nb::steal(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.ptr()), 0));
    if (!probe.is_valid()) throw nb::python_error();
    reinterpret_cast<EqualityProbe*>(probe.ptr())->sought = nb::borrow(sought).release().ptr();
    return probe;
}

// What stands in atexit's hooks for a registration of logging's shutdown: equal to that
// function alone (and unequal to it by !=), so that the script's
// atexit.unregister(logging.shutdown) takes it out as it would take out the function; called by
// atexit, it only counts the call, and the drain runs the shutdown that many times.
struct ShutdownStandIn {
    PyObject ob_base;
    PyObject* shutdown;  // owned
};

PyObject* standInCompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || other != reinterpret_cast<ShutdownStandIn*>(self)->shutdown)
        Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(op == Py_EQ);
}

PyObject* standInCall(PyObject*, PyObject*, PyObject*) {
    ++g_shutdownsDue;
    Py_RETURN_NONE;
}

PyObject* standInRepr(PyObject*) {
    return PyUnicode_FromString("<logging.shutdown, run at the end of the exit>");
}

void standInDealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_CLEAR(reinterpret_cast<ShutdownStandIn*>(self)->shutdown);
    type->tp_free(self);
    Py_DECREF(type);
}

PyType_Slot g_standInSlots[] = {{Py_tp_richcompare, reinterpret_cast<void*>(&standInCompare)},
                                {Py_tp_call, reinterpret_cast<void*>(&standInCall)},
                                {Py_tp_repr, reinterpret_cast<void*>(&standInRepr)},
                                {Py_tp_dealloc, reinterpret_cast<void*>(&standInDealloc)},
                                {0, nullptr}};
PyType_Spec g_standInSpec = {"quelvor._LoggingShutdownAtExit", sizeof(ShutdownStandIn), 0,
                             Py_TPFLAGS_DEFAULT, g_standInSlots};

nb::object shutdownStandIn(nb::handle shutdown) {
    nb::object type = nb::steal(PyType_FromSpec(&g_standInSpec));
    if (!type.is_valid()) throw nb::python_error();
    nb::object standIn =
        nb::steal(PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type.ptr()), 0));
    if (!standIn.is_valid()) throw nb::python_error();
    reinterpret_cast<ShutdownStandIn*>(standIn.ptr())->shutdown =
        nb::borrow(shutdown).release().ptr();
    return standIn;
}

// Puts a stand-in in place of each registration of logging's shutdown in atexit's hooks, for the
// drain to run the shutdown once the calls in flight ended: atexit would run it before hooks
// registered earlier than logging's import, while the threads' calls still run and hold the
// locks of the handlers they log through. The script's registrations still decide: one it took
// out before (none found) or takes out later (the stand-in goes), or that atexit._clear() drops,
// runs no shutdown; one it adds later is atexit's own.
void standInForLoggingShutdown() {
    nb::module_ atexit = nb::module_::import_("atexit");
    nb::object shutdown = nb::module_::import_("logging").attr("shutdown");
    nb::object probe = equalityProbe(shutdown);
    const auto standInIfTakenOut = [&] {
        const Py_ssize_t found = reinterpret_cast<EqualityProbe*>(probe.ptr())->met;
        if (found == 0) return;
        if (!g_loggingShutdown) g_loggingShutdown = nb::object(shutdown).release().ptr();
        for (Py_ssize_t i = 0; i < found; ++i) atexit.attr("register")(shutdownStandIn(shutdown));
    };
    try {
        atexit.attr("unregister")(probe);
    } catch (nb::python_error&) {
        standInIfTakenOut();  // a hook's own comparison raised after the shutdown was taken out
        throw;
    }
    standInIfTakenOut();
}

}  // namespace

void parkThread() {
    support::ThreadMarks& marks = support::threadMarks();
    marks.scopes.store(0, std::memory_order_relaxed);
    marks.entering.store(false, std::memory_order_relaxed);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

namespace detail {
constinit DoorWatch g_doorWatch;
}  // namespace detail

void watchDoor() {
    detail::g_doorWatch.on.store(support::exitBegun() || unbuiltMayExist(),
                                 std::memory_order_relaxed);
}

bool CallDoor::refusedWatched(PyObject* fn, PyObject* const* args, std::size_t nargsf,
                              PyObject* kwnames) {
    if (support::refusedByExit()) [[unlikely]] {
        PyErr_SetNone(PyExc_SystemExit);
        return true;
    }
    return refusedAsUnbuilt(fn, args, nargsf, kwnames);
}

bool CallDoor::refuseUnbuilt(support::ThreadMarks& marks, PyObject* self, PyObject* args,
                             PyObject* kwargs) {
    if (!refusedAsUnbuilt(self, args, kwargs)) return false;
    support::bump(marks.calls, -1);
    return true;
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

void installExitGate(PyObject* module) {
    nb::object name = nb::handle(module).attr("__name__");
    g_markHook = doorApart(nb::cpp_function([](nb::args) {}, nb::name("_hold_exit_mark"),
                                            nb::scope(placeInModule(name))))
                     .release()
                     .ptr();
    g_registerHook = doorApart(nb::cpp_function(&registerExitHook, nb::name("_register_exit_mark"),
                                                nb::scope(placeInModule(name))))
                         .release()
                         .ptr();
    registerExitHook();
    standInForLoggingShutdown();
}

}  // namespace quelvor::bindings
