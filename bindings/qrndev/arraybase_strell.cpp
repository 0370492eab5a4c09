// quelvor._native.qrndev.arraybase, the device class Strell: the operations with the argument
// forms of the Python interface (members or integer values for enumerations, truth values for
// flags, exact integers for raw steps, lists where lists are asked for), the layout attributes a
// family class sets, and the configuration stores as nested dicts and lists (copies: a script
// reads them, or replaces a whole store).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>
#include <nanobind/trampoline.h>

#include <cmath>

#include "qrndev/arraybase/strell.h"
#include "qrndev/arraybase_tables.h"
#include "qrndev/device_py.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/enums_py.h"
#include "support/interrupt_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
namespace ab = arraybase;
using ab::Strell;
using commonkit::RetPtr;
using qrnpublic::RetCode;
using qrnpublic::RFMode;
using support::Value;

namespace {

class PyStrell : public Strell {
public:
    NB_TRAMPOLINE(Strell, 6);
    // A family's own method _initBF answers for the entry of that name; the entry itself is
    // reachable as an attribute too (the device base's __getattr__), so only a method that the
    // class defines counts.
    RetPtr initBF() override {
        if (!familyInitBF_) return Strell::initBF();
        nb::gil_scoped_acquire gil;
        return nb::cast<RetPtr>(self_.attr("_initBF")());
    }
    nb::handle self_;
    bool familyInitBF_ = false;
    void initDevCmd() override { NB_OVERRIDE_NAME("_initDevCmd", initDevCmd); }
    RetPtr instanceInit(bool isCustomCalibration) override {
        NB_OVERRIDE_NAME("_instanceInit", instanceInit, isCustomCalibration);
    }
    RetPtr queryFWVer() override { NB_OVERRIDE_NAME("queryFWVer", queryFWVer); }
    RetPtr getRFMode() override { NB_OVERRIDE_NAME("getRFMode", getRFMode); }
    bool getRFModeIsBase() const override { return false; }
    RetPtr setFastParallelMode(bool enable) override {
        NB_OVERRIDE_NAME("setFastParallelMode", setFastParallelMode, enable);
    }
    RetPtr getFastParallelMode() override {
        NB_OVERRIDE_NAME("getFastParallelMode", getFastParallelMode);
    }
    std::string typeName() const override { return pyTypeName_; }
    std::string pyTypeName_ = "Strell";
};

// ---- argument forms -----------------------------------------------------------------------

std::int64_t wholeNumber(nb::handle h, const char* func, const char* arg) {
    if (nb::isinstance<nb::bool_>(h) || nb::isinstance<nb::int_>(h))
        return nb::cast<std::int64_t>(h);
    if (nb::isinstance<nb::float_>(h))
        return static_cast<std::int64_t>(std::trunc(nb::cast<double>(h)));
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be a number, not " +
                    typeName(h));
}

std::int64_t exactInt(nb::handle h, const char* func, const char* arg) {
    if (nb::isinstance<nb::bool_>(h) || nb::isinstance<nb::int_>(h))
        return nb::cast<std::int64_t>(h);
    throw TypeError(std::string(func) + "() argument '" + arg + "' must be int, not " +
                    typeName(h));
}

nb::list requireList(nb::handle h, const char* func, const char* arg) {
    if (!nb::isinstance<nb::list>(h))
        throw TypeError(std::string(func) + "() argument '" + arg + "' must be list, not " +
                        typeName(h));
    return nb::borrow<nb::list>(h);
}

ab::GainList gainList(nb::handle h, const char* func, const char* arg) {
    ab::GainList g;
    for (nb::handle v : requireList(h, func, arg)) {
        g.values.push_back(toDouble(v, func, arg));
        g.isInt.push_back(nb::isinstance<nb::int_>(v) && !nb::isinstance<nb::bool_>(v));
    }
    return g;
}

// An RFMode member or value; a CellRFMode member stands for the RFMode of its name, and its
// STANDBY, which has no configuration, fails as the missing key of the stores.
RFMode rfMode(nb::handle h, const char* func) {
    if (auto cell = exactMember<qrnpublic::CellRFMode>(h)) {
        if (*cell == qrnpublic::CellRFMode::TX) return RFMode::TX;
        if (*cell == qrnpublic::CellRFMode::RX) return RFMode::RX;
        throw KeyError("STANDBY");
    }
    return toEnum<RFMode>(h, func, "mode");
}

// A POL member or its value as the flag value; none gives 0.
int polarOf(nb::handle h, const char* func) {
    if (h.is_none()) return 0;
    return static_cast<int>(toEnum<qrnpublic::POLARIZATION>(h, func, "polar"));
}

// ---- stores as Python data ----------------------------------------------------------------

nb::object number(double v, bool asInt) {
    if (asInt) return nb::int_(static_cast<std::int64_t>(v));
    return nb::float_(v);
}

nb::list channelGrid(const ab::ChannelGrid& g, bool ints) {
    nb::list chains;
    for (const auto& c : g) {
        nb::list ics;
        for (const auto& ic : c) {
            nb::list chs;
            for (double v : ic) chs.append(number(v, ints || v == std::trunc(v)));
            ics.append(chs);
        }
        chains.append(ics);
    }
    return chains;
}

nb::dict planeDict(const ab::PlaneConfig& p, bool ints) {
    nb::dict d;
    d["DISABLE"] = channelGrid(p.disable, true);
    d["PHASE"] = channelGrid(p.phase, ints);
    d["GAIN"] = channelGrid(p.gain, ints);
    nb::list com;
    for (const auto& c : p.comStep) {
        nb::list ics;
        for (double v : c) ics.append(nb::int_(static_cast<std::int64_t>(v)));
        com.append(ics);
    }
    d["COM_STEP"] = com;
    return d;
}

nb::object modeObject(const ab::ModeConfig& m, bool ints) {
    if (m.planes.size() == 1) return planeDict(m.planes[0], ints);
    nb::dict planes;
    for (std::size_t i = 0; i < m.planes.size(); ++i)
        planes[ab::kPlaneNames[i]] = planeDict(m.planes[i], ints);
    return planes;
}

nb::dict storeDict(const ab::ConfigStore& s, bool ints) {
    nb::dict d;
    if (!s.built()) return d;
    d["TX"] = modeObject(s.modes[0], ints);
    d["RX"] = modeObject(s.modes[1], ints);
    return d;
}

