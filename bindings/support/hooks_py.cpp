#include "support/hooks_py.h"

#include <nanobind/nanobind.h>

#include <string>
#include <unordered_map>

#include "commonkit.h"
#include "support/blocking.h"
#include "support/errors_py.h"
#include "support/gil.h"
#include "support/logging.h"
#include "support/text_py.h"
#include "support/value.h"

namespace quelvor::bindings {

namespace nb = nanobind;
using support::LogLevel;
using support::LogRecord;

bool pythonAlive() {
    if (!Py_IsInitialized() || !nb::is_alive()) return false;
#if PY_VERSION_HEX >= 0x030D0000
    return !Py_IsFinalizing();
#else
    return !_Py_IsFinalizing();
#endif
}

namespace {

// Forwards each record to logging.getLogger(name) at once, in the caller's order. The level is
// checked with the logger's own isEnabledFor before the core formats anything.
class PythonLogSink : public support::LogSink {
public:
    ~PythonLogSink() override {
        if (pythonAlive()) return;
        // Destroyed after the interpreter: its objects are gone with it.
        getLogger_.release();
        for (auto& entry : loggers_) entry.second.release();
    }

    bool isEnabledFor(std::string_view logger, LogLevel level) override {
        if (!pythonAlive()) return false;
        GilAcquire gil;
        try {
            nb::object lg = loggerFor(logger);
            return nb::cast<bool>(lg.attr("isEnabledFor")(static_cast<int>(level)));
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("quelvor log level check");
            return false;
        }
    }

    void emit(const LogRecord& r) override {
        if (!pythonAlive()) return;
        GilAcquire gil;
        try {
            nb::object lg = loggerFor(r.logger);
            nb::object excInfo = nb::none();
            if (r.exception) {
                nb::object exc = exceptionObject(*r.exception);
                excInfo = nb::make_tuple(exc.type(), exc, nb::none());
            }
            nb::object record = lg.attr("makeRecord")(
                pyText(r.logger), static_cast<int>(r.level), r.location.file_name(),
                r.location.line(), pyText(r.message), nb::tuple(), excInfo,
                pyText(commonkit::bareFunctionName(r.location.function_name())));
            lg.attr("handle")(record);
        } catch (nb::python_error& e) {
            e.discard_as_unraisable("quelvor log record");
        }
    }

private:
    nb::object loggerFor(std::string_view name) {
        std::string key(name);
        auto it = loggers_.find(key);
        if (it != loggers_.end()) return it->second;
        if (!getLogger_.is_valid()) getLogger_ = nb::module_::import_("logging").attr("getLogger");
        nb::object lg = getLogger_(pyText(key));
        loggers_.emplace(key, lg);
        return lg;
    }

    static nb::object exceptionObject(const support::LogException& x) {
        if (x.kind == PyErrorKind::OSError && x.errnum != 0)
            return pyException(OSError(x.errnum, x.message));
        return pyException(Error(x.kind, x.message));
    }

    nb::object getLogger_;
    std::unordered_map<std::string, nb::object> loggers_;  // guarded by the GIL
};

void* releaseGil() {
    if (!Py_IsInitialized() || !PyGILState_Check()) return nullptr;
    return PyEval_SaveThread();
}

void restoreGil(void* token) {
    PyEval_RestoreThread(static_cast<PyThreadState*>(token));
}

// The interpreter's current limit on the digits of int <-> text conversions.
std::size_t intMaxStrDigits() {
    if (!pythonAlive()) return support::kDefaultIntMaxStrDigits;
    GilAcquire gil;
    PyObject* get = PySys_GetObject("get_int_max_str_digits");  // borrowed
    if (!get) return support::kDefaultIntMaxStrDigits;
    nb::object limit = nb::steal(PyObject_CallNoArgs(get));
    if (!limit.is_valid()) {
        PyErr_Clear();
        return support::kDefaultIntMaxStrDigits;
    }
    return static_cast<std::size_t>(PyLong_AsSize_t(limit.ptr()));
}

}  // namespace

void installCoreHooks() {
    support::setIntMaxStrDigitsHook(&intMaxStrDigits);
    support::setLogSink(std::make_shared<PythonLogSink>());
    support::setBlockingHooks(support::BlockingHooks{&releaseGil, &restoreGil});
    installLogConfigLoader();
}

}  // namespace quelvor::bindings
