// quelvor.qrndev.calibstore: CalibrationTableManager.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "QRNPublic.h"
#include "qrndev/calibstore/calibration.h"
#include "qrndev/calibstore_common.h"
#include "qrndev/calibstore_view.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/logging.h"
#include "support/paths.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings::calibstore {

using namespace nb::literals;
using namespace qrndev::calibstore;

namespace {

// Class name under which the manager is bound on the module.
constexpr const char* kCls = "CalibrationTableManager";

// The lines of a file object (or any iterable of texts) handed to parse.
class PyLines : public LineSource {
public:
    // nb::iter calls iter() on the argument, so a non-iterable fileObject raises TypeError here,
    // before parse reads anything; lines are then pulled one by one as the parser asks for them.
    explicit PyLines(nb::handle iterable) : it_(nb::iter(iterable)) {}
    // Gives one line per call and false once the iterable is exhausted; an exception raised while
    // iterating leaves through nb::python_error instead of being taken for the end of the lines.
    bool nextLine(std::string& line) override {
        // PyIter_Next hands back a new reference, or null both at the end and on error; only
        // PyErr_Occurred tells the two cases apart.
        PyObject* item = PyIter_Next(it_.ptr());
        if (!item) {
            if (PyErr_Occurred()) throw nb::python_error();
            return false;
        }
        // Taking ownership of the new reference here releases the item on every path, including
        // when the text check below throws.
        nb::object obj = nb::steal(item);
        checkTaken(obj);
        // Each item must be text; the error names parse and "fileObject line" as the argument at
        // fault.
        line = requireText(obj, "parse", "fileObject line");
        return true;
    }

private:
    // Held for the life of this object, which lives on the stack of the parse binding, so the
    // iterator stays alive for exactly one parse call.
    nb::iterator it_;
};

// The error as the record's stack trace shows it: an error whose text holds a line break or
// another control (a caller's value quoted in it) is shown by an error of its type with that
// text in the package's log form, on the same traceback, so that the text begins no line of the
// log. An error that cannot be made again from its text alone is shown as it is.
nb::object loggedError(nb::python_error& e) {
    // A new reference to the exception value; the python_error keeps its own.
    nb::object exc = nb::borrow(e.value());
    try {
        const std::string text = strOf(exc);
        // Text without line breaks or other controls needs no rebuilding, so the original
        // exception object is logged.
        if (!support::needsLogEscape(text)) return exc;
        // Calls the exception's own class with the escaped text as its only argument; a class
        // whose constructor wants other arguments raises here and falls back to the original at
        // the catch below.
        nb::object shown = nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())))(
            pyText(support::escapeLogText(text)));
        // Copying the traceback and the chaining attributes makes the rebuilt error print the same
        // stack and the same cause and context chain as the original.
        for (const char* link :
             {"__traceback__", "__cause__", "__context__", "__suppress_context__"})
            nb::setattr(shown, link, nb::getattr(exc, link));
        return shown;
    } catch (nb::python_error&) {
        // Any failure, including str() of the exception itself raising, logs the original
        // exception unchanged.
        return exc;
    }
}

// Logs msg at error level on the calibration logger with the error's stack trace.
void namedLoggerError(nb::python_error& e, const std::string& msg) {
    // logging accepts an exception instance as exc_info, so the record carries that error's
    // traceback; "CaliTbl" is the same logger the private __logger property returns.
    namedLogger("CaliTbl").attr("error")(msg, "exc_info"_a = loggedError(e));
}

// Used only by _getComData, whose name is fixed in the message; a tuple argument, for instance,
// gives "... argument 'gain' must be list, not tuple".
List listArg(nb::handle h, const char* arg) {
    if (!PyList_Check(h.ptr()))
        throw TypeError(std::string("_getComData() argument '") + arg + "' must be list, not " +
                        typeName(h));
    return toValue(h).asList();
}

