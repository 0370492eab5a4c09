"""A forwarded call of a device's command entry runs the entry straight on the device when the
name can only mean that entry; every other case looks the name up as Python does. Each case
runs on a device class the direct way applies to and on one that looks every name up (its own
__getattribute__, which does what the default does); results, log lines and what reached the
connection must be the same."""

import gc
import logging

import pytest
from fd_support import BROKEN_CTOR_TYPE, FAILING_INIT_TYPE, FAMILY, EchoDevice
from quelvor._native._testing import register_dev_class
from quelvor.commonkit import _RspType
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import QRNDevType

# Types the family fixture registers (and removes again after each test), given classes here.
DIRECT_TYPE, LOOKED_UP_TYPE = BROKEN_CTOR_TYPE, FAILING_INIT_TYPE
OWN_METHOD_TYPE = QRNDevType.DEV_PD_COMPORT.value


class EntryDevice(EchoDevice):
    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_set"] = ("SET ", _RspType.RSP_INT)
        self._cmd_list["_gone"] = ("GONE", _RspType.RSP_INT)


class LookedUpDevice(EntryDevice):
    def __getattribute__(self, name):
        return object.__getattribute__(self, name)


class OwnMethodDevice(EntryDevice):
    def _ping(self):
        return "method"


@pytest.fixture
def no_late_collection():
    """No service of an earlier test is collected while this one compares log lines: such a
    service logs its teardown ("DeInit Quelvor Service") into whatever test runs then. What is
    left over is collected now, and the collector waits until the test is done."""
    gc.collect()
    was_enabled = gc.isenabled()
    gc.disable()
    yield
    if was_enabled:
        gc.enable()


@pytest.fixture
def services(no_late_collection, family, workdir, fake_hub):
    family.EntryDevice = EntryDevice
    family.LookedUpDevice = LookedUpDevice
    register_dev_class(DIRECT_TYPE, FAMILY, "EntryDevice")
    register_dev_class(LOOKED_UP_TYPE, FAMILY, "LookedUpDevice")
    made = []
    for dev_type in (DIRECT_TYPE, LOOKED_UP_TYPE):
        fd = FrontDesk()
        assert fd.initDev("S1", "a", dev_type).RetMsg is None
        made.append((fd, fake_hub.instances[-1].conns["S1"]))
    return made


def device(fd):
    return fd._FrontDesk__deviceList["S1"]


def shadow_with_attribute(fd):
    device(fd)._ping = lambda: "attribute"


def drop_entry(fd):
    del device(fd)._cmd_list["_gone"]


CASES = {
    "entry without argument": (None, lambda fd: fd._ping("S1")),
    "entry with an integer": (None, lambda fd: fd._set("S1", 5)),
    "entry with a text": (None, lambda fd: fd._set("S1", "A,B")),
    "entry with a list": (None, lambda fd: fd._set("S1", [1, 2, 3])),
    "serial number as keyword": (None, lambda fd: fd._set(7, sn="S1")),
    "argument that cannot go on the line": (None, lambda fd: fd._set("S1", 1.5j)),
    "text with a line break": (None, lambda fd: fd._set("S1", "a\nb")),
    "two arguments": (None, lambda fd: fd._set("S1", 1, 2)),
    "keyword argument": (None, lambda fd: fd._set("S1", value=1)),
    "entry removed from the table": (drop_entry, lambda fd: fd._gone("S1")),
    "instance attribute of the same name": (shadow_with_attribute, lambda fd: fd._ping("S1")),
    "device method": (None, lambda fd: fd.echo("S1", 1)),
    "unknown name": (None, lambda fd: fd._nosuch("S1")),
    "unknown device": (None, lambda fd: fd._ping("S9")),
}


def outcome(fd, conn, prepare, call, fd_log):
    if prepare:
        prepare(fd)
    before = len(fd_log())
    r = call(fd)
    data = r if not hasattr(r, "RetCode") else (r.RetCode, r.RetMsg, r.RetData)
    return data, fd_log()[before:], list(conn.sent)


@pytest.mark.parametrize("case", list(CASES))
def test_forwarded_entries_match_the_looked_up_call(services, fd_log, case):
    prepare, call = CASES[case]
    (direct, direct_conn), (looked_up, looked_up_conn) = services
    got = outcome(direct, direct_conn, prepare, call, fd_log)
    expected = outcome(looked_up, looked_up_conn, prepare, call, fd_log)
    assert got == expected


def test_a_method_of_a_subclass_wins_over_the_entry(family, workdir, fake_hub):
    family.OwnMethodDevice = OwnMethodDevice
    register_dev_class(OWN_METHOD_TYPE, FAMILY, "OwnMethodDevice")
    fd = FrontDesk()
    assert fd.initDev("S2", "a", OWN_METHOD_TYPE).RetMsg is None
    assert fd._ping("S2") == "method"
    assert fake_hub.instances[-1].conns["S2"].sent == []


def test_an_interrupt_in_a_forwarded_entry_reaches_the_caller(services, fd_log):
    fd, conn = services[0]

    def interrupted(cmd, rspType=None, third=None):
        raise KeyboardInterrupt

    conn.sendCmd = interrupted
    with pytest.raises(KeyboardInterrupt):
        fd._ping("S1")
    assert not fd_log(logging.ERROR)
