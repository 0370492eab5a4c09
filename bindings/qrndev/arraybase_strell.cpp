// quelvor._native.qrndev.arraybase, the device class Strell: the operations with the argument
// forms of the Python interface (members or integer values for enumerations, truth values for
// flags, exact integers for raw steps, lists where lists are asked for), and results turned
// into the Python objects the interface gives. Every rule and message is the core's; what is
// decided here rests on a Python object itself (a script's override, an object's exact type,
// the caller's own list handed back) and is listed in ARCHITECTURE.md.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cmath>

#include "qrndev/arraybase_py.h"
#include "qrndev/arraybase_tables.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/interrupt_py.h"
#include "support/pytext.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
namespace ab = arraybase;
using ab::Strell;
using commonkit::RetPtr;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::Value;

// ---- the trampoline ---------------------------------------------------------------------------

namespace {

// Turns a script's answer into a result the core can use. The cast runs with implicit conversion
// off, so only an object already of the bound result type passes. A cast that succeeds but leaves
// the pointer empty is refused as well, so every caller may dereference what comes back. `what`
// names the call in the TypeError, for example "_initBF() must return a RetType, not int".
RetPtr resultOf(nb::handle answer, const char* what) {
    RetPtr r;
    if (!nb::try_cast(answer, r, false) || !r)
        throw TypeError(std::string(what) + " must return a RetType, not " + typeName(answer));
    return r;
}

}  // namespace

// A family's own method _initBF answers for the entry of that name; the entry itself is
// reachable as an attribute too (the device base's __getattr__), so only a method that the
// class defines counts.
linkhub::Reply StrellTrampoline::initBF() {
    {
        // The guard lives only inside this block. The core's own initBF at the end of the method
        // runs after the block has closed.
        GilAcquire gil;
        // The look-up is on the script's class, not on the instance. The device base's __getattr__
        // would find the entry of the same name on any instance, and that must not count as an
        // override.
        if (scriptClassAttribute("_initBF").is_valid())
            return linkhub::Reply::fromRet(*resultOf(self().attr("_initBF")(), "_initBF()"));
    }
    // Reached when the script's class does not define _initBF. The core's own entry then answers.
    return Strell::initBF();
}

// The class information as the object answers it (a script's class may answer otherwise);
// anything but two values ends construction.
std::pair<std::string, std::string> StrellTrampoline::currentDevClassInfo() {
    // Not guarded by a class look-up: the object is always asked. The base class or the script's
    // subclass answers, whichever defines _getCurrentDevClassInfo.
    GilAcquire gil;
    nb::object info = self().attr("_getCurrentDevClassInfo")();
    // PySequence_Tuple accepts any iterable answer (a list, a tuple, a generator) and returns a
    // new reference that steal takes over. A null pointer means a Python error is already set, and
    // python_error carries it to the caller.
    nb::object parts = nb::steal(PySequence_Tuple(info.ptr()));
    if (!parts.is_valid()) throw nb::python_error();
    checkTaken(parts);
    // The unchecked size macro can be used here because `parts` is a tuple by construction.
    const Py_ssize_t n = PyTuple_GET_SIZE(parts.ptr());
    // Exactly two values are needed. ("pkg.mod", "Cls") gives the pair; a three-item list raises
    // ValueError ending "not 3 values", which ends construction.
    if (n != 2)
        throw ValueError("_getCurrentDevClassInfo() must answer (module path, class name), not " +
                         std::to_string(n) + " values");
    // Each part is read as text by strOf. Both parts are read before the pair is built.
    return {strOf(parts[0]), strOf(parts[1])};
}

// A script's own layout: three numbers as unpacking and operator.index() take them, so that what
// the script's objects raise on the way reaches the caller.
std::tuple<int, int, int> StrellTrampoline::getRFLayout() {
    {
        // The guard covers only the script's branch. The core's layout at the end is computed
        // outside it.
        GilAcquire gil;
        // Only a class that defines _getRFLayout itself replaces the core's layout. Otherwise the
        // call falls through to Strell::getRFLayout.
        if (scriptClassAttribute("_getRFLayout").is_valid()) {
            nb::object layout = self().attr("_getRFLayout")();
            // Any iterable of three is accepted, as tuple unpacking would accept it. A failing
            // iteration raises the script's own error.
            nb::object parts = nb::steal(PySequence_Tuple(layout.ptr()));
            if (!parts.is_valid()) raisePythonError();
            checkTaken(parts);
            const Py_ssize_t n = PyTuple_GET_SIZE(parts.ptr());
            // The messages copy Python's unpacking errors. An answer (4, 2) gives "not enough
            // values to unpack (expected 3, got 2)". An answer (4, 2, 1, 0) gives "too many values
            // to unpack (expected 3)".
            if (n < 3)
                throw ValueError("not enough values to unpack (expected 3, got " +
                                 std::to_string(n) + ")");
            if (n > 3) throw ValueError("too many values to unpack (expected 3)");
            // Each part goes through intArg, so an object that is not an index raises its own
            // TypeError here. For example, (4, 2, 1) gives the tuple 4, 2, 1.
            return {intArg(parts[0]), intArg(parts[1]), intArg(parts[2])};
        }
    }
    return Strell::getRFLayout();
}

// The script's _convertDictToList receives the slots converted back into a Python object. Its
// answer must be an integer that fits 64 bits; messages name the argument "slots".
std::int64_t StrellTrampoline::convertSlots(const Value& slots) {
    {
        GilAcquire gil;
        if (scriptClassAttribute("_convertDictToList").is_valid())
            return int64Of(self().attr("_convertDictToList")(toPython(slots)), "slots");
    }
    return Strell::convertSlots(slots);
}

// A script's _constructDefaultAAKit answers in place of the core's own. Its answer must be a
// RetType, checked by resultOf.
RetPtr StrellTrampoline::constructDefaultAAKit() {
    {
        GilAcquire gil;
        if (scriptClassAttribute("_constructDefaultAAKit").is_valid())
            return resultOf(self().attr("_constructDefaultAAKit")(), "_constructDefaultAAKit()");
    }
    return Strell::constructDefaultAAKit();
}

// A family's own getFrequencyList answers in place of the forwarded one.
RetPtr StrellTrampoline::frequencyList() {
    {
        // An attribute that is the forwarded operation itself is skipped. Only a getFrequencyList
        // that the family class defines anew answers; any other class falls back to the core.
        GilAcquire gil;
        nb::object own = scriptClassAttribute("getFrequencyList");
        if (own.is_valid() && !own.is(forwardedOperation("getFrequencyList")))
            return resultOf(self().attr("getFrequencyList")(), "getFrequencyList()");
    }
    return Strell::frequencyList();
}

