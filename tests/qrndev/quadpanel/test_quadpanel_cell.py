"""The multi-panel cell and its evaluation board against the simulated cell: construction and
command table, RF mode, read-back of the configuration and the operating status, channel
switching, common gain and the polarisation synthesis."""

import copy
import logging

import pytest
from quelvor.qrndev.arraybase import _ICMode
from quelvor.qrndev.quadpanel import _STAT, QuinselCell, QuinselCellEvb, Slots, _OPType
from quelvor.QRNPublic import POL, POL_SYN, CellRFMode, RetCode
from sim.received import received
from sim.timeouts import silence

SN = "Q2250A00001-28"


def test_construction_order_members_and_table(make_cell):
    cell = make_cell("evb", init=False)
    dev = cell.dev
    # Nothing was sent after the RF-mode query that closes construction.
    assert (
        received(cell.sim.commands, device=cell.sim.device) == []
        and dev._rf_mode is CellRFMode.STANDBY
    )
    assert (dev._freq, dev._chain_ic_map, dev._num_polarization) == (28, [1], 2)
    assert dev._pre_load_table is True and dev._load_beam_table is False
    assert dev._TC_config_defalut == [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]
    assert dev._cmd_list["_queryTCConfig"][0] == "QUERY_TC_CONFIG"
    assert dev._cmd_list["_setAllChannel"][0] == "ALL_VIRTUAL_CH_CTRL"
    assert dev._getPolarSynthesis().RetData == 0
    assert dev._getPolarSynthesisName().RetData is POL_SYN.FORWARD


def test_start_up_takes_the_default_tc_then_the_tables_per_plane(make_cell, named_log):
    log = named_log("QuinselCellEvb")
    cell = make_cell("evb")  # start-up loads the calibration table
    dev = cell.dev
    default = [[[[8, 6, 2, 11], [8, 6, 2, 11]]]]
    table = dev._cali_mgt._getTC()
    assert len(table[0]) == 1 and len(table[0][0]) == 2  # one IC: a TC list per plane
    lines = log.messages("DEBUG")
    assert f"[{SN}] Default TC config: {default}" in lines
    assert f"[{SN}] Update TC config: {table} from cali table" in lines
    assert dev._TC_config == table and dev._TC_config_defalut == default
    # No chain TC command goes out for two planes; a query with dynamic TC off gives the store.
    assert not [
        c
        for c in received(cell.sim.commands, device=cell.sim.device)
        if c.startswith("TC_MODULE_CTRL_")
    ]
    cell.sim.tc_switch = 0
    assert dev.queryTCConfig().RetData == table
    # A configuration set by a script is kept as given; so is a default built for both planes.
    dev._TC_config = [[[[1, 2, 3, 4], [5, 6, 7, 8]]]]
    assert dev._TC_config == [[[[1, 2, 3, 4], [5, 6, 7, 8]]]]
    with pytest.raises(TypeError, match="_TC_config must be a list, not tuple"):
        dev._TC_config = ((1, 2),)
    dev._TC_config_defalut = []
    dev._constructDefaultTC([[9, 9, 9, 9], [7, 7, 7, 7]])
    assert dev._TC_config_defalut == [[[[9, 9, 9, 9], [7, 7, 7, 7]]]]
    assert dev._instanceInit().RetCode is RetCode.OK
    assert f"[{SN}] Default TC config: {[[[[9, 9, 9, 9], [7, 7, 7, 7]]]]}" in log.messages("DEBUG")


def test_construction_sends_firmware_then_mode_query(make_cell):
    from quelvor.linkhub import _TCPConn
    from sim.quadpanel_sim import QuinselSim

    with QuinselSim(kind="cell", tdd_reply="1,rx") as sim:
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        try:
            dev = QuinselCell(SN, sim.host, 12, conn)
            assert received(sim.commands, device=sim.device) == ["FW_VER?", "QUERY_TDD"]
            assert dev._rf_mode is CellRFMode.RX
            assert dev._chain_ic_map == [] and dev._freq == 28
            with pytest.raises(ValueError):
                QuinselCell(SN, sim.host, 999, conn)
            with pytest.raises(TypeError):
                QuinselCell(SN, sim.host, 12, connection=conn)
        finally:
            conn.closeConnection()


