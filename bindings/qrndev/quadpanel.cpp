// quelvor._native.qrndev.quadpanel: the multi-panel beamformer QuinselCell (a Strell) and its
// variant classes, each a model class carrying its record (qrndev/quadpanel/model.h) to the
// C++ constructor; the enumerations _OPType, Slots and _STAT. The operations convert their
// arguments as the Python interface takes them (POL and CellRFMode members or their values,
// truth values, lists where lists are asked for, a command field by its text form, numbers where
// an operation computes with a field) and their results into Python objects; every rule, command
// and message is the core's.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <cmath>
#include <string>

#include "QRNPublic_quadpanel.h"
#include "qrndev/arraybase_py.h"
#include "qrndev/quadpanel/cell.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/params.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
namespace qp = quadpanel;
using commonkit::RetPtr;
using qp::Field;
using qp::QuinselCell;
using qrnpublic::CellRFMode;
using support::Value;

namespace {

class QuinselTrampoline : public DeviceTrampoline<QuinselCell> {
public:
    using DeviceTrampoline<QuinselCell>::DeviceTrampoline;
};

using QuinselClass = nb::class_<QuinselCell, arraybase::Strell, QuinselTrampoline>;

std::string argName(const char* func, const char* arg) {
    return std::string(func) + "() argument '" + arg + "'";
}

// The text a number is written in on a command line when it is an int or a float of another
// type than Python's own (numpy's float64, an int subclass) or any numpy scalar: its str() (a
// float32's "0.1", where its value as a double is 0.10000000149011612), unless that text is no
// number (then nothing: the number goes by its value). numpy is looked for among the loaded
// modules only: a script that passes its scalars has loaded it.
std::optional<std::string> ownText(nb::handle h) {
    if (PyLong_CheckExact(h.ptr()) || PyFloat_CheckExact(h.ptr())) return std::nullopt;
    if (!PyLong_Check(h.ptr()) && !PyFloat_Check(h.ptr())) {
        nb::object numpy = nb::steal(PyImport_GetModule(nb::str("numpy").ptr()));
        if (!numpy.is_valid()) {
            if (PyErr_Occurred()) throw nb::python_error();
            return std::nullopt;
        }
        if (!nb::isinstance(h, numpy.attr("generic"))) return std::nullopt;
    }
    nb::str text = nb::str(h);
    nb::object number = nb::steal(PyFloat_FromString(text.ptr()));
    if (!number.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
        PyErr_Clear();
        return std::nullopt;
    }
    return textOf(text);
}

// A field that goes on a command line as the caller gave it: a number as given (an int, a float,
// a numpy scalar, a Fraction) as its number, written in its own text form (ownText) or else as
// its value's int or float (a Fraction, whose str() "1/3" is no number, a Decimal); any other
// value (a truth value included) by its text form (str(); the core refuses one that cannot be a
// field).
Field fieldOf(nb::handle h, const char* func, const char* arg) {
    // A plain int within 64 bits, the usual field, without reading a Value.
    if (const std::optional<std::int64_t> v = exactInt64(h)) return Field::of(*v);
    const std::optional<Value> n = numberGiven(h);
    const bool isInt = n && n->kind() == support::Kind::Int;
    if (!isInt && !(n && n->isFloat())) return qp::textField(strOf(h), argName(func, arg));
    const auto number = [&n, isInt] {
        return isInt ? Field::of(n->asInt()) : Field::real(n->asFloat());
    };
    if (std::optional<std::string> text = ownText(h))
        return qp::writtenField(number(), std::move(*text), argName(func, arg));
    return number();
}

// A field the operation computes with: a number as Python's arithmetic takes it (an int stays
// an int, a truth value as its integer); TypeError for anything else.
Field arithmeticField(nb::handle h, const char* func, const char* arg) {
    const Value n = numberOf(h, Arg(func, arg).expecting("int or float"));
    if (n.isFloat()) return Field::real(n.asFloat());
    if (n.kind() == support::Kind::BigInt)
        throw OverflowError(argName(func, arg) + " is too large");
    return Field::of(n.asInt());
}

// The length of a sequence, or -1 when it has none (any other failure of its len() is raised).
Py_ssize_t sequenceSize(nb::handle h) {
    const Py_ssize_t n = PySequence_Size(h.ptr());
    if (n < 0) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
        PyErr_Clear();
    }
    return n;
}

// The polarisation-synthesis phase: a number whose whole part can be taken (not NaN or infinite).
Field phaseOf(nb::handle h, const char* func, const char* arg) {
    const Field f = arithmeticField(h, func, arg);
    if (!f.isInt && std::isnan(f.d)) throw ValueError("cannot convert float NaN to integer");
    if (!f.isInt && std::isinf(f.d)) throw ValueError("cannot convert float NaN to integer");
    return f;
}

