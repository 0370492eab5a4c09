// surfacemath: the surface pattern calculation, quarter turns of patterns, and the pattern
// calculator's command line. The binding reads the pattern configuration with the scripting
// side's own rules (subscripts, unpacking, number protocols, so failures are the usual
// KeyError, ValueError, IndexError and TypeError), loads the optional libraries by name when a
// call asks for them, and builds the results as lists of rows of integers on both paths (a
// surface pattern is a plain list, which the quarter turns and the pattern writes take): the
// row lists are made first and the core writes each element's integer into them in place, out
// of other threads' reach while it does. The arithmetic stays in the core.
#include <Python.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <tuple>

#include "qrndev/surfacemath/cli.h"
#include "qrndev/surfacemath/csv_convert.h"
#include "qrndev/surfacemath/pattern.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/gil.h"
#include "support/interrupt_py.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/sequence_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

namespace {

namespace sm = quelvor::surfacemath;
using namespace nb::literals;

// Results of at least this many elements are computed with the interpreter lock released; for
// smaller ones, handing the lock over costs more than other threads could gain.
constexpr std::int64_t kUnlockedElements = 1 << 14;

nb::object steal(PyObject* p) {
    if (!p) throw nb::python_error();
    return nb::steal(p);
}

// `a, b = obj`, `a, b, c, d = obj`: the items of an unpacking assignment. As the interpreter
// does, only an object that has no iteration at all is named "non-iterable"; what an object's
// own __iter__ raises reaches the caller unchanged.
std::vector<nb::object> unpack(nb::handle obj, std::size_t count) {
    PyObject* it = PyObject_GetIter(obj.ptr());
    if (!it) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError) || Py_TYPE(obj.ptr())->tp_iter ||
            PySequence_Check(obj.ptr()))
            throw nb::python_error();
        PyErr_Clear();
        throw TypeError("cannot unpack non-iterable " + typeName(obj) + " object");
    }
    nb::object iter = nb::steal(it);
    std::vector<nb::object> items;
    while (items.size() <= count) {
        PyObject* next = PyIter_Next(iter.ptr());
        if (!next) {
            if (PyErr_Occurred()) throw nb::python_error();
            break;
        }
        items.push_back(nb::steal(next));
        checkTaken(items.back());
    }
    if (items.size() < count)
        throw ValueError("not enough values to unpack (expected " + std::to_string(count) +
                         ", got " + std::to_string(items.size()) + ")");
    if (items.size() > count)
        throw ValueError("too many values to unpack (expected " + std::to_string(count) + ")");
    return items;
}

// An element or module count: an integer (or what stands for one); a count too large for any
// table cannot be held.
std::int64_t count(nb::handle h) {
    const support::Whole n = wholeOf(h);
    if (n.fits()) return n.held();
    if (n.held() > 0) throw std::bad_alloc();
    return -1;
}

// `obj[index]` with an integer index, as a subscript takes it (a sequence, or a map keyed by
// integers).
nb::object item(nb::handle obj, long index) {
    nb::object key = steal(PyLong_FromLong(index));
    return steal(PyObject_GetItem(obj.ptr(), key.ptr()));
}

// The pattern configuration, read in the order the calculation reads it: the wavelength first
// (so a zero frequency fails before anything else is read), then every key, then the numbers.
sm::PatternConfig readConfig(nb::handle cfg) {
    sm::PatternConfig c;
    c.freqHz = realOf(cfg["freq_hz"]);
    sm::waveLength(c.freqHz);
    nb::object dI = cfg["incident"]["distance"];
    nb::object dR = cfg["reflection"]["distance"];
    auto spacing = unpack(cfg["element_spacing"], 2);
    auto size = unpack(cfg["antenna_size"], 2);
    auto angleI = unpack(cfg["incident"]["angle"], 2);
    auto angleR = unpack(cfg["reflection"]["angle"], 2);
    nb::object m = item(cfg["module_mn"], 0), n = item(cfg["module_mn"], 1);
    nb::object gaps = cfg["edge_gap_size"];
    nb::object g[4] = {item(gaps, 0), item(gaps, 1), item(gaps, 2), item(gaps, 3)};

    c.rows = count(size[0]);
    c.cols = count(size[1]);
    c.across = count(m);
    c.down = count(n);
    c.dx = realOf(spacing[0]);
    c.dy = realOf(spacing[1]);
    c.incident = {realOf(dI), realOf(angleI[0]), realOf(angleI[1])};
    c.reflection = {realOf(dR), realOf(angleR[0]), realOf(angleR[1])};
    c.gapL = realOf(g[0]);
    c.gapR = realOf(g[1]);
    c.gapU = realOf(g[2]);
    c.gapD = realOf(g[3]);
    return c;
}

