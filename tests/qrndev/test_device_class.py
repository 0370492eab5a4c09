"""A device family bound with the device-class helper: two-phase construction with the family's
command table in place before its set-up runs, entries callable by name (a Python subclass's
own entries too), argument checks, and collection of a device in a cycle with its connection."""

import gc

import pytest
from quelvor._native._testing import ProbeDevice
from quelvor.commonkit import RetType, _RspType
from quelvor.qrndev.device import Device, QRNDevType
from test_device import RecordingConn  # the fake connection of the device-base tests


@pytest.fixture
def probe():
    conn = RecordingConn(reply=21)
    return ProbeDevice("SN7", "127.0.0.9", QRNDevType.DEV_TAVLO_28A, conn), conn


def test_table_exists_before_the_set_up_runs(probe):
    dev, _ = probe
    assert isinstance(dev, Device)
    assert dev.table_size_when_created == len(dev._cmd_list)
    assert dev._cmd_list["queryTemp"] == ("TEMP?", _RspType.RSP_INT)
    assert "_qFWVer" in dev._cmd_list  # the base's entries come first


@pytest.mark.parametrize(
    "call, sent",
    [
        (lambda d: d.queryTemp(), ("TEMP?\r\n", _RspType.RSP_INT)),
        (lambda d: d.setGain(3), ("GAIN 3\r\n", _RspType.RSP_NONE)),
    ],
    ids=["no argument", "one argument"],
)
def test_entries_are_callable_by_name(probe, call, sent):
    dev, conn = probe
    assert call(dev).RetCode == RetType().RetCode
    assert conn.sent[-1][:2] == sent


def test_unknown_name_and_bad_arguments(probe):
    dev, _ = probe
    with pytest.raises(AttributeError, match="'ProbeDevice' object has no attribute 'nothing'"):
        dev.nothing()
    with pytest.raises(TypeError, match="ProbeDevice\\(\\) argument 'sn' must be str"):
        ProbeDevice(5, "a", 0, None)


def test_python_subclass_adds_entries_in_the_first_phase():
    class Probe2(ProbeDevice):
        def _initDevCmd(self):
            super()._initDevCmd()
            self._cmd_list["queryHum"] = ("HUM?", _RspType.RSP_INT)

    conn = RecordingConn()
    dev = Probe2("SN8", "a", 0, conn)
    dev.queryHum()
    assert [s[:2] for s in conn.sent] == [("HUM?\r\n", _RspType.RSP_INT)]


def test_device_in_a_cycle_with_its_connection_is_collected():
    released = []

    class Conn(RecordingConn):
        def __del__(self):
            released.append(True)

    conn = Conn()
    conn.device = ProbeDevice("SN9", "a", 0, conn)
    del conn
    gc.collect()
    assert released == [True]


def test_entries_as_attributes_follow_each_devices_own_table(probe):
    dev, conn = probe
    other = ProbeDevice("SN8", "127.0.0.9", QRNDevType.DEV_TAVLO_28A, RecordingConn(reply=1))
    dev._cmd_list["_late"] = ("LATE?", _RspType.RSP_INT)
    assert dev._late().RetCode == RetType().RetCode
    assert conn.sent[-1][:2] == ("LATE?\r\n", _RspType.RSP_INT)
    # Another device's table decides for that device; the class has no such attribute.
    for owner, text in [(other, "'ProbeDevice' object"), (Device, "type object 'Device'")]:
        with pytest.raises(AttributeError, match=f"{text} has no attribute '_late'"):
            _ = owner._late
    assert hasattr(dev, "_late") and not hasattr(other, "_late")
    assert not hasattr(ProbeDevice, "_late")
    # A removed entry is gone from the attributes too.
    del dev._cmd_list["_late"]
    with pytest.raises(AttributeError, match="'ProbeDevice' object has no attribute '_late'"):
        dev._late()

    # The object's own attribute and a method of the same name (the base's or a subclass's)
    # come before the entry.
    class Scripted(ProbeDevice):
        def _mine(self):
            return "method"

    own = Scripted("SN9", "127.0.0.9", QRNDevType.DEV_TAVLO_28A, RecordingConn(reply=1))
    for key in ("_late", "_mine", "queryFWVer"):
        own._cmd_list[key] = ("NOT SENT", _RspType.RSP_STRING)
    own._late = "own"
    assert own._late == "own"
    del own._late
    assert own._late.name == "_late"
    assert own._mine() == "method"
    assert own.queryFWVer.__name__ == "queryFWVer"
