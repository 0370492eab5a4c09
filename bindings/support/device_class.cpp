#include "support/device_class.h"

#include "linkhub/common.h"

namespace quelvor::bindings {

DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle interface) {
    DeviceArgs a;
    a.sn = requireText(sn, cls, "sn");
    a.address = requireText(address, cls, "address");
    a.devtype = deviceTypeFromPy(devType);
    a.link = deviceLinkFromPy(connection);
    a.interface = deviceInterfaceFromPy(interface);
    return a;
}

nb::object deviceEntryByName(nb::handle self, const std::string& name) {
    auto& d = nb::cast<qrndev::Device&>(self);
    if (!d.cmdList().contains(name))
        throw AttributeError("'" + textOf(self.type().attr("__name__")) +
                             "' object has no attribute '" + name + "'");
    return nb::cast(CommandCall{nb::borrow(self), name});
}

}  // namespace quelvor::bindings