@pytest.mark.parametrize(
    "reply, mode",
    [("1,TX", CellRFMode.TX), ("tx", CellRFMode.TX), ("2,rx", CellRFMode.RX), ("0", None)],
)
def test_rf_mode_from_the_last_field(make_cell, reply, mode):
    cell = make_cell("evb", init=False)
    cell.sim.tdd_reply = reply
    r = cell.dev.getRFMode()
    if mode is None:  # "0" names no IC mode: an error, the stored mode kept
        assert r.RetCode is RetCode.ERROR_BF_RFMODE
        assert cell.dev._rf_mode is CellRFMode.STANDBY
    else:
        assert r.RetCode is RetCode.OK and r.RetData is mode and cell.dev._rf_mode is mode
    assert cell.sent() == ["QUERY_TDD"]


def test_rf_mode_faults_in_its_replies_keep_the_mode(make_cell):
    cell = make_cell("evb", rf=CellRFMode.TX)
    for fault in ("silent", "garble", "close"):
        cell.sim.fail("QUERY_TDD", **{fault: True})
        with silence(cell.conn, applies=fault != "close"):
            assert cell.dev.getRFMode().RetCode is not RetCode.OK
        assert cell.dev._rf_mode is CellRFMode.TX
        cell.sim.clear_faults()
    cell.sim.tdd_reply = "3,SLEEP"  # an IC mode without an RF mode
    assert cell.dev.getRFMode().RetCode is RetCode.ERROR_BF_RFMODE
    assert cell.dev._rf_mode is CellRFMode.TX


def test_ic_mode_conversion_sends_nothing(make_cell):
    cell = make_cell("evb", init=False)
    assert cell.dev._getICRFMode(CellRFMode.TX) is _ICMode.TX
    assert cell.dev._getICRFMode(CellRFMode.STANDBY) is _ICMode.STANDBY
    assert cell.sent() == []
    assert cell.dev._getICRFMode() is _ICMode.STANDBY
    assert cell.sent() == ["QUERY_TDD"]
    assert [cell.dev._getABValue(p) for p in (POL.HORIZON, POL.VERTICAL, POL.DUAL)] == [0, 1, 2]


@pytest.mark.parametrize(
    "mode, reply, expected, sent",
    [
        (CellRFMode.RX, "1,TX", _ICMode.RX, []),  # a mode named like an IC mode: converted
        (_ICMode.TX, "2,RX", _ICMode.TX, []),
        (POL.HORIZON, "2,rx", _ICMode.RX, ["QUERY_TDD"]),  # named like none: the device answers
        (None, "1,tx", _ICMode.TX, ["QUERY_TDD"]),
    ],
)
def test_ic_mode_of_a_given_mode_or_of_the_device(make_cell, mode, reply, expected, sent):
    cell = make_cell("evb", init=False)
    cell.sim.tdd_reply = reply
    assert cell.dev._getICRFMode(mode) is expected
    assert cell.sent() == sent


def test_enumerations():
    assert [m.value for m in _OPType] == [0, 1, 2, 3]
    assert _OPType["RX_VERTICAL"].value == 3
    assert Slots.ALL == Slots.SLOT_1 | Slots.SLOT_2 | Slots.SLOT_3 | Slots.SLOT_4
    assert Slots.__doc__ == "The slot"
    assert [str(m) for m in (_STAT.PDET, _STAT.TEMPERATURE, _STAT.POWER)] == [
        "pdet",
        "temperature",
        "power",
    ]
    assert f"{_STAT.PRODUCT_ID}" == "product_id" and repr(_STAT.POWER) == "<_STAT.POWER: 4>"