nb::object fieldToPython(const Field& f) {
    return f.isInt ? nb::object(nb::int_(f.i)) : nb::object(nb::float_(f.d));
}

CellRFMode modeOf(nb::handle h, const char* func) {
    return toEnum<CellRFMode>(h, func, "mode");
}

// A slot-list entry's str() text. A plain int within 64 bits is written here, the decimal text
// str() gives, without making a Python string for it; anything else (a bool, an int subclass
// with its own __str__, a float, a text, a larger int) goes through str().
std::string slotText(nb::handle entry) {
    if (const std::optional<std::int64_t> v = exactInt64(entry)) return std::to_string(*v);
    return strOf(entry);
}

// A slot list: a list only (a tuple or None is refused before anything is sent). Its entries
// count by their text form, so the core is given the list of their str() texts, of the entries
// the list held when the reading began (an entry's __str__ may change the list). Writing a plain
// int runs no Python code, so a plain list of plain ints (the usual slot list) is read where it
// is; at the first other entry, or for a list subclass (read by its own iteration), the whole
// list is read again through a snapshot.
Value slotsOf(nb::handle h, const char* func, const char* arg = "slots") {
    if (!PyList_Check(h.ptr()))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be list, not " +
                        typeName(h));
    support::List texts;
    if (PyList_CheckExact(h.ptr())) {
        const Py_ssize_t n = PyList_GET_SIZE(h.ptr());
        texts.reserve(static_cast<std::size_t>(n));
        Py_ssize_t k = 0;
        for (; k < n; ++k) {
            const std::optional<std::int64_t> v = exactInt64(PyList_GET_ITEM(h.ptr(), k));
            if (!v) break;
            texts.emplace_back(std::to_string(*v));
        }
        if (k == n) return Value(std::move(texts));
        texts.clear();
    }
    for (nb::handle entry : Items(h)) texts.emplace_back(slotText(entry));
    return Value(std::move(texts));
}

nb::object defaultSlots() {
    nb::list l;
    for (int s = 1; s <= 4; ++s) l.append(s);
    return l;
}

// A model class (QuinselCellElite, QuinselCellXelt) and the record of its model, for its own
// operations.
struct ModelClass {
    nb::handle type;
    const qp::QuinselModel& model;
};

// A model's own operation f (a function of the cell and the call's arguments) as its class holds
// it: it looks at the record the cell was built with first (QuinselCell::requireModel, one
// compare), so that on a cell built as another model it is refused before anything runs, an
// argument's reading (a script's __index__ or __str__) included. The call's entry looks at the
// object's class before; this look stands where a path to the operation passes no entry.
template <class F, class R, class... A>
auto modelOperation(const ModelClass& cls, const char* name, F f,
                    R (F::*)(QuinselCell&, A...) const) {
    return [&model = cls.model, name, f = std::move(f)](QuinselCell& c, A... args) -> R {
        c.requireModel(model, name);
        return f(c, args...);
    };
}

template <class F>
auto modelOperation(const ModelClass& cls, const char* name, F f) {
    return modelOperation(cls, name, std::move(f), &F::operator());
}

// The model classes' own methods: made on their own (in a place of their own, so that they meet
// no operation of the same name to join as an overload, named as the class's) and set on the
// model's Python class, where they bind to an object as any bound method does, under their own
// name and signature; each runs only on a cell built as its model (modelOperation).
template <class F, class... Extra>
void method(const ModelClass& cls, const char* name, F&& f, const Extra&... extra) {
    nb::setattr(cls.type, name,
                nb::cpp_function(modelOperation(cls, name, std::forward<F>(f)), nb::name(name),
                                 nb::is_method(), nb::scope(placeOf(cls.type)), extra...));
}

// The same with the operation's typed signature (its name first, as help() shows it).
template <class F, class... Extra>
void typedMethod(const ModelClass& cls, const char* name, const nb::sig& signature, F&& f,
                 const Extra&... extra) {
    method(cls, name, std::forward<F>(f), signature, extra...);
}

// A model's own property, read-only, whose accessor runs only on a cell built as its model.
template <class F>
void modelProperty(const ModelClass& cls, const char* name, F&& get) {
    nb::object property = nb::module_::import_("builtins").attr("property");
    nb::setattr(cls.type, name,
                property(nb::cpp_function(modelOperation(cls, name, std::forward<F>(get)),
                                          nb::name(name), nb::scope(placeOf(cls.type)))));
}

