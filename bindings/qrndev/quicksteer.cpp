// quelvor.qrndev.quicksteer: the fast-beam mix-in as scripts see it. StartEndEnum; the set-up
// wrapper _require_beam_pattern_setup, a decorator whose sequence runs in C++
// (quicksteer::withPatternSetup) around the wrapped operation; and QuickSteer, an abstract class
// with the six operations each device class supplies and the mix-in's own operations.
//
// QuickSteer is a plain class (its metaclass is type), so that a script's device class can
// derive from Device, whose metaclass is nanobind's, and QuickSteer together; abc's metaclass
// would conflict with nanobind's, which cannot be derived from. Like abc, the class computes the
// abstract operations of each subclass when it is made (__abstractmethods__, as abc computes
// them) and refuses to make an object of a class that still has some, with abc's own error
// (object.__new__ raises it for such a class). The library's device class StrellDuo is a C++
// class on the device base: QuickSteer is put among its bases (arraydual.cpp), so that it is a
// QuickSteer; its own operations are the C++ ones. On any other device object the mix-in's own
// operations run in C++ over the object's Python entries (ScriptFastBeam).
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/device.h"
#include "qrndev/duo_args.h"
#include "qrndev/quicksteer/quick_steer.h"
#include "support/binding.h"
#include "support/call_door_py.h"
#include "support/coerce.h"
#include "support/declared_def_py.h"
#include "support/device_class.h"
#include "support/device_lock_py.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/sequence_py.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using commonkit::RetPtr;
using commonkit::RetType;

