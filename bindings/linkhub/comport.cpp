// The serial-port scanner and connection, and the test hook that replaces the host's port list.
#include <nanobind/stl/tuple.h>

#include <cmath>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "io/serial_port.h"
#include "linkhub/common.h"
#include "linkhub/comport_conn.h"
#include "linkhub/comport_scanner.h"

namespace quelvor::bindings {

using io::SerialPort;
using linkhub::ComPortConn;
using linkhub::ComPortScanner;
using linkhub::DevConnection;
using linkhub::DevScanner;
using support::Value;

namespace {

// A time-out as the port was given it: a whole number of seconds as an int.
nb::object seconds(std::optional<double> t) {
    // A port with no time-out shows as None, as the port was given it.
    if (!t) return nb::none();
    // The bound keeps the cast to long long in range, where a double still holds every whole
    // number exactly. For example, 2.0 gives the int 2, while 0.5 and 1e20 stay floats. NaN fails
    // the equality test and infinity fails the bound, so both come back as floats.
    if (std::abs(*t) < 1e15 && *t == std::trunc(*t)) return nb::int_(static_cast<long long>(*t));
    return nb::float_(*t);
}

// A read-only view of a connection's port object (_ComPortConn__ComPortCom). It holds the port
// weakly, so a script that keeps it never keeps a port open: a port that its connection dropped
// shows as closed, with the settings it had when last seen.
class SerialPortView : public WeakView<SerialPortView, SerialPort> {
public:
    // The constructor reads the port at once, so a view taken while its connection still holds the
    // port has settings to show even after the port is dropped.
    explicit SerialPortView(const std::shared_ptr<const SerialPort>& p) : WeakView(p) { live(); }

    // Each settings getter first calls live(). The cached value is refreshed while the port exists
    // and is kept as last seen once it is gone.
    std::optional<std::string> port() {
        live();
        return name_;
    }
    int baudrate() {
        live();
        return baudrate_;
    }
    nb::object timeout() {
        live();
        return seconds(timeout_);
    }
    nb::object writeTimeout() {
        live();
        return seconds(writeTimeout_);
    }
    bool dtr() {
        live();
        return dtr_;
    }
    // Unlike the cached settings, is_open, xonxoff and rtscts are read from the live port itself
    // and are False once the port has been dropped.
    bool isOpen() {
        auto p = live();
        return p && p->isOpen();
    }
    bool xonxoff() {
        auto p = live();
        return p && p->xonxoff();
    }
    bool rtscts() {
        auto p = live();
        return p && p->rtscts();
    }
    // isOpen runs first because its live() call refreshes name_, baudrate_, timeout_ and dtr_, so
    // the rest of the text shows current settings.
    std::string repr() {
        bool open = isOpen();
        return "<_SerialPortView port=" + textOf(nb::repr(nb::cast(name_))) +
               ", open=" + (open ? "True" : "False") + ", baudrate=" + std::to_string(baudrate_) +
               ", timeout=" + textOf(nb::repr(seconds(timeout_))) +
               ", dtr=" + (dtr_ ? "True" : "False") + ">";
    }

private:
    // Locks the weak pointer. On success it copies every cached setting and returns the strong
    // pointer, so the caller can query the port while it is held. On failure it returns null and
    // leaves the cache as it was.
    std::shared_ptr<const SerialPort> live() {
        auto p = lockObject();
        if (p) {
            name_ = p->port();
            baudrate_ = p->baudrate();
            timeout_ = p->timeout();
            writeTimeout_ = p->writeTimeout();
            dtr_ = p->dtr();
        }
        return p;
    }

