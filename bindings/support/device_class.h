// Binding a device family: a C++ class derived from qrndev::Device becomes a Python class in a
// few lines, with what every device class needs done once here:
//   - two-phase construction: Family(sn, address, devtype, connection, devinterface=None) runs
//     the C++ constructors, then Device::init(), which builds the command table of the most
//     derived class (a Python subclass's _initDevCmd included) and calls onCreated();
//   - the trampoline: a Python subclass may replace the operations the core calls through the
//     object (DeviceTrampoline: _initDevCmd, _instanceInit, queryFWVer; a family passes a
//     trampoline of its own, derived from DeviceTrampoline<Family>, for more);
//   - model classes: a family whose class declares `using Model = <record type>` takes a model
//     record at construction (the last constructor argument, a `const Model*`). Each model is a
//     Python subclass made by bindModelClass from its record; constructing it, or a script's
//     subclass of it, hands the record to the C++ constructor. No Python __init__ is involved;
//   - operations looked up by name: an entry of the command table (_cmd_list) is callable as
//     device.<key>(arg) through Device's __getattr__, which every family inherits;
//   - garbage-collector support: a script's connection that refers back to its device is
//     collected with it, and so is what the family holds from Python (DeviceClassOptions).
//
// Usage, in a family's binding file (bindings/qrndev/<family>.cpp):
//
//     void bindBeamformer(nb::module_& m) {
//         auto cls = bindDeviceClass<qrndev::Beamformer>(m, "Beamformer", "A beamformer box.");
//         cls.def("setBeam", [](qrndev::Beamformer& b, nb::handle beam) { ... });
//     }
//     void bindBeamformerModels(nb::module_& m) {   // one line per model record
//         nb::object base = m.attr("Beamformer");
//         bindModelClass(m, base, "Beamformer28", beamformerModel28(), "At 28 GHz.");
//     }
//
// plus one entry {"qrndev.beamformer", &bindBeamformer} in bindings/module.cpp after
// "qrndev.device". The family's constructor takes the base's arguments (sn, address, devtype,
// connection, devinterface) and, with a model type, the record.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/trampoline.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "qrndev/device.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/device_lock_py.h"
#include "support/doc_texts.h"
#include "support/gc_py.h"
#include "support/gil.h"
#include "support/text_py.h"

namespace quelvor::bindings {

// The core link of the connection object a script or the link service hands to a device
// constructor (None gives none), the device type number of a constructor argument (an int, a
// QRNDevType member, a number), and the devinterface argument (None, or a DevInterface member or
// its integer). Defined with the device base's binding.
std::shared_ptr<linkhub::CommandLink> deviceLinkFromPy(nb::handle connection);
std::int64_t deviceTypeFromPy(nb::handle devType);
std::optional<qrnpublic::DevInterface> deviceInterfaceFromPy(nb::handle devinterface);

// A text that a device keeps and sends as it is (its serial number, its address, its command
// ending): a str, refused as func's argument `arg` otherwise, that has a UTF-8 form; a lone
// surrogate raises the UnicodeEncodeError that str.encode() raises.
std::string deviceText(nb::handle h, const char* func, const char* arg);

// The constructor arguments of a device class, checked as the base's constructor checks them.
struct DeviceArgs {
    std::string sn;
    std::string address;
    std::int64_t devtype = 0;
    std::shared_ptr<linkhub::CommandLink> link;
    std::optional<qrnpublic::DevInterface> interface;
};
// cls names the class in TypeError messages ("Beamformer() argument 'sn' must be str"). The
// serial number and the address are kept and sent as they are: one that has no UTF-8 form (a lone
// surrogate) raises the UnicodeEncodeError of str.encode(), before anything is kept.
DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle devinterface);
// The declared parameters of a device class's constructor that takes its arguments by position
// only: the base's.
inline constexpr const char* kPositionalDeviceParameters =
    "(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: "
    "quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: "
    "quelvor.QRNPublic.DevInterface | None = None, /)";
// The same from positional arguments only: 4 or 5 of them, else CallShapeError naming cls's
// constructor with its declared parameters.
DeviceArgs positionalDeviceArgs(const char* cls, const char* parameters, const nb::args& args);

// An entry of a device's command table, looked up by its key on the device object (bound once,
// as _CommandEntry, with the device base).
struct CommandCall {
    nb::object device;
    std::string key;
};
// The keyword arguments of a command entry called by name with the arguments `args` (a tuple)
// and `kwargs` (a dict, or null): user_delay alone, the device's settling time after the command
// in seconds (any real number; None or none given: 0). A call an entry does not take (another
// keyword, more than one positional argument) is refused as a def of the entry's declared
// parameters (qrndev::kEntryParameters unless a family declares its own) named by the key refuses
// it (support/declared_def_py.h).
double entryUserDelay(const std::string& key, PyObject* args, PyObject* kwargs,
                      std::string_view parameters = qrndev::kEntryParameters);
