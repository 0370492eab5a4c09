// quelvor.qrndev.modules.steershapes: the fast-beam records. BeamMode is an enumeration whose
// values are texts (the field names), so it is built by the enum module; the records are C++
// objects (qrndev/steershapes/patterns.h) whose fields check every assignment there. A direction
// field reads back as the public angle record of its form; the fields a record stores without
// a check (an id, a phase beam's mode, a gain entry's enable flag) keep the object given.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "QRNPublic_duo_py.h"
#include "qrndev/duo_args.h"
#include "qrndev/steerbank/steer_bank.h"
#include "qrndev/steershapes/patterns.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/errors.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using steershapes::Angle;
using steershapes::BasePattern;
using steershapes::BeamMode;
using steershapes::FbsPattern;
using steershapes::TdbsPattern;
using support::Value;

namespace {

// The BeamMode enum class created in bindSteershapes. It keeps the reference released from its
// nb::object, so the class stays alive even if the module attribute is later replaced. modeToPy,
// modeArg and beamModeType all read it, so they work only after bindSteershapes has run.
nb::handle g_beamMode;

// Maps a core BeamMode to its Python member by looking up the attribute that beamModeName gives on
// the enum class. That text must equal a member name set up in bindSteershapes, THETA_PHI or
// AZ_EL, or the lookup raises AttributeError.
nb::object modeToPy(BeamMode mode) {
    return g_beamMode.attr(steershapes::beamModeName(mode));
}

// A mode as given: a BeamMode member, or any other value kept as it is.
steershapes::PatternMode modeArg(nb::handle h) {
    // The check is an exact type check, not isinstance. Since the class has only two members, any
    // member whose name is not THETA_PHI is AZ_EL. A member's value, such as the text
    // "theta_phi_deg", is not a member and falls through to the kept-value path below.
    if (h.type().is(g_beamMode))
        return textOf(h.attr("name")) == "THETA_PHI" ? BeamMode::THETA_PHI : BeamMode::AZ_EL;
    // A value that is not a member (an int, a text, None) is stored unchecked in PatternMode.
    // modeToPy hands it back unchanged, so reading mode can return something other than a
    // BeamMode.
    return steershapes::PatternMode::of(keepValue(h));
}

// Reads a stored mode back: a member goes to its BeamMode member through the overload above, and
// anything else goes to the object kept by keepValue.
nb::object modeToPy(const steershapes::PatternMode& mode) {
    if (mode.member) return modeToPy(*mode.member);
    return toPython(mode.other);
}

// Builds the caller's public angle class (ThetaPhiAngle or AzElAngle) from the stored pair. An
// empty direction reads as None rather than as a record with empty parts.
nb::object angleToPy(const std::optional<Angle>& a, nb::handle cls) {
    if (!a) return nb::none();
    return cls(toPython(a->first), toPython(a->second));
}

// Only an exact dict passes the check, so a dict subclass such as OrderedDict goes to wrongKind,
// which is given the argument name and the expected kind "dict". The accepted dict is then
// converted whole, and from_dict reads it as a map.
Value dictArg(nb::handle h, const char* arg) {
    if (!PyDict_CheckExact(h.ptr())) wrongKind(arg, "dict", h);
    return toValue(h);
}

// The base protocol's operations end here with an empty-message NotImplementedError. A record
// class that does not bind its own version fails when the method is called, not when the module is
// built.
[[noreturn]] void abstractOperation() {
    throw NotImplementedError("");
}

}  // namespace

// Lets other binding code reach the enum class. The handle is empty until bindSteershapes has run.
nb::handle beamModeType() {
    return g_beamMode;
}

