"""The elite cell against the simulated cell: construction, its command table, beam steering by
angle, all channels of a plane, power ICs, the LO and the fast parallel mode, with the common
reply rule for every write."""

import numpy as np
import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.quadpanel import QuinselCellElite
from quelvor.QRNPublic import POL, CellRFMode, RetCode
from sim.quadpanel_sim import QuinselSim
from sim.received import received
from sim.timeouts import ANSWER, SILENCE_AMID_ANSWERS, silence

SN = "Q2250A00001-28"


def test_construction_sets_the_time_out_after_the_mode_query():
    with QuinselSim(kind="elite", tdd_reply="2,RX") as sim:
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        try:
            dev = QuinselCellElite(SN, sim.host, 14, conn)
            assert conn._TCPConn__TIMEOUT == 10
        finally:
            conn.closeConnection()
        assert received(sim.commands, device=sim.device) == ["FW_VER?", "QUERY_TDD"]
        assert dev._rf_mode is CellRFMode.RX and dev._freq == 29.5
        assert dev._chain_ic_map == [1] and dev._pre_load_table is False
        assert dev._cmd_list["_setAllChannel"][0] == "SWITCH_TR_POLAR_CHS"
        assert dev._cmd_list["_queryExtTR"][0] == "QUERY_TR_Rel_STatus?"


def test_read_back_answers_empty(make_cell):
    cell = make_cell("elite")
    for mode in (CellRFMode.TX, CellRFMode.RX, 5):
        r = cell.dev.getOperatingConfig(mode)
        assert r.RetCode is RetCode.OK and r.RetData is None
    assert cell.sent() == []


@pytest.mark.parametrize(
    "device_mode, args, sent",
    [
        (2, (3, 20, -30, POL.VERTICAL), "SETBEAM 3,20,150,3"),
        (2, (3, 20.0, -30, POL.VERTICAL), "SETBEAM 3,20.0,150,3"),
        (1, (0, 0, 0, POL.HORIZON), "SETBEAM 0,0,180,0"),
        (1, (1.5, -10, 200.0, POL.VERTICAL), "SETBEAM 1.5,-10,20.0,1"),
        (2, (2, 5, 180, POL.HORIZON.value), "SETBEAM 2,5,0,2"),
    ],
)
def test_beam_by_angle(make_cell, device_mode, args, sent):
    cell = make_cell("elite")
    cell.sim.slot_modes[0] = device_mode
    r = cell.dev.setBeamAngle(*args)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert cell.sent() == ["QUERY_TDD", sent]


def test_beam_refusals(make_cell):
    cell = make_cell("elite")
    r = cell.dev.setBeamAngle()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Not allow dual setting")
    assert cell.sent() == []
    r = cell.dev.setBeamAngle(1, 2, 3, POL.HORIZON)  # the device reports STANDBY
    assert r.RetCode is RetCode.ERROR_BF_RFMODE and cell.sent() == ["QUERY_TDD"]
    cell.sim.slot_modes[0] = 1
    cell.sim.fail("SETBEAM", refuse=1)
    r = cell.dev.setBeamAngle(1, 2, 3, POL.HORIZON)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_BEAM,
        f"[{SN}] Set Beam: TX to device and return error: 1",
    )
    cell.sim.clear_faults()
    cell.sim.fail("SETBEAM", silent=True)
    with silence(cell.conn, timeout=SILENCE_AMID_ANSWERS):
        r = cell.dev.setBeamAngle(1, 2, 3, POL.HORIZON)
    assert (
        r.RetMsg == f"[{SN}] Set Beam: TX to device and return error code: ERROR_SEND_CMD_TIMEOUT"
    )


