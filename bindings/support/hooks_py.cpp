#include "support/hooks_py.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commonkit.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/coerce.h"
#include "support/errors_py.h"
#include "support/exit_state.h"
#include "support/gil.h"
#include "support/interrupt_py.h"
#include "support/json.h"
#include "support/logging.h"
#include "support/pytext.h"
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
        for (Kept& k : kept_) k.logger.release();
    }

    bool isEnabledFor(std::string_view logger, LogLevel level) override {
        std::uint32_t lasting = kLastsNot;
        return isEnabledFor(logger, level, lasting);
    }

    // A kept answer lasts while the logger keeps its class: the interpreter's watchers advance
    // the log epoch when anything else it was read from changes.
    bool isEnabledFor(std::string_view logger, LogLevel level, std::uint32_t& lasting) override {
        lasting = kLastsNot;
        if (!pythonAlive()) return false;
        GilAcquire gil;
        try {
            return enabledFor(loggerFor(logger), static_cast<int>(level), &lasting);
        } catch (nb::python_error& e) {
            dropUnlessInterrupt(e, "quelvor log level check");
            return false;
        }
    }

    // lg.isEnabledFor(number) of any logger object, with the GIL held: the kept answer while
    // nothing it depends on changed (then *lasting is set), else the method's own (whose
    // failure propagates).
    bool enabledFor(nb::handle lg, int number, std::uint32_t* lasting = nullptr) {
        const std::uint64_t epoch = support::logEpoch();
        for (const Kept& k : kept_)
            if (k.logger.ptr() == lg.ptr() && k.level == number && k.generation == epoch &&
                k.type == Py_TYPE(lg.ptr())) {
                if (lasting) *lasting = classCondition(lg.ptr(), k.type);
                return k.answer;
            }
        prepare();
        nb::object levelNumber = nb::int_(number);
        bool enabled;
        if (std::optional<bool> known = cachedAnswer(lg, levelNumber)) {
            enabled = *known;
        } else {
            nb::object answer = nb::steal(
                PyObject_CallMethodOneArg(lg.ptr(), isEnabledForName_.ptr(), levelNumber.ptr()));
            if (!answer.is_valid()) throw nb::python_error();
            const int truth = PyObject_IsTrue(answer.ptr());
            if (truth < 0) throw nb::python_error();
            enabled = truth == 1;
        }
        keep(lg, number, levelNumber);
        return enabled;
    }

    void emit(const LogRecord& r) override {
        if (!pythonAlive()) return;
        GilAcquire gil;
        emitHeld(r);
    }

    // The records under one take of the interpreter (Python code still lets other threads run
    // between its steps). Once the interpreter's exit began, the rest go one a take, as emit
    // does, so that the exit's drain sees this thread leave between them.
    void emitAll(const std::vector<LogRecord>& records) override {
        if (!pythonAlive()) return;
        std::size_t done = 0;
        {
            GilAcquire gil;
            while (done < records.size() && !support::exitBegun()) emitHeld(records[done++]);
        }
        for (; done < records.size(); ++done) emit(records[done]);
    }

    // As emitAll, looking at `stop` before each record (with the interpreter held, so no later
    // record's handler starts once it is set); a handler's KeyboardInterrupt sets it
    // (stop.interrupt()) and is left to the records' owner to raise in its caller.
    void emitUntil(const std::vector<LogRecord>& records, support::LogStop& stop) override {
        if (!pythonAlive()) return;
        std::size_t done = 0;
        {
            GilAcquire gil;
            while (done < records.size() && !stop.stopped() && !support::exitBegun())
                emitHeld(records[done++], &stop);
        }
        for (; done < records.size() && !stop.stopped() && pythonAlive(); ++done) {
            GilAcquire gil;
            if (!stop.stopped()) emitHeld(records[done], &stop);
        }
    }