// Pauses the automatic collector while a result's lists are made, so that making a large
// result does not start a collection that walks the lists just made; it is switched back on as
// it was.
class CollectorPause {
public:
    CollectorPause() : wasOn_(PyGC_Disable() == 1) {}
    ~CollectorPause() {
        if (wasOn_) PyGC_Enable();
    }
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool wasOn_;
};

// The lists of a result (the list of patterns, each a list of rows) while the core writes the
// rows' items. Filled with the interpreter lock released, every one of them is kept out of the
// collector's sight until the rows are whole: nothing else refers to them yet, so no other
// thread can reach them (gc.get_objects() lists only what the collector sees), read a row
// whose items are being written or free the items it is written into. Filled under the lock,
// no other thread runs meanwhile, so they stay tracked. Unless the filling completed, the rows'
// items are cleared, so that releasing them releases nothing that was not counted.
class ResultLists {
public:
    ResultLists(std::int64_t modules, std::int64_t rows, std::int64_t cols, bool unseen)
        : cols_(cols), unseen_(unseen) {
        const auto rowCount = static_cast<std::size_t>(modules * rows);
        rows_.reserve(rowCount);
        words_.reserve(rowCount);
        if (unseen_) patterns_.reserve(static_cast<std::size_t>(modules));
        CollectorPause pause;
        result_ = steal(newList(modules));
        for (std::int64_t k = 0; k < modules; ++k) {
            PyObject* pattern = newList(rows);
            PyList_SET_ITEM(result_.ptr(), k, pattern);
            if (unseen_) patterns_.push_back(pattern);
            for (std::int64_t r = 0; r < rows; ++r) {
                PyObject* row = newList(cols);
                PyList_SET_ITEM(pattern, r, row);
                rows_.push_back(row);
                words_.push_back(reinterpret_cast<std::uintptr_t*>(items(row)));
            }
        }
    }
    ~ResultLists() {
        if (filled_) return;
        for (PyObject* row : rows_) std::fill_n(items(row), cols_, nullptr);
    }
    ResultLists(const ResultLists&) = delete;
    ResultLists& operator=(const ResultLists&) = delete;

    std::span<std::uintptr_t* const> words() const { return words_; }

    // The items hold `zero` and `one` now: their references are counted (immortal objects need
    // none), and the lists are shown to the collector again. Gives the result.
    nb::list filled(PyObject* zero, PyObject* one) {
#if PY_VERSION_HEX < 0x030C0000
        Py_ssize_t ones = 0;
        for (PyObject* row : rows_) ones += std::count(items(row), items(row) + cols_, one);
        const Py_ssize_t all = static_cast<Py_ssize_t>(rows_.size()) * cols_;
        Py_SET_REFCNT(one, Py_REFCNT(one) + ones);
        Py_SET_REFCNT(zero, Py_REFCNT(zero) + all - ones);
#else
        (void)zero;
        (void)one;
#endif
        filled_ = true;
        if (unseen_) {
            for (PyObject* row : rows_) PyObject_GC_Track(row);
            for (PyObject* pattern : patterns_) PyObject_GC_Track(pattern);
            PyObject_GC_Track(result_.ptr());
        }
        return nb::borrow<nb::list>(result_);
    }

private:
    static PyObject** items(PyObject* row) { return reinterpret_cast<PyListObject*>(row)->ob_item; }

