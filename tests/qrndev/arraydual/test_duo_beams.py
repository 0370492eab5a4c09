"""Beams of the box through the Python API against the simulated box: steering by angle with the
gain shared between converter and beamformer and the synthesised polarisations, the beam command
in the firmware's field order, the checks made before anything is sent, the RF mode, and the
raw beamformer-IC configuration."""

import logging

import pytest
from quelvor.commonkit import VER, RetCode
from quelvor.qrndev.arraydual import (
    POL,
    AzElAngle,
    BFICConfig,
    BFICICConfig,
    CellRFMode,
    ThetaPhiAngle,
    _TMode,
)

EXT = "External control is enabled. Operation is not supported while external control is active."


@pytest.mark.parametrize(
    "polar, mode, angle, gain, commands",
    [
        (POL.POL_1, CellRFMode.TX, AzElAngle(0, 0), 0,
         ["SET_UDIC_ATT 0,200", "SETBEAM 13,13,0,0,0,0"]),
        (POL.POL_2, CellRFMode.RX, ThetaPhiAngle(20, 45), 30.5,
         ["SET_UDIC_ATT 3,80", "SETBEAM 12,13,20,45,3,0"]),
        (POL.POL_1, CellRFMode.TX, ThetaPhiAngle(10, -90), 40,
         ["SET_UDIC_ATT 0,80", "SETBEAM 3,3,10,270,0,0"]),
        (POL.POL_V, CellRFMode.RX, ThetaPhiAngle(10, 0), 0,
         ["SET_UDIC_ATT 2,200", "SET_UDIC_ATT 3,200", "SETBEAM 13,13,10,0,2,0",
          "SETBEAM 13,13,10,0,3,180"]),
        (POL.POL_H, CellRFMode.TX, ThetaPhiAngle(5, 10), 30,
         ["SET_UDIC_ATT 0,80", "SET_UDIC_ATT 1,80", "SETBEAM 13,13,5,10,0,0",
          "SETBEAM 13,13,5,10,1,0"]),
        (POL.POL_RC, CellRFMode.TX, ThetaPhiAngle(5, 10), 20,
         ["SET_UDIC_ATT 0,120", "SET_UDIC_ATT 1,120", "SETBEAM 13,13,5,10,0,0",
          "SETBEAM 13,13,5,10,1,90"]),
        (POL.POL_LC, CellRFMode.RX, ThetaPhiAngle(5, 10), 35,
         ["SET_UDIC_ATT 2,80", "SET_UDIC_ATT 3,80", "SETBEAM 3,13,5,10,2,0",
          "SETBEAM 3,13,5,10,3,270"]),
    ],
)  # fmt: skip
def test_steering_by_angle(duo, polar, mode, angle, gain, commands):
    r = duo.dev.setBeamAngle(polar, mode, angle, gain)
    assert r.RetCode is RetCode.OK and r.RetData == "0"
    assert duo.sent() == commands


def test_gain_defaults_to_zero_and_a_direction_goes_out_converted(duo):
    assert duo.dev.setBeamAngle(POL.POL_1, CellRFMode.TX, AzElAngle(20, -10)).RetCode is RetCode.OK
    theta, phi = duo.dev._convert_azel_to_thetaphi(20, -10)
    assert phi < 0  # the conversion gives -180..180, and the beam goes out so, rounded
    assert duo.sent() == ["SET_UDIC_ATT 0,200", f"SETBEAM 13,13,{round(theta)},{round(phi)},0,0"]
    assert duo.sim.beams[0]["phi"] == round(phi)


@pytest.mark.parametrize("az, el", [(-30, 0), (0, -20), (-45, -25), (45, 20)])
def test_an_azimuth_elevation_beam_sends_phi_as_converted(duo, az, el):
    assert duo.dev._setAzElBeam(_TMode.TX_A, az, el, 0, 0).RetCode is RetCode.OK
    theta, phi = duo.dev._convert_azel_to_thetaphi(az, el)
    assert duo.sent() == [f"SETBEAM 13,13,{round(theta)},{round(phi)},0,0"]


