#include "support/device_class.h"

#include "linkhub/common.h"
#include "linkhub/web.h"

namespace quelvor::bindings {

std::shared_ptr<linkhub::CommandLink> deviceLinkFromPy(nb::handle obj) {
    if (obj.is_none()) return nullptr;
    std::shared_ptr<linkhub::_webConn> web;
    if (nb::try_cast(obj, web, false) && web) return web;
    return connectionFromPy(obj);
}

nb::object deviceLinkToPy(const std::shared_ptr<linkhub::CommandLink>& link) {
    if (!link) return nb::none();
    if (auto* held = dynamic_cast<PyHeld*>(link.get())) return held->pyObject();
    if (auto web = std::dynamic_pointer_cast<linkhub::_webConn>(link)) return nb::cast(web);
    if (auto conn = std::dynamic_pointer_cast<linkhub::DevConnection>(link)) return nb::cast(conn);
    return nb::none();
}

std::optional<qrnpublic::DevInterface> deviceInterfaceArg(nb::handle h) {
    if (h.is_none()) return std::nullopt;
    return toEnum<qrnpublic::DevInterface>(h, "Device", "interface");
}

DeviceArgs deviceArgs(const char* cls, nb::handle sn, nb::handle address, nb::handle devType,
                      nb::handle connection, nb::handle interface) {
    DeviceArgs a;
    a.sn = requireText(sn, cls, "sn");
    a.address = requireText(address, cls, "address");
    a.devtype = nb::isinstance<nb::int_>(devType) ? nb::cast<std::int64_t>(devType)
                                                  : nb::cast<std::int64_t>(nb::int_(devType));
    a.link = deviceLinkFromPy(connection);
    a.interface = deviceInterfaceArg(interface);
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