private:
    void emitHeld(const LogRecord& r, support::LogStop* stop = nullptr) {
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
            // A record that takes no such attribute (a script's record class) is handled all
            // the same, its line breaks and tabs then escaped like any other.
            if (!r.layout.empty() &&
                PyObject_SetAttrString(record.ptr(), kOwnLinesAttr, ownLines(r).ptr()) != 0)
                PyErr_Clear();
            lg.attr("handle")(record);
        } catch (nb::python_error& e) {
            if (stop && e.matches(PyExc_KeyboardInterrupt))
                stop->interrupt();
            else
                dropUnlessInterrupt(e, "quelvor log record");
        }
    }

    // The message in pieces at its own line breaks and tabs (kOwnLinesAttr); each piece is made
    // as the whole message is, so that they join to the record's message.
    static nb::tuple ownLines(const LogRecord& r) {
        const std::string_view message = r.message;
        nb::list pieces;
        std::size_t from = 0;
        for (const support::LogLayout& b : r.layout) {
            if (b.at < from || b.at > message.size() || b.length > message.size() - b.at) continue;
            pieces.append(pyText(message.substr(from, b.at - from)));
            pieces.append(pyText(message.substr(b.at, b.length)));
            from = b.at + b.length;
        }
        pieces.append(pyText(message.substr(from)));
        return nb::tuple(pieces);
    }

    // An answer of the standard Logger.isEnabledFor, valid while the log epoch is unchanged.
    struct Kept {
        nb::object logger;  // held, so that its address stays its own
        PyTypeObject* type;
        int level;
        std::uint64_t generation;
        bool answer;
    };
    static constexpr std::size_t kMaxKept = 16;

    // The interpreter's watchers advance the log epoch whenever a dict or class that a kept
    // answer was read from changes.
#if PY_VERSION_HEX >= 0x030C0000  // the interpreter's watchers (3.12): without them none is kept
    static int onDictChange(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
        support::advanceLogEpoch();
        return 0;
    }
    static int onTypeChange(PyTypeObject*) {
        support::advanceLogEpoch();
        return 0;
    }
#endif

    void prepare() {
        if (isEnabledForName_.is_valid()) return;
        isEnabledForName_ = nb::steal(PyUnicode_InternFromString("isEnabledFor"));
        disabledName_ = nb::steal(PyUnicode_InternFromString("disabled"));
        cacheName_ = nb::steal(PyUnicode_InternFromString("_cache"));
        nb::module_ logging = nb::module_::import_("logging");
        loggerClass_ = logging.attr("Logger");
        rootLoggerClass_ = logging.attr("RootLogger");
        // The module's own method (unless a script had replaced it already): only its answers
        // are read without running it.
        nb::object method = loggerClass_.attr("__dict__")["isEnabledFor"];
        if (nb::getattr(method, "__module__", nb::none()).equal(nb::str("logging")) &&
            nb::getattr(method, "__qualname__", nb::none()).equal(nb::str("Logger.isEnabledFor")))
            standardMethod_ = method;
#if PY_VERSION_HEX >= 0x030C0000
        dictWatcher_ = PyDict_AddWatcher(&onDictChange);
        typeWatcher_ = PyType_AddWatcher(&onTypeChange);
        if (dictWatcher_ < 0 || typeWatcher_ < 0)
            PyErr_Clear();  // then nothing is kept
        else if (!watcherHearsNewAttributes() &&
                 PyDict_ClearWatcher(std::exchange(dictWatcher_, -1)) < 0)
            PyErr_Clear();
#endif
    }

#if PY_VERSION_HEX >= 0x030C0000
    // Whether the dict watcher hears of an attribute added to a logger (a method of its own set
    // on it). Some interpreters (3.13.0) store a new attribute of an object that keeps its
    // attributes inline without telling the watchers of its dict: then nothing is kept.
    bool watcherHearsNewAttributes() {
        nb::object probe;
        try {
            probe = loggerClass_("quelvor.watch-probe");
        } catch (nb::python_error&) {
            return false;
        }
        nb::object dict = nb::steal(PyObject_GenericGetDict(probe.ptr(), nullptr));
        if (!dict.is_valid() || PyDict_Watch(dictWatcher_, dict.ptr()) < 0) {
            PyErr_Clear();
            return false;
        }
        const std::uint64_t before = support::logEpoch();
        const bool stored = PyObject_SetAttr(probe.ptr(), isEnabledForName_.ptr(), Py_None) == 0;
        const bool heard = stored && support::logEpoch() != before;
        if (!stored) PyErr_Clear();
        if (PyDict_Unwatch(dictWatcher_, dict.ptr()) < 0) PyErr_Clear();
        return heard;
    }
