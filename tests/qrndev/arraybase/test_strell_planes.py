"""Two-polarisation boxes: the RF mode as a CellRFMode member (STANDBY included), gain checks and
writes per plane, and the beam-memory synchronisation of both planes."""

import pytest
from quelvor.commonkit import RetType
from quelvor.qrndev.arraybase import Strell
from quelvor.QRNPublic import POLARIZATION as POL
from quelvor.QRNPublic import CellRFMode, RetCode, RFMode


class TwoPlanes(Strell):
    def __init__(self, *args):
        super().__init__(*args)
        self._num_polarization = 2


# ---- RF mode --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "cls, mode, sent, stored",
    [
        (TwoPlanes, -1, "TDD 0", CellRFMode.STANDBY),  # the value of STANDBY
        (TwoPlanes, 1, "TDD 2", CellRFMode.RX),
        (TwoPlanes, CellRFMode.STANDBY, "TDD 0", CellRFMode.STANDBY),
        (TwoPlanes, CellRFMode.TX, "TDD 1", CellRFMode.TX),
        (TwoPlanes, RFMode.RX, "TDD 2", RFMode.RX),
        (Strell, 1, "TDD 2", RFMode.RX),
        (Strell, CellRFMode.STANDBY, "TDD 0", CellRFMode.STANDBY),
    ],
)
def test_rf_mode_member_kept_as_given(make_box, cls, mode, sent, stored, caplog):
    box = make_box(cls=cls)
    with caplog.at_level("INFO"):
        r = box.dev.setRFMode(mode)
    assert r.RetCode is RetCode.OK
    assert box.sent() == [sent]
    assert box.dev.getRFMode().RetData is stored
    assert box.dev._rf_mode is stored
    assert box.dev._getICRFMode().name == stored.name
    assert any(
        r.getMessage().endswith(f"[{box.dev.sn}] Set RF mode: {stored.name}")
        for r in caplog.records
    )


@pytest.mark.parametrize(
    "value, ic",
    [(CellRFMode.STANDBY, "STANDBY"), (CellRFMode.RX, "RX"), (RFMode.TX, "TX"), (None, None)],
)
def test_rf_mode_attribute_holds_the_member(make_box, value, ic):
    box = make_box(cls=TwoPlanes, rf=CellRFMode.TX)
    box.dev._rf_mode = value
    assert box.dev._rf_mode is value
    if ic is None:
        assert box.dev.getRFMode().RetCode is RetCode.ERROR_BF_RFMODE
    else:
        assert box.dev.getRFMode().RetData is value
        assert box.dev._getICRFMode().name == ic


def test_rf_mode_invalid_integer_on_polarised_device(make_box):
    box = make_box(cls=TwoPlanes)
    r = box.dev.setRFMode(3)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_RFMODE, "[Exception] Invalid RF mode: 3")
    assert box.sent() == []


def test_standby_refusal_names_the_mode_and_keeps_the_old_one(make_box):
    box = make_box(cls=TwoPlanes, rf=CellRFMode.TX)
    box.sim.fail("TDD", refuse=4)
    r = box.dev.setRFMode(CellRFMode.STANDBY)
    assert r.RetCode is RetCode.ERROR_BF_RFMODE
    assert r.RetMsg == f"[{box.dev.sn}] Set RF mode: STANDBY to device and return error: 4"
    assert box.dev.getRFMode().RetData is CellRFMode.TX


def test_operations_on_the_current_mode_refuse_in_standby(calibrated):
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.STANDBY)
    dev = box.dev
    gain = (RetCode.ERROR_METHOD_NOT_SUPPORT, "STANDBY mode not support to assign gain/phase")
    other = (RetCode.ERROR_BF_BEAM, "No channel configuration in RF mode STANDBY")
    cases = [
        (lambda: dev.setChannelGainPhase(0, [1.0] * 8, [0] * 8), gain),
        (lambda: dev.setIcChannelGain(1, [1.0] * 4), gain),
        (lambda: dev.getBeamGainList(POL.HORIZON), other),
        (lambda: dev.setBeamAngle(3, 0, 0), other),
        (lambda: dev.switchChannel(1, True), other),
    ]
    box.clear()
    for call, expected in cases:
        r = call()
        assert (r.RetCode, r.RetMsg) == expected
    assert box.sent() == []


# ---- gain checks and writes per plane -------------------------------------------------------------

PLANE_DR = {"HORIZON": [0.0, 20.0], "VERTICAL": [4.0, 16.0]}
PLANE_COMDR = {"HORIZON": [0.0, 10.0], "VERTICAL": [2.0, 8.0]}
PLANE_ELEDR = {"HORIZON": 7.0, "VERTICAL": 3.0}