def test_module_carries_the_names_it_works_with():
    import quelvor.qrndev as package
    from quelvor.commonkit import RetType, _RspType, _Utils
    from quelvor.qrndev import arraybase, device, quadpanel
    from quelvor.QRNPublic import UD_PLO, UD_REF

    assert quadpanel.Strell is arraybase.Strell and quadpanel._ICMode is _ICMode
    assert quadpanel._ChField is arraybase._ChField and quadpanel.State is device.DevInitState
    assert quadpanel.QRNDevType is device.QRNDevType and quadpanel.RspType is _RspType
    assert (quadpanel.RetType, quadpanel._Utils, quadpanel.fromLib) == (
        RetType,
        _Utils,
        package.fromLib,
    )
    loaded = (quadpanel.CellRFMode, quadpanel.RetCode, quadpanel.POL, quadpanel.POL_SYN)
    assert loaded == (CellRFMode, RetCode, POL, POL_SYN)
    assert (quadpanel.UD_PLO, quadpanel.UD_REF) == (UD_PLO, UD_REF)
    assert "Strell" not in quadpanel.__all__  # only the module's own names are exported


def test_polarisation_planes_read_as_lower_case_names():
    # The status record's plane keys are these text forms.
    assert [str(p) for p in POL] == ["horizon", "vertical"]
    assert f"{POL.VERTICAL}" == "vertical" and str(POL.DUAL) == "dual"
    assert repr(POL.HORIZON) == "<POLARIZATION.HORIZON: 1>" and POL.HORIZON.name == "HORIZON"
    assert str(POL(0)) == "POLARIZATION(0)"  # no member: the enum module's own form


def test_init_reads_back_both_modes_and_builds_the_kit(make_cell):
    cell = make_cell("evb", init=False)
    cell.sim.config[1][0] = list(range(26))
    cell.sim.config[2][0] = [1] * 26
    assert cell.dev._instanceInit().RetCode is RetCode.OK
    assert cell.sent()[-2:] == ["QUERY_MODULE_CH_CONFIG 1", "QUERY_MODULE_CH_CONFIG 2"]
    tx = cell.dev._dev_config["TX"]
    assert tx["HORIZON"] == {
        "DISABLE": [[[0, 1, 2, 3]]],
        "PHASE": [[[9, 10, 11, 12]]],
        "GAIN": [[[4, 5, 6, 7]]],
        "COM_STEP": [[8]],
    }
    assert tx["VERTICAL"]["DISABLE"] == [[[13, 14, 15, 16]]]
    assert tx["VERTICAL"]["COM_STEP"] == [[21]]
    assert tx["VERTICAL"]["PHASE"] == [[[22, 23, 24, 25]]]
    assert cell.dev._dev_config["RX"]["VERTICAL"]["GAIN"] == [[[1, 1, 1, 1]]]
    kit = cell.dev._aakit_mgt.getAAKitInfo().RetData
    assert (kit["STEERING_H"], kit["STEERING_V"]) == ([-60.0, 60.0], [60.0, 60.0])
    assert kit["OFFSET_TX"]["HORIZON"] == [180, 0, 0, 180]
    assert kit["OFFSET_RX"]["VERTICAL"] == [0, 0, 180, 180]


@pytest.mark.parametrize(
    "reply, code",
    [
        (",".join(["0"] * 13), RetCode.ERROR_SEND_CMD),
        (",".join(["0"] * 27), RetCode.ERROR_SEND_CMD),
        (",".join(["0"] * 25), RetCode.ERROR_SEND_CMD),
        ("", None),  # an empty line: the link's own failure
        ("1,2,x" + ",0" * 23, RetCode.ERROR_SEND_CMD),
    ],
)
def test_bad_configuration_replies_leave_the_store(make_cell, reply, code):
    cell = make_cell("evb")
    before = copy.deepcopy(cell.dev._dev_config)
    cell.sim.on("QUERY_MODULE_CH_CONFIG 1", (reply + "\r\n").encode())
    r = cell.dev.getOperatingConfig(CellRFMode.TX)
    if code is None:
        assert r.RetCode is not RetCode.OK
    else:
        assert r.RetCode is code
        assert r.RetMsg == "Response length not match, please check network transmission"
    assert cell.dev._dev_config == before