#endif

    // Keeps the answer the logger's cache now holds for the level, after asking the interpreter
    // to report any change of what it depends on: the logger's attributes (its disabled flag, a
    // method of its own), its per-level cache (every level change of the logging module clears
    // it), its class and the module's Logger class (a replaced method). So the next exchanges
    // read the answer the method would give without running it.
    void keep(nb::handle lg, int number, nb::handle levelNumber) {
#if PY_VERSION_HEX >= 0x030C0000
        if (dictWatcher_ < 0 || typeWatcher_ < 0) return;
        PyTypeObject* type = Py_TYPE(lg.ptr());
        nb::object dict = nb::steal(PyObject_GenericGetDict(lg.ptr(), nullptr));
        if (!dict.is_valid()) return PyErr_Clear();
        PyObject* cache = PyDict_GetItemWithError(dict.ptr(), cacheName_.ptr());
        if (!cache || !PyDict_CheckExact(cache)) return PyErr_Clear();
        if (PyDict_Watch(dictWatcher_, dict.ptr()) < 0 || PyDict_Watch(dictWatcher_, cache) < 0 ||
            PyType_Watch(typeWatcher_, reinterpret_cast<PyObject*>(type)) < 0 ||
            PyType_Watch(typeWatcher_, loggerClass_.ptr()) < 0)
            return PyErr_Clear();
        const std::uint64_t generation = support::logEpoch();
        std::optional<bool> answer = cachedAnswer(lg, levelNumber);
        if (!answer) return;
        std::erase_if(
            kept_, [&](const Kept& k) { return k.logger.ptr() == lg.ptr() && k.level == number; });
        if (kept_.size() >= kMaxKept) kept_.clear();
        kept_.push_back(Kept{nb::borrow(lg), type, number, generation, *answer});
#else
        (void)lg, (void)number, (void)levelNumber;
#endif
    }

    // The answer of the logging module's own Logger.isEnabledFor, read as that method reads it
    // (the logger's disabled flag, then its per-level cache), without running it: only for a
    // logger of the module's own classes whose method nobody replaced. Nothing when the method
    // has to run (another class, a replaced method, a level not cached yet).
    std::optional<bool> cachedAnswer(nb::handle lg, nb::handle levelNumber) const {
        PyTypeObject* type = Py_TYPE(lg.ptr());
        if (type != reinterpret_cast<PyTypeObject*>(loggerClass_.ptr()) &&
            type != reinterpret_cast<PyTypeObject*>(rootLoggerClass_.ptr()))
            return std::nullopt;
        if (!standardMethod_.is_valid() ||
            _PyType_Lookup(type, isEnabledForName_.ptr()) != standardMethod_.ptr())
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

    // The conditions "this logger still has this class" that kept answers last under (a class
    // can be assigned to an object without any watcher hearing of it). At most kMaxConditions;
    // the loggers are held for good, so that a check may read their class at any time.
    struct ClassCondition {
        PyObject* logger;
        PyTypeObject* type;
    };
    static constexpr std::size_t kMaxConditions = 64;
    static inline std::array<ClassCondition, kMaxConditions> g_conditions{};
    static inline std::atomic<std::size_t> g_conditionCount{0};

    // With the GIL.
    static std::uint32_t classCondition(PyObject* lg, PyTypeObject* type) {
        const std::size_t n = g_conditionCount.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; ++i)
            if (g_conditions[i].logger == lg && g_conditions[i].type == type)
                return kFirstLastingCondition + static_cast<std::uint32_t>(i);
        if (n == kMaxConditions) return kLastsNot;
        g_conditions[n] = ClassCondition{Py_NewRef(lg), type};
        g_conditionCount.store(n + 1, std::memory_order_release);
        return kFirstLastingCondition + static_cast<std::uint32_t>(n);
    }

public:
    // Any thread, any time: the logger's class is read without the GIL (one aligned word, which
    // only a class assignment under the GIL writes).
    static bool classConditionHolds(std::uint32_t condition) {
        if (!pythonAlive() || condition < kFirstLastingCondition) return false;
        const std::size_t i = condition - kFirstLastingCondition;
        if (i >= g_conditionCount.load(std::memory_order_acquire)) return false;
        const ClassCondition& c = g_conditions[i];
        return std::atomic_ref<PyTypeObject*>(c.logger->ob_type).load(std::memory_order_relaxed) ==
               c.type;
    }

