// The serial-port scanner and connection, and the test hook that replaces the host's port list.
#include <nanobind/stl/tuple.h>

#include <tuple>
#include <vector>

#include "linkhub/common.h"
#include "linkhub/comport_conn.h"
#include "linkhub/comport_scanner.h"
#include "linkhub/serial_port.h"

namespace quelvor::bindings {

using linkhub::_ComPortConn;
using linkhub::_ComPortScanner;
using linkhub::DevConnection;
using linkhub::DevScanner;
using support::Value;

QUELVOR_BIND(order::linkhubImpl, "linkhub") {
    nb::class_<_ComPortScanner, DevScanner>(m, "_ComPortScanner", nb::dynamic_attr())
        .def(nb::init<>())
        .def("scan", [](_ComPortScanner& s) { return s.scan(); })
        .def_prop_ro("_recv_queue", [](const _ComPortScanner& s) { return s.recvQueue(); });

    nb::class_<_ComPortConn, DevConnection> conn(m, "_ComPortConn", nb::dynamic_attr());
    conn.def(
            "__init__",
            [](_ComPortConn* self, nb::handle devPort) {
                new (self) _ComPortConn(optionalText(devPort, "_ComPortConn", "devPort"));
            },
            "devPort"_a.none() = nb::none())
        .def(
            "initConnection",
            [](_ComPortConn& c, nb::handle reboot) { return c.initConnection(truth(reboot)); },
            "reboot"_a.none() = false)
        .def("getConnAvailable", [](_ComPortConn& c) { return optionalBool(c.getConnAvailable()); })
        .def(
            "setConnTimeout",
            [](_ComPortConn& c, const Value& timeout) { c.setConnTimeout(timeout); },
            "timeout"_a.none() = nb::none())
        .def(
            "sendCmd",
            [](_ComPortConn& c, const Value& cmd, const Value& rspType, const Value& userDelay) {
                return c.sendCmd(cmd, rspType, userDelay);
            },
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0.01)
        .def("closeConnection", &_ComPortConn::closeConnection)
        .def_rw("_DEVPORT", &_ComPortConn::_DEVPORT, nb::arg("value").none())
        .def_rw("_BAUDRATE", &_ComPortConn::_BAUDRATE)
        .def_prop_ro("_ComPortConn__ComPortReady",
                     [](const _ComPortConn& c) { return optionalBool(c.readyFlag()); })
        .def_prop_ro("_ComPortConn__TIMEOUT", [](const _ComPortConn& c) -> nb::object {
            double t = c.defaultTimeout();
            if (t == static_cast<double>(static_cast<long long>(t)))
                return nb::int_(static_cast<long long>(t));
            return nb::float_(t);
        });
    conn.attr("delay") = _ComPortConn::delay;
    conn.attr("win_min_delay") = _ComPortConn::win_min_delay;
    conn.attr("worst_perf_time") = _ComPortConn::worst_perf_time;
    conn.attr("BUF_SIZE") = _ComPortConn::BUF_SIZE;
}

QUELVOR_BIND(order::testing, "_testing") {
    // Replaces the host's serial port list with [(device, description, hwid), ...]; None
    // restores the real one.
    m.def(
        "set_serial_ports",
        [](std::optional<std::vector<std::tuple<std::string, std::string, std::string>>> ports) {
            if (!ports) {
                linkhub::setSerialPortListOverride(std::nullopt);
                return;
            }
            std::vector<linkhub::SerialPortInfo> list;
            for (auto& [device, description, hwid] : *ports)
                list.push_back(linkhub::SerialPortInfo{device, description, hwid});
            linkhub::setSerialPortListOverride(std::move(list));
        },
        "ports"_a.none());
}

}  // namespace quelvor::bindings
