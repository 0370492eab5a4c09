"""The box through the service: FrontDesk creates StrellDuo from its device type (by address and
type, and from a scan restricted to loopback) and forwards its operations by serial number, over
the box's link and in web mode, where the reads give maps of names."""

import os

import pytest
from duo_support import WebBridge
from quelvor.commonkit import RetCode, _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev.arraydual import POL, CellRFMode, RFMode, StrellDuo, ThetaPhiAngle
from quelvor.qrndev.device import getDevClassInfo
from quelvor.QRNPublic import QRNDevType
from sim.duo_sim import DuoSim
from sim.received import received

# The serial number with the process id: a scan on loopback also hears another test run's boxes.
SN = f"DUO-SVC-{os.getpid()}"

DUO = QRNDevType.DEV_STRELL_DUO


@pytest.fixture
def root(tmp_path, fast_clock):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    yield str(tmp_path)
    _Utils._initRoot(*saved)


@pytest.fixture
def sim():
    s = DuoSim(sn=SN).start()
    yield s
    s.stop()


def test_the_registry_names_the_box_class():
    module, name = getDevClassInfo(DUO.value)
    assert (module.__name__, name) == ("quelvor.qrndev.arraydual", "StrellDuo")
    assert getattr(module, name) is StrellDuo


def test_created_by_type_and_driven_by_serial_number(root, sim):
    fd = FrontDesk(working_root=root)
    r = fd.initDev(SN, sim.host, DUO.value)
    assert r.RetCode is RetCode.OK, r.RetMsg
    dev = fd._FrontDesk__deviceList[SN]
    assert type(dev) is StrellDuo and dev.devtype == DUO.value
    assert received(sim.commands, device=sim.device)[:1] == ["FW_VER?"]
    sim.clear()
    r = fd.setBeamAngle(SN, POL.POL_V, CellRFMode.TX, ThetaPhiAngle(10, 0), 35)
    assert r.RetCode is RetCode.OK
    assert received(sim.commands, device=sim.device) == [
        "SET_UDIC_ATT 0,80",
        "SET_UDIC_ATT 1,80",
        "SETBEAM 3,13,10,0,0,0",
        "SETBEAM 3,13,10,0,1,180",
    ]
    assert fd.setFastBeamGain(SN, RFMode.RX, 5, True, 3, 2).RetCode is RetCode.OK
    assert fd.syncFastBeamConfig(SN).RetCode is RetCode.OK
    assert sim.memory()["tdbs"][(2, 2)][3:] == (0, 7, 9)
    # A command entry by its key, underscored names included.
    assert fd._getTRx(SN).RetData == "0"
    assert fd._setTRx(SN, "2", user_delay=0.01).RetCode is RetCode.OK
    assert fd.getRFMode(SN).RetData is CellRFMode.RX
    assert fd.DeInitDev(SN).RetCode is RetCode.OK


def test_a_scan_restricted_to_loopback_finds_the_box(root, sim, loopback_scan):
    fd = FrontDesk(working_root=root)
    assert f"{SN},{sim.host},{DUO.value}" in fd.scanDevices().RetData
    r = fd.initDev(SN)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert type(fd._FrontDesk__deviceList[SN]) is StrellDuo
    assert fd.getSysStatus(SN).RetData.name == "NORMAL"
    assert fd.DeInitDev(SN).RetCode is RetCode.OK


def test_web_mode_through_the_service(root):
    model = DuoSim(sn="DUO-WEB")
    fd = FrontDesk(WebBridge(model), "client-1", root)
    r = fd.initDev("DUO-WEB", "web", DUO.value)
    assert r.RetCode is RetCode.OK, r.RetMsg
    dev = fd._FrontDesk__deviceList["DUO-WEB"]
    assert type(dev) is StrellDuo and dev.is_web_mode
    assert fd.getSysStatus("DUO-WEB").RetData == {"status": "SYS_NORMAL"}
    assert fd.getLoStatus("DUO-WEB").RetData == {"status": "LO_LOCKED"}
    fd.setRFMode("DUO-WEB", CellRFMode.TX)
    assert fd.getRFMode("DUO-WEB").RetData == {"mode": "TX"}
    data = {
        "phase": {"3": {"rf_mhz": 27000, "az": 10, "el": -5}},
        "tx_gain": {"1": {"enable": True, "com": 2, "ele": 3}},
        "rx_gain": {},
    }
    assert fd.setFastBeamConfig("DUO-WEB", data).RetCode is RetCode.OK
    assert fd.getFastBeamPattern("DUO-WEB", 3).RetData == {
        "config_id": 3,
        "freq": 27000000.0,
        "az": 10.0,
        "el": -5.0,
    }
    assert fd.getFastBeamGain("DUO-WEB", RFMode.TX, 1).RetData == {
        "config_id": 1,
        "enable": True,
        "ele_gain_db": 3,
        "com_gain_db": 2,
    }
    theta, phi = dev._convert_azel_to_thetaphi(10, -5)
    assert model.memory()["fbs"][1][3:] == (27000000000, int(theta), int(phi))
    assert model.applied is not None