// An RF mode given to getDR: an integer, or a member looked up by its name. A member of an
// RF-mode enumeration (RFMode, CellRFMode: integer enumerations) is a member, not a plain
// integer.
std::optional<ModeArg> modeArg(nb::handle h) {
    // None selects no mode, and getDR then answers for every mode.
    if (h.is_none()) return std::nullopt;
    // Checked before the integer test because members of integer enumerations are int instances
    // too and would otherwise pass as plain numbers.
    const bool member = nb::isinstance(h, pyEnumType(support::infoOf<qrnpublic::CellRFMode>())) ||
                        nb::isinstance(h, pyEnumType(support::infoOf<qrnpublic::RFMode>()));
    // A plain int (bool included, being an int subclass) is passed on by its number.
    if (PyLong_Check(h.ptr()) && !member) return ModeArg::integer(int64Of(h, "mode"));
    // The CellRFMode STANDBY member itself, fetched so the comparison below can test identity.
    nb::handle standby = pyEnumMember(support::infoOf<qrnpublic::CellRFMode>(),
                                      static_cast<int>(qrnpublic::CellRFMode::STANDBY));
    // Any other object is passed by its name attribute (AttributeError when it has none); the
    // standby flag is true only when h is that very STANDBY object, not merely a member with an
    // equal name or value.
    return ModeArg::member(strOf(h.attr("name")), h.is(standby));
}

// The index of a mode given to _getBoardCOMDR / _getBoardELEDR: an integer through RFMode,
// a member by its value.
std::int64_t modeIndex(nb::handle h, const char* func) {
    // Every int instance, members of integer enumerations included, is checked and converted
    // through toEnum<RFMode>, with func and "mode" named in its errors.
    if (PyLong_Check(h.ptr()))
        return static_cast<std::int64_t>(toEnum<qrnpublic::RFMode>(h, func, "mode"));
    // Only objects that are not ints reach here; their value attribute is read (AttributeError
    // when missing) and converted to a 64-bit integer.
    return int64Of(h.attr("value"), "mode");
}

nb::object caliTable(CalibrationTableManager& self) {
    // A dual-polarisation manager does not expose a table of its own: the attribute gives the
    // quinsel_cali object of the native calibstore module.
    if (self.supportPolar())
        return nb::module_::import_("quelvor._native.qrndev.calibstore").attr("quinsel_cali");
    // Without a parsed table the getter raises AttributeError with Python's usual wording, so
    // hasattr(manager, "_CaliTable") is False until a table exists.
    if (!self.hasCaliTable())
        throw AttributeError("'CalibrationTableManager' object has no attribute '_CaliTable'");
    // The returned object is built by caliTableView from the manager's shared table pointer.
    return caliTableView(self.sharedCaliTable());
}

// An unset optional becomes None; a set one is converted by toPython.
nb::object optionalValue(const std::optional<Value>& v) {
    return v ? toPython(*v) : nb::none();
}