    // A new list of `size` empty items, out of the collector's sight when the result is filled
    // unlocked.
    PyObject* newList(std::int64_t size) const {
        PyObject* list = PyList_New(size);
        if (!list) throw nb::python_error();
        if (unseen_) PyObject_GC_UnTrack(list);
        return list;
    }

    std::int64_t cols_;
    bool unseen_;
    nb::object result_;
    std::vector<PyObject*> patterns_;  // only when unseen: the ones to show again
    std::vector<PyObject*> rows_;
    std::vector<std::uintptr_t*> words_;
    bool filled_ = false;
};

// The patterns as lists of rows of integers, on either path, filled by the core in place.
nb::list patterns(const sm::PatternConfig& cfg, sm::CalcPath path) {
    sm::waveLength(cfg.freqHz);  // a zero frequency fails before the sizes are looked at
    const std::int64_t total = sm::checkedElementCount(cfg, path);
    const std::int64_t modules = cfg.across * cfg.down, rowCount = modules * cfg.rows;
    sm::checkResultFits(static_cast<std::uint64_t>(total) * sizeof(PyObject*) +
                        static_cast<std::uint64_t>(rowCount) * 64);
    const nb::object zeroObj = nb::int_(0), oneObj = nb::int_(1);
    PyObject* const zero = zeroObj.ptr();
    PyObject* const one = oneObj.ptr();
    const bool unlock = total >= kUnlockedElements;
    ResultLists lists(modules, cfg.rows, cfg.cols, unlock);
    {
        std::optional<GilRelease> unlocked;
        if (unlock) unlocked.emplace();
        sm::computeWords(cfg, path, lists.words(), reinterpret_cast<std::uintptr_t>(zero),
                         reinterpret_cast<std::uintptr_t>(one));
    }
    return lists.filled(zero, one);
}

// `import name` for a library a call asks for: the loaded module where there is one (the
// usual case, and much quicker than the import machinery), else the import, which fails as the
// import statement does (also for a name set to None in the module table).
void need(const char* name) {
    nb::object key = steal(PyUnicode_FromString(name));
    PyObject* mod = PyImport_GetModule(key.ptr());
    if (mod && mod != Py_None && PyModule_Check(mod)) {
        Py_DECREF(mod);
        return;
    }
    Py_XDECREF(mod);
    if (PyErr_Occurred()) throw nb::python_error();
    nb::module_::import_(name);
}

// `save` is accepted for the callers; nothing is written.
nb::list calc(nb::handle cfg, bool usingNumpy, bool /*save*/, bool plot) {
    if (usingNumpy) need("numpy");
    if (plot) need("matplotlib.pyplot");
    sm::PatternConfig c = readConfig(cfg);
    return patterns(c, usingNumpy ? sm::CalcPath::Vector : sm::CalcPath::Plain);
}

nb::object waveLength(nb::handle freq) {
    if (PyFloat_Check(freq.ptr()) || PyLong_Check(freq.ptr()))
        return nb::float_(sm::waveLength(realOf(freq)));
    // Other number kinds divide as they define it.
    nb::object light = nb::float_(sm::kLightSpeed);
    return steal(PyNumber_TrueDivide(light.ptr(), freq.ptr()));
}

nb::object clip(nb::handle n, nb::handle minn, nb::handle maxn) {
    auto less = [](nb::handle a, nb::handle b) {
        int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_LT);
        if (r < 0) throw nb::python_error();
        return r == 1;
    };
    return nb::borrow(sm::clip(n, minn, maxn, less));
}

using ObjMatrix = std::vector<std::vector<nb::object>>;

