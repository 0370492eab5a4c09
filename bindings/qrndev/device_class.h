// Binding of a device family written in C++: the Python constructor takes what the service
// passes (serial number, address, device type, connection, optionally the interface), builds the
// object and runs its second construction phase (Device::init), so the command table comes from
// the family's initDevCmd. Everything of the device base (entries callable by key, _cmd_list,
// sn, connection, the send routine) is inherited from the bound Device.
//
//     bindDeviceClass<Strell>(m, "Strell", "Beamformer box core.")
//         .def("queryHWVer", [](Strell& s) { return s.Strell::queryHWVer(); });
//
// The family's constructor must take (std::string sn, std::string address, std::int64_t devtype,
// std::shared_ptr<linkhub::CommandLink> connection, std::optional<qrnpublic::DevInterface>).
// A family registers its device types from its module's init function:
//     qrndev::registerDevClass(QRNDevType::DEV_TAVLO_28A, "quelvor.qrndev.modules.arraycard",
//                              "Tavlo28A");
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>

#include "qrndev/device.h"
#include "support/coerce.h"

namespace quelvor::bindings {

namespace nb = nanobind;

// The connection object a script or the link service hands to a device constructor.
std::shared_ptr<linkhub::CommandLink> deviceLinkFromPy(nb::handle connection);
// The device type number of a constructor argument (an int, a QRNDevType member, a number).
std::int64_t deviceTypeFromPy(nb::handle devType);
std::optional<qrnpublic::DevInterface> deviceInterfaceFromPy(nb::handle interface);

template <class T>
nb::class_<T, qrndev::Device> bindDeviceClass(nb::handle scope, const char* name,
                                              const char* doc = nullptr) {
    using namespace nb::literals;
    nb::class_<T, qrndev::Device> cls(scope, name, doc);
    cls.def(
        "__init__",
        [](nb::pointer_and_handle<T> v, nb::handle sn, nb::handle address, nb::handle dev_type,
           nb::handle connection, nb::handle interface) {
            new (v.p) T(requireText(sn, "__init__", "sn"),
                        requireText(address, "__init__", "address"), deviceTypeFromPy(dev_type),
                        deviceLinkFromPy(connection), deviceInterfaceFromPy(interface));
            // The second phase may call back into bound operations of the object.
            nb::inst_mark_ready(v.h);
            v.p->init();
        },
        "sn"_a.none(), "address"_a.none(), "dev_type"_a.none(), "connection"_a.none(),
        "interface"_a.none() = nb::none());
    return cls;
}

}  // namespace quelvor::bindings