ab::ChannelGrid gridFrom(nb::handle h) {
    ab::ChannelGrid g;
    for (nb::handle c : h) {
        auto& chain = g.emplace_back();
        for (nb::handle ic : c) {
            auto& vals = chain.emplace_back();
            for (nb::handle v : ic) vals.push_back(toDouble(v, "config", "value"));
        }
    }
    return g;
}

ab::PlaneConfig planeFrom(nb::handle d) {
    ab::PlaneConfig p;
    p.disable = gridFrom(d["DISABLE"]);
    p.phase = gridFrom(d["PHASE"]);
    p.gain = gridFrom(d["GAIN"]);
    for (nb::handle c : d["COM_STEP"]) {
        auto& chain = p.comStep.emplace_back();
        for (nb::handle v : c) chain.push_back(toDouble(v, "config", "COM_STEP"));
    }
    return p;
}

ab::ModeConfig modeFrom(nb::handle d, int planes) {
    ab::ModeConfig m;
    if (planes > 1) {
        for (const char* name : ab::kPlaneNames) m.planes.push_back(planeFrom(d[name]));
    } else {
        m.planes.push_back(planeFrom(d));
    }
    return m;
}

// Writes the phases of converted configurations back into the caller's dicts.
void phasesBack(const ab::ModeConfig& m, nb::handle d, int planes) {
    for (std::size_t p = 0; p < m.planes.size(); ++p) {
        nb::handle plane = planes > 1 ? nb::handle(d[ab::kPlaneNames[p]]) : d;
        nb::object phase = plane["PHASE"];
        for (std::size_t c = 0; c < m.planes[p].phase.size(); ++c)
            for (std::size_t i = 0; i < m.planes[p].phase[c].size(); ++i)
                for (std::size_t j = 0; j < m.planes[p].phase[c][i].size(); ++j)
                    phase[nb::int_(c)][nb::int_(i)][nb::int_(j)] =
                        nb::int_(static_cast<std::int64_t>(m.planes[p].phase[c][i][j]));
    }
}

ab::ConfigStore storeFrom(const Strell& s, nb::handle d) {
    ab::ConfigStore st;
    if (nb::len(d) == 0) return st;
    st.modes.push_back(modeFrom(d["TX"], s.layout.numPolarization));
    st.modes.push_back(modeFrom(d["RX"], s.layout.numPolarization));
    return st;
}

nb::list tcList(const ab::TcConfig& tc) {
    nb::list chains;
    for (const auto& c : tc) {
        nb::list ics;
        for (const auto& ic : c)
            ics.append(nb::make_tuple(ic[0], ic[1], ic[2], ic[3]).attr("__iter__")());
        chains.append(ics);
    }
    // Lists of lists, as the stores hold them.
    nb::list out;
    for (nb::handle c : chains) {
        nb::list ics;
        for (nb::handle ic : c) ics.append(nb::list(ic));
        out.append(ics);
    }
    return out;
}

ab::TcConfig tcFrom(nb::handle h) {
    ab::TcConfig tc;
    for (nb::handle c : h) {
        auto& chain = tc.emplace_back();
        for (nb::handle ic : c) {
            ab::TcValues v{};
            std::size_t k = 0;
            for (nb::handle x : ic)
                if (k < 4) v[k++] = exactInt(x, "_TC_config", "value");
            chain.push_back(v);
        }
    }
    return tc;
}

std::vector<int> intList(nb::handle h, const char* what) {
    std::vector<int> out;
    for (nb::handle v : requireList(h, what, "value"))
        out.push_back(static_cast<int>(exactInt(v, what, "value")));
    return out;
}

// The managers of the calibstore module, made as the device's table loaders ask for them; a
// manager class the module does not have yet leaves the device without that table.
nb::object calibstoreClass(const char* name) {
    nb::object mod = nb::module_::import_("quelvor._native.qrndev.calibstore");
    return nb::hasattr(mod, name) ? nb::object(mod.attr(name)) : nb::object(nb::none());
}

void installTableMakers(Strell& s, nb::handle self) {
    s.makeCalibration = [&s, self]() -> std::shared_ptr<ab::CalibrationProvider> {
        nb::object cls = calibstoreClass("CalibrationTableManager");
        if (cls.is_none()) return nullptr;
        nb::object mgr = cls(s.sn(), self.attr("_freq"), self.attr("_getRFLayout"),
                             nb::arg("support_polar") = s.layout.numPolarization > 1,
                             nb::arg("is_web_mode") = s.isWebMode());
        return std::make_shared<PyCalibration>(mgr, self);
    };
    s.makeKit = [&s, self]() -> std::shared_ptr<ab::KitProvider> {
        nb::object cls = calibstoreClass("AAKitTableManager");
        if (cls.is_none()) return nullptr;
        nb::object support = nb::hasattr(self, "_supportDevTypes")
                                 ? nb::object(self.attr("_supportDevTypes"))
                                 : nb::object(nb::dict());
        nb::object mgr = cls(s.devtype(), s.layout.totalChannels(),
                             nb::arg("num_polar") = s.layout.numPolarization,
                             nb::arg("support_dev") = nb::list(support.attr("values")()),
                             nb::arg("is_web_mode") = s.isWebMode());
        return std::make_shared<PyKit>(mgr, self);
    };
    s.makeBeams = [&s, self]() -> std::shared_ptr<ab::BeamProvider> {
        nb::object cls = calibstoreClass("BeamPatternTableManager");
        if (cls.is_none()) return nullptr;
        nb::list checks;
        checks.append(self.attr("_checkBeam"));
        checks.append(self.attr("_checkIcChannelGain"));
        nb::object mgr =
            cls(s.sn(), s.devtype(), s.layout.beamStorageLimit, self.attr("_getRFLayout"), checks,
                nb::arg("is_web_mode") = s.isWebMode());
        return std::make_shared<PyBeams>(mgr, self);
    };
    s.tableError = [](const std::exception& e) -> RetPtr {
        const auto* pe = dynamic_cast<const nb::python_error*>(&e);
        if (!pe) return nullptr;
        nb::gil_scoped_acquire gil;
        nb::object cls = calibstoreClass("QRNTableDBError");
        if (cls.is_none() || !pe->matches(cls)) return nullptr;
        RetPtr r;
        return nb::try_cast(pe->value().attr("ret"), r) ? r : nullptr;
    };
    s.constructDefaultAAKit = [self]() -> RetPtr {
        return nb::cast<RetPtr>(self.attr("_constructDefaultAAKit")());
    };
}

