// Binding a device family: a C++ class derived from qrndev::Device becomes a Python class in a
// few lines, with what every device class needs done once here:
//   - two-phase construction: Family(sn, address, dev_type, connection, interface=None) runs
//     the C++ constructors, then Device::init(), which builds the command table of the most
//     derived class (a Python subclass's _initDevCmd included) and calls onCreated();
//   - operations looked up by name: an entry of the command table (_cmd_list) is callable as
//     device.<key>(arg) through Device's __getattr__, which every family inherits;
//   - garbage-collector support: a script's connection that refers back to its device is
//     collected with it.
//
// Usage, in a family's binding file (bindings/qrndev/<family>.cpp):
//
//     void bindBeamformer(nb::module_& m) {
//         auto cls = bindDeviceClass<qrndev::Beamformer>(m, "Beamformer", "A beamformer box.");
//         cls.def("setBeam", [](qrndev::Beamformer& b, nb::handle beam) { ... });
//     }
//
// plus one entry {"qrndev.beamformer", &bindBeamformer} in bindings/module.cpp after
// "qrndev.device". The family's constructor takes the base's arguments (sn, address, devtype,
// connection, interface). Python subclasses of the family may replace _initDevCmd,
// _instanceInit and queryFWVer (DeviceTrampoline); a family with more such operations passes a
// trampoline of its own, derived from DeviceTrampoline<Family>, as Alias.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/trampoline.h>

#include <optional>
#include <string>
#include <type_traits>

#include "qrndev/device.h"
#include "support/binding.h"
#include "support/coerce.h"
#include "support/gc_py.h"
#include "support/text_py.h"

namespace quelvor::bindings {

// The core link of the connection object a script or the link service hands to a device
// constructor (None gives none), the device type number of a constructor argument (an int, a
// QRNDevType member, a number), and the interface argument (None, or a DevInterface member or
// its integer). Defined with the device base's binding.
std::shared_ptr<linkhub::CommandLink> deviceLinkFromPy(nb::handle connection);
std::int64_t deviceTypeFromPy(nb::handle devType);
std::optional<qrnpublic::DevInterface> deviceInterfaceFromPy(nb::handle interface);

// The constructor arguments of a device class, checked as the base's constructor checks them.
struct DeviceArgs {
    std::string sn;
    std::string address;
    std::int64_t devtype = 0;
    std::shared_ptr<linkhub::CommandLink> link;
    std::optional<qrnpublic::DevInterface> interface;
};
// cls names the class in TypeError messages ("Beamformer() argument 'sn' must be str").
DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle interface);

// An entry of a device's command table, looked up by its key on the device object (bound once,
// as _CommandEntry, with the device base).
struct CommandCall {
    nb::object device;
    std::string key;
};
// __getattr__ of a device: the command-table entry `name` as a CommandCall, or AttributeError.
nb::object deviceEntryByName(nb::handle self, const std::string& name);

// Garbage-collector slots of a device class: the instance dictionary and the connection.
template <class T>
int deviceTraverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (int rc = visitInstanceDict(self, visit, arg)) return rc;
    if (!nb::inst_ready(self)) return 0;
    return visitHeld(nb::inst_ptr<T>(self)->connection(), visit, arg);
}

template <class T>
int deviceClear(PyObject* self) {
    clearInstanceDict(self);
    if (nb::inst_ready(self)) nb::inst_ptr<T>(self)->setConnection(nullptr);
    return 0;
}

template <class T>
PyType_Slot* deviceTypeSlots() {
    static PyType_Slot slots[] = {{Py_tp_traverse, (void*)&deviceTraverse<T>},
                                  {Py_tp_clear, (void*)&deviceClear<T>},
                                  {0, nullptr}};
    return slots;
}

// Lets a Python subclass of a family replace the operations that the base calls through the
// most derived class (its _initDevCmd, _instanceInit and queryFWVer).
template <class T>
class DeviceTrampoline : public T {
public:
    NB_TRAMPOLINE(T, 3);

    void initDevCmd() override { NB_OVERRIDE_NAME("_initDevCmd", initDevCmd); }
    commonkit::RetPtr instanceInit(bool isCustomCalibration) override {
        NB_OVERRIDE_NAME("_instanceInit", instanceInit, isCustomCalibration);
    }
    commonkit::RetPtr queryFWVer() override { NB_OVERRIDE_NAME("queryFWVer", queryFWVer); }
    std::string typeName() const override { return pyTypeName_; }

    std::string pyTypeName_;
};

template <class T, class Alias = DeviceTrampoline<T>>
auto bindDeviceClass(nb::handle scope, const char* name, const char* doc = "") {
    static_assert(std::is_base_of_v<qrndev::Device, T>, "a device class derives from Device");
    using Class = std::conditional_t<std::is_same_v<Alias, T>, nb::class_<T, qrndev::Device>,
                                     nb::class_<T, qrndev::Device, Alias>>;
    Class cls(scope, name, nb::type_slots(deviceTypeSlots<T>()), doc);
    cls.def(
        "__init__",
        [name](nb::pointer_and_handle<T> v, nb::handle sn, nb::handle address, nb::handle devType,
               nb::handle connection, nb::handle interface) {
            DeviceArgs a = deviceArgs(name, sn, address, devType, connection, interface);
            if constexpr (!std::is_same_v<Alias, T>) {
                if (nb::inst_python_derived(v.h)) {
                    auto* p = new (v.p) Alias(std::move(a.sn), std::move(a.address), a.devtype,
                                              std::move(a.link), a.interface);
                    if constexpr (requires { p->pyTypeName_; })
                        p->pyTypeName_ = textOf(v.h.type().attr("__name__"));
                } else {
                    new (v.p) T(std::move(a.sn), std::move(a.address), a.devtype, std::move(a.link),
                                a.interface);
                }
            } else {
                new (v.p) T(std::move(a.sn), std::move(a.address), a.devtype, std::move(a.link),
                            a.interface);
            }
            // The second phase may call back into the object (a Python subclass's
            // _initDevCmd): it counts as built from here on.
            nb::inst_mark_ready(v.h);
            v.p->init();
        },
        nb::arg("sn").none(), nb::arg("address").none(), nb::arg("dev_type").none(),
        nb::arg("connection").none(), nb::arg("interface").none() = nb::none());
    // The family's own versions, called by name so that super() in a Python subclass reaches
    // them rather than the override again.
    cls.def("_initDevCmd", [](T& d) { d.T::initDevCmd(); })
        .def(
            "_instanceInit", [](T& d, nb::handle flag) { return d.T::instanceInit(truth(flag)); },
            nb::arg("is_custom_calibration").none() = false)
        .def("queryFWVer", [](T& d) { return d.T::queryFWVer(); });
    return cls;
}

}  // namespace quelvor::bindings