def test_configuration_of_52_integers_is_taken(make_cell):
    cell = make_cell("evb")
    cell.sim.on("QUERY_MODULE_CH_CONFIG 2", (",".join(["3"] * 52) + "\r\n").encode())
    r = cell.dev.getOperatingConfig(2 - 1)  # the value of CellRFMode.RX
    assert r.RetCode is RetCode.OK and r.RetData["HORIZON"]["COM_STEP"] == [[3]]


def test_configuration_of_standby_is_refused(make_cell, named_log):
    cell = make_cell("evb")
    log = named_log("QuinselCellEvb")
    for mode in (CellRFMode.STANDBY, CellRFMode.STANDBY.value):
        r = cell.dev.getOperatingConfig(mode)
        assert r.RetCode is RetCode.ERROR_BF_RFMODE
        assert r.RetMsg == "STANDBY not support get config, only TX/RX"
    assert cell.sent() == []
    assert log.messages("ERROR")[-1] == f"[{SN}] STANDBY not support get config, only TX/RX"


def test_operating_status_record(make_cell):
    cell = make_cell("evb")
    r = cell.dev.getOperatingStatus()
    assert r.RetCode is RetCode.OK and cell.sent() == ["STAT:OPER?"]
    assert r.RetData == {
        "pdet": {"horizon": [2, 4, 4, 3], "vertical": [2, 3, 3, 4]},
        "temperature": 80.84,
        "power": {"vddPa": {"V": 1784, "I": 8, "P": 14}, "vdd1v8": {"V": 1800, "I": 398, "P": 716}},
    }
    assert list(r.RetData) == [str(_STAT.PDET), str(_STAT.TEMPERATURE), str(_STAT.POWER)]
    cell.sim.status[8] = 0
    assert cell.dev.getOperatingStatus().RetData["temperature"] == 148.0


@pytest.mark.parametrize("count", [15, 17])
def test_status_of_the_wrong_length(make_cell, count):
    cell = make_cell("evb")
    cell.sim.status = [1] * count
    r = cell.dev.getOperatingStatus()
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_STATE,
        "FW returns the wrong numbers of operating status",
    )


@pytest.mark.parametrize("fault", ["silent", "close", "garble", "oversize", "empty"])
def test_status_faults_are_results_and_the_next_call_works(make_cell, fault):
    cell = make_cell("evb")
    cell.sim.fail("STAT:OPER?", **{fault: True})
    with silence(cell.conn, applies=fault in ("silent", "garble")):
        assert cell.dev.getOperatingStatus().RetCode is not RetCode.OK
    cell.sim.clear_faults()
    assert cell.dev.getOperatingStatus().RetCode is RetCode.OK


# ---- channel switching -------------------------------------------------------------------------


def test_switch_all_channels_of_both_planes(evb_tx):
    dev = evb_tx.dev
    r = dev.switchChannel(disable=True)
    assert r.RetCode is RetCode.OK
    (sent,) = evb_tx.sent("CH_MODULE_CTRL")
    fields = [int(v) for v in sent.split(" ")[1].split(",")]
    assert fields[0] == 1 and fields[1:5] == [1, 1, 1, 1] and fields[14:18] == [1, 1, 1, 1]
    for store in (dev._ui_config, dev._dev_config):
        for plane in ("HORIZON", "VERTICAL"):
            assert store["TX"][plane]["DISABLE"] == [[[1, 1, 1, 1]]]
    # The device holds what was sent.
    assert evb_tx.sim.config[1][0][:4] == [1, 1, 1, 1]


def test_switch_one_channel_of_one_plane(evb_tx):
    dev = evb_tx.dev
    assert dev.switchChannel(2, True, POL.HORIZON).RetCode is RetCode.OK
    for store in (dev._ui_config, dev._dev_config):
        assert store["TX"]["HORIZON"]["DISABLE"] == [[[0, 1, 0, 0]]]
        assert store["TX"]["VERTICAL"]["DISABLE"] == [[[0, 0, 0, 0]]]
        assert store["RX"]["HORIZON"]["DISABLE"] == [[[0, 0, 0, 0]]]


