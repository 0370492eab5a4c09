"""Every class of the family created by the service from its device type against the simulated
cell and driven through the service by serial number; and multi-command operations cut off
half-way leave host state as the device accepted it."""

import pytest
from quelvor._native import _testing
from quelvor.commonkit import _Utils
from quelvor.frontdesk import FrontDesk
from quelvor.qrndev import quadpanel
from quelvor.qrndev.device import QRNDevType, getDevClassInfo
from quelvor.QRNPublic import POL, UD_REF, CellRFMode, RetCode
from sim.quadpanel_sim import QuinselSim
from sim.received import received
from sim.timeouts import SILENCE_AMID_ANSWERS, silence

T = QRNDevType


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    monkeypatch.chdir(tmp_path)
    _testing.register_device_families()  # other tests may have replaced these registry entries
    yield tmp_path
    _Utils._initRoot(*saved)


@pytest.mark.parametrize(
    "kind, devtype, cls, first",
    [
        ("cell", T.DEV_QUINSEL_CELL, quadpanel.QuinselCell, ["FW_VER?", "QUERY_TDD", "INIT 0"]),
        ("evb", T.DEV_QUINSEL_CELL_EVB, quadpanel.QuinselCellEvb,
         ["FW_VER?", "QUERY_TDD", "INIT 0"]),
        ("elite", T.DEV_QUINSEL_CELL_ELITE, quadpanel.QuinselCellElite,
         ["FW_VER?", "QUERY_TDD", "INIT 0"]),
        ("xelt", T.DEV_QUINSEL_CELL_XELT, quadpanel.QuinselCellXelt,
         ["FW_VER?", "QUERY_TDD 15", "INIT 15", "TDD 0,0,15"]),
    ],
)  # fmt: skip
def test_service_creates_and_drives_each_class(workdir, kind, devtype, cls, first):
    with QuinselSim(kind=kind, sn="QP1") as sim:
        fd = FrontDesk()
        assert getDevClassInfo(devtype.value)[1] == cls.__name__
        r = fd.initDev("QP1", sim.host, devtype.value)
        assert r.RetCode is RetCode.OK, r.RetMsg
        dev = fd._FrontDesk__deviceList["QP1"]
        assert type(dev) is cls
        assert received(sim.commands, device=sim.device)[: len(first)] == first
        if kind == "evb":  # start-up ends with the read-back of both modes
            assert received(sim.commands, device=sim.device)[-2:] == [
                "QUERY_MODULE_CH_CONFIG 1",
                "QUERY_MODULE_CH_CONFIG 2",
            ]
        sim.commands.clear()
        r = fd.getOperatingStatus("QP1")
        assert r.RetCode is RetCode.OK and r.RetData["temperature"] == 80.84
        if kind == "elite":
            sim.slot_modes[0] = 1
            assert fd.setBeamAngle("QP1", 1, 2, 3, POL.HORIZON).RetCode is RetCode.OK
            assert received(sim.commands, device=sim.device)[-1] == "SETBEAM 1,2,183,0"
        elif kind == "xelt":
            r = fd.setBeamAngle("QP1", 1, 2, 3, CellRFMode.RX, POL.VERTICAL, [4])
            assert (
                r.RetCode is RetCode.OK
                and received(sim.commands, device=sim.device)[-1] == "SETBEAM 1,2,3,3,8"
            )
            # The slot cell holds no configuration stores: the inherited operation fails and
            # the service answers the raised failure.
            sent = len(sim.commands)
            assert fd.switchChannel("QP1", 1, True).RetCode is RetCode.ERROR
            assert len(received(sim.commands, device=sim.device)) == sent
        else:
            assert fd.setRFMode("QP1", CellRFMode.RX).RetCode is RetCode.OK
            assert fd.getRFMode("QP1").RetData is CellRFMode.RX
        assert fd.DeInitDev("QP1").RetCode is RetCode.OK


# ---- cut off in the middle --------------------------------------------------------------------


@pytest.mark.parametrize("fault", [dict(refuse=4), dict(silent=True), dict(close=True)])
def test_slot_start_up_cut_off_before_standby(make_cell, fault):
    cell = make_cell("xelt", init=False, init_failed=0)
    cell.sim.fail("TDD", **fault)
    with silence(cell.conn, applies="silent" in fault, timeout=SILENCE_AMID_ANSWERS):
        r = cell.dev._instanceInit()
    assert r.RetCode is RetCode.ERROR_BF_RFMODE
    # The slots came up; the mode stays what the device last reported.
    assert cell.dev.getInitStatus().RetData == [1, 2, 3, 4]
    assert cell.dev._rf_mode is CellRFMode.STANDBY and cell.sim.slot_modes == [0, 0, 0, 0]
    cell.sim.clear_faults()
    assert cell.dev._instanceInit().RetCode is RetCode.OK


def test_common_gain_on_both_planes_cut_off_after_the_first(make_cell):
    cell = make_cell("evb", rf=CellRFMode.TX)
    dev = cell.dev
    table = dev._cali_mgt._CaliTable
    for plane in ("HORIZON", "VERTICAL"):
        table["BOARD_1"]["TX"][plane]["COMDR"] = [0.0, 10.0]
    dev._cali_mgt._CaliTable = table
    cell.sim.on("COM_CH_IC_CTRL 0,1,1,5", b"\x07")  # the second plane is refused
    r = dev.setIcComGain(POL.DUAL, 1, 7.5)
    assert r.RetCode is RetCode.ERROR_CMD
    # Both steps are stored, the refused one too (what was asked); the cell took the first.
    for plane in ("HORIZON", "VERTICAL"):
        assert dev._dev_config["TX"][plane]["COM_STEP"] == [[5]]
    assert cell.sim.config[1][0][8] == 5 and cell.sim.config[1][0][21] == 0
    cell.sim.on("COM_CH_IC_CTRL 0,1,1,5", None)
    assert dev.setIcComGain(POL.VERTICAL, 1, 7.5).RetCode is RetCode.OK


def test_reference_switch_cut_off_while_waiting(make_cell, fast_clock):
    cell = make_cell("xelt", lo_states=["LOCK"])
    cell.sim.fail("GET_LO_STATUS", silent=True)
    with silence(cell.conn, timeout=SILENCE_AMID_ANSWERS):
        r = cell.dev.setRefSource(UD_REF.EXTERNAL, timeout=0.6)
    assert r.RetCode is RetCode.ERROR_REF_CHANGE
    assert cell.sim.ref_source == 1  # the source was taken before the wait
    cell.sim.clear_faults()
    assert cell.dev.setRefSource(UD_REF.INTERNAL, timeout=0.6).RetCode is RetCode.OK