@pytest.mark.parametrize(
    "polar, mode, angle, gain, code, message",
    [
        (POL.POL_1, CellRFMode.TX, AzElAngle(0, 0), 40.1, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid gain setting: 40.1 dB. Valid range: 0-40 dB"),
        (POL.POL_1, CellRFMode.TX, AzElAngle(0, 0), -0.1, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid gain setting: -0.1 dB. Valid range: 0-40 dB"),
        (POL.POL_1, CellRFMode.STANDBY, AzElAngle(0, 0), 0, RetCode.ERROR_INVALID_PARAMETER,
         f"Invalid RF mode value: {CellRFMode.STANDBY.value}. Valid values: CellRFMode.TX (0), "
         "CellRFMode.RX (1)"),
        (6, CellRFMode.TX, AzElAngle(0, 0), 0, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid polarization value: 6. Valid values: POL.POL_1 (0), POL.POL_2 (1), POL.POL_H "
         "(2), POL.POL_V (3), POL.POL_RC (4), POL.POL_LC (5)"),
        (POL.POL_1, CellRFMode.TX, (0, 0), 0, RetCode.ERROR_INVALID_PARAMETER,
         "Invalid angle type: <class 'tuple'>. Must be AzElAngle or ThetaPhiAngle."),
        # The beam commands' own checks come before any converter gain is sent.
        (POL.POL_V, CellRFMode.TX, AzElAngle(61, 0), 0, RetCode.ERROR_BF_BEAM,
         "Invalid angles: az=61.0, el=0.0 (max az=60, max el=30)"),
        (POL.POL_1, CellRFMode.RX, ThetaPhiAngle(31, 90), 0, RetCode.ERROR_BF_BEAM,
         "Invalid theta angle: 31 (max theta=30.0 at phi=90)"),
    ],
)  # fmt: skip
def test_refusals_send_nothing(duo, polar, mode, angle, gain, code, message):
    r = duo.dev.setBeamAngle(polar, mode, angle, gain)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert duo.sent() == []


def test_a_failure_half_way_stops_and_undoes_nothing(duo):
    duo.sim.fail("SET_UDIC_ATT", refuse=True, after=1)
    r = duo.dev.setBeamAngle(POL.POL_V, CellRFMode.TX, AzElAngle(10, 10), 5)
    assert r.RetCode is RetCode.ERROR
    assert duo.sent() == ["SET_UDIC_ATT 0,180", "SET_UDIC_ATT 1,180"]
    assert duo.sim.ud_att == {0: 180}
    duo.sim.clear_faults()
    duo.clear()
    duo.sim.fail("SETBEAM", refuse=True, count=1)
    r = duo.dev.setBeamAngle(POL.POL_V, CellRFMode.TX, ThetaPhiAngle(10, 10), 5)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert [c.split(" ")[0] for c in duo.sent()] == ["SET_UDIC_ATT", "SET_UDIC_ATT", "SETBEAM"]


def test_external_control_refuses_before_looking_at_arguments(duo, named_log):
    duo.dev.external_control_enabled = True
    for call in (
        lambda d: d.setBeamAngle(99, 99, (1, 2), 5),
        lambda d: d.setBficConfig("not a configuration"),
        lambda d: d.setAllBficEnable(7, 7, True),
    ):
        r = call(duo.dev)
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, EXT)
    assert duo.sent() == []
    assert named_log("StrellDuo").messages(logging.ERROR) == [f"[DUO-0001] {EXT}"] * 3


@pytest.mark.parametrize(
    "fw, text",
    [("1.0.0.3", "SETBEAM 3,8,20,45,1,180"), ("1.0.0.2", "SETBEAM 1,3,8,20,45,180")],
)
def test_beam_field_order_follows_the_firmware(make_duo, fw, text):
    box = make_duo(fw=fw)
    r = box.dev._setThetaPhiBeam(_TMode.TX_B, 20, 45, 7.3, 180)
    assert r.RetCode is RetCode.OK, r  # the simulator reads the fields in its own order
    assert box.sent() == [text]
    assert box.sim.beams[1] == dict(att1=3, att2=8, theta=20, phi=45, offset=180)


@pytest.mark.parametrize(
    "call, code, message, sent",
    [
        (lambda d: d._setAzElBeam(_TMode.TX_A, 60, -30, 10), RetCode.OK, None, True),
        (lambda d: d._setAzElBeam(_TMode.TX_A, 60.5, 0, 0), RetCode.ERROR_BF_BEAM,
         "Invalid angles: az=60.5, el=0.0 (max az=60, max el=30)", False),
        (lambda d: d._setAzElBeam(_TMode.RX_A, 0, 0, 10.5), RetCode.ERROR_BF_BEAM,
         "Invalid gain setting: 10.5 dB (max dB: 10)", False),
        (lambda d: d._setThetaPhiBeam(_TMode.TX_A, 60, 0, 10), RetCode.OK, None, True),
        (lambda d: d._setThetaPhiBeam(_TMode.TX_A, -1, 0, 0), RetCode.ERROR_BF_BEAM,
         "Invalid theta angle: -1 (max theta=60.0 at phi=0)", False),
        (lambda d: d._setThetaPhiBeam(_TMode.TX_A, 61, 360, 0), RetCode.ERROR_BF_BEAM,
         "Invalid theta angle: 61 (max theta=60.0 at phi=0)", False),
        (lambda d: d._setThetaPhiBeam(_TMode.RX_B, 30.9, -90, 0), RetCode.OK, None, True),
    ],
)  # fmt: skip
def test_beam_commands_check_direction_and_gain(duo, call, code, message, sent):
    r = call(duo.dev)
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert bool(duo.sent()) is sent


def test_theta_is_cut_and_phi_reduced(duo):
    duo.dev._setThetaPhiBeam(_TMode.RX_B, 30.9, -90, 0)
    assert duo.sent() == ["SETBEAM 13,13,30,270,3,0"]


def test_beams_are_refused_while_the_firmware_version_is_unknown(make_duo):
    box = make_duo(prepare=lambda sim: sim.fail("FW_VER?", refuse=True))
    assert box.dev._fw_ver is None
    for r in (
        box.dev._setAzElBeam(_TMode.TX_A, 0, 0, 0),
        box.dev._setThetaPhiBeam(_TMode.TX_A, 0, 0, 0),
        box.dev.setBeamAngle(POL.POL_V, CellRFMode.TX, AzElAngle(0, 0), 35),
    ):
        assert r.RetCode is RetCode.ERROR_BF_STATE
        assert "firmware version of the box is unknown" in r.RetMsg
    assert box.sent() == []


def test_a_version_with_text_pieces_chooses_the_field_order_as_a_version(make_duo):
    box = make_duo(fw="1.x.0.3")
    assert box.dev._fw_ver == VER("1.0.0.3")  # as a version compares it
    assert box.dev._setThetaPhiBeam(_TMode.TX_B, 20, 45, 7.3, 180).RetCode is RetCode.OK
    assert box.sent() == ["SETBEAM 3,8,20,45,1,180"]


@pytest.mark.parametrize(
    "mode, text",
    [(CellRFMode.STANDBY, "TDD 0"), (CellRFMode.TX, "TDD 1"), (CellRFMode.RX, "TDD 2"),
     (0, "TDD 1"), (1.7, "TDD 2")],
)  # fmt: skip
def test_rf_mode_by_name_of_the_ic_mode(duo, mode, text):
    assert duo.dev.setRFMode(mode).RetCode is RetCode.OK
    assert duo.sent() == [text]
    assert (
        duo.dev.getRFMode().RetData is CellRFMode[{"0": "STANDBY", "1": "TX", "2": "RX"}[text[-1]]]
    )


def test_rf_mode_refusals(duo):
    r = duo.dev.setRFMode(9)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_INVALID_PARAMETER, "Invalid RF mode value: 9.")
    assert duo.sent() == []
    for reply in ("3", "x"):
        duo.sim.reply("TDD?", reply)
        r = duo.dev.getRFMode()
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_BF_STATE,
            f"Unknown RF mode value from device: {reply}",
        )
    duo.sim.fail("TDD?", refuse=True)
    assert duo.dev.getRFMode().RetCode is RetCode.ERROR_SEND_CMD