// Classifies a mode argument without judging it. The core decides which kinds are accepted and
// forms the messages from typeName, value and name.
ab::ModeGiven modeGiven(nb::handle h) {
    using Kind = ab::ModeGiven::Kind;
    ab::ModeGiven m;
    m.typeName = typeName(h);
    // None is reported at once, with no value or name read.
    if (h.is_none()) {
        m.kind = Kind::None;
        return m;
    }
    // CellRFMode is tested before RFMode, and both before plain integers. A member is therefore
    // classified as a member even though its value is an integer.
    if (auto cell = exactMember<qrnpublic::CellRFMode>(h)) {
        m.kind = Kind::CellMember;
    } else if (exactMember<RFMode>(h)) {
        m.kind = Kind::RFModeMember;
    } else if (PyLong_Check(h.ptr()) && !PyBool_Check(h.ptr())) {
        m.kind = Kind::Integer;
    }
    // The number a message shows: a member's value, an integer's own; 0 when there is none.
    bool beyond = false;
    // For a member this reads its .value; for any other object, the object itself. A float 1.5 has
    // no value attribute and is no PyLong, so no number is recorded for it.
    nb::object number = nb::hasattr(h, "value") ? nb::object(h.attr("value")) : nb::borrow(h);
    if (PyLong_Check(number.ptr())) {
        // The integer is read at any size first. Only one that fits the held type is stored as the
        // value.
        const support::Whole n = wholeOf(number);
        beyond = !n.fits();
        if (!beyond) m.value = n.held();
    }
    // An integer too large to hold is reported as Other, so the core never sees an Integer kind
    // without a usable value. For example, 2**70 gives Kind::Other with no value.
    if (m.kind == Kind::Integer && beyond) m.kind = Kind::Other;
    // Members carry a name, such as "TX" for RFMode.TX. Plain integers have none, and the name
    // stays as default-constructed.
    if (nb::hasattr(h, "name")) m.name = strOf(h.attr("name"));
    return m;
}

namespace {

// ---- argument forms -----------------------------------------------------------------------

nb::list requireList(nb::handle h, const char* func, const char* arg) {
    // isinstance also admits list subclasses. A tuple is refused with a message such as
    // "setIcChannelGain() argument 'ch_gain' must be list, not tuple".
    if (!nb::isinstance<nb::list>(h))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be list, not " +
                        typeName(h));
    // Borrowing gives a new reference to the caller's own list, not a copy.
    return nb::borrow<nb::list>(h);
}

// The gains of a list as they were when the reading began: a number's own conversion may
// change the list.
ab::GainList gainList(nb::handle h, const char* func, const char* arg) {
    // values and isInt grow together, one entry per item, so index k of each describes the same
    // gain. For [1, 2.5] this gives values {1.0, 2.5} and isInt {true, false}.
    ab::GainList g;
    // Items is built from the list before the loop. Each element is then read through numberOf,
    // whose messages name `func` and `arg`.
    for (nb::handle v : Items(requireList(h, func, arg))) {
        const Value n = numberOf(v, {func, arg});
        g.values.push_back(realOfNumber(n));
        g.isInt.push_back(n.isInteger());
    }
    return g;
}

// An RFMode member or value; a CellRFMode member stands for the RFMode of its name, and its
// STANDBY, which has no configuration, fails as the missing key of the stores.
RFMode rfMode(nb::handle h, const char* func) {
    // Only the two cell members with an RFMode of the same name are mapped. Any other cell member
    // raises KeyError.
    if (auto cell = exactMember<qrnpublic::CellRFMode>(h)) {
        if (*cell == qrnpublic::CellRFMode::TX) return RFMode::TX;
        if (*cell == qrnpublic::CellRFMode::RX) return RFMode::RX;
        throw KeyError("STANDBY");
    }
    // Any other object goes through toEnum, which takes an RFMode member or its integer value;
    // messages name the argument "mode".
    return toEnum<RFMode>(h, func, "mode");
}

// ---- the collector's view -----------------------------------------------------------------

int visitStrell(const Strell& s, visitproc visit, void* arg) {
    // The collector's traverse hook visits only the managers the core object holds. These are the
    // references that can form cycles through Python.
    return visitManagers(s, visit, arg);
}

void clearStrell(Strell& s) {
    // The collector's clear hook drops those same managers, breaking such cycles.
    clearManagers(s);
}

}  // namespace

// The member, or the value given, becomes the integer flag of the plane. The core works with these
// flags rather than Python members.
int polarOf(nb::handle h, const char* func) {
    return static_cast<int>(toEnum<qrnpublic::POLARIZATION>(h, func, "polar"));
}

int polarOrNoneOf(nb::handle h, const char* func) {
    // None stands for "no plane" and becomes 0. Anything else must be a POLARIZATION member or
    // value.
    return h.is_none() ? 0 : polarOf(h, func);
}

