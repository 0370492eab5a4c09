"""The device base through Python: subclasses build their command table in the base's
constructor, entries are callable by key (a real method wins), the custom-calibration guard,
pickling, and the device-type registry."""

import copy
import pickle
import sys
import types
from fractions import Fraction

import pytest
from quelvor._native._testing import register_dev_class, unregister_dev_class
from quelvor.commonkit import RetType, _RspType
from quelvor.linkhub import QRNWebCommService
from quelvor.qrndev.device import (
    Device,
    DevInitState,
    QRNDevType,
    deny_when_custom_calibration,
    getDevClassInfo,
)
from quelvor.QRNPublic import DevInterface, RetCode


class RecordingConn:
    """A connection that records each command and answers with a fixed payload."""

    def __init__(self, reply="1.2.3"):
        self.sent = []
        self.reply = reply

    def sendCmd(self, cmd, rspType, third=None):
        self.sent.append((cmd, rspType, third))
        return RetType(data=self.reply)


class Box(Device):
    seen_during_init = None

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_initBF"] = ("INIT 0", _RspType.RSP_INT)
        self._cmd_list["_setExtSPI"] = ("ExternalSPI:EN_", _RspType.RSP_INT)
        self._cmd_list["_qMAC"] = None  # this model has no MAC query
        self._cmd_list["queryHWVer"] = ("SHADOWED", _RspType.RSP_STRING)
        Box.seen_during_init = dict(self._cmd_list.items())

    @deny_when_custom_calibration
    def needsTables(self, x=1):
        """Uses the calibration tables."""
        return RetType(data=x)


@pytest.fixture
def box():
    conn = RecordingConn()
    return Box("SN1", "127.0.0.2", QRNDevType.DEV_TAVLO_28A, conn), conn


def test_subclass_table_is_built_in_the_base_constructor(box):
    dev, conn = box
    assert "_initBF" in Box.seen_during_init and "_qFWVer" in Box.seen_during_init
    assert dev._cmd_list["_initBF"] == ("INIT 0", _RspType.RSP_INT)
    assert dev._cmd_list["_qMAC"] is None
    assert dev._dev_state is DevInitState.ST_COMM
    assert (dev.sn, dev.address, dev.devtype) == ("SN1", "127.0.0.2", 9)
    assert dev.connection is conn and dev.is_web_mode is False
    assert conn.sent == []


@pytest.mark.parametrize(
    "call, sent",
    [
        (lambda d: d._initBF(), ("INIT 0\r\n", _RspType.RSP_INT)),
        (lambda d: d._setExtSPI(True), ("ExternalSPI:EN_1\r\n", _RspType.RSP_INT)),
        (lambda d: d._setExtSPI(False), ("ExternalSPI:EN_0\r\n", _RspType.RSP_INT)),
        (lambda d: d._invoke("_initBF"), ("INIT 0\r\n", _RspType.RSP_INT)),
        (lambda d: d._sendCMD("RAW 1", _RspType.RSP_STRING), ("RAW 1\r\n", _RspType.RSP_STRING)),
        (lambda d: d._sendCMD(b"\x01\x02", _RspType.RSP_LIST), (b"\x01\x02", _RspType.RSP_LIST)),
    ],
)
def test_entries_and_sends_reach_the_connection(box, call, sent):
    dev, conn = box
    r = call(dev)
    assert r.RetCode is RetCode.OK and r.RetData == "1.2.3"
    assert [s[:2] for s in conn.sent] == [sent]


# An entry called with user_delay by name: the command, then the device's settling time through
# the library's clock (an infinite one is refused there, after the command went out).
@pytest.mark.parametrize(
    "call, sent, raised",
    [
        (lambda d: d._reboot(user_delay=1), ["REBOOT\r\n"], None),
        (
            lambda d: Device("SN2", "a", 9, d.connection)._reboot(user_delay=0.5),
            ["REBOOT\r\n"],
            None,
        ),
        (lambda d: d._setExtSPI(True, user_delay=Fraction(1, 4)), ["ExternalSPI:EN_1\r\n"], None),
        (lambda d: d._initBF(user_delay=None), ["INIT 0\r\n"], None),
        (lambda d: d._initBF(user_delay=-1), ["INIT 0\r\n"], None),
        # A settling time no clock can sleep is refused before the command goes out.
        (lambda d: d._reboot(user_delay=float("inf")), [], OverflowError),
        (lambda d: d._reboot(user_delay="1"), [], "Argument 'user_delay' has incorrect type"),
        (
            lambda d: d._reboot(delay=1),
            [],
            "_reboot\\(\\) got an unexpected keyword argument 'delay'",
        ),
        (
            lambda d: d._reboot(1, 2, user_delay=1),
            [],
            "^_reboot\\(\\) takes from 0 to 1 positional arguments but 2 positional arguments "
            "\\(and 1 keyword-only argument\\) were given$",
        ),
    ],
)
def test_an_entry_takes_user_delay_by_name(box, fast_clock, call, sent, raised):
    dev, conn = box
    if raised is None:
        r = call(dev)
        assert r.RetCode is RetCode.OK and r.RetData == "1.2.3"
    elif isinstance(raised, str):
        with pytest.raises(TypeError, match=raised):
            call(dev)
    else:
        with pytest.raises(raised):
            call(dev)
    assert [s[0] for s in conn.sent] == sent