# ---- beamformer ICs -------------------------------------------------------------------------------

IC = {"enable": [1, 1, 1, 1], "com_gain_db": 5, "ele_gain_db": [1, 2, 3, 4],
      "phase_deg": [1, 10, 40, 63]}  # fmt: skip
WORKED = "0,1,0,0,0,0,3,11,9,7,5,0,2,7,11"


def ic(**change):
    return {**IC, **change}


@pytest.mark.parametrize(
    "config, commands",
    [
        ({"tx": {"pol_1": {1: IC}}}, [WORKED]),
        ({"tx": {"pol_1": {"1": IC}}}, [WORKED]),
        (BFICConfig(tx={"pol_1": {1: BFICICConfig(**IC)}}), [WORKED]),
        ({"tx": {"pol_2": {3: IC}}}, ["1,3,0,0,0,0,3,11,9,7,5,0,2,7,11"]),
        ({"rx": {"pol_2": {4: IC}}, "tx": {"pol_1": {2: IC}}},
         ["0,2,0,0,0,0,3,11,9,7,5,0,2,7,11", "3,4,0,0,0,0,3,11,9,7,5,0,2,7,11"]),
        ({"tx": {"pol_1": {1: ic(enable=[0, True, False, 1], com_gain_db=6,
                                 ele_gain_db=[0, 2.25, 5, 6], phase_deg=[360, -90, 0, 2.8125])}}},
         ["0,1,1,0,1,0,3,13,9,3,3,0,48,0,0"]),
        # Element states by their truth value, texts included.
        ({"tx": {"pol_1": {1: ic(enable=["1", "", "0", None])}}},
         ["0,1,0,1,0,1,3,11,9,7,5,0,2,7,11"]),
        # No list length is checked: empty lists send the common attenuation alone, and 33
        # elements go out as 33 fields each.
        ({"tx": {"pol_1": {7: ic(enable=[], com_gain_db=0, ele_gain_db=[], phase_deg=[])}}},
         ["0,7,13"]),
        ({"rx": {"pol_1": {2: ic(enable=[1] * 33, ele_gain_db=[5] * 33, phase_deg=[0] * 33)}}},
         [",".join(["2", "2", *["0"] * 33, "3", *["3"] * 33, *["0"] * 33])]),
        # Any integer-like key names the IC, as its text, whichever the polarisation.
        ({"tx": {"pol_1": {7: IC, "3": IC}}, "rx": {"pol_2": {-1: IC, POL.POL_2: IC}}},
         ["0,7,0,0,0,0,3,11,9,7,5,0,2,7,11", "0,3,0,0,0,0,3,11,9,7,5,0,2,7,11",
          "3,-1,0,0,0,0,3,11,9,7,5,0,2,7,11", "3,1,0,0,0,0,3,11,9,7,5,0,2,7,11"]),
    ],
)  # fmt: skip
def test_ic_configuration(duo, config, commands):
    r = duo.dev.setBficConfig(config)
    assert r.RetCode is RetCode.OK and r.RetData == "0"
    assert duo.sent() == [f"SET_BFIC_CONFIG {c}" for c in commands]