void bindCellOperations(QuinselClass& cls) {
    const nb::object dual = toPython(Value(qrnpublic::POLARIZATION::DUAL));
    cls.def(
           "getRFMode", [](QuinselCell& c) { return c.getRFMode(); },
           nb::sig("def getRFMode(self) -> quelvor.commonkit.RetType"),
           "Asks the cell for its RF mode. RetData (OK): the CellRFMode member (TX, RX, "
           "STANDBY). " QUELVOR_DOC_LINK_RESULT)
        .def(
            "_getICRFMode",
            [](QuinselCell& c, nb::handle mode, nb::handle slotBit) -> nb::object {
                std::optional<std::int64_t> bit;
                if (!slotBit.is_none()) bit = truncatedInt64Of(slotBit, Arg::declared("slot_bit"));
                qp::IcModeAnswer a = c.icModeFor(modeGiven(mode), bit);
                if (a.failure) return nb::cast(a.failure);
                return toPython(Value(*a.mode));
            },
            "mode"_a.none().sig("None") = nb::none(), "slot_bit"_a.none().sig("None") = nb::none())
        .def(
            "_getABValue",
            [](QuinselCell&, nb::handle pol) {
                return QuinselCell::abValue(polarOf(pol, "_getABValue"));
            },
            "pol"_a.none())
        .def("_constructDefaultAAKit", [](QuinselCell& c) { return c.constructDefaultAAKit(); })
        .def(
            "getOperatingConfig",
            [](QuinselCell& c, nb::handle mode) {
                return c.getOperatingConfig(modeOf(mode, "getOperatingConfig"));
            },
            "mode"_a.none(),
            nb::sig("def getOperatingConfig(self, mode: quelvor.QRNPublic.CellRFMode | int) -> "
                    "quelvor.commonkit.RetType"),
            "The stored configuration of an RF mode. RetData (OK): {\"HORIZON\": ..., "
            "\"VERTICAL\": ...} with each plane's channel settings. "
            "ERROR_BF_RFMODE for STANDBY; ERROR_SEND_CMD for a reply of another "
            "length. " QUELVOR_DOC_TCP_FAILURE)
        .def("getOperatingStatus", &QuinselCell::getOperatingStatus,
             nb::sig("def getOperatingStatus(self) -> quelvor.commonkit.RetType"),
             "Reads the cell's operating status. RetData (OK): the status record, keyed by the "
             "STAT parts (lower-case names). ERROR_BF_STATE when the reply does not hold the 16 "
             "status numbers. " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "switchChannel",
            [](QuinselCell& c, nb::handle channel, nb::handle disable, nb::handle polar) {
                return c.switchPlaneChannel(truncatedOf(channel, Arg::declared("channel")),
                                            truth(disable), polarOf(polar, "switchChannel"));
            },
            "channel"_a.none() = 0, "disable"_a.none() = false, "polar"_a.none() = dual,
            nb::sig(
                "def switchChannel(self, channel: int = 0, disable: bool = False, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> "
                "quelvor.commonkit.RetType"),
            "Switches a channel (1-based; 0: every channel) on or off in one plane or both "
            "(polar); a number above the channel count is reduced. The flags are stored (in "
            "_ui_config and _dev_config) before the chain command is sent and stay stored when "
            "it fails, so the next chain command sends them again. Returns OK; ERROR_CMD_PARAM "
            "for a negative channel; ERROR_BF_BEAM when the cell refuses the chain command or it "
            "fails. Before setRFMode (in STANDBY) it raises KeyError (through FrontDesk: "
            "ERROR).")
        .def(
            "setIcComGain",
            [](QuinselCell& c, nb::handle polar, nb::handle board, nb::handle gain) {
                // Beyond 64 bits held, outside the boards (the board look-up refuses it).
                const std::int64_t b = truncatedOf(board, Arg::declared("board")).held();
                const double g = realOf(gain, {"setIcComGain", "common_gain"});
                return c.setIcComGain([polar] { return polarOf(polar, "setIcComGain"); }, b, g);
            },
            "polar"_a.none(), "board"_a.none(), "common_gain"_a.none(),
            nb::sig(
                "def setIcComGain(self, polar: quelvor.QRNPublic.POLARIZATION | int, board: int, "
                "common_gain: float) -> quelvor.commonkit.RetType"),
            "Sets the common gain (dB, as a common step) of one board (1-based; 0 for all boards) "
            "in one plane or both (polar). The step is stored in _dev_config before its command is "
            "sent and stays stored when the cell refuses it, so the next chain command sends it "
            "again. Returns OK; ERROR_CMD in STANDBY (also before "
            "setRFMode) and when the cell refuses the command or it fails (the message gives the "
            "cell's answer or the link's code); ERROR_BF_GAIN for a gain outside the board's "
            "range (getCOMDR).")
        .def(
            "setAllGainPhase",
            [](QuinselCell& c, nb::handle polar, nb::handle, nb::handle, nb::handle, nb::handle) {
                return c.setAllGainPhase(polarOf(polar, "setAllGainPhase"));
            },
            "polar"_a.none(), "common_gain"_a.none() = nb::none(), "gain_db"_a.none() = nb::none(),
            "phase_deg"_a.none() = nb::none(), "applySetting"_a.none() = true,
            nb::sig("def setAllGainPhase(self, polar: quelvor.QRNPublic.POLARIZATION | int, "
                    "common_gain: float | None = None, gain_db: float | list[float] | None = "
                    "None, phase_deg: float | list[float] | None = None, applySetting: bool = "
                    "True) -> quelvor.commonkit.RetType"),
            "Accepted for compatibility: polar a POLARIZATION member or its value; the gains "
            "(dB) and phases (degrees) are accepted and ignored. Changes nothing, sends nothing "
            "and returns OK with no data.")
        .def(
            "setOperatingFreq",
            // The box's operation, its argument reading included: a cell describes it alone.
            [](nb::handle self, nb::handle freq) {
                return nb::type<arraybase::Strell>().attr("setOperatingFreq")(self, freq);
            },
            "freq"_a.none(),
            nb::sig("def setOperatingFreq(self, freq: float) -> quelvor.commonkit.RetType"),
            "Sets the operating frequency in GHz (int or float), one of getFrequencyList: the "
            "cell's fixed list 26.5 to 29.5 GHz in steps of 0.5. The cell's built-in "
            "calibration table serves every frequency of the list: no file is read and no beam "
            "table is loaded. Returns OK; ERROR_FREQ_RANGE (\"Freq: F is invalid, available "
            "frequency range is [...]\") for another frequency; ERROR_METHOD_NOT_SUPPORT on "
            "custom calibration.")
        .def(
            "_setPolarSynthesis",
            [](QuinselCell& c, nb::handle d) {
                return c.setPolarSynthesis(phaseOf(d, "_setPolarSynthesis", "delta_phase"));
            },
            "delta_phase"_a.none())
        .def("_getPolarSynthesis", &QuinselCell::getPolarSynthesis)
        .def("_getPolarSynthesisName", &QuinselCell::getPolarSynthesisName)
        .def(
            "_setDeviceControl",
            [](QuinselCell& c, nb::handle mode, nb::handle beamId, nb::handle refs) {
                const auto m = toEnum<arraybase::ICMode>(mode, "_setDeviceControl", "mode");
                const std::int64_t id = truncatedInt64Of(beamId, Arg::declared("beamID"));
                if (refs.is_none()) return c.setDeviceControl(m, id, nullptr);
                return c.setDeviceControlRead(m, id, [refs](std::vector<arraybase::ModeConfig>& l) {
                    for (nb::handle r : Taken(refs)) l.push_back(modeFrom(r, 2));
                });
            },
            "mode"_a.none(), "beamID"_a.none().sig("0") = 0,
            "refConfigList"_a.none().sig("None") = nb::none())
        .def_prop_rw(
            "_delta_polar_phase", [](QuinselCell& c) { return fieldToPython(c.deltaPolarPhase); },
            [](QuinselCell& c, nb::handle v) {
                c.deltaPolarPhase = arithmeticField(v, "_delta_polar_phase", "value");
            },
            QUELVOR_ACCESSORS(QuinselCell, "_delta_polar_phase"), nb::arg("value").none());
}

