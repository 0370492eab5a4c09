// qrndev.calibstore, its beam-table part: BeamPatternTableManager and the enumerations of the
// table format. Arguments are checked here as a script expects them (a TypeError naming the
// argument), the script's check functions and callbacks are wrapped as the core's callables,
// and every table, record or map handed to Python is a fresh copy.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/calibstore/beam_table.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/gc_py.h"
#include "support/paths.h"
#include "support/sequence_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using calibstore::BeamPatternTableManager;
using calibstore::BTModeFilter;
using calibstore::BTSetOption;
using calibstore::RfLayout;
using calibstore::TableCallback;
using commonkit::RetPtr;
using commonkit::RetType;
using qrnpublic::BeamType;
using qrnpublic::RFMode;
using support::List;
using support::Map;

namespace {

using Manager = BeamPatternTableManager;

// Turns what a script function returned into the core's result pointer. Anything that is not a
// RetType raises a TypeError that names the source, for example "the beam check must return a
// RetType, not int".
RetPtr resultOf(nb::handle answer, const char* what) {
    std::shared_ptr<RetType> r;
    // Passing false turns off implicit conversion, so only an actual RetType instance passes. The
    // !r test also rejects a cast that succeeded but left the pointer empty.
    if (!nb::try_cast(answer, r, false) || !r)
        throw TypeError(std::string(what) + " must return a RetType, not " + typeName(answer));
    return r;
}

// Gives the Python RFMode member for a core mode, so the script's check functions receive the enum
// member rather than a bare integer.
nb::object modeObject(RFMode mode) {
    return pyEnumMember(support::infoOf<RFMode>(), static_cast<std::int64_t>(mode));
}

// The web-mode callback, called with named arguments only.
std::optional<TableCallback> tableCallback(nb::handle fn) {
    // None means no callback. Each manager method below then passes a null callback pointer to the
    // core.
    if (fn.is_none()) return std::nullopt;
    // The lambda holds its own reference, so the callable stays alive for as long as the core
    // keeps the TableCallback.
    nb::object callable = nb::borrow(fn);
    return TableCallback([callable](const Map& kwargs) {
        nb::dict kw;
        // Each key and value of the core's map becomes a keyword argument. No positional arguments
        // are passed; the tuple below is empty.
        for (const support::MapItem& item : kwargs.items)
            kw[toPython(item.key)] = toPython(item.value);
        // PyObject_Call returns a new reference, or null with a Python error set. steal takes that
        // reference, and the null case is rethrown as python_error, so the script's own exception
        // reaches the caller.
        nb::object answer = nb::steal(PyObject_Call(callable.ptr(), nb::tuple().ptr(), kw.ptr()));
        if (!answer.is_valid()) throw nb::python_error();
        return resultOf(answer, "the beam-table callback");
    });
}

// Wraps the script's check functions; the manager owns them (for the garbage collector) and
// the wrappers reach them through weak references.
void installChecks(Manager& m, nb::handle checkFuncs) {
    // None clears all three parts: no beam check, no IC check and no owners. checkFunction then
    // reports None for both indices.
    if (checkFuncs.is_none()) {
        m.setChecks({}, {}, {});
        return;
    }
    // Only items 0 and 1 of the sequence are read, and later items are ignored. A shorter sequence
    // raises the IndexError Python gives. PySequence_GetItem returns a new reference, hence steal.
    nb::object first = nb::steal(PySequence_GetItem(checkFuncs.ptr(), 0));
    if (!first.is_valid()) throw nb::python_error();
    checkTaken(first);
    nb::object second = nb::steal(PySequence_GetItem(checkFuncs.ptr(), 1));
    if (!second.is_valid()) throw nb::python_error();
    checkTaken(second);
    // The strong references go into the manager's owner list, the last argument of setChecks, and
    // the lambdas keep only weak ones. This lets the collector's traverse and clear below see and
    // break a cycle between the manager and a check function that refers back to it.
    auto beamRef = std::make_shared<PyRef>(first);
    auto icRef = std::make_shared<PyRef>(second);
    std::weak_ptr<PyRef> beamWeak = beamRef, icWeak = icRef;
    // Locks a weak reference. It raises a RuntimeError once the owner list has dropped the
    // function, as managerClear does.
    auto held = [](const std::weak_ptr<PyRef>& w) {
        auto p = w.lock();
        if (!p) throw RuntimeError("the check function was released");
        return p;
    };
    // The beam check is called positionally as (mode member, gain, theta, phi, polar), and its
    // answer must pass resultOf.
    calibstore::BeamCheck beam =
        [beamWeak, held](RFMode mode, const support::Value& gain, const support::Value& theta,
                         const support::Value& phi, const support::Value& polar) {
            auto fn = held(beamWeak);
            return resultOf(fn->object()(modeObject(mode), toPython(gain), toPython(theta),
                                         toPython(phi), toPython(polar)),
                            "the beam check");
        };
    // The IC check gets (mode member, board as a Python int, the gains as a Python list, common).
    // Its answer passes the same RetType test.
    calibstore::IcGainCheck ic = [icWeak, held](RFMode mode, std::int64_t board, const List& gains,
                                                const support::Value& common) {
        auto fn = held(icWeak);
        return resultOf(fn->object()(modeObject(mode), board, toPython(support::Value(gains)),
                                     toPython(common)),
                        "the IC gain check");
    };
    // The order of the owner list fixes the indices that checkFunction reads: 0 is the beam check
    // and 1 is the IC gain check.
    m.setChecks(std::move(beam), std::move(ic), {beamRef, icRef});
}

// rf_layout may be a sequence or a zero-argument callable that returns one. A callable is called
// once, here, at construction.
RfLayout layoutOf(nb::handle rfLayout) {
    nb::object value = nb::borrow(rfLayout);
    if (PyCallable_Check(value.ptr())) value = value();
    // PySequence_Tuple accepts any iterable, so a list or a generator also works. A value that is
    // not iterable raises Python's own TypeError.
    nb::object items = nb::steal(PySequence_Tuple(value.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    checkTaken(items);
    const Py_ssize_t n = PyTuple_GET_SIZE(items.ptr());
    // The messages copy those of Python tuple unpacking. For example, (4, 1) gives "not enough
    // values to unpack (expected 3, got 2)".
    if (n < 3)
        throw ValueError("not enough values to unpack (expected 3, got " + std::to_string(n) + ")");
    if (n > 3) throw ValueError("too many values to unpack (expected 3)");
    std::int64_t v[3];
    for (int i = 0; i < 3; ++i) {
        // Each element must convert to a 64-bit integer, and errors name rf_layout. The order is
        // boards, ICs per board, channels per IC, so (4, 1, 4) is 4 boards of one 4-channel IC.
        v[i] = int64Of(PyTuple_GET_ITEM(items.ptr(), i), "rf_layout");
    }
    return RfLayout{v[0], v[1], v[2]};
}

// A beam id: an integer, or a number truncated to one.
std::int64_t beamIdArg(nb::handle h, const char* func) {
    // Errors name the calling function and the argument beamId, and say that an int was expected.
    return truncatedInt64Of(h, Arg(func, "beamId").expecting("int"));
}

// None becomes an empty Value, which the core takes as no config. Anything that fails PyDict_Check
// raises a TypeError worded like Python's own argument errors.
support::Value configArg(nb::handle h, const char* func, const char* arg) {
    if (h.is_none()) return {};
    if (!PyDict_Check(h.ptr()))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be dict, not " +
                        typeName(h));
    return toValue(h);
}

// The file fields exist in file mode only, as a script sees them.
void fileModeOnly(const Manager& self, const char* field) {
    // In web mode these properties raise the AttributeError Python gives for an absent
    // name-mangled attribute, so hasattr on them is false.
    if (self.webMode())
        throw AttributeError(std::string("'BeamPatternTableManager' object has no attribute "
                                         "'_BeamPatternTableManager") +
                             field + "'");
}

// The script's check function at index (0: beam check, 1: IC gain check), or None when the
// checks were not given by a script.
nb::object checkFunction(const Manager& self, std::size_t index) {
    // The owner list is empty when no check functions were installed, and then both indices give
    // None.
    const auto& owners = self.checkOwners();
    if (index >= owners.size()) return nb::none();
    // An owner of any type other than PyRef also reads as None.
    auto ref = std::dynamic_pointer_cast<PyRef>(owners[index]);
    return ref ? ref->object() : nb::none();
}

// Garbage-collector traversal. The type is visited because an instance of a heap type holds a
// reference to its type.
int managerTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // An instance whose C++ object is not constructed yet, for example after a failed __init__,
    // has no Manager to look into.
    if (!nb::inst_ready(self)) return 0;
    const Manager& m = *nb::inst_ptr<Manager>(self);
    // Visits each check function that the manager owns, so the collector can find cycles through
    // them. A nonzero result from visit stops traversal, as the protocol requires.
    for (const support::ObjectPtr& owner : m.checkOwners())
        if (int rc = visitHeld(owner, visit, arg)) return rc;
    return 0;
}

// Clearing drops the checks and their owners, which breaks the cycle. A wrapper the core still
// holds then raises "the check function was released" if it is called.
int managerClear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<Manager>(self)->setChecks({}, {}, {});
    return 0;
}

