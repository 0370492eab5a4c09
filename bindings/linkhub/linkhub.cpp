// LinkHub, the link service of local mode, and the multi-panel status enumeration.
#include "linkhub/linkhub.h"

#include "linkhub/common.h"

namespace quelvor::bindings {

using linkhub::LinkHub;
using qrnpublic::DevInterface;
using support::Value;

namespace {

std::optional<Value> optionalArg(const nb::args& args, std::size_t i) {
    if (args.size() <= i) return std::nullopt;
    return toValue(args[i]);
}

}  // namespace

QUELVOR_BIND(order::linkhubService, "linkhub") {
    nb::enum_<linkhub::_QNC_STAT> qnc = bindEnum<linkhub::_QNC_STAT>(m);
    // The text form of a status item is its name in lower case ("pdet"), the key it has in the
    // operating-status record.
    qnc.attr("__str__") = nb::cpp_function(
        [](nb::handle member) {
            nb::object name = member.attr("name");
            return name.attr("lower")();
        },
        nb::is_method());

    nb::class_<LinkHub> hub(m, "LinkHub", nb::dynamic_attr());
    hub.def(
           "__init__",
           [](LinkHub* self, nb::handle log_path, nb::handle /*disconnect_callback*/) {
               std::optional<std::string> path;
               if (!log_path.is_none())
                   path = nb::cast<std::string>(nb::module_::import_("os").attr("fspath")(log_path));
               new (self) LinkHub(path);
           },
           "log_path"_a.none() = nb::none(), "disconnect_callback"_a.none() = nb::none())
        .def("queryVer", &LinkHub::queryVer)
        .def(
            "scanDevices",
            [](LinkHub& h, nb::handle scanMode, nb::handle interface) {
                auto iface = toEnum<DevInterface>(interface, "scanDevices", "interface");
                return h.scanDevices(toValue(scanMode), iface);
            },
            "scanMode"_a.none() = pyEnumMember(support::infoOf<commonkit::ScanMode>(), 0),
            "interface"_a.none() = pyEnumMember(support::infoOf<DevInterface>(), 1))
        .def(
            "getDeviceInterface",
            [](LinkHub& h, nb::handle sn) {
                return pyEnumMember(support::infoOf<DevInterface>(),
                                    static_cast<int>(h.getDeviceInterface(requireText(sn, "getDeviceInterface", "sn"))));
            },
            "sn"_a.none())
        .def(
            "connectDevice",
            [](LinkHub& h, nb::handle sn, nb::handle address, nb::handle interface) {
                std::string addr = address.is_none() ? std::string() : nb::cast<std::string>(nb::str(address));
                return h.connectDevice(requireText(sn, "connectDevice", "sn"), addr, toValue(interface));
            },
            "sn"_a.none(), "address"_a.none(), "interface"_a.none())
        .def(
            "disConnDevice", [](LinkHub& h, nb::handle sn) { return h.disConnDevice(nb::cast<std::string>(nb::str(sn))); },
            "sn"_a.none())
        .def(
            "sendDevice",
            [](LinkHub& h, nb::handle sn, nb::args args) {
                if (args.size() < 1)
                    throw TypeError("sendCmd() missing 1 required positional argument: 'cmd'");
                if (args.size() > 3)
                    throw TypeError("sendCmd() takes from 2 to 4 positional arguments but " +
                                    std::to_string(args.size() + 1) + " were given");
                return h.sendDevice(nb::cast<std::string>(nb::str(sn)), toValue(args[0]), optionalArg(args, 1),
                                    optionalArg(args, 2));
            },
            "sn"_a.none(), "args"_a)
        .def(
            "getCommState", [](LinkHub& h, nb::handle sn) { return h.getCommState(nb::cast<std::string>(nb::str(sn))); },
            "sn"_a.none())
        .def(
            "getDeviceConn", [](LinkHub& h, nb::handle sn) { return h.getDeviceConn(nb::cast<std::string>(nb::str(sn))); },
            "sn"_a.none())
        .def(
            "setConnParam",
            [](LinkHub& h, nb::handle sn, nb::handle timeout) {
                return h.setConnParam(nb::cast<std::string>(nb::str(sn)), toValue(timeout));
            },
            "sn"_a.none(), "timeout"_a.none())
        .def(
            "_getQNCStat", [](LinkHub& h, nb::handle sn) { return h._getQNCStat(nb::cast<std::string>(nb::str(sn))); },
            "sn"_a.none())
        .def(
            "_sendQNCCmd",
            [](LinkHub& h, nb::handle sn, nb::handle cmd) {
                return h._sendQNCCmd(nb::cast<std::string>(nb::str(sn)), toValue(cmd));
            },
            "sn"_a.none(), "cmd"_a.none())
        .def(
            "_sendPD",
            [](LinkHub& h, nb::handle sn, nb::handle cmd) {
                return h._sendPD(nb::cast<std::string>(nb::str(sn)), toValue(cmd));
            },
            "sn"_a.none(), "cmd"_a.none())
        .def(
            "_reInitPD", [](LinkHub& h, nb::handle sn) { return h._reInitPD(nb::cast<std::string>(nb::str(sn))); },
            "sn"_a.none())
        .def_static(
            "_LinkHub__updateScanResult",
            [](commonkit::RetType& ret_all, const commonkit::RetType& ret_target, nb::list dev_list) {
                support::List records;
                LinkHub::__updateScanResult(ret_all, ret_target, records);
                for (const Value& r : records) dev_list.append(toPython(r));
            },
            "ret_all"_a, "ret_target"_a, "dev_list"_a)
        .def_prop_ro("_LinkHub__scanner",
                     [](LinkHub& h) {
                         nb::dict d;
                         for (const auto& [iface, scanner] : h.scanners())
                             d[pyEnumMember(support::infoOf<DevInterface>(), static_cast<int>(iface))] =
                                 toPython(Value(support::ObjectPtr(scanner)));
                         return d;
                     })
        .def_prop_ro("_LinkHub__devConn",
                     [](LinkHub& h) {
                         nb::dict d;
                         for (const auto& [sn, conn] : h.connections())
                             d[nb::str(sn.c_str())] = toPython(Value(support::ObjectPtr(conn)));
                         return d;
                     })
        .def_prop_ro("_LinkHub__logger",
                     [](nb::handle) { return nb::module_::import_("logging").attr("getLogger")("Comm"); });
    hub.attr("_LinkHub__version") = LinkHub::__version;
}

}  // namespace quelvor::bindings