@pytest.fixture
def planes_box(calibrated):
    """A polarised box whose calibration gives per-plane ranges, VERTICAL the narrower."""
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.TX)
    box.cali.getDR = lambda rf_mode=None: RetType(
        RetCode.OK, None, {"TX": PLANE_DR, "RX": PLANE_DR}
    )
    box.cali._getBoardCOMDR = lambda mode, board_idx: PLANE_COMDR
    box.cali._getBoardELEDR = lambda mode, board_idx: PLANE_ELEDR
    box.clear()
    return box


@pytest.mark.parametrize(
    "check, args, message",
    [
        ("_checkCommonGain", (0, 9.0, POL.HORIZON), None),
        (
            "_checkCommonGain",
            (0, 9.0, POL.VERTICAL),
            "Board_1: common_gain:9.0 not in range([2.0, 8.0])!",
        ),
        ("_checkIcChannelGain", (0, [1, 5, 1, 1], None, POL.HORIZON), None),
        (
            "_checkIcChannelGain",
            (0, [1, 5, 1, 1], None, POL.VERTICAL),
            "CheckELEDR: Difference of ELE gains: [1, 5, 1, 1] are over the range: 3.0",
        ),
        ("_checkIcChannelGain", (0, [3.0] * 4, 2.0, POL.VERTICAL), None),
        (
            "_checkIcChannelGain",
            (0, [3.5] * 4, 2.0, POL.VERTICAL),
            "CheckELEDR: 3.5 exceed the max limit: 3.0",
        ),
        ("_checkDR", (18.0, POL.HORIZON), None),
        ("_checkDR", (18.0, POL.VERTICAL), "[VERTICAL] Gain:18.0 > Max DR:16.0"),
        ("_checkDR", (2.0, POL.DUAL), "[VERTICAL] Gain:2.0 < Min DR:4.0"),
        ("_checkDR", (-1.0, POL.DUAL), "[HORIZON] Gain:-1.0 < Min DR:0.0"),
        ("_checkCommonGain", (0, 5.0), "Dual polarity device must assign one polarity"),
        (
            "_checkIcChannelGain",
            (0, [1.0] * 4, None, POL.DUAL),
            "Dual polarity device must assign one polarity",
        ),
    ],
)
def test_checks_use_the_ranges_of_the_plane(planes_box, check, args, message):
    r = getattr(planes_box.dev, check)(RFMode.TX, *args)
    if message is None:
        assert r.RetCode is RetCode.OK, r.RetMsg
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_GAIN, message)


def plane_gains(dev, plane):
    return dev._ui_config["TX"][plane]["GAIN"][0][0]


@pytest.mark.parametrize(
    "polar, horizon, vertical",
    [
        (POL.DUAL, [3.0] * 4, [3.0] * 4),
        (POL.VERTICAL, None, [3.0] * 4),
        (POL.HORIZON, [3.0] * 4, None),
    ],
)
def test_ic_gain_written_into_the_chosen_planes(planes_box, polar, horizon, vertical):
    dev = planes_box.dev
    before = {p: plane_gains(dev, p) for p in ("HORIZON", "VERTICAL")}
    r = dev.setIcChannelGain(1, [1.0] * 4, 2.0, polar, applySetting=False)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert plane_gains(dev, "HORIZON") == (horizon or before["HORIZON"])
    assert plane_gains(dev, "VERTICAL") == (vertical or before["VERTICAL"])
    assert planes_box.sent() == []


def test_ic_gain_refused_by_the_vertical_range_changes_no_plane(planes_box):
    dev = planes_box.dev
    before = {p: plane_gains(dev, p) for p in ("HORIZON", "VERTICAL")}
    # Element gains up to 5 dB: inside HORIZON's 7 dB limit, beyond VERTICAL's 3 dB.
    r = dev.setIcChannelGain(1, [1.0, 5.0, 1.0, 1.0], 2.0, POL.DUAL)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_GAIN,
        "CheckELEDR: 5.0 exceed the max limit: 3.0",
    )
    assert {p: plane_gains(dev, p) for p in before} == before
    assert planes_box.sent() == []


