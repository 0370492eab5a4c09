"""Fixtures of the service tests: a working root of its own, a device family registered for a
few type numbers, a web callback that records what it is handed, and a link service that
records its calls."""

import logging
import sys
import types

import pytest
import quelvor.frontdesk as frontdesk_module
from quelvor._native._testing import (
    register_dev_class,
    register_device_families,
    unregister_dev_class,
)
from quelvor.commonkit import RetCode, RetType, _RspType, _Utils
from quelvor.qrndev.device import Device, QRNDevType

FAMILY = "fd_test_family"
ECHO_TYPE = QRNDevType.DEV_TAVLO_28A.value
BROKEN_CTOR_TYPE = QRNDevType.DEV_TAVLO_26A.value
FAILING_INIT_TYPE = QRNDevType.DEV_TAVLO_39A.value
UNKNOWN_TYPE = 903  # registered, but no QRNDevType member


class EchoDevice(Device):
    """Echoes its arguments; its command table adds one text entry."""

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_ping"] = ("PING", _RspType.RSP_STRING)

    def echo(self, *args, **kwargs):
        return RetType(data=(args, kwargs))

    def boom(self):
        raise RuntimeError("device failure")

    def raiseOnDeInit(self):
        return RetType()

    @property
    def failing(self):
        raise RuntimeError("property failure")


class BrokenCtor(Device):
    def __init__(self, *args):
        raise RuntimeError("cannot build")


class FailingInit(EchoDevice):
    def _instanceInit(self, is_custom_calibration=False):
        return RetType(RetCode.ERROR_INVALID_PARAMETER, "init refused")


@pytest.fixture(autouse=True)
def family(monkeypatch):
    module = types.ModuleType(FAMILY)
    module.EchoDevice = EchoDevice
    module.BrokenCtor = BrokenCtor
    module.FailingInit = FailingInit
    monkeypatch.setitem(sys.modules, FAMILY, module)
    table = {
        ECHO_TYPE: "EchoDevice",
        QRNDevType.DEV_PD_COMPORT.value: "EchoDevice",
        QRNDevType.DEV_PIKAR_USB.value: "EchoDevice",
        BROKEN_CTOR_TYPE: "BrokenCtor",
        FAILING_INIT_TYPE: "FailingInit",
        UNKNOWN_TYPE: "EchoDevice",
    }
    for t, name in table.items():
        register_dev_class(t, FAMILY, name)
    yield module
    for t in table:
        unregister_dev_class(t)
    # The library's own classes of the real types the table replaced (the power detector, the
    # USB module), for the tests that run after these.
    register_device_families()


@pytest.fixture(autouse=True)
def keep_folders():
    """Puts the process-wide folder registration back after each test."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield
    _Utils._initRoot(*saved)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def fd_log(caplog):
    caplog.set_level(logging.DEBUG)

    def lines(level=None, name=None):
        return [
            r.getMessage()
            for r in caplog.records
            if r.name in ((name,) if name else ("FrontDesk", "FrontDeskJson"))
            and (level is None or r.levelno == level)
        ]

    lines.records = lambda: caplog.records
    return lines


class WebRecorder:
    """A web callback: records (sn, command, reply kind) and answers OK with data 0."""

    def __init__(self):
        self.calls = []

    def __call__(self, sn, cmd, rsp):
        self.calls.append((sn, cmd, rsp))
        return RetType(data=0)


@pytest.fixture
def web():
    return WebRecorder()


def scan_callback(records, code=RetCode.OK, msg=None):
    seen = []

    def scan(mode, interface):
        seen.append((mode, interface))
        return RetType(code, msg, list(records))

    scan.seen = seen
    return scan


class FakeLinkHub:
    """A local link service that records its calls; connections are plain recorders."""

    instances = []

    def __init__(self):
        self.calls = []
        self.conns = {}
        self.scan_result = RetType(data=[])
        FakeLinkHub.instances.append(self)

    def scanDevices(self, mode, interface):
        self.calls.append(("scanDevices", mode, interface))
        return self.scan_result

    def getDeviceInterface(self, sn):
        self.calls.append(("getDeviceInterface", sn))
        raise ValueError("Fail to get device interface for SN: " + sn)

    def connectDevice(self, sn, address, interface):
        self.calls.append(("connectDevice", sn, address, interface))
        self.conns[sn] = RecordingConn()
        return RetType()

    def getDeviceConn(self, sn):
        if sn in self.conns:
            return RetType(data=self.conns[sn])
        return RetType(RetCode.ERROR_GET_SN, "Fail to get SN from connection list")


class RecordingConn:
    def __init__(self):
        self.sent = []

    def sendCmd(self, cmd, rspType=None, third=None):
        self.sent.append(cmd)
        return RetType(data="pong")


@pytest.fixture
def fake_hub(monkeypatch):
    FakeLinkHub.instances = []
    monkeypatch.setattr(frontdesk_module, "LinkHub", FakeLinkHub)
    return FakeLinkHub