def test_lookups_and_refusals(box):
    dev, conn = box
    r = dev._qMAC()
    assert r.RetCode is RetCode.ERROR_NOT_SUPPORT
    assert dev.queryHWVer().RetData == "1.2.3"
    assert conn.sent[-1][0] == "HW_VER?\r\n"  # the real method won over the entry
    with pytest.raises(AttributeError, match="'Box' object has no attribute 'nosuch'"):
        dev.nosuch  # noqa: B018
    assert not hasattr(dev, "nosuch")
    with pytest.raises(TypeError):
        dev._setExtSPI(1, 2)
    r = dev._setExtSPI("1\r\nREBOOT")  # a line break would make two commands of one
    assert r.RetCode is RetCode.ERROR_CMD_PARAM
    assert len(conn.sent) == 1


def test_table_edits_and_firmware_query(box):
    dev, conn = box
    dev._cmd_list["_new"] = ("NEW?", 1)
    del dev._cmd_list["_initBF"]
    assert "_initBF" not in dev._cmd_list and dev._cmd_list.get("_initBF") is None
    with pytest.raises(KeyError):
        del dev._cmd_list["_initBF"]
    with pytest.raises(ValueError):
        dev._cmd_list["_bad"] = ("X",)
    assert dev._new().RetCode is RetCode.OK
    assert dev.queryFWVer().RetData == "1.2.3"
    assert str(dev._fw_ver) == "v1.2.3"
    assert dev.checkFWVersion(dev._fw_ver).RetCode is RetCode.OK


def test_custom_calibration_guard(box):
    dev, conn = box
    assert Box.needsTables.__name__ == "needsTables"
    assert Box.needsTables.__doc__ == "Uses the calibration tables."
    assert dev.needsTables(x=4).RetData == 4
    assert dev._instanceInit(True).RetCode is RetCode.OK
    assert dev._checkState(DevInitState.ST_INIT_OK)
    refused = dev.needsTables(x=4)
    assert refused.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert "needsTables" in refused.RetMsg
    dev._is_custom_calibration = False
    assert dev.needsTables().RetData == 1


def test_states_in_order():
    assert [m.name for m in DevInitState] == [
        "ST_COMM",
        "ST_DEV_INIT",
        "ST_CALI_TABLE",
        "ST_AAKIT_TABLE",
        "ST_INIT_OK",
    ]


@pytest.mark.parametrize(
    "dev_type, given, kept",
    [
        # without a fifth argument, the interface the type is reached by
        (QRNDevType.DEV_TAVLO_28A, (), DevInterface.LAN),
        (QRNDevType.DEV_UD_00E, (), DevInterface.LAN),
        (QRNDevType.DEV_PD_COMPORT, (), DevInterface.COMPORT),
        (QRNDevType.DEV_PIKAR_USB, (), DevInterface.USB),
        # a type number that names no member has no interface of its own
        (987654, (), None),
        # a given interface is kept as given
        (QRNDevType.DEV_TAVLO_28A, (DevInterface.USB,), DevInterface.USB),
        (987654, (DevInterface.COMPORT,), DevInterface.COMPORT),
    ],
)
def test_interface_of_the_link(dev_type, given, kept):
    dev = Device("SN1", "127.0.0.2", int(dev_type), RecordingConn(), *given)
    assert dev._dev_interface is kept
    assert pickle.loads(pickle.dumps(dev))._dev_interface is kept


class NamedFamily(Device):
    """A family whose constructor hands its values on to the base by name."""

    def __init__(self, sn, address, devtype, connection, devinterface=None):
        super().__init__(
            sn=sn,
            address=address,
            devtype=devtype,
            connection=connection,
            devinterface=devinterface,
        )
        self.made = True

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_ping"] = ("PING", _RspType.RSP_STRING)


@pytest.mark.parametrize(
    "devtype, devinterface, kept",
    [
        # the detector's way: its type with the serial-port interface named
        (QRNDevType.DEV_PD_COMPORT, DevInterface.COMPORT, DevInterface.COMPORT),
        # a named interface wins over the type's own
        (QRNDevType.DEV_TAVLO_28A, DevInterface.USB, DevInterface.USB),
        # None by name: the interface the type is reached by
        (QRNDevType.DEV_PIKAR_USB, None, DevInterface.USB),
        (987654, None, None),
    ],
)
def test_a_family_hands_its_values_to_the_base_by_name(devtype, devinterface, kept):
    conn = RecordingConn()
    dev = NamedFamily("SN1", "/dev/ttyPD0", devtype, conn, devinterface)
    assert (dev.sn, dev.address, dev.devtype) == ("SN1", "/dev/ttyPD0", int(devtype))
    assert dev.connection is conn and dev.made
    assert dev._dev_interface is kept
    assert dev._cmd_list["_ping"] == ("PING", _RspType.RSP_STRING)
    assert dev._ping().RetData == "1.2.3" and conn.sent[-1][0] == "PING\r\n"


