"""What the lab examples share: their command line, how they reach their device, and the two
lines that keep discovery on the simulators' loopback addresses.

A device is reached one of two ways:

* ``--host ADDRESS`` (the power detector: ``--port PORT``): the device is created directly at
  that address with ``fd.initDev(sn, address, dev_type)``; no scan runs. This is the library's
  public way to reach a device whose address is known, with hardware as with a simulator
  started with ``--host``.
* Otherwise ``fd.scanDevices()`` finds it and ``fd.initDev(sn)`` creates it from the scan
  record. With hardware the LAN scan goes out on every network interface that is up. The
  simulators answer on loopback addresses, and a scan must not send anything onto a real network:
  ``--scan-from ADDRESS`` makes the library's LAN scan use that one loopback address as its only
  interface (the power detector: ``--scan-port PORT`` shows a pseudo-terminal to the serial scan
  as a port of a USB-serial bridge). The library has no public setting for either, so these use
  its private test hooks (``quelvor._native._testing``); a lab script on real hardware needs
  neither.
"""

import argparse
import os
import sys
from typing import Any

from quelvor.commonkit import RetType
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import RetCode


def check(what: str, r: RetType) -> Any:
    """Prints a step's result; ends the script when the step failed. Gives the result's data."""
    print(f"{what}: {r}")
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"{what} failed: {r.RetCode.name} {r.RetMsg}")
    return r.RetData


def description(doc: str | None) -> str:
    """The first paragraph of an example's docstring `doc`, its lines joined: what --help says
    the example does."""
    return " ".join((doc or "").strip().split("\n\n")[0].split())


def arguments(doc: str | None, sn: str | None) -> argparse.ArgumentParser:
    """--root (working root holding the table files) and --sn; the description is the first
    paragraph of the example's docstring `doc`."""
    p = argparse.ArgumentParser(description=description(doc))
    p.add_argument("--root", default="lab", help="working root (its files folder holds the tables)")
    p.add_argument("--sn", default=sn, help="serial number of the device")
    return p


def lan_arguments(doc: str | None, sn: str, dev_type: int) -> argparse.ArgumentParser:
    """The arguments, and how a LAN device is reached: --host with --dev-type, or --scan-from."""
    p = arguments(doc, sn)
    p.add_argument(
        "--host",
        help="the device's IP address: the device is created there directly, without a scan",
    )
    p.add_argument("--dev-type", type=int, default=dev_type, help="the device's type, with --host")
    p.add_argument(
        "--scan-from",
        help="without --host: the LAN scan goes out from this loopback address only (without "
        "hardware); by default it goes out on every interface that is up",
    )
    return p


def create_device(fd: FrontDesk, args: argparse.Namespace) -> None:
    """Creates the device of --sn: at --host directly, else from the record of a LAN scan (kept
    on the loopback address --scan-from when given). Ends the script when the scan does not find
    it."""
    if args.host:
        check("create", fd.initDev(args.sn, args.host, args.dev_type))
        return
    if args.scan_from:
        restrict_discovery_to_loopback(args.scan_from)  # without hardware only
    found = check("scan", fd.scanDevices())  # ['SN,address,device type', ...]
    if not any(record.split(",")[0] == args.sn for record in found):
        raise SystemExit(f"{args.sn} was not found")
    check("create", fd.initDev(args.sn))  # address and device type from the scan


def _tests_on_path() -> None:
    """The test suite's simulators and helpers (tests/sim) become importable."""
    tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")
    if tests not in sys.path:
        sys.path.insert(0, tests)


def restrict_discovery_to_loopback(address: str) -> None:
    """The LAN scan goes out from `address` (a 127.x.y.z address other than 127.0.0.1, which the
    scan skips) only. Ends the script when a broadcast from there would leave the loopback
    device."""
    from quelvor._native import _testing

    _tests_on_path()
    from sim.udp_responder import route_device

    if not address.startswith("127.") or route_device(address) != "lo":
        sys.exit(f"a broadcast from {address} would not stay on the loopback device; not scanning")
    _testing.set_network_interfaces([("lo", address, True)])


def serial_port_of_bridge(port: str) -> None:
    """The serial scan sees `port` (a pseudo-terminal) as a port of a USB-serial bridge of the
    kind the power detector sits behind."""
    from quelvor._native import _testing

    _testing.set_serial_ports(
        [(port, "USB-SERIAL CH340", "USB VID:PID=1A86:7523 SER=A1 LOCATION=1-4")]
    )


def usb_module_on_fake_bridge() -> Any:
    """Without hardware, the USB converter module lives in the test suite's fake USB-to-SPI
    bridge library, loaded into this process in place of the bridge's adapter: the library
    loads the adapter named by QUELVOR_FT4222_LIBRARY. Gives the simulated module."""
    _tests_on_path()
    from sim.fake_ft4222 import LIBRARY_ENV, FakeBridge, fake_library_path
    from sim.pikar_model import PikarModule

    path = fake_library_path()
    os.environ[LIBRARY_ENV] = path
    bridge = FakeBridge(path)
    bridge.reset()
    return PikarModule().attach(bridge)
