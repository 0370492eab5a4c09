"""Device control of the multi-panel cell: dB and degrees of both planes turned into common,
element and phase steps against the calibration ranges, sent as one chain command, and the
device store following only what the device took."""

import copy

import pytest
from quelvor.qrndev.arraybase import _ICMode
from quelvor.QRNPublic import CellRFMode, RetCode

DR, COMDR, ELEDR = [-9.5, 5.0], [-9.5, -2.0], 7.0


@pytest.fixture
def ctl(make_cell):
    """An evaluation board in TX with the calibration ranges above and no phase offsets."""
    cell = make_cell("evb", rf=CellRFMode.TX)
    dev = cell.dev
    table = dev._cali_mgt._CaliTable
    for mode in ("TX", "RX"):
        for plane in ("HORIZON", "VERTICAL"):
            table["DR"][mode][plane] = list(DR)
            entry = table["BOARD_1"][mode][plane]
            entry.update(OFFSET=[0, 0, 0, 0], COMDR=list(COMDR), ELEDR=ELEDR)
    dev._cali_mgt._CaliTable = table
    zeros = {"HORIZON": [0] * 4, "VERTICAL": [0] * 4}
    kit = dev._aakit_mgt
    assert kit.setAAKitInfo(
        kitName="Zero", spacing=[5, 5], steeringH=[-60, 60], steeringV=[-60, 60],
        offsetTx=zeros, offsetRx=zeros, custom=1,
    ).RetCode is RetCode.OK  # fmt: skip
    assert kit._selectAAKit("Zero").RetCode is RetCode.OK
    return cell


def config(h_gain, h_phase=(0, 0, 0, 0), v_gain=(-5, -5, -5, -5), v_phase=(0, 0, 0, 0), dis=0):
    def plane(g, p):
        return {
            "DISABLE": [[[dis] * 4]],
            "PHASE": [[list(p)]],
            "GAIN": [[list(g)]],
            "COM_STEP": [[0]],
        }

    return {"HORIZON": plane(h_gain, h_phase), "VERTICAL": plane(v_gain, v_phase)}


def sent_fields(cell):
    (text,) = cell.sent("CH_MODULE_CTRL")
    return [int(v) for v in text.split(" ", 1)[1].split(",")]


@pytest.mark.parametrize(
    "phase, step",
    [(0, 0), (5.625, 0), (11.25, 1), (22.5, 4), (45, 8), (359.96, 0), (-5.6, 63), (530, 30)],
)
def test_phase_steps(ctl, phase, step):
    r = ctl.dev._setDeviceControl(_ICMode.TX, 0, [config([-5] * 4, h_phase=[phase] * 4)])
    assert r.RetCode is RetCode.OK, r.RetMsg
    f = sent_fields(ctl)
    assert f[10:14] == [step] * 4


@pytest.mark.parametrize(
    "gains, com, elements",
    [
        ([-5.0, -4.0, -3.0, -2.0], 6, [15, 13, 11, 9]),
        ([1.0, 1.0, 1.0, 1.0], 0, [9, 9, 9, 9]),  # the common gain capped at -2.0
        ([-9.5, -9.5, -9.5, -2.5], 15, [15, 15, 15, 1]),  # a spread of exactly ELEDR
        ([-5.0, -4.7, -5.0, -5.0], 6, [15, 15, 15, 15]),  # 0.3 dB above: the integer part
    ],
)
def test_gain_steps_and_the_store(ctl, gains, com, elements):
    dev = ctl.dev
    r = dev._setDeviceControl(_ICMode.TX, 0, [config(gains)])
    assert r.RetCode is RetCode.OK, r.RetMsg
    f = sent_fields(ctl)
    assert f[0] == 1 and f[5:9] == elements and f[9] == com
    assert dev._dev_config["TX"]["HORIZON"]["GAIN"] == [[elements]]
    assert dev._dev_config["TX"]["HORIZON"]["COM_STEP"] == [[com]]
    assert ctl.sim.config[1][0][4:9] == elements + [com]