// The declared call of a command entry: its parameters (qrndev::kEntryParameters unless a family
// declares its own) and its result,
// "(value: ... = None, /, *, user_delay: float = 0) -> quelvor.commonkit.RetType".
std::string entryCallSignature(std::string_view parameters = qrndev::kEntryParameters);
// Declares the typed signature of an operation that is a callable object rather than a bound
// function (so help() and inspect.signature() show its parameters' types as a bound function's
// nb::sig shows them): `parameters` as a def writes them, "(self, x: int) -> T", where
// quelvor.<module> names the extension's module of that name (bound before this call).
void declareSignature(nb::handle operation, const char* parameters);
// A device's command-table entry `name` as its family makes it (a CommandCall unless the
// family set a maker of its own), or AttributeError.
nb::object deviceEntryByName(nb::handle self, const std::string& name);
// The entry object of a family whose entries are not CommandCalls, for its devices and their
// subclasses' (set once, when the family is bound).
using EntryMaker = nb::object (*)(nb::handle self, const std::string& name);
void setEntryMaker(nb::handle familyType, EntryMaker maker);
// Every key that enters a command table becomes an attribute of the device base class: a
// descriptor that gives the entry of the object's own table (AttributeError when the table has
// none). A method or field of the same name, on the object's class or on the base, comes
// first, as does the object's own dictionary. So attribute look-up on devices stays the
// interpreter's own, with its fast method calls. Installs the key observer (with the device
// base's binding).
void installCommandKeyAttributes(nb::module_& m, nb::handle deviceBase);
// The interpreter's messages name a device class by its bare name ("'QuinselCell' object has
// no attribute 'x'"), as they name a class written in Python; repr and pickling are unchanged
// (they use the module and qualified name).
void useBareTypeName(nb::handle cls);
// The device whose command-table entry `name` is what obj.name gives, when that is certain
// without looking the name up: obj a device of the library's class, or of a script's subclass
// that leaves attribute look-up as it is (no __getattribute__ or __getattr__ of its own), whose
// family makes plain entries (no entry maker), with no attribute of that name on its class but
// the base's command key and none in its instance dictionary, and an entry of that name in its
// table. nullptr otherwise (the name is then looked up as Python does). With the GIL.
qrndev::Device* commandEntryTarget(PyObject* obj, PyObject* name);

// ---- model classes --------------------------------------------------------------------------

// The record of a model class (registered by bindModelClass) for a Python class: its own, or
// that of the nearest model class among its bases (a script's subclass of a model is that
// model); nullptr when none is. `tag` tells the record types apart.
const void* modelRecordOf(nb::handle type, const std::type_info& tag);
void registerModelClass(nb::handle type, const void* record, const std::type_info& tag);

template <class Record>
const Record* modelRecordOf(nb::handle type) {
    return static_cast<const Record*>(modelRecordOf(type, typeid(Record)));
}

// Makes the Python class `name` of a model: a subclass of `base` (the family's bound class or
// another model class) that carries `record` to the family's constructor. Sets it on `scope`
// and returns it. The record must outlive the interpreter (a constant of the family).
template <class Record>
nb::object bindModelClass(nb::handle scope, nb::handle base, const char* name, const Record& record,
                          const char* doc) {
    nb::dict ns;
    ns["__module__"] = scope.attr("__name__");
    ns["__qualname__"] = nb::str(name);
    ns["__doc__"] = nb::str(doc);
    nb::object cls = nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(base), ns);
    registerModelClass(cls, &record, typeid(Record));
    scope.attr(name) = cls;
    return cls;
}

// ---- options and collector support --------------------------------------------------------

template <class T>
struct DeviceClassOptions {
    // The constructor takes its arguments by position only; keyword arguments are refused.
    bool positionalOnly = false;
    // With positionalOnly: the constructor's declared parameters (help(), the stubs, and the
    // refusal of a call of another shape), and the family's own rule on the number of positional
    // arguments (throws when it is broken), checked before the base's.
    const char* parameters = kPositionalDeviceParameters;
    void (*checkArgCount)(std::size_t given) = nullptr;
    // What the family holds from Python besides the connection: visited and dropped by the
    // collector.
    int (*traverse)(const T&, visitproc, void*) = nullptr;
    void (*clear)(T&) = nullptr;
};

template <class T>
DeviceClassOptions<T>& deviceClassOptions() {
    static DeviceClassOptions<T> options;
    return options;
}

