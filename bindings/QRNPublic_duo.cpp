// The public enumerations and records of the dual-polarisation box, added to quelvor.QRNPublic
// beside the shared ones: the enumerations from their C++ member tables, the two direction
// records as named tuples (built by position or name, taken apart in order, equal to a tuple
// of the same numbers) and the beamformer-IC configuration records as dataclasses (built by
// name; an unknown or missing field raises TypeError; a mode left out is an empty map).
#include "QRNPublic_duo.h"

#include <nanobind/stl/shared_ptr.h>

#include "QRNPublic_duo_py.h"
#include "support/binding.h"
#include "support/enums_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace quelvor::qrnpublic;

namespace {

nb::handle g_azEl;
nb::handle g_thetaPhi;

nb::object namedRecord(nb::module_& m, const char* name, const char* first, const char* second,
                       const char* doc) {
    nb::object cls = nb::module_::import_("collections")
                         .attr("namedtuple")(name, nb::make_tuple(first, second),
                                             nb::arg("module") = m.attr("__name__"));
    cls.attr("__doc__") = doc;
    m.attr(name) = cls;
    return cls;
}

// A dataclass of the given fields whose __module__ is the module's public name from the start,
// so that the methods dataclasses generates see the same module on every Python:
// make_dataclass takes module= from 3.12 on; before that, a __module__ in the class namespace
// gives the same class.
nb::object recordDataclass(nb::module_& dc, nb::module_& m, const char* name, nb::list fields) {
#if PY_VERSION_HEX >= 0x030C0000
    return dc.attr("make_dataclass")(name, fields, nb::arg("module") = m.attr("__name__"));
#else
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    return dc.attr("make_dataclass")(name, fields, nb::arg("namespace") = ns);
#endif
}

}  // namespace

// The Python record of a direction that a result carries.
nb::object angleRecordToPy(const AngleRecord& a) {
    nb::handle cls = a.kind == AngleRecord::Kind::AzEl ? g_azEl : g_thetaPhi;
    return cls(toPython(a.first), toPython(a.second));
}

nb::handle azElAngleType() {
    return g_azEl;
}

nb::handle thetaPhiAngleType() {
    return g_thetaPhi;
}

void bindQRNPublicDuo(nb::module_& m) {
    bindEnum<POLARIZATION_TYPE>(m,
                                "Polarisation of a dual-polarisation beam: one of the two, or "
                                "one synthesised from both.");
    bindEnum<POLAR_SYNTHESIS>(m,
                              "Phase of polarisation 2 against polarisation 1 in a synthesised "
                              "beam, in degrees.");
    bindEnum<FBSMode>(m, "Mode of fast beam steering under external control.");
    bindEnum<DUT_SYSTEM_STATE>(m, "System state of a device under test.");

    nb::object azEl = namedRecord(m, "AzElAngle", "azimuth", "elevation",
                                  "A direction as azimuth and elevation, in degrees.");
    nb::object thetaPhi = namedRecord(m, "ThetaPhiAngle", "theta", "phi",
                                      "A direction as theta and phi, in degrees.");
    g_azEl = azEl.release();
    g_thetaPhi = thetaPhi.release();
    registerObjectType([](nb::handle) { return support::ObjectPtr(); },
                       [](const support::ObjectPtr& o) -> nb::object {
                           if (auto* a = dynamic_cast<const AngleRecord*>(o.get()))
                               return angleRecordToPy(*a);
                           return {};
                       });

    nb::module_ dc = nb::module_::import_("dataclasses");
    const auto emptyMap = [&] {
        return dc.attr("field")(nb::arg("default_factory") =
                                    nb::module_::import_("builtins").attr("dict"));
    };
    nb::handle dictType = reinterpret_cast<PyObject*>(&PyDict_Type);
    nb::handle listType = reinterpret_cast<PyObject*>(&PyList_Type);
    nb::handle floatType = reinterpret_cast<PyObject*>(&PyFloat_Type);
    nb::list icFields;
    icFields.append(nb::make_tuple("enable", listType));
    icFields.append(nb::make_tuple("com_gain_db", floatType));
    icFields.append(nb::make_tuple("ele_gain_db", listType));
    icFields.append(nb::make_tuple("phase_deg", listType));
    nb::object icConfig = recordDataclass(dc, m, "BFICICConfig", icFields);
    icConfig.attr("__doc__") =
        "The configuration of one beamformer IC: element states, common gain (dB), element gains "
        "(dB) and element phases (degrees).";
    m.attr("BFICICConfig") = icConfig;
    nb::list modeFields;
    modeFields.append(nb::make_tuple("tx", dictType, emptyMap()));
    modeFields.append(nb::make_tuple("rx", dictType, emptyMap()));
    nb::object config = recordDataclass(dc, m, "BFICConfig", modeFields);
    config.attr("__doc__") =
        "Beamformer-IC configurations per RF mode: polarisation key ('pol_1', 'pol_2') to IC "
        "identifier to BFICICConfig.";
    m.attr("BFICConfig") = config;
}

}  // namespace quelvor::bindings