@pytest.mark.parametrize(
    "args, line",
    [
        ((0, True), "Set all ui/device config['TX']['DISABLE'] = True"),
        (
            (3, False, POL.VERTICAL),
            "Set device config['TX']['VERTICAL']['DISABLE'][0][0][2] = False",
        ),
    ],
)
def test_switch_logs_and_sends_the_device_store(evb_tx, named_log, args, line):
    log = named_log("QuinselCellEvb")
    log.clear()
    assert evb_tx.dev.switchChannel(*args).RetCode is RetCode.OK
    debug = [m.split("] ", 1)[1] for m in log.messages("DEBUG")]
    # The chain command is given no list: it takes the device store, flags included.
    assert debug[debug.index(line) + 1] == "[SetChainConfig] Take dev_config"


def test_negative_channel_is_refused(evb_tx):
    before = copy.deepcopy(evb_tx.dev._dev_config)
    r = evb_tx.dev.switchChannel(-1, True, POL.HORIZON)
    assert r.RetCode is RetCode.ERROR_CMD_PARAM
    assert evb_tx.sent() == [] and evb_tx.dev._dev_config == before


@pytest.mark.parametrize("channel, reduced, index", [(5, 1, 0), (7, 3, 2), (17, 1, 0), (8, 0, 3)])
def test_channel_beyond_the_count_is_reduced_with_a_warning(
    evb_tx, named_log, channel, reduced, index
):
    log = named_log("QuinselCellEvb")
    r = evb_tx.dev.switchChannel(channel, True, POL.HORIZON)
    assert r.RetCode is RetCode.OK
    assert any(
        m.endswith(f"Assign WRONG channel: {channel} -> mod it -> {reduced}")
        for m in log.messages("WARNING")
    )
    flags = evb_tx.dev._dev_config["TX"]["HORIZON"]["DISABLE"][0][0]
    assert flags == [1 if h == index else 0 for h in range(4)]
    assert evb_tx.dev._ui_config["TX"]["HORIZON"]["DISABLE"][0][0] == flags


def chain_fields(cell):
    """The fields of the last chain command the cell received, after the mode: per plane the
    four disable flags, the four element steps, the common step and the four phase steps."""
    sent = cell.sent("CH_MODULE_CTRL")[-1]
    fields = [int(v) for v in sent.split(" ")[1].split(",")]
    return {"HORIZON": fields[1:14], "VERTICAL": fields[14:27]}


@pytest.mark.parametrize("fault", [dict(refuse=3), dict(silent=True), dict(close=True)])
def test_refused_switch_keeps_the_flags_for_the_next_chain_command(evb_tx, fault):
    dev = evb_tx.dev
    evb_tx.sim.fail("CH_MODULE_CTRL", **fault)
    with silence(evb_tx.conn, applies="silent" in fault):
        r = dev.switchChannel(1, True, POL.DUAL)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    # What was asked stays stored in both stores, though the cell did not take it.
    for store in (dev._ui_config, dev._dev_config):
        for plane in ("HORIZON", "VERTICAL"):
            assert store["TX"][plane]["DISABLE"] == [[[1, 0, 0, 0]]]
    evb_tx.sim.clear_faults()
    assert dev.switchChannel(3, True, POL.HORIZON).RetCode is RetCode.OK
    sent = chain_fields(evb_tx)
    assert sent["HORIZON"][:4] == [1, 0, 1, 0] and sent["VERTICAL"][:4] == [1, 0, 0, 0]
    assert evb_tx.sim.config[1][0][:4] == [1, 0, 1, 0]


def test_switch_in_standby_raises(make_cell):
    cell = make_cell("evb")
    with pytest.raises(KeyError):
        cell.dev.switchChannel(1, True)
    with pytest.raises(ValueError):
        cell.dev.switchChannel(1, True, 7)
    assert cell.sent() == []


# ---- common gain ---------------------------------------------------------------------------------