// The table managers' operations that scripts call on the device: each one reads the manager
// from the device attribute at call time, so a reloaded table is the one that answers.
struct ForwardedTable {
    const char* attr;     // the device attribute that holds the manager
    const char* manager;  // its class in the calibstore module
    std::vector<const char*> names;
};

const ForwardedTable kForwarded[] = {
    {"_cali_mgt",
     "CalibrationTableManager",
     {"getFrequencyList", "checkCaliTableLocation", "queryCaliTableVer", "getDR", "getCOMDR",
      "getELEDR"}},
    {"_aakit_mgt",
     "AAKitTableManager",
     {"getAAKitList", "getAAKitInfo", "setAAKitInfo", "deleteAAKitInfo", "saveAAKitFile"}},
    {"_beam_mgt",
     "BeamPatternTableManager",
     {"getBeamIdStorage", "getBeamPattern", "setBeamPattern"}},
};

// Installs the forwarded operations on the class under the device base's custom-calibration
// guard; each shows the manager operation's name, help and module, as a wrapped function does.
// Returns the table as (attribute, manager class, names) entries; a manager class that the
// calibstore module does not offer yet has no entry.
nb::list installForwardedTables(nb::handle cls) {
    nb::object guard =
        nb::module_::import_("quelvor._native.qrndev.device").attr("deny_when_custom_calibration");
    nb::list table;
    for (const ForwardedTable& t : kForwarded) {
        nb::object manager = calibstoreClass(t.manager);
        if (manager.is_none()) continue;
        nb::list names;
        for (const char* name : t.names) {
            names.append(nb::str(name));
            nb::object target = manager.attr(name);
            const std::string attr = t.attr;
            nb::object forward = nb::cpp_function(
                [attr, name](nb::handle self, nb::args args, nb::kwargs kwargs) {
                    return self.attr(attr.c_str()).attr(name)(*args, **kwargs);
                },
                nb::name(name));
            nb::object shown = guard(forward);
            for (const char* key : {"__qualname__", "__module__", "__doc__"})
                shown.attr(key) = nb::getattr(target, key, nb::none());
            shown.attr("__wrapped__") = target;
            nb::setattr(cls, name, shown);
        }
        table.append(nb::make_tuple(nb::str(t.attr), manager, names));
    }
    return table;
}

template <class P, class Prov>
nb::object managerOf(const std::shared_ptr<Prov>& p) {
    auto* held = dynamic_cast<P*>(p.get());
    return held ? held->mgr : nb::none();
}

void constructAt(nb::pointer_and_handle<Strell> v, nb::args args) {
    if (nb::len(args) < 4 || nb::len(args) > 5)
        throw TypeError(
            "Strell() takes the positional arguments sn, address, dev_type, connection");
    std::string sn = requireText(args[0], "Strell", "sn");
    std::string address = requireText(args[1], "Strell", "address");
    const std::int64_t t = nb::cast<std::int64_t>(nb::int_(args[2]));
    auto link = linkFromPy(args[3]);
    auto iface = nb::len(args) == 5 ? interfaceOf(args[4]) : std::nullopt;
    if (nb::inst_python_derived(v.h)) {
        auto* p = new (v.p) PyStrell(std::move(sn), std::move(address), t, std::move(link), iface);
        p->pyTypeName_ = nb::cast<std::string>(v.h.type().attr("__name__"));
        p->self_ = v.h;
        p->familyInitBF_ = nb::hasattr(v.h.type(), "_initBF");
    } else {
        new (v.p) Strell(std::move(sn), std::move(address), t, std::move(link), iface);
    }
    nb::inst_mark_ready(v.h);
    installTableMakers(*v.p, v.h);
    v.p->init();
}

}  // namespace