// Garbage-collector slots of a device class: the instance dictionary, the connection and what
// the family's options name.
template <class T>
int deviceTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (int rc = visitInstanceDict(self, visit, arg)) return rc;
    if (!nb::inst_ready(self)) return 0;
    const T& d = *nb::inst_ptr<T>(self);
    if (int rc = visitHeld(d.connection(), visit, arg)) return rc;
    if (auto* extra = deviceClassOptions<T>().traverse) return extra(d, visit, arg);
    return 0;
}

template <class T>
int deviceClear(PyObject* self) {
    clearInstanceDict(self);
    if (!nb::inst_ready(self)) return 0;
    T& d = *nb::inst_ptr<T>(self);
    d.setConnection(nullptr);
    if (auto* extra = deviceClassOptions<T>().clear) extra(d);
    return 0;
}

template <class T>
PyType_Slot* deviceTypeSlots() {
    static PyType_Slot slots[] = {{Py_tp_traverse, (void*)&deviceTraverse<T>},
                                  {Py_tp_clear, (void*)&deviceClear<T>},
                                  {0, nullptr}};
    return slots;
}

// ---- the trampoline -------------------------------------------------------------------------

// What a script's override of an operation answered, as the core takes it. A result operation
// must answer a RetType: anything else (None included) raises TypeError "<name>() must return
// a RetType, not <type>". Other kinds convert as nanobind converts them; an answer that does not
// convert raises TypeError naming the operation and what it answered.
commonkit::RetPtr overrideResult(nb::handle answer, const char* name);
[[noreturn]] void refuseOverrideAnswer(nb::handle answer, const char* name);

template <class R>
R overrideAnswer(nb::handle answer, const char* name) {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_same_v<R, commonkit::RetPtr>) {
        return overrideResult(answer, name);
    } else {
        try {
            return nb::cast<R>(answer);
        } catch (const nb::cast_error&) {
            refuseOverrideAnswer(answer, name);
        }
    }
}

// The look-up of a script's override of a trampoline's method (nanobind's ticket), with the
// interpreter taken through the exit gate: the ticket takes it by itself (PyGILState_Ensure)
// when the calling thread lacks it, so such a thread takes it first, in a Python scope, for
// the look-up's life (the library's own method then runs with it too).
class OverrideLookup {
public:
    OverrideLookup(const nb::detail::trampoline& t, const char* name, std::uint64_t hash)
        : ticket_(t, name, hash, false) {}
    // A script's class overrides the method.
    explicit operator bool() const { return ticket_.key.is_valid(); }
    // Calls the override (in the caller's Python scope).
    template <class... Args>
    nb::object call(Args&&... args) const {
        return nb::handle(ticket_.self).attr(ticket_.key)(std::forward<Args>(args)...);
    }

private:
    struct Attach {
        Attach() {
            if (!attachedThreadState()) scope.emplace();
        }
        std::optional<GilAcquire> scope;
    };
    Attach attach_;  // made before the ticket
    nb::detail::ticket ticket_;
};

// NB_OVERRIDE_NAME (nanobind/trampoline.h) whose look-up takes the interpreter through the exit
// gate (OverrideLookup) and whose call of a script's override runs in a Python scope
// (GilAcquire: the override is Python code the core runs, as a callback is), with the script's
// answer taken by overrideAnswer.
#define QUELVOR_OVERRIDE(name, func, ...)                                                    \
    using nb_ret_type = decltype(NBBase::func(__VA_ARGS__));                                 \
    ::quelvor::bindings::OverrideLookup nb_lookup(nb_trampoline, name,                       \
                                                  nanobind::detail::str_hash(name));         \
    if (nb_lookup) {                                                                         \
        ::quelvor::bindings::GilAcquire quelvorScope;                                        \
        return ::quelvor::bindings::overrideAnswer<nb_ret_type>(nb_lookup.call(__VA_ARGS__), \
                                                                name);                       \
    } else                                                                                   \
        return NBBase::func(__VA_ARGS__)

// Lets a Python subclass of a family replace the operations that the base calls through the
// most derived class (its _initDevCmd, _instanceInit and queryFWVer).
template <class T>
class DeviceTrampoline : public T {
public:
    NB_TRAMPOLINE(T);

    void initDevCmd() override { QUELVOR_OVERRIDE("_initDevCmd", initDevCmd); }
    commonkit::RetPtr instanceInit(bool isCustomCalibration) override {
        QUELVOR_OVERRIDE("_instanceInit", instanceInit, isCustomCalibration);
    }
    commonkit::RetPtr queryFWVer() override { QUELVOR_OVERRIDE("queryFWVer", queryFWVer); }
    std::string typeName() const override { return pyTypeName_; }

