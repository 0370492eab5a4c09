"""Removing a device closes its local link: many create/remove cycles against a loopback device
leave no descriptor open, a process with few descriptors goes through all of them, and the
service's teardown closes the links of the devices it still holds. The library's own link
service is reached directly; one a script changed is called by name."""

import os
import subprocess
import sys
import time

import pytest
import quelvor.frontdesk as frontdesk_module
from fd_support import ECHO_TYPE
from quelvor.commonkit import RetCode
from quelvor.frontdesk import FrontDesk
from quelvor.linkhub import LinkHub
from sim.received import received

CYCLES = 200


def descriptors():
    return os.listdir("/proc/self/fd")


def settled_descriptors(expected, timeout=5.0):
    """The descriptor count once it reaches expected (the device's side of a link is closed by
    its own thread, just after the client's close), or the count at the end of the wait."""
    deadline = time.monotonic() + timeout
    while len(descriptors()) != expected and time.monotonic() < deadline:
        time.sleep(0.01)
    return len(descriptors())


def cycle(fd, sn, host):
    """One device created, used and removed; the results in order."""
    return [
        fd.initDev(sn, host, ECHO_TYPE).RetCode,
        fd._ping(sn).RetData,
        fd.DeInitDev(sn).RetCode,
    ]


def test_create_remove_cycles_leave_no_descriptor(workdir, tcp_device, named_log):
    comm = named_log("Comm")
    sim = tcp_device({"PING": "pong\r\n"})
    fd = FrontDesk()
    before = len(descriptors())
    for i in range(CYCLES):
        assert cycle(fd, f"C{i:03d}", sim.host) == [RetCode.OK, "pong", RetCode.OK], i
    assert sim.wait_for(lambda d: d.closed_connections == CYCLES)
    assert settled_descriptors(before) == before
    assert received(lambda: sim.connections, device=sim) == CYCLES
    assert comm.messages(20).count("Close connection for C007") == 1


def test_teardown_closes_the_links_it_holds(workdir, tcp_device):
    sim = tcp_device({"PING": "pong\r\n"})
    fd = FrontDesk()
    before = len(descriptors())
    for i in range(3):
        assert fd.initDev(f"T{i}", sim.host, ECHO_TYPE).RetCode is RetCode.OK
    hub = fd._FrontDesk__comm  # kept alive here, so only the teardown can close the links
    fd.__del__()
    assert fd._FrontDesk__deviceList == {}
    assert sim.wait_for(lambda d: d.closed_connections == 3)
    assert settled_descriptors(before) == before
    assert [hub.getCommState(f"T{i}").RetData for i in range(3)] == [False] * 3


CHILD = """
import resource, sys, types
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, ({limit}, hard))
sys.path.insert(0, {tests!r})
import fd_support
from quelvor._native._testing import register_dev_class
from quelvor.frontdesk import FrontDesk
family = types.ModuleType("fd_child_family")
family.EchoDevice = fd_support.EchoDevice
sys.modules["fd_child_family"] = family
register_dev_class({dev_type}, "fd_child_family", "EchoDevice")
fd = FrontDesk(working_root={root!r})
done = 0
for i in range({cycles}):
    sn = "L%03d" % i
    results = [fd.initDev(sn, {host!r}, {dev_type}), fd._ping(sn), fd.DeInitDev(sn)]
    if [r.RetCode.name for r in results] != ["OK", "OK", "OK"]:
        print("cycle", i, "failed:", [str(r) for r in results])
        break
    done += 1
print("cycles done:", done)
"""


def test_cycles_with_few_descriptors(workdir, tcp_device):
    sim = tcp_device({"PING": "pong\r\n"})
    code = CHILD.format(
        limit=64,
        tests=os.path.dirname(__file__),
        dev_type=ECHO_TYPE,
        root=str(workdir),
        cycles=CYCLES,
        host=sim.host,
    )
    child = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, cwd=workdir, timeout=100
    )
    assert child.returncode == 0, child.stderr
    assert child.stdout.splitlines()[-1] == f"cycles done: {CYCLES}", child.stdout


class RecordingHub(LinkHub):
    """A script's link service: the library's own, with connectDevice and disConnDevice
    recorded."""

    def __init__(self):
        super().__init__()
        self.seen = []

    def connectDevice(self, sn, address, interface):
        self.seen.append(("connectDevice", sn))
        return super().connectDevice(sn, address, interface)

    def disConnDevice(self, sn):
        self.seen.append(("disConnDevice", sn))
        return super().disConnDevice(sn)


def replaced_on_the_object(fd):
    hub = fd._FrontDesk__comm
    seen = []

    def connect(sn, address, interface):
        seen.append(("connectDevice", sn))
        return LinkHub.connectDevice(hub, sn, address, interface)

    def close(sn):
        seen.append(("disConnDevice", sn))
        return LinkHub.disConnDevice(hub, sn)

    hub.connectDevice, hub.disConnDevice = connect, close
    return seen


def replaced_on_the_class(monkeypatch):
    seen = []
    connect, close = LinkHub.connectDevice, LinkHub.disConnDevice

    def connect_recorded(hub, sn, address, interface):
        seen.append(("connectDevice", sn))
        return connect(hub, sn, address, interface)

    def close_recorded(hub, sn):
        seen.append(("disConnDevice", sn))
        return close(hub, sn)

    monkeypatch.setattr(LinkHub, "connectDevice", connect_recorded)
    monkeypatch.setattr(LinkHub, "disConnDevice", close_recorded)
    return seen


@pytest.mark.parametrize("how", ["subclass", "object", "class"])
def test_a_link_service_a_script_changed_is_used(workdir, tcp_device, monkeypatch, how):
    if how == "subclass":
        monkeypatch.setattr(frontdesk_module, "LinkHub", RecordingHub)
    sim = tcp_device({"PING": "pong\r\n"})
    fd = FrontDesk()
    seen = {
        "subclass": lambda: fd._FrontDesk__comm.seen,
        "object": lambda: replaced_on_the_object(fd),
        "class": lambda: replaced_on_the_class(monkeypatch),
    }[how]()
    assert cycle(fd, "R1", sim.host) == [RetCode.OK, "pong", RetCode.OK]
    assert seen == [("connectDevice", "R1"), ("disConnDevice", "R1")]
    assert sim.wait_for(lambda d: d.closed_connections == 1)