@pytest.mark.parametrize(
    "args, sent",
    [
        (("3", 0, 0), "SETBEAM 3,0,180,0"),
        ((True, "20", 0), "SETBEAM True,20,180,0"),
        ((np.True_, np.False_, 0), "SETBEAM True,False,180,0"),
        ((0, 0, np.True_), "SETBEAM 0,0,181,0"),
        ((float("nan"), float("inf"), 0), "SETBEAM nan,inf,180,0"),
        ((0, 0, True), "SETBEAM 0,0,181,0"),
        ((0, 0, float("nan")), "SETBEAM 0,0,nan,0"),
        ((10**20, 0, 0), "SETBEAM 100000000000000000000,0,180,0"),
        ((0, 0, 2**63 - 1), f"SETBEAM 0,0,{(2**63 - 1 + 180) % 360},0"),
        ((0, 0, -(2**63)), f"SETBEAM 0,0,{(-(2**63) + 180) % 360},0"),
    ],
)
def test_beam_fields_in_the_text_form_of_the_values_given(make_cell, args, sent):
    # The values go to the device as given (the device checks them; the simulator refuses
    # what is no number).
    cell = make_cell("elite")
    cell.sim.slot_modes[0] = 1
    cell.dev.setBeamAngle(*args, POL.HORIZON)
    assert cell.sent("SETBEAM") == [sent]


@pytest.mark.parametrize(
    "args, error",
    [
        ((0, 0, "30"), TypeError),  # phi is computed with
        (("1\r\nINIT", 0, 0), RetCode.ERROR_CMD_PARAM),  # a line break would split the command
        ((0, "2\n", 0), RetCode.ERROR_CMD_PARAM),
        (("1,2,3", 0, 0), RetCode.ERROR_CMD_PARAM),  # a comma would shift the fields
    ],
)
def test_beam_fields_refused(make_cell, args, error):
    cell = make_cell("elite")
    cell.sim.slot_modes[0] = 1
    if isinstance(error, RetCode):
        assert cell.dev.setBeamAngle(*args, POL.HORIZON).RetCode is error
    else:
        with pytest.raises(error):
            cell.dev.setBeamAngle(*args, POL.HORIZON)
    assert cell.sent() == []


def test_failed_mode_read_sends_no_beam(make_cell):
    cell = make_cell("elite")
    cell.sim.fail("QUERY_TDD", close=True)
    r = cell.dev.setBeamAngle(1, 2, 3, POL.HORIZON)
    assert r.RetCode is not RetCode.OK and cell.sent("SETBEAM") == []


@pytest.mark.parametrize(
    "mode, args, sent",
    [
        (None, (), "SWITCH_TR_POLAR_CHS 0,2,0"),
        (CellRFMode.RX, (3, True, POL.HORIZON), "SWITCH_TR_POLAR_CHS 2,0,1"),
        (CellRFMode.TX, (0, 1, POL.VERTICAL), "SWITCH_TR_POLAR_CHS 1,1,1"),
    ],
)
def test_switch_all_channels(make_cell, mode, args, sent):
    cell = make_cell("elite", rf=mode)
    before = cell.dev._dev_config
    assert cell.dev.switchChannel(*args).RetCode is RetCode.OK
    assert cell.sent() == [sent] and cell.dev._dev_config == before


@pytest.mark.parametrize(
    "freq, reply, code, msg",
    [
        (720.5, 0, RetCode.OK, None),
        (720.5, 3, RetCode.ERROR_UD_FREQ, f"[{SN}] Set LO: 720 to device and return error: 3"),
        (24000000, 0, RetCode.OK, None),
        (-0.5, 0, RetCode.OK, None),
        (1e19, 0, RetCode.OK, None),  # beyond 64 bits: the whole number, as int() gives it
        (-2.5e19, 7, RetCode.ERROR_UD_FREQ,
         f"[{SN}] Set LO: -25000000000000000000 to device and return error: 7"),
    ],
)  # fmt: skip
def test_lo_frequency(make_cell, freq, reply, code, msg):
    cell = make_cell("elite")
    if reply:
        cell.sim.fail("PLO_FREQ_CTRL", refuse=reply)
    r = cell.dev.setLOFreq(freq)
    assert (r.RetCode, r.RetMsg) == (code, msg)
    assert cell.sent() == [f"PLO_FREQ_CTRL {int(freq)}"]


