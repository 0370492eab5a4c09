"""Shared fixtures of the Python test suite: the library's clock run fast, the records of a
named logger, LAN scans kept on loopback (and, where a test needs them alone, in a network of its
own), and (as plugins) the simulators' fixtures."""

import logging
import os
import shutil
import sys
import warnings

# hypothesis reads sys.path as texts when it is first imported; the service puts its package
# root there as a path object (as scripts see it), so it is imported before any test makes one.
import hypothesis  # noqa: F401
import pytest

# The simulators in tests/sim are imported as the package `sim`.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

# Fixtures of the simulators: tcp_device, fake_bridge, pty_devices.
pytest_plugins = ["sim.tcp_device", "sim.fake_ft4222", "sim.pty_device"]

# The test process has configured its logging (pytest captures the records), before any module
# of the package loads. Loading quelvor.fwflash or quelvor.gateload sets up the tools' logging
# (the root logger at INFO, a handler on standard output) where the root logger has no handler
# yet; without this handler that happened when a folder's conftest loaded them before pytest
# attached its own (the folder named on the command line), and the library's INFO lines then
# reached the records of every later test that expects only its own.
logging.getLogger().addHandler(logging.NullHandler())

from quelvor._native import _testing
from sim.netns import enter_private_network, leave_private_network
from sim.udp_responder import UdpResponder, route_device


@pytest.fixture
def time_scale():
    """Sets the factor of the library's waits: ``time_scale(0.1)`` runs every sleep, poll and
    read time-out at a tenth of its length. Restored at teardown."""
    yield _testing.set_time_scale
    _testing.set_time_scale(1.0)


@pytest.fixture
def fast_clock(time_scale):
    """Runs the library's waits (sleeps, polls) at a hundredth of their length."""
    time_scale(0.01)


def _level_number(level):
    return logging.getLevelNamesMapping()[level] if isinstance(level, str) else level


class NamedLog:
    """The records of one named logger that pytest captured, from DEBUG up. A level argument
    (a number or a name) keeps only the records of exactly that level."""

    def __init__(self, caplog, name):
        self._caplog = caplog
        self.name = name
        caplog.set_level(logging.DEBUG, logger=name)

    def records(self, level=None):
        level = _level_number(level)
        return [
            r
            for r in self._caplog.records
            if r.name == self.name and (level is None or r.levelno == level)
        ]

    def messages(self, level=None):
        return [r.getMessage() for r in self.records(level)]

    def __call__(self, level=None):
        """(level number, message) pairs."""
        return [(r.levelno, r.getMessage()) for r in self.records(level)]

    def named(self, level=None):
        """(level name, message) pairs."""
        return [(r.levelname, r.getMessage()) for r in self.records(level)]

    def at_least(self, level=logging.DEBUG):
        """Messages of the given level and above."""
        level = _level_number(level)
        return [r.getMessage() for r in self.records() if r.levelno >= level]

    def clear(self):
        self._caplog.clear()


@pytest.fixture
def named_log(caplog):
    """``named_log("Comm")``: the captured records of that logger (see NamedLog)."""
    return lambda name: NamedLog(caplog, name)


@pytest.fixture(autouse=True)
def no_real_network_interfaces():
    """No test scans the machine's real network interfaces: the interface list is empty unless
    a test sets its own (loopback addresses, or a network namespace of its own)."""
    _testing.set_network_interfaces([])
    yield
    _testing.set_network_interfaces([])


# One loopback address per test process that LAN scans go out from; never 127.0.0.1 (the library
# skips that address, and addresses containing it).
SCAN_FROM = f"127.{160 + os.getpid() % 60}.{os.getpid() // 60 % 250}.1"


@pytest.fixture(scope="session")
def scan_from():
    """The loopback address scans go out from (skipped where a broadcast from it would leave the
    loopback device)."""
    if shutil.which("ip") is None or route_device(SCAN_FROM) != "lo":
        pytest.skip("a broadcast from a loopback address would not stay on the loopback device")
    return SCAN_FROM


@pytest.fixture
def loopback_scan(scan_from):
    """Discovery from that one loopback address only."""
    _testing.set_network_interfaces([("lo", scan_from, True)])
    yield scan_from
    _testing.set_network_interfaces([])


#: The record of another device on loopback (see ``discovery_neighbour``).
NEIGHBOUR = "NEIGHBOUR-1,127.0.0.199,1"


@pytest.fixture
def discovery_neighbour(scan_from):
    """Another device that answers the scans from ``scan_from``, as a simulator a user left
    running on loopback does: a script must find its own device among such. Gives its record."""
    with UdpResponder([NEIGHBOUR], answer_to=(f"{scan_from}/32",)):
        yield NEIGHBOUR


_NO_NAMESPACE_TOLD = set()


@pytest.fixture
def private_network():
    """Runs the test in a network namespace of its own that holds only its loopback device:
    no responder of another program on this machine (a simulator that a user left running on a
    loopback address, say) hears the test's scans or answers them. The test's thread moves there,
    with what it starts (threads, child processes), and moves back at teardown. Gives True.

    Where no namespace can be made the test runs where it is, on this machine's loopback device
    (its scans never leave it), and gives False; the reason is told once per run, as a warning."""
    home, reason = enter_private_network()
    if home is None:
        if reason not in _NO_NAMESPACE_TOLD:
            _NO_NAMESPACE_TOLD.add(reason)
            warnings.warn(
                f"No network namespace of its own: {reason}. Tests that ask for one run on "
                "this machine's loopback device, where a discovery responder another program "
                "left running could answer their scans.",
                stacklevel=1,
            )
        yield False
        return
    try:
        yield True
    finally:
        leave_private_network(home)
