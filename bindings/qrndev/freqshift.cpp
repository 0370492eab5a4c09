// quelvor._native.qrndev.freqshift: the converter base UDConverter, the configuration index
// _Ref_Type, and the shared maps and lists a converter hands out by reference (_LiveMap,
// _LiveList, a dict and a list: freqshift_live.cpp). The operations take their arguments as the
// scripts' interface does (numbers as given, members or their integers, truth values) and hand the
// core's results back; every rule and message is the core's.
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/freqshift/udconverter.h"
#include "qrndev/freqshift_py.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/sequence_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using freqshift::LiveList;
using freqshift::LiveMap;
using freqshift::UDConverter;
using qrnpublic::PikarState;
using qrnpublic::UD_REF;
using support::Value;

// Turns a Python reference configuration into an enum member. None gives nothing. A value that
// toValue already sees as an enum member is returned as that member. Any other object must have a
// value attribute, read as a 64-bit integer and labelled as a RefType member. For example, a
// member of some other enumeration whose value is 3 becomes RefType's 3. An object without value
// makes attr raise.
std::optional<support::EnumMember> refEnumFromPy(nb::handle result) {
    if (result.is_none()) return std::nullopt;
    const Value v = toValue(result);
    if (v.isEnum()) return v.asEnum();
    // The index the template sends is the member's value, whatever its enumeration.
    return support::EnumMember{&support::infoOf<freqshift::RefType>(),
                               int64Of(result.attr("value"), "value")};
}

namespace {

// A field that the set-up makes (AttributeError before, as for an attribute never set).
[[noreturn]] void noField(const UDConverter& d, const char* name) {
    // The message copies Python's wording for a missing attribute and takes the class name from
    // typeName(), so a subclass instance is named by its own type.
    throw AttributeError("'" + d.typeName() + "' object has no attribute '" + name + "'");
}

// A null map means set-up has not yet created the field, which is reported as a missing attribute.
// A map that exists is handed to Python through livePython.
nb::object liveField(const UDConverter& d, const std::shared_ptr<LiveMap>& map, const char* name) {
    if (!map) noField(d, name);
    return livePython(map);
}

}  // namespace