VERTICAL_TOP = 10.0


@pytest.fixture
def comdr_cell(make_cell):
    """An evaluation board whose VERTICAL common range tops at 10 dB in both modes."""
    cell = make_cell("evb")
    table = cell.dev._cali_mgt._CaliTable
    for mode in ("TX", "RX"):
        table["BOARD_1"][mode]["VERTICAL"]["COMDR"] = [0.0, VERTICAL_TOP]
        table["BOARD_1"][mode]["HORIZON"]["COMDR"] = [0.0, 10.0]
    cell.dev._cali_mgt._CaliTable = table
    return cell


@pytest.mark.parametrize(
    "mode, polar, board, gain, sent, plane, step",
    [
        (CellRFMode.TX, POL.VERTICAL, 1, 7.5, "COM_CH_IC_CTRL 0,1,1,5", "VERTICAL", 5),
        (CellRFMode.RX, POL.VERTICAL, 1, 7.5, "COM_CH_IC_CTRL 0,2,1,5", "VERTICAL", 5),
        (CellRFMode.TX, POL.HORIZON, 1, 10.0, "COM_CH_IC_CTRL 0,1,0,0", "HORIZON", 0),
        (CellRFMode.TX, POL.HORIZON, 0, 0.0, "ALL_COM_CH_CTRL 1,0,20", "HORIZON", 20),
        (CellRFMode.RX, POL.VERTICAL, 0, 9.0, "ALL_COM_CH_CTRL 2,1,2", "VERTICAL", 2),
    ],
)
def test_common_gain_commands(comdr_cell, mode, polar, board, gain, sent, plane, step):
    dev = comdr_cell.dev
    assert dev.setRFMode(mode).RetCode is RetCode.OK
    comdr_cell.clear()
    r = dev.setIcComGain(polar, board, gain)
    assert r.RetCode is RetCode.OK
    assert comdr_cell.sent() == [sent]
    assert dev._dev_config[mode.name][plane]["COM_STEP"] == [[step]]


def test_common_gain_dual_is_applied_plane_by_plane(comdr_cell):
    dev = comdr_cell.dev
    dev.setRFMode(CellRFMode.TX)
    comdr_cell.clear()
    assert dev.setIcComGain(POL.DUAL, 1, 7.5).RetCode is RetCode.OK
    assert comdr_cell.sent() == ["COM_CH_IC_CTRL 0,1,0,5", "COM_CH_IC_CTRL 0,1,1,5"]
    # For all boards, each plane's step goes out with the A/B index of the request: 2 for both.
    comdr_cell.clear()
    assert dev.setIcComGain(POL.DUAL, 0, 0.0).RetCode is RetCode.OK
    assert comdr_cell.sent() == ["ALL_COM_CH_CTRL 1,2,20"] * 2
    for plane in ("HORIZON", "VERTICAL"):
        assert dev._dev_config["TX"][plane]["COM_STEP"] == [[20]]


def test_common_gain_of_one_board_reads_its_ranges_once_for_both_planes(comdr_cell, caplog):
    dev = comdr_cell.dev
    dev.setRFMode(CellRFMode.TX)

    def reads(polar):
        caplog.clear()
        with caplog.at_level(logging.DEBUG):
            assert dev.setIcComGain(polar, 1, 7.5).RetCode is RetCode.OK
        return sum("Fetch COMDR from cache" in r.getMessage() for r in caplog.records)

    reads(POL.HORIZON)  # the first read fills the manager's cache (logged otherwise)
    # The range read before the planes, then each plane's own gain check.
    one = reads(POL.HORIZON)
    assert one == 2 and reads(POL.DUAL) == 3


@pytest.mark.parametrize("gain", [7.3, 11.0])  # off the 0.5 dB grid; above the range
def test_common_gain_refused_by_its_check_stores_nothing(comdr_cell, gain):
    dev = comdr_cell.dev
    dev.setRFMode(CellRFMode.TX)
    comdr_cell.clear()
    before = copy.deepcopy(dev._dev_config)
    assert dev.setIcComGain(POL.VERTICAL, 1, gain).RetCode is RetCode.ERROR_BF_GAIN
    assert dev._dev_config == before and comdr_cell.sent() == []