void bindArraybaseStrell(nb::module_& m) {
    installTableHooks();
    DeviceClassOptions<Strell> options;
    options.positionalOnly = true;
    // Python's cyclic collector sees the managers through these hooks.
    options.traverse = &visitStrell;
    options.clear = &clearStrell;
    // The trampoline is bound with the class. A script's subclass therefore reaches the core's
    // calls through the overrides declared in StrellTrampoline.
    StrellClass cls = bindDeviceClass<Strell, StrellTrampoline>(
        m, "Strell", "Beamformer-box device core.", options);
    // The default plane argument of the channel, beam and read-back operations.
    const nb::object dual = toPython(Value(qrnpublic::POLARIZATION::DUAL));
    // The qualified call skips virtual dispatch. A script's _getRFLayout that calls super() gets
    // the core's layout; otherwise the trampoline would call the script's method again without
    // end. The same holds for the other Strell:: calls below.
    cls.def("_getRFLayout", [](Strell& s) { return s.Strell::getRFLayout(); })
        .def(
            "queryHWVer", [](Strell& s) { return s.Strell::queryHWVer(); },
            nb::sig("def queryHWVer(self) -> quelvor.commonkit.RetType"),
            "Asks the box for its hardware version. RetData (OK): the version "
            "text. " QUELVOR_DOC_LINK_RESULT)
        .def("queryMAC", &Strell::queryMAC,
             nb::sig("def queryMAC(self) -> quelvor.commonkit.RetType"),
             "Asks the box for its MAC address. RetData (OK): the address "
             "text. " QUELVOR_DOC_LINK_RESULT)
        // ---- RF mode
        .def(
            "setRFMode",
            [](Strell& s, nb::handle mode, nb::handle slots) {
                // No slots means no SlotsGiven at all. An empty list still gives one, so the core
                // can tell None from [].
                std::optional<ab::SlotsGiven> given;
                // The core keeps the value as given, whether it was an exact list (a tuple is
                // not), and its type name. With these it judges slots and words its messages.
                if (!slots.is_none())
                    given = ab::SlotsGiven{keepValue(slots), nb::isinstance<nb::list>(slots),
                                           typeName(slots)};
                // Both arguments reach the core unjudged. The mode comes as its classification, so
                // every refusal comes from setRFModeGiven.
                return s.setRFModeGiven(modeGiven(mode), given);
            },
            "mode"_a.none(), "slots"_a.none() = nb::none(),
            nb::sig("def setRFMode(self, mode: quelvor.QRNPublic.RFMode | "
                    "quelvor.QRNPublic.CellRFMode | "
                    "int, slots: list[int] | None = None) -> quelvor.commonkit.RetType"),
            "Switches the box to an RF mode and applies the mode's stored beam "
            "configuration.\n\nmode: an RFMode or CellRFMode member (TX, RX, STANDBY where the "
            "box has it) or its integer value.\nslots: None, or a list of slot numbers (slot "
            "boxes only).\nReturns OK (no RetData), or ERROR_BF_RFMODE for a value that is no "
            "RF mode, a mode the box refuses or a failed exchange (the message gives the box's "
            "answer or the link's code).")
        .def(
            "getRFMode", [](Strell& s) { return s.Strell::getRFMode(); },
            nb::sig("def getRFMode(self) -> quelvor.commonkit.RetType"),
            "The RF mode set last. RetData (OK): the RFMode (or CellRFMode) member; "
            "ERROR_BF_RFMODE when none is set.")
        .def(
            "_getICRFMode",
            [](Strell& s, nb::handle mode) {
                // Takes the non-virtual icModeOfGiven, so the trampoline's icModeOf, which maps to
                // a script's _getICRFMode, is not reached from here. The IC mode is returned as a
                // Python member.
                return toPython(Value(s.icModeOfGiven(modeGiven(mode))));
            },
            "mode"_a.none().sig("None") = nb::none())
        // ---- phase and addressing
        .def(
            "_phaseDegShift",
            [](Strell& s, nb::handle deg, nb::handle step, nb::handle divide) -> nb::object {
                // The step is read as a truncated 64-bit integer before deg.
                const std::int64_t st = truncatedInt64Of(step, {"_phaseDegShift", "step"});
                // An int phase stays an int when it is only normalised.
                const auto readDeg = [deg] { return numberOf(deg, {"_phaseDegShift", "deg"}); };
                // deg goes in as a callable, so the core chooses when the phase is read. divide
                // counts by Python truth, so 0 and None both mean false.
                return toPython(s.phaseDegShift(readDeg, st, truth(divide)));
            },
            "deg"_a.none(), "step"_a.none().sig("5") = 5, "divide"_a.none().sig("True") = true)
        .def(
            "_convertChainICCh",
            [](Strell& s, nb::handle channel, nb::handle board) {
                // Channel and board are read as 64-bit integers, channel first. The core maps them
                // to an address of chain, IC and channel.
                const auto m =
                    s.convertChainICCh(int64Of(channel, {"_convertChainICCh", "channel"}),
                                       int64Of(board, {"_convertChainICCh", "board"}));
                // The address comes back as a tuple (chain, ic, ch).
                return std::make_tuple(m.addr.chain, m.addr.ic, m.addr.ch);
            },
            "channel"_a.none(), "board"_a.none())
        .def(
            "_convertBoard",
            [](Strell& s, nb::handle board) {
                // Only the layout is read here, with no call on the core object. The board becomes
                // a tuple (chain, ic).
                const auto m = ab::mapBoard(s.layout, int64Of(board, {"_convertBoard", "board"}));
                return std::make_tuple(m.chain, m.ic);
            },
            "board"_a.none())
        .def("getBoardCount", &Strell::getBoardCount,
             nb::sig("def getBoardCount(self) -> quelvor.commonkit.RetType"),
             "The number of boards (ICs) of the box. RetData (OK): an integer.")
        .def(
            "getChannelCount",
            [](Strell& s, nb::handle in) { return s.getChannelCount(truth(in)); },
            "inBoard"_a.none() = false,
            nb::sig(
                "def getChannelCount(self, inBoard: bool = False) -> quelvor.commonkit.RetType"),
            "The number of channels. RetData (OK): the channels of one board with inBoard, else "
            "of the whole box (an integer).")
        // ---- chain commands and single fields
        .def(
            "_setChainConfig",
            [](Strell& s, nb::handle mode, nb::handle chain, nb::handle beamId,
               nb::handle configs) {
                // The IC mode is read first. A bad mode is reported before any configuration is
                // converted.
                const auto m = toEnum<ab::ICMode>(mode, "_setChainConfig", "mode");
                // Every configuration is converted into `owned` before any pointer is taken.
                // Pushing after that could move the vector and leave earlier pointers dangling.
                std::vector<ab::ModeConfig> owned;
                // None stands for no configurations; the core then receives an empty list of
                // pointers. Each configuration is read with the box's number of planes.
                if (!configs.is_none())
                    for (nb::handle c : Taken(configs))
                        owned.push_back(modeFrom(c, s.layout.numPolarization));
                // These pointers refer into `owned`, which outlives the call to setChainConfig
                // below.
                std::vector<const ab::ModeConfig*> ptrs;
                for (const auto& c : owned) ptrs.push_back(&c);
                // The chain index is read as a 64-bit integer and then narrowed by cInt. The beam
                // id stays 64-bit.
                return s.setChainConfig(m, cInt(int64Of(chain, {"_setChainConfig", "chain_idx"})),
                                        int64Of(beamId, {"_setChainConfig", "beamId"}), ptrs);
            },
            "mode"_a.none(), "chain_idx"_a.none(), "beamId"_a.none().sig("0") = 0,
            "config_list"_a.none().sig("[]") = nb::list())
        .def(
            "_setDevConfig",
            [](Strell& s, nb::handle board, nb::handle channel, nb::handle field,
               nb::handle value) {
                // The field is read first, then the value as a real number. The value is also
                // passed as text by strOf, so the core's messages show it as the caller wrote it.
                const auto f = toEnum<ab::ChField>(field, "_setDevConfig", "field");
                const double v = realOf(value, {"_setDevConfig", "value"});
                return s.setDevConfig(int64Of(board, {"_setDevConfig", "board"}),
                                      int64Of(channel, {"_setDevConfig", "channel"}), f, v,
                                      strOf(value));
            },
            "board"_a.none(), "channel"_a.none(), "field"_a.none(), "value"_a.none())
        .def(
            "switchChannel",
            [](Strell& s, nb::handle channel, nb::handle disable, nb::handle board) {
                // Channel and board are read by truncation. disable counts by Python truth.
                return s.switchChannel(truncatedOf(channel, {"switchChannel", "channel"}),
                                       truth(disable),
                                       truncatedOf(board, {"switchChannel", "board"}));
            },
            "channel"_a.none(), "disable"_a.none(), "board"_a.none() = -1,
            nb::sig("def switchChannel(self, channel: int, disable: bool, board: int = -1) -> "
                    "quelvor.commonkit.RetType"),
            "Switches channels on or off in the current RF mode.\n\nchannel: 1-based channel "
            "number, 0 for all channels.\ndisable: True switches the channel off.\nboard: "
            "1-based board number; -1 (default): channel counts over the whole box.\nReturns OK, "
            "or ERROR_BF_BEAM (no RF mode set, channel or board out of range, refused command).")
        .def(
            "getChannelSwitch",
            [](Strell& s, nb::handle mode, nb::handle polar, nb::handle chain) {
                // A CellRFMode member is accepted here through rfMode. A missing plane becomes 0,
                // and the core then decides whether the box needs one.
                return s.getChannelSwitch(rfMode(mode, "getChannelSwitch"),
                                          truncatedOf(chain, {"getChannelSwitch", "chain"}),
                                          polarOrNoneOf(polar, "getChannelSwitch"));
            },
            "mode"_a.none(), "polar"_a.none() = nb::none(), "chain"_a.none() = 1,
            nb::sig(
                "def getChannelSwitch(self, mode: quelvor.QRNPublic.RFMode | "
                "quelvor.QRNPublic.CellRFMode | int, polar: quelvor.QRNPublic.POLARIZATION | int | "
                "None = None, chain: int = 1) -> quelvor.commonkit.RetType"),
            "The channel switch states stored for an RF mode.\n\nmode: RFMode or CellRFMode "
            "member or its value; polar: the plane (required on a dual-polarisation box); chain: "
            "1-based chain number.\nRetData (OK): the switch states of the chain's channels (1: "
            "off). ERROR_CMD on a dual-polarisation box without polar.")
        .def(
            "setChannelPhaseStep",
            [](Strell& s, nb::handle channel, nb::handle step, nb::handle board) {
                // These values are read as exact whole numbers, not truncated. The core judges
                // their range, and any size reaches it. Channel is read before the step, so a bad
                // channel is reported first.
                const auto c = wholeOf(channel, {"setChannelPhaseStep", "channel"});
                const auto st = wholeOf(step, {"setChannelPhaseStep", "phase_step"});
                return s.setChannelPhaseStep(c, st,
                                             wholeOf(board, {"setChannelPhaseStep", "board"}));
            },
            "channel"_a.none(), "phase_step"_a.none(), "board"_a.none() = -1,
            nb::sig(
                "def setChannelPhaseStep(self, channel: int, phase_step: int, board: int = -1) -> "
                "quelvor.commonkit.RetType"),
            "Writes a raw phase step (an exact int) to a channel in the current RF mode. "
            "channel: 1-based, 0 for all; board: 1-based, -1 for the whole box. Returns OK, or "
            "ERROR_BF_BEAM for a step out of range, a wrong channel or board, or no RF mode.")
        .def(
            "setChannelGainStep",
            [](Strell& s, nb::handle channel, nb::handle step, nb::handle board) {
                // The same reading as for phase steps: exact wholes for channel, step and board,
                // in that order.
                const auto c = wholeOf(channel, {"setChannelGainStep", "channel"});
                const auto st = wholeOf(step, {"setChannelGainStep", "gain_step"});
                return s.setChannelGainStep(c, st, wholeOf(board, {"setChannelGainStep", "board"}));
            },
            "channel"_a.none(), "gain_step"_a.none(), "board"_a.none() = -1,
            nb::sig(
                "def setChannelGainStep(self, channel: int, gain_step: int, board: int = -1) -> "
                "quelvor.commonkit.RetType"),
            "Writes a raw element-gain step (an exact int) to a channel in the current RF mode. "
            "channel: 1-based, 0 for all; board: 1-based, -1 for the whole box. Returns OK, or "
            "ERROR_BF_BEAM for a step out of range, a wrong channel or board, or no RF mode.")
        .def(
            "setComGainStep",
            [](Strell& s, nb::handle step, nb::handle board) {
                // The step is read before the board. Both are exact wholes whose range the core
                // judges.
                const auto st = wholeOf(step, {"setComGainStep", "gain_step"});
                return s.setComGainStep(st, wholeOf(board, {"setComGainStep", "board"}));
            },
            "gain_step"_a.none(), "board"_a.none() = -1,
            nb::sig("def setComGainStep(self, gain_step: int, board: int = -1) -> "
                    "quelvor.commonkit.RetType"),
            "Writes a raw common-gain step (an exact int) to a board in the current RF mode; "
            "board: 1-based, -1 for every board. Returns OK, or ERROR_BF_BEAM for a step out of "
            "range, a wrong board, or no RF mode.")
        // ---- gains and phases
        .def(
            "_setDeviceControl",
            [](Strell& s, nb::handle mode, nb::handle beamId, nb::handle refs) {
                // Mode and beam id are read before the configurations.
                const auto m = toEnum<ab::ICMode>(mode, "_setDeviceControl", "mode");
                const auto id = int64Of(beamId, {"_setDeviceControl", "beamID"});
                // None sends no configuration list at all. This differs from an empty list, which
                // sends an empty vector.
                if (refs.is_none()) return s.setDeviceControl(m, id, nullptr);
                // One Items snapshot serves both the conversion and the write-back below. Index k
                // of `owned` therefore always belongs to `configs[k]`.
                const Items configs(refs);
                std::vector<ab::ModeConfig> owned;
                // Each configuration is converted with the box's number of planes.
                for (nb::handle c : configs) owned.push_back(modeFrom(c, s.layout.numPolarization));
                // The core may snap the phases in `owned` while it runs.
                RetPtr r = s.setDeviceControl(m, id, &owned);
                // The caller's configurations take their snapped phases back.
                for (Py_ssize_t k = 0; k < configs.size(); ++k)
                    phasesBack(owned[static_cast<std::size_t>(k)], configs[k],
                               s.layout.numPolarization);
                return r;
            },
            "mode"_a.none(), "beamID"_a.none().sig("0") = 0,
            "refConfigList"_a.none().sig("None") = nb::none())
        .def(
            "setChannelGainPhase",
            [](Strell& s, nb::handle channel, nb::handle gain, nb::handle phase, nb::handle polar,
               nb::handle board, nb::handle apply) {
                // Channel and board are read first, by truncation. Channel 0 decides the form of
                // the gain and phase arguments.
                const auto ch = truncatedOf(channel, {"setChannelGainPhase", "channel"});
                const auto b = truncatedOf(board, {"setChannelGainPhase", "board"});
                std::vector<double> g, p;
                // With channel 0 both arguments must be lists, one value per channel. With
                // channel=0 and gain_db=[1.0, 2.0], g is {1.0, 2.0}. Whether the lengths fit the
                // channels is left to the core.
                if (ch == 0) {
                    for (nb::handle v : Items(requireList(gain, "setChannelGainPhase", "gain_db")))
                        g.push_back(realOf(v, {"setChannelGainPhase", "gain_db"}));
                    for (nb::handle v :
                         Items(requireList(phase, "setChannelGainPhase", "phase_deg")))
                        p.push_back(realOf(v, {"setChannelGainPhase", "phase_deg"}));
                } else {
                    // For a single channel both are single numbers. With channel=3 and
                    // gain_db=1.5, g is {1.5}.
                    g.push_back(realOf(gain, {"setChannelGainPhase", "gain_db"}));
                    p.push_back(realOf(phase, {"setChannelGainPhase", "phase_deg"}));
                }
                // applySetting counts by truth. The plane defaults to the DUAL member, and None
                // gives 0.
                return s.setChannelGainPhase(ch, g, p, b, truth(apply),
                                             polarOrNoneOf(polar, "setChannelGainPhase"));
            },
            "channel"_a.none(), "gain_db"_a.none(), "phase_deg"_a.none(), "polar"_a.none() = dual,
            "board"_a.none() = -1, "applySetting"_a.none() = true,
            nb::sig("def setChannelGainPhase(self, channel: int, gain_db: float | list[float], "
                    "phase_deg: float | list[float], polar: quelvor.QRNPublic.POLARIZATION | int = "
                    "quelvor.QRNPublic.POLARIZATION.DUAL, board: int = -1, applySetting: bool = "
                    "True) -> "
                    "quelvor.commonkit.RetType"),
            "Sets the gain (dB) and phase (degrees) of channels in the current RF "
            "mode.\n\nchannel: 1-based channel number (over the box, or within board); 0 for all "
            "channels, and then gain_db and phase_deg are lists with one value per "
            "channel.\npolar: the plane (POLARIZATION member or value), used on "
            "dual-polarisation boxes.\nboard: 1-based board number, -1 when channel counts over "
            "the whole box.\napplySetting: False only edits the stored configuration; a later "
            "call writes it.\nReturns OK, or ERROR_BF_GAIN for a gain outside the calibrated "
            "range, a wrong channel or board, no RF mode or a refused write; "
            "ERROR_METHOD_NOT_SUPPORT on custom calibration.")
        .def(
            "setIcChannelGain",
            [](Strell& s, nb::handle board, nb::handle chGain, nb::handle common, nb::handle polar,
               nb::handle apply) {
                // Board 0 selects every board.
                const auto b = truncatedOf(board, {"setIcChannelGain", "board"});
                // ch_gain must be a list in both forms. This is checked before the branch, so a
                // tuple fails even for one board.
                requireList(chGain, "setIcChannelGain", "ch_gain");
                std::vector<ab::GainList> gains;
                // For all boards, each element of ch_gain is itself a list of one board's gains
                // and is read by gainList.
                if (b == 0) {
                    for (nb::handle l : Items(chGain))
                        gains.push_back(gainList(l, "setIcChannelGain", "ch_gain"));
                } else {
                    gains.push_back(gainList(chGain, "setIcChannelGain", "ch_gain"));
                }
                // A list of common gains (one per board) or one number, by the object's type.
                const bool hasCommon = !common.is_none();
                // Only an exact list or a list subclass counts as per-board common gains. Any
                // other non-None object is read as one number.
                const bool isList = nb::isinstance<nb::list>(common);
                std::vector<double> com;
                if (isList)
                    for (nb::handle v : Taken(common))
                        com.push_back(realOf(v, {"setIcChannelGain", "common_gain"}));
                else if (hasCommon)
                    com.push_back(realOf(common, {"setIcChannelGain", "common_gain"}));
                // The two flags let the core tell None from an empty list. common_gain=[] gives
                // hasCommon true, isList true and an empty com; None gives hasCommon false and an
                // empty com.
                return s.setIcChannelGain(b, gains, com, hasCommon, isList, truth(apply),
                                          polarOrNoneOf(polar, "setIcChannelGain"));
            },
            "board"_a.none(), "ch_gain"_a.none(), "common_gain"_a.none() = nb::none(),
            "polar"_a.none() = dual, "applySetting"_a.none() = true,
            nb::sig(
                "def setIcChannelGain(self, board: int, ch_gain: list[float] | list[list[float]], "
                "common_gain: float | list[float] | None = None, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, "
                "applySetting: bool = True) -> quelvor.commonkit.RetType"),
            "Sets the channel gains (dB) of a board, or of every board, in the current RF "
            "mode.\n\nboard: 1-based board number; 0 for all boards, and then ch_gain holds one "
            "list per board.\nch_gain: one gain per channel of the board.\ncommon_gain: the "
            "common gain (dB), one number or one per board; None picks one from the calibration "
            "table.\npolar: the plane; applySetting: False only edits the stored "
            "configuration.\nReturns OK, or ERROR_BF_GAIN for a gain outside the calibrated "
            "range, a wrong board, no RF mode or a refused write.")
        .def(
            "getBeamGainList",
            [](Strell& s, nb::handle polar) {
                // The plane defaults to the DUAL member. None gives 0, and the core then judges it
                // on a two-plane device.
                return s.getBeamGainList(polarOrNoneOf(polar, "getBeamGainList"));
            },
            "polar"_a.none() = dual,
            nb::sig("def getBeamGainList(self, polar: quelvor.QRNPublic.POLARIZATION | int = "
                    "quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType"),
            "The channel gains (dB) of the current RF mode. RetData (OK): one list per board of "
            "its channel gains. ERROR_BF_RFMODE (\"Please call setRFMode() first\") before "
            "setRFMode (a multi-panel cell: ERROR_BF_BEAM, it has no configuration in STANDBY); "
            "ERROR_CMD for a missing or DUAL plane on a two-plane device.")
        .def(
            "getBeamPhaseList",
            [](Strell& s, nb::handle polar) {
                // The plane is read as for the gain list: DUAL by default, 0 for None.
                return s.getBeamPhaseList(polarOrNoneOf(polar, "getBeamPhaseList"));
            },
            "polar"_a.none() = dual,
            nb::sig("def getBeamPhaseList(self, polar: quelvor.QRNPublic.POLARIZATION | int = "
                    "quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType"),
            "The channel phases (degrees, as set on the device's phase steps) of the current RF "
            "mode. RetData (OK): one list per board of its channel phases. ERROR_BF_RFMODE "
            "(\"Please call setRFMode() first\") before setRFMode (a multi-panel cell: "
            "ERROR_BF_BEAM, it has no configuration in STANDBY); ERROR_CMD for a missing or DUAL "
            "plane on a two-plane device.")
        .def(
            "_Strell__checkELEDR",
            [](Strell& s, nb::handle limit, nb::handle gain, nb::handle com) {
                // Only the presence of com_gain reaches the core; its value is never read. The
                // gains are read into a GainList, which keeps whether each one was an int.
                return s.checkELEDR(realOf(limit, {"__checkELEDR", "ele_limit"}),
                                    gainList(gain, "__checkELEDR", "gain"), !com.is_none());
            },
            "ele_limit"_a.none(), "gain"_a.none(), "com_gain"_a.none().sig("None") = nb::none())
        .def(
            "_Strell__getBeamAttr",
            [](Strell& s, nb::handle attr, nb::handle polar, nb::handle func) {
                // attr_name must be text and is read before the plane.
                const std::string name = requireText(attr, "__getBeamAttr", "attr_name");
                const int pol = polarOrNoneOf(polar, "__getBeamAttr");
                // Without func the core reports its stored numbers as they are.
                if (func.is_none()) return s.beamAttr(name, pol, nullptr);
                // The caller's conversion, called on each stored number.
                const std::function<Value(const Value&)> convert = [func](const Value& v) {
                    // The caller's func receives each stored number as a Python object. Its answer
                    // is kept as a Value, so whatever the script returns ends up in the result.
                    return keepValue(func(toPython(v)));
                };
                return s.beamAttr(name, pol, &convert);
            },
            "attr_name"_a.none(), "polar"_a.none(), "func"_a.none().sig("None") = nb::none())
        .def(
            "_Strell__convertDictToList",
            [](Strell& s, nb::handle config, nb::handle func) {
                // The core names each position as chain, IC and channel. The callback reads
                // config[c][i][ch] with int keys, so nested lists and int-keyed dicts both work,
                // and passes that entry through func.
                return s.convertDictToList([config, func](int c, int i, int ch) {
                    return keepValue(func(config[nb::int_(c)][nb::int_(i)][nb::int_(ch)]));
                });
            },
            "config"_a.none(), "func"_a.none())
        .def(
            "_Strell__fillConfigData",
            [](Strell& s, nb::handle config, nb::handle data) {
                // The same data object is stored at every position the core names. Nothing is
                // copied per position.
                s.fillConfigData([config, data](int c, int i, int ch) {
                    config[nb::int_(c)][nb::int_(i)][nb::int_(ch)] = data;
                });
            },
            "config"_a.none(), "data"_a.none())
        .def(
            "_Strell__setChannelParam",
            [](Strell& s, nb::handle polar) {
                // The core fills `sel` when it succeeds. polar is read only when the core asks for
                // it, through the callable.
                ab::ChannelSelection sel;
                RetPtr r = s.channelSelection(
                    [polar] {
                        return static_cast<int>(
                            toEnum<qrnpublic::POLARIZATION>(polar, "__setChannelParam", "polar"));
                    },
                    sel);
                // A failed selection is returned as it is, before `sel` is read.
                if (!r->ok()) return r;
                // The entries are copies of the user store: the setters write the store itself.
                nb::dict configs;
                nb::object pol = nb::none();
                // On a plane-aware selection the result carries the plane member and one dict per
                // selected plane, keyed by the plane's name. Otherwise there is a single entry
                // "NONE" for plane 0, and the plane is None.
                if (sel.polar) {
                    pol = toPython(Value(static_cast<qrnpublic::POLARIZATION>(*sel.polar)));
                    for (std::size_t i : sel.planes)
                        configs[ab::kPlaneNames[i]] = planeDict(sel.ui->planes[i], false);
                } else {
                    configs["NONE"] = planeDict(sel.ui->planes[0], false);
                }
                // RetData is the tuple (mode, ic, plane, configs), kept as a Python value.
                return commonkit::okRet(keepValue(
                    nb::make_tuple(toPython(sel.mode), toPython(Value(sel.ic)), pol, configs)));
            },
            "polar"_a.none())
        .def(
            "_Strell__showErrorMsg",
            [](Strell&, const RetPtr& r, const std::string& what) -> nb::object {
                // Static: the object itself is not used. An empty answer from the core becomes
                // None.
                RetPtr e = Strell::showErrorMsg(r, what);
                return e ? nb::cast(e) : nb::none();
            },
            "ret"_a, "func_msg"_a)
        // ---- checks
        .def(
            "_checkIcChannelGain",
            [](Strell& s, nb::handle mode, nb::handle board, nb::handle gain, nb::handle com,
               nb::handle polar) {
                // The mode is mapped from RFMode to its IC mode. A CellRFMode member is accepted
                // through rfMode, and STANDBY raises KeyError.
                const auto m = ab::icOf(rfMode(mode, "_checkIcChannelGain"));
                ab::GainList g = gainList(gain, "_checkIcChannelGain", "gain");
                std::optional<double> c;
                // A common gain of None is left empty.
                if (!com.is_none()) c = realOf(com, {"_checkIcChannelGain", "user_com_gain"});
                // The board index is narrowed by cInt.
                RetPtr r = s.checkIcChannelGain(
                    m, cInt(int64Of(board, {"_checkIcChannelGain", "board_idx"})), g, c,
                    polarOrNoneOf(polar, "_checkIcChannelGain"));
                // On success the converted gains are not returned. The caller gets back its own
                // list object, so identity and the numbers' types stay as given.
                if (r->ok()) r->RetData = keepValue(gain);  // the very list given
                return r;
            },
            "mode"_a.none(), "board_idx"_a.none(), "gain"_a.none(),
            "user_com_gain"_a.none().sig("None") = nb::none(),
            "polar"_a.none().sig("None") = nb::none())
        .def(
            "_checkCommonGain",
            [](Strell& s, nb::handle mode, nb::handle board, nb::handle com, nb::handle polar) {
                // Mode, board, common gain and plane are read in argument order. The plane is 0
                // when None.
                return s.checkCommonGain(ab::icOf(rfMode(mode, "_checkCommonGain")),
                                         cInt(int64Of(board, {"_checkCommonGain", "board_idx"})),
                                         realOf(com, {"_checkCommonGain", "user_com_gain"}),
                                         polarOrNoneOf(polar, "_checkCommonGain"));
            },
            "mode"_a.none(), "board_idx"_a.none(), "user_com_gain"_a.none(),
            "polar"_a.none().sig("None") = nb::none())
        .def(
            "_checkDR",
            [](Strell& s, nb::handle mode, nb::handle gain, nb::handle polar) {
                // Only a single gain is checked, against the mode's IC and the plane.
                return s.checkDR(ab::icOf(rfMode(mode, "_checkDR")),
                                 realOf(gain, {"_checkDR", "gain"}),
                                 polarOrNoneOf(polar, "_checkDR"));
            },
            "mode"_a.none(), "gain"_a.none(), "polar"_a.none().sig("None") = nb::none())
        // ---- beams
        .def(
            "setBeamAngle",
            // The default plane argument is known by identity (a member is one object), which
            // spares the enumeration's value look-up on the steering path.
            [dualMember = dual.ptr()](Strell& s, nb::handle gain, nb::handle theta, nb::handle phi,
                                      nb::handle polar, nb::handle mode) {
                // With no mode the optional stays empty, and the core uses the current RF mode.
                std::optional<RFMode> m;
                if (!mode.is_none()) m = rfMode(mode, "setBeamAngle");
                // Gain, theta and phi are read in that order before the plane. The first bad one
                // is the one reported.
                const double g = realOf(gain, {"setBeamAngle", "gain_db"});
                const double t = realOf(theta, {"setBeamAngle", "theta"});
                const double p = realOf(phi, {"setBeamAngle", "phi"});
                // When polar is the default member object itself, DUAL is used without a
                // conversion. Any other object, including DUAL given as an integer, goes through
                // polarOrNoneOf.
                const int planes = polar.ptr() == dualMember
                                       ? static_cast<int>(qrnpublic::POLARIZATION::DUAL)
                                       : polarOrNoneOf(polar, "setBeamAngle");
                return s.setBeamAngle(g, t, p, m, planes);
            },
            "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none() = dual,
            "mode"_a.none() = nb::none(),
            nb::sig(
                "def setBeamAngle(self, gain_db: float, theta: float, phi: float, polar: "
                "quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, mode: "
                "quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int | None = None) -> "
                "quelvor.commonkit.RetType"),
            "Steers the beam of the current RF mode to a direction with one gain for every "
            "channel.\n\ngain_db: the channel gain in dB (within the calibrated range of the "
            "frequency).\ntheta: the angle from the array's normal, degrees (within the kit's "
            "steering range).\nphi: the angle around the normal, degrees.\npolar: the plane "
            "(POLARIZATION member or value); mode: the RF mode (None: the current one).\nA box "
            "needs, in this order, setRFMode, setOperatingFreq and selectAAKit (a multi-panel "
            "cell, which carries its table and kit, setRFMode).\nReturns OK; ERROR_BF_RFMODE "
            "(\"Please call setRFMode() first\") before setRFMode (a multi-panel cell: "
            "ERROR_BF_BEAM \"No channel configuration in RF mode STANDBY\"); ERROR_BF_AAKIT "
            "(\"Fail to getAAKitInfo, please call selectAAKit() first\") before selectAAKit; "
            "ERROR_BF_GAIN for a gain off the 0.5 dB grid or outside getDR; ERROR_BF_BEAM for a "
            "theta beyond the kit's steering range, gains that no common step of the calibration "
            "table serves, or a chain command the box refuses or that fails; "
            "ERROR_METHOD_NOT_SUPPORT on custom calibration.")
        .def(
            "_checkBeam",
            [](Strell& s, nb::handle mode, nb::handle gain, nb::handle theta, nb::handle phi,
               nb::handle polar) {
                // The mode is mapped to its IC mode. Gain, theta and phi are read as reals, and
                // the plane is 0 when None.
                return s.checkBeam(
                    ab::icOf(rfMode(mode, "_checkBeam")), realOf(gain, {"_checkBeam", "gain_db"}),
                    realOf(theta, {"_checkBeam", "theta"}), realOf(phi, {"_checkBeam", "phi"}),
                    polarOrNoneOf(polar, "_checkBeam"));
            },
            "mode"_a.none(), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none())
        .def(
            "_convertAngleToPhaseMatrix",
            [](Strell& s, nb::handle theta, nb::handle phi) {
                // Theta and phi are read as reals, theta first.
                return s.convertAngleToPhaseMatrix(
                    realOf(theta, {"_convertAngleToPhaseMatrix", "theta"}),
                    realOf(phi, {"_convertAngleToPhaseMatrix", "phi"}));
            },
            "theta"_a.none(), "phi"_a.none())
        .def(
            "_syncBeamPatternTable",
            [](Strell& s, nb::handle mode, nb::handle beamId, nb::handle step) {
                // The mode is read through rfMode, then beam id and step as 64-bit integers.
                return s.syncBeamPatternTable(rfMode(mode, "_syncBeamPatternTable"),
                                              int64Of(beamId, {"_syncBeamPatternTable", "beamId"}),
                                              int64Of(step, {"_syncBeamPatternTable", "step"}));
            },
            "mode"_a.none(), "beamId"_a.none(), "step"_a.none())
        // ---- temperature compensation
        .def(
            "_constructDefaultTC",
            [](Strell& s, nb::handle perIc) {
                // The argument must be a list in both forms.
                nb::list l = requireList(perIc, "_constructDefaultTC", "per_IC_config");
                // On a box that keeps its values per plane, the whole list goes to the core
                // unconverted.
                if (s.tcPerPlane()) return s.constructDefaultTC(toValue(l));  // lists per plane
                const Items given(l);
                // Otherwise exactly four values are needed. [1, 2, 3, 4] gives TcValues {1, 2, 3,
                // 4}; [1, 2, 3] raises ValueError before any value is read.
                if (given.size() != 4)
                    throw ValueError("_constructDefaultTC() needs the four TC values of one IC");
                ab::TcValues v{};
                for (std::size_t k = 0; k < 4; ++k)
                    v[k] = int64Of(given[static_cast<Py_ssize_t>(k)],
                                   {"_constructDefaultTC", "per_IC_config"});
                s.constructDefaultTC(v);
            },
            "per_IC_config"_a.none())
        .def("queryTCEnable", &Strell::queryTCEnable,
             nb::sig("def queryTCEnable(self) -> quelvor.commonkit.RetType"),
             "Reads the box's dynamic temperature-compensation switch. RetData (OK): 1 on, 0 off; "
             "ERROR_BF_TC for an unreadable reply. " QUELVOR_DOC_LINK_RESULT)
        .def("queryTCConfig", &Strell::queryTCConfig,
             nb::sig("def queryTCConfig(self) -> quelvor.commonkit.RetType"),
             "The temperature-compensation values in force: read from the box when its dynamic "
             "compensation is on, else the stored ones. RetData (OK): the per-chain, per-IC lists "
             "of values; ERROR_BF_TC for an unreadable reply, ERROR_METHOD_NOT_SUPPORT when the "
             "box lacks the query.")
        .def("_checkTCConfig", &Strell::checkTCConfig)
        .def(
            "_setTCChainConfig",
            [](Strell& s, nb::handle chain) {
                // The chain index is read as a 64-bit integer.
                return s.setTCChainConfig(int64Of(chain, {"_setTCChainConfig", "chain_idx"}));
            },
            "chain_idx"_a.none())
        .def("getTemperatureADC", &Strell::getTemperatureADC,
             nb::sig("def getTemperatureADC(self) -> quelvor.commonkit.RetType"),
             "Reads the temperature ADC value of every IC. RetData (OK): one integer per IC; "
             "ERROR_METHOD_NOT_SUPPORT when the reply does not have the expected "
             "fields. " QUELVOR_DOC_LINK_RESULT)
        // ---- fast parallel mode, device log, frequency
        .def(
            "setFastParallelMode",
            [](Strell& s, nb::handle on) { return s.Strell::setFastParallelMode(truth(on)); },
            "toEnable"_a.none(),
            nb::sig("def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType"),
            "Switches fast parallel mode on or off. Switching it on writes the stored beam table "
            "into the box's beam memory first (and saves the beam table file), so stored beams "
            "can be selected by id. Returns OK; ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; "
            "ERROR_METHOD_NOT_SUPPORT on custom calibration; ERROR_BF_BEAM when a beam cannot be "
            "written into the beam memory or a switch command is refused or fails. On a box "
            "whose calibration comes from files it raises KeyError before setOperatingFreq "
            "(through FrontDesk: ERROR \"Exception from calling: setFastParallelMode\").")
        .def(
            "getFastParallelMode", [](Strell& s) { return s.Strell::getFastParallelMode(); },
            nb::sig("def getFastParallelMode(self) -> quelvor.commonkit.RetType"),
            "Whether fast parallel mode is on. RetData (OK): a truth value. ERROR_FW_NOT_SUPPORT "
            "on firmware 1.2.9 or older, ERROR_METHOD_NOT_SUPPORT on custom "
            "calibration. " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "exportDevLog",
            [](Strell& s, nb::handle folder) {
                // os.fspath's refusal is a failure of the export (a result), as the
                // operation's own handling takes every failure of its steps.
                return s.exportDevLog(
                    [folder] { return callPython([&] { return fsPathOf(folder); }); });
            },
            "export_folder"_a.none() = ".",
            nb::sig("def exportDevLog(self, export_folder: str | os.PathLike[str] = '.') -> "
                    "quelvor.commonkit.RetType"),
            "Reads the box's own log over its TCP link and writes it to a time-stamped file in "
            "export_folder (made when missing). Returns OK; WARNING when the dump stopped at its "
            "limit while the box was still sending; ERROR_EXPORT_LOG when the box ended the link "
            "during the dump or the file cannot be written.")
        .def("getOperatingFreq", &Strell::getOperatingFreq,
             nb::sig("def getOperatingFreq(self) -> quelvor.commonkit.RetType"),
             "The operating frequency set last. RetData (OK): the frequency in GHz (as given), or "
             "None.");
    // The fields of the first group are bound here, after the operations above and before the
    // table loaders below.
    bindStrellFields(cls);
    cls.def(
           "_loadCalibrationTable",
           [](Strell& s, nb::handle f) { return s.Strell::loadCalibrationTable(truth(f)); },
           "forceLoad"_a.none().sig("False") = false)
        .def(
            "_loadAAKitTable",
            [](Strell& s, nb::handle f) { return s.Strell::loadAAKitTable(truth(f)); },
            "preLoad"_a.none().sig("False") = false)
        .def(
            "_loadBeamPatternTable",
            [](Strell& s, nb::handle f, nb::handle sync) {
                // Both flags count by truth. The qualified call keeps the core's own loader, past
                // any override.
                return s.Strell::loadBeamPatternTable(truth(f), truth(sync));
            },
            "forceLoad"_a.none().sig("False") = false, "syncToDev"_a.none().sig("False") = false)
        .def(
            "setOperatingFreq",
            [](Strell& s, nb::handle freq) {
                // The number as given: an int (a numpy integer too) names its file as an int.
                const Value f = numberOf(freq, {"setOperatingFreq", "freq"});
                // The number is passed three ways: as a real for the core to compute with, with
                // whether it was given as an integer, and as its own text. An int 28 and a float
                // 28.0 thus reach the core apart.
                return s.setOperatingFreq(realOfNumber(f), f.isInteger(), support::str(f));
            },
            "freq"_a.none(),
            nb::sig("def setOperatingFreq(self, freq: float) -> quelvor.commonkit.RetType"),
            "Sets the operating frequency in GHz (int or float): loads the calibration table of "
            "that frequency and the beam table of the frequency and kit.\nThe frequency must be "
            "one of getFrequencyList (a calibration file whose name begins with the serial number "
            "and ends in \"<freq>GHz.csv\", in the files folder). Returns OK; ERROR_FREQ_RANGE "
            "(\"Freq: F is invalid, available frequency range is [...]\") for a frequency "
            "without a calibration file; ERROR_BF_CALI_PARSE (\"cali file is broken\") for a "
            "file without its END row; ERROR_BF_CALI_INCOMPLTE (\"Wrong SN!\", \"Wrong "
            "Freq\", an old version) for a file of another box or frequency; "
            "ERROR_METHOD_NOT_SUPPORT on custom calibration.")
        .def(
            "selectAAKit",
            [](Strell& s, nb::handle name) { return s.selectAAKit(utf8StrOf(name)); },
            "kitName"_a.none(),
            nb::sig("def selectAAKit(self, kitName: str) -> quelvor.commonkit.RetType"),
            "Selects the antenna kit for beam steering: a name from getAAKitList (a kit file "
            "AAKIT_<name>.csv). Loads the beam table of the frequency and kit. Returns OK; "
            "ERROR_BF_NO_AAKIT (\"There is NOT matched AAKit name: ...\") for a name that is "
            "not a kit of getAAKitList, also before getAAKitList has read the kit files; "
            "ERROR_BF_BEAM when the beam table of the frequency and kit cannot be loaded; "
            "ERROR_METHOD_NOT_SUPPORT on custom calibration.");
    // The settings group is bound after the last operations.
    bindStrellSettings(cls);
    bindProxyMethod(m);
    // The module exposes, as proxy_methods, what installForwardedTables returns for the class.
    m.attr("proxy_methods") = installForwardedTables(cls);
}

}  // namespace quelvor::bindings