void bindArraybaseStrell(nb::module_& m) {
    nb::class_<Strell, qrndev::Device, PyStrell> cls(m, "Strell", "Beamformer-box device core.");
    // The default plane argument of the channel, beam and read-back operations.
    const nb::object dual = toPython(Value(qrnpublic::POLARIZATION::DUAL));
    cls.def("__init__",
            [](nb::pointer_and_handle<Strell> v, nb::args args) { constructAt(v, args); })
        .def("_initDevCmd", [](Strell& s) { s.Strell::initDevCmd(); })
        .def(
            "_instanceInit",
            [](Strell& s, nb::handle f) { return s.Strell::instanceInit(truth(f)); },
            "is_custom_calibration"_a.none() = false)
        .def("_getRFLayout", &Strell::getRFLayout)
        .def("queryHWVer", [](Strell& s) { return s.Strell::queryHWVer(); })
        .def("queryMAC", &Strell::queryMAC)
        // ---- RF mode
        .def(
            "setRFMode",
            [](nb::handle self, nb::handle mode, nb::handle slots) -> RetPtr {
                Strell& s = nb::cast<Strell&>(self);
                std::int64_t value = 0;
                try {
                    if (nb::hasattr(mode, "value"))
                        value = nb::cast<std::int64_t>(mode.attr("value"));
                    else if (nb::isinstance<nb::int_>(mode))
                        value = nb::cast<std::int64_t>(mode);
                    // A CellRFMode member stays one; an integer is read as a CellRFMode value
                    // on a polarised device, else as an RFMode value.
                    std::optional<qrnpublic::CellRFMode> cell =
                        exactMember<qrnpublic::CellRFMode>(mode);
                    if (!cell && s.layout.numPolarization > 1 && !exactMember<RFMode>(mode))
                        cell = toEnum<qrnpublic::CellRFMode>(mode, "setRFMode", "mode");
                    std::optional<RFMode> plain;
                    if (!cell) plain = rfMode(mode, "setRFMode");
                    std::optional<std::int64_t> bits;
                    if (!slots.is_none()) {
                        requireList(slots, "setRFMode", "slots");
                        bits = nb::cast<std::int64_t>(self.attr("_convertDictToList")(slots));
                    }
                    if (plain) return s.setRFMode(*plain, bits);
                    const support::EnumInfo& info = support::infoOf<qrnpublic::CellRFMode>();
                    const std::string name = info.memberName(static_cast<int>(*cell));
                    const auto ic = support::infoOf<ab::ICMode>().valueOf(name);
                    if (!ic) throw ValueError("no IC mode named " + name);
                    return s.setRFModeAs(static_cast<ab::ICMode>(*ic), Value(*cell), name, bits);
                } catch (const nb::python_error& e) {
                    if (mustPassThrough(e)) throw;  // Ctrl-C in the script's conversion
                    return s.refuse(RetCode::ERROR_BF_RFMODE,
                                    "[Exception] Invalid RF mode: " + std::to_string(value));
                } catch (const std::exception& e) {
                    return s.refuse(RetCode::ERROR_BF_RFMODE,
                                    "[Exception] Invalid RF mode: " + std::to_string(value));
                }
            },
            "mode"_a.none(), "slots"_a.none() = nb::none())
        .def("getRFMode", [](Strell& s) { return s.Strell::getRFMode(); })
        .def(
            "_getICRFMode",
            [](Strell& s, nb::handle mode) {
                if (mode.is_none()) return toPython(Value(s.icRFMode(std::nullopt)));
                // A mode maps to the IC mode of the same name (CellRFMode.STANDBY included).
                if (nb::hasattr(mode, "name")) {
                    const auto name = nb::cast<std::string>(nb::str(mode.attr("name")));
                    if (auto v = support::infoOf<ab::ICMode>().valueOf(name))
                        return toPython(Value(static_cast<ab::ICMode>(*v)));
                    const std::int64_t value =
                        nb::hasattr(mode, "value")
                            ? nb::cast<std::int64_t>(nb::int_(mode.attr("value")))
                            : 0;
                    s.logger().error("Fail to convert RFMode(%d) to ICMode", value);
                    return toPython(Value(ab::ICMode::STANDBY));
                }
                return toPython(Value(s.icRFMode(rfMode(mode, "_getICRFMode"))));
            },
            "mode"_a.none() = nb::none())
        // ---- phase and addressing
        .def(
            "_phaseDegShift",
            [](Strell& s, nb::handle deg, nb::handle step, nb::handle divide) -> nb::object {
                const std::int64_t st = wholeNumber(step, "_phaseDegShift", "step");
                if (st < 1) {
                    s.logger().warning("Invalid step:%d", st);
                    return nb::int_(0);
                }
                if (!truth(divide)) {
                    if (nb::isinstance<nb::int_>(deg))
                        return nb::int_(ab::normalizePhase(nb::cast<std::int64_t>(deg)));
                    return nb::float_(ab::normalizePhase(toDouble(deg, "_phaseDegShift", "deg")));
                }
                return nb::int_(ab::snapPhase(toDouble(deg, "_phaseDegShift", "deg"), st));
            },
            "deg"_a.none(), "step"_a.none() = 5, "divide"_a.none() = true)
        .def(
            "_convertChainICCh",
            [](Strell& s, nb::handle channel, nb::handle board) {
                const auto m = s.convertChainICCh(exactInt(channel, "_convertChainICCh", "channel"),
                                                  exactInt(board, "_convertChainICCh", "board"));
                return std::make_tuple(m.addr.chain, m.addr.ic, m.addr.ch);
            },
            "channel"_a.none(), "board"_a.none())
        .def(
            "_convertBoard",
            [](Strell& s, nb::handle board) {
                const auto m = ab::mapBoard(s.layout, exactInt(board, "_convertBoard", "board"));
                return std::make_tuple(m.chain, m.ic);
            },
            "board"_a.none())
        .def("getBoardCount", &Strell::getBoardCount)
        .def(
            "getChannelCount",
            [](Strell& s, nb::handle in) { return s.getChannelCount(truth(in)); },
            "inBoard"_a.none() = false)
        // ---- chain commands and single fields
        .def(
            "_setChainConfig",
            [](Strell& s, nb::handle mode, nb::handle chain, nb::handle beamId,
               nb::handle configs) {
                const auto m = toEnum<ab::ICMode>(mode, "_setChainConfig", "mode");
                std::vector<ab::ModeConfig> owned;
                if (!configs.is_none())
                    for (nb::handle c : configs)
                        owned.push_back(modeFrom(c, s.layout.numPolarization));
                std::vector<const ab::ModeConfig*> ptrs;
                for (const auto& c : owned) ptrs.push_back(&c);
                return s.setChainConfig(
                    m, static_cast<int>(exactInt(chain, "_setChainConfig", "chain_idx")),
                    exactInt(beamId, "_setChainConfig", "beamId"), ptrs);
            },
            "mode"_a.none(), "chain_idx"_a.none(), "beamId"_a.none() = 0,
            "config_list"_a.none() = nb::none())
        .def(
            "_setDevConfig",
            [](Strell& s, nb::handle board, nb::handle channel, nb::handle field,
               nb::handle value) {
                const auto f = toEnum<ab::ChField>(field, "_setDevConfig", "field");
                const double v = nb::isinstance<nb::bool_>(value)
                                     ? (truth(value) ? 1 : 0)
                                     : toDouble(value, "_setDevConfig", "value");
                return s.setDevConfig(exactInt(board, "_setDevConfig", "board"),
                                      exactInt(channel, "_setDevConfig", "channel"), f, v,
                                      nb::cast<std::string>(nb::str(value)));
            },
            "board"_a.none(), "channel"_a.none(), "field"_a.none(), "value"_a.none())
        .def(
            "switchChannel",
            [](Strell& s, nb::handle channel, nb::handle disable, nb::handle board) {
                return s.switchChannel(wholeNumber(channel, "switchChannel", "channel"),
                                       truth(disable),
                                       wholeNumber(board, "switchChannel", "board"));
            },
            "channel"_a.none(), "disable"_a.none(), "board"_a.none() = -1)
        .def(
            "getChannelSwitch",
            [](Strell& s, nb::handle mode, nb::handle polar, nb::handle chain) {
                return s.getChannelSwitch(rfMode(mode, "getChannelSwitch"),
                                          wholeNumber(chain, "getChannelSwitch", "chain"),
                                          polarOf(polar, "getChannelSwitch"));
            },
            "mode"_a.none(), "polar"_a.none() = nb::none(), "chain"_a.none() = 1)
        .def(
            "setChannelPhaseStep",
            [](Strell& s, nb::handle channel, nb::handle step, nb::handle board) {
                const auto c = exactInt(channel, "setChannelPhaseStep", "channel");
                const auto st = exactInt(step, "setChannelPhaseStep", "phase_step");
                return s.setChannelPhaseStep(c, st,
                                             exactInt(board, "setChannelPhaseStep", "board"));
            },
            "channel"_a.none(), "phase_step"_a.none(), "board"_a.none() = -1)
        .def(
            "setChannelGainStep",
            [](Strell& s, nb::handle channel, nb::handle step, nb::handle board) {
                const auto c = exactInt(channel, "setChannelGainStep", "channel");
                const auto st = exactInt(step, "setChannelGainStep", "gain_step");
                return s.setChannelGainStep(c, st, exactInt(board, "setChannelGainStep", "board"));
            },
            "channel"_a.none(), "gain_step"_a.none(), "board"_a.none() = -1)
        .def(
            "setComGainStep",
            [](Strell& s, nb::handle step, nb::handle board) {
                const auto st = exactInt(step, "setComGainStep", "gain_step");
                return s.setComGainStep(st, exactInt(board, "setComGainStep", "board"));
            },
            "gain_step"_a.none(), "board"_a.none() = -1)
        // ---- gains and phases
        .def(
            "_setDeviceControl",
            [](Strell& s, nb::handle mode, nb::handle beamId, nb::handle refs) {
                const auto m = toEnum<ab::ICMode>(mode, "_setDeviceControl", "mode");
                const auto id = exactInt(beamId, "_setDeviceControl", "beamID");
                if (refs.is_none()) return s.setDeviceControl(m, id, nullptr);
                std::vector<ab::ModeConfig> owned;
                for (nb::handle c : refs) owned.push_back(modeFrom(c, s.layout.numPolarization));
                RetPtr r = s.setDeviceControl(m, id, &owned);
                std::size_t k = 0;
                for (nb::handle c : refs) phasesBack(owned[k++], c, s.layout.numPolarization);
                return r;
            },
            "mode"_a.none(), "beamID"_a.none() = 0, "refConfigList"_a.none() = nb::none())
        .def(
            "setChannelGainPhase",
            [](Strell& s, nb::handle channel, nb::handle gain, nb::handle phase, nb::handle polar,
               nb::handle board, nb::handle apply) {
                const int planes =
                    static_cast<int>(s.planesOf(polarOf(polar, "setChannelGainPhase")).size());
                const auto ch = wholeNumber(channel, "setChannelGainPhase", "channel");
                const auto b = wholeNumber(board, "setChannelGainPhase", "board");
                std::vector<double> g, p;
                if (ch == 0) {
                    for (nb::handle v : requireList(gain, "setChannelGainPhase", "gain_db"))
                        g.push_back(toDouble(v, "setChannelGainPhase", "gain_db"));
                    for (nb::handle v : requireList(phase, "setChannelGainPhase", "phase_deg"))
                        p.push_back(toDouble(v, "setChannelGainPhase", "phase_deg"));
                    const auto need =
                        static_cast<std::size_t>(s.layout.totalIcs() * s.layout.chPerIc * planes);
                    if (g.size() < need || p.size() < need)
                        throw IndexError("setChannelGainPhase() needs " + std::to_string(need) +
                                         " gains and phases");
                } else {
                    g.push_back(toDouble(gain, "setChannelGainPhase", "gain_db"));
                    p.push_back(toDouble(phase, "setChannelGainPhase", "phase_deg"));
                }
                return s.setChannelGainPhase(ch, g, p, b, truth(apply),
                                             polarOf(polar, "setChannelGainPhase"));
            },
            "channel"_a.none(), "gain_db"_a.none(), "phase_deg"_a.none(), "polar"_a.none() = dual,
            "board"_a.none() = -1, "applySetting"_a.none() = true)
        .def(
            "setIcChannelGain",
            [](Strell& s, nb::handle board, nb::handle chGain, nb::handle common, nb::handle polar,
               nb::handle apply) {
                const auto b = wholeNumber(board, "setIcChannelGain", "board");
                nb::list lists = requireList(chGain, "setIcChannelGain", "ch_gain");
                std::vector<ab::GainList> gains;
                if (b == 0) {
                    for (nb::handle l : lists)
                        gains.push_back(gainList(l, "setIcChannelGain", "ch_gain"));
                } else {
                    gains.push_back(gainList(lists, "setIcChannelGain", "ch_gain"));
                }
                const bool hasCommon = !common.is_none();
                const bool isList = nb::isinstance<nb::list>(common);
                std::vector<double> com;
                if (isList)
                    for (nb::handle v : common)
                        com.push_back(toDouble(v, "setIcChannelGain", "common_gain"));
                else if (hasCommon)
                    com.push_back(toDouble(common, "setIcChannelGain", "common_gain"));
                return s.setIcChannelGain(b, gains, com, hasCommon, isList, truth(apply),
                                          polarOf(polar, "setIcChannelGain"));
            },
            "board"_a.none(), "ch_gain"_a.none(), "common_gain"_a.none() = nb::none(),
            "polar"_a.none() = dual, "applySetting"_a.none() = true)
        .def(
            "getBeamGainList",
            [](Strell& s, nb::handle polar) {
                return s.getBeamGainList(polarOf(polar, "getBeamGainList"));
            },
            "polar"_a.none() = dual)
        .def(
            "getBeamPhaseList",
            [](Strell& s, nb::handle polar) {
                return s.getBeamPhaseList(polarOf(polar, "getBeamPhaseList"));
            },
            "polar"_a.none() = dual)
        .def(
            "_Strell__checkELEDR",
            [](Strell& s, nb::handle limit, nb::handle gain, nb::handle com) {
                ab::GainList g = gainList(gain, "__checkELEDR", "gain");
                if (auto bad = ab::checkEleDR(toDouble(limit, "__checkELEDR", "ele_limit"),
                                              g.values, !com.is_none(), g.repr()))
                    return s.refuse(RetCode::ERROR_BF_GAIN, *bad);
                return commonkit::okRet();
            },
            "ele_limit"_a.none(), "gain"_a.none(), "com_gain"_a.none() = nb::none())
        .def(
            "_Strell__getBeamAttr",
            [](Strell& s, nb::handle attr, nb::handle polar, nb::handle func) -> RetPtr {
                const std::string name = requireText(attr, "__getBeamAttr", "attr_name");
                const int pol = polarOf(polar, "__getBeamAttr");
                RetPtr r = name == "GAIN"    ? s.getBeamGainList(pol)
                           : name == "PHASE" ? s.getBeamPhaseList(pol)
                                             : nullptr;
                if (!r) return s.refuse(RetCode::ERROR_BF_BEAM, "exception");
                if (!r->ok() || func.is_none()) return r;
                // The stored values (gains as numbers, phases before snapping) of the plane that
                // polar names through the caller's conversion.
                const ab::ModeConfig* ui = s.uiConfig.mode(ab::icOf(*s.rfMode));
                const ab::PlaneConfig& plane =
                    ui->planes.at(s.layout.numPolarization > 1 && pol == 2 ? 1 : 0);
                const ab::ChannelGrid& grid = name == "GAIN" ? plane.gain : plane.phase;
                try {
                    nb::list out;
                    for (const auto& chain : grid)
                        for (const auto& ic : chain) {
                            nb::list vals;
                            for (double v : ic) vals.append(func(number(v, v == std::trunc(v))));
                            out.append(vals);
                        }
                    return commonkit::okRet(keepValue(out));
                } catch (const nb::python_error& e) {
                    if (mustPassThrough(e)) throw;  // Ctrl-C in the script's function
                    s.logger().exception(support::LogException::from(e), "");
                    return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "exception");
                }
            },
            "attr_name"_a.none(), "polar"_a.none(), "func"_a.none() = nb::none())
        .def(
            "_Strell__convertDictToList",
            [](Strell& s, nb::handle config, nb::handle func) -> RetPtr {
                try {
                    nb::list out;
                    for (std::size_t c = 0; c < s.layout.chainIcMap.size(); ++c)
                        for (int i = 0; i < s.layout.chainIcMap[c]; ++i) {
                            nb::list vals;
                            for (int ch = 0; ch < s.layout.chPerIc; ++ch)
                                vals.append(func(config[nb::int_(c)][nb::int_(i)][nb::int_(ch)]));
                            out.append(vals);
                        }
                    return commonkit::okRet(keepValue(out));
                } catch (const nb::python_error& e) {
                    if (mustPassThrough(e)) throw;  // Ctrl-C in the script's function
                    s.logger().exception(support::LogException::from(e), "");
                    return commonkit::makeRet(RetCode::ERROR_BF_BEAM, "exception");
                }
            },
            "config"_a.none(), "func"_a.none())
        .def(
            "_Strell__fillConfigData",
            [](Strell& s, nb::handle config, nb::handle data) {
                for (std::size_t c = 0; c < s.layout.chainIcMap.size(); ++c)
                    for (int i = 0; i < s.layout.chainIcMap[c]; ++i)
                        for (int ch = 0; ch < s.layout.chPerIc; ++ch)
                            config[nb::int_(c)][nb::int_(i)][nb::int_(ch)] = data;
            },
            "config"_a.none(), "data"_a.none())
        .def(
            "_Strell__setChannelParam",
            [](nb::handle self, nb::handle polar) -> RetPtr {
                Strell& s = nb::cast<Strell&>(self);
                RetPtr r = s.getRFMode();
                if (!r->ok()) return r;
                nb::object mode = toPython(r->RetData);
                nb::object ic = self.attr("_getICRFMode")(mode);
                if (nb::cast<std::int64_t>(ic.attr("value")) ==
                        static_cast<std::int64_t>(ab::ICMode::STANDBY) ||
                    !s.rfMode)
                    return s.refuse(RetCode::ERROR_METHOD_NOT_SUPPORT,
                                    "STANDBY mode not support to assign gain/phase");
                const ab::ModeConfig* ui = s.uiConfig.mode(ab::icOf(*s.rfMode));
                if (!ui || ui->planes.empty())
                    return s.refuse(RetCode::ERROR_BF_GAIN, "Device not initialised");
                // The entries are copies of the user store: the setters write the store itself.
                nb::dict configs;
                nb::object pol = nb::none();
                if (s.layout.numPolarization > 1) {
                    const int p = static_cast<int>(
                        toEnum<qrnpublic::POLARIZATION>(polar, "__setChannelParam", "polar"));
                    pol = toPython(Value(static_cast<qrnpublic::POLARIZATION>(p)));
                    for (std::size_t i = 0; i < ui->planes.size() && i < 2; ++i)
                        if (p & (1 << i))
                            configs[ab::kPlaneNames[i]] = planeDict(ui->planes[i], false);
                } else {
                    configs["NONE"] = planeDict(ui->planes[0], false);
                }
                return commonkit::okRet(keepValue(nb::make_tuple(mode, ic, pol, configs)));
            },
            "polar"_a.none())
        .def(
            "_Strell__showErrorMsg",
            [](Strell&, const RetPtr& r, const std::string& what) -> nb::object {
                RetPtr e = Strell::showErrorMsg(r, what);
                return e ? nb::cast(e) : nb::none();
            },
            "ret"_a, "func_msg"_a)
        // ---- checks
        .def(
            "_checkIcChannelGain",
            [](Strell& s, nb::handle mode, nb::handle board, nb::handle gain, nb::handle com,
               nb::handle polar) {
                const auto m = ab::icOf(rfMode(mode, "_checkIcChannelGain"));
                ab::GainList g = gainList(gain, "_checkIcChannelGain", "gain");
                std::optional<double> c;
                if (!com.is_none()) c = toDouble(com, "_checkIcChannelGain", "user_com_gain");
                RetPtr r = s.checkIcChannelGain(
                    m, static_cast<int>(exactInt(board, "_checkIcChannelGain", "board_idx")), g, c,
                    polarOf(polar, "_checkIcChannelGain"));
                if (r->ok()) r->RetData = keepValue(gain);  // the very list given
                return r;
            },
            "mode"_a.none(), "board_idx"_a.none(), "gain"_a.none(),
            "user_com_gain"_a.none() = nb::none(), "polar"_a.none() = nb::none())
        .def(
            "_checkCommonGain",
            [](Strell& s, nb::handle mode, nb::handle board, nb::handle com, nb::handle polar) {
                return s.checkCommonGain(
                    ab::icOf(rfMode(mode, "_checkCommonGain")),
                    static_cast<int>(exactInt(board, "_checkCommonGain", "board_idx")),
                    toDouble(com, "_checkCommonGain", "user_com_gain"),
                    polarOf(polar, "_checkCommonGain"));
            },
            "mode"_a.none(), "board_idx"_a.none(), "user_com_gain"_a.none(),
            "polar"_a.none() = nb::none())
        .def(
            "_checkDR",
            [](Strell& s, nb::handle mode, nb::handle gain, nb::handle polar) {
                return s.checkDR(ab::icOf(rfMode(mode, "_checkDR")),
                                 toDouble(gain, "_checkDR", "gain"), polarOf(polar, "_checkDR"));
            },
            "mode"_a.none(), "gain"_a.none(), "polar"_a.none() = nb::none())
        // ---- beams
        .def(
            "setBeamAngle",
            // The default plane argument is known by identity (a member is one object), which
            // spares the enumeration's value look-up on the steering path.
            [dualMember = dual.ptr()](Strell& s, nb::handle gain, nb::handle theta, nb::handle phi,
                                      nb::handle polar, nb::handle mode) {
                std::optional<RFMode> m;
                if (!mode.is_none()) m = rfMode(mode, "setBeamAngle");
                const double g = toDouble(gain, "setBeamAngle", "gain_db");
                const double t = toDouble(theta, "setBeamAngle", "theta");
                const double p = toDouble(phi, "setBeamAngle", "phi");
                const int planes = polar.ptr() == dualMember
                                       ? static_cast<int>(qrnpublic::POLARIZATION::DUAL)
                                       : polarOf(polar, "setBeamAngle");
                return s.setBeamAngle(g, t, p, m, planes);
            },
            "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none() = dual,
            "mode"_a.none() = nb::none())
        .def(
            "_checkBeam",
            [](Strell& s, nb::handle mode, nb::handle gain, nb::handle theta, nb::handle phi,
               nb::handle polar) {
                return s.checkBeam(
                    ab::icOf(rfMode(mode, "_checkBeam")), toDouble(gain, "_checkBeam", "gain_db"),
                    toDouble(theta, "_checkBeam", "theta"), toDouble(phi, "_checkBeam", "phi"),
                    polarOf(polar, "_checkBeam"));
            },
            "mode"_a.none(), "gain_db"_a.none(), "theta"_a.none(), "phi"_a.none(), "polar"_a.none())
        .def(
            "_convertAngleToPhaseMatrix",
            [](Strell& s, nb::handle theta, nb::handle phi) {
                ab::ChannelGrid g;
                RetPtr r = s.convertAngleToPhaseMatrix(
                    toDouble(theta, "_convertAngleToPhaseMatrix", "theta"),
                    toDouble(phi, "_convertAngleToPhaseMatrix", "phi"), g);
                if (r->ok()) r->RetData = keepValue(channelGrid(g, false));
                return r;
            },
            "theta"_a.none(), "phi"_a.none())
        .def(
            "_syncBeamPatternTable",
            [](Strell& s, nb::handle mode, nb::handle beamId, nb::handle step) {
                return s.syncBeamPatternTable(rfMode(mode, "_syncBeamPatternTable"),
                                              exactInt(beamId, "_syncBeamPatternTable", "beamId"),
                                              exactInt(step, "_syncBeamPatternTable", "step"));
            },
            "mode"_a.none(), "beamId"_a.none(), "step"_a.none())
        // ---- temperature compensation
        .def(
            "_constructDefaultTC",
            [](Strell& s, nb::handle perIc) {
                nb::list l = requireList(perIc, "_constructDefaultTC", "per_IC_config");
                if (nb::len(l) != 4)
                    throw ValueError("_constructDefaultTC() needs the four TC values of one IC");
                ab::TcValues v{};
                for (std::size_t k = 0; k < 4; ++k)
                    v[k] = exactInt(l[k], "_constructDefaultTC", "per_IC_config");
                s.constructDefaultTC(v);
            },
            "per_IC_config"_a.none())
        .def("queryTCEnable", &Strell::queryTCEnable)
        .def("queryTCConfig",
             [](Strell& s) {
                 RetPtr r = s.queryTCConfig();
                 if (r->ok()) r->RetData = keepValue(tcList(s.tcConfig));
                 return r;
             })
        .def("_checkTCConfig", &Strell::checkTCConfig)
        .def(
            "_setTCChainConfig",
            [](Strell& s, nb::handle chain) {
                return s.setTCChainConfig(exactInt(chain, "_setTCChainConfig", "chain_idx"));
            },
            "chain_idx"_a.none())
        .def("getTemperatureADC", &Strell::getTemperatureADC)
        // ---- fast parallel mode, device log, frequency
        .def(
            "setFastParallelMode",
            [](Strell& s, nb::handle on) { return s.Strell::setFastParallelMode(truth(on)); },
            "toEnable"_a.none())
        .def("getFastParallelMode", [](Strell& s) { return s.Strell::getFastParallelMode(); })
        .def(
            "exportDevLog",
            [](Strell& s, nb::handle folder) {
                return s.exportDevLog(nb::cast<std::string>(nb::str(folder)));
            },
            "export_folder"_a.none() = ".")
        .def("getOperatingFreq",
             [](Strell& s) {
                 return commonkit::okRet(s.freqIsInt ? Value(static_cast<std::int64_t>(s.freq))
                                                     : Value(s.freq));
             })
        // ---- attributes a family class sets
        .def_prop_rw(
            "_num_board", [](const Strell& s) { return s.layout.numBoard; },
            [](Strell& s, int v) { s.layout.numBoard = v; })
        .def_prop_rw(
            "_num_ic_per_board", [](const Strell& s) { return s.layout.icPerBoard; },
            [](Strell& s, int v) { s.layout.icPerBoard = v; })
        .def_prop_rw(
            "_num_channel_per_ic", [](const Strell& s) { return s.layout.chPerIc; },
            [](Strell& s, int v) { s.layout.chPerIc = v; })
        .def_prop_rw(
            "_num_channel_per_row", [](const Strell& s) { return s.layout.chPerRow; },
            [](Strell& s, int v) { s.layout.chPerRow = v; })
        .def_prop_rw(
            "_num_polarization", [](const Strell& s) { return s.layout.numPolarization; },
            [](Strell& s, int v) { s.layout.numPolarization = v; })
        .def_prop_rw(
            "_beam_storage_limit", [](const Strell& s) { return s.layout.beamStorageLimit; },
            [](Strell& s, int v) { s.layout.beamStorageLimit = v; })
        .def_prop_rw(
            "_beam_saving_count", [](const Strell& s) { return s.layout.beamSavingCount; },
            [](Strell& s, int v) { s.layout.beamSavingCount = v; })
        .def_prop_rw(
            "_chain_ic_map", [](const Strell& s) { return s.layout.chainIcMap; },
            [](Strell& s, nb::handle v) { s.layout.chainIcMap = intList(v, "_chain_ic_map"); })
        .def_prop_rw(
            "_ic_order", [](const Strell& s) { return s.layout.icOrder; },
            [](Strell& s, nb::handle v) { s.layout.icOrder = intList(v, "_ic_order"); })
        .def_prop_rw(
            "_TC_config_defalut", [](const Strell& s) { return tcList(s.tcDefault); },
            [](Strell& s, nb::handle v) { s.tcDefault = tcFrom(v); })
        .def_prop_rw(
            "_TC_config", [](const Strell& s) { return tcList(s.tcConfig); },
            [](Strell& s, nb::handle v) { s.tcConfig = tcFrom(v); })
        .def_prop_rw(
            "_dev_config", [](const Strell& s) { return storeDict(s.devConfig, true); },
            [](Strell& s, nb::handle v) { s.devConfig = storeFrom(s, v); })
        .def_prop_rw(
            "_ui_config", [](const Strell& s) { return storeDict(s.uiConfig, false); },
            [](Strell& s, nb::handle v) { s.uiConfig = storeFrom(s, v); })
        .def_prop_rw(
            "_freq", [](const Strell& s) -> nb::object { return number(s.freq, s.freqIsInt); },
            [](Strell& s, nb::handle v) {
                s.freq = toDouble(v, "_freq", "value");
                s.freqIsInt = nb::isinstance<nb::int_>(v);
            })
        .def_prop_rw(
            "_aakit_name", [](const Strell& s) { return s.aakitName; },
            [](Strell& s, const std::string& v) { s.aakitName = v; })
        .def_prop_rw(
            "_rf_mode", [](const Strell& s) -> nb::object { return toPython(s.rfModeMember); },
            [](Strell& s, nb::handle v) {
                if (v.is_none()) {
                    s.storeRFMode(ab::ICMode::STANDBY, Value());
                } else if (auto cell = exactMember<qrnpublic::CellRFMode>(v)) {
                    const auto ic = support::infoOf<ab::ICMode>().valueOf(
                        support::infoOf<qrnpublic::CellRFMode>().memberName(
                            static_cast<int>(*cell)));
                    s.storeRFMode(static_cast<ab::ICMode>(ic.value_or(0)), Value(*cell));
                } else {
                    const RFMode m = rfMode(v, "_rf_mode");
                    s.storeRFMode(ab::icOf(m), Value(m));
                }
            },
            nb::arg("value").none())
        .def_prop_rw(
            "_cali_mgt", [](const Strell& s) { return managerOf<PyCalibration>(s.cali); },
            [](nb::handle self, nb::handle m) {
                Strell& s = nb::cast<Strell&>(self);
                s.cali =
                    m.is_none() ? nullptr : std::make_shared<PyCalibration>(nb::borrow(m), self);
            },
            nb::arg("value").none())
        .def_prop_rw(
            "_aakit_mgt", [](const Strell& s) { return managerOf<PyKit>(s.kit); },
            [](nb::handle self, nb::handle m) {
                Strell& s = nb::cast<Strell&>(self);
                s.kit = m.is_none() ? nullptr : std::make_shared<PyKit>(nb::borrow(m), self);
            },
            nb::arg("value").none())
        .def_prop_rw(
            "_beam_mgt", [](const Strell& s) { return managerOf<PyBeams>(s.beams); },
            [](nb::handle self, nb::handle m) {
                Strell& s = nb::cast<Strell&>(self);
                s.beams = m.is_none() ? nullptr : std::make_shared<PyBeams>(nb::borrow(m), self);
            },
            nb::arg("value").none())
        .def(
            "_loadCalibrationTable",
            [](Strell& s, nb::handle f) { return s.loadCalibrationTable(truth(f)); },
            "forceLoad"_a.none() = false)
        .def(
            "_loadAAKitTable", [](Strell& s, nb::handle f) { return s.loadAAKitTable(truth(f)); },
            "preLoad"_a.none() = false)
        .def(
            "_loadBeamPatternTable",
            [](Strell& s, nb::handle f, nb::handle sync) {
                return s.loadBeamPatternTable(truth(f), truth(sync));
            },
            "forceLoad"_a.none() = false, "syncToDev"_a.none() = false)
        .def(
            "setOperatingFreq",
            [](Strell& s, nb::handle freq) {
                return s.setOperatingFreq(
                    toDouble(freq, "setOperatingFreq", "freq"),
                    nb::isinstance<nb::int_>(freq) && !nb::isinstance<nb::bool_>(freq),
                    nb::cast<std::string>(nb::str(freq)));
            },
            "freq"_a.none())
        .def(
            "selectAAKit",
            [](Strell& s, nb::handle name) {
                return s.selectAAKit(nb::cast<std::string>(nb::str(name)));
            },
            "kitName"_a.none())
        .def_prop_rw(
            "_supportDevTypes",
            [](const Strell& s) {
                nb::dict d;
                for (std::int64_t t : s.supportDevTypes)
                    d[toPython(Value(static_cast<qrnpublic::QRNDevType>(t)))] = t;
                return d;
            },
            [](Strell& s, nb::handle d) {
                s.supportDevTypes.clear();
                for (nb::handle k : d)
                    s.supportDevTypes.push_back(nb::cast<std::int64_t>(nb::int_(d[k])));
            })
        .def_prop_rw(
            "_pre_load_table", [](const Strell& s) { return s.preLoadTable; },
            [](Strell& s, nb::handle v) { s.preLoadTable = truth(v); })
        .def_prop_rw(
            "_load_beam_table", [](const Strell& s) { return s.loadBeamTable; },
            [](Strell& s, nb::handle v) { s.loadBeamTable = truth(v); })
        .def_prop_rw(
            "_dump_max_bytes", [](const Strell& s) { return s.dumpLimits.maxBytes; },
            [](Strell& s, std::size_t v) { s.dumpLimits.maxBytes = v; })
        .def_prop_rw(
            "_dump_max_seconds", [](const Strell& s) { return s.dumpLimits.maxSeconds; },
            [](Strell& s, double v) { s.dumpLimits.maxSeconds = v; });
    m.attr("proxy_methods") = installForwardedTables(cls);
}

}  // namespace quelvor::bindings