    std::optional<std::string> name_;
    int baudrate_ = 0;
    std::optional<double> timeout_, writeTimeout_;
    bool dtr_ = false;
};

}  // namespace

// Registers the port view, the serial scanner and the serial connection on module m.
void bindLinkhubComPort(nb::module_& m) {
    nb::class_<SerialPortView> portView(m, "_SerialPortView");
    portView.def_prop_ro("port", &SerialPortView::port, QUELVOR_ACCESSORS(SerialPortView, "port"))
        .def_prop_ro("baudrate", &SerialPortView::baudrate,
                     QUELVOR_ACCESSORS(SerialPortView, "baudrate"))
        .def_prop_ro("timeout", &SerialPortView::timeout,
                     QUELVOR_ACCESSORS(SerialPortView, "timeout"))
        .def_prop_ro("write_timeout", &SerialPortView::writeTimeout,
                     QUELVOR_ACCESSORS(SerialPortView, "write_timeout"))
        .def_prop_ro("dtr", &SerialPortView::dtr, QUELVOR_ACCESSORS(SerialPortView, "dtr"))
        .def_prop_ro("is_open", &SerialPortView::isOpen,
                     QUELVOR_ACCESSORS(SerialPortView, "is_open"))
        .def_prop_ro("xonxoff", &SerialPortView::xonxoff,
                     QUELVOR_ACCESSORS(SerialPortView, "xonxoff"))
        .def_prop_ro("rtscts", &SerialPortView::rtscts, QUELVOR_ACCESSORS(SerialPortView, "rtscts"))
        .def("__repr__", &SerialPortView::repr);
    // Equality and hash go by the port object's identity, so two views from separate reads of
    // _ComPortConn__ComPortCom compare equal and hash alike.
    SerialPortView::bindIdentity(portView);

    // dynamic_attr lets scripts set their own attributes on the scanner, as on a plain Python
    // object.
    nb::class_<ComPortScanner, DevScanner>(m, "_ComPortScanner", nb::dynamic_attr())
        .def(nb::init<>())
        .def("scan", [](ComPortScanner& s) { return s.scan(); })
        .def_prop_rw(
            "_recv_queue", [](const ComPortScanner& s) { return s.recvQueue(); },
            [](ComPortScanner& s, TextSequence records) {
                // The script's sequence has already been converted by TextSequence; its vector is
                // moved into the scanner.
                s.setRecvQueue(std::move(records.value));
            },
            QUELVOR_ACCESSORS(ComPortScanner, "_recv_queue"));

    nb::class_<ComPortConn, DevConnection> conn(m, "_ComPortConn", nb::dynamic_attr());
    conn.def(
            "__init__",
            [](ComPortConn* self, nb::handle devPort) {
                // optionalText checks devPort and gives nothing for None. The class and parameter
                // names feed its error text.
                new (self) ComPortConn(optionalText(devPort, {"_ComPortConn", "devPort"}));
            },
            "devPort"_a.none().sig("None") = nb::none())
        .def(
            "initConnection",
            [](ComPortConn& c, nb::handle reboot) { return c.initConnection(truth(reboot)); },
            nb::sig("def initConnection(self, reboot: bool = False) -> bool"),
            "reboot"_a.none() = false)
        .def("getConnAvailable", [](ComPortConn& c) { return optionalBool(c.getConnAvailable()); })
        .def(
            "setConnTimeout",
            [](ComPortConn& c, const Value& timeout) { c.setConnTimeout(timeout); },
            nb::sig("def setConnTimeout(self, timeout: float | None = None) -> None"),
            "timeout"_a.none() = nb::none())
        .def(
            "sendCmd",
            [](ComPortConn& c, const Value& cmd, const Value& rspType, nb::handle userDelay) {
                // The pause is read by value through pauseOf, the same reading the TCP link's fast
                // path in sendDevice uses, so both links treat a script's pause alike.
                return c.sendCmd(cmd, rspType, pauseOf(userDelay));
            },
            nb::sig("def sendCmd(self, cmd: str, rspType: quelvor.commonkit._RspType = "
                    "quelvor.commonkit._RspType.RSP_NONE, "
                    "user_delay: float | typing.SupportsFloat = 0.01) -> "
                    "quelvor.commonkit.RetType"),
            "cmd"_a.none(), "rspType"_a.none() = rspNone(), "user_delay"_a.none() = 0.01)
        .def("closeConnection", &ComPortConn::closeConnection)
        .def_prop_rw(
            "_DEVPORT", [](const ComPortConn& c) { return c.devPort_; },
            [](ComPortConn& c, const std::optional<std::string>& v) { c.devPort_ = v; },
            QUELVOR_ACCESSORS(ComPortConn, "_DEVPORT"), nb::arg("value").none())
        .def_prop_rw(
            "_BAUDRATE", [](const ComPortConn& c) { return c.baudrate_; },
            [](ComPortConn& c, Index<int> v) { c.baudrate_ = v; },
            QUELVOR_ACCESSORS(ComPortConn, "_BAUDRATE"))
        .def_prop_ro(
            "_ComPortConn__ComPortReady",
            [](const ComPortConn& c) { return optionalBool(c.readyFlag()); },
            QUELVOR_ACCESSORS(ComPortConn, "_ComPortConn__ComPortReady"))
        .def_prop_ro(
            "_ComPortConn__TIMEOUT",
            [](const ComPortConn& c) { return seconds(c.defaultTimeout()); },
            QUELVOR_ACCESSORS(ComPortConn, "_ComPortConn__TIMEOUT"))
        .def_prop_ro(
            "_ComPortConn__ComPortCom",
            [](const ComPortConn& c) -> nb::object {
                // A connection without a port shows None. Otherwise each access makes a new view,
                // and equality by identity is what makes repeated reads match.
                auto p = c.comPort();
                if (!p) return nb::none();
                return nb::cast(SerialPortView(p));
            },
            QUELVOR_ACCESSORS(ComPortConn, "_ComPortConn__ComPortCom"));
    // Puts ComPortConn's delay and buffer constants on the class, where scripts read them.
    setConnectionConstants<ComPortConn>(conn);
}

// Test-only module functions that act on the process-wide serial port list.
void bindComPortTesting(nb::module_& m) {
    // Replaces the host's serial port list with [(device, description, hwid), ...]; None
    // restores the real one.
    m.def(
        "set_serial_ports",
        [](std::optional<std::vector<std::tuple<std::string, std::string, std::string>>> ports) {
            // None removes the override, so later scans see the host's real ports again.
            if (!ports) {
                io::setSerialPortListOverride(std::nullopt);
                return;
            }
            // Each (device, description, hwid) tuple becomes one SerialPortInfo, in the order the
            // script gave them.
            std::vector<io::SerialPortInfo> list;
            for (auto& [device, description, hwid] : *ports)
                list.push_back(io::SerialPortInfo{device, description, hwid});
            // The whole list replaces any earlier override; it is not merged with it.
            io::setSerialPortListOverride(std::move(list));
        },
        "ports"_a.none());
}

}  // namespace quelvor::bindings