private:
    nb::object loggerFor(std::string_view name) {
        auto it = loggers_.find(name);
        if (it != loggers_.end()) return it->second;
        if (!getLogger_.is_valid()) getLogger_ = nb::module_::import_("logging").attr("getLogger");
        nb::object lg = getLogger_(pyText(name));
        loggers_.emplace(std::string(name), lg);
        return lg;
    }

    // The exception of a record logged with the stack trace. Its text may hold outside text (a
    // caller's URL, a device's reply) inside the traceback's own lines, which every handler
    // writes as they are: it is in the package's log form (support::escapeLogText), so that it
    // begins no line of the log. A failure with a detail of its own (a codec's) is the
    // interpreter's exception, whose text quotes what it holds.
    static nb::object exceptionObject(const support::LogException& x) {
        if (x.detail) return pyException(*x.detail);
        const std::string text = support::escapeLogText(x.message);
        if (x.kind == PyErrorKind::OSError && x.errnum != 0)
            return pyException(OSError(x.errnum, text));
        return pyException(Error(x.kind, text));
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
    int dictWatcher_ = -1, typeWatcher_ = -1;
    std::vector<Kept> kept_;
    // Guarded by the GIL.
    std::unordered_map<std::string, nb::object, NameHash, std::equal_to<>> loggers_;
};

void* releaseGil() {
    if (!attachedThreadState() || !Py_IsInitialized()) return nullptr;
    return letInterpreterGo();
}

void restoreGil(void* token) {
    restoreThrough(static_cast<support::ThreadMarks*>(token));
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
    const std::optional<std::int64_t> digits = exactInt64(limit);
    return digits && *digits >= 0 ? static_cast<std::size_t>(*digits)
                                  : support::kDefaultIntMaxStrDigits;
}

// The sink installed with the core's hooks; its kept answers serve every level check.
std::shared_ptr<PythonLogSink> g_sink;

}  // namespace

bool loggerEnabledFor(nb::handle logger, support::LogLevel level) {
    if (!g_sink) g_sink = std::make_shared<PythonLogSink>();
    return g_sink->enabledFor(logger, static_cast<int>(level));
}

void installCoreHooks() {
    support::setIntMaxStrDigitsHook(&intMaxStrDigits);
    // repr, strip and int() class characters by this interpreter's own Unicode database.
    static constexpr support::CharacterClasses kPythonClasses{
        [](char32_t cp) -> bool { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(cp)); },
        [](char32_t cp) -> bool { return Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(cp)); },
        [](char32_t cp) -> int { return Py_UNICODE_TODECIMAL(static_cast<Py_UCS4>(cp)); },
    };
    support::setCharacterClasses(&kPythonClasses);
    // The reader refuses a trailing comma in the words of this interpreter's json.loads.
    support::setJsonNamesTrailingComma(Py_Version >= 0x030D0000);
    // ... and takes nesting as deep as that json.loads reads it when a script's top level calls
    // it: the C recursion limit less the calls above the parser from 3.12 on; before, the
    // recursion limit (as at the import) less the frames above it.
#if PY_VERSION_HEX >= 0x030D0000
    support::setJsonMaxDepth(Py_C_RECURSION_LIMIT - 2);
#elif PY_VERSION_HEX >= 0x030C0000
    support::setJsonMaxDepth(C_RECURSION_LIMIT - 3);
#else
    support::setJsonMaxDepth(static_cast<std::size_t>(std::max(Py_GetRecursionLimit(), 6) - 5));
#endif
    // Refusals in this interpreter's words: a time-out beyond the clock names its time type,
    // a float's modulo by zero says so.
    support::Clock::setTimeTypeName(Py_Version >= 0x030D0000 ? "PyTime_t" : "_PyTime_t");
    support::setFloatModuloByZeroText(Py_Version >= 0x030D0000 ? "float modulo by zero"
                                                               : "float modulo");
    if (!g_sink) g_sink = std::make_shared<PythonLogSink>();
    support::setLastingConditionCheck(&PythonLogSink::classConditionHolds);
    support::setLogSink(g_sink);
    support::setBlockingHooks(support::BlockingHooks{&releaseGil, &restoreGil});
    installLogConfigLoader();
}

}  // namespace quelvor::bindings