// The rows of a pattern as they are zipped: items taken column by column from every row's
// iterator until the shortest row ends.
ObjMatrix zippedRows(nb::handle pattern) {
    std::vector<nb::object> iters;
    for (nb::handle row : Items(pattern))  // a row's __iter__ may change the pattern
        iters.push_back(steal(PyObject_GetIter(row.ptr())));
    ObjMatrix rows(iters.size());
    if (iters.empty()) return rows;
    for (;;) {
        for (std::size_t i = 0; i < iters.size(); ++i) {
            PyObject* item = PyIter_Next(iters[i].ptr());
            if (!item) {
                if (PyErr_Occurred()) throw nb::python_error();
                for (std::size_t k = 0; k < i; ++k) rows[k].pop_back();
                return rows;
            }
            rows[i].push_back(nb::steal(item));
            checkTaken(rows[i].back());
        }
    }
}

nb::object rotatePattern(nb::handle pattern, nb::handle n) {
    if (!PyList_CheckExact(pattern.ptr()))
        throw TypeError("pattern must be of type <class 'list'>, not " +
                        textOf(nb::repr(pattern.type())));
    const support::Whole turns = wholeOf(n);
    if (turns.held() <= 0) return nb::borrow(pattern);
    // 1 + (turns - 1) % 4 for a number beyond 64 bits, as the same turns.
    const std::int64_t t =
        turns.fits()
            ? turns.held()
            : 1 + support::floorMod(support::pyIntSub(turns.exact(), support::Value(1)), 4);
    ObjMatrix m = zippedRows(pattern);
    for (std::int64_t i = 0; i < sm::effectiveTurns(t); ++i) m = sm::rotateQuarterTurn(m);
    nb::list out;
    for (const auto& row : m) {
        nb::list r;
        for (const auto& item : row) r.append(item);
        out.append(r);
    }
    return out;
}

// A path argument as open() takes it: text or bytes, or an object with a file-system path.
std::string fsPath(nb::handle h) {
    nb::object p = steal(PyOS_FSPath(h.ptr()));
    if (PyUnicode_Check(p.ptr())) p = steal(PyUnicode_EncodeFSDefault(p.ptr()));
    return std::string(PyBytes_AS_STRING(p.ptr()), PyBytes_GET_SIZE(p.ptr()));
}

void convertCsv(nb::handle input, nb::handle output) {
    std::string in = fsPath(input), out = fsPath(output);
    GilRelease unlocked;
    sm::convertCsv(support::pathFromUtf8(in), support::pathFromUtf8(out));
}

// Command-line text is kept as the bytes the system gave (surrogate escapes undone), so that
// file names that are not UTF-8 still name their files.
std::string argBytes(nb::handle s) {
    if (!PyUnicode_Check(s.ptr()))
        throw TypeError("_main() argument 'argv' must hold str, not " + typeName(s));
    nb::object b = steal(PyUnicode_AsEncodedString(s.ptr(), "utf-8", "surrogateescape"));
    return std::string(PyBytes_AS_STRING(b.ptr()), PyBytes_GET_SIZE(b.ptr()));
}

nb::object textOf(std::string_view bytes) {
    return steal(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                      "surrogateescape"));
}

class PyCliHost : public sm::CliHost {
public:
    void out(std::string_view text) override { write("stdout", text); }
    void err(std::string_view text) override { write("stderr", text); }
    bool loadVectorLibraries() override {
        try {
            nb::module_::import_("numpy");
            nb::module_::import_("matplotlib.pyplot");
            return true;
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_ModuleNotFoundError)) throw;
            return false;
        }
    }
    int terminalColumns() override {
        nb::object size = nb::module_::import_("shutil").attr("get_terminal_size")();
        return intArg(size.attr("columns"));
    }
    bool flagRunEndsAtUnknown() override { return Py_Version >= 0x030D0000; }

private:
    static void write(const char* stream, std::string_view text) {
        nb::module_::import_("sys").attr(stream).attr("write")(textOf(text));
    }
};

