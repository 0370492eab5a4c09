"""Read-back of the box through the Python API against the simulated box: power detectors with
their warnings, the beam angle (absolute values), replies that do not read raising, and the EIRP
estimate for a table of directions and LO frequencies, checked against the estimate computed here
from the same readings."""

import logging
import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraydual import POL, AzElAngle, CellRFMode, _TMode
from sim.received import received

EXT = "External control is enabled. Operation is not supported while external control is active."


@pytest.mark.parametrize(
    "reply, code, data",
    [
        ("0,-10.0,-9.5,-9.0,-8.5", RetCode.OK, [-10.0, -9.5, -9.0, -8.5]),
        ("4,1.5", RetCode.OK, [1.5]),
        ("0, -7.5 ,3", RetCode.OK, [-7.5, 3.0]),
        ("1,-30.0", RetCode.WARNING_BF_PDET_LOW, None),
        ("2,-1.0,3", RetCode.WARNING_BF_PDET_HIGH, None),
        ("3,", RetCode.WARNING_BF_PDET_UNKNOWN, None),
    ],
)
@pytest.mark.parametrize(
    "call, word, label",
    [
        ("getBficPdetList", "GET_BFIC_PDET", "Bfic power detect status"),
        ("getAntEleEirpList", "GET_ANT_ELE_EIRP", "Antenna element power detect status"),
    ],
)
def test_power_detectors(duo, named_log, call, word, label, reply, code, data):
    duo.sim.reply(word, reply)
    r = getattr(duo.dev, call)(_TMode.RX_B)
    assert (r.RetCode, r.RetData) == (code, data)
    assert duo.sent() == [f"{word} 3"]
    if code.name.startswith("WARNING"):
        assert r.RetMsg == f"{label} for tmode 3: {reply}"
        assert f"[DUO-0001] {r.RetMsg}" in named_log("StrellDuo").messages(logging.WARNING)


@pytest.mark.parametrize(
    "reply, message",
    [
        ("0", "not enough values to unpack (expected 2, got 1)"),
        ("0,abc", "could not convert string to float: 'abc'"),
        ("0,", "could not convert string to float: ''"),
        ("0,1.5,,2", "could not convert string to float: ''"),
    ],
)
@pytest.mark.parametrize("call", ["getBficPdetList", "getAntEleEirpList"])
def test_a_power_reply_that_does_not_read_raises(duo, call, reply, message):
    duo.sim.reply("GET_BFIC_PDET" if call == "getBficPdetList" else "GET_ANT_ELE_EIRP", reply)
    with pytest.raises(ValueError) as e:
        getattr(duo.dev, call)(_TMode.TX_B)
    assert str(e.value) == message


def test_a_failed_power_query(duo):
    duo.sim.fail("GET_ANT_ELE_EIRP", refuse=True)
    r = duo.dev.getAntEleEirpList(_TMode.TX_A)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR,
        f"Failed to get antenna element power detected for tmode 0 (error: "
        f"{int(RetCode.ERROR_SEND_CMD)})",
    )


def test_external_control_guards_two_of_the_reads(duo):
    duo.dev.external_control_enabled = True
    assert duo.dev.getBficPdetList(_TMode.TX_A).RetCode is RetCode.OK
    for r in (
        duo.dev.getAntEleEirpList(_TMode.TX_A),
        duo.dev.getBeamAngle(POL.POL_1, CellRFMode.TX),
        duo.dev.estimateEIRP(POL.POL_1),
    ):
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_METHOD_NOT_SUPPORT, EXT)
    assert duo.sent() == ["GET_BFIC_PDET 0"]


@pytest.mark.parametrize("az, el", [(-20, -10), (20, 10), (-45, 0), (0, 25), (30, -5)])
def test_beam_angle_reads_back_absolute_values(duo, az, el):
    theta, phi = duo.dev._convert_azel_to_thetaphi(az, el)
    duo.sim.beam_angle[2] = f"{theta!r},{phi!r}"
    r = duo.dev.getBeamAngle(POL.POL_1, CellRFMode.RX)
    assert r.RetCode is RetCode.OK and isinstance(r.RetData, AzElAngle)
    assert r.RetData == (pytest.approx(abs(az), abs=1e-9), pytest.approx(abs(el), abs=1e-9))
    assert min(r.RetData) >= 0
    assert duo.sent() == ["GET_BEAM_ANGLE 2"]