def test_channel_gain_checked_per_plane(planes_box):
    dev = planes_box.dev
    # HORIZON takes 9 dB (0..10 + 7); VERTICAL's total range ends at 8 + 3 = 11 dB, so 12 fails.
    gains = [9.0] * 4 + [12.0] * 4
    r = dev.setChannelGainPhase(0, gains, [0] * 8, applySetting=False)
    assert r.RetCode is RetCode.ERROR_BF_GAIN
    assert r.RetMsg.endswith(": 12.000000 > max gain(11.0) in TX mode")
    ok = [9.0] * 4 + [10.0] * 4
    assert dev.setChannelGainPhase(0, ok, [0] * 8, applySetting=False).RetCode is RetCode.OK
    assert dev.getBeamGainList(POL.VERTICAL).RetData == [[10.0] * 4]


# ---- beam memory -----------------------------------------------------------------------------------


def plane_blocks(command, header, per_plane):
    values = [int(v) for v in command.split(" ", 1)[1].split(",")]
    body = values[header:]
    return [body[i : i + per_plane] for i in range(0, len(body), per_plane)]


@pytest.mark.parametrize("steered", [False, True])
def test_stored_beams_reach_both_planes(calibrated, steered):
    from sim.beamformer_tables import steered_beam

    box = calibrated(cls=TwoPlanes, rf=CellRFMode.TX)
    if steered:
        box.beams.records[(RFMode.TX.value, 2)] = steered_beam(4.0, 30, 0)
    before = box.dev._ui_config
    box.clear()
    r = box.dev._syncBeamPatternTable(RFMode.TX, 1, 2)
    assert r.RetCode is RetCode.OK, r.RetMsg
    tdbs, fbs = box.sent()
    # TDBS: mode, chain, slot, then per beam and plane 4 flags, 4 gain steps and the common
    # step; FBS: mode, chain, slot, then per beam and plane 4 phase steps.
    settings = plane_blocks(tdbs, 3, 9)
    phases = plane_blocks(fbs, 3, 4)
    assert len(settings) == len(phases) == 4
    for beam in range(2):
        horizon, vertical = settings[2 * beam], settings[2 * beam + 1]
        assert horizon[:8] == vertical[:8]
        assert phases[2 * beam] == phases[2 * beam + 1]
    assert any(v for v in phases[2])  # the steered or channel beam's phases were sent
    assert box.dev._ui_config == before


@pytest.mark.parametrize("polar", [POL.DUAL, POL.VERTICAL])
def test_a_refused_steered_beam_puts_every_plane_back(calibrated, polar):
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.TX)
    dev = box.dev
    assert dev.setBeamAngle(4, 0, 0, POL.DUAL).RetCode is RetCode.OK
    before = (dev._ui_config, dev._dev_config)
    box.sim.fail("CH_MODULE_CTRL", refuse=1)
    assert dev.setBeamAngle(6, 30, 90, polar).RetCode is RetCode.ERROR_BF_BEAM
    assert (dev._ui_config, dev._dev_config) == before
    box.sim.clear_faults()
    assert dev.setBeamAngle(6, 30, 90, polar).RetCode is RetCode.OK
    assert dev._ui_config != before[0]


# ---- CellRFMode members as the mode argument ------------------------------------------------------


def test_cell_modes_name_the_stores_of_their_rf_mode(calibrated):
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.TX)
    dev = box.dev
    assert dev.switchChannel(2, True).RetCode is RetCode.OK
    flags = [[0, 1, 0, 0]]
    assert dev.getChannelSwitch(CellRFMode.TX, POL.HORIZON).RetData == flags
    assert dev.getChannelSwitch(CellRFMode.TX, POL.VERTICAL).RetData == flags
    assert dev.getChannelSwitch(CellRFMode.RX, POL.HORIZON).RetData == [[0, 0, 0, 0]]
    assert dev._checkDR(CellRFMode.TX, 30.0, POL.HORIZON).RetCode is RetCode.ERROR_BF_GAIN
    box.clear()
    assert dev.setBeamAngle(4, 0, 0, POL.DUAL, CellRFMode.TX).RetCode is RetCode.OK
    assert len(box.sent()) == 1
    with pytest.raises(KeyError, match="STANDBY"):
        dev.getChannelSwitch(CellRFMode.STANDBY, POL.HORIZON)


def test_module_names():
    import quelvor.qrndev.arraybase as ab
    from quelvor.commonkit import VER, _RspType, _Utils
    from quelvor.qrndev import calibstore
    from quelvor.qrndev.device import Device, DevInitState, deny_when_custom_calibration
    from quelvor.QRNPublic import POLARIZATION

    expected = {
        "RspType": _RspType,
        "State": DevInitState,
        "Device": Device,
        "deny_when_custom_calibration": deny_when_custom_calibration,
        "VER": VER,
        "RetType": RetType,
        "_Utils": _Utils,
        "RFMode": RFMode,
        "CellRFMode": CellRFMode,
        "RetCode": RetCode,
        "POL": POLARIZATION,
        "AAKitTableManager": calibstore.AAKitTableManager,
        "QRNTableDBError": calibstore.QRNTableDBError,
        "BeamType": calibstore.BeamType,
    }
    for name, value in expected.items():
        assert getattr(ab, name) is value, name