@pytest.mark.parametrize(
    "board, word, plane, step",
    [(1, "COM_CH_IC_CTRL", "VERTICAL", 5), (0, "ALL_COM_CH_CTRL", "VERTICAL", 5)],
)
@pytest.mark.parametrize("fault", [dict(refuse=2), dict(silent=True)])
def test_refused_common_gain_stays_stored_for_the_next_chain_command(
    comdr_cell, board, word, plane, step, fault
):
    dev = comdr_cell.dev
    dev.setRFMode(CellRFMode.TX)
    ui = copy.deepcopy(dev._ui_config)
    assert dev._dev_config["TX"][plane]["COM_STEP"] != [[step]]
    comdr_cell.sim.fail(word, **fault)
    with silence(comdr_cell.conn, applies="silent" in fault):
        r = dev.setIcComGain(POL.VERTICAL, board, 7.5)
    assert r.RetCode is RetCode.ERROR_CMD
    assert dev._dev_config["TX"][plane]["COM_STEP"] == [[step]]
    assert dev._ui_config == ui  # the user side is not the common gain's
    comdr_cell.sim.clear_faults()
    # The next chain command carries the step the cell refused.
    assert dev.switchChannel(2, True, POL.HORIZON).RetCode is RetCode.OK
    assert chain_fields(comdr_cell)[plane][8] == step
    assert comdr_cell.sim.config[1][0][13 + 8] == step


def test_common_gain_errors_before_sending(comdr_cell):
    dev = comdr_cell.dev
    # STANDBY is refused before the polarisation is looked at.
    for polar in (POL.HORIZON, 7):
        r = dev.setIcComGain(polar, 1, 5.0)
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_CMD,
            "STANDBY mode not support to assign common gain",
        )
    dev.setRFMode(CellRFMode.TX)
    comdr_cell.clear()
    with pytest.raises(IndexError):
        dev.setIcComGain(POL.HORIZON, 2, 5.0)
    with pytest.raises(ValueError):
        dev.setIcComGain(7, 1, 5.0)
    assert comdr_cell.sent() == []


def test_all_gain_phase_changes_nothing(evb_tx):
    dev = evb_tx.dev
    ui, devc = copy.deepcopy(dev._ui_config), copy.deepcopy(dev._dev_config)
    r = dev.setAllGainPhase(POL.HORIZON, 3, 4, 90)
    assert r.RetCode is RetCode.OK and r.RetData is None
    assert evb_tx.sent() == [] and dev._ui_config == ui and dev._dev_config == devc


# ---- polarisation synthesis -------------------------------------------------------------------


# The member's text form is its integer (an integer enumeration).
@pytest.mark.parametrize(
    "given, stored, name, line",
    [
        (450, 90, POL_SYN.RIGHT_HAND_CIRCULAR, "090 -> 90"),
        (-90, 270, POL_SYN.LEFT_HAND_CIRCULAR, "270 -> 270"),
        (360, 0, POL_SYN.FORWARD, "000 -> 0"),
        (180.0, 180.0, POL_SYN.BACKWARD, "180 -> 180"),
        (45.5, 45.5, "Unknown", "045"),
    ],
)
def test_polar_synthesis(make_cell, named_log, given, stored, name, line):
    cell = make_cell("evb", init=False)
    log = named_log("QuinselCellEvb")
    r = cell.dev._setPolarSynthesis(given)
    assert r.RetCode is RetCode.OK and r.RetData is None
    got = cell.dev._getPolarSynthesis().RetData
    assert got == stored and type(got) is type(stored)
    assert cell.dev._getPolarSynthesisName().RetData == name
    assert log.messages("INFO")[-1] == f"[{SN}] Set polarization synthesis to {line}"
    assert cell.sent() == []


def test_evb_class_description():
    assert QuinselCellEvb.__doc__ == "EVB: 2x2 28GHz"