// Binds the reference index enum and the live map and list classes first. It then defines
// UDConverter, binds the converter hooks, and adds the frequency, reference and state operations
// and the read-only fields.
void bindFreqshift(nb::module_& m) {
    bindEnum<freqshift::RefType>(m, "Configuration index of the reference clock.");
    bindLiveClasses(m);

    // Only positionalOnly is set; no parameter list or argument-count check is supplied, unlike
    // Pikar's options.
    DeviceClassOptions<UDConverter> options;
    options.positionalOnly = true;
    // Only the class and ConverterTrampoline are given, so UDConverter is bound with
    // qrndev::Device as the base.
    auto cls = bindDeviceClass<UDConverter, ConverterTrampoline<UDConverter>>(
        m, "UDConverter",
        "Base class of the up/down converters: frequency plan and checks, limits, reference "
        "clock and converter state over text commands.",
        options);
    // The hooks are bound onto cls before the operations defined in the chain below.
    bindConverterHooks<UDConverter>(cls);
    cls.def(
           "getInjectionLO",
           [](const UDConverter& d, nb::handle rf, nb::handle ifFreq) {
               // numberOf receives the method and parameter name pair, so a value that is not a
               // number is refused naming, for example, getInjectionLO's freq_if.
               return d.getInjectionLO(numberOf(rf, {"getInjectionLO", "freq_rf"}),
                                       numberOf(ifFreq, {"getInjectionLO", "freq_if"}));
           },
           "freq_rf"_a.none(), "freq_if"_a.none(),
           nb::sig("def getInjectionLO(self, freq_rf: float, freq_if: float) -> "
                   "quelvor.commonkit.RetType"),
           "The LO frequencies for an RF and IF pair (kHz). RetData (OK): {\"LSI\": rf - if, "
           "\"HSI\": rf + if}.")
        .def(
            "getRecommendLO",
            [](const UDConverter& d, nb::handle, nb::handle, nb::handle) {
                // The three arguments are accepted, so calls made with the scripts' signature
                // still bind, but they are ignored. getRecommendLO takes nothing, and the
                // docstring says it returns ERROR_METHOD_NOT_SUPPORT.
                return d.getRecommendLO();
            },
            "freq_rf"_a.none(), "freq_if"_a.none(), "bandwidth"_a.none(),
            nb::sig("def getRecommendLO(self, freq_rf: float, freq_if: float, bandwidth: float) -> "
                    "quelvor.commonkit.RetType"),
            "Not supported by the converters: returns ERROR_METHOD_NOT_SUPPORT and sends nothing.")
        .def(
            "setUDFreq",
            [](UDConverter& d, nb::handle ud, nb::handle rf, nb::handle ifFreq, nb::handle bw,
               nb::handle force) {
                // All five arguments are converted before setUDFreq is called, so a refused
                // argument raises with nothing sent. C++ leaves the evaluation order of these
                // arguments unspecified, so which refusal is reported when several are bad is not
                // fixed. Defaults: freq_rf and freq_if 0, bandwidth 100000, forceSend false.
                return d.setUDFreq(numberOf(ud, {"setUDFreq", "freq_ud"}),
                                   numberOf(rf, {"setUDFreq", "freq_rf"}),
                                   numberOf(ifFreq, {"setUDFreq", "freq_if"}),
                                   numberOf(bw, {"setUDFreq", "bandwidth"}), truth(force));
            },
            "freq_ud"_a.none(), "freq_rf"_a.none() = 0, "freq_if"_a.none() = 0,
            "bandwidth"_a.none() = 100000, "forceSend"_a.none() = false,
            nb::sig(
                "def setUDFreq(self, freq_ud: float, freq_rf: float = 0, freq_if: float = 0, "
                "bandwidth: float = 100000, forceSend: bool = False) -> quelvor.commonkit.RetType"),
            "Sets the converter's frequencies in kHz: freq_ud the LO, freq_rf and freq_if the RF "
            "and IF that must satisfy the converter's frequency equation (unless forceSend), "
            "bandwidth the IF bandwidth for the harmonic check. Only the LO goes to the "
            "converter (the first-generation box, firmware 2.1.3 or older, takes all three).\n"
            "Returns OK; WARNING_HARMONIC when the IF band meets a harmonic window of the LO (LO "
            "/ 8, / 4, / 2 or LO, each widened by bandwidth + 20000 kHz; the frequency is still "
            "sent); ERROR_FREQ_EQUATION (\"Frequency equation error !\") when freq_rf is "
            "neither freq_ud + freq_if nor freq_ud - freq_if (nothing is sent); ERROR_FREQ_RANGE "
            "on the USB module for an LO outside its range (getUDFreqRange); ERROR_PLO_CRC when "
            "the converter reports a PLO CRC error; ERROR_CMD (\"exception\") for a reply code "
            "that is no result code; another code the converter replied as it is. A reply whose "
            "code cannot be read raises ValueError (through FrontDesk: "
            "ERROR). " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def(
            "_UDConverter__checkSupportedRef",
            [](UDConverter& d, nb::handle name, nb::handle freq) {
                // source_name must be text and is refused through requireText otherwise. freq goes
                // through numberOrValue, so a value that is not a number still reaches
                // checkSupportedRef for the core to judge.
                return d.checkSupportedRef(requireText(name, "__checkSupportedRef", "source_name"),
                                           numberOrValue(freq));
            },
            "source_name"_a.none(), "freq"_a.none())
        .def(
            "getRefFrequencyList",
            [](UDConverter& d, nb::handle source) {
                // source is required and goes through toEnum, so both a UD_REF member and its
                // integer are accepted, and any other value is refused naming getRefFrequencyList
                // and source.
                return d.getRefFrequencyList(
                    toEnum<UD_REF>(source, "getRefFrequencyList", "source"));
            },
            "source"_a.none(),
            nb::sig("def getRefFrequencyList(self, source: quelvor.QRNPublic.UD_REF | int) -> "
                    "quelvor.commonkit.RetType"),
            "The reference frequencies a source (UD_REF member or value) can take. RetData (OK): "
            "list of frequencies in kHz.")
        .def(
            "getRefConfig",
            [](UDConverter& d, nb::handle asInt) { return d.getRefConfig(truth(asInt)); },
            "returnIntSource"_a.none() = false,
            nb::sig("def getRefConfig(self, returnIntSource: bool = False) -> "
                    "quelvor.commonkit.RetType"),
            "Reads the reference-clock configuration. RetData (OK): {'source': the UD_REF member "
            "of the source (its integer with returnIntSource), 'freq': the reference frequency "
            "in kHz (0: the internal source with its output off)}. The converter box (types 20 "
            "and 21) keeps no reference frequency lists: there a configuration that names a "
            "frequency raises AttributeError. " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def(
            "setRefSource",
            [](UDConverter& d, nb::handle source, nb::handle freq, nb::handle timeout) {
                // Both ext_ref_freq and timeout default to 0 and are read with numberOf. As in
                // setUDFreq, the three arguments are converted in an unspecified order before
                // anything runs.
                return d.setRefSource(toEnum<UD_REF>(source, "setRefSource", "source"),
                                      numberOf(freq, {"setRefSource", "ext_ref_freq"}),
                                      numberOf(timeout, {"setRefSource", "timeout"}));
            },
            "source"_a.none(), "ext_ref_freq"_a.none() = 0, "timeout"_a.none() = 0,
            nb::sig("def setRefSource(self, source: quelvor.QRNPublic.UD_REF | int, ext_ref_freq: "
                    "float "
                    "= 0, timeout: float = 0) -> quelvor.commonkit.RetType"),
            "Selects the reference-clock source; ext_ref_freq: the external reference in kHz "
            "(required for EXTERNAL); timeout: seconds to wait for lock (0: no wait). Returns "
            "OK, ERROR_FREQ_RANGE for a frequency the source cannot take, ERROR_REF_CHANGE when "
            "the converter does not report the source in time. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getOutputReference", [](UDConverter& d) { return d.getOutputReference(); },
            nb::sig("def getOutputReference(self) -> quelvor.commonkit.RetType"),
            "Whether the reference output is on. RetData (OK): a truth "
            "value. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "setOutputReference",
            [](UDConverter& d, nb::handle output, nb::handle freq) {
                // output is read as a truth value by truth, so any Python object is accepted.
                // ref_freq must be a number.
                return d.setOutputReference(truth(output),
                                            numberOf(freq, {"setOutputReference", "ref_freq"}));
            },
            "output"_a.none(), "ref_freq"_a.none() = 0,
            nb::sig("def setOutputReference(self, output: bool, ref_freq: float = 0) -> "
                    "quelvor.commonkit.RetType"),
            "Switches the reference output on (at ref_freq kHz) or off. Returns OK, or "
            "ERROR_FREQ_RANGE for a frequency the output cannot take. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getFullRefSourceStatus", [](UDConverter& d) { return d.getFullRefSourceStatus(); },
            nb::sig("def getFullRefSourceStatus(self) -> quelvor.commonkit.RetType"),
            "Reads the reference source, its frequency and lock state. RetData (OK): a map of "
            "them. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getUDState",
            [](UDConverter& d, nb::handle item, nb::handle asInt) {
                // item defaults to PikarState::ALL and passes through toEnum. returnIntState is
                // read by truth, so any object is taken as its truth value.
                return d.getUDState(toEnum<PikarState>(item, "getUDState", "item"), truth(asInt));
            },
            "item"_a.none() = PikarState::ALL, "returnIntState"_a.none() = false,
            nb::sig("def getUDState(self, item: quelvor.QRNPublic.PikarState | int = "
                    "quelvor.QRNPublic.PikarState.ALL, returnIntState: bool = False) -> "
                    "quelvor.commonkit.RetType"),
            "Reads the converter's state. RetData (OK): the state of item (all items: a map), "
            "members or integers with returnIntState. An item that is no PikarState raises "
            "ValueError (through FrontDesk: ERROR). " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def_prop_ro(
            "_ud_type",
            [](const UDConverter& d) -> nb::object {
                // When no device type is set, this raises with a message that names 'UDConverter'
                // as written, whatever the instance's actual class.
                if (!d.udType())
                    throw AttributeError("'UDConverter' object has no attribute '_ud_type'");
                // The stored type is wrapped in a Value and converted by toPython, so Python
                // receives the value rather than an optional.
                return toPython(Value(*d.udType()));
            },
            QUELVOR_ACCESSORS(UDConverter, "_ud_type"))
        .def_prop_ro(
            "_ud_limit_dict",
            [](const UDConverter& d) { return liveField(d, d.limitDict(), "_ud_limit_dict"); },
            QUELVOR_ACCESSORS(UDConverter, "_ud_limit_dict"))
        .def_prop_ro(
            "_ud_range_dict",
            [](const UDConverter& d) { return liveField(d, d.rangeDict(), "_ud_range_dict"); },
            QUELVOR_ACCESSORS(UDConverter, "_ud_range_dict"))
        .def_prop_ro(
            "_ref_internal",
            [](const UDConverter& d) { return liveField(d, d.refInternal(), "_ref_internal"); },
            QUELVOR_ACCESSORS(UDConverter, "_ref_internal"))
        .def_prop_ro(
            "_ref_external",
            [](const UDConverter& d) { return liveField(d, d.refExternal(), "_ref_external"); },
            QUELVOR_ACCESSORS(UDConverter, "_ref_external"))
        .def_prop_ro(
            "_ref", [](const UDConverter& d) { return liveField(d, d.ref(), "_ref"); },
            QUELVOR_ACCESSORS(UDConverter, "_ref"));
}

}  // namespace quelvor::bindings