@pytest.mark.parametrize(
    "reply, message",
    [
        ("1,2,3", "too many values to unpack (expected 2)"),
        ("12.5", "not enough values to unpack (expected 2, got 1)"),
        ("a,2", "could not convert string to float: 'a'"),
    ],
)
def test_a_beam_angle_reply_that_does_not_read_raises(duo, reply, message):
    duo.sim.reply("GET_BEAM_ANGLE", reply)
    with pytest.raises(ValueError) as e:
        duo.dev.getBeamAngle(POL.POL_2, 1)
    assert str(e.value) == message


def test_beam_angle_refusals(duo):
    with pytest.raises(ValueError, match="pol=2, rf_mode=0"):
        duo.dev.getBeamAngle(POL.POL_H, CellRFMode.TX)
    assert duo.sent() == []
    duo.sim.fail("GET_BEAM_ANGLE", refuse=True)
    r = duo.dev.getBeamAngle(POL.POL_2, CellRFMode.TX)
    assert (
        r.RetMsg
        == f"Failed to get beam angle for polar 1 and rf_mode 0 (error: {int(RetCode.ERROR_SEND_CMD)})"
    )


# ---- EIRP ---------------------------------------------------------------------------------------


def sine_space_azel(theta, phi):
    """Azimuth and elevation of theta and phi: sin az = sin theta cos phi, sin el = sin theta
    sin phi."""
    t, p = math.radians(theta), math.radians(phi)
    return (
        math.degrees(math.asin(math.sin(t) * math.cos(p))),
        math.degrees(math.asin(math.sin(t) * math.sin(p))),
    )


def expected_eirp(powers, theta, phi, lo):
    total = 10 * math.log10(sum(10 ** (p / 10) for p in powers))
    az, el = (abs(a) for a in sine_space_azel(theta, phi))
    if round(az) == 60 and round(el) == 30:
        loss = -14.0
    else:
        x = (1 - math.sin(math.radians(az)) ** 2) - math.sin(math.radians(el)) ** 2
        c = math.sqrt(x) if x > 0 else 0.0
        c = c if c > 1e-12 else 1e-12
        n = 1.1 if lo < 27000000 else 1.2 if lo < 28500000 else 1.3
        loss = (10 * n) * math.log10(c)
    return total + (18.06 + loss) + 0.0


POWERS = "0,-10.0,-9.5,-9.0,-8.5"


@pytest.mark.parametrize(
    "angle, lo, powers",
    [
        ("0,0", 21000000, POWERS),
        ("90,30", 21000000, POWERS),  # the corner of the range, 60/30
        ("30,0", 26999999, POWERS),
        ("30,0", 27000000, POWERS),
        ("30,0", 28499999, POWERS),
        ("30,0", 28500000, POWERS),
        ("45,200", 16000000, "0,-3.25,-20,-1"),
        ("25.5,-120", 29000000, "5,0.5"),
        ("89,35", 27500000, POWERS),  # near the edge of the range: the formula, not -14 dB
        ("90,0", 21000000, POWERS),  # cos theta 0: taken at 1e-12, so -132 dB
    ],
)
def test_eirp_estimate(duo, angle, lo, powers):
    duo.dev.setRFMode(CellRFMode.TX)
    duo.sim.reply("GET_LO_FREQ", str(lo))
    duo.sim.reply("GET_ANT_ELE_EIRP", powers)
    duo.sim.beam_angle[0] = angle
    duo.clear()
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert r.RetCode is RetCode.OK, r
    theta, phi = (float(v) for v in angle.split(","))
    values = [float(v) for v in powers.split(",")[1:]]
    assert r.RetData == pytest.approx(expected_eirp(values, theta, phi, lo), abs=1e-9)
    assert duo.sent() == ["TDD?", "GET_LO_FREQ", "GET_ANT_ELE_EIRP 0", "GET_BEAM_ANGLE 0"]