@pytest.mark.parametrize(
    "args, sent",
    [
        ((16, True), "TEST_PWRIC_ALL 16,1"),
        ((1,), "TEST_PWRIC_ALL 1,0"),
        ((3.9, 2), "TEST_PWRIC_ALL 3,2"),
    ],
)
def test_power_ics(make_cell, args, sent):
    cell = make_cell("elite")
    r = cell.dev.setPwrIC(*args)
    assert r.RetCode is RetCode.OK and r.RetData == 0 and cell.sent() == [sent]


def test_power_ic_refusals(make_cell):
    cell = make_cell("elite")
    for n in (0, 17):
        r = cell.dev.setPwrIC(n, True)
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_CMD_PARAM,
            "Invalid pwr_ic number, please in range of 1 ~ 16",
        )
    with pytest.raises(TypeError):
        cell.dev.setPwrIC("3")
    assert cell.sent() == []
    cell.sim.fail("TEST_PWRIC_ALL", refuse=5)
    r = cell.dev.setPwrIC(2)
    assert r.RetCode is RetCode.ERROR_CMD and r.RetMsg.endswith("return error: 5")


@pytest.mark.parametrize(
    "state, enable, sent, code",
    [
        (True, True, ["QUERY_TR_Rel_STatus?"], RetCode.OK),
        (False, True, ["QUERY_TR_Rel_STatus?", "Rel_TR 1"], RetCode.OK),
        (True, 0, ["QUERY_TR_Rel_STatus?", "Rel_TR 0"], RetCode.OK),
    ],
)
def test_fast_parallel_mode(make_cell, state, enable, sent, code):
    cell = make_cell("elite")
    cell.sim.ext_tr = state
    assert cell.dev.setFastParallelMode(enable).RetCode is code
    assert cell.sent() == sent
    assert cell.dev.getFastParallelMode().RetData is bool(enable)


def test_fast_parallel_refusal_is_an_error(make_cell):
    cell = make_cell("elite")
    cell.sim.fail("Rel_TR", refuse=1)
    r = cell.dev.setFastParallelMode(True)
    assert r.RetCode is RetCode.ERROR_CMD and cell.sim.ext_tr is False


@pytest.mark.parametrize("kind", ["elite", "xelt"])
@pytest.mark.parametrize("fault", [dict(close=True), dict(silent=True)])
def test_failed_fast_parallel_exchange_is_answered_as_the_link_gave_it(make_cell, kind, fault):
    cell = make_cell(kind)
    cell.sim.fail("Rel_TR", **fault)
    with silence(cell.conn, applies="silent" in fault, timeout=SILENCE_AMID_ANSWERS):
        r = cell.dev.setFastParallelMode(True)
    # the link's own result: its code and message, no refusal of the operation's own
    assert r.RetCode.name.startswith("ERROR_SEND_CMD") and r.RetData is None
    assert r.RetMsg.startswith("TCP cmd exception: ")
    assert cell.sent()[0] == "QUERY_TR_Rel_STatus?" and set(cell.sent()[1:]) == {"Rel_TR 1"}


@pytest.mark.parametrize("length", [20, 200_000])
def test_a_long_refusal_of_the_device_is_whole_in_the_result_and_bounded_in_the_log(
    make_cell, named_log, length
):
    """The device's error (its reply, read as the command's number) stays whole in the result;
    the log line quotes a head of a long one with its length."""
    cell = make_cell("elite")
    cell.sim.slot_modes[0] = 1
    cell.sim.fail("SETBEAM", reply="E" * length)
    log = named_log("QuinselCellElite")
    r = cell.dev.setBeamAngle(1, 2, 3, POL.HORIZON)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert r.RetMsg.startswith(f"[{SN}] Set Beam: TX to device and return error: ")
    (line,) = [m for m in log.messages("ERROR") if "Set Beam" in m]
    if length < 1000:
        assert line == r.RetMsg
    else:
        assert len(r.RetMsg) > 1024
        assert line == f"{r.RetMsg[:512]}... ({len(r.RetMsg)} bytes in all)"