def test_an_empty_configuration_sends_nothing(duo):
    for config in ({}, BFICConfig(), {"tx": {}, "rx": {}}):
        r = duo.dev.setBficConfig(config)
        assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert duo.sent() == []


@pytest.mark.parametrize(
    "config, message, sent",
    [
        ({"TX": {}}, "Invalid config format: ", 0),
        ({"tx": {"pol_1": {1: dict(IC, gain=1)}}}, "Invalid config format: ", 0),
        ({"tx": {"pol_1": {1: IC}, "POL_1": {2: IC}}},
         "Unknown polarization key: POL_1. Valid keys: ['pol_1', 'pol_2']", 1),
        # A key that is not integer-like would make a command the box cannot read.
        ({"rx": {"pol_2": {"1,0,0": IC}}},
         "Invalid IC identifier for pol_2: 1,0,0. An IC is identified by an integer", 0),
        ({"tx": {"pol_1": {1.0: IC}}},
         "Invalid IC identifier for pol_1: 1.0. An IC is identified by an integer", 0),
        ({"tx": {"pol_1": {True: IC}}},
         "Invalid IC identifier for pol_1: True. An IC is identified by an integer", 0),
        ({"tx": {"pol_1": {"": IC}}},
         "Invalid IC identifier for pol_1: . An IC is identified by an integer", 0),
        ({"tx": {"pol_1": {1: ic(phase_deg=[1, 2, 3])}}},
         "Invalid BFIC config for IC 1: enable, ele_gain_db and phase_deg list one value per "
         "element, got 4, 4 and 3 values", 0),
        ({"tx": {"pol_1": {1: ic(enable=[], ele_gain_db=[], phase_deg=[0])}}},
         "Invalid BFIC config for IC 1: enable, ele_gain_db and phase_deg list one value per "
         "element, got 0, 0 and 1 values", 0),
        ({"tx": {"pol_1": {1: ic(com_gain_db=-1)}}},
         "Invalid BFIC config for IC 1: gains are finite and not negative, got com_gain_db -1.0",
         0),
    ],
)  # fmt: skip
def test_ic_configuration_refusals(duo, config, message, sent):
    r = duo.dev.setBficConfig(config)
    assert r.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert r.RetMsg.startswith(message), r.RetMsg
    assert len(duo.sent()) == sent