void bindLoAndFastParallel(const ModelClass& cls) {
    typedMethod(
        cls, "setLOFreq", nb::sig("def setLOFreq(self, freq: float) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle f) { return c.setLOFreq(realOf(f, {"setLOFreq", "freq"})); },
        "freq"_a.none(),
        "Sets the local-oscillator frequency in kHz (sent as a whole number). Returns OK, or "
        "ERROR_UD_FREQ when the device refuses it or the exchange fails.");
    typedMethod(
        cls, "setFastParallelMode",
        nb::sig("def setFastParallelMode(self, toEnable: bool) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle on) { return c.setFastParallelMode(truth(on)); },
        "toEnable"_a.none(),
        "Switches fast parallel mode on or off (any value by its truth). Returns OK when it "
        "is already so, else the switch's result: OK with the device's reply, ERROR_CMD when "
        "the device refuses. " QUELVOR_DOC_LINK_RESULT);
    typedMethod(
        cls, "getFastParallelMode",
        nb::sig("def getFastParallelMode(self) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c) { return c.getFastParallelMode(); },
        "Whether fast parallel mode is on. RetData (OK): a truth value. " QUELVOR_DOC_LINK_RESULT);
    typedMethod(
        cls, "getOperatingConfig",
        nb::sig("def getOperatingConfig(self, mode: quelvor.QRNPublic.CellRFMode | "
                "int) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle) { return c.getOperatingConfig(CellRFMode::TX); },
        "mode"_a.none(),
        "Accepted for compatibility: mode is not used. Sends nothing and returns OK with no "
        "data.");
}

void bindElite(nb::handle type) {
    const ModelClass cls{type, qp::eliteModel()};
    const nb::object dual = toPython(Value(qrnpublic::POLARIZATION::DUAL));
    bindLoAndFastParallel(cls);
    typedMethod(
        cls, "switchChannel",
        nb::sig("def switchChannel(self, channel: int = 0, disable: bool = False, "
                "polar: quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle, nb::handle disable, nb::handle polar) {
            return c.switchAllChannels(truth(disable), polarOf(polar, "switchChannel"));
        },
        "channel"_a.none() = 0, "disable"_a.none() = false, "polar"_a.none() = dual,
        "Switches every channel of one plane or both (polar) on or off; channel is not used. "
        "Returns OK, or ERROR_CMD when the device refuses or the exchange fails.");
    typedMethod(
        cls, "setPwrIC",
        nb::sig("def setPwrIC(self, pwr_ic: int, disable: bool = False) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle pwrIc, nb::handle disable) {
            return c.setPwrIC(truncatedOf(pwrIc, {"setPwrIC", "pwr_ic"}).held(),
                              truncatedOf(disable, Arg::declared("disable")));
        },
        "pwr_ic"_a.none(), "disable"_a.none() = false,
        "Switches a power IC (1 to 16) on or off. RetData (OK): the device's reply; "
        "ERROR_CMD_PARAM for another number, ERROR_CMD when the device refuses. A failed "
        "exchange gives its code (ERROR_SEND_CMD, ...).");
    typedMethod(
        cls, "setBeamAngle",
        nb::sig("def setBeamAngle(self, gain_db: float = 0, theta: float = 0, phi: "
                "float = 0, polar: quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle gain, nb::handle theta, nb::handle phi, nb::handle polar) {
            const int p = polarOf(polar, "setBeamAngle");
            return c.setEliteBeam(fieldOf(gain, "setBeamAngle", "gain_db"),
                                  fieldOf(theta, "setBeamAngle", "theta"),
                                  arithmeticField(phi, "setBeamAngle", "phi"), p);
        },
        "gain_db"_a.none() = 0, "theta"_a.none() = 0, "phi"_a.none() = 0, "polar"_a.none() = dual,
        "Steers the panel's beam in one plane: gain_db (dB), theta and phi (degrees); the "
        "cell computes the element settings. Returns OK, ERROR_BF_BEAM for DUAL (\"Not allow "
        "dual setting\") or when the device refuses or the exchange fails, ERROR_BF_RFMODE "
        "for a cell in STANDBY, ERROR_CMD_PARAM for a value whose text form holds a control "
        "character or a comma (nothing is sent); a failed RF-mode read gives its own result.");
}

// The element range of setFlexibleBeam: two pairs of numbers, or anything else (no range).
qp::BeamRange rangeOf(nb::handle range) {
    qp::BeamRange r;
    if (nb::len(range) != 2) return r;
    nb::object first = range[0], last = range[1];
    if (nb::len(first) != 2 || nb::len(last) != 2)
        throw TypeError("setFlexibleBeam() argument 'beam_range' must hold two index pairs");
    r.pairs = true;
    r.r0 = fieldOf(first[0], "setFlexibleBeam", "beam_range");
    r.c0 = fieldOf(first[1], "setFlexibleBeam", "beam_range");
    r.r1 = fieldOf(last[0], "setFlexibleBeam", "beam_range");
    r.c1 = fieldOf(last[1], "setFlexibleBeam", "beam_range");
    return r;
}

void bindXelt(nb::handle type) {
    const ModelClass cls{type, qp::xeltModel()};
    const nb::object dual = toPython(Value(qrnpublic::POLARIZATION::DUAL));
    const nb::object standby = toPython(Value(CellRFMode::STANDBY));
    bindLoAndFastParallel(cls);
    method(
        cls, "_convertDictToList",
        [](QuinselCell& c, nb::handle slots) {
            return c.convertSlots(slotsOf(slots, "_convertDictToList"));
        },
        "slots"_a.none());
    method(
        cls, "_initBF",
        [](QuinselCell& c, nb::handle slots) {
            const Value given = slotsOf(slots, "_initBF");
            return c.initSlots(c.convertSlots(given), textOf(nb::repr(slots)),
                               given.asList().size());
        },
        "slots"_a.none().sig("[1, 2, 3, 4]") = defaultSlots());
    typedMethod(
        cls, "getInitStatus", nb::sig("def getInitStatus(self) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c) { return c.getInitStatus(); },
        "The slots initialised by the last start-up. RetData (OK): list of slot numbers.");
    typedMethod(
        cls, "getRFMode",
        nb::sig("def getRFMode(self, slots: list[int] = [1, 2, 3, 4]) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle slots) {
            return c.getSlotRFMode(slotsOf(slots, "getRFMode"));
        },
        "slots"_a.none() = defaultSlots(),
        "Asks the slots for their RF mode. RetData (OK): dict of slot text to CellRFMode "
        "value, paired with the reply's modes by position (a slot past the reply's last mode "
        "takes the first); ERROR_BF_RFMODE for a reply that names no mode. A failed exchange "
        "gives its code (ERROR_SEND_CMD, ...).");
    typedMethod(
        cls, "setRFMode",
        nb::sig("def setRFMode(self, mode: quelvor.QRNPublic.CellRFMode | int, "
                "slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle mode, nb::handle slots) {
            return c.setRFModeGiven(
                modeGiven(mode),
                arraybase::SlotsGiven{slotsOf(slots, "setRFMode"), true, typeName(slots)});
        },
        "mode"_a.none(), "slots"_a.none() = defaultSlots(),
        "Switches the given slots (default: all) to an RF mode (CellRFMode member or value). "
        "Returns OK, or ERROR_BF_RFMODE for a refused command or mode.");
    typedMethod(
        cls, "getFrequencyList", nb::sig("def getFrequencyList(self) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c) { return c.getFrequencyList(); },
        "The frequencies the slot cell supports. RetData (OK): list of frequencies in GHz.");
    typedMethod(
        cls, "setOperatingFreq",
        nb::sig("def setOperatingFreq(self, freq: float) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle f) -> RetPtr {
            // A value that is no number (a truth value neither) never matches a frequency of the
            // list.
            const std::optional<Value> n = numberGiven(f);
            if (n && !n->isBool())
                return c.setSlotOperatingFreq(fieldOf(f, "setOperatingFreq", "freq"));
            return c.refuseFrequency(strOf(f));
        },
        "freq"_a.none(),
        "Checks an operating frequency in GHz against getFrequencyList. Returns OK (nothing "
        "is stored or sent), or ERROR_FREQ_RANGE for another frequency.");
    typedMethod(
        cls, "getCaliTable",
        nb::sig("def getCaliTable(self, slots: list[int] = [1, 2, 3, 4]) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle slots) {
            return c.getCaliTable(slotsOf(slots, "getCaliTable"));
        },
        "slots"_a.none() = defaultSlots(),
        "The calibration placeholder; nothing is asked of the cell. RetData (OK): the stored "
        "table itself (the same object on every call), with \"theta_max\" and one entry per "
        "slot asked for so far (by slot text).");
    typedMethod(
        cls, "setBeamAngle",
        nb::sig("def setBeamAngle(self, gain_att_step: int = 0, theta: float = 0, "
                "phi: float = 0, mode: quelvor.QRNPublic.CellRFMode | int = "
                "quelvor.QRNPublic.CellRFMode.STANDBY, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, "
                "4]) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle gain, nb::handle theta, nb::handle phi, nb::handle mode,
           nb::handle polar, nb::handle slots) {
            const Value s = slotsOf(slots, "setBeamAngle");
            return c.setSlotBeam(
                fieldOf(gain, "setBeamAngle", "gain_att_step"),
                fieldOf(theta, "setBeamAngle", "theta"), fieldOf(phi, "setBeamAngle", "phi"),
                [mode] { return modeOf(mode, "setBeamAngle"); }, polarOf(polar, "setBeamAngle"), s);
        },
        "gain_att_step"_a.none() = 0, "theta"_a.none() = 0, "phi"_a.none() = 0,
        "mode"_a.none() = standby, "polar"_a.none() = dual, "slots"_a.none() = defaultSlots(),
        "Steers the beam of the given slots: gain_att_step (attenuation steps), theta and "
        "phi (degrees), in an RF mode and plane. Returns OK, ERROR_BF_BEAM for DUAL or when "
        "the device refuses or the exchange fails, ERROR_BF_RFMODE for STANDBY, "
        "ERROR_CMD_PARAM for a value whose text form holds a control character or a comma "
        "(nothing is sent).");
    nb::list wholePanel;
    wholePanel.append(nb::make_tuple(0, 0));
    wholePanel.append(nb::make_tuple(15, 15));
    typedMethod(
        cls, "setFlexibleBeam",
        nb::sig("def setFlexibleBeam(self, gain_att_step: int = 0, theta: float = "
                "0, phi: float = 0, mode: quelvor.QRNPublic.CellRFMode | int = "
                "quelvor.QRNPublic.CellRFMode.STANDBY, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL, beam_range: "
                "list[typing.Sequence[int]] = [(0, 0), (15, 15)]) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle gain, nb::handle theta, nb::handle phi, nb::handle mode,
           nb::handle polar, nb::handle range) {
            if (!PyList_Check(range.ptr()))
                throw TypeError("setFlexibleBeam() argument 'beam_range' must be list, not " +
                                typeName(range));
            return c.setFlexibleBeam(
                fieldOf(gain, "setFlexibleBeam", "gain_att_step"),
                fieldOf(theta, "setFlexibleBeam", "theta"), fieldOf(phi, "setFlexibleBeam", "phi"),
                [mode] { return modeOf(mode, "setFlexibleBeam"); },
                polarOf(polar, "setFlexibleBeam"), rangeOf(range));
        },
        "gain_att_step"_a.none() = 0, "theta"_a.none() = 0, "phi"_a.none() = 0,
        "mode"_a.none() = standby, "polar"_a.none() = dual, "beam_range"_a.none() = wholePanel,
        "Steers the beam of a range of elements: beam_range is two [row, column] pairs "
        "(first and last element); gain_att_step (attenuation steps), theta and phi "
        "(degrees). Returns OK, ERROR_BF_BEAM for DUAL or when the device refuses or the "
        "exchange fails, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value whose text "
        "form holds a control character or a comma (nothing is sent).");
    method(
        cls, "_setBeamBase",
        [](QuinselCell& c, nb::handle gain, nb::handle theta, nb::handle phi, nb::handle mode,
           nb::handle polar, nb::handle range) {
            const Field g = fieldOf(gain, "_setBeamBase", "gain_att_step");
            const Field t = fieldOf(theta, "_setBeamBase", "theta");
            const Field p = fieldOf(phi, "_setBeamBase", "phi");
            const int pol = polarOf(polar, "_setBeamBase");
            const auto m = [mode] { return modeOf(mode, "_setBeamBase"); };
            // An integer is a slot mask, a list an element range.
            qp::BeamRange r;
            if (PyLong_Check(range.ptr()))
                r.mask = fieldOf(range, "_setBeamBase", "beam_range");
            else if (PyList_Check(range.ptr()))
                r = rangeOf(range);
            return c.setBeamBase(g, t, p, m, pol, r);
        },
        "gain_att_step"_a.none(), "theta"_a.none(), "phi"_a.none(), "mode"_a.none(),
        "polar"_a.none(), "beam_range"_a.none());
    typedMethod(
        cls, "setAmpAttenuation",
        nb::sig("def setAmpAttenuation(self, mode: quelvor.QRNPublic.CellRFMode | "
                "int, polar: quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL, att_com: int = 15, att_ele: "
                "int = 15, slots: list[int] = [1, 2, 3, 4]) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle mode, nb::handle polar, nb::handle com, nb::handle ele,
           nb::handle slots) {
            const int p = polarOf(polar, "setAmpAttenuation");
            const CellRFMode m = modeOf(mode, "setAmpAttenuation");
            return c.setAmpAttenuation(m, p, fieldOf(com, "setAmpAttenuation", "att_com"),
                                       fieldOf(ele, "setAmpAttenuation", "att_ele"),
                                       slotsOf(slots, "setAmpAttenuation"));
        },
        "mode"_a.none(), "polar"_a.none() = dual, "att_com"_a.none() = 15, "att_ele"_a.none() = 15,
        "slots"_a.none() = defaultSlots(),
        "Sets the common and element attenuation steps of the amplifiers of the given slots "
        "in an RF mode and plane. Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM "
        "for a value whose text form holds a control character or a comma (nothing is sent), "
        "ERROR_CMD when the device refuses or the exchange fails.");
    typedMethod(
        cls, "setUdAttenuation",
        nb::sig("def setUdAttenuation(self, mode: quelvor.QRNPublic.CellRFMode | "
                "int, polar: quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL, ud_att_step: int | "
                "typing.Sequence[int] = 15, slots: list[int] = [1, 2, 3, 4]) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle mode, nb::handle polar, nb::handle step, nb::handle slots) {
            polarOf(polar, "setUdAttenuation");
            const CellRFMode m = modeOf(mode, "setUdAttenuation");
            qp::UdAttGiven given;
            if (PyLong_Check(step.ptr())) {
                given.kind = qp::UdAttGiven::Kind::Integer;
                given.first = fieldOf(step, "setUdAttenuation", "ud_att_step");
            } else if (PySequence_Check(step.ptr()) && sequenceSize(step) == 2) {
                given.kind = qp::UdAttGiven::Kind::Pair;
                given.first = fieldOf(step[0], "setUdAttenuation", "ud_att_step");
                given.second = fieldOf(step[1], "setUdAttenuation", "ud_att_step");
            }
            return c.setUdAttenuation(m, given, slotsOf(slots, "setUdAttenuation"));
        },
        "mode"_a.none(), "polar"_a.none() = dual, "ud_att_step"_a.none() = 15,
        "slots"_a.none() = defaultSlots(),
        "Sets the up/down-converter attenuation steps: a pair of steps in TX, one step in "
        "RX. Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value of the "
        "wrong form or whose text form holds a control character or a comma (nothing is "
        "sent), ERROR_CMD when the device refuses or the exchange fails.");
    typedMethod(
        cls, "disableSlot",
        nb::sig("def disableSlot(self, disable: bool = False, mode: "
                "quelvor.QRNPublic.CellRFMode | int = "
                "quelvor.QRNPublic.CellRFMode.STANDBY, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = "
                "quelvor.QRNPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, "
                "4]) -> quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle disable, nb::handle mode, nb::handle polar,
           nb::handle slots) {
            const CellRFMode m = modeOf(mode, "disableSlot");
            return c.disableSlot(
                truth(disable), m, [polar] { return polarOf(polar, "disableSlot"); },
                slotsOf(slots, "disableSlot"));
        },
        "disable"_a.none() = false, "mode"_a.none() = standby, "polar"_a.none() = dual,
        "slots"_a.none() = defaultSlots(),
        "Switches the given slots off (disable True) or on, in an RF mode and one plane. "
        "Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD for DUAL or when the device "
        "refuses or the exchange fails.");
    typedMethod(
        cls, "getUDState",
        nb::sig("def getUDState(self, returnIntState: bool = False) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle asInt) { return c.getUDState(truth(asInt)); },
        "returnIntState"_a.none() = false,
        "The up/down converter's LO lock state. RetData (OK): the UD_PLO member (its integer "
        "with returnIntState); ERROR_UD_STATE for a reply naming no state. A failed exchange "
        "gives its code (ERROR_SEND_CMD, ...).");
    typedMethod(
        cls, "getRefConfig",
        nb::sig("def getRefConfig(self, returnIntSource: bool = False) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle asInt) { return c.getRefConfig(truth(asInt)); },
        "returnIntSource"_a.none() = false,
        "The reference-clock source. RetData (OK): the UD_REF member (its integer with "
        "returnIntSource); ERROR_UD_STATE for a reply naming no source. A failed exchange "
        "gives its code (ERROR_SEND_CMD, ...).");
    method(
        cls, "_setRefConfig",
        [](QuinselCell& c, nb::handle source) {
            auto member = exactMember<qrnpublic::UD_REF>(source);
            if (!member)
                throw TypeError("_setRefConfig() argument 'source' must be UD_REF, not " +
                                typeName(source));
            return c.setRefConfig(*member);
        },
        "source"_a.none());
    typedMethod(
        cls, "setRefSource",
        nb::sig("def setRefSource(self, source: quelvor.QRNPublic.UD_REF, "
                "ext_ref_freq: float = 100000.0, timeout: float = 0) -> "
                "quelvor.commonkit.RetType"),
        [](QuinselCell& c, nb::handle source, nb::handle ext, nb::handle timeout) {
            const auto s = toEnum<qrnpublic::UD_REF>(source, "setRefSource", "source");
            return c.setRefSource(s, realOf(ext, {"setRefSource", "ext_ref_freq"}),
                                  realOf(timeout, {"setRefSource", "timeout"}));
        },
        "source"_a.none(), "ext_ref_freq"_a.none() = 100000.0, "timeout"_a.none() = 0,
        "Selects the reference-clock source (a UD_REF member); ext_ref_freq: the external "
        "reference in kHz (logged); timeout: seconds to wait for the oscillator to lock (0: "
        "no wait). RetData (OK, no wait): the device's reply; ERROR_REF_CHANGE when the "
        "device refuses or the oscillator does not lock in time, ERROR_UD_STATE for a status "
        "reply naming no state. " QUELVOR_DOC_LINK_RESULT);
    modelProperty(cls, "_supported_freq", [](QuinselCell& c) { return toPython(c.supportedFreq); });
    modelProperty(cls, "_cali_tbl",
                  [](QuinselCell& c) { return toPython(Value(support::ObjectPtr(c.caliTbl))); });
    modelProperty(cls, "_cali_tbl_L2", [](QuinselCell& c) { return toPython(c.caliTblL2); });
}

}  // namespace

// The short names the multi-panel module imports its enumerations by (the enumerations
// themselves are bound with the core's, the converters' and the dual-polarisation box's).
void bindQRNPublicQuadpanel(nb::module_& m) {
    m.attr("POL") = m.attr("POLARIZATION");
    m.attr("POL_SYN") = m.attr("POLAR_SYNTHESIS");
}

void bindQuadpanel(nb::module_& m) {
    bindEnum<qp::OPType>(m, "A beam operation by RF mode and plane.");
    bindEnum<qp::Slots>(m, "The slot");
    bindEnum<qp::STAT>(m, "Parts of the operating status.");

    DeviceClassOptions<QuinselCell> options;
    options.positionalOnly = true;
    QuinselClass cls = bindDeviceClass<QuinselCell, QuinselTrampoline, arraybase::Strell>(
        m, "QuinselCell", "Multi-panel beamformer cell: two polarisations, four channels each.",
        options);
    bindCellOperations(cls);
    bindModelClass(m, cls, "QuinselCellEvb", qp::evbModel(), "EVB: 2x2 28GHz");
    nb::object elite =
        bindModelClass(m, cls, "QuinselCellElite", qp::eliteModel(),
                       "Elite cell: a 32x32 panel at 29.5 GHz that steers beams itself.");
    bindElite(elite);
    nb::object xelt = bindModelClass(m, cls, "QuinselCellXelt", qp::xeltModel(),
                                     "Slot cell: one, two or four slots of 16 x 16 elements.");
    bindXelt(xelt);
}

}  // namespace quelvor::bindings