// Slots added to the nanobind type. The zero entry ends the array.
PyType_Slot managerSlots[] = {
    {Py_tp_traverse, (void*)managerTraverse}, {Py_tp_clear, (void*)managerClear}, {0, nullptr}};

// BTField carries the format version as a member of text value besides its numbered members,
// so it is made by the enum module itself.
void bindBTField(nb::module_& m) {
    // Built with enum.Enum's functional API from (name, value) pairs, with _version and its text
    // value placed before the numbered members from the core's table.
    nb::list members;
    members.append(nb::make_tuple("_version", calibstore::kBeamTableFormat));
    for (const auto& [name, value] : support::infoOf<calibstore::BTField>().members)
        members.append(nb::make_tuple(name, value));
    nb::object cls = nb::module_::import_("enum").attr("Enum")("BTField", members,
                                                               "module"_a = m.attr("__name__"));
    cls.attr("__doc__") =
        "The fields of a beam-table file (_version: the format it is written in).";
    m.attr("BTField") = cls;
    // Registering the class lets the shared enum helpers map core BTField values to members of
    // this Python class.
    registerEnumType(support::infoOf<calibstore::BTField>(), cls);
}

// A flag set whose combinations have names of their own (aliases of the combined value), as
// the enum module makes it: iteration gives the single flags, a name of a value already named
// is the same member.
template <class E>
nb::object bindFlagEnum(nb::module_& m) {
    // The members come from the core's table in its order. With enum.Flag, a later name whose
    // value equals an earlier member's becomes an alias of that member.
    const support::EnumInfo& info = support::infoOf<E>();
    nb::list members;
    for (const auto& [name, value] : info.members) members.append(nb::make_tuple(name, value));
    nb::object cls = nb::module_::import_("enum").attr("Flag")(info.name, members,
                                                               "module"_a = m.attr("__name__"));
    m.attr(info.name) = cls;
    // Registered so that toEnum and pyEnumMember can convert between core values and members of
    // this class.
    registerEnumType(info, cls);
    return cls;
}

}  // namespace