int cliMain(nb::handle argv) {
    if (!PyList_Check(argv.ptr()))
        throw TypeError("_main() argument 'argv' must be list, not " + typeName(argv));
    std::vector<std::string> args;
    for (nb::handle a : Items(argv)) args.push_back(argBytes(a));
    if (!args.empty()) {  // the program name, as the standard parser shows it
        auto slash = args[0].find_last_of('/');
        if (slash != std::string::npos) args[0] = args[0].substr(slash + 1);
    }
    PyCliHost host;
    try {
        return sm::runCli(args, host);
    } catch (nb::python_error& e) {
        if (mustPassThrough(e)) throw;  // Ctrl-C ends the program as it ends any script
        // A failure of the scripting side (a library that fails to load for another reason
        // than being absent, a closed output stream) ends the run with its report.
        std::string report = strOf(nb::handle(e.type()).attr("__name__")) + ": " + strOf(e.value());
        try {
            host.err(report + "\n");
        } catch (nb::python_error&) {
        }
        return 1;
    }
}

}  // namespace

void bindSurfacemath(nb::module_& m) {
    m.attr("light_speed") = sm::kLightSpeed;
    m.def("get_wave_len", &waveLength, nb::sig("def get_wave_len(freq_hz: float) -> float"),
          "freq_hz"_a.none(), "Wavelength in metres of a frequency in Hz (int or float).");
    m.def("clip", &clip, nb::sig("def clip(n: float, minn: float, maxn: float) -> float"),
          "n"_a.none(), "minn"_a.none(), "maxn"_a.none(),
          "n limited to the range [minn, maxn] (minn when minn > maxn).");
    m.def("rotate_pattern_90", &rotatePattern,
          nb::sig("def rotate_pattern_90(pattern: list[list[int]], n: int = 1) -> "
                  "list[list[int]]"),
          "pattern"_a.none(), "n"_a.none() = 1,
          "The pattern (a list of rows) turned 90 degrees counter-clockwise n times.");
    m.def(
        "calc",
        [](nb::handle cfg, nb::handle usingNumpy, nb::handle save, nb::handle plot) {
            return calc(cfg, truth(usingNumpy), truth(save), truth(plot));
        },
        nb::sig("def calc(ptn_config: dict[str, typing.Any], using_numpy: bool, save: bool, "
                "plot: bool) -> list[list[list[int]]]"),
        "ptn_config"_a.none(), "using_numpy"_a.none(), "save"_a.none(), "plot"_a.none(),
        "The surface pattern of every module of the array, a list of patterns (rows of 0 and "
        "1, row 0 on top), module 0 the top-left one. ptn_config holds freq_hz (Hz), incident "
        "and reflection ({'angle': (theta, phi) in degrees, 'distance': metres}), "
        "element_spacing (dx, dy) and edge_gap_size (L, R, U, D) in mm, antenna_size (rows, "
        "columns) and module_mn (modules across, module rows). using_numpy selects the vector "
        "path; save changes nothing; plot needs the plotting library.");
    for (const auto& [name, vector, doc] :
         {std::tuple{"calc_math", false,
                     "calc() on the plain path: the list of module patterns of ptn_config."},
          std::tuple{"calc_numpy", true,
                     "calc() on the vector path: the list of module patterns of ptn_config."}}) {
        m.def(
            name,
            [vector](nb::handle cfg, nb::handle save, nb::handle plot) {
                return calc(cfg, vector, truth(save), truth(plot));
            },
            nb::sig(vector ? "def calc_numpy(ptn_config: dict[str, typing.Any], save: bool = "
                             "False, plot: bool = False) -> list[list[list[int]]]"
                           : "def calc_math(ptn_config: dict[str, typing.Any], save: bool = "
                             "False, plot: bool = False) -> list[list[list[int]]]"),
            "ptn_config"_a.none(), "save"_a.none() = false, "plot"_a.none() = false, doc);
    }
    m.def("convert_csv", &convertCsv,
          nb::sig("def convert_csv(input_path: str | os.PathLike[str], output_path: str | "
                  "os.PathLike[str]) -> None"),
          "input_path"_a.none(), "output_path"_a.none(),
          "Writes the CSV file's cells (input_path) as the text of a list of rows of integers "
          "(output_path).");
    m.def("_main", &cliMain, "argv"_a.none(), "Runs the pattern calculator's command line.");
}

}  // namespace quelvor::bindings