    // The attribute `name` of the object's class where a script's class defines it and the
    // library's classes do not (a hook that only families define), or an invalid object.
    nb::object scriptClassAttribute(const char* name) const {
        nb::object attr = nb::getattr(nb_trampoline.base().type(), name, nb::none());
        return attr.is_none() ? nb::object() : attr;
    }
    nb::handle self() const { return nb_trampoline.base(); }

    std::string pyTypeName_;
};

template <class T>
concept DeviceWithModel = requires { typename T::Model; };

// Base: the bound C++ class the family derives from (Device, or a bound family class whose
// operations the family inherits, as a variant of a family).
template <class T, class Alias = DeviceTrampoline<T>, class Base = qrndev::Device>
auto bindDeviceClass(nb::handle scope, const char* name, const char* doc = "",
                     DeviceClassOptions<T> options = {}) {
    static_assert(std::is_base_of_v<qrndev::Device, T>, "a device class derives from Device");
    static_assert(std::is_base_of_v<Base, T>, "a device class derives from its bound base");
    using Class = std::conditional_t<std::is_same_v<Alias, T>, nb::class_<T, Base>,
                                     nb::class_<T, Base, Alias>>;
    deviceClassOptions<T>() = options;
    Class cls(scope, name, nb::type_slots(deviceTypeSlots<T>()), doc);
    useBareTypeName(cls);
    // Both constructor forms end here: the C++ constructors (a Python subclass gets the
    // trampoline), then the second phase.
    const auto construct = [](nb::pointer_and_handle<T> v, DeviceArgs a) {
        auto make = [&](auto* tag) {
            using Made = std::remove_pointer_t<decltype(tag)>;
            if constexpr (DeviceWithModel<T>) {
                const auto* record = modelRecordOf<typename T::Model>(v.h.type());
                return new (v.p) Made(std::move(a.sn), std::move(a.address), a.devtype,
                                      std::move(a.link), a.interface, record);
            } else {
                return new (v.p) Made(std::move(a.sn), std::move(a.address), a.devtype,
                                      std::move(a.link), a.interface);
            }
        };
        if constexpr (!std::is_same_v<Alias, T>) {
            if (nb::inst_python_derived(v.h)) {
                Alias* p = make(static_cast<Alias*>(nullptr));
                if constexpr (requires { p->pyTypeName_; })
                    p->pyTypeName_ = textOf(v.h.type().attr("__name__"));
            } else {
                make(static_cast<T*>(nullptr));
            }
        } else {
            make(static_cast<T*>(nullptr));
        }
        // The second phase may call back into the object (a Python subclass's
        // _initDevCmd): it counts as built from here on.
        nb::inst_mark_ready(v.h);
        v.p->init();
    };
    if (options.positionalOnly) {
        cls.def(
            "__init__",
            [name, construct](nb::pointer_and_handle<T> v, nb::args args) {
                const DeviceClassOptions<T>& own = deviceClassOptions<T>();
                if (own.checkArgCount) own.checkArgCount(args.size());
                construct(v, positionalDeviceArgs(name, own.parameters, args));
            },
            nb::sig(("def __init__" + std::string(options.parameters) + " -> None").c_str()));
    } else {
        cls.def(
            "__init__",
            [name, construct](nb::pointer_and_handle<T> v, nb::handle sn, nb::handle address,
                              nb::handle devType, nb::handle connection, nb::handle devinterface) {
                construct(v, deviceArgs(name, sn, address, devType, connection, devinterface));
            },
            nb::arg("sn").none(), nb::arg("address").none(), nb::arg("devtype").none(),
            nb::arg("connection").none(), nb::arg("devinterface").none().sig("None") = nb::none());
    }
    // The family's own versions of the operations it declares, called by name so that super()
    // in a Python subclass reaches them rather than the override again (the base's binding
    // serves those the family does not declare).
    if constexpr (std::is_same_v<decltype(&T::initDevCmd), void (T::*)()>)
        cls.def("_initDevCmd", [](T& d) { d.T::initDevCmd(); });
    if constexpr (std::is_same_v<decltype(&T::instanceInit), commonkit::RetPtr (T::*)(bool)>)
        cls.def(
            "_instanceInit", [](T& d, nb::handle flag) { return d.T::instanceInit(truth(flag)); },
            nb::arg("is_custom_calibration").none().sig("False") = false);
    if constexpr (std::is_same_v<decltype(&T::queryFWVer), commonkit::RetPtr (T::*)()>)
        cls.def(
            "queryFWVer", [](T& d) { return d.T::queryFWVer(); },
            nb::sig("def queryFWVer(self) -> quelvor.commonkit.RetType"),
            "Asks the device for its firmware version and keeps it for the version checks. "
            "RetData (OK): the version text. " QUELVOR_DOC_ANY_LINK_FAILURE);
    return cls;
}

}  // namespace quelvor::bindings
