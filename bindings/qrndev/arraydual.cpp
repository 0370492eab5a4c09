// quelvor.qrndev.arraydual: the dual-polarisation box StrellDuo, its module's enumerations,
// maps and constants, and its registration for DEV_STRELL_DUO.
//
// Each operation converts its arguments as the box declares them and calls the core
// (qrndev/arraydual/strell_duo.h); the order is the box's: the fast-beam support check first
// where an operation has one, then the argument conversions, then, for the operations whose
// first step is the external-control guard and whose arguments are read by the operation
// itself (a polarisation, a direction, a configuration), the guard before those arguments are
// read. What this file decides rests on a Python object: the kind of a direction record, a map
// or a record as configuration, the type of a builder's error.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "QRNPublic_duo_py.h"
#include "qrndev/arraydual/numeric.h"
#include "qrndev/arraydual/strell_duo.h"
#include "qrndev/constants.h"
#include "qrndev/duo_args.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/pytext.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using arraydual::AngleGiven;
using arraydual::BficConfigGiven;
using arraydual::BficIcGiven;
using arraydual::BficPolGiven;
using arraydual::StrellDuo;
using arraydual::TMode;
using commonkit::RetPtr;
using commonkit::VER;
using support::Value;

namespace {

// An entry of the box's command table called by its key: one argument at most, and the
// device's settling time by name (user_delay).
struct BoxEntry {
    // The device object this entry was made for. Holding it as an nb::object keeps the device
    // alive for as long as the entry exists. Each call casts it to StrellDuo& under a DeviceHold.
    nb::object device;
    // The command-table key. entryUserDelay uses it to name the entry in a refusal, and
    // sendBoxEntryGiven uses it to pick the command sent to the box.
    std::string key;
};

// An operation wrapped by _check_FBS_support.
struct FbsSupportCheck {
    // The wrapped callable, held by a strong reference. It runs only after the fast-beam check
    // passes, or directly when the call gives no device at all.
    nb::object func;
};

// The __get__ of _check_FBS_support (the owner argument is dropped by its lambda). Read from the
// class (obj None), the wrapper itself comes back. Read through a device, the wrapper becomes a
// types.MethodType, so the device arrives as args[0] in __call__ and the check can look at it.
nb::object bindToObject(nb::handle self, nb::handle obj) {
    if (obj.is_none()) return nb::borrow(self);
    return nb::module_::import_("types").attr("MethodType")(self, obj);
}

// Turns a core result into its Python object. setBficConfig and fbs use it so that an early
// refusal and the operation's own result leave through the same nb::object return type.
nb::object ret(RetPtr r) {
    return nb::cast(std::move(r));
}

// The guard of an operation whose arguments the operation reads itself: its refusal comes
// before they are looked at.
RetPtr guarded(StrellDuo& d) {
    // Only a refusing guard is kept. An OK result becomes nullptr, so `if (RetPtr g = guarded(d))`
    // reads as "refused" and the caller returns the refusal before reading any argument the
    // operation reads itself.
    RetPtr g = d.validateNotExternalControl();
    return g->ok() ? nullptr : g;
}

// Classifies the direction record by isinstance against the AzElAngle and ThetaPhiAngle types, so
// subclasses count too. Only a result of exactly 1 counts as a match. Fields are read only from a
// matched record; for any other object only the repr of its type is recorded, for the core's
// refusal text.
AngleGiven angleGiven(nb::handle angle) {
    AngleGiven a;
    if (PyObject_IsInstance(angle.ptr(), azElAngleType().ptr()) == 1) {
        a.kind = AngleGiven::Kind::AzEl;
        // Azimuth fills first and elevation fills second, both as reals. A field that is not a
        // number raises with its declared name, e.g. "azimuth".
        a.first = realOf(angle.attr("azimuth"), Arg::declared("azimuth"));
        a.second = realOf(angle.attr("elevation"), Arg::declared("elevation"));
    } else if (PyObject_IsInstance(angle.ptr(), thetaPhiAngleType().ptr()) == 1) {
        // Integer fields: an int is kept exactly (any size), a real is truncated by the core.
        a.kind = AngleGiven::Kind::ThetaPhi;
        // Reads one integer field. Anything with __index__ (int, bool, numpy integers) is kept
        // whole and exact in the optional, and the real slot is not written. Anything else is read
        // as a real that the core truncates. For example, theta=10**30 stays exactly 10**30 in
        // firstInt, while theta=12.7 goes into first as 12.7.
        const auto field = [](nb::handle v, const char* arg, double& real,
                              std::optional<Value>& whole) {
            if (PyIndex_Check(v.ptr()))
                whole = wholeOf(v).exact();
            else
                real = realOf(v, Arg::declared(arg));
        };
        // Theta fills first/firstInt and phi fills second/secondInt, in that order. A bad theta
        // therefore raises before phi is read.
        field(angle.attr("theta"), "theta", a.first, a.firstInt);
        field(angle.attr("phi"), "phi", a.second, a.secondInt);
    } else {
        // No field of an unknown object is read. The type text is all the core gets to word its
        // refusal.
        a.typeText = strOf(nb::repr(angle.type()));
    }
    return a;
}

// ---- setBficConfig's configuration
// ---------------------------------------------------------------

nb::object items(nb::handle mapping) {
    // Calls the object's own items(), so any mapping-like object can be walked, not only dict.
    // Every level of recordOfMap and modeOf goes through this call.
    return mapping.attr("items")();
}

// A BFICConfig record built from the map form, as BFICConfig(**{mode: {pol: {ic:
// BFICICConfig(**dict(value))}}}) builds it.
nb::object recordOfMap(nb::handle config) {
    // Walks three levels: mode, then polarisation, then IC. Keys are kept as given at each level.
    // Each IC value goes through dict() and is then expanded as keywords into BFICICConfig, so a
    // missing or unknown field raises TypeError from that constructor. setBficConfig turns that
    // TypeError into the config-format refusal.
    nb::module_ pub = nb::module_::import_("quelvor._native.QRNPublic");
    nb::object icClass = pub.attr("BFICICConfig");
    nb::object dictType = nb::module_::import_("builtins").attr("dict");
    nb::dict fields;
    for (nb::handle item : Taken(items(config))) {
        nb::dict pols;
        for (nb::handle pol : Taken(items(item[1]))) {
            nb::dict ics;
            // dict(ic[1]) accepts a mapping or a sequence of pairs. For example, {"0": {"enable":
            // [...], ...}} becomes BFICICConfig(enable=[...], ...) under key "0".
            for (nb::handle ic : Taken(items(pol[1]))) ics[ic[0]] = icClass(**dictType(ic[1]));
            pols[pol[0]] = ics;
        }
        fields[item[0]] = pols;
    }
    // The top-level keys become keyword arguments of BFICConfig. For example, {"tx": {...}, "rx":
    // {...}} gives BFICConfig(tx=..., rx=...). A key that is not a str, or a name BFICConfig does
    // not take, raises TypeError.
    return pub.attr("BFICConfig")(**fields);
}

// Converts each element of a list field to double. An error names the field (e.g. "phase_deg"),
// not the element's index. An empty list gives an empty vector.
std::vector<double> reals(nb::handle list, const char* arg) {
    std::vector<double> out;
    for (nb::handle v : Taken(list)) out.push_back(realOf(v, Arg::declared(arg)));
    return out;
}

// Reads one mode (tx or rx) of a record. Polarisation keys and IC keys are kept as their str()
// text, and the core checks them, for example refusing an IC key that is no integer. List lengths
// are not compared here; the core refuses lists of unequal length.
std::vector<BficPolGiven> modeOf(nb::handle level2) {
    std::vector<BficPolGiven> out;
    for (nb::handle pol : Taken(items(level2))) {
        // The polarisation text, with its ICs appended below in the mapping's own iteration order.
        BficPolGiven p{strOf(pol[0]), {}};
        for (nb::handle ic : Taken(items(pol[1]))) {
            nb::object cfg = ic[1];
            BficIcGiven g;
            g.icText = strOf(ic[0]);
            // Each switch is taken by its truth value. For example, [1, 0, "x"] gives true, false,
            // true.
            for (nb::handle e : Taken(cfg.attr("enable"))) g.enable.push_back(truth(e));
            // The common gain is one real; the per-element gains and phases below are lists of
            // reals, with errors naming their fields.
            g.comGainDb = realOf(cfg.attr("com_gain_db"), Arg::declared("com_gain_db"));
            g.eleGainDb = reals(cfg.attr("ele_gain_db"), "ele_gain_db");
            g.phaseDeg = reals(cfg.attr("phase_deg"), "phase_deg");
            p.ics.push_back(std::move(g));
        }
        out.push_back(std::move(p));
    }
    return out;
}

// The guard runs first. While external control is on, even a malformed config gets the guard's
// refusal, and config is not looked at. A Mapping is rebuilt into a BFICConfig record; any other
// object is used as it stands and read through its tx and rx attributes.
nb::object setBficConfig(StrellDuo& d, nb::handle config) {
    if (RetPtr g = guarded(d)) return ret(g);
    nb::object record = nb::borrow(config);
    nb::object mapping = nb::module_::import_("collections.abc").attr("Mapping");
    // Only an isinstance result of exactly 1 sends config through recordOfMap. A BFICConfig record
    // skips the rebuild.
    if (PyObject_IsInstance(config.ptr(), mapping.ptr()) == 1) {
        try {
            record = recordOfMap(config);
        } catch (nb::python_error& e) {
            // Only a TypeError from building the record becomes a result. Any other exception
            // propagates to the caller unchanged.
            if (!e.matches(PyExc_TypeError)) throw;
            // The exception's text goes to the core, which words the "Invalid config format"
            // refusal.
            return ret(d.refuseConfigFormat(strOf(e.value())));
        }
    }
    BficConfigGiven given;
    // The whole record, built or given, is kept alongside the extracted fields and passed to the
    // core with them.
    given.description = keepValue(record);
    // tx is read before rx. On an object without a tx attribute, the AttributeError raises before
    // rx is touched and before anything is sent.
    given.tx = modeOf(record.attr("tx"));
    given.rx = modeOf(record.attr("rx"));
    return ret(d.setBficConfig(given));
}

// ---- module-level names ------------------------------------------------------------------------

void bindModuleNames(nb::module_& m) {
    // Each core enumeration becomes a Python enum type in this module, with the given docstring.
    bindEnum<TMode>(m, "POLARIZATION and TRx mode enumeration.");
    bindEnum<arraydual::SysStatus>(m, "System status enumeration.");
    bindEnum<arraydual::LoStatus>(m, "LO status enumeration.");
    bindEnum<arraydual::RefStatus>(m, "Reference status enumeration.");
    bindEnum<arraydual::RefSource>(m, "Reference source enumeration.");

    m.attr("_MAX_UD_GAIN_DB") = toPython(support::truncOrKept(arraydual::kMaxUdGainDb));
    m.attr("_MAX_UD_GAIN_STEPS") = arraydual::kMaxUdGainSteps;
    m.attr("_MIN_UD_GAIN_STEPS") = arraydual::kMinUdGainSteps;
    m.attr("_MAX_BF_GAIN_DB") = toPython(support::truncOrKept(arraydual::maxBfGainDb()));
    m.attr("_MAX_BF_GAIN_STEPS") = arraydual::kMaxBfGainSteps;
    m.attr("_MIN_BF_GAIN_STEPS") = arraydual::kMinBfGainSteps;
    m.attr("_MAX_BF_GAIN_STEP_PER_IC") = arraydual::kMaxBfGainStepPerIc;

    // Precomputes polTRx2TMode over the four combinations of pol 0/1 and mode 0/1, keyed by (pol,
    // mode) tuples. For example, _TMODE_LOOKUP[(1, 0)] holds the channel set for pol 1 with mode
    // 0. Since it uses the same core function as _PolTRx2TMode, the table and the function agree.
    nb::dict lookup;
    for (int pol : {0, 1})
        for (int mode : {0, 1}) {
            const support::Whole p(pol), r(mode);
            lookup[nb::make_tuple(pol, mode)] = toPython(Value(arraydual::polTRx2TMode(p, r)));
        }
    m.attr("_TMODE_LOOKUP") = lookup;
    nb::dict offsets;
    // The optional from synthesisOffset is dereferenced without a check, so this loop relies on
    // the core giving an offset for each key from 2 to 5.
    for (std::int64_t pol = 2; pol <= 5; ++pol)
        offsets[nb::int_(pol)] = *arraydual::synthesisOffset(pol);
    m.attr("_SYNTHESIS_OFFSET") = offsets;
    nb::dict rfModes;
    // These maps hold the enumerations' integer values, not their members.
    rfModes["tx"] = static_cast<int>(qrnpublic::CellRFMode::TX);
    rfModes["rx"] = static_cast<int>(qrnpublic::CellRFMode::RX);
    m.attr("_RF_MODE_MAP") = rfModes;
    nb::dict pols;
    pols["pol_1"] = static_cast<int>(qrnpublic::POLARIZATION_TYPE::POL_1);
    pols["pol_2"] = static_cast<int>(qrnpublic::POLARIZATION_TYPE::POL_2);
    m.attr("_POL_MAP") = pols;

    // Both arguments go to the core as given objects; converting them and refusing unknown values
    // happens there.
    m.def(
        "_PolTRx2TMode",
        [](nb::handle pol, nb::handle rfMode) {
            return toPython(Value(arraydual::polTRx2TMode(givenArg(pol), givenArg(rfMode))));
        },
        "pol"_a.none(), "rf_mode"_a.none(),
        "The channel set (_TMode) of a polarisation (POL_1, POL_2) and an RF mode (TX, RX).");
}

// Binds _BoxEntry and _check_FBS_support. bindArraydual must call this before it copies
// _check_FBS_support onto StrellDuo.
void bindHelpers(nb::module_& m) {
    // A box entry is called as a device's command entry is, by the box's own declaration of
    // the call (its __signature__), which inspect.signature, help() and the typed stubs read,
    // and which refuses a call of another shape naming the entry by its key.
    const std::string declared = entryCallSignature(arraydual::boxEntryParameters());
    // The type of the objects setEntryMaker hands out for the box's command-table entries. Each
    // one carries its device and its key.
    nb::class_<BoxEntry> entry(m, "_BoxEntry",
                               "An entry of the box's command table, called by its key.");
    entry
        .def(
            "__call__",
            [](const BoxEntry& e, nb::args args, nb::kwargs kwargs) {
                // Checks the call's shape against the declared entry parameters and extracts
                // user_delay. It runs before the device is held, so a call of the wrong shape
                // raises naming the key, and the box is not touched.
                const double delay = entryUserDelay(e.key, args.ptr(), kwargs.ptr(),
                                                    arraydual::boxEntryParameters());
                // Stays empty when no positional argument is given. The shape check has already
                // allowed at most one.
                std::optional<Value> arg;
                if (nb::len(args) == 1) arg = boxEntryArg(args[0]);
                // The hold spans both the cast and the send, so both run as one operation of the
                // device.
                DeviceHold hold(e.device);
                return nb::cast<StrellDuo&>(e.device).sendBoxEntryGiven(e.key, arg, delay).toRet();
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> quelvor.commonkit.RetType"))
        .def_prop_ro(
            "name", [](const BoxEntry& e) { return e.key; }, QUELVOR_ACCESSORS(BoxEntry, "name"));
    // Sets __signature__ on the entry class itself. inspect.signature then reports the declared
    // entry call, not the bare *args, **kwargs of __call__.
    declareSignature(entry, declared.c_str());

    // A decorator type. Calling it with a function builds a wrapper whose __call__ checks the
    // device's fast-beam support before running that function.
    nb::class_<FbsSupportCheck>(
        m, "_check_FBS_support", nb::dynamic_attr(),
        "Runs the wrapped box operation only on firmware (1.0.0.2) and FPGA images (0.2.4.4) "
        "with fast beam steering; otherwise gives the failed check's result.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<FbsSupportCheck> v, nb::handle func) {
                // Placement-constructs the wrapper in nanobind's storage. inst_mark_ready then
                // marks the instance as constructed; until then nanobind does not treat it as
                // initialised. It is marked ready before any attribute is set on it.
                new (v.p) FbsSupportCheck{nb::borrow(func)};
                nb::inst_mark_ready(v.h);
                // Copies the wrapped function's name, qualified name, module and doc onto the
                // wrapper, in the manner of functools.wraps. Only attributes func actually has are
                // copied.
                v.h.attr("__wrapped__") = func;
                for (const char* name : {"__name__", "__qualname__", "__module__", "__doc__"})
                    if (nb::hasattr(func, name)) v.h.attr(name) = func.attr(name);
            },
            "func"_a.none())
        .def(
            "__call__",
            [](const FbsSupportCheck& w, nb::args args, nb::kwargs kwargs) -> nb::object {
                // Without the device, the operation refuses the call in its own words.
                if (nb::len(args) == 0) return w.func(*args, **kwargs);
                // The check and the operation as one operation of the device.
                DeviceHold hold(args[0]);
                // A failed check is returned as the result, and func is never called. On success
                // func gets the full original arguments, the device included.
                RetPtr s = nb::cast<StrellDuo&>(args[0]).fastBeamSupport();
                if (!s->ok()) return ret(s);
                return w.func(*args, **kwargs);
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());
}

// The fast-beam operations, behind the support check. The core's operations run it too; it
// comes here first so that it answers before the arguments are read, as the box's operations
// order it (the versions are kept, so the second check asks the box nothing).
template <class F>
nb::object fbs(StrellDuo& d, F&& op) {
    // op holds the argument conversions as well as the core call, so they run only after the check
    // passes. For example, getFastBeamPattern("x") on an unsupported box returns
    // ERROR_FW_NOT_SUPPORT instead of raising a conversion error.
    RetPtr s = d.fastBeamSupport();
    if (!s->ok()) return ret(s);
    // op must return a core result (RetPtr) for ret to turn into the Python result.
    return ret(op());
}

}  // namespace

// The module's names and helper classes are bound first. The class binding below copies
// _check_FBS_support from the module, and the base swap at the end needs the QuickSteer module to
// be importable.
void bindArraydual(nb::module_& m) {
    bindModuleNames(m);
    bindHelpers(m);

    DeviceClassOptions<StrellDuo> options;
    options.positionalOnly = true;
    auto cls = bindDeviceClass<StrellDuo>(
        m, "StrellDuo",
        "Dual-polarisation 8x8 beamformer box: two polarisations, two beamformer ICs per "
        "polarisation, a built-in up/down converter (kHz) and fast beam steering.",
        options);

    // The box's entries are its own kind of entry object.
    setEntryMaker(cls, [](nb::handle self, const std::string& name) -> nb::object {
        // Each entry made this way holds a new strong reference to the device. Two lookups of the
        // same name give two separate entry objects.
        return nb::cast(BoxEntry{nb::borrow(self), name});
    });
    cls
        // ---- core --------------------------------------------------------------------------
        .def_static(
            "_dB2Step",
            [](nb::handle dB, nb::handle ic) {
                // The check is for an exact str, so a str subclass is refused as the wrong kind.
                // The gain is read only after ic passes this check.
                if (!PyUnicode_CheckExact(ic.ptr())) wrongKind("ic", "str", ic);
                return arraydual::dB2Step(realOf(dB, Arg::declared("dB")), textOf(ic));
            },
            "dB"_a.none(), "ic"_a.none())
        .def_static(
            "_Deg2Step",
            [](nb::handle deg) { return arraydual::deg2Step(realOf(deg, Arg::declared("deg"))); },
            "deg"_a.none())
        .def("_validate_not_external_control", &StrellDuo::validateNotExternalControl)
        .def_prop_ro("_fpga_support", &StrellDuo::fpgaSupport,
                     QUELVOR_ACCESSORS(StrellDuo, "_fpga_support"))
        .def_prop_ro(
            "_az_max",
            [](const StrellDuo&) {
                // The limit comes from the shared constants table, not from the device, so every
                // StrellDuo reports the same value.
                return qrndev::constants::limit(qrndev::constants::Bound::AzMaxDeg).value;
            },
            QUELVOR_ACCESSORS(StrellDuo, "_az_max"))
        .def_prop_ro(
            "_el_max",
            [](const StrellDuo&) {
                return qrndev::constants::limit(qrndev::constants::Bound::ElMaxDeg).value;
            },
            QUELVOR_ACCESSORS(StrellDuo, "_el_max"))
        .def_prop_ro("_array_gain", &StrellDuo::arrayGain,
                     QUELVOR_ACCESSORS(StrellDuo, "_array_gain"))
        .def_prop_ro("_element_pattern", &StrellDuo::elementPattern,
                     QUELVOR_ACCESSORS(StrellDuo, "_element_pattern"))
        .def_prop_ro("_rf_freq_max", &StrellDuo::rfFreqMax,
                     QUELVOR_ACCESSORS(StrellDuo, "_rf_freq_max"))
        .def_prop_ro("_rf_freq_min", &StrellDuo::rfFreqMin,
                     QUELVOR_ACCESSORS(StrellDuo, "_rf_freq_min"))
        .def_prop_ro("_if_freq_max", &StrellDuo::ifFreqMax,
                     QUELVOR_ACCESSORS(StrellDuo, "_if_freq_max"))
        .def_prop_ro("_if_freq_min", &StrellDuo::ifFreqMin,
                     QUELVOR_ACCESSORS(StrellDuo, "_if_freq_min"))
        .def_prop_ro("_lo_freq_max", &StrellDuo::loFreqMax,
                     QUELVOR_ACCESSORS(StrellDuo, "_lo_freq_max"))
        .def_prop_ro("_lo_freq_min", &StrellDuo::loFreqMin,
                     QUELVOR_ACCESSORS(StrellDuo, "_lo_freq_min"))
        .def_prop_ro("_slot", &StrellDuo::slot, QUELVOR_ACCESSORS(StrellDuo, "_slot"))
        .def_prop_ro(
            "_fw_ver",
            [](const StrellDuo& d) -> nb::object {
                // None until the box's firmware version is known. After that, each read returns a
                // new shared VER built from a copy of the stored value.
                if (!d.boxFwVer()) return nb::none();
                return nb::cast(std::make_shared<VER>(*d.boxFwVer()));
            },
            QUELVOR_ACCESSORS(StrellDuo, "_fw_ver"))
        // ---- converter ----------------------------------------------------------------------
        .def("getSysStatus", &StrellDuo::getSysStatus,
             nb::sig("def getSysStatus(self) -> quelvor.commonkit.RetType"),
             "Reads the box's system state. RetData (OK): the DUT_SYSTEM_STATE member (web mode: "
             "{\"status\": name}); ERROR for an unknown value. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setLoFreq",
            [](StrellDuo& d, nb::handle f) {
                // Only the whole part is used. For example, 21000000.9 becomes 21000000, and the
                // core checks that value against the LO range.
                return d.setLoFreq(truncatedOf(f, Arg::declared("lo_freq")));
            },
            "lo_freq"_a.none() = 21000000,
            nb::sig("def setLoFreq(self, lo_freq: int = 21000000) -> quelvor.commonkit.RetType"),
            "Sets the local-oscillator frequency in kHz (within the box's LO range, 16000000 to "
            "25000000). Returns OK (RetData: the box's reply text, \"0\" when it took the "
            "frequency; getLoFreq reads the frequency back), or ERROR_UD_FREQ outside the range "
            "(nothing is sent). " QUELVOR_DOC_TCP_FAILURE)
        .def("getLoFreq", &StrellDuo::getLoFreq,
             nb::sig("def getLoFreq(self) -> quelvor.commonkit.RetType"),
             "Reads the local-oscillator frequency. RetData (OK): the reply text "
             "(kHz). " QUELVOR_DOC_LINK_RESULT)
        .def("getLoStatus", &StrellDuo::getLoStatus,
             nb::sig("def getLoStatus(self) -> quelvor.commonkit.RetType"),
             "Reads the local oscillator's lock state. RetData (OK): the UD_PLO member; ERROR for "
             "a value that names no state. " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "setRFFreq",
            [](StrellDuo& d, nb::handle f) {
                return d.setRFFreq(truncatedOf(f, Arg::declared("rf_freq")));
            },
            "rf_freq"_a.none() = 28000000,
            nb::sig("def setRFFreq(self, rf_freq: int = 28000000) -> quelvor.commonkit.RetType"),
            "Sets the RF frequency in kHz (the whole part is sent; 26000000 to 29000000). "
            "Returns OK (RetData: the box's reply text, \"0\" when it took the frequency; "
            "getRFFreq reads the frequency back), or ERROR_UD_FREQ outside the range (nothing is "
            "sent). " QUELVOR_DOC_TCP_FAILURE)
        .def("getRFFreq", &StrellDuo::getRFFreq,
             nb::sig("def getRFFreq(self) -> quelvor.commonkit.RetType"),
             "Reads the RF frequency. RetData (OK): the reply text (kHz). " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setRefSource",
            [](StrellDuo& d, nb::handle s) {
                // The source is truncated the same way; the core then refuses any value other than
                // 0, 1 or 2.
                return d.setRefSource(truncatedOf(s, Arg::declared("source")));
            },
            "source"_a.none() = 0,
            nb::sig("def setRefSource(self, source: int = 0) -> quelvor.commonkit.RetType"),
            "Selects the reference-clock source (0, 1 or 2). Returns OK (RetData: the box's reply "
            "text, \"0\" when it took the source), or ERROR_INVALID_PARAMETER for another "
            "value. " QUELVOR_DOC_LINK_RESULT)
        .def("getRefSource", &StrellDuo::getRefSource,
             nb::sig("def getRefSource(self) -> quelvor.commonkit.RetType"),
             "Reads the reference-clock source and its lock state. RetData (OK): {\"source\": "
             "name, \"status\": name}. " QUELVOR_DOC_LINK_RESULT)
        .def("getUdRange", &StrellDuo::getUdRange,
             nb::sig("def getUdRange(self) -> quelvor.commonkit.RetType"),
             "The frequency ranges of the converter. RetData (OK): the IF and LO ranges (kHz) of "
             "the box's firmware.")
        .def(
            "setUdGain",
            [](StrellDuo& d, nb::handle polar, nb::handle rfMode, nb::handle gain) {
                // The gain is converted first. polar and rf_mode go to the core as given objects
                // and are checked there.
                const double g = realOf(gain, Arg::declared("gain_db"));
                return d.setUdGain(givenArg(polar), givenArg(rfMode), g);
            },
            "polar"_a.none(), "rf_mode"_a.none(), "gain_db"_a.none(),
            nb::sig(
                "def setUdGain(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: "
                "quelvor.QRNPublic.CellRFMode | int, gain_db: float) -> quelvor.commonkit.RetType"),
            "Sets the up/down-converter gain (dB) of one polarisation in an RF mode. Returns OK, "
            "or ERROR_INVALID_PARAMETER for values out of range; ERROR when the command fails "
            "(the message gives the link's code).")
        .def(
            "checkHarmonic",
            [](StrellDuo& d, nb::handle lo, nb::handle ifFreq, nb::handle bw) {
                // Converted in order lo_freq, if_freq, bandwidth; the first bad value raises,
                // naming its parameter.
                return d.checkHarmonic(truncatedOf(lo, Arg::declared("lo_freq")),
                                       truncatedOf(ifFreq, Arg::declared("if_freq")),
                                       truncatedOf(bw, Arg::declared("bandwidth")));
            },
            "lo_freq"_a.none(), "if_freq"_a.none(), "bandwidth"_a.none(),
            nb::sig("def checkHarmonic(self, lo_freq: int, if_freq: int, bandwidth: int) -> "
                    "quelvor.commonkit.RetType"),
            "Whether an IF band (if_freq and bandwidth, kHz) meets a harmonic of the LO "
            "(lo_freq, kHz). RetData (OK): True when it does (the message names the window), "
            "else False.")
        // ---- beams and RF mode ----------------------------------------------------------------
        .def(
            "_setAzElBeam",
            [](StrellDuo& d, nb::handle tmode, nb::handle az, nb::handle el, nb::handle gain,
               nb::handle offset) {
                const double a = realOf(az, Arg::declared("azimuth")),
                             e = realOf(el, Arg::declared("elevation"));
                const double g = realOf(gain, Arg::declared("gain_db"));
                std::optional<support::Whole> o;
                // None leaves the optional empty, so no offset is passed to the core. Any other
                // value is truncated.
                if (!offset.is_none()) o = truncatedOf(offset, Arg::declared("offset"));
                return d.setAzElBeam(tmodeArg(tmode), a, e, g, o);
            },
            "tmode"_a.none(), "azimuth"_a.none(), "elevation"_a.none(), "gain_db"_a.none(),
            "offset"_a.none().sig("None") = nb::none())
        .def(
            "_setThetaPhiBeam",
            [](StrellDuo& d, nb::handle tmode, nb::handle theta, nb::handle phi, nb::handle gain,
               nb::handle offset) {
                // Theta and phi are truncated here. setBeamAngle, by contrast, keeps an integer
                // ThetaPhiAngle field exact.
                const support::Whole t = truncatedOf(theta, Arg::declared("theta")),
                                     p = truncatedOf(phi, Arg::declared("phi"));
                const double g = realOf(gain, Arg::declared("gain_db"));
                std::optional<support::Whole> o;
                if (!offset.is_none()) o = truncatedOf(offset, Arg::declared("offset"));
                return d.setThetaPhiBeam(tmodeArg(tmode), t, p, g, o);
            },
            "tmode"_a.none(), "theta"_a.none(), "phi"_a.none(), "gain_db"_a.none(),
            "offset"_a.none().sig("None") = nb::none())
        .def(
            "setRFMode",
            [](StrellDuo& d, nb::handle mode) {
                // A member of an enumeration known to the registry is taken by its member value.
                // Any other object is truncated. For example, CellRFMode.TX gives its value, and
                // 1.9 gives 1.
                if (const support::EnumInfo* info = enumInfoOfType(mode.type()))
                    return d.setRFMode(enumMemberValue(*info, mode));
                return d.setRFMode(truncatedOf(mode, Arg::declared("rf_mode")));
            },
            "rf_mode"_a.none(),
            nb::sig("def setRFMode(self, rf_mode: quelvor.QRNPublic.CellRFMode | int) -> "
                    "quelvor.commonkit.RetType"),
            "Switches the box to an RF mode (CellRFMode member or value: STANDBY, TX, RX). "
            "Returns OK (RetData: the box's reply text, \"0\" when it took the mode; getRFMode "
            "reads the mode back), or ERROR_INVALID_PARAMETER (\"Invalid RF mode value: N.\") "
            "for another value (nothing is sent). " QUELVOR_DOC_TCP_FAILURE)
        .def("getRFMode", &StrellDuo::getRFMode,
             nb::sig("def getRFMode(self) -> quelvor.commonkit.RetType"),
             "Reads the RF mode. RetData (OK): the CellRFMode member (web mode: {\"mode\": "
             "name}). " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setBeamAngle",
            [](StrellDuo& d, nb::handle polar, nb::handle rfMode, nb::handle angle,
               nb::handle gain) {
                // The gain is converted before the guard, so a non-number gain raises even while
                // external control is on. The angle is read only after the guard.
                const double g = realOf(gain, Arg::declared("gain_db"));
                if (RetPtr r = guarded(d)) return r;
                AngleGiven a = angleGiven(angle);
                // For an angle of another type, polar and rf_mode are not converted at all. Empty
                // Wholes go in their place, so the core's refusal speaks of the angle.
                if (a.kind == AngleGiven::Kind::Other)
                    return d.setBeamAngle(support::Whole(), support::Whole(), a, g);
                return d.setBeamAngle(givenArg(polar), givenArg(rfMode), a, g);
            },
            "polar"_a.none(), "rf_mode"_a.none(), "angle"_a.none(), "gain_db"_a.none() = 0.0,
            nb::sig(
                "def setBeamAngle(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: "
                "quelvor.QRNPublic.CellRFMode | int, angle: quelvor.QRNPublic.AzElAngle | "
                "quelvor.QRNPublic.ThetaPhiAngle, gain_db: float = 0.0) -> "
                "quelvor.commonkit.RetType"),
            "Steers the beam of one polarisation in an RF mode: angle as AzElAngle (azimuth, "
            "elevation) or ThetaPhiAngle (theta, phi) in degrees, gain_db in dB (0 to 40, shared "
            "between the converter and the beamformer ICs). The box steers theta from 0 (never "
            "negative) to at most 60 at phi 0, less at other phi (azimuth within -60 to 60, "
            "elevation within -30 to 30). Returns OK (RetData: the box's reply text, \"0\" when "
            "it took the beam; getBeamAngle reads the direction back); ERROR_INVALID_PARAMETER "
            "for a polarisation, an RF mode other than TX or RX, a gain out of range or an angle "
            "of another type (nothing is sent); ERROR_BF_BEAM for a direction beyond the box's "
            "steering range; ERROR_METHOD_NOT_SUPPORT while external control is on "
            "(setFastParallelMode); ERROR (\"Failed to set UD gain: ...\") when the converter "
            "gain command fails. " QUELVOR_DOC_TCP_FAILURE)
        // ---- beamformer ICs -----------------------------------------------------------------
        .def("setBficConfig", &setBficConfig, "config"_a.none(),
             nb::sig("def setBficConfig(self, config: quelvor.QRNPublic.BFICConfig | dict[str, "
                     "typing.Any]) -> quelvor.commonkit.RetType"),
             "Writes raw beamformer-IC configurations (per RF mode and polarisation: element "
             "switches, a common gain and per-element gains in dB and phases in degrees), one "
             "command per IC, stopping at the first failure; each list goes out with as many "
             "fields as it holds (an empty one with none). Returns OK, or "
             "ERROR_INVALID_PARAMETER (\"Invalid config format\"; lists of unequal length, a "
             "negative gain, an IC key that is no integer). " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setAllBficEnable",
            [](StrellDuo& d, nb::handle polar, nb::handle rfMode, nb::handle enable) {
                // enable's truth value is taken before the guard. polar and rf_mode are read only
                // after it.
                const bool on = truth(enable);
                if (RetPtr r = guarded(d)) return r;
                return d.setAllBficEnable(givenArg(polar), givenArg(rfMode), on);
            },
            "polar"_a.none(), "rf_mode"_a.none(), "enable"_a.none(),
            nb::sig("def setAllBficEnable(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, "
                    "rf_mode: quelvor.QRNPublic.CellRFMode | int, enable: bool) -> "
                    "quelvor.commonkit.RetType"),
            "Switches all beams of one polarisation in an RF mode on or off (enable by its truth "
            "value). Returns OK. " QUELVOR_DOC_LINK_RESULT)
        // ---- read-back and EIRP -----------------------------------------------------------
        .def(
            "getAntEleEirpList",
            [](StrellDuo& d, nb::handle tmode) {
                // The guard comes before tmode is converted, so while external control is on even
                // an invalid tmode gets the guard's refusal.
                if (RetPtr r = guarded(d)) return r;
                return d.getAntEleEirpList(tmodeArg(tmode));
            },
            "tmode"_a.none(),
            nb::sig("def getAntEleEirpList(self, tmode: quelvor.qrndev.arraydual._TMode) -> "
                    "quelvor.commonkit.RetType"),
            "Reads the power detected at each antenna element of a channel set. RetData (OK): "
            "list of values; WARNING_BF_PDET_LOW, _HIGH or _UNKNOWN for a detector status "
            "reply; ERROR when the reading fails (the message gives the link's code).")
        .def(
            "getBficPdetList",
            [](StrellDuo& d, nb::handle tmode) { return d.getBficPdetList(tmodeArg(tmode)); },
            "tmode"_a.none(),
            nb::sig("def getBficPdetList(self, tmode: quelvor.qrndev.arraydual._TMode) -> "
                    "quelvor.commonkit.RetType"),
            "Reads the power detected at each beam of the channel set's ICs. RetData (OK): list "
            "of values; WARNING_BF_PDET_LOW, _HIGH or _UNKNOWN for a detector status reply; "
            "ERROR when the reading fails (the message gives the link's code).")
        .def(
            "getBeamAngle",
            [](StrellDuo& d, nb::handle polar, nb::handle rfMode) {
                // The guard comes first; the arguments go to the core only when external control
                // is off.
                if (RetPtr r = guarded(d)) return r;
                return d.getBeamAngle(givenArg(polar), givenArg(rfMode));
            },
            "polar"_a.none(), "rf_mode"_a.none(),
            nb::sig(
                "def getBeamAngle(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: "
                "quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType"),
            "Reads the direction a polarisation is steered to in an RF mode. RetData (OK): an "
            "AzElAngle (degrees) of absolute values: both fields are never negative, and a beam "
            "steered to azimuth -10 reads back as azimuth 10. polar: POL_1 or POL_2 (another "
            "polarisation raises ValueError; "
            "through FrontDesk: ERROR). ERROR_BF_PHASE when the direction cannot be read (the "
            "message gives the link's code); ERROR_METHOD_NOT_SUPPORT while external control is "
            "on.")
        .def(
            "estimateEIRP",
            [](StrellDuo& d, nb::handle polar) {
                // The guard comes first, then the polarisation is handed to the core, which checks
                // it.
                if (RetPtr r = guarded(d)) return r;
                return d.estimateEIRP(givenArg(polar));
            },
            "polar"_a.none(),
            nb::sig("def estimateEIRP(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int) -> "
                    "quelvor.commonkit.RetType"),
            "Estimates the EIRP of a polarisation from the detected powers. RetData (OK): the "
            "estimate in dBm. ERROR_INVALID_PARAMETER for a polarisation other than POL_1 or "
            "POL_2; ERROR_BF_STATE outside TX mode; ERROR_METHOD_NOT_SUPPORT while external "
            "control is on; ERROR when the RF mode or the detected powers cannot be read, "
            "ERROR_UD_FREQ when the LO frequency cannot be read (the message gives the link's "
            "code); WARNING_BF_PDET_LOW, WARNING_BF_PDET_HIGH or WARNING_BF_PDET_UNKNOWN when the "
            "detector reports its status instead of powers.")
        // ---- fast beam -----------------------------------------------------------------------
        .def("_create_beam_pattern_mgr", &StrellDuo::createBeamPatternMgr)
        .def_prop_ro(
            "beam_pattern_mgr", [](StrellDuo& d) { return d.beamPatternMgr(); },
            QUELVOR_ACCESSORS(StrellDuo, "beam_pattern_mgr"))
        .def_prop_ro(
            "_beam_pattern_mgr", [](const StrellDuo& d) { return d.beamPatternMgrIfMade(); },
            QUELVOR_ACCESSORS(StrellDuo, "_beam_pattern_mgr"))
        .def_prop_rw(
            "external_control_enabled", [](const StrellDuo& d) { return d.externalControlEnabled; },
            [](StrellDuo& d, nb::handle v) { d.externalControlEnabled = truth(v); },
            QUELVOR_ACCESSORS(StrellDuo, "external_control_enabled"),
            nb::for_setter(nb::sig("def external_control_enabled(self, value: bool, /) -> None")),
            nb::arg("value").none())
        .def("_fbs_cmd_dict",
             [](const StrellDuo&) { return toPython(Value(quicksteer::QuickSteer::fbsCmdDict())); })
        .def(
            "getFastParallelMode", [](StrellDuo& d) { return d.getFastParallelMode(); },
            nb::sig("def getFastParallelMode(self) -> quelvor.commonkit.RetType"),
            "Whether fast parallel mode is on. RetData (OK): a truth "
            "value. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setFastParallelMode",
            [](StrellDuo& d, nb::handle enable, nb::handle mode) {
                // enable's truth value is taken before fbs_mode is converted.
                return d.setFastParallelMode(truth(enable), integerAsIs(mode));
            },
            "toEnable"_a.none(),
            "fbs_mode"_a.none() = toPython(Value(qrnpublic::FBSMode::FULL_GAIN_PHASE)),
            nb::sig(
                "def setFastParallelMode(self, toEnable: bool, fbs_mode: quelvor.QRNPublic.FBSMode "
                "| "
                "int = quelvor.QRNPublic.FBSMode.FULL_GAIN_PHASE) -> quelvor.commonkit.RetType"),
            "Switches fast parallel mode on or off (toEnable by its truth value) in a "
            "fast-beam-steering mode (an FBSMode member or any integer the box knows). Returns "
            "OK. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "eraseFastBeamConfig", [](StrellDuo& d) { return d.eraseFastBeamConfig(); },
            nb::sig("def eraseFastBeamConfig(self) -> quelvor.commonkit.RetType"),
            "Erases the fast-beam configuration stored on the box. Returns OK, or the failing "
            "step's result.")
        .def(
            "getFastBeamGain",
            [](StrellDuo& d, nb::handle rfMode, nb::handle beamId) {
                // The rf_mode is converted before the beam id, inside fbs. A bad rf_mode therefore
                // raises first, but only on a box that passes the fast-beam check.
                return fbs(d, [&] {
                    const Value mode = modeValue(rfMode);
                    // withRecordObject turns the core's record into its Python record object
                    // within the result. exact() keeps the id as a whole value of any size.
                    return withRecordObject(d.getFastBeamGain(
                        mode, truncatedOf(beamId, Arg::declared("beam_id")).exact()));
                });
            },
            "rf_mode"_a.none(), "beam_id"_a.none(),
            nb::sig("def getFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode | int, beam_id: "
                    "int) -> "
                    "quelvor.commonkit.RetType"),
            "A fast-beam gain record of the host copy (RFMode member or value; beam_id from 0). "
            "RetData (OK): the StrellDuoTDBSPattern record; ERROR_BF_GAIN for a wrong id.")
        .def(
            "getFastBeamPattern",
            [](StrellDuo& d, nb::handle beamId) {
                // The id is converted inside fbs, after the support check.
                return fbs(d, [&] {
                    return withRecordObject(d.getFastBeamPattern(
                        truncatedOf(beamId, Arg::declared("beam_id")).exact()));
                });
            },
            "beam_id"_a.none(),
            nb::sig("def getFastBeamPattern(self, beam_id: int) -> quelvor.commonkit.RetType"),
            "A fast-beam pattern record of the host copy (beam_id from 0). RetData (OK): the "
            "StrellDuoFBSPattern record; ERROR_BF_BEAM for a wrong id. ERROR_FW_NOT_SUPPORT on "
            "firmware below 1.0.0.2 or FPGA below 0.2.4.4 (as every fast-beam operation).")
        .def(
            "setFastBeamGain",
            [](StrellDuo& d, nb::handle rfMode, nb::handle beamId, nb::handle enable,
               nb::handle com, nb::handle ele) {
                // The conversions run in order: mode, id, enable, common gain, element gain. The
                // first bad one raises and nothing is set.
                return fbs(d, [&] {
                    const Value mode = modeValue(rfMode);
                    const Value id = truncatedOf(beamId, Arg::declared("beam_id")).exact();
                    const bool on = truth(enable);
                    // Both gains are truncated to whole dB here. For example, com_gain=2.7 arrives
                    // as 2, which the core stores as 2.0.
                    const Value c = truncatedOf(com, Arg::declared("com_gain")).exact();
                    const Value e = truncatedOf(ele, Arg::declared("ele_gain")).exact();
                    return d.setFastBeamGain(mode, id, on, c, e);
                });
            },
            "rf_mode"_a.none(), "beam_id"_a.none(), "enable"_a.none(), "com_gain"_a.none() = 0,
            "ele_gain"_a.none() = 0,
            nb::sig("def setFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode | int, beam_id: "
                    "int, enable: bool, com_gain: int = 0, ele_gain: int = 0) -> "
                    "quelvor.commonkit.RetType"),
            "Sets a fast-beam gain record of the host copy: enable, common and element gain in "
            "whole dB (a fraction is dropped: 2.7 sets 2); the record keeps the common gain as a "
            "real number (2 reads back as 2.0) and the element gain as an integer. "
            "syncFastBeamConfig uploads it. Returns OK; ERROR_BF_GAIN "
            "for a wrong id or gain; ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below "
            "0.2.4.4. rf_mode: an RFMode member or its value (CellRFMode.TX counts as 0); an "
            "integer that names no RFMode raises ValueError, an unhashable value TypeError "
            "(through FrontDesk: ERROR); any other value keys a gain table of its own, which "
            "no upload sends.")
        .def(
            "setFastBeamPatternThetaPhi",
            [](StrellDuo& d, nb::handle beamId, nb::handle f, nb::handle theta, nb::handle phi) {
                // The id is truncated, while rf_freq, theta and phi stay real. All are read after
                // the support check.
                return fbs(d, [&] {
                    const Value id = truncatedOf(beamId, Arg::declared("beam_id")).exact();
                    const double rf = realOf(f, Arg::declared("rf_freq"));
                    const double t = realOf(theta, Arg::declared("theta")),
                                 p = realOf(phi, Arg::declared("phi"));
                    return d.setFastBeamPatternThetaPhi(id, rf, t, p);
                });
            },
            "beam_id"_a.none(), "rf_freq"_a.none(), "theta"_a.none(), "phi"_a.none(),
            nb::sig(
                "def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, "
                "phi: float) -> quelvor.commonkit.RetType"),
            "Sets a fast-beam pattern record of the host copy: rf_freq in kHz, theta and phi in "
            "degrees. Returns OK; ERROR_BF_BEAM for an id, a frequency or an angle out of range; "
            "ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4.")
        .def(
            "setFastBeamPatternAzEl",
            [](StrellDuo& d, nb::handle beamId, nb::handle f, nb::handle az, nb::handle el) {
                // Same order as the theta/phi form: id, then rf_freq, then azimuth and elevation.
                return fbs(d, [&] {
                    const Value id = truncatedOf(beamId, Arg::declared("beam_id")).exact();
                    const double rf = realOf(f, Arg::declared("rf_freq"));
                    const double a = realOf(az, Arg::declared("azimuth")),
                                 e = realOf(el, Arg::declared("elevation"));
                    return d.setFastBeamPatternAzEl(id, rf, a, e);
                });
            },
            "beam_id"_a.none(), "rf_freq"_a.none(), "azimuth"_a.none(), "elevation"_a.none(),
            nb::sig(
                "def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, "
                "elevation: float) -> quelvor.commonkit.RetType"),
            "Sets a fast-beam pattern record of the host copy: rf_freq in kHz, azimuth and "
            "elevation in degrees. Returns OK, or ERROR_BF_BEAM for a wrong id.")
        .def("_syncFastBeamPattern", &StrellDuo::syncFastBeamPattern)
        .def("_syncFastBeamGain", &StrellDuo::syncFastBeamGain)
        .def(
            "syncFastBeamConfig",
            [](StrellDuo& d) { return fbs(d, [&] { return d.syncFastBeamConfig(); }); },
            nb::sig("def syncFastBeamConfig(self) -> quelvor.commonkit.RetType"),
            "Uploads the host copy of the fast-beam tables into the box's pattern memory and "
            "applies it. Returns OK; ERROR_METHOD_NOT_SUPPORT while external control is on; "
            "ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4; else the "
            "failing command's result. " QUELVOR_DOC_TCP_FAILURE)
        .def(
            "_setFastBeamPattern",
            [](StrellDuo& d, nb::handle fbsId, nb::handle cfg) {
                // Unlike setFastBeamConfig, this entry point does not go through fbs. Both
                // arguments must be of exact type (str, dict); subclasses are refused.
                if (!PyUnicode_CheckExact(fbsId.ptr())) wrongKind("fbs_id", "str", fbsId);
                if (!PyDict_CheckExact(cfg.ptr())) wrongKind("fbs_cfg", "dict", cfg);
                // The whole dict is converted into a Value map before the core looks at any field.
                const Value map = toValue(cfg);
                return d.setFastBeamPatternEntry(textOf(fbsId), map.asMap());
            },
            "fbs_id"_a.none(), "fbs_cfg"_a.none())
        .def(
            "_setFastBeamGainForMode",
            [](StrellDuo& d, nb::handle rfMode, nb::handle key, nb::handle data) {
                // The mode is converted before key and data are type-checked, so a bad mode raises
                // first.
                const Value mode = modeValue(rfMode);
                if (!PyUnicode_CheckExact(key.ptr())) wrongKind("key", "str", key);
                if (!PyDict_CheckExact(data.ptr())) wrongKind("data", "dict", data);
                const Value map = toValue(data);
                return d.setFastBeamGainForMode(mode, textOf(key), map.asMap());
            },
            "rf_mode"_a.none(), "key"_a.none(), "data"_a.none())
        .def(
            "setFastBeamConfig",
            [](StrellDuo& d, nb::handle data) {
                // The dict check sits inside fbs, so an unsupported box answers with the check's
                // result even when data is not a dict.
                return fbs(d, [&] {
                    if (!PyDict_CheckExact(data.ptr())) wrongKind("data", "dict", data);
                    const Value map = toValue(data);
                    return d.setFastBeamConfig(map.asMap());
                });
            },
            "data"_a.none(),
            nb::sig("def setFastBeamConfig(self, data: dict[str, typing.Any]) -> "
                    "quelvor.commonkit.RetType"),
            "Fills the host copy of the fast-beam tables from one configuration map and uploads "
            "it (syncFastBeamConfig). Returns OK, or ERROR_INVALID_PARAMETER for a malformed "
            "map, or the upload's result.")
        // ---- the device base as the box uses it ----------------------------------------------
        .def(
            "_convert_azel_to_thetaphi",
            [](const StrellDuo& d, nb::handle az, nb::handle el) {
                // The core's pair comes back as a 2-tuple in the core's order (a, b).
                const auto r = d.convertAzElToThetaPhi(realOf(az, Arg::declared("azimuth")),
                                                       realOf(el, Arg::declared("elevation")));
                return nb::make_tuple(r.a, r.b);
            },
            "azimuth"_a.none(), "elevation"_a.none())
        .def(
            "_convert_thetaphi_to_azel",
            [](const StrellDuo& d, nb::handle theta, nb::handle phi) {
                // The reverse conversion: real theta and phi in, a 2-tuple out in the core's
                // order.
                const auto r = d.convertThetaPhiToAzEl(realOf(theta, Arg::declared("theta")),
                                                       realOf(phi, Arg::declared("phi")));
                return nb::make_tuple(r.a, r.b);
            },
            "theta"_a.none(), "phi"_a.none())
        .def(
            "_get_max_theta_at_phi",
            [](const StrellDuo& d, nb::handle azMax, nb::handle elMax, nb::handle phi) {
                // All three values are real degrees handed to the core unchanged. The device's own
                // limits are not consulted here.
                return d.getMaxThetaAtPhi(realOf(azMax, Arg::declared("az_max")),
                                          realOf(elMax, Arg::declared("el_max")),
                                          realOf(phi, Arg::declared("phi")));
            },
            "az_max"_a.none(), "el_max"_a.none(), "phi"_a.none())
        .def("queryFPGAVer", &StrellDuo::queryFPGAVer,
             nb::sig("def queryFPGAVer(self) -> quelvor.commonkit.RetType"),
             "Reads the box's FPGA version. RetData (OK): the version "
             "text. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "checkFPGAVersion",
            [](StrellDuo& d, const VER& required) { return d.checkFPGAVersion(required); },
            "check_version"_a,
            nb::sig("def checkFPGAVersion(self, check_version: quelvor.commonkit.VER) -> "
                    "quelvor.commonkit.RetType"),
            "Whether the box's FPGA version is at least check_version. Returns OK, or "
            "ERROR_FW_NOT_SUPPORT.");
    // The decorator type itself is exposed on the class. A type held as a class attribute is not
    // bound when read, so StrellDuo._check_FBS_support(func) builds a wrapper.
    cls.attr("_check_FBS_support") = m.attr("_check_FBS_support");

    // The mix-in: StrellDuo is a QuickSteer (the class is among its bases, after Device, as in
    // its declaration); its own operations and state are the box's bound ones, found first.
    nb::object quickSteer =
        nb::module_::import_("quelvor._native.qrndev.quicksteer").attr("QuickSteer");
    // Replaces the whole base tuple with (the current __base__, QuickSteer). Any other bases are
    // dropped, and QuickSteer's attributes are found only after those of StrellDuo and its first
    // base chain.
    nb::setattr(cls, "__bases__", nb::make_tuple(cls.attr("__base__"), quickSteer));
}

}  // namespace quelvor::bindings
