// What the converter variants' bindings share with the base's (bindings/qrndev/freqshift.cpp):
// the reading of a number argument as the scripts give it, the trampoline through which a
// script's subclass replaces the converter's hooks, and the binding of those hooks.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/trampoline.h>

#include <optional>

#include "qrndev/freqshift/udconverter.h"
#include "support/coerce.h"
#include "support/device_class.h"
#include "support/doc_texts.h"
#include "support/enums_py.h"
#include "support/gil.h"
#include "support/value_caster.h"
#include "support/value_py.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// A value set into a converter's shared map or list: its own shared maps and lists as they are,
// a dict or a list as a new shared one (so that the device reads and writes it in place), any
// other value as plain data.
support::Value liveValueFromPy(nb::handle h);
// The Python object of a shared map or list: the same dict or list (_LiveMap, _LiveList) each
// time, holding the core object's items of now (bindings/qrndev/freqshift_live.cpp).
nb::object livePython(const support::ObjectPtr& core);
// Binds _LiveMap and _LiveList into the module.
void bindLiveClasses(nb::module_& m);
// The index member a script's _convertToRefEnum gave: None gives nothing; a member of one of
// the library's enumerations is itself; another object counts by its `value`.
std::optional<support::EnumMember> refEnumFromPy(nb::handle result);

// The hooks the converters' templates call on the object (the set-up, the version and limit
// queries, the tuning command, the harmonic check, the reference configuration, the state
// conversion and the state reads): a script's subclass replaces each by defining the operation
// of its Python name, which then runs where the library's would.
template <class T>
class ConverterTrampoline : public DeviceTrampoline<T> {
public:
    using DeviceTrampoline<T>::DeviceTrampoline;
    using NBBase = T;
    using DeviceTrampoline<T>::nb_trampoline;
    using Value = support::Value;
    using RetPtr = commonkit::RetPtr;

    void initDevStruct() override { QUELVOR_OVERRIDE("_initDevStruct", initDevStruct); }
    RetPtr queryHWVer() override { QUELVOR_OVERRIDE("queryHWVer", queryHWVer); }
    RetPtr getUDFreqLimit() override { QUELVOR_OVERRIDE("getUDFreqLimit", getUDFreqLimit); }
    RetPtr getUDFreqRange() override { QUELVOR_OVERRIDE("getUDFreqRange", getUDFreqRange); }
    RetPtr getUDFreq() override { QUELVOR_OVERRIDE("getUDFreq", getUDFreq); }
    RetPtr sendUDFreqCmd(const Value& ud, const Value& rf, const Value& ifFreq,
                         bool forceSend) override {
        QUELVOR_OVERRIDE("_sendUDFreqCmd", sendUDFreqCmd, ud, rf, ifFreq, forceSend);
    }
    RetPtr getHarmonic(const Value& ud, const Value& ifFreq, const Value& bw) const override {
        QUELVOR_OVERRIDE("getHarmonic", getHarmonic, ud, ifFreq, bw);
    }
    RetPtr getRefConfigList() override { QUELVOR_OVERRIDE("_getRefConfigList", getRefConfigList); }
    std::optional<support::EnumMember> convertToRefEnum(const Value& source,
                                                        const Value& refFreq) const override {
        OverrideLookup lookup(nb_trampoline, "_convertToRefEnum",
                              nb::detail::str_hash("_convertToRefEnum"));
        if (lookup) {
            GilAcquire scope;  // the script's override runs as QUELVOR_OVERRIDE runs one
            return refEnumFromPy(lookup.call(source, refFreq));
        }
        return T::convertToRefEnum(source, refFreq);
    }
    RetPtr setRefConfig(qrnpublic::UD_REF source, const Value& typeIdx) override {
        QUELVOR_OVERRIDE("_setRefConfig", setRefConfig, source, typeIdx);
    }
    Value convertUDState(const Value& state) const override {
        QUELVOR_OVERRIDE("_convertUDState", convertUDState, state);
    }
    Value transformState(const Value& value) const override {
        QUELVOR_OVERRIDE("_transformFWState", transformState, value);
    }
    // A script's getUDState, as the set-up calls it (no argument) and as the reference output
    // calls it (REF_LOCK).
    RetPtr startupState() override { QUELVOR_OVERRIDE("getUDState", startupState); }
    RetPtr refLockState() override {
        OverrideLookup lookup(nb_trampoline, "getUDState", nb::detail::str_hash("getUDState"));
        if (lookup) {
            GilAcquire scope;
            return overrideResult(lookup.call(qrnpublic::PikarState::REF_LOCK), "getUDState");
        }
        return T::refLockState();
    }
};