// After the public enumerations and the result type, before the device classes that create
// managers.
void bindCalibstoreBeams(nb::module_& m) {
    // The enumerations are made first. filterType is kept because its ALL member is the default of
    // _getBatchBeamPattern below.
    bindBTField(m);
    bindEnum<calibstore::BTBeamField>(m, "Member names of a stored beam record.");
    nb::object filterType = bindFlagEnum<BTModeFilter>(m);
    filterType.attr("__doc__") = "Which RF modes a batch read of beams returns: TX, RX, ALL.";
    bindFlagEnum<BTSetOption>(m).attr("__doc__") =
        "What a batch write of beams does: VALIDATE, GET, SAVE, REPLACE_ALL, and the "
        "combinations UI_IMPORT, UI_EXPORT, UI_SAVE_UPSERT, UI_SAVE_REPLACE.";

    // type_slots adds the traverse and clear functions above, so cycles through the check
    // functions can be collected.
    nb::class_<Manager>(m, "BeamPatternTableManager", nb::type_slots(managerSlots),
                        "The stored beams of one device, frequency and antenna kit.")
        .def(
            "__init__",
            [](Manager* self, nb::handle sn, nb::handle devtype, nb::handle numBeam,
               nb::handle rfLayout, nb::handle checkFuncs, nb::handle webMode) {
                // The layout is read before placement new, so a bad rf_layout, or a callable that
                // raises, leaves the instance unconstructed. The manager starts with empty checks
                // ({} {}), and installChecks runs only once it exists.
                const RfLayout layout = layoutOf(rfLayout);
                new (self) Manager(keepShown(sn), toValue(devtype), int64Of(numBeam, "num_beam"),
                                   layout, {}, {}, truth(webMode));
                installChecks(*self, checkFuncs);
            },
            nb::sig("def __init__(self, sn: str, devtype: quelvor.QRNPublic.QRNDevType | int, "
                    "num_beam: int, rf_layout: tuple[int, int, int] | "
                    "typing.Callable[[], tuple[int, int, int]], check_funcs: "
                    "typing.Sequence[typing.Callable[..., quelvor.commonkit.RetType]] | None, "
                    "is_web_mode: bool = False) -> None"),
            "sn"_a.none(), "devtype"_a.none(), "num_beam"_a.none(), "rf_layout"_a.none(),
            "check_funcs"_a.none(), "is_web_mode"_a.none() = false,
            "The beam store of a device: sn its serial number, devtype its QRNDevType, num_beam "
            "the number of beams per RF mode, rf_layout (boards, ICs per board, channels per "
            "IC) or a function giving it, check_funcs the device's beam check and IC-gain check "
            "(None: no checks).")
        .def(
            "_updateFreq",
            [](Manager& self, nb::handle freq, nb::handle dr, nb::handle comDr, nb::handle eleDr) {
                // All four values are passed on as generic Values without any checks here; the
                // core handles them.
                self.updateFreq(toValue(freq), toValue(dr), toValue(comDr), toValue(eleDr));
            },
            "freq"_a.none(), "DR"_a.none(), "comDR"_a.none(), "eleDR"_a.none())
        .def(
            "_updateAAKit",
            [](Manager& self, nb::handle kit) {
                // A None kit name becomes the empty string through value_or.
                self.updateAAKit(optionalText(kit, {"_updateAAKit", "kitName"}).value_or(""));
            },
            "kitName"_a.none())
        .def(
            "_load",
            [](Manager& self, nb::handle freq, nb::handle aakit, nb::handle callback) {
                // cb lives until the end of the lambda, so the pointer taken from it stays valid
                // through the whole load call. The pointer is null when no callback was given.
                auto cb = tableCallback(callback);
                return self.load(toValue(freq),
                                 optionalText(aakit, {"_load", "aakit"}).value_or(""),
                                 cb ? &*cb : nullptr);
            },
            "freq"_a.none(), "aakit"_a.none().sig("''") = "",
            "callback"_a.none().sig("None") = nb::none())
        .def(
            "_saveToBeamTableFile",
            [](Manager& self, nb::handle callback, nb::handle newTable) {
                // A None new_table passes a null pointer. Otherwise a converted copy of the dict
                // is passed by address and lives until the call returns.
                auto cb = tableCallback(callback);
                support::Value table = newTable.is_none() ? support::Value() : toValue(newTable);
                return self.saveToBeamTableFile(cb ? &*cb : nullptr,
                                                newTable.is_none() ? nullptr : &table);
            },
            "callback"_a.none().sig("None") = nb::none(),
            "new_table"_a.none().sig("None") = nb::none())
        .def("getBeamIdStorage", &Manager::getBeamIdStorage,
             nb::sig("def getBeamIdStorage(self) -> quelvor.commonkit.RetType"),
             "The number of beam ids per RF mode. RetData (OK): an integer.")
        .def(
            "getBeamPattern",
            [](Manager& self, nb::handle mode, nb::handle beamId) {
                // mode must convert to an RFMode and beamId to an integer before the core is
                // called. A failed conversion raises instead of returning an error result.
                return self.getBeamPattern(toEnum<RFMode>(mode, "getBeamPattern", "mode"),
                                           beamIdArg(beamId, "getBeamPattern"));
            },
            "mode"_a.none(), "beamId"_a.none(),
            nb::sig(
                "def getBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int) -> "
                "quelvor.commonkit.RetType"),
            "A stored beam. mode: RFMode member or value; beamId: 1 to getBeamIdStorage. RetData "
            "(OK): the beam record, a dict with \"beam_description\", \"beam_type\" (BeamType "
            "value) and \"beam_config\" {\"db\", \"theta\", \"phi\"} (dB, degrees) for a steered "
            "beam or \"channel_config\" {\"board_<n>\": {\"common_db\", \"channel_<n>\": "
            "{\"sw\", \"db\", \"deg\"}}} for a channel beam; a default channel beam when none is "
            "stored. ERROR_BF_BEAM (\"Invaid beam id: N\") for an id outside 1 to "
            "getBeamIdStorage. On a device: before setOperatingFreq has loaded a beam table it "
            "raises (through FrontDesk: ERROR \"Exception from calling: getBeamPattern\"); on "
            "custom calibration ERROR_METHOD_NOT_SUPPORT.")
        .def(
            "setBeamPattern",
            [](Manager& self, nb::handle mode, nb::handle beamId, nb::handle beamType,
               nb::handle config, nb::handle description, nb::handle save) {
                // Arguments are converted in the order beamId, config, description, so the first
                // bad one is the one reported. mode and beamType pass unconverted as Values and
                // are left to the core to check.
                const std::int64_t id = beamIdArg(beamId, "setBeamPattern");
                support::Value cfg = configArg(config, "setBeamPattern", "config");
                auto desc = optionalText(description, {"setBeamPattern", "description"});
                return self.setBeamPattern(toValue(mode), id, toValue(beamType), cfg, desc,
                                           truth(save));
            },
            "mode"_a.none(), "beamId"_a.none(), "beamType"_a.none(), "config"_a.none() = nb::none(),
            "description"_a.none() = nb::none(), "save"_a.none() = true,
            nb::sig("def setBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int, "
                    "beamType: quelvor.QRNPublic.BeamType | int, config: dict[str, typing.Any] | "
                    "None = "
                    "None, description: str | None = None, save: bool = True) -> "
                    "quelvor.commonkit.RetType"),
            "Stores a beam: mode (RFMode), beamId (1 to getBeamIdStorage), beamType "
            "(BeamType.BEAM: config {\"db\", \"theta\", \"phi\"} in dB and degrees; "
            "BeamType.CHANNEL: config as \"channel_config\" of getBeamPattern), description "
            "text; save writes the beam-table file. The gains and angles are checked as "
            "setBeamAngle and setIcChannelGain check them. Returns OK; ERROR_BF_BEAM for an id "
            "outside 1 to getBeamIdStorage, a mode that is no RFMode or a theta beyond the kit's "
            "steering range; ERROR_BF_GAIN for a gain off the 0.5 dB grid or outside getDR; "
            "ERROR_BF_BEAM_FILE when the table file cannot be written. On a device: before "
            "setOperatingFreq has loaded a beam table it raises (through FrontDesk: ERROR); on "
            "custom calibration ERROR_METHOD_NOT_SUPPORT.")
        .def(
            "_getBatchBeamPattern",
            [](Manager& self, nb::handle filter, nb::handle callback) {
                auto cb = tableCallback(callback);
                return self.getBatchBeamPattern(
                    toEnum<BTModeFilter>(filter, "_getBatchBeamPattern", "mode_filter"),
                    cb ? &*cb : nullptr);
            },
            "mode_filter"_a.none().sig("BTModeFilter.ALL") = filterType.attr("ALL"),
            "callback"_a.none().sig("None") = nb::none())
        .def(
            "_setBatchBeamPattern",
            [](Manager& self, nb::handle batch, nb::handle option, nb::handle callback) {
                // The dict check runs first, then option, then callback. This fixes which error a
                // caller sees when several arguments are wrong.
                if (!PyDict_Check(batch.ptr()))
                    throw TypeError(
                        "_setBatchBeamPattern() argument 'batch_config' must be dict, not " +
                        typeName(batch));
                const BTSetOption opt =
                    toEnum<BTSetOption>(option, "_setBatchBeamPattern", "option");
                auto cb = tableCallback(callback);
                RetPtr r = self.setBatchBeamPattern(toValue(batch), opt, cb ? &*cb : nullptr);
                // GET hands back the caller's own batch object.
                const int bits = static_cast<int>(opt);
                // RetData is replaced only on success, when GET is set and SAVE is not. With GET
                // alone, the caller gets its own dict back; with GET and SAVE, the core's RetData
                // stays.
                if (r->ok() && (bits & static_cast<int>(BTSetOption::SAVE)) == 0 &&
                    (bits & static_cast<int>(BTSetOption::GET)) != 0)
                    r->RetData = keepValue(batch);
                return r;
            },
            "batch_config"_a.none(), "option"_a.none(), "callback"_a.none())
        .def_prop_rw(
            "_BeamTable",
            [](const Manager& self) -> nb::object {
                // Each read converts the stored table anew, so changes to the returned dict do not
                // reach the manager. It reads None when no table is held.
                auto t = self.table();
                return t ? toPython(*t) : nb::none();
            },
            [](Manager& self, nb::handle table) {
                // Assigning None clears the table, and a dict is converted and stored. Anything
                // else raises a TypeError.
                if (table.is_none()) {
                    self.setTable(std::nullopt);
                    return;
                }
                if (!PyDict_Check(table.ptr()))
                    throw TypeError("_BeamTable must be a dict or None, not " + typeName(table));
                self.setTable(toValue(table));
            },
            QUELVOR_ACCESSORS(Manager, "_BeamTable"), nb::arg("value").none())
        .def(
            "_BeamPatternTableManager__generateDefaultBeam",
            [](Manager& self, nb::handle beam, nb::handle beamType, nb::handle mode) {
                // Only an exact dict is accepted here, not a subclass. The core fills a fresh map,
                // and its entries are then written into the caller's dict in place, which
                // overwrites equal keys and keeps the others. Nothing is returned.
                if (!PyDict_CheckExact(beam.ptr()))
                    throw TypeError("__generateDefaultBeam() argument 'beam' must be dict, not " +
                                    typeName(beam));
                Map filled;
                self.generateDefaultBeam(
                    filled, toEnum<BeamType>(beamType, "__generateDefaultBeam", "beam_type"),
                    toEnum<RFMode>(mode, "__generateDefaultBeam", "mode"));
                for (const support::MapItem& item : filled.items)
                    beam[toPython(item.key)] = toPython(item.value);
            },
            "beam"_a.none(), "beam_type"_a.none(), "mode"_a.none())
        .def(
            "_BeamPatternTableManager__validateChannelConfig",
            [](Manager& self, nb::handle config, nb::handle mode) {
                // configArg returns an empty Value for None, so this second check turns None into
                // a TypeError too, since the validator needs a map.
                support::Value record = configArg(config, "__validateChannelConfig", "config");
                if (record.isNone())
                    throw TypeError("__validateChannelConfig() argument 'config' must be dict");
                return self.validateChannelConfig(
                    record.asMap(), toEnum<RFMode>(mode, "__validateChannelConfig", "mode"));
            },
            "config"_a.none(), "mode"_a.none())
        .def("_BeamPatternTableManager__generateDefaultBeamTableFile",
             &Manager::generateDefaultBeamTableFile)
        .def_prop_ro(
            "_BeamPatternTableManager__path",
            [](const Manager& self) {
                // The property names are Python's name-mangled private names, so code that reads
                // _BeamPatternTableManager__path finds them. The web-mode check runs before the
                // path is read.
                fileModeOnly(self, "__path");
                return self.path();
            },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__path"))
        .def_prop_ro(
            "_BeamPatternTableManager__defaultDir",
            [](const Manager& self) {
                fileModeOnly(self, "__defaultDir");
                // The default directory is handed to Python as UTF-8 text.
                return support::pathToUtf8(self.defaultDir());
            },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__defaultDir"))
        .def_prop_ro(
            "_BeamPatternTableManager__logger",
            [](const Manager&) {
                // Each read asks logging for the "BeamTbl" logger. logging returns the same object
                // for the same name, so all managers share one logger.
                return nb::module_::import_("logging").attr("getLogger")("BeamTbl");
            },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__logger"))
        .def_prop_ro(
            "_BeamPatternTableManager__func_beam_checking",
            [](const Manager& self) { return checkFunction(self, 0); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__func_beam_checking"))
        .def_prop_ro(
            "_BeamPatternTableManager__func_ic_gain_checking",
            [](const Manager& self) { return checkFunction(self, 1); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__func_ic_gain_checking"))
        .def_prop_ro(
            "_BeamPatternTableManager__sn", [](const Manager& self) { return toPython(self.sn()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__sn"))
        .def_prop_ro(
            "_BeamPatternTableManager__devtype",
            [](const Manager& self) { return toPython(self.devtype()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__devtype"))
        .def_prop_ro(
            "_BeamPatternTableManager__DR", [](const Manager& self) { return toPython(self.dr()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__DR"))
        .def_prop_ro(
            "_BeamPatternTableManager__COMDR",
            [](const Manager& self) { return toPython(self.comDr()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__COMDR"))
        .def_prop_ro(
            "_BeamPatternTableManager__ELEDR",
            [](const Manager& self) { return toPython(self.eleDr()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__ELEDR"))
        .def_prop_ro(
            "_BeamPatternTableManager__num_board",
            [](const Manager& self) { return self.layout().boards; },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__num_board"))
        .def_prop_ro(
            "_BeamPatternTableManager__num_ic_per_board",
            [](const Manager& self) { return self.layout().icsPerBoard; },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__num_ic_per_board"))
        .def_prop_ro(
            "_BeamPatternTableManager__num_channel_per_ic",
            [](const Manager& self) { return self.layout().channelsPerIc; },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__num_channel_per_ic"))
        .def_prop_ro(
            "_BeamPatternTableManager__freq",
            [](const Manager& self) { return toPython(self.freq()); },
            QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__freq"))
        .def_prop_ro("_BeamPatternTableManager__aakit", &Manager::aakit,
                     QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__aakit"))
        .def_prop_ro("_BeamPatternTableManager__num_beam", &Manager::numBeam,
                     QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__num_beam"))
        .def_prop_ro("_BeamPatternTableManager__totalCH", &Manager::totalChannels,
                     QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__totalCH"))
        .def_prop_ro("_BeamPatternTableManager__web_mode", &Manager::webMode,
                     QUELVOR_ACCESSORS(Manager, "_BeamPatternTableManager__web_mode"));
}

}  // namespace quelvor::bindings