namespace {

// An operation a device class must supply: calling the protocol's own raises
// NotImplementedError.
struct AbstractOperation {
    std::string name;
    const char* parameters;  // as declared: a call they do not take is refused first
};

// One of the mix-in's own operations, read through any object as a method of it.
struct MixinOperation {
    nb::object func;
};

// An operation wrapped by _require_beam_pattern_setup.
struct PatternSetupOperation {
    nb::object func;
};

nb::object bindToObject(nb::handle self, nb::handle obj) {
    if (obj.is_none()) return nb::borrow(self);
    return nb::module_::import_("types").attr("MethodType")(self, obj);
}

// The mix-in's own operations on a device object that is not one of the library's fast-beam
// classes (a script's device class, or any object with the entries): its entries called by
// name, each giving a RetType, its _reboot, and its external_control_enabled attribute. The
// device's settling time after the erase and the apply goes to the entry as its user_delay.
class ScriptFastBeam final : public quicksteer::FastBeamControl {
public:
    explicit ScriptFastBeam(nb::handle device) : device_(device) {}

protected:
    linkhub::Reply sendFastBeamEntry(std::string_view key, std::optional<std::string_view> argument,
                                     double userDelay) override {
        nb::list args;
        if (argument) args.append(nb::str(argument->data(), argument->size()));
        nb::dict kwargs;
        if (userDelay > 0) kwargs["user_delay"] = nb::float_(userDelay);
        return linkhub::Reply::fromRet(*callWith(key, nb::tuple(args), kwargs));
    }
    RetPtr rebootDevice() override { return callWith("_reboot", nb::tuple(), nb::dict()); }
    void keepExternalControl(bool enabled) override {
        externalControlEnabled = enabled;
        nb::setattr(device_, "external_control_enabled", nb::bool_(enabled));
    }

private:
    RetPtr callWith(std::string_view entry, const nb::tuple& args, const nb::dict& kwargs) {
        const std::string name(entry);
        nb::object r = device_.attr(name.c_str())(*args, **kwargs);
        RetPtr ret;
        if (!nb::try_cast(r, ret, false) || !ret)
            throw TypeError(name + "() gave " + typeName(r) + ", not a RetType");
        return ret;
    }
    nb::handle device_;
};

// Runs a mix-in operation on a device object, as one operation of the device: the library's
// fast-beam classes in C++ on themselves, any other object through ScriptFastBeam.
template <class F>
nb::object onDevice(nb::handle device, F&& operation) {
    DeviceHold hold(device);
    qrndev::Device* dev = nullptr;
    if (nb::try_cast(device, dev, false) && dev)
        if (auto* own = dynamic_cast<quicksteer::QuickSteer*>(dev))
            return nb::cast(operation(static_cast<quicksteer::FastBeamControl&>(*own)));
    ScriptFastBeam script(device);
    return nb::cast(operation(static_cast<quicksteer::FastBeamControl&>(script)));
}

nb::object runWrapped(const PatternSetupOperation& w, nb::args args, nb::kwargs kwargs) {
    // Without the device, the operation refuses the call in its own words.
    if (nb::len(args) == 0) return w.func(*args, **kwargs);
    // The wrapped operation's own answer goes back as it is; a RetType takes part in the
    // sequence's rule for failed closing steps.
    nb::object answer;
    RetPtr answered;
    nb::object result = onDevice(args[0], [&](quicksteer::FastBeamControl& storage) {
        return quicksteer::withPatternSetup(storage, [&]() -> RetPtr {
            answer = w.func(*args, **kwargs);
            if (nb::try_cast(answer, answered, false) && answered) return answered;
            answered = commonkit::okRet();
            return answered;
        });
    });
    if (nb::cast<RetPtr>(result) == answered && answer.is_valid()) return answer;
    return result;
}

void copyIdentity(nb::handle wrapper, nb::handle func) {
    wrapper.attr("__wrapped__") = func;
    for (const char* name : {"__name__", "__qualname__", "__module__", "__doc__"})
        if (nb::hasattr(func, name)) wrapper.attr(name) = func.attr(name);
}

// The map of the eight fast-beam entries, read through any object as a method of it.
struct FbsCmdDict {};

// ---- the abstract class ----------------------------------------------------------------------

// The __new__ of a class that had abstract operations when it was made: for a class that still
// has some, abc's TypeError; for a subclass that supplies them all, the next __new__ of the
// class's order after these makes the object. Kept for the interpreter's life.
PyObject* g_abstractNew = nullptr;

// abc's refusal of an abstract class, as the interpreter words it: object.__new__ raises it for
// a plain class of the same name and abstract operations (it refuses to make an object of a
// class on a bound base at all).
[[noreturn]] void refuseAbstract(nb::handle cls, nb::handle objectNew) {
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::object standIn = builtins.attr("type")(cls.attr("__name__"), nb::tuple(), nb::dict());
    nb::setattr(standIn, "__abstractmethods__", cls.attr("__abstractmethods__"));
    objectNew(standIn);
    throw TypeError("Can't instantiate abstract class " + strOf(cls.attr("__name__")));
}

nb::object abstractNew(nb::handle cls, nb::args args, nb::kwargs kwargs) {
    nb::object objectNew =
        nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__");
    if (PyType_HasFeature(reinterpret_cast<PyTypeObject*>(cls.ptr()), Py_TPFLAGS_IS_ABSTRACT))
        refuseAbstract(cls, objectNew);
    for (nb::handle k : nb::borrow<nb::tuple>(cls.attr("__mro__"))) {
        PyObject* own = PyDict_GetItemWithError(reinterpret_cast<PyTypeObject*>(k.ptr())->tp_dict,
                                                nb::str("__new__").ptr());
        if (!own) {
            if (PyErr_Occurred()) throw nb::python_error();
            continue;
        }
        if (own == g_abstractNew) continue;
        nb::object next = k.attr("__new__");
        // object.__new__ takes the class alone once a class has a __new__ of its own.
        if (next.is(objectNew)) return next(cls);
        return next(cls, *args, **kwargs);
    }
    return objectNew(cls);
}

// QuickSteer.__init_subclass__: the abstract operations of the new class as abc computes them
// (those of its namespace, and each base's that the class still resolves to an abstract one),
// kept as __abstractmethods__; a class with some makes no objects.
void initSubclass(nb::handle quickSteer, nb::handle cls, nb::kwargs kwargs) {
    nb::module_ builtins = nb::module_::import_("builtins");
    builtins.attr("super")(quickSteer, cls).attr("__init_subclass__")(**kwargs);
    const auto isAbstract = [](nb::handle value) {
        return truth(nb::getattr(value, "__isabstractmethod__", nb::bool_(false)));
    };
    nb::set abstracts;
    nb::handle ns = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict;
    for (auto [name, value] : DictItems(ns))  // a value's attribute look-up may change ns
        if (isAbstract(value)) abstracts.add(name);
    for (nb::handle base : nb::borrow<nb::tuple>(cls.attr("__bases__")))
        for (nb::handle name : nb::getattr(base, "__abstractmethods__", nb::tuple()))
            if (isAbstract(nb::getattr(cls, name, nb::none()))) abstracts.add(name);
    nb::setattr(cls, "__abstractmethods__", builtins.attr("frozenset")(abstracts));
    if (nb::len(abstracts) > 0 && !nb::borrow<nb::dict>(ns).contains("__new__"))
        nb::setattr(cls, "__new__", nb::handle(g_abstractNew));
}

// The mix-in's own operations, each a function of the device object, named in the mix-in's
// place ("QuickSteer.getFastParallelMode") and given the door, so that a wrong call is refused
// by its declared signature, whatever class the device is of.
void bindMixinOperations(nb::dict& ns, nb::handle operation, nb::handle place) {
    using quicksteer::FastBeamControl;
    using Plain = RetPtr (*)(FastBeamControl&);
    const auto add = [&](const char* name, nb::object func) {
        ns[name] = operation(doorApart(std::move(func)));
    };
    const auto addPlain = [&](const char* name, Plain op, const char* sig, const char* doc) {
        add(name,
            nb::cpp_function([op](nb::handle self) { return onDevice(self, op); }, nb::name(name),
                             nb::scope(place), "self"_a.none(), nb::sig(sig), doc));
    };
    addPlain(
        "getFastParallelMode", [](FastBeamControl& d) { return d.getFastParallelMode(); },
        "def getFastParallelMode(self) -> quelvor.commonkit.RetType",
        "Whether fast parallel mode is on (the entry _getExtCtrl). RetData (OK): a truth value. "
        "A failed entry gives its result as it is.");
    add("setFastParallelMode",
        nb::cpp_function(
            [](nb::handle self, nb::handle enable, nb::handle mode) {
                const bool on = truth(enable);
                const support::Value fbsMode = integerAsIs(mode);
                return onDevice(
                    self, [&](FastBeamControl& d) { return d.setFastParallelMode(on, fbsMode); });
            },
            nb::name("setFastParallelMode"), nb::scope(place), "self"_a.none(), "toEnable"_a.none(),
            "fbs_mode"_a.none() = toPython(support::Value(qrnpublic::FBSMode::FULL_GAIN_PHASE)),
            nb::sig("def setFastParallelMode(self, toEnable: bool, fbs_mode: "
                    "quelvor.QRNPublic.FBSMode | int = "
                    "quelvor.QRNPublic.FBSMode.FULL_GAIN_PHASE) -> quelvor.commonkit.RetType"),
            "Switches fast parallel mode on or off (toEnable by its truth value) in a "
            "fast-beam-steering mode (the entry _setExtCtrl); on success external_control_enabled "
            "follows. Returns OK; a failed entry gives its result as it is."));
    addPlain(
        "eraseFastBeamConfig", [](FastBeamControl& d) { return d.eraseFastBeamConfig(); },
        "def eraseFastBeamConfig(self) -> quelvor.commonkit.RetType",
        "Erases the fast-beam configuration stored on the device (the pattern-storage sequence "
        "around nothing). Returns OK, or the failing step's result.");
    // The mix-in's own upload, also on a class that replaces it (the box uploads its tables).
    addPlain(
        "syncFastBeamConfig",
        [](FastBeamControl& d) { return d.FastBeamControl::syncFastBeamConfig(); },
        "def syncFastBeamConfig(self) -> quelvor.commonkit.RetType",
        "The mix-in's own upload: the device reboots (the entry _reboot) inside the "
        "pattern-storage sequence. Returns the reboot's result, or the failing step's.");
}

// beam_pattern_mgr: the device's store, made by its _create_beam_pattern_mgr on the first read
// and kept in _beam_pattern_mgr (the library's fast-beam classes keep theirs in C++).
nb::object beamPatternMgr(nb::handle self) {
    qrndev::Device* dev = nullptr;
    if (nb::try_cast(self, dev, false) && dev)
        if (auto* own = dynamic_cast<quicksteer::QuickSteer*>(dev))
            return nb::cast(own->beamPatternMgr());
    nb::object mgr = nb::getattr(self, "_beam_pattern_mgr", nb::none());
    if (mgr.is_none()) {
        mgr = self.attr("_create_beam_pattern_mgr")();
        nb::setattr(self, "_beam_pattern_mgr", mgr);
    }
    return mgr;
}

}  // namespace

