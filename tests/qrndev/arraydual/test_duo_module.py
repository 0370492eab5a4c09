"""The box's module and the public names it uses: enumerations and records of
quelvor.QRNPublic, the limits of quelvor.qrndev.constants, the module's maps and constants, the
channel-set look-up, the step conversions and the external-control guard."""

import logging

import pytest
from quelvor import QRNPublic
from quelvor.commonkit import RetCode
from quelvor.qrndev import arraydual, constants
from quelvor.qrndev.arraydual import (
    POL,
    POL_SYN,
    BFICConfig,
    BFICICConfig,
    CellRFMode,
    StrellDuo,
    _PolTRx2TMode,
    _TMode,
)


def test_public_enumerations():
    assert [(m.name, m.value) for m in QRNPublic.POLARIZATION_TYPE] == [
        ("POL_1", 0), ("POL_2", 1), ("POL_H", 2), ("POL_V", 3), ("POL_RC", 4), ("POL_LC", 5)]  # fmt: skip
    assert {m.name: m.value for m in QRNPublic.POLAR_SYNTHESIS} == {
        "FORWARD": 0, "BACKWARD": 180, "RIGHT_HAND_CIRCULAR": 90, "LEFT_HAND_CIRCULAR": 270}  # fmt: skip
    assert POL is QRNPublic.POLARIZATION_TYPE and POL_SYN is QRNPublic.POLAR_SYNTHESIS
    assert str(POL.POL_2) == "1" and POL(3) is POL.POL_V and POL["POL_LC"] == 5
    assert QRNPublic.FBSMode.FULL_GAIN_PHASE in QRNPublic.FBSMode
    assert {m.name for m in QRNPublic.UD_PLO} == {"LOCK", "UNLOCK"}
    assert {m.name for m in QRNPublic.DUT_SYSTEM_STATE} == {"NORMAL", "SYS_ERROR"}
    assert [(m.name, m.value) for m in _TMode] == [
        ("TX_A", 0),
        ("TX_B", 1),
        ("RX_A", 2),
        ("RX_B", 3),
    ]


def test_direction_records():
    a = QRNPublic.AzElAngle(elevation=2, azimuth=1)
    az, el = a
    assert (az, el) == (1, 2) and a == (1, 2) and a.azimuth == 1
    assert tuple(QRNPublic.ThetaPhiAngle(3, 4)) == (3, 4)
    assert QRNPublic.ThetaPhiAngle._fields == ("theta", "phi")


def test_ic_configuration_records():
    c = BFICConfig(tx={"pol_1": {}})
    assert (c.tx, c.rx) == ({"pol_1": {}}, {})
    assert BFICConfig().tx == {} and BFICConfig().tx is not BFICConfig().tx
    with pytest.raises(TypeError):
        BFICConfig(TX={})
    with pytest.raises(TypeError):
        BFICICConfig(enable=[1], com_gain_db=0, ele_gain_db=[0])
    assert BFICICConfig([1], 0, [0], [0]).phase_deg == [0]


def test_limits():
    assert (constants.STRELLDUO_AZ_MAX_DEG, constants.STRELLDUO_EL_MAX_DEG) == (60, 30)
    assert (constants.STRELLDUO_RF_FREQ_MIN_KHZ, constants.STRELLDUO_RF_FREQ_MAX_KHZ) == (
        26000000, 29000000)  # fmt: skip
    assert constants.STRELLDUO_COM_GAIN_MIN_MAX_DB == (0, 5)
    assert constants.STRELLDUO_ELE_GAIN_MIN_MAX_DB == (0, 5)
    assert constants.STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB == (1.5, 6.5)
    assert (constants.STRELLDUO_THETA_MAX_DEG, constants.PHI_MAX_DEG) == (90, 360)


