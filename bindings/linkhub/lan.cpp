// _LANScanner, and the test hook that replaces the network-interface list.
#include "io/netif.h"
#include "linkhub/common.h"
#include "linkhub/lan_scanner.h"
#include "support/sequence_py.h"

namespace quelvor::bindings {

using commonkit::ScanMode;
using linkhub::DevScanner;
using linkhub::LanScanner;

// Registers _LANScanner with its scan entry point, the private members scripts read, and its class
// constants.
void bindLinkhubLan(nb::module_& m) {
    nb::class_<LanScanner, DevScanner> cls(m, "_LANScanner", nb::dynamic_attr());
    cls.def(nb::init<>())
        .def(
            "scan",
            [](LanScanner& s, nb::handle scanMode) {
                // An empty Value stands for None, passed on to scan as it is. Anything else must
                // convert through toEnum, which names scan and scanMode in its error.
                Value mode;
                if (!scanMode.is_none())
                    mode = Value(toEnum<ScanMode>(scanMode, "scan", "scanMode"));
                // The scanner's result is returned to Python as the scan's RetType.
                return s.scan(mode);
            },
            nb::sig("def scan(self, scanMode: quelvor.commonkit.ScanMode | int = "
                    "quelvor.commonkit.ScanMode.SCAN_NORMAL) -> quelvor.commonkit.RetType"),
            "scanMode"_a.none() = pyEnumMember(support::infoOf<ScanMode>(),
                                               static_cast<std::int64_t>(ScanMode::SCAN_NORMAL)))
        .def_prop_rw(
            "_recv_queue", [](const LanScanner& s) { return s.recvQueue(); },
            [](LanScanner& s, TextSequence records) { s.setRecvQueue(std::move(records.value)); },
            QUELVOR_ACCESSORS(LanScanner, "_recv_queue"))
        .def_prop_ro("_LANScanner__slice", &LanScanner::slice,
                     QUELVOR_ACCESSORS(LanScanner, "_LANScanner__slice"))
        .def("_LANScanner__getNICs", [](LanScanner& s) { return toPython(s.getNics()); })
        .def(
            "_LANScanner__UdpScanning",
            [](LanScanner& s, const std::string& bindIP, Index<int> bindPort,
               Index<int> scanCount) { return s.udpScanning(bindIP, bindPort, scanCount); },
            "bindIP"_a, "bindPort"_a, "scanCount"_a);

    // These are class attributes set once when the module loads. Changing them from a script does
    // not reach the C++ scanner.
    cls.attr("SRC_PORT") = LanScanner::kSrcPort;
    // Unlike its neighbours, this tuple is fixed here rather than read from LanScanner.
    cls.attr("RECV_TIMEOUT") = nb::make_tuple(2, 0.6);
    cls.attr("BUF_SIZE") = LanScanner::kBufSize;
    // The pair becomes a Python tuple, so scripts read it as (first, second).
    cls.attr("broadcast_addr") =
        nb::make_tuple(LanScanner::broadcast_addr.first, LanScanner::broadcast_addr.second);
    cls.attr("cmd") = LanScanner::cmd;
}

// Test-only module functions that act on process-wide LAN scan settings.
void bindLanTesting(nb::module_& m) {
    // set_lan_receive_buffer(bytes) makes the LAN scans' sockets ask for a receive buffer of
    // that many bytes (SO_RCVBUF); None restores the scanner's own.
    m.def(
        "set_lan_receive_buffer",
        [](std::optional<int> bytes) { LanScanner::setReceiveBufferForTests(bytes); },
        "bytes"_a.none());
    // set_network_interfaces([(name, address, up), ...]) replaces the system's interface list
    // for LAN scans; up None leaves the interface out of the state table. None restores the
    // system's list.
    m.def(
        "set_network_interfaces",
        [](nb::handle interfaces) {
            // None removes the override, so LAN scans see the system's real interfaces again.
            if (interfaces.is_none()) {
                io::setNetInterfaceOverride(std::nullopt);
                return;
            }
            std::vector<io::NicOverrideEntry> entries;
            // Each item of the script's iterable must be a three-item tuple.
            for (nb::handle item : Taken(interfaces)) {
                // A non-tuple item makes nb::cast raise, so the override is not installed.
                nb::tuple t = nb::cast<nb::tuple>(item);
                // The override is only installed after every item has been checked, so one bad
                // item leaves the previous list in place.
                if (t.size() != 3) throw ValueError("expected (name, address, up)");
                io::NicOverrideEntry e;
                e.nic = nb::cast<std::string>(t[0]);
                e.address = nb::cast<std::string>(t[1]);
                // up None leaves e.up unset. Otherwise up is read by truth(), so any truthy or
                // falsy object works.
                if (!t[2].is_none()) e.up = truth(t[2]);
                entries.push_back(std::move(e));
            }
            // The whole list replaces the previous override at once.
            io::setNetInterfaceOverride(std::move(entries));
        },
        "interfaces"_a.none());
}

}  // namespace quelvor::bindings