def test_forwarded_operations_show_the_manager_operation():
    from quelvor.qrndev import arraybase, calibstore

    for _attr, cls, names in arraybase.proxy_methods:
        for name in names:
            shown, target = getattr(Strell, name), getattr(cls, name)
            for key in ("__name__", "__qualname__", "__module__", "__doc__"):
                assert getattr(shown, key) == getattr(target, key), (name, key)
    assert Strell.getDR.__qualname__ == "CalibrationTableManager.getDR"
    assert Strell.getDR.__module__ == calibstore.CalibrationTableManager.__module__


# ---- private helpers of the channel setters and read-back -----------------------------------------


def test_channel_param_record(calibrated):
    from quelvor.qrndev.arraybase import _ICMode

    single = calibrated(rf=RFMode.TX).dev
    mode, ic, polar, configs = single._Strell__setChannelParam(POL.VERTICAL).RetData
    assert (mode, ic, polar, list(configs)) == (RFMode.TX, _ICMode.TX, None, ["NONE"])
    assert configs["NONE"] == single._ui_config["TX"]

    dev = calibrated(cls=TwoPlanes, rf=CellRFMode.RX).dev
    for pol, names in ((POL.DUAL, ["HORIZON", "VERTICAL"]), (POL.VERTICAL, ["VERTICAL"])):
        mode, ic, polar, configs = dev._Strell__setChannelParam(pol).RetData
        assert (mode, ic, polar, list(configs)) == (CellRFMode.RX, _ICMode.RX, pol, names)
        for name in names:
            assert configs[name] == dev._ui_config["RX"][name]
    assert dev.setRFMode(CellRFMode.STANDBY).RetCode is RetCode.OK
    r = dev._Strell__setChannelParam(POL.DUAL)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_METHOD_NOT_SUPPORT,
        "STANDBY mode not support to assign gain/phase",
    )
    fresh = calibrated(cls=TwoPlanes).dev
    r = fresh._Strell__setChannelParam(POL.DUAL)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_RFMODE, "Please call setRFMode() first")


def test_fill_and_flatten_follow_the_chain_map(calibrated):
    dev = calibrated("twochains", rf=RFMode.TX).dev  # chains of 2 and 2 ICs
    config = [[[0] * 5 for _ in range(3)] for _ in range(2)]  # one IC and channel too many
    assert dev._Strell__fillConfigData(config, 7) is None
    assert config == [[[7, 7, 7, 7, 0], [7, 7, 7, 7, 0], [0] * 5]] * 2
    r = dev._Strell__convertDictToList(config, float)
    assert r.RetCode is RetCode.OK and r.RetData == [[7.0] * 4] * 4
    r = dev._Strell__convertDictToList([[[1, 2, 3, 4]]], float)  # the second IC is missing
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "exception")
    with pytest.raises(IndexError):
        dev._Strell__fillConfigData([[[0] * 4]], 1)


def test_beam_attribute_of_the_named_plane(calibrated):
    dev = calibrated(cls=TwoPlanes, rf=CellRFMode.TX).dev
    gains = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0]
    assert dev.setChannelGainPhase(0, gains, [0] * 8, applySetting=False).RetCode is RetCode.OK
    r = dev._Strell__getBeamAttr("GAIN", POL.VERTICAL, lambda v: v * 2)
    assert r.RetData == [[10.0, 12.0, 14.0, 16.0]]
    r = dev._Strell__getBeamAttr("GAIN", POL.HORIZON, lambda v: v * 2)
    assert r.RetData == [[2.0, 4.0, 6.0, 8.0]]


def test_forced_calibration_load_fills_each_plane_with_its_top(planes_box):
    dev = planes_box.dev
    parsed = list(planes_box.cali.parsed)
    r = dev._loadCalibrationTable(True)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert planes_box.cali.parsed == parsed  # a polarised manager is not parsed
    for mode in ("TX", "RX"):
        assert dev._ui_config[mode]["HORIZON"]["GAIN"] == [[[20.0] * 4]]
        assert dev._ui_config[mode]["VERTICAL"]["GAIN"] == [[[16.0] * 4]]
    assert dev._TC_config == [[[1, 2, 3, 4]]]


