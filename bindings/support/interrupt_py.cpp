// The interpreter's side of interruptible waits. Only the main thread runs Python's signal
// handlers, so only its waits are interrupted; the check takes the interpreter lock for the
// moment of PyErr_CheckSignals. The exception the handler raised is kept per thread while the
// core unwinds (without the lock) and set again when the call returns to Python.
#include "support/interrupt_py.h"

#include <Python.h>
#include <nanobind/nanobind.h>

#include <atomic>
#include <csignal>
#include <optional>

#include "support/blocking.h"
#include "support/coerce.h"
#include "support/gil.h"

namespace nb = nanobind;

namespace quelvor::bindings {

namespace {

std::atomic<unsigned long> g_mainThread{0};
thread_local PyObject* t_raised = nullptr;  // the handler's exception, owned

// Asked before every exchange of a device, so the usual case is kept short: a thread that
// holds the interpreter lock (a device operation between its waits) asks the interpreter's
// signal flag at once; only a wait, which released it, takes it back for the moment.
bool pythonInterruptPending() {
    std::optional<GilAcquire> gil;
    if (PyThreadState* attached = attachedThreadState()) {
        if (attached->thread_id != g_mainThread.load(std::memory_order_relaxed)) return false;
    } else {
        if (PyThread_get_thread_ident() != g_mainThread.load() || !pythonAlive()) return false;
        gil.emplace();
    }
    if (PyErr_CheckSignals() == 0) return false;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    Py_XSETREF(t_raised, value);
    return true;
}

std::atomic<long long> g_checksLeft{0};

// The check while the test hook is set: counts the main thread's looks down, then raises SIGINT
// and puts the plain check back.
bool countedInterruptPending() {
    if (PyThread_get_thread_ident() == g_mainThread.load(std::memory_order_relaxed) &&
        g_checksLeft.fetch_sub(1) == 0) {
        support::setInterruptCheck(&pythonInterruptPending);
        PyErr_SetInterruptEx(SIGINT);
    }
    return pythonInterruptPending();
}

}  // namespace

void interruptAfterChecks(long long checks) {
    if (checks < 0) {
        support::setInterruptCheck(&pythonInterruptPending);
        return;
    }
    g_checksLeft.store(checks);
    support::setInterruptCheck(&countedInterruptPending);
}

bool mustPassThrough(const nb::python_error& e) {
    GilAcquire gil;
    return !e.matches(PyExc_Exception);
}

void rethrowFromPython(nb::python_error& e) {
    if (!mustPassThrough(e)) throw;
    {
        GilAcquire gil;
        Py_XSETREF(t_raised, Py_NewRef(e.value().ptr()));
    }
    throw support::Interrupted{};
}

void raisePythonError() {
    try {
        throw nb::python_error();
    } catch (nb::python_error& e) {
        rethrowFromPython(e);
    }
}

void dropUnlessInterrupt(nb::python_error& e, const char* where) {
    GilAcquire gil;
    if (e.matches(PyExc_KeyboardInterrupt)) {
        PyErr_SetInterruptEx(SIGINT);
        return;
    }
    // The exit's refusal of this thread (a library call that a script's handler made): no
    // fault to report. The call the thread is in, or its next one, meets the same refusal.
    if (e.matches(PyExc_SystemExit) && support::refusedByExit()) return;
    e.discard_as_unraisable(where);
}

void installInterruptCheck() {
    g_mainThread.store(static_cast<unsigned long>(
        int64Of(nb::module_::import_("threading").attr("main_thread")().attr("ident"))));
    support::setInterruptCheck(&pythonInterruptPending);
    nb::register_exception_translator([](const std::exception_ptr& p, void*) {
        try {
            std::rethrow_exception(p);
        } catch (const support::Interrupted&) {
            setInterruptError();
        }
    });
}

void setInterruptError() noexcept {
    if (PyObject* raised = t_raised) {
        t_raised = nullptr;
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised)), raised);
        Py_DECREF(raised);
    } else if (support::exitBegun()) {
        // Refused by the interpreter's exit: the thread's call ends as its thread does.
        PyErr_SetNone(PyExc_SystemExit);
    } else {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
}

}  // namespace quelvor::bindings