// The parser's merge rule on a dict of the caller: a key that holds something other than None
// has the dict itself updated from value (dict.update), otherwise the key is set. A failed
// update is logged with its stack trace and raised as "__updateDict exception".
void mergeInto(nb::handle srcDict, nb::handle key, nb::handle value) {
    // Only a dict or a dict subclass is accepted; anything else raises TypeError naming
    // __updateDict.
    if (!PyDict_Check(srcDict.ptr()))
        throw TypeError("__updateDict() argument 'srcDict' must be dict, not " + typeName(srcDict));
    // Returns a borrowed reference, or null both when the key is absent and when hashing it
    // failed; only the error indicator separates the two.
    PyObject* held = PyDict_GetItemWithError(srcDict.ptr(), key.ptr());
    if (!held && PyErr_Occurred()) throw nb::python_error();
    // Absent and None are treated alike: the key is simply set, so merging key "TX" with value
    // {"a": 1} into {} gives {"TX": {"a": 1}}.
    if (!held || held == Py_None) {
        if (PyDict_SetItem(srcDict.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
        return;
    }
    try {
        // update runs on srcDict itself with value as its argument; a value that update cannot
        // take, such as the integer 5, raises here.
        srcDict.attr("update")(value);
    } catch (nb::python_error& e) {
        // Only Exception subclasses are logged and replaced; KeyboardInterrupt and other
        // BaseException errors pass through unchanged.
        if (!e.matches(PyExc_Exception)) throw;
        // The message quotes the key and the repr of the value; the traceback goes through
        // loggedError so control characters in the error text are escaped.
        namedLoggerError(e, "__updateDict exception with key:" + strOf(key) +
                                ", value:" + textOf(nb::repr(value)));
        // The caller sees only this fixed text; the key, the value and the original error are in
        // the log record alone.
        throw Error(PyErrorKind::Exception, "__updateDict exception");
    }
}

}  // namespace

// Registers the table-view class on the module together with the manager; _CaliTable returns
// objects made by caliTableView.
void bindCalibstoreCalibration(nb::module_& m) {
    bindCaliTableView(m);
    nb::class_<CalibrationTableManager> cls(
        m, kCls, "Calibration table of one beamformer device at one working frequency.");
    cls.def(
           "__init__",
           [](CalibrationTableManager* self, nb::handle sn, nb::handle freq, nb::handle rf_layout,
              bool support_polar, bool is_web_mode, bool fetchCsvFromFile) {
               // The layout callable is not called during construction; the manager receives a
               // function that calls it and converts its result each time the layout is asked for.
               auto layout = [rf_layout]() { return toValue(rf_layout()); };
               // Constructs the manager in the storage nanobind prepared; sn must convert to UTF-8
               // text and freq is kept as a Value, so None passes through.
               new (self) CalibrationTableManager(utf8StrOf(sn), toValue(freq), layout,
                                                  support_polar, is_web_mode, fetchCsvFromFile);
           },
           "sn"_a, "freq"_a, "rf_layout"_a, "support_polar"_a = false, "is_web_mode"_a = false,
           "fetchCsvFromFile"_a = true,
           nb::sig("def __init__(self, sn: str, freq: float | None, rf_layout: typing.Callable[[], "
                   "tuple[int, int, int]], support_polar: bool = False, is_web_mode: bool = False, "
                   "fetchCsvFromFile: bool = True) -> None"),
           "sn: the device's serial number; freq: the working frequency in GHz; rf_layout: "
           "gives (boards, ICs per board, channels per IC); support_polar: a dual-polarisation "
           "device (fixed frequency list 26.5 to 29.5 GHz, built-in table); is_web_mode: tables "
           "come from the table database. Scans the files folder for the device's calibration "
           "files (<sn>...<freq>GHz.csv).")
        .def_rw("sn", &CalibrationTableManager::sn,
                QUELVOR_ACCESSORS(CalibrationTableManager, "sn"))
        .def_prop_rw(
            "_freq_list", [](CalibrationTableManager& s) { return toPython(s.freqList()); },
            [](CalibrationTableManager& s, nb::handle v) { s.setFreqList(toValue(v)); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_freq_list"), nb::arg("value").none())
        .def_prop_ro("_num_board", &CalibrationTableManager::numBoard,
                     QUELVOR_ACCESSORS(CalibrationTableManager, "_num_board"))
        .def_prop_ro("_num_ic_per_board", &CalibrationTableManager::numIcPerBoard,
                     QUELVOR_ACCESSORS(CalibrationTableManager, "_num_ic_per_board"))
        .def_prop_ro("_num_channel_per_ic", &CalibrationTableManager::numChannelPerIc,
                     QUELVOR_ACCESSORS(CalibrationTableManager, "_num_channel_per_ic"))
        .def_prop_ro(
            "_cali_table_ver_limit",
            [](CalibrationTableManager&) { return CalibrationTableManager::kCaliTableVerLimit; },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_cali_table_ver_limit"))
        .def_prop_rw(
            "_CaliTable", &caliTable,
            [](CalibrationTableManager& s, nb::handle v) {
                // The new table is converted first and then checked; any value that does not
                // convert to a map raises TypeError and leaves the old table in place.
                Value t = toValue(v);
                if (!t.isMap()) throw TypeError("_CaliTable must be a dict");
                s.setCaliTable(t.asMap());
            },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CaliTable"), nb::arg("value").none())
        .def_prop_ro(
            "defaultDir",
            [](CalibrationTableManager& s) -> nb::object {
                // The folder is optional in the manager; when unset the attribute is reported
                // missing instead of being None.
                if (!s.defaultDir())
                    throw AttributeError(
                        "'CalibrationTableManager' object has no attribute 'defaultDir'");
                // Each access builds a new pathlib.Path from the folder's UTF-8 text.
                return nb::module_::import_("pathlib").attr("Path")(
                    nb::str(support::pathToUtf8(*s.defaultDir()).c_str()));
            },
            QUELVOR_DECLARED_ACCESSORS(CalibrationTableManager, "defaultDir"),
            nb::sig("def defaultDir(self, /) -> pathlib.Path"))
        .def_prop_ro(
            "path_cali",
            [](CalibrationTableManager& s) {
                // Same rule as defaultDir: no path means AttributeError.
                if (!s.pathCali())
                    throw AttributeError(
                        "'CalibrationTableManager' object has no attribute 'path_cali'");
                return *s.pathCali();
            },
            QUELVOR_ACCESSORS(CalibrationTableManager, "path_cali"))
        .def_prop_ro(
            "_CalibrationTableManager__freq",
            [](CalibrationTableManager& s) { return toPython(s.freq()); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__freq"))
        .def_prop_ro(
            "_CalibrationTableManager__logger",
            [](CalibrationTableManager&) { return namedLogger("CaliTbl"); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__logger"))
        .def_prop_ro(
            "_CalibrationTableManager__db",
            [](CalibrationTableManager& s) {
                // A manager without a database adaptor reports the attribute as missing.
                if (!s.db())
                    throw AttributeError(
                        "'CalibrationTableManager' object has no attribute "
                        "'_CalibrationTableManager__db'");
                // reference_internal keeps the manager alive while Python holds the returned
                // adaptor, since the adaptor belongs to the manager.
                return s.db();
            },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__db"),
            nb::rv_policy::reference_internal)
        .def_prop_ro(
            "_CalibrationTableManager__support_polar", &CalibrationTableManager::supportPolar,
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__support_polar"))
        .def_prop_ro(
            "_CalibrationTableManager__web_mode", &CalibrationTableManager::webMode,
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__web_mode"))
        .def_prop_ro(
            "_CalibrationTableManager__allOffset",
            [](CalibrationTableManager& s) { return optionalValue(s.allOffset()); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__allOffset"))
        .def_prop_ro(
            "_CalibrationTableManager__allXXXDR",
            [](CalibrationTableManager& s) { return optionalValue(s.allXXXDR()); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__allXXXDR"))
        .def_prop_ro(
            "_CalibrationTableManager__allComDataMap",
            [](CalibrationTableManager& s) { return toPython(Value(s.allComDataMap())); },
            QUELVOR_ACCESSORS(CalibrationTableManager, "_CalibrationTableManager__allComDataMap"))
        .def(
            "_searchCaliFile",
            [](CalibrationTableManager& s, const std::string& extension) {
                // The search result is converted to a Python object; the extension defaults to
                // ".csv".
                return toPython(s.searchCaliFile(extension));
            },
            "extension"_a.sig("'.csv'") = ".csv")
        .def("checkCaliTableLocation", &CalibrationTableManager::checkCaliTableLocation,
             nb::sig("def checkCaliTableLocation(self) -> quelvor.commonkit.RetType"),
             "Whether a calibration file of the device exists. RetData (OK): a truth value "
             "(always True in web mode).")
        .def("getFrequencyList", &CalibrationTableManager::getFrequencyList,
             "force_refresh"_a = false,
             nb::sig("def getFrequencyList(self, force_refresh: bool = False) -> "
                     "quelvor.commonkit.RetType"),
             "The frequencies that have calibration. RetData (OK): list of frequencies in GHz, "
             "from the calibration files found (force_refresh scans the folder again), the fixed "
             "list of a dual-polarisation device, or the table database's in web mode; a "
             "table-database failure gives its result. On a device running on custom "
             "calibration: ERROR_METHOD_NOT_SUPPORT.")
        .def("queryCaliTableVer", &CalibrationTableManager::queryCaliTableVer,
             nb::sig("def queryCaliTableVer(self) -> quelvor.commonkit.RetType"),
             "The version of the parsed calibration table. RetData (OK): the version text; "
             "ERROR_BF_CALI_INCOMPLTE (\"Can not found any calibration table\") before a table is "
             "parsed.")
        .def(
            "parse",
            [](CalibrationTableManager& s, nb::handle freq, nb::handle fileObject,
               bool exportToJson) {
                // Without fileObject the manager reads the calibration file found for freq.
                if (fileObject.is_none()) return s.parse(toValue(freq), nullptr, exportToJson);
                // The line source lives on this stack frame and is passed by pointer, so it stays
                // valid for the whole parse call and no longer.
                PyLines lines(fileObject);
                return s.parse(toValue(freq), &lines, exportToJson);
            },
            "freq"_a.none(), "fileObject"_a.none() = nb::none(), "exportToJson"_a = false,
            nb::sig("def parse(self, freq: float, fileObject: typing.Iterable[str] | None = None, "
                    "exportToJson: bool = False) -> quelvor.commonkit.RetType"),
            "Reads the calibration table of freq (GHz) from its file (or from the lines of "
            "fileObject); exportToJson also writes it as JSON beside the file. Returns OK, "
            "ERROR_BF_CALI_PATH (\"Can not find file for Cali table\"), ERROR_BF_CALI_INCOMPLTE "
            "(version, serial number or frequency check failed) or ERROR_BF_CALI_PARSE (broken "
            "file).")
        .def("parseRawJson", &CalibrationTableManager::parseRawJson,
             nb::sig("def parseRawJson(self) -> quelvor.commonkit.RetType"),
             "Reads the calibration table from the device's JSON calibration file "
             "(<sn>...GHz.json). Returns OK, or ERROR_BF_CALI_PARSE when there is no such file or "
             "it cannot be read.")
        .def(
            "_CalibrationTableManager__basicCheck",
            [](CalibrationTableManager& s, nb::handle table) {
                // Only a dict is checked; the test happens before conversion so the message names
                // the argument's own type.
                if (!PyDict_Check(table.ptr()))
                    throw TypeError("__basicCheck() argument 'table' must be dict, not " +
                                    typeName(table));
                // The dict is converted to a map and then to the table form basicCheck expects.
                return s.basicCheck(*TableDict::fromMap(toValue(table).asMap()));
            },
            "table"_a.none())
        .def(
            "_CalibrationTableManager__updateDict",
            [](CalibrationTableManager&, nb::handle srcDict, nb::handle key, nb::handle value) {
                // The manager is not used; the merge works only on the caller's dict.
                mergeInto(srcDict, key, value);
            },
            "srcDict"_a.none(), "key"_a.none(), "value"_a.none())
        .def(
            "_getBoardsOffset",
            [](CalibrationTableManager& s, nb::handle boards, const std::string& rf_mode_str,
               nb::handle chip) {
                // Any value Value recognises as a sequence is accepted and copied into a list;
                // anything else raises TypeError worded like Python's "object is not iterable".
                Value b = toValue(boards);
                const std::vector<Value>* seq = b.sequence();
                if (!seq) throw TypeError("'" + typeName(boards) + "' object is not iterable");
                return toPython(
                    s.getBoardsOffset(List(seq->begin(), seq->end()), rf_mode_str, toValue(chip)));
            },
            "boards"_a, "rf_mode_str"_a.sig("'TX'") = "TX", "chip"_a.sig("1") = 1)
        .def(
            "getDR",
            [](CalibrationTableManager& s, nb::handle rf_mode) {
                // None, an int or an RF-mode member, resolved as modeArg describes.
                return s.getDR(modeArg(rf_mode));
            },
            "rf_mode"_a.none() = nb::none(),
            nb::sig("def getDR(self, rf_mode: quelvor.QRNPublic.RFMode | "
                    "quelvor.QRNPublic.CellRFMode | "
                    "int | None = None) -> quelvor.commonkit.RetType"),
            "The calibrated gain range (dB). RetData (OK): without rf_mode a dict RF-mode name "
            "-> [min, max] (on a polarised table: RF-mode name -> plane name -> [min, max]); "
            "with rf_mode that mode's entry. STANDBY gives OK with a message and no data. Before "
            "a calibration table is read (on a box: before setOperatingFreq) it raises KeyError "
            "(through FrontDesk: ERROR \"Exception from calling: getDR\"). On a device running "
            "on custom calibration: ERROR_METHOD_NOT_SUPPORT.")
        .def("getCOMDR", &CalibrationTableManager::getCOMDR,
             nb::sig("def getCOMDR(self) -> quelvor.commonkit.RetType"),
             "The common-gain ranges. RetData (OK): a list indexed by RF-mode value, [TX entry, "
             "RX entry], each one [min, max] in dB per board in board order: [[[0.0, 3.5]], "
             "[[0.0, 3.5]]] for one board. On a polarised table each board's entry is a dict "
             "plane name -> [min, max]. Before a calibration table is read (on a box: before "
             "setOperatingFreq) it raises KeyError (through FrontDesk: ERROR \"Exception from "
             "calling: getCOMDR\").")
        .def("getELEDR", &CalibrationTableManager::getELEDR,
             nb::sig("def getELEDR(self) -> quelvor.commonkit.RetType"),
             "The element-gain limits. RetData (OK): a list indexed by RF-mode value, [TX entry, "
             "RX entry], each one limit in dB per board in board order: [[3.5], [3.5]] for one "
             "board. On a polarised table each board's entry is a dict plane name -> limit. Before "
             "a calibration table is read (on a box: before setOperatingFreq) it raises KeyError "
             "(through FrontDesk: ERROR \"Exception from calling: getELEDR\").")
        .def(
            "_getBoardCOMDR",
            [](CalibrationTableManager& s, nb::handle mode, Index<std::int64_t> board_idx) {
                // Integer and member modes both go through modeIndex, which names _getBoardCOMDR
                // in its errors.
                return toPython(s.getBoardCOMDR(modeIndex(mode, "_getBoardCOMDR"), board_idx));
            },
            "mode"_a, "board_idx"_a)
        .def(
            "_getBoardELEDR",
            [](CalibrationTableManager& s, nb::handle mode, Index<std::int64_t> board_idx) {
                // Same mode resolution as _getBoardCOMDR, with this function named in errors.
                return toPython(s.getBoardELEDR(modeIndex(mode, "_getBoardELEDR"), board_idx));
            },
            "mode"_a, "board_idx"_a)
        .def(
            "_CalibrationTableManager__getXXXDR",
            [](CalibrationTableManager& s, const std::string& key) {
                // The key selects which entry of the stored gain ranges is read.
                return toPython(s.getXXXDR(key));
            },
            "key"_a)
        .def("_getTC", [](CalibrationTableManager& s) { return toPython(s.getTC()); })
        .def(
            "_searchComStepDR",
            [](CalibrationTableManager& s, Index<std::int64_t> board,
               const std::string& rf_mode_str, nb::handle min, nb::handle max, nb::handle) {
                // The trailing polar argument is accepted and ignored; min and max must convert to
                // real numbers, and a failure names _searchComStepDR and the argument.
                return toPython(Value(s.searchComStepDR(board, rf_mode_str,
                                                        realOf(min, {"_searchComStepDR", "min"}),
                                                        realOf(max, {"_searchComStepDR", "max"}))));
            },
            "board"_a, "rf_mode_str"_a, "min"_a, "max"_a, "polar"_a.none().sig("None") = nb::none())
        .def(
            "_CalibrationTableManager__appendComDictToList",
            [](CalibrationTableManager& s, nb::handle comDict, nb::handle min, nb::handle max) {
                // min and max are converted to real numbers first, with __appendComDictToList
                // named in conversion errors.
                return toPython(Value(s.appendComDictToList(
                    toValue(comDict), realOf(min, {"__appendComDictToList", "min"}),
                    realOf(max, {"__appendComDictToList", "max"}))));
            },
            "comDict"_a, "min"_a, "max"_a)
        .def(
            "_getComData",
            [](CalibrationTableManager& s, const std::string& rf_mode_str,
               Index<std::int64_t> board, nb::handle chip, nb::handle channel, nb::handle gain,
               nb::handle phase, nb::handle com_list) {
                // The four list arguments are checked in order channel, gain, phase, com_list, so
                // the first one that is not a list is the one reported; chip is passed as any
                // value.
                List ch = listArg(channel, "channel");
                List g = listArg(gain, "gain");
                List p = listArg(phase, "phase");
                List c = listArg(com_list, "com_list");
                return toPython(
                    Value(s.getComData(rf_mode_str, board, toValue(chip), ch, g, p, c)));
            },
            "rf_mode_str"_a, "board"_a, "chip"_a, "channel"_a, "gain"_a, "phase"_a, "com_list"_a);
}

}  // namespace quelvor::bindings::calibstore