# ---- debug lines of the per-IC gain setter ---------------------------------------------------------


def debug_lines(caplog, dev, action):
    """The debug lines of the device logger during action, without the serial-number prefix."""
    import logging

    caplog.clear()
    with caplog.at_level(logging.DEBUG):
        r = action()
    assert r.RetCode is RetCode.OK, r.RetMsg
    prefix = f"[{dev.sn}] "
    return [
        rec.getMessage().removeprefix(prefix)
        for rec in caplog.records
        if rec.levelno == logging.DEBUG
    ]


def test_ic_gain_debug_lines(calibrated, caplog):
    dev = calibrated("four", rf=RFMode.TX).dev
    one = debug_lines(
        caplog, dev, lambda: dev.setIcChannelGain(2, [1.0, 2.0, 3.0, 4.0], 2.0, applySetting=False)
    )
    assert [m for m in one if "channel gain" in m or "Set IC Gain" in m] == [
        "Ori   channel gain: [1.0, 2.0, 3.0, 4.0] + 2.000000",
        "Final channel gain: [3.0, 4.0, 5.0, 6.0]",
        "[NONE] Set IC Gain:[3.0, 4.0, 5.0, 6.0] into config['TX']['GAIN'][0][1]",
    ]
    boards = [[1.0] * 4, [2.0] * 4, [1, 1, 1, 1], [0.5] * 4]
    every = debug_lines(
        caplog,
        dev,
        lambda: dev.setIcChannelGain(0, boards, [2.0, 2.0, 3.0, 2.0], applySetting=False),
    )
    every = [m for m in every if "channel gain" in m or "IC Gain" in m]
    assert every[:2] == [
        "0:Ori   channel gain: [1.0, 1.0, 1.0, 1.0] + 2.000000",
        "0:Final channel gain: [3.0, 3.0, 3.0, 3.0]",
    ]
    assert every[4] == "2:Ori   channel gain: [1, 1, 1, 1] + 3.000000"
    assert every[-1] == (
        "Set All IC Gain: [[3.0, 3.0, 3.0, 3.0], [4.0, 4.0, 4.0, 4.0], "
        "[4.0, 4.0, 4.0, 4.0], [2.5, 2.5, 2.5, 2.5]]"
    )
    assert not any("Set IC Gain:" in m for m in every)


@pytest.mark.parametrize(
    "call, field, where, value",
    [
        (lambda d: d.setChannelPhaseStep(3, 32), "PHASE", (0, 0, 2), 32),
        (lambda d: d.setComGainStep(9), "COM_STEP", (0, 0), 9),
        (lambda d: d.switchChannel(0, True), "DISABLE", (0, 0, 3), 1),
    ],
)
def test_single_field_writes_reach_every_plane(calibrated, call, field, where, value):
    box = calibrated(cls=TwoPlanes, rf=CellRFMode.TX)
    assert call(box.dev).RetCode is RetCode.OK
    for store in (box.dev._dev_config, box.dev._ui_config):
        for plane in ("HORIZON", "VERTICAL"):
            got = store["TX"][plane][field]
            for i in where:
                got = got[i]
            assert got == value, (plane, field)
    (text,) = box.sent()
    assert text.startswith("CH_MODULE_CTRL 1,")


def test_show_error_msg_by_keyword(make_box):
    dev = make_box().dev
    refused = RetType(RetCode.OK, None, 3)
    r = dev._Strell__showErrorMsg(ret=refused, func_msg="FAST_BEAM_MODE_1")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "FAST_BEAM_MODE_1 failed: 3")
    assert dev._Strell__showErrorMsg(ret=RetType(RetCode.OK, None, 0), func_msg="x") is None


def test_internal_operations_take_their_arguments_by_name(calibrated):
    from quelvor.qrndev.arraybase import _ChField

    box = calibrated("four", rf=RFMode.TX)
    dev = box.dev
    assert dev._convertChainICCh(channel=7, board=-1) == (0, 1, 2)
    assert dev._convertBoard(board=2) == dev._convertBoard(2)
    r = dev._setDevConfig(board=1, channel=1, field=_ChField.PHASE, value=3)
    assert r.RetCode is RetCode.OK
    assert dev._convertAngleToPhaseMatrix(theta=0, phi=0).RetCode is RetCode.OK
    assert dev._syncBeamPatternTable(mode=RFMode.TX, beamId=1, step=2).RetCode is RetCode.OK
    assert dev._setTCChainConfig(chain_idx=0).RetCode is RetCode.OK
    assert dev._constructDefaultTC(per_IC_config=[1, 2, 3, 4]) is None