def test_the_base_takes_its_values_by_position_and_by_name_mixed():
    dev = Device("SN1", "a", devinterface=DevInterface.LAN, connection=None, devtype=40)
    assert (dev.sn, dev.address, dev.devtype, dev._dev_interface) == (
        "SN1",
        "a",
        40,
        DevInterface.LAN,
    )
    assert dev.connection is None


def test_web_mode_and_pickling_keep_the_device():
    calls = []
    web = QRNWebCommService(lambda sn, cmd, rsp: calls.append((sn, cmd)) or RetType(data=0), "c1")
    conn = web.initDeviceConn("SN2")
    dev = Box("SN2", "", 9, conn)
    assert dev.is_web_mode
    dev._setExtSPI(True)
    assert calls == [("SN2", "ExternalSPI:EN_1\r\n")]
    dev.extra = [1, 2]
    dev._instanceInit(True)
    copy = pickle.loads(pickle.dumps(dev))
    assert type(copy) is Box and copy.sn == "SN2" and copy.extra == [1, 2]
    assert copy._is_custom_calibration and copy._dev_state is DevInitState.ST_INIT_OK
    assert copy.is_web_mode and copy.connection.web_callback is None
    assert copy.connection.web_client_id == "c1"
    assert copy._cmd_list["_qMAC"] is None


def test_registry_and_device_types(monkeypatch):
    module = types.ModuleType("fd_test_family")
    module.Box = Box
    monkeypatch.setitem(sys.modules, "fd_test_family", module)
    register_dev_class(999, "fd_test_family", "Box")
    try:
        mod, name = getDevClassInfo(999)
        assert mod is module and name == "Box"
        assert getattr(mod, name) is Box
    finally:
        assert unregister_dev_class(999)
    with pytest.raises(ValueError):
        getDevClassInfo(999)
    assert all(bool(m) for m in QRNDevType)
    assert QRNDevType(QRNDevType.DEV_PD_COMPORT.value) is QRNDevType.DEV_PD_COMPORT
    with pytest.raises(ValueError):
        QRNDevType(-1)


def test_family_written_in_cpp():
    """A C++ family bound with the family helper: its table, its constructor tail (the firmware
    query), entries by key, a typed family operation, and creation through the registry."""
    from quelvor._native._testing import DeviceFamily

    conn = RecordingConn(reply="2.0.1")
    dev = DeviceFamily("SN7", "127.0.0.2", QRNDevType.DEV_TAVLO_28A, conn)
    assert isinstance(dev, Device)
    assert conn.sent[0][:2] == ("FW_VER?\r\n", _RspType.RSP_STRING)
    assert str(dev._fw_ver) == "v2.0.1"
    assert dev._cmd_list["_ping"] == ("PING", _RspType.RSP_STRING)
    assert dev._qMAC().RetCode is RetCode.ERROR_NOT_SUPPORT
    assert dev.shout().RetData == "2.0.1"
    assert conn.sent[-1][0] == "PING\r\n"
    assert dev._ping().RetData == "2.0.1"
    register_dev_class(998, "quelvor._native._testing", "DeviceFamily")
    try:
        module, name = getDevClassInfo(998)
        built = getattr(module, name)("SN8", "", 998, RecordingConn())
        assert type(built) is DeviceFamily and built.devtype == 998
    finally:
        unregister_dev_class(998)


def test_a_cpp_family_takes_the_bases_names():
    from quelvor._native._testing import DeviceFamily

    conn = RecordingConn(reply="2.0.1")
    dev = DeviceFamily(
        sn="SN7", address="a", devtype=9, connection=conn, devinterface=DevInterface.USB
    )
    assert (dev.sn, dev.address, dev.devtype, dev._dev_interface) == (
        "SN7",
        "a",
        9,
        DevInterface.USB,
    )
    assert dev.connection is conn and str(dev._fw_ver) == "v2.0.1"


def test_family_objects_are_not_rebuilt_as_base_objects():
    from quelvor._native._testing import DeviceFamily

    dev = DeviceFamily("SN7", "", 9, RecordingConn())
    with pytest.raises(TypeError, match="DeviceFamily objects are built by their own constructor"):
        copy.copy(dev)  # rebuilt through __reduce_ex__ and __setstate__


def test_version_checks_and_byte_order(box):
    from quelvor.commonkit import VER

    dev, conn = box
    ok = dev.checkHWVersion([VER("1.0"), VER("2.1.0")], check_version=VER("v2.1.0"))
    assert ok.RetCode is RetCode.OK
    refused = dev.checkHWVersion([VER("1.0")], check_version=VER("1.1"))
    assert refused.RetCode is RetCode.ERROR_NOT_SUPPORT
    assert dev._endian == "big"
    dev._endian = "little"
    assert dev._endian == "little"
    with pytest.raises(ValueError):
        dev._endian = "middle"