void bindSteershapes(nb::module_& m) {
    registerObjectType<FbsPattern>();
    registerObjectType<TdbsPattern>();

    // These are the functional Enum API's (name, value) pairs, so BeamMode.THETA_PHI.value is
    // "theta_phi_deg", the name of the StrellDuoFBSPattern property that the mode selects. The
    // module and qualname arguments make repr and pickling find the class as this module's
    // BeamMode.
    nb::list members;
    members.append(nb::make_tuple("THETA_PHI", "theta_phi_deg"));
    members.append(nb::make_tuple("AZ_EL", "az_el_deg"));
    nb::object beamMode = nb::module_::import_("enum").attr("Enum")(
        "BeamMode", members, "module"_a = m.attr("__name__"), "qualname"_a = "BeamMode");
    beamMode.attr("__doc__") = "Which field of a phase beam holds its direction.";
    m.attr("BeamMode") = beamMode;
    // The reference is moved into g_beamMode. Without the release, the nb::object would drop its
    // reference at the end of this function.
    g_beamMode = beamMode.release();

    // BasePattern carries only the shared protocol. Both record classes below rebind
    // update_element, serialize, from_dict and create with their own signatures, so the base
    // versions run only for a class that does not.
    nb::class_<BasePattern> base(m, "BasePattern",
                                 "The protocol of every beam record: the pattern store creates, "
                                 "updates, serializes and rebuilds records through it.");
    base.def(
            "update_element", [](BasePattern&, nb::args, nb::kwargs) { abstractOperation(); },
            nb::sig("def update_element(self, *args: typing.Any, **kwargs: typing.Any) -> None"),
            "Changes the record's fields (each record class names its own); raises ValueError "
            "for a value it does not take.")
        .def(
            "serialize", [](BasePattern&) { abstractOperation(); },
            nb::sig("def serialize(self) -> typing.Any"),
            "The record in the form the store uploads (each record class gives its own).")
        .def_static(
            "from_dict", [](nb::handle) { abstractOperation(); }, "data"_a.none(),
            nb::sig("def from_dict(data: dict[str, typing.Any]) -> "
                    "quelvor.qrndev.modules.steershapes.BasePattern"),
            "Rebuilds a record from its dict form.")
        .def_static(
            "create", [](nb::handle) { abstractOperation(); }, "beam_id"_a.none(),
            nb::sig("def create(beam_id: int) -> quelvor.qrndev.modules.steershapes.BasePattern"),
            "A default record of the given id.")
        .def(
            "validate", [](BasePattern&) { return true; }, nb::sig("def validate(self) -> bool"),
            "Whether the record's fields are valid (the base record: always True).")
        .def("__eq__",
             [](const BasePattern& a, nb::handle b) -> nb::object {
                 // try_cast with conversion off accepts only actual BasePattern instances (either
                 // record class). Anything else returns NotImplemented, so Python tries the
                 // reflected comparison and finally falls back to identity.
                 BasePattern* other = nullptr;
                 if (!nb::try_cast(b, other, false) || !other) return nb::borrow(Py_NotImplemented);
                 // Comparison across record classes also reaches equals, so equals decides whether
                 // an FBS and a TDBS record can be equal.
                 return nb::bool_(a.equals(*other));
             })
        .def("__repr__", [](const BasePattern& p) { return p.repr(); });
    // Records define __eq__ and have settable fields, so they are made unhashable, as Python does
    // for a class that defines __eq__ alone. Without this, a record used as a dict key could
    // change its hash after a field assignment.
    base.attr("__hash__") = nb::none();

    nb::class_<FbsPattern, BasePattern>(
        m, "StrellDuoFBSPattern",
        "One phase beam of fast beam steering: its id, the RF frequency (kHz) and the direction, "
        "as theta/phi or as azimuth/elevation, in the field its mode names.")
        .def(
            "__init__",
            [](FbsPattern* self, nb::handle configId, nb::handle mode, nb::handle freq,
               nb::handle thetaPhi, nb::handle azEl) {
                // The object is built in place in nanobind's storage. config_id is kept as given,
                // and freq becomes a number where it is one, else the raw value. Any checks, with
                // their ValueError, are the FbsPattern constructor's.
                new (self) FbsPattern(keepValue(configId), modeArg(mode), numberOrValue(freq),
                                      angleArg(thetaPhi), angleArg(azEl));
            },
            nb::sig("def __init__(self, config_id: int, mode: "
                    "quelvor.qrndev.modules.steershapes.BeamMode, freq: float, "
                    "theta_phi_deg: tuple[float, float] | list[float] | None = None, "
                    "az_el_deg: tuple[float, float] | list[float] | None = None) -> None"),
            "config_id"_a.none(), "mode"_a.none(), "freq"_a.none(),
            "theta_phi_deg"_a.none() = nb::none(), "az_el_deg"_a.none() = nb::none(),
            "A phase beam: config_id its id, mode the BeamMode that names the direction field, "
            "freq the RF frequency in kHz, and the direction in degrees as (theta, phi) or "
            "(azimuth, elevation), or None. ValueError for values out of range.")
        .def_prop_rw(
            "config_id", [](const FbsPattern& p) { return toPython(p.configId()); },
            [](FbsPattern& p, nb::handle v) { p.setConfigId(keepValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(FbsPattern, "config_id"),
            nb::for_getter(nb::sig("def config_id(self, /) -> int")),
            nb::for_setter(nb::sig("def config_id(self, value: int, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "mode", [](const FbsPattern& p) { return modeToPy(p.mode()); },
            [](FbsPattern& p, nb::handle v) { p.setMode(modeArg(v)); },
            QUELVOR_DECLARED_ACCESSORS(FbsPattern, "mode"),
            nb::for_getter(nb::sig("def mode(self, /) -> "
                                   "quelvor.qrndev.modules.steershapes.BeamMode")),
            nb::for_setter(
                nb::sig("def mode(self, value: quelvor.qrndev.modules.steershapes.BeamMode, /) "
                        "-> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "freq", [](const FbsPattern& p) { return toPython(p.freq()); },
            [](FbsPattern& p, nb::handle v) { p.setFreq(numberOrValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(FbsPattern, "freq"),
            nb::for_getter(nb::sig("def freq(self, /) -> float")),
            nb::for_setter(nb::sig("def freq(self, value: float, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "theta_phi_deg",
            [](const FbsPattern& p) { return angleToPy(p.thetaPhi(), thetaPhiAngleType()); },
            [](FbsPattern& p, nb::handle v) { p.setThetaPhi(angleArg(v)); },
            QUELVOR_DECLARED_ACCESSORS(FbsPattern, "theta_phi_deg"),
            nb::for_getter(
                nb::sig("def theta_phi_deg(self, /) -> quelvor.QRNPublic.ThetaPhiAngle | None")),
            nb::for_setter(nb::sig("def theta_phi_deg(self, value: tuple[float, float] | "
                                   "list[float] | None, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "az_el_deg", [](const FbsPattern& p) { return angleToPy(p.azEl(), azElAngleType()); },
            [](FbsPattern& p, nb::handle v) { p.setAzEl(angleArg(v)); },
            QUELVOR_DECLARED_ACCESSORS(FbsPattern, "az_el_deg"),
            nb::for_getter(nb::sig("def az_el_deg(self, /) -> quelvor.QRNPublic.AzElAngle | None")),
            nb::for_setter(nb::sig("def az_el_deg(self, value: tuple[float, float] | "
                                   "list[float] | None, /) -> None")),
            nb::arg("value").none())
        .def(
            "update_element",
            [](FbsPattern& p, nb::handle freq, nb::handle thetaPhi, nb::handle azEl) {
                // Unlike the constructor and the freq setter, update_element demands a real
                // number. A non-number raises here, before the directions are read, and before the
                // record is touched.
                const double f = realOf(freq, Arg::declared("freq"));
                std::optional<Angle> tp = angleArg(thetaPhi);
                std::optional<Angle> ae = angleArg(azEl);
                // All three arguments are converted before updateElement runs, so a conversion
                // error in any of them leaves every field as it was.
                p.updateElement(Value(f), std::move(tp), std::move(ae));
            },
            "freq"_a.none(), "theta_phi_deg"_a.none() = nb::none(),
            "az_el_deg"_a.none() = nb::none(),
            "Sets the frequency and the direction given (theta/phi when both are), with its "
            "mode; without a direction both are emptied and the mode kept.",
            nb::sig(
                "def update_element(self, freq: float, theta_phi_deg: tuple[float, float] | "
                "list[float] | None = None, az_el_deg: tuple[float, float] | list[float] | None = "
                "None) -> None"),
            "Sets the RF frequency (kHz) and the direction, (theta, phi) or (azimuth, elevation) "
            "in degrees; ValueError for values out of range.")
        .def(
            "serialize", [](const FbsPattern& p) { return toPython(Value(p.serialize())); },
            nb::sig("def serialize(self) -> typing.Any"), "The record in the box's upload form.")
        .def_static(
            "from_dict",
            [](nb::handle data) { return FbsPattern::fromDict(dictArg(data, "data").asMap()); },
            "data"_a.none(),
            nb::sig("def from_dict(data: dict[str, typing.Any]) -> "
                    "quelvor.qrndev.modules.steershapes.StrellDuoFBSPattern"),
            "Rebuilds a record from its dict form.")
        .def_static(
            "create",
            [](nb::handle configId) {
                // Unlike the constructor and the config_id setter, which keep any object, create
                // reads the id as a number through truncatedOf. A value it refuses is reported
                // under the name config_id.
                return FbsPattern::create(
                    truncatedOf(configId, Arg::declared("config_id")).exact());
            },
            "config_id"_a.none(),
            nb::sig("def create(config_id: int) -> "
                    "quelvor.qrndev.modules.steershapes.StrellDuoFBSPattern"),
            "A default record of the given id.");

    nb::class_<TdbsPattern, BasePattern>(
        m, "StrellDuoTDBSPattern",
        "One gain entry of time-division beam switching: its id, a common gain (dB), an enable "
        "flag and an element gain (whole dB).")
        .def(
            "__init__",
            [](TdbsPattern* self, nb::handle configId, nb::handle com, nb::handle enable,
               nb::handle ele) {
                // enable is kept as given, not reduced to a truth value, so TdbsPattern(1,
                // enable=0) reads back 0 rather than False. The gains become numbers where they
                // are numbers.
                new (self) TdbsPattern(keepValue(configId), numberOrValue(com), keepValue(enable),
                                       numberOrValue(ele));
            },
            nb::sig("def __init__(self, config_id: int, com_gain_db: float = 0, enable: bool = "
                    "True, ele_gain_db: int = 0) -> None"),
            "config_id"_a.none(), "com_gain_db"_a.none() = 0, "enable"_a.none() = true,
            "ele_gain_db"_a.none() = 0,
            "A gain entry: config_id its id, com_gain_db the common gain in dB, enable whether "
            "the entry is on, ele_gain_db the element gain in whole dB. ValueError for values out "
            "of range.")
        .def_prop_rw(
            "config_id", [](const TdbsPattern& p) { return toPython(p.configId()); },
            [](TdbsPattern& p, nb::handle v) { p.setConfigId(keepValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(TdbsPattern, "config_id"),
            nb::for_getter(nb::sig("def config_id(self, /) -> int")),
            nb::for_setter(nb::sig("def config_id(self, value: int, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "com_gain_db", [](const TdbsPattern& p) { return toPython(p.comGainDb()); },
            [](TdbsPattern& p, nb::handle v) { p.setComGainDb(numberOrValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(TdbsPattern, "com_gain_db"),
            nb::for_getter(nb::sig("def com_gain_db(self, /) -> float")),
            nb::for_setter(nb::sig("def com_gain_db(self, value: float, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "enable", [](const TdbsPattern& p) { return toPython(p.enable()); },
            [](TdbsPattern& p, nb::handle v) { p.setEnable(keepValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(TdbsPattern, "enable"),
            nb::for_getter(nb::sig("def enable(self, /) -> bool")),
            nb::for_setter(nb::sig("def enable(self, value: bool, /) -> None")),
            nb::arg("value").none())
        .def_prop_rw(
            "ele_gain_db", [](const TdbsPattern& p) { return toPython(p.eleGainDb()); },
            [](TdbsPattern& p, nb::handle v) { p.setEleGainDb(numberOrValue(v)); },
            QUELVOR_DECLARED_ACCESSORS(TdbsPattern, "ele_gain_db"),
            nb::for_getter(nb::sig("def ele_gain_db(self, /) -> int")),
            nb::for_setter(nb::sig("def ele_gain_db(self, value: int, /) -> None")),
            nb::arg("value").none())
        .def(
            "update_element",
            [](TdbsPattern& p, nb::handle enable, nb::handle com, nb::handle ele) {
                // An argument left as None stays an empty optional, which means "keep this field",
                // so update_element cannot store None in a field. Here enable goes through
                // toValue, whereas the constructor and the enable setter use keepValue.
                std::optional<Value> en, c, e;
                if (!enable.is_none()) en = toValue(enable);
                if (!com.is_none()) c = numberOrValue(com);
                if (!ele.is_none()) e = numberOrValue(ele);
                // Every given argument is converted before updateElement runs, so a conversion
                // failure leaves the record unchanged.
                p.updateElement(std::move(en), std::move(c), std::move(e));
            },
            "enable"_a.none() = nb::none(), "com_gain_db"_a.none() = nb::none(),
            "ele_gain_db"_a.none() = nb::none(),
            "Assigns each field given, in the order enable, com_gain_db, ele_gain_db.",
            nb::sig(
                "def update_element(self, enable: bool | None = None, com_gain_db: float | None = "
                "None, ele_gain_db: int | None = None) -> None"),
            "Sets the given fields: enable, the common and element gain in dB (None keeps a "
            "field); ValueError for values out of range.")
        .def(
            "serialize", [](const TdbsPattern& p) { return toPython(Value(p.serialize())); },
            nb::sig("def serialize(self) -> typing.Any"), "The record in the box's upload form.")
        .def_static(
            "from_dict",
            [](nb::handle data) { return TdbsPattern::fromDict(dictArg(data, "data").asMap()); },
            "data"_a.none(),
            nb::sig("def from_dict(data: dict[str, typing.Any]) -> "
                    "quelvor.qrndev.modules.steershapes.StrellDuoTDBSPattern"),
            "Rebuilds a record from its dict form.")
        .def_static(
            "create",
            [](nb::handle configId) {
                // As for the phase beam, the id is read as a number here, while the constructor
                // and the setter keep any object.
                return TdbsPattern::create(
                    truncatedOf(configId, Arg::declared("config_id")).exact());
            },
            "config_id"_a.none(),
            nb::sig("def create(config_id: int) -> "
                    "quelvor.qrndev.modules.steershapes.StrellDuoTDBSPattern"),
            "A default record of the given id.");
}

}  // namespace quelvor::bindings
