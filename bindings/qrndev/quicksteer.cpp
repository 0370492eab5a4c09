// quelvor.qrndev.quicksteer: the fast-beam mix-in as scripts see it. StartEndEnum; the set-up
// wrapper _require_beam_pattern_setup, a decorator whose sequence runs in C++
// (quicksteer::withPatternSetup) around the wrapped operation; and QuickSteer, an abstract class
// (abc) with the six operations each device class supplies. The device class of the library
// that uses the mix-in (StrellDuo) is a C++ class on the device base: it is registered with
// QuickSteer, and the mix-in's own operations of QuickSteer are its bound ones (arraydual.cpp).
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include "qrndev/device.h"
#include "qrndev/quicksteer/quick_steer.h"
#include "support/binding.h"
#include "support/clock.h"
#include "support/coerce.h"
#include "support/device_lock_py.h"
#include "support/enums_py.h"
#include "support/errors.h"
#include "support/text_py.h"
#include "support/value_py.h"

namespace quelvor::bindings {

using namespace nb::literals;
using commonkit::RetPtr;
using commonkit::RetType;

std::string qualNameOf(nb::handle func);

namespace {

// An operation a device class must supply: calling the protocol's own raises
// NotImplementedError.
struct AbstractOperation {
    std::string name;
};

// One of the mix-in's own operations, as a device class of the library binds it: read through
// any object, a method of it.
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

// The pattern-storage commands of a device object that is not one of the library's fast-beam
// classes: its entries called by name, each giving a RetType; the device's settling time after
// the erase and the apply is waited here.
class PyPatternStorage : public quicksteer::PatternStorage {
public:
    explicit PyPatternStorage(nb::handle device) : device_(device) {}
    RetPtr setPatternStorage(bool on) override {
        return call("_setBeamPatternEnable", nb::str(on ? "1" : "0"));
    }
    RetPtr erasePatterns() override { return settled(call("_eraseBeamPattern", nb::handle())); }
    RetPtr applyPatterns() override {
        return settled(call("_applyBeamPatternToBFIC", nb::handle()));
    }

private:
    RetPtr call(const char* entry, nb::handle arg) {
        nb::object fn = device_.attr(entry);
        nb::object r = arg.is_valid() ? fn(arg) : fn();
        RetPtr ret;
        if (!nb::try_cast(r, ret, false) || !ret)
            throw TypeError(std::string(entry) + "() gave " + typeName(r) + ", not a RetType");
        return ret;
    }
    static RetPtr settled(RetPtr r) {
        support::Clock::sleep(quicksteer::kPatternSettleSeconds);
        return r;
    }
    nb::handle device_;
};

nb::object runWrapped(const PatternSetupOperation& w, nb::args args, nb::kwargs kwargs) {
    if (nb::len(args) == 0)
        throw TypeError(qualNameOf(w.func) + "() needs the device as its first argument");
    nb::handle device = args[0];
    // The storage sequence and the operation as one operation of the device.
    DeviceHold hold(device);
    qrndev::Device* dev = nullptr;
    quicksteer::QuickSteer* own = nullptr;
    if (nb::try_cast(device, dev, false) && dev) own = dynamic_cast<quicksteer::QuickSteer*>(dev);
    PyPatternStorage other(device);
    quicksteer::PatternStorage& storage =
        own ? static_cast<quicksteer::PatternStorage&>(*own) : other;
    // The wrapped operation's own answer goes back as it is; a RetType takes part in the
    // sequence's rule for failed closing steps.
    nb::object answer;
    RetPtr answered;
    RetPtr result = quicksteer::withPatternSetup(storage, [&]() -> RetPtr {
        answer = w.func(*args, **kwargs);
        if (nb::try_cast(answer, answered, false) && answered) return answered;
        answered = commonkit::okRet();
        return answered;
    });
    if (result == answered && answer.is_valid()) return answer;
    return nb::cast(result);
}

void copyIdentity(nb::handle wrapper, nb::handle func) {
    wrapper.attr("__wrapped__") = func;
    for (const char* name : {"__name__", "__qualname__", "__module__", "__doc__"})
        if (nb::hasattr(func, name)) wrapper.attr(name) = func.attr(name);
}

// The map of the eight fast-beam entries, read through any object as a method of it.
struct FbsCmdDict {};

}  // namespace

// The name a wrapped operation shows in messages.
std::string qualNameOf(nb::handle func) {
    if (nb::hasattr(func, "__name__")) return strOf(func.attr("__name__"));
    return strOf(nb::repr(func));
}

void bindQuicksteer(nb::module_& m) {
    bindEnum<quicksteer::StartEndEnum>(m, "Enum for start and end states.");

    nb::class_<AbstractOperation>(m, "_AbstractOperation", nb::dynamic_attr(),
                                  "An operation each fast-beam device class supplies (the "
                                  "dual-polarisation box: StrellDuo); called on the mix-in "
                                  "itself it raises NotImplementedError.")
        .def("__call__",
             [](const AbstractOperation& op, nb::args, nb::kwargs) -> nb::object {
                 throw NotImplementedError(op.name + " is supplied by the device class");
             })
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none() = nb::none());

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
        .def("__call__",
             [](const MixinOperation& op, nb::args args, nb::kwargs kwargs) {
                 // The mix-in's own upload is bound outside the device classes.
                 DeviceHold hold(nb::len(args) > 0 ? nb::handle(args[0]) : nb::handle(Py_None));
                 return op.func(*args, **kwargs);
             })
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none() = nb::none());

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
        .def("__call__", &runWrapped)
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none() = nb::none());

    // The abstract class: what a device class must supply, and the mix-in's state defaults.
    nb::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = "QuickSteer";
    ns["__doc__"] = "Abstract base class for managing fast beam operations.";
    ns["external_control_enabled"] = false;
    ns["_beam_pattern_mgr"] = nb::none();
    for (const char* name :
         {"_create_beam_pattern_mgr", "getFastBeamGain", "getFastBeamPattern", "setFastBeamGain",
          "setFastBeamPatternThetaPhi", "setFastBeamPatternAzEl"}) {
        nb::object op = nb::cast(AbstractOperation{name});
        op.attr("__isabstractmethod__") = true;
        op.attr("__name__") = name;
        ns[name] = op;
    }
    nb::class_<FbsCmdDict>(m, "_FbsCmdDict", nb::dynamic_attr(),
                           "The fast-beam entries of the command table, as a new map.")
        .def("__call__",
             [](const FbsCmdDict&, nb::handle) {
                 return toPython(support::Value(quicksteer::QuickSteer::fbsCmdDict()));
             })
        .def(
            "__get__",
            [](nb::handle self, nb::handle obj, nb::handle) { return bindToObject(self, obj); },
            "obj"_a.none(), "owner"_a.none() = nb::none());
    nb::object cmdDict = nb::cast(FbsCmdDict{});
    cmdDict.attr("__name__") = "_fbs_cmd_dict";
    ns["_fbs_cmd_dict"] = cmdDict;
    nb::object abcMeta = nb::module_::import_("abc").attr("ABCMeta");
    m.attr("QuickSteer") = abcMeta("QuickSteer", nb::make_tuple(), ns);
}

}  // namespace quelvor::bindings