def test_module_maps_and_constants():
    assert arraydual._TMODE_LOOKUP == {
        (0, 0): _TMode.TX_A, (1, 0): _TMode.TX_B, (0, 1): _TMode.RX_A, (1, 1): _TMode.RX_B}  # fmt: skip
    assert arraydual._SYNTHESIS_OFFSET == {2: 0, 3: 180, 4: 90, 5: 270}
    assert list(arraydual._RF_MODE_MAP.items()) == [("tx", 0), ("rx", 1)]
    assert list(arraydual._POL_MAP.items()) == [("pol_1", 0), ("pol_2", 1)]
    assert (arraydual._MAX_UD_GAIN_DB, arraydual._MAX_UD_GAIN_STEPS, arraydual._MIN_UD_GAIN_STEPS) == (
        30, 200, 80)  # fmt: skip
    assert (arraydual._MAX_BF_GAIN_DB, arraydual._MAX_BF_GAIN_STEPS) == (10, 13)
    assert (arraydual._MIN_BF_GAIN_STEPS, arraydual._MAX_BF_GAIN_STEP_PER_IC) == (3, 10)
    assert [m.value for m in arraydual._SYS_STATUS] == [0, 17]
    assert [m.name for m in arraydual._REF_SOURCE] == ["INTERNAL", "EXTERNAL_10M", "EXTERNAL_100M"]
    assert arraydual._REF_STATUS.REF_UNLOCKED == 17 and arraydual._LO_STATUS.LO_UNLOCKED == 17
    assert arraydual._ICMode["SLEEP"].value == 3


@pytest.mark.parametrize(
    "pol, mode, tmode",
    [(POL.POL_2, CellRFMode.RX, _TMode.RX_B), (0, 0, _TMode.TX_A), (1.9, 1, _TMode.RX_B),
     (POL.POL_1, CellRFMode.TX, _TMode.TX_A)],
)  # fmt: skip
def test_channel_set_look_up(pol, mode, tmode):
    assert _PolTRx2TMode(pol, mode) is tmode


@pytest.mark.parametrize(
    "pol, mode, text",
    [(2, 0, "pol=2, rf_mode=0"), (POL.POL_H, CellRFMode.TX, "pol=2, rf_mode=0"),
     (0, CellRFMode.STANDBY, f"pol=0, rf_mode={CellRFMode.STANDBY.value}"),
     (1.5, 7, "pol=1.5, rf_mode=7")],
)  # fmt: skip
def test_channel_set_look_up_refusals(pol, mode, text):
    with pytest.raises(ValueError) as e:
        _PolTRx2TMode(pol, mode)
    assert str(e.value) == f"Invalid combination of polarization and RF mode: {text}"
    with pytest.raises(TypeError):
        _PolTRx2TMode(None, 0)


def test_step_conversions():
    cases = [(0.125, "UD", 0), (0.375, "UD", 2), (30, "UD", 120), (1.25, "BF", 2),
             (1.75, "BF", 4), (10, "BF", 20)]  # fmt: skip
    assert [StrellDuo._dB2Step(d, ic) for d, ic, _ in cases] == [s for *_, s in cases]
    with pytest.raises(ValueError, match="Unknown IC type: ud"):
        StrellDuo._dB2Step(1, "ud")
    with pytest.raises(TypeError):
        StrellDuo._dB2Step(1, b"UD")
    with pytest.raises(TypeError):
        StrellDuo._dB2Step("1", "UD")
    with pytest.raises(ValueError):
        StrellDuo._dB2Step(float("nan"), "UD")
    assert [StrellDuo._Deg2Step(d) for d in (2.8125, 8.4375, -2.8125, 90, 360)] == [0, 2, 0, 16, 64]


def test_the_external_control_guard(duo, named_log):
    assert duo.dev._validate_not_external_control().RetCode is RetCode.OK
    duo.dev.external_control_enabled = "yes"
    assert duo.dev.external_control_enabled is True
    r = duo.dev._validate_not_external_control()
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_METHOD_NOT_SUPPORT, None)
    assert r.RetMsg == (
        "External control is enabled. Operation is not supported while external control is active."
    )
    assert named_log("StrellDuo").messages(logging.ERROR) == [f"[DUO-0001] {r.RetMsg}"]
    assert duo.sent() == []


def test_the_command_table(duo):
    table = duo.dev._cmd_list
    box = ["_getSysStatus", "_setLoFreq", "_getLoFreq", "_getLoStatus", "_setRFFreq", "_getRFFreq",
           "_setRefSource", "_getRefSource", "_getRefStatus", "_setBeam", "_setTRx", "_getTRx",
           "_setBficConfig", "_setAllBficEnable", "_setUdicAtt", "_getBficPdet", "_getBeamAngle",
           "_getAntEleEirp"]  # fmt: skip
    fast = list(duo.dev._fbs_cmd_dict())
    keys = list(table)
    assert keys[-26:] == box + fast and "_reboot" in keys[:-26]
    assert all(table[k][1].name == "RSP_STRING" for k in box + fast)
    with pytest.raises(AttributeError):
        duo.dev._noSuchEntry()
    r = duo.dev._setBeam("1\n2")  # one command per call: no line break in an argument
    assert r.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert duo.sent() == []