@pytest.mark.parametrize(
    "gains, message",
    [
        ([-9.5, -9.5, -9.5, -2.0], "DevCtrl: Invalid gain range {-9.5 ~ -2.0} due to exceed the "
         "eleDR: 7.000000"),
        ([-10.0, -5.0, -5.0, -5.0], "[DevCtrl] Invalid gain range {-10.0 ~ -5.0} between DR: "
         "[-9.5, 5.0]"),
    ],
)  # fmt: skip
def test_refused_gains_send_nothing_and_change_nothing(ctl, gains, message):
    dev = ctl.dev
    before = copy.deepcopy(dev._dev_config), copy.deepcopy(dev._ui_config)
    r = dev._setDeviceControl(_ICMode.TX, 0, [config(gains)])
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, message)
    assert ctl.sent() == [] and (dev._dev_config, dev._ui_config) == before


def test_common_step_outside_its_range(ctl):
    table = ctl.dev._cali_mgt._CaliTable
    table["DR"]["TX"]["HORIZON"] = [-12.0, 5.0]
    table["BOARD_1"]["TX"]["HORIZON"]["COMDR"] = [-12.0, -2.0]
    ctl.dev._cali_mgt._CaliTable = table
    r = ctl.dev._setDeviceControl(_ICMode.TX, 0, [config([-10.0] * 4)])
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "DevCtrl: Invalid com step")


@pytest.mark.parametrize("fault", [dict(refuse=1), dict(close=True)])
def test_refused_chain_keeps_the_device_store(ctl, fault):
    dev = ctl.dev
    before = copy.deepcopy(dev._dev_config)
    ctl.sim.fail("CH_MODULE_CTRL", **fault)
    r = dev._setDeviceControl(_ICMode.TX, 0, [config([-5.0, -4.0, -3.0, -2.0])])
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert dev._dev_config == before
    ctl.sim.clear_faults()
    assert dev._setDeviceControl(_ICMode.TX, 0, [config([-5.0] * 4)]).RetCode is RetCode.OK


def test_standby_has_no_configuration(ctl, named_log):
    r = ctl.dev._setDeviceControl(_ICMode.STANDBY)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    assert ctl.sent() == []


def _malformed(change):
    cfg = config([-5.0] * 4)
    change(cfg)
    return [cfg]


@pytest.mark.parametrize(
    "beam_id, refs",
    [
        (0, _malformed(lambda c: c["HORIZON"].update(GAIN=[[["x", -5, -5, -5]]]))),
        (0, _malformed(lambda c: c.pop("VERTICAL"))),
        (0, _malformed(lambda c: c["VERTICAL"].pop("PHASE"))),
        (0, _malformed(lambda c: c["HORIZON"].update(PHASE=[[[0, 0]]]))),
        (0, 5),
        (0, [5]),
        (3, [None]),
    ],
    ids=["text gain", "no plane", "no field", "short list", "no list", "no map", "beam of none"],
)
def test_unreadable_configuration_lists_are_caught(ctl, named_log, beam_id, refs):
    dev = ctl.dev
    log = named_log("QuinselCellEvb")
    before = copy.deepcopy(dev._dev_config), copy.deepcopy(dev._ui_config)
    r = dev._setDeviceControl(_ICMode.TX, beam_id, refs)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "Unknown exception at DevCtrl")
    assert log.messages("ERROR")[-1].endswith("exception")
    assert ctl.sent() == [] and (dev._dev_config, dev._ui_config) == before


def test_disable_flags_travel_unchanged(ctl):
    r = ctl.dev._setDeviceControl(_ICMode.TX, 0, [config([-5.0] * 4, dis=1)])
    assert r.RetCode is RetCode.OK
    f = sent_fields(ctl)
    assert f[1:5] == [1, 1, 1, 1] and f[14:18] == [1, 1, 1, 1]


def test_without_a_kit_the_control_fails(make_cell):
    # The elite loads no kit at start-up: device control has nothing to work with.
    cell = make_cell("elite")
    from quelvor.qrndev.arraybase import _ICMode as M

    r = cell.dev._setDeviceControl(M.TX)
    assert r.RetCode is RetCode.ERROR_BF_BEAM and cell.sent() == []
