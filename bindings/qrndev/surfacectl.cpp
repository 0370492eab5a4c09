// quelvor.qrndev.surfacectl: the surface controller RISController and its bench variant
// RISRdtool (the model class of the bench record), the constant MAX_MEMORY_PATTERNS_INDEX, and the
// registration of both for their device types.
//
// Arguments are taken as the operations declare them (exact text, list and map types, whole
// numbers, optional integers without truth values, truth values) through the shared coercion
// helpers, before anything runs; results become the Python objects of the interface. What is
// decided here rests on a Python object itself: which kind of object a pattern argument or a
// module selection is, the text form (str) of a caller's map keys and of the records written to
// the log, the ordering of a module selection's items, the caller's own dicts that
// _updateFreqConfig and _update_features_config change in place, the very list __scalePattern
// hands back when nothing is scaled, and whether the array library of the vector path can be
// loaded. Every rule and message is the core's.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/surfacectl/controller.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/gil.h"
#include "support/interrupt_py.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/typecheck.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using commonkit::RetPtr;
namespace sc = surfacectl;
using sc::SurfaceController;

namespace {

// A script's subclass may replace the operations the core calls through the object.
class SurfaceTrampoline : public DeviceTrampoline<SurfaceController> {
public:
    using DeviceTrampoline<SurfaceController>::DeviceTrampoline;

