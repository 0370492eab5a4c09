"""What the lab examples share: their command line, and the two lines that keep discovery on
the simulators' loopback addresses.

With hardware, a script calls ``fd.scanDevices()`` and the scan goes out on every network
interface that is up. The simulators answer on loopback addresses instead, and a scan must not
send anything onto a real network: ``restrict_discovery_to_loopback`` makes the library's LAN
scan use one loopback address as its only interface, and ``serial_port_of_bridge`` shows a
pseudo-terminal to the serial scan as a USB-serial bridge. Both use the library's test hooks
(``quelvor._native._testing``); a lab script on real hardware needs neither.
"""

import argparse
import os
import sys


def arguments(description, sn):
    """--root (working root holding the table files), --sn, --scan-from."""
    p = argparse.ArgumentParser(description=description)
    p.add_argument("--root", default="lab", help="working root (its files folder holds the tables)")
    p.add_argument("--sn", default=sn, help="serial number of the simulated device")
    p.add_argument(
        "--scan-from", default="127.1.0.1", help="loopback address the LAN scan goes out from"
    )
    return p


def _tests_on_path():
    """The test suite's simulators and helpers (tests/sim) become importable."""
    tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests")
    if tests not in sys.path:
        sys.path.insert(0, tests)


def restrict_discovery_to_loopback(address):
    """The LAN scan goes out from `address` (a 127.x.y.z address) only. Ends the script when a
    broadcast from there would leave the loopback device."""
    from quelvor._native import _testing

    _tests_on_path()
    from sim.udp_responder import route_device

    if not address.startswith("127.") or route_device(address) != "lo":
        sys.exit(f"a broadcast from {address} would not stay on the loopback device; not scanning")
    _testing.set_network_interfaces([("lo", address, True)])


def serial_port_of_bridge(port):
    """The serial scan sees `port` (a pseudo-terminal) as a port of a USB-serial bridge of the
    kind the power detector sits behind."""
    from quelvor._native import _testing

    _testing.set_serial_ports(
        [(port, "USB-SERIAL CH340", "USB VID:PID=1A86:7523 SER=A1 LOCATION=1-4")]
    )


def usb_module_on_fake_bridge():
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