def test_the_configuration_stops_at_the_first_failed_ic(duo, named_log):
    duo.sim.fail("SET_BFIC_CONFIG", refuse=True, after=1, count=1)
    r = duo.dev.setBficConfig({"tx": {"pol_1": {1: IC, 2: IC}, "pol_2": {3: IC}}})
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert len(duo.sent()) == 2
    assert list(duo.sim.bfic) == [(0, 1)]
    assert f"[DUO-0001] Failed to set BFIC config IC 2 (error: {int(r.RetCode)})" in (
        named_log("StrellDuo").messages(logging.ERROR)
    )


def test_a_level_that_is_not_a_map_reaches_the_caller(duo):
    with pytest.raises(AttributeError):
        duo.dev.setBficConfig({"tx": {"pol_1": None}})
    with pytest.raises(TypeError):
        duo.dev.setBficConfig({"tx": {"pol_1": {1: ic(com_gain_db="5")}}})
    assert duo.sent() == []


@pytest.mark.parametrize(
    "polar, mode, enable, text",
    [(POL.POL_2, CellRFMode.RX, True, "3,1"), (0, 0, 0, "0,0"), (POL.POL_1, 1, [1], "2,1"),
     (0, 0, "", "0,0"), (0, 0, "on", "0,1"), (0, 0, "0", "0,1"), (0, 0, None, "0,0")],
)  # fmt: skip
def test_beam_switch_of_a_channel_set(duo, polar, mode, enable, text):
    assert duo.dev.setAllBficEnable(polar, mode, enable).RetCode is RetCode.OK
    assert duo.sent() == [f"SET_BEAM_ENABLE {text}"]


def test_beam_switch_refusals(duo):
    r = duo.dev.setAllBficEnable(2, CellRFMode.TX, True)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_INVALID_PARAMETER,
        "Invalid polarization value: 2. Valid values: POL.POL_1 (0), POL.POL_2 (1)",
    )
    assert duo.sent() == []
