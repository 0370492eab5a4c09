"""First use of the service without hardware: a simulated LAN device on a loopback address, a
scan that finds it (among any other device that answers, a simulator left running, say), a
device object of a small example family, and a device operation called through the service by
serial number.

Run from a checkout (it borrows the test suite's device simulators):

    .venv/bin/python examples/frontdesk_first_use.py [--host 127.0.0.31] [--scan-from 127.1.0.1]

--host: the loopback address the simulated device listens on (default: a free 127.0.0.N).
--scan-from: the loopback address the scan goes out from, the scan's only interface (default:
one of 127.100-159.x.1, from the process id). The scan is kept there through the library's private
test hook; the library's own scan goes out on every interface that is up.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from labsupport import description  # noqa: E402
from quelvor._native import _testing  # noqa: E402
from quelvor.commonkit import _RspType  # noqa: E402
from quelvor.frontdesk import FrontDesk  # noqa: E402
from quelvor.qrndev.device import Device, QRNDevType  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402
from sim.udp_responder import UdpResponder, route_device  # noqa: E402

SN = "DEMO01"
DEV_TYPE = QRNDevType.DEV_TAVLO_28A


class DemoBox(Device):
    """An example family: the device base's commands and one of its own."""

    def _initDevCmd(self) -> None:
        super()._initDevCmd()
        self._cmd_list["queryTemp"] = ("TEMP?", _RspType.RSP_STRING)


def arguments() -> argparse.Namespace:
    pid = os.getpid()
    p = argparse.ArgumentParser(description=description(__doc__))
    p.add_argument("--host", help="loopback address of the simulated device")
    p.add_argument(
        "--scan-from",
        default=f"127.{100 + pid % 60}.{pid // 60 % 250}.1",
        help="loopback address the scan goes out from (not 127.0.0.1, which the scan skips)",
    )
    return p.parse_args()


def main() -> None:
    args = arguments()
    if not args.scan_from.startswith("127.") or route_device(args.scan_from) != "lo":
        sys.exit(f"a broadcast from {args.scan_from} would not stay on the loopback device")
    # The device: its command port (TCP 5025) on a loopback address of its own, and its answer
    # to the LAN discovery query, given only to a query from the scan's address.
    device = TcpDevice({"TEMP?": "41.5\r\n"}, host=args.host).start()
    responder = UdpResponder(
        [f"{SN},{device.host},{DEV_TYPE.value}"],
        reply_from=device.host,
        answer_to=(f"{args.scan_from}/32",),
    ).start()
    # Discovery goes out from one loopback address only, never on a real network.
    _testing.set_network_interfaces([("lo-demo", args.scan_from, True)])
    # The example family drives this device type (real families register themselves; a script
    # class is given a type through the private test hook).
    _testing.register_dev_class(DEV_TYPE.value, __name__, "DemoBox")
    try:
        with tempfile.TemporaryDirectory() as root:
            fd = FrontDesk(working_root=root)
            print("folders:", fd.getRootDirectory())
            scan = fd.scanDevices()
            print("scan:", scan)  # every device that answered: others may share the loopback
            print(
                "found:", [record for record in scan.RetData or [] if record.startswith(SN + ",")]
            )
            print("scan information:", fd.getScanInfo())
            print("create:", fd.initDev(SN))
            print("temperature:", fd.queryTemp(SN))
            print("unknown operation:", fd.noSuchOperation(SN))
            print("remove:", fd.DeInitDev(SN))
            del fd
    finally:
        _testing.set_network_interfaces(None)
        responder.stop()
        device.stop()


if __name__ == "__main__":
    main()