// The hooks of class T bound by their Python names, each calling T's own version (not the
// object's), so that super() in a script's subclass reaches the library's operation rather
// than the override again. Bound on every converter class; the public ones carry their
// documentation.
template <class T, class Class>
void bindConverterHooks(Class& cls) {
    using namespace nb::literals;
    using support::Value;
    cls.def("_initDevStruct", [](T& d) { d.T::initDevStruct(); })
        .def(
            "queryHWVer", [](T& d) { return d.T::queryHWVer(); },
            nb::sig("def queryHWVer(self) -> quelvor.commonkit.RetType"),
            "Reads the converter's hardware version. RetData (OK): the version "
            "text. " QUELVOR_DOC_LINK_RESULT)
        .def(
            "getUDFreqLimit", [](T& d) { return d.T::getUDFreqLimit(); },
            nb::sig("def getUDFreqLimit(self) -> quelvor.commonkit.RetType"),
            "The converter's frequency limits. RetData (OK): the limit map (kHz), the device's "
            "own object. ERROR_METHOD_NOT_SUPPORT on a converter box, which reads none.")
        .def(
            "getUDFreqRange", [](T& d) { return d.T::getUDFreqRange(); },
            nb::sig("def getUDFreqRange(self) -> quelvor.commonkit.RetType"),
            "The converter's frequency ranges. RetData (OK): the range map (kHz) of the UD, RF "
            "and IF sides, read from the converter. ERROR_METHOD_NOT_SUPPORT on a converter box "
            "(types 20, 21), which reads none. " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def(
            "getUDFreq", [](T& d) { return d.T::getUDFreq(); },
            nb::sig("def getUDFreq(self) -> quelvor.commonkit.RetType"),
            "Reads the converter's frequencies. RetData (OK): {\"UDFreq\": the LO frequency, "
            "\"RFFreq\": 0, \"IFFreq\": 0} in kHz: a converter is sent and keeps its LO "
            "frequency alone, so RF and IF always read 0 (and the first-generation box, firmware "
            "2.1.3 or older, reads all three as 0). ERROR_CMD (\"Exception\") for a reply that "
            "is no number. " QUELVOR_DOC_ANY_LINK_FAILURE)
        .def(
            "_sendUDFreqCmd",
            [](T& d, nb::handle ud, nb::handle rf, nb::handle ifFreq, nb::handle force) {
                return d.T::sendUDFreqCmd(numberOf(ud, {"_sendUDFreqCmd", "freq_ud"}),
                                          numberOf(rf, {"_sendUDFreqCmd", "freq_rf"}),
                                          numberOf(ifFreq, {"_sendUDFreqCmd", "freq_if"}),
                                          truth(force));
            },
            "freq_ud"_a.none(), "freq_rf"_a.none(), "freq_if"_a.none(),
            "forceSend"_a.none() = false,
            nb::sig("def _sendUDFreqCmd(self, freq_ud: float, freq_rf: float, freq_if: float, "
                    "forceSend: bool = False) -> quelvor.commonkit.RetType"))
        .def(
            "getHarmonic",
            [](const T& d, nb::handle ud, nb::handle ifFreq, nb::handle bw) {
                return d.T::getHarmonic(numberOf(ud, {"getHarmonic", "freq_ud"}),
                                        numberOf(ifFreq, {"getHarmonic", "freq_if"}),
                                        numberOf(bw, {"getHarmonic", "bandwidth"}));
            },
            "freq_ud"_a.none(), "freq_if"_a.none(), "bandwidth"_a.none(),
            nb::sig("def getHarmonic(self, freq_ud: float, freq_if: float, bandwidth: float) -> "
                    "quelvor.commonkit.RetType"),
            "Whether an IF band (freq_if, bandwidth in kHz) meets a harmonic of the LO (freq_ud, "
            "kHz). RetData (OK): the harmonic finding.")
        .def("_getRefConfigList", [](T& d) { return d.T::getRefConfigList(); })
        .def(
            "_convertToRefEnum",
            [](const T& d, nb::handle source, nb::handle freq) {
                const auto member = d.T::convertToRefEnum(
                    toValue(source), numberOf(freq, {"_convertToRefEnum", "ref_freq"}));
                return member ? toPython(Value(*member)) : nb::none();
            },
            "source"_a.none(), "ref_freq"_a.none().sig("0") = 0)
        .def(
            "_setRefConfig",
            [](T& d, nb::handle source, nb::handle index) {
                return d.T::setRefConfig(
                    toEnum<qrnpublic::UD_REF>(source, "_setRefConfig", "source"), toValue(index));
            },
            "source"_a.none(), "type_idx"_a.none())
        .def(
            "_convertUDState",
            [](const T& d, nb::handle state) {
                return toPython(d.T::convertUDState(toValue(state)));
            },
            "state"_a.none())
        .def(
            "_transformFWState",
            [](const T& d, nb::handle value) {
                return toPython(d.T::transformState(toValue(value)));
            },
            "value"_a.none());
}

// A converter box's class on UDConverter: the service's construction arguments (positional),
// the trampoline, and the hooks bound with calls of the class's own version.
template <class T>
auto bindConverterBox(nb::module_& m, const char* name, const char* doc) {
    DeviceClassOptions<T> options;
    options.positionalOnly = true;
    auto cls =
        bindDeviceClass<T, ConverterTrampoline<T>, freqshift::UDConverter>(m, name, doc, options);
    bindConverterHooks<T>(cls);
    return cls;
}

}  // namespace quelvor::bindings