    RetPtr getRISModuleInfo() override { QUELVOR_OVERRIDE("getRISModuleInfo", getRISModuleInfo); }
    RetPtr applyMemoryPatternToAnt(std::int64_t index,
                                   std::optional<support::Whole> moduleNumber) override {
        QUELVOR_OVERRIDE("applyMemoryPatternToAnt", applyMemoryPatternToAnt, index, moduleNumber);
    }
};

using ControllerClass = nb::class_<SurfaceController, qrndev::Device, SurfaceTrampoline>;

// Wraps a new reference returned by the C API. A null pointer means the call failed and left a
// Python error set, which raisePythonError turns into a C++ exception instead of wrapping null.
nb::object steal(PyObject* p) {
    if (!p) raisePythonError();
    return nb::steal(p);
}

// PyObject_Str runs the object's own __str__, so a caller's object can fail here or run code of
// its own; a failure is raised through steal.
std::string strOf(nb::handle h) {
    return textOf(steal(PyObject_Str(h.ptr())));
}

// Builds fresh Python lists, each row its own list of ints, so nothing the caller does to the
// result reaches the core's pattern. An empty pattern gives [].
nb::list patternList(const sc::Pattern& p) {
    nb::list rows;
    for (const auto& row : p) {
        nb::list r;
        for (std::uint8_t e : row) r.append(nb::int_(e));
        rows.append(r);
    }
    return rows;
}

// ---- the vector path's library ------------------------------------------------------------------

// Whether the array library can be loaded: already loaded, or imported now; a library that is
// not installed (or set to None in the module table) leaves the plain path. Any other failure of
// the import reaches the caller.
bool arrayLibraryLoadable() {
    // The probe is handed to the core in bindSurfacectl, and the core may call it outside any
    // binding call. So it takes the interpreter lock itself before it touches the module table.
    GilAcquire gil;
    nb::object name = nb::str("numpy");
    // PyImport_GetModule gives a new reference to the module table's entry. When the name is
    // absent it gives null with no error set.
    PyObject* mod = PyImport_GetModule(name.ptr());
    if (mod) {
        // A None entry counts as not loaded, and the import below then decides. The reference is
        // released before any return.
        const bool loaded = mod != Py_None;
        Py_DECREF(mod);
        if (loaded) return true;
    } else if (PyErr_Occurred()) {
        raisePythonError();
    }
    try {
        nb::module_::import_("numpy");
        return true;
    } catch (nb::python_error& e) {
        // matches also accepts subclasses of ModuleNotFoundError, but a plain ImportError (a
        // library present but broken, for instance) is rethrown rather than read as "not
        // installed".
        if (e.matches(PyExc_ModuleNotFoundError)) return false;
        throw;
    }
}

// ---- arguments ----------------------------------------------------------------------------------

sc::DirectionGiven direction(nb::handle record) {
    // The lookups run in this order: angle, angle[0], angle[1], distance. The first missing key or
    // index raises its own error before anything is sent. Theta is taken both as a number and as
    // its str text, and the record itself is kept beside them.
    sc::DirectionGiven d;
    nb::object angle = record["angle"];
    nb::object theta = angle[0];
    d.theta = realOf(theta);
    d.thetaText = strOf(theta);
    d.phi = realOf(angle[1]);
    d.distance = realOf(record["distance"]);
    d.record = keepValue(record);
    return d;
}

// module and central_freq_mhz are read by subscription, so the caller must give them.
// module_rotate is read with get, so an absent key is the same as None.
sc::SteeringGiven steering(nb::handle config) {
    sc::SteeringGiven g;
    g.module = toValue(config["module"]);
    nb::object rotate = config.attr("get")("module_rotate");
    g.rotate = keepValue(rotate);
    // Any falsy rotation (None, 0, {}) counts as no rotation. A dict is taken item by item in its
    // own order. Any other truthy value, such as the number 90 or a list, is marked Other and left
    // to the core together with the kept original.
    if (rotate.is_none() || !truth(rotate)) {
        g.rotateKind = sc::SteeringGiven::Rotate::None;
    } else if (PyDict_Check(rotate.ptr())) {
        g.rotateKind = sc::SteeringGiven::Rotate::Map;
        for (auto [k, v] : DictItems(rotate)) g.rotations.emplace_back(toValue(k), toValue(v));
    } else {
        g.rotateKind = sc::SteeringGiven::Rotate::Other;
    }
    g.centralFreqMhz = numberOrValue(config["central_freq_mhz"]);
    return g;
}

// The type name is recorded for every argument. A list becomes a single entry under key "1". A
// dict gives one entry per key, by the key's str text, so {2: p} becomes "2". Any other type, a
// tuple included, gives no entries, and the core decides what follows.
sc::PatternsGiven patternsGiven(nb::handle given) {
    sc::PatternsGiven g;
    g.typeName = typeName(given);
    if (PyList_Check(given.ptr())) {
        g.kind = sc::PatternsGiven::Kind::List;
        g.entries.emplace_back("1", toValue(given));
    } else if (PyDict_Check(given.ptr())) {
        g.kind = sc::PatternsGiven::Kind::Map;
        for (auto [k, v] : DictItems(given))  // a key's __str__ may change the map
            g.entries.emplace_back(strOf(k), toValue(v));
    }
    return g;
}

// The text of an address or mask argument; like str.replace, only a str has it (bytes would need
// bytes arguments).
std::string replacedText(nb::handle h) {
    // The error texts match what x.replace('.', ',') raises in Python for the same argument. For
    // example, b'1.2' gives the bytes TypeError, and 1.2 gives the AttributeError naming 'float'.
    if (PyUnicode_Check(h.ptr())) return utf8Of(h);
    if (PyBytes_Check(h.ptr())) throw TypeError("a bytes-like object is required, not 'str'");
    throw AttributeError("'" + typeName(h) + "' object has no attribute 'replace'");
}

// A module selection's items, nested lists opened, in ascending order (the items' own ordering;
// items that cannot be ordered against each other raise its TypeError). A list that holds
// itself, or lists nested beyond the recursion limit, raise RecursionError.
nb::list traverseList(nb::handle lst) {
    // The top level may be any iterable, since it goes through PyObject_GetIter. Only list items,
    // subclasses included, are opened; a tuple nested inside stays a single item. For example, [3,
    // [1, [2]]] gives [1, 2, 3].
    nb::list out;
    const auto walk = [&out](const auto& self, nb::handle seq) -> void {
        // The guard is made on each call of walk, so it counts nesting levels, not items.
        DepthGuard guard(" while reading a module selection");
        nb::object it = steal(PyObject_GetIter(seq.ptr()));
        // PyIter_Next gives null both at the end and on failure. held owns each item, so an
        // exception further on still releases it, and the PyErr_Occurred check after the loop
        // tells the two ends apart.
        while (PyObject* item = PyIter_Next(it.ptr())) {
            nb::object held = nb::steal(item);
            checkTaken(held);
            if (PyList_Check(item))
                self(self, held);
            else
                out.append(held);
        }
        if (PyErr_Occurred()) raisePythonError();
    };
    walk(walk, lst);
    // The sort is in place and uses the items' own comparison. For example, [1, '2'] raises
    // TypeError, and an empty selection stays [].
    if (PyList_Sort(out.ptr()) != 0) raisePythonError();
    return out;
}

// PyIndex_Check admits int and bool, and anything else with __index__. For example, [[1, 0.5]]
// raises "orip holds float, not int" before any value is converted.
std::vector<std::vector<std::int64_t>> intRows(nb::handle rows, const char* arg) {
    std::vector<std::vector<std::int64_t>> out;
    for (nb::handle row : Taken(rows)) {
        std::vector<std::int64_t> r;
        for (nb::handle e : Taken(row)) {
            if (!PyIndex_Check(e.ptr()))
                throw TypeError(std::string(arg) + " holds " + typeName(e) + ", not int");
            r.push_back(int64Of(e, arg));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// The rows of a binary block as the packing of unsigned 32-bit integers takes them.
std::vector<std::uint32_t> blockWords(nb::handle payload) {
    // The check and the message mirror struct.pack('I', v). A non-integer gives "required argument
    // is not an integer". For example, -1 or 4294967296 gives the range error, while True passes
    // as 1.
    std::vector<std::uint32_t> words;
    words.reserve(nb::len(payload));
    for (nb::handle v : Taken(payload)) {
        if (!PyIndex_Check(v.ptr())) throw StructError("required argument is not an integer");
        const std::int64_t n = wholeOf(v).held();  // beyond 64 bits held, outside the range
        if (n < 0 || n > 0xFFFFFFFFLL)
            throw StructError("'I' format requires 0 <= number <= 4294967295");
        words.push_back(static_cast<std::uint32_t>(n));
    }
    return words;
}

// Only an exact list is taken. bool is an int subclass, so it is refused by name here: [True]
// raises the TypeError ending "holding bool)". The range 0 to 32767 is checked by the core, not
// here.
std::vector<std::int64_t> memoryIndexes(nb::handle indexs) {
    exactList(indexs, "indexs");
    std::vector<std::int64_t> out;
    for (nb::handle v : Taken(indexs)) {
        if (!PyIndex_Check(v.ptr()) || PyBool_Check(v.ptr()))
            throw TypeError(
                "Argument 'indexs' has incorrect type (expected list of int, got list "
                "holding " +
                typeName(v) + ")");
        out.push_back(wholeOf(v).held());
    }
    return out;
}

// Writes the normalised records back into the caller's own record maps.
void recordsBack(nb::handle modInfo, const support::Map& records) {
    // Works through the core's normalised records. When the caller's value at a key is a dict, it
    // is cleared and refilled in place, so every other reference to that same dict sees the
    // normalised record. Any other value is replaced under the key.
    for (const support::MapItem& item : records.items) {
        nb::object key = toPython(item.key);
        nb::object mine = modInfo[key];
        nb::object fresh = toPython(item.value);
        if (PyDict_Check(mine.ptr())) {
            mine.attr("clear")();
            mine.attr("update")(fresh);
        } else {
            modInfo[key] = fresh;
        }
    }
}

// An exact IPMode member gives its value. Anything else goes through int(), so 1.0 gives 1, and a
// number beyond 64 bits raises OverflowError before anything is sent.
std::int64_t ipModeValue(nb::handle mode) {
    if (auto member = exactMember<qrnpublic::IPMode>(mode))
        return static_cast<std::int64_t>(*member);
    const support::Whole n = intOf(mode);  // int(ip_mode), as the mode is sent
    if (!n.fits()) throw OverflowError("ip_mode is too large");
    return n.held();
}

// ---- operations ---------------------------------------------------------------------------------

void bindRecords(ControllerClass& cls) {
    cls.def(
           "_createDefaultModuleInfo",
           [](const SurfaceController& c, nb::handle fMhz, nb::handle wrap) {
               // f_mhz may be None, and the core then decides the result. package_include_mod_id
               // is taken by its truth value.
               return toPython(c.createDefaultModuleInfo(numberOrValue(fMhz), truth(wrap)));
           },
           "f_mhz"_a.none().sig("28000") = 28000,
           "package_include_mod_id"_a.none().sig("True") = true,
           "The built-in module record of a module frequency (28000, 4700, 3500 MHz), as "
           "{'1': record} or the record itself; None for another frequency.")
        .def(
            "_updateFreqConfig",
            [](SurfaceController& c, nb::handle modInfo) {
                exactDict(modInfo, "mod_info");
                // The core checks and normalises a converted copy. A refusal raises ValueError
                // before recordsBack runs, so the caller's dict is left exactly as given.
                support::Value records = toValue(modInfo);
                if (auto reason = c.updateFreqConfig(records.asMap()))
                    throw ValueError("Invalid module information: " + *reason);
                recordsBack(modInfo, records.asMap());
            },
            nb::sig("def _updateFreqConfig(self, mod_info: dict) -> None"), "mod_info"_a.none(),
            "Checks the module records, normalises them in place and rebuilds the pattern "
            "configuration of each module.")
        .def(
            "_update_features_config",
            [](const SurfaceController&, nb::handle modInfo) {
                exactDict(modInfo, "mod_info");
                // For each key, a fresh features dict is built from the record's hw_ver and set on
                // the record by item assignment, which changes the caller's record object itself.
                // The record is then stored back under the same key.
                for (nb::handle key : Items(modInfo)) {
                    nb::object record = modInfo[key];
                    nb::dict features;
                    features["is_enable_findme"] =
                        nb::bool_(sc::findMeSupported(toValue(record["hw_ver"])));
                    record["features"] = features;
                    modInfo[key] = record;
                }
                // Returns the caller's own map, not a copy.
                return nb::borrow(modInfo);
            },
            nb::sig("def _update_features_config(self, mod_info: dict) -> dict"),
            "mod_info"_a.none(), "Gives each module record its features; returns the same map.")
        .def(
            "getRISModuleInfo",
            [](SurfaceController& c) { return c.SurfaceController::getRISModuleInfo(); },
            "Reads the module records of the controller (\"GET_FE_INFO\", or the built-in record "
            "on early firmware), normalises them and rebuilds the pattern configuration of each "
            "module. RetData (OK): module key (\"1\" to \"4\") to its record (module_sn, freq in "
            "MHz, hw_ver, fpga_ver, element_spacing and edge_gap_size in micrometres, "
            "antenna_size, driver_size, features). ERROR_RIS_MODULE when the controller reports "
            "no module record or one that cannot be read. " QUELVOR_DOC_TCP_FAILURE)
        .def_prop_ro(
            "_hw_ver",
            [](const SurfaceController& c) -> nb::object {
                // None until the controller knows a hardware version. Each read hands out a new
                // VER copy, so changing it leaves the controller's version as it was.
                if (!c.hwVer()) return nb::none();
                return nb::cast(std::make_shared<commonkit::VER>(*c.hwVer()));
            },
            QUELVOR_ACCESSORS(SurfaceController, "_hw_ver"))
        .def_prop_ro(
            "_RISController__freq_config",
            [](const SurfaceController& c) {
                // Rebuilt on every read, with each configuration turned into a map, so the result
                // is a snapshot, not a live view.
                support::Map m;
                for (const auto& [key, config] : c.freqConfig())
                    m.set(key, support::Value(sc::configMap(config)));
                return toPython(support::Value(std::move(m)));
            },
            QUELVOR_ACCESSORS(SurfaceController, "_RISController__freq_config"))
        .def_prop_ro(
            "_RISController__pattern",
            [](const SurfaceController& c) {
                // Each access gives a new dict from key text to fresh row lists, so edits to it
                // never reach the pattern cache.
                nb::dict d;
                for (const auto& [key, p] : c.patternCache())
                    d[nb::str(key.c_str())] = patternList(p);
                return d;
            },
            QUELVOR_ACCESSORS(SurfaceController, "_RISController__pattern"))
        .def_prop_ro(
            "_RISController__size", [](const SurfaceController&) { return sc::kDriverGrid; },
            QUELVOR_ACCESSORS(SurfaceController, "_RISController__size"))
        .def_prop_ro(
            "_RISController__row_bytes",
            [](const SurfaceController&) { return static_cast<double>(sc::kRowBytes); },
            QUELVOR_ACCESSORS(SurfaceController, "_RISController__row_bytes"))
        .def_prop_ro(
            "_RISController__freq_range",
            [](const SurfaceController&) {
                support::Map m;
                // Keyed by each range's central frequency, one entry per range the core lists.
                for (const sc::FreqRange& r : sc::freqRanges())
                    m.set(r.central, support::Value(sc::freqRangeMap(r)));
                return toPython(support::Value(std::move(m)));
            },
            QUELVOR_ACCESSORS(SurfaceController, "_RISController__freq_range"));
}

void bindNetwork(ControllerClass& cls) {
    cls.def("getNetInfo", &SurfaceController::getNetInfo,
            "Reads the network settings. RetData (OK): a dict with mac, ip_mode (IPMode member), "
            "ip (the address the controller was opened at), static_ip, subnet_mask, gateway. A "
            "failed query gives its own code with the message \"Get <key> error: ...\".")
        .def(
            "setIPMode",
            [](SurfaceController& c, nb::handle mode) { return c.setIPMode(ipModeValue(mode)); },
            nb::sig("def setIPMode(self, ip_mode: typing.Union[quelvor.QRNPublic.IPMode, int]) -> "
                    "quelvor.commonkit.RetType"),
            "ip_mode"_a.none(),
            "Sets the address mode: ip_mode an IPMode member (DHCP, STATIC) or its value. "
            "RetData None (OK); a failed command gives its own result.")
        .def(
            "setSubnetMsk",
            [](SurfaceController& c, nb::handle mask) {
                // A mask that is not a str fails in replacedText before the core sees it.
                return c.setSubnetMsk(replacedText(mask));
            },
            nb::sig("def setSubnetMsk(self, mask: str) -> quelvor.commonkit.RetType"),
            "mask"_a.none(),
            "Sets the subnet mask, given as text x.x.x.x (sent with every \".\" as \",\"). "
            "RetData None (OK); ERROR_INVALID_PARAMETER for a text holding a control character "
            "(nothing is sent); a failed command gives its own result.")
        .def(
            "setGateway",
            [](SurfaceController& c, nb::handle gateway) {
                return c.setGateway(replacedText(gateway));
            },
            nb::sig("def setGateway(self, gateway: str) -> quelvor.commonkit.RetType"),
            "gateway"_a.none(),
            "Sets the gateway, given as text x.x.x.x (sent with every \".\" as \",\"). RetData "
            "None (OK); ERROR_CMD when the device answers other than 0; ERROR_INVALID_PARAMETER "
            "for a text holding a control character (nothing is sent); a failed command gives "
            "its own result.");
}

// emptyPayload is one list shared by every call that omits payload. blockWords only reads it, so
// each call gets the same empty default.
void bindPatterns(ControllerClass& cls, nb::handle emptyPayload) {
    cls.def(
           "setRISAngle",
           [](SurfaceController& c, nb::handle incident, nb::handle reflection,
              nb::handle moduleConfig, nb::handle) {
               // Incident is read first, then reflection, then the module configuration, so when
               // several arguments are wrong, the first error raised comes from that order.
               sc::DirectionGiven inc = direction(incident);
               sc::DirectionGiven ref = direction(reflection);
               return c.setRISAngle(inc, ref, steering(moduleConfig));
           },
           nb::sig("def setRISAngle(self, incident: quelvor.QRNPublic.RIS_Dir, reflection: "
                   "quelvor.QRNPublic.RIS_Dir, module_config: quelvor.QRNPublic.RIS_ModuleConfig, "
                   "save: bool = False) -> quelvor.commonkit.RetType"),
           "incident"_a.none(), "reflection"_a.none(), "module_config"_a.none(),
           "save"_a.none() = false,
           "Steers the surface by angle: computes the pattern of every module of the layout "
           "for the incident and reflection directions (RIS_Dir: angle (theta, phi) in degrees, "
           "theta 0 to 60; distance in metres) and the module configuration (RIS_ModuleConfig: "
           "module number or rows of module numbers, central_freq_mhz in MHz, optional "
           "module_rotate in degrees, a multiple of 90), then writes them with setRISPattern. "
           "Returns OK (RetData None); ERROR_CMD_PARAM for an angle, a module without a "
           "record, a layout, a rotation or a frequency that is refused (nothing is written); "
           "else setRISPattern's first failure, where a failed port selection or pattern write "
           "gives the link's code: ERROR_SEND_CMD_TIMEOUT when the controller does not answer, "
           "ERROR_SEND_CMD when it rejects the command.")
        .def(
            "setRISPattern",
            [](SurfaceController& c, nb::handle modulePattern) {
                return c.setRISPattern(patternsGiven(modulePattern));
            },
            nb::sig("def setRISPattern(self, module_pattern: typing.Union[list, dict]) -> "
                    "quelvor.commonkit.RetType"),
            "module_pattern"_a.none(),
            "Writes surface patterns: module_pattern one pattern (a list of rows of 0 and 1, "
            "written to module 1) or a dict from module number to pattern; each pattern has the "
            "module's antenna size (as the row count and the first row's length give it). "
            "Returns OK (RetData None) when every module took its pattern, else the first "
            "failure: ERROR_CMD_PARAM for a pattern of another size (nothing more is written), "
            "a failed port selection (nothing more is written) or write (the others are still "
            "written; that module's cached pattern becomes all zeros).")
        .def(
            "getRISPattern",
            [](SurfaceController& c, nb::handle module) {
                // PyLong_Check also admits bool. An integer becomes its decimal text as the only
                // key, so 2 gives "2". A float such as 1.0 is no PyLong and reaches traverseList,
                // where PyObject_GetIter raises TypeError.
                std::vector<std::string> keys;
                if (PyLong_Check(module.ptr())) {
                    keys.push_back(wholeOf(module).text());
                    return c.getRISPattern(keys);
                }
                // A tuple or list is opened and sorted first, so (3, [1]) asks for "1" and then
                // "3", each key by its str text.
                for (nb::handle item : traverseList(module)) keys.push_back(strOf(item));
                return c.getRISPattern(keys);
            },
            nb::sig("def getRISPattern(self, module: typing.Union[int, list] = 1) -> "
                    "quelvor.commonkit.RetType"),
            "module"_a.none() = 1,
            "Reads patterns back: module a module number, or a list or tuple of them (nested "
            "lists allowed). RetData: the pattern (list of rows) when one module was read, else "
            "a dict from module key text to pattern. A module that could not be read is left "
            "out, and the result has the code of the first such module: ERROR_INVALID_PARAMETER "
            "for a module number without configuration, ERROR_RIS_MODULE for a reply that is no "
            "pattern, or the link's code (ERROR_SEND_CMD_TIMEOUT when the controller does not "
            "answer, ERROR_SEND_CMD when it rejects the command).")
        .def(
            "_RISController__sendCMDBytes",
            [](SurfaceController& c, nb::handle header, nb::handle payload) {
                // Both arguments are checked and every word is converted before anything is sent.
                // A bad payload item therefore raises with nothing on the link.
                const std::string h = exactText(header, "header");
                exactList(payload, "payload");
                return c.sendDirectBlock(h, blockWords(payload)).toRet();
            },
            nb::sig("def _RISController__sendCMDBytes(self, header: str, payload: list = []) -> "
                    "quelvor.commonkit.RetType"),
            "header"_a.none(), "payload"_a.none() = emptyPayload,
            "Sends the header and the rows as a definite-length block of 32-bit words.")
        .def(
            "_RISController__getDefaultPattern",
            [](const SurfaceController&, nb::handle size) {
                exactList(size, "size");
                // The messages match tuple unpacking of the list. [3] gives "not enough values to
                // unpack (expected 2, got 1)", and [1, 2, 3] gives "too many values to unpack
                // (expected 2)".
                if (nb::len(size) != 2)
                    throw ValueError(nb::len(size) < 2
                                         ? "not enough values to unpack (expected 2, got " +
                                               std::to_string(nb::len(size)) + ")"
                                         : std::string("too many values to unpack (expected 2)"));
                // Rows come first, then columns, each taken by truncatedOf.
                return patternList(
                    sc::zeroPattern(truncatedOf(size[0], Arg::declared("size")).held(),
                                    truncatedOf(size[1], Arg::declared("size")).held()));
            },
            nb::sig("def _RISController__getDefaultPattern(self, size: list) -> list"),
            "size"_a.none(), "An all-zero pattern of [rows, columns].")
        .def(
            "_RISController__scalePattern",
            [](const SurfaceController& c, nb::handle orip, nb::handle driSize,
               nb::handle phySize) -> nb::object {
                // The rows are checked first, then phy_size, then only the second item of
                // dri_size. The whole of dri_size is also passed on as its str text.
                const auto rows = intRows(orip, "orip");
                const std::int64_t side = truncatedOf(phySize, Arg::declared("phy_size")).held();
                const std::int64_t driverCols =
                    truncatedOf(driSize[1], Arg::declared("dri_size")).held();
                auto scaled = c.scale(rows, driverCols, side, strOf(driSize));
                // When the core skips scaling, the caller gets back the object it passed, not a
                // rebuilt copy of the converted rows.
                if (scaled.skipped) return nb::borrow(orip);  // the very list, as given
                nb::list out;
                for (const auto& row : scaled.rows) {
                    nb::list r;
                    for (std::int64_t e : row) r.append(nb::int_(e));
                    out.append(r);
                }
                return out;
            },
            nb::sig("def _RISController__scalePattern(self, orip: object, dri_size: object, "
                    "phy_size: object) -> list"),
            "orip"_a.none(), "dri_size"_a.none(), "phy_size"_a.none(),
            "The pattern widened to the driver grid of phy_size x phy_size.")
        .def(
            "_RISController__traverse_list",
            [](const SurfaceController&, nb::handle lst) { return traverseList(lst); },
            "lst"_a.none(), "The module numbers of a selection, nested lists opened, in order.")
        .def(
            "_validateModuleNumber",
            [](const SurfaceController& c, nb::handle n) {
                // The number goes through truncatedOf, the same conversion the other module_number
                // arguments use.
                return c.validateModuleNumber(truncatedOf(n, Arg::declared("module_number")));
            },
            nb::sig("def _validateModuleNumber(self, module_number: int) -> "
                    "quelvor.commonkit.RetType"),
            "module_number"_a.none(), "OK when the module number names a configured module.")
        .def(
            "hexPatternToIntMatrix",
            [](const SurfaceController& c, nb::handle n, nb::handle hex) -> nb::object {
                // The module number is converted before the text is checked, so a wrong number
                // raises first. The result is either the core's refusal as a RetType, or the
                // pattern as a list of rows.
                const support::Whole module = truncatedOf(n, Arg::declared("module_number"));
                const std::string text = exactText(hex, "hex_pattern");
                sc::PatternOrRefusal p = c.hexPatternToIntMatrix(module, text);
                if (const RetPtr* refused = std::get_if<RetPtr>(&p)) return nb::cast(*refused);
                return patternList(std::get<sc::Pattern>(p));
            },
            nb::sig("def hexPatternToIntMatrix(self, module_number: int, hex_pattern: str) -> "
                    "list[list[int]]"),
            "module_number"_a.none(), "hex_pattern"_a.none(),
            "The module's surface pattern (list of rows of 0 and 1, the antenna size) from the "
            "controller's hexadecimal pattern text. module_number an integer; an unconfigured "
            "one gives a RetType with ERROR_INVALID_PARAMETER instead.");
}

void bindMemory(ControllerClass& cls, nb::handle defaultIndexes) {
    // Copied into each lambda below that captures it, so every optional module_number in this
    // group is read the same way.
    const auto optionalModule = [](nb::handle h) {
        // None, or any number by its integer part, as the required module_number is read.
        std::optional<support::Whole> module;
        // None stays empty. The doc texts give 0 the same meaning as None, and that meaning is
        // left to the core.
        if (!h.is_none()) module = truncatedOf(h, Arg::declared("module_number"));
        return module;
    };
    cls.def("getPort", &SurfaceController::getPort,
            "Reads the selected port. RetData (OK): the reply text. Firmware before 0.1.0.6: "
            "ERROR_FW_NOT_SUPPORT.")
        .def(
            "selectPort",
            [](SurfaceController& c, nb::handle n) {
                // The module number is converted before the core runs, so a conversion error
                // leaves nothing sent.
                return c.selectPort(truncatedOf(n, Arg::declared("module_number")));
            },
            nb::sig("def selectPort(self, module_number: int) -> quelvor.commonkit.RetType"),
            "module_number"_a.none(),
            "Selects the port of a module (module_number an integer). RetData (OK): the reply "
            "text. ERROR_INVALID_PARAMETER for an unconfigured module; firmware before 0.1.0.6: "
            "ERROR_FW_NOT_SUPPORT.")
        .def(
            "clearMemoryPatterns",
            [optionalModule](SurfaceController& c, nb::handle n) {
                return c.clearMemoryPatterns(optionalModule(n));
            },
            nb::sig("def clearMemoryPatterns(self, module_number: typing.Optional[int] = None) -> "
                    "quelvor.commonkit.RetType"),
            "module_number"_a.none() = nb::none(),
            "Erases the pattern memory of a module (module_number an integer; None or 0: the "
            "selected port). RetData (OK): the reply text. ERROR_INVALID_PARAMETER for an "
            "unconfigured module; firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.")
        .def(
            "setMemoryPatterns",
            [optionalModule](SurfaceController& c, nb::handle patternDict, nb::handle override,
                             nb::handle n) {
                // All three arguments are checked before any entry is converted. override is taken
                // by truth value, so 0 or "" means no erase.
                exactDict(patternDict, "pattern_dict");
                const bool erase = truth(override);
                const std::optional<support::Whole> module = optionalModule(n);
                std::vector<sc::MemoryPatternGiven> patterns;
                patterns.reserve(nb::len(patternDict));
                // Keys and values are converted as they are, in the dict's order, and the index
                // text and hex text are left to the core to check. reserve only sizes the vector.
                for (auto [k, v] : DictItems(patternDict))
                    patterns.push_back({toValue(k), toValue(v)});
                return c.setMemoryPatterns(patterns, erase, module);
            },
            nb::sig("def setMemoryPatterns(self, pattern_dict: dict[str, str], override: bool = "
                    "True, module_number: typing.Optional[int] = None) -> "
                    "quelvor.commonkit.RetType"),
            "pattern_dict"_a.none(), "override"_a.none() = true,
            "module_number"_a.none() = nb::none(),
            "Stores patterns in the pattern memory: pattern_dict from memory index (decimal "
            "text, 0 to 32767) to pattern (hexadecimal text, 256 digits for a full pattern); the "
            "memory is erased first unless override is false; module_number as for "
            "clearMemoryPatterns. RetData None (OK). ERROR (\"Invalid patterns index\") for an "
            "index out of range, ERROR_INVALID_PARAMETER for an index that is no ASCII decimal "
            "text (digits 0-9 with an optional sign, blanks around them), an unconfigured module "
            "or a pattern that is no "
            "text of hexadecimal digit pairs (nothing is sent). A failed store gives "
            "the link's code (ERROR_SEND_CMD_TIMEOUT when the controller does not answer, "
            "ERROR_SEND_CMD when it rejects the command); the entries stored before it stay "
            "stored.")
        .def(
            "getMemoryPatterns",
            [optionalModule](SurfaceController& c, nb::handle indexs, nb::handle n) {
                // The indexes are converted before the module number, so a bad list raises first.
                // The default is the shared [0] made in bindSurfacectl, which is only read here.
                const std::vector<std::int64_t> indexes = memoryIndexes(indexs);
                return c.getMemoryPatterns(indexes, optionalModule(n));
            },
            nb::sig("def getMemoryPatterns(self, indexs: list = [0], module_number: "
                    "typing.Optional[int] = None) -> quelvor.commonkit.RetType"),
            "indexs"_a.none() = defaultIndexes, "module_number"_a.none() = nb::none(),
            "Reads stored patterns: indexs a list of memory indexes (0 to 32767); module_number "
            "as for clearMemoryPatterns. RetData (OK): dict from index (decimal text) to pattern "
            "(hexadecimal text); an index whose pointer command failed is left out. ERROR for an "
            "index out of range, ERROR_INVALID_PARAMETER for an unconfigured module.")
        .def(
            "getMemoryPointer",
            [optionalModule](SurfaceController& c, nb::handle n) {
                return c.getMemoryPointer(optionalModule(n));
            },
            nb::sig("def getMemoryPointer(self, module_number: typing.Optional[int] = None) -> "
                    "quelvor.commonkit.RetType"),
            "module_number"_a.none() = nb::none(),
            "Reads the memory pointer (module_number as for clearMemoryPatterns). RetData (OK): "
            "the reply text.")
        .def(
            "setMemoryPointer",
            [optionalModule](SurfaceController& c, nb::handle index, nb::handle n) {
                // The index is taken by its integer part here; its range is checked by the core.
                const std::int64_t i = truncatedOf(index, Arg::declared("index")).held();
                return c.setMemoryPointer(i, optionalModule(n));
            },
            nb::sig("def setMemoryPointer(self, index: int, module_number: typing.Optional[int] = "
                    "None) -> quelvor.commonkit.RetType"),
            "index"_a.none(), "module_number"_a.none() = nb::none(),
            "Sets the memory pointer to index (0 to 32767; module_number as for "
            "clearMemoryPatterns). RetData (OK): the reply text. ERROR (\"Invalid patterns "
            "index\") out of range.")
        .def("getFastParallelMode", &SurfaceController::getFastParallelMode,
             "Whether the box is under external parallel (SPI) control. RetData (OK): True or "
             "False. Firmware before 0.1.0.6: ERROR_FW_NOT_SUPPORT.")
        .def(
            "setFastParallelMode",
            [](SurfaceController& c, nb::handle on) { return c.setFastParallelMode(truth(on)); },
            nb::sig("def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType"),
            "toEnable"_a.none(),
            "Switches the external parallel (SPI) control on or off (toEnable taken by its truth "
            "value). RetData (OK): the reply text. Firmware before 0.1.0.6: "
            "ERROR_FW_NOT_SUPPORT.")
        .def(
            "setFindMe",
            [](SurfaceController& c, nb::handle on, nb::handle n) {
                // The truth value is read before the module number, so a failing __bool__ raises
                // before the number is looked at.
                const bool enable = truth(on);
                return c.setFindMe(enable, truncatedOf(n, Arg::declared("module_number")));
            },
            nb::sig("def setFindMe(self, isEnable: bool, module_number: int) -> "
                    "quelvor.commonkit.RetType"),
            "isEnable"_a.none(), "module_number"_a.none(),
            "Switches the find-me indication of a module on or off (module_number an integer; "
            "modules of hardware version 1.0 only). RetData (OK): the reply text. "
            "ERROR_INVALID_PARAMETER for an unconfigured module or module 0; the hardware check's "
            "refusal for another module version.");
    // Both names are bound to the same kind of lambda and differ only in the core call, the
    // signature text and the doc text.
    for (const char* name : {"applyMemoryPatternToAnt", "LoadPatternFromMemory"}) {
        // Of the two names, only "LoadPatternFromMemory" starts with 'L'.
        const bool second = name[0] == 'L';
        cls.def(
            name,
            [optionalModule, second](SurfaceController& c, nb::handle index, nb::handle n) {
                const std::int64_t i = truncatedOf(index, Arg::declared("index")).held();
                const std::optional<support::Whole> module = optionalModule(n);
                // The qualified call keeps a script's override of applyMemoryPatternToAnt from
                // being re-entered when it calls super().
                return second ? c.loadPatternFromMemory(i, module)
                              : c.SurfaceController::applyMemoryPatternToAnt(i, module);
            },
            nb::sig(second ? "def LoadPatternFromMemory(self, index: int, module_number: "
                             "typing.Optional[int] = None) -> quelvor.commonkit.RetType"
                           : "def applyMemoryPatternToAnt(self, index: int, module_number: "
                             "typing.Optional[int] = None) -> quelvor.commonkit.RetType"),
            "index"_a.none(), "module_number"_a.none() = nb::none(),
            second ? "Runs applyMemoryPatternToAnt with the same arguments and returns its "
                     "result: the pattern stored at index (0 to 32767) is loaded into the "
                     "module's antenna. RetData (OK): the reply text. ERROR_INVALID_PARAMETER "
                     "for an index out of range or an unconfigured module; firmware before "
                     "0.1.0.6: ERROR_FW_NOT_SUPPORT. " QUELVOR_DOC_TCP_FAILURE
                   : "Loads the pattern stored at index (0 to 32767) into the module's antenna "
                     "(module_number an integer; None or 0: the selected port). RetData (OK): "
                     "the reply text. ERROR_INVALID_PARAMETER for an index out of range or an "
                     "unconfigured module; firmware before 0.1.0.6: "
                     "ERROR_FW_NOT_SUPPORT. " QUELVOR_DOC_TCP_FAILURE);
    }
    // Bound straight to the core's member, with no argument of its own.
    cls.def("getLoadedId", &SurfaceController::getLoadedId,
            "Reads the index of the pattern last loaded. RetData (OK): the reply "
            "text. " QUELVOR_DOC_TCP_FAILURE);
}

// The bench unit's own overrides, members of its class (so RISRdtool.getNetInfo is the bench's
// operation, not the controller's): each runs only on a bench unit (the call's entry looks at the
// object's class, the core at the record it was built with), nothing sent.
void bindBench(nb::handle bench) {
    // Set on the bench class itself so that it shadows the inherited operation. The lambda takes
    // any SurfaceController, so the check that the object is a bench unit lies beyond the
    // conversion that nanobind does.
    nb::setattr(bench, "getNetInfo",
                nb::cpp_function([](SurfaceController& c) { return c.benchNetInfo(); },
                                 nb::name("getNetInfo"), nb::is_method(), nb::scope(placeOf(bench)),
                                 "The bench unit answers no network query: always "
                                 "ERROR_METHOD_NOT_SUPPORT, \"Not support for getting network "
                                 "info on RD Tool\", logged; nothing is sent."));
    // Bound like getNetInfo above. Runs benchModuleInfo instead of querying the device.
    nb::setattr(
        bench, "getRISModuleInfo",
        nb::cpp_function([](SurfaceController& c) { return c.benchModuleInfo(); },
                         nb::name("getRISModuleInfo"), nb::is_method(), nb::scope(placeOf(bench)),
                         "The built-in record of one 28 GHz module, without asking the "
                         "device; the pattern configuration of module 1 is rebuilt from "
                         "it. RetData (OK): {\"1\": record} (module_sn, hw_ver, "
                         "fpga_ver, element_spacing, antenna_size, edge_gap_size, "
                         "freq_mhz), a new record each call."));
}

}  // namespace

void bindSurfacectl(nb::module_& m) {
    // The probe is registered before any class is bound, so the core can use it from the first
    // call on.
    sc::setVectorPathProbe(&arrayLibraryLoadable);
    // Exported as a module attribute under the same name as the core's constant.
    m.attr("MAX_MEMORY_PATTERNS_INDEX") = sc::kMaxMemoryPatternsIndex;

    DeviceClassOptions<SurfaceController> options;
    options.positionalOnly = true;
    auto cls = bindDeviceClass<SurfaceController, SurfaceTrampoline>(
        m, "RISController",
        "Reconfigurable Intelligent Surface. A RIS pattern is the radiation pattern of a RIS "
        "module: a grid of elements switched off (0) or on (1). The controller box drives up to "
        "four modules on its ports 1 to 4.",
        options);
    // Ties the class to the controller model and its SurfaceModel type.
    registerModelClass(cls, &sc::controllerModel(), typeid(sc::SurfaceModel));
    // The defaults that the operations share, made once.
    nb::list emptyPayload, defaultIndexes;
    // Gives the [0] that the getMemoryPatterns signature shows.
    defaultIndexes.append(0);
    // Every operation is bound on the controller class before the bench class is derived from it,
    // so the bench class inherits them all.
    bindRecords(cls);
    bindNetwork(cls);
    bindPatterns(cls, emptyPayload);
    bindMemory(cls, defaultIndexes);

    nb::object bench = bindModelClass(m, cls, "RISRdtool", sc::benchModel(), "");
    // The class doc is set to None after the empty doc text given to bindModelClass.
    bench.attr("__doc__") = nb::none();
    // Runs after the derivation, so the bench's own getNetInfo and getRISModuleInfo replace the
    // inherited ones on RISRdtool.
    bindBench(bench);
}

}  // namespace quelvor::bindings
