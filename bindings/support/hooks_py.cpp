#include "support/hooks_py.h"

#include <nanobind/nanobind.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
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
        for (nb::object* o : {&isEnabledForName_, &disabledName_, &cacheName_, &loggerClass_,
                              &rootLoggerClass_, &standardMethod_})
            o->release();
        for (auto& entry : loggers_) entry.second.release();
    }

    bool isEnabledFor(std::string_view logger, LogLevel level) override {
        if (!pythonAlive()) return false;
        GilAcquire gil;
        try {
            nb::object lg = loggerFor(logger);
            // Asked on every exchange: the names are made once, the call binds no method.
            if (!isEnabledForName_.is_valid()) {
                isEnabledForName_ = nb::steal(PyUnicode_InternFromString("isEnabledFor"));
                disabledName_ = nb::steal(PyUnicode_InternFromString("disabled"));
                cacheName_ = nb::steal(PyUnicode_InternFromString("_cache"));
                nb::module_ logging = nb::module_::import_("logging");
                loggerClass_ = logging.attr("Logger");
                rootLoggerClass_ = logging.attr("RootLogger");
                standardMethod_ = loggerClass_.attr("__dict__")["isEnabledFor"];
            }
            nb::object levelNumber = nb::int_(static_cast<int>(level));
            if (std::optional<bool> known = cachedAnswer(lg, levelNumber)) return *known;
            nb::object answer = nb::steal(
                PyObject_CallMethodOneArg(lg.ptr(), isEnabledForName_.ptr(), levelNumber.ptr()));
            if (!answer.is_valid()) throw nb::python_error();
            return nb::cast<bool>(answer);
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
    // The answer of the logging module's own Logger.isEnabledFor, read as that method reads it
    // (the logger's disabled flag, then its per-level cache), without running it: only for a
    // logger of the module's own classes whose method nobody replaced. Nothing when the method
    // has to run (another class, a replaced method, a level not cached yet).
    std::optional<bool> cachedAnswer(nb::handle lg, nb::handle levelNumber) const {
        PyTypeObject* type = Py_TYPE(lg.ptr());
        if (type != reinterpret_cast<PyTypeObject*>(loggerClass_.ptr()) &&
            type != reinterpret_cast<PyTypeObject*>(rootLoggerClass_.ptr()))
            return std::nullopt;
        if (_PyType_Lookup(type, isEnabledForName_.ptr()) != standardMethod_.ptr())
            return std::nullopt;
        nb::object dict = nb::steal(PyObject_GenericGetDict(lg.ptr(), nullptr));
        if (!dict.is_valid()) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (PyDict_GetItemWithError(dict.ptr(), isEnabledForName_.ptr())) return std::nullopt;
        PyObject* disabled = PyDict_GetItemWithError(dict.ptr(), disabledName_.ptr());
        PyObject* cache = PyDict_GetItemWithError(dict.ptr(), cacheName_.ptr());
        if (PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (!disabled || !cache || !PyDict_CheckExact(cache)) return std::nullopt;
        if (disabled != Py_False) return disabled == Py_True ? std::optional(false) : std::nullopt;
        PyObject* answer = PyDict_GetItemWithError(cache, levelNumber.ptr());
        if (answer == Py_True) return true;
        if (answer == Py_False) return false;
        if (PyErr_Occurred()) PyErr_Clear();
        return std::nullopt;
    }

    nb::object loggerFor(std::string_view name) {
        auto it = loggers_.find(name);
        if (it != loggers_.end()) return it->second;
        if (!getLogger_.is_valid()) getLogger_ = nb::module_::import_("logging").attr("getLogger");
        nb::object lg = getLogger_(pyText(name));
        loggers_.emplace(std::string(name), lg);
        return lg;
    }

    static nb::object exceptionObject(const support::LogException& x) {
        if (x.kind == PyErrorKind::OSError && x.errnum != 0)
            return pyException(OSError(x.errnum, x.message));
        return pyException(Error(x.kind, x.message));
    }

    // Looked up by the logger's name as the core has it, without making a string of it.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>()(s);
        }
    };

    nb::object getLogger_;
    nb::object isEnabledForName_, disabledName_, cacheName_;
    nb::object loggerClass_, rootLoggerClass_, standardMethod_;
    // Guarded by the GIL.
    std::unordered_map<std::string, nb::object, NameHash, std::equal_to<>> loggers_;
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