void bindQuicksteer(nb::module_& m) {
    bindEnum<quicksteer::StartEndEnum>(m, "Enum for start and end states.");

    nb::class_<AbstractOperation>(m, "_AbstractOperation", nb::dynamic_attr(),
                                  "An operation each fast-beam device class supplies (the "
                                  "dual-polarisation box: StrellDuo); called on the mix-in "
                                  "itself it raises NotImplementedError.")
        .def(
            "__call__",
            [](const AbstractOperation& op, nb::args args, nb::kwargs kwargs) -> nb::object {
                requireDeclaredShape(declaredDef(op.parameters, "QuickSteer." + op.name),
                                     args.ptr(), kwargs.ptr());
                throw NotImplementedError(op.name + " is supplied by the device class");
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def(
            "__get__",
            [](nb::handle_t<AbstractOperation> self, nb::handle obj, nb::handle) {
                return bindToObject(self, obj);
            },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    nb::class_<MixinOperation>(m, "_MixinOperation", nb::dynamic_attr(),
                               "An operation of the fast-beam mix-in.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<MixinOperation> v, nb::handle func) {
                new (v.p) MixinOperation{nb::borrow(func)};
                nb::inst_mark_ready(v.h);
                copyIdentity(v.h, func);
            },
            "func"_a.none())
        .def(
            "__call__",
            [](const MixinOperation& op, nb::args args, nb::kwargs kwargs) {
                return op.func(*args, **kwargs);
            },
            nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    nb::class_<PatternSetupOperation>(
        m, "_require_beam_pattern_setup", nb::dynamic_attr(),
        "Brackets a device operation with the device's pattern-storage commands: storage enable "
        "\"1\", erase, the operation, then storage enable \"0\" and apply in every case.")
        .def(
            "__init__",
            [](nb::pointer_and_handle<PatternSetupOperation> v, nb::handle func) {
                new (v.p) PatternSetupOperation{nb::borrow(func)};
                nb::inst_mark_ready(v.h);
                copyIdentity(v.h, func);
            },
            "func"_a.none())
        .def("__call__", &runWrapped, nb::sig("def __call__(self, /, *args, **kwargs) -> object"))
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    nb::class_<FbsCmdDict>(m, "_FbsCmdDict", nb::dynamic_attr(),
                           "The fast-beam entries of the command table, as a new map.")
        .def("__call__",
             [](const FbsCmdDict&, nb::handle) {
                 return toPython(support::Value(quicksteer::FastBeamControl::fbsCmdDict()));
             })
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none().sig("None") = nb::none());

    // The abstract class: what a device class must supply, the mix-in's state defaults and its
    // own operations.
    nb::module_ builtins = nb::module_::import_("builtins");
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "QuickSteer";
    ns["__doc__"] = "Abstract base class for managing fast beam operations.";
    ns["external_control_enabled"] = false;
    ns["_beam_pattern_mgr"] = nb::none();
    nb::list abstractNames;
    // The six operations a fast-beam device class supplies, with their declared parameters.
    const std::pair<const char*, const char*> abstractOps[] = {
        {"_create_beam_pattern_mgr", "(self) -> quelvor.qrndev.steerbank.SteerBank"},
        {"getFastBeamGain",
         "(self, rf_mode: quelvor.QRNPublic.RFMode, beam_id: int) -> quelvor.commonkit.RetType"},
        {"getFastBeamPattern", "(self, beam_id: int) -> quelvor.commonkit.RetType"},
        {"setFastBeamGain",
         "(self, rf_mode: quelvor.QRNPublic.RFMode, beam_id: int, enable: bool, com_gain: int = "
         "0, ele_gain: int = 0) -> quelvor.commonkit.RetType"},
        {"setFastBeamPatternThetaPhi",
         "(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> "
         "quelvor.commonkit.RetType"},
        {"setFastBeamPatternAzEl",
         "(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) -> "
         "quelvor.commonkit.RetType"},
    };
    for (const auto& [name, parameters] : abstractOps) {
        nb::object op = nb::cast(AbstractOperation{name, parameters});
        op.attr("__isabstractmethod__") = true;
        op.attr("__name__") = name;
        op.attr("__qualname__") = "QuickSteer." + std::string(name);
        declareSignature(op, parameters);
        ns[name] = op;
        abstractNames.append(name);
    }
    nb::object cmdDict = nb::cast(FbsCmdDict{});
    cmdDict.attr("__name__") = "_fbs_cmd_dict";
    ns["_fbs_cmd_dict"] = cmdDict;
    ns["beam_pattern_mgr"] = builtins.attr("property")(nb::cpp_function(
        &beamPatternMgr, nb::name("beam_pattern_mgr"), nb::is_method(),
        nb::scope(placeNamed(m.attr("__name__"), "QuickSteer")),
        nb::sig("def beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank"),
        "The device's pattern store, made by _create_beam_pattern_mgr on the first read and the "
        "same store from then on."));
    bindMixinOperations(ns, m.attr("_MixinOperation"),
                        placeNamed(m.attr("__name__"), "QuickSteer"));
    nb::object quickSteer = builtins.attr("type")("QuickSteer", nb::make_tuple(), ns);
    // Set on the script's classes that still have abstract operations, in the mix-in's name.
    g_abstractNew = builtins
                        .attr("staticmethod")(doorApart(nb::cpp_function(
                            &abstractNew, nb::name("__new__"), nb::scope(placeOf(quickSteer)))))
                        .release()
                        .ptr();
    nb::setattr(quickSteer, "__init_subclass__",
                builtins.attr("classmethod")(nb::cpp_function(
                    [q = quickSteer.ptr()](nb::handle cls, nb::kwargs kwargs) {
                        initSubclass(q, cls, kwargs);
                    },
                    nb::name("__init_subclass__"), nb::scope(placeOf(quickSteer)))));
    nb::setattr(quickSteer, "__abstractmethods__", builtins.attr("frozenset")(abstractNames));
    m.attr("QuickSteer") = quickSteer;
}

}  // namespace quelvor::bindings