def test_the_scan_loss_follows_the_lo_frequency_not_the_rf_one(duo):
    duo.dev.setRFMode(CellRFMode.TX)
    duo.sim.beam_angle[0] = "30,0"
    duo.dev.setRFFreq(28600000)  # an RF frequency of the highest exponent's band
    duo.dev.setLoFreq(20000000)
    low = duo.dev.estimateEIRP(POL.POL_1).RetData
    assert low == pytest.approx(expected_eirp([-10.0, -9.5, -9.0, -8.5], 30, 0, 20000000))
    assert received(duo.sim.commands, device=duo.sim.device).count("GET_RF_FREQ") == 0


def test_eirp_figures_of_the_edge_cases(duo):
    duo.dev.setRFMode(CellRFMode.TX)
    duo.sim.beam_angle[1] = "0,0"
    assert duo.dev.estimateEIRP(POL.POL_2).RetData == pytest.approx(14.866510475020544, abs=1e-12)
    duo.sim.beam_angle[1] = "90,30"
    assert duo.dev.estimateEIRP(1).RetData == pytest.approx(0.8665104750205432, abs=1e-12)


def test_eirp_refusals(duo, named_log):
    r = duo.dev.estimateEIRP(2)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_INVALID_PARAMETER,
        "Invalid polarization for EIRP estimation: 2. Must be POL_1 or POL_2.",
    )
    assert duo.sent() == []
    duo.dev.setRFMode(CellRFMode.RX)
    duo.clear()
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_STATE,
        "EIRP estimation is only applicable in TX mode, current mode: RX",
    )
    assert duo.sent() == ["TDD?"]
    assert f"[DUO-0001] {r.RetMsg}" in named_log("StrellDuo").messages(logging.WARNING)
    duo.dev.setRFMode(CellRFMode.TX)
    duo.sim.reply("GET_ANT_ELE_EIRP", "2,1.0")
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert r.RetCode is RetCode.WARNING_BF_PDET_HIGH
    assert r.RetMsg == "Antenna element power detect status for tmode 0: 2,1.0"
    duo.sim.reply("GET_ANT_ELE_EIRP", POWERS)
    duo.sim.fail("GET_BEAM_ANGLE", refuse=True)
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "Failed to get beam angle for EIRP estimation")
    duo.sim.reply("GET_LO_FREQ", "21000000.0")
    with pytest.raises(ValueError, match="invalid literal for int"):
        duo.dev.estimateEIRP(POL.POL_1)
    duo.sim.fail("GET_LO_FREQ", refuse=True)
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_UD_FREQ,
        f"Failed to get LO frequency for EIRP estimation (error: {int(RetCode.ERROR_SEND_CMD)})",
    )
    duo.sim.fail("TDD?", refuse=True)
    r = duo.dev.estimateEIRP(POL.POL_1)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR,
        f"Failed to get RF mode for EIRP estimation (error: {int(RetCode.ERROR_SEND_CMD)})",
    )


def test_a_channel_set_is_read_by_its_value(duo):
    class Selector:
        value = 3

    assert duo.dev.getBficPdetList(Selector()).RetCode is RetCode.OK
    assert duo.dev._setAzElBeam(Selector(), 0, 0, 0, 0).RetCode is RetCode.OK
    assert duo.sent() == ["GET_BFIC_PDET 3", "SETBEAM 13,13,0,0,3,0"]
    for call in (duo.dev.getBficPdetList, duo.dev.getAntEleEirpList):
        with pytest.raises(AttributeError, match="value"):
            call(2)  # an int has no value to read
    with pytest.raises(AttributeError, match="value"):
        duo.dev._setThetaPhiBeam(1, 0, 0, 0, 0)
    assert len(duo.sent()) == 2
