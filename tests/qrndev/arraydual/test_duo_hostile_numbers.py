"""Numbers no range takes, at every numeric argument of the box's beam steering and converter
gain: refused with the box's error result (naming the value as given) or with the error Python
raises, never wrapped and never sent; and a script's exception raised in a conversion method
reaches the caller as it was raised."""

import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraydual import POL, AzElAngle, CellRFMode, ThetaPhiAngle
from sim.hostile_numbers import (
    HOSTILE,
    HOSTILE_IDS,
    REAL,
    WHOLE,
    assert_passes_through,
    conversion_cases,
    refused_or_raised,
)

TX = CellRFMode.TX

# setBeamAngle's arguments with one of them replaced.
BEAM = {
    "polar": lambda v: (v, TX, AzElAngle(0, 0), 0),
    "rf_mode": lambda v: (POL.POL_1, v, AzElAngle(0, 0), 0),
    "azimuth": lambda v: (POL.POL_1, TX, AzElAngle(v, 0), 0),
    "elevation": lambda v: (POL.POL_1, TX, AzElAngle(0, v), 0),
    "theta": lambda v: (POL.POL_1, TX, ThetaPhiAngle(v, 0), 0),
    "gain_db": lambda v: (POL.POL_1, TX, AzElAngle(0, 0), v),
}


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("arg", BEAM)
def test_beam_steering_refuses_numbers_beyond_every_range(duo, arg, value):
    refused_or_raised(lambda: duo.dev.setBeamAngle(*BEAM[arg](value)))
    assert duo.sent() == []


@pytest.mark.parametrize(
    "theta, text",
    [(2**100, "1267650600228229401496703205376"), (-(2**100) - 1, "-1267650600228229401496703205377"),
     (1e300, str(int(1e300))), (-1e19, "-10000000000000000000")],
)  # fmt: skip
def test_a_theta_beyond_64_bits_is_named_as_int_takes_it(duo, theta, text):
    r = duo.dev.setBeamAngle(POL.POL_1, TX, ThetaPhiAngle(theta, 0), 0)
    assert r.RetCode is RetCode.ERROR_BF_BEAM
    assert r.RetMsg == f"Invalid theta angle: {text} (max theta=60.0 at phi=0)"


@pytest.mark.parametrize("phi", [2**100 + 7, -(2**100), 1e300, 2**64 + 0.0])
def test_a_phi_of_any_size_is_reduced_as_python_reduces_it(duo, phi):
    r = duo.dev.setBeamAngle(POL.POL_1, TX, ThetaPhiAngle(10, phi), 0)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert duo.sent("SETBEAM") == [f"SETBEAM 13,13,10,{int(phi) % 360},0,0"]


@pytest.mark.parametrize(
    "phi, error", [(math.inf, OverflowError), (math.nan, ValueError)], ids=["inf", "nan"]
)
def test_a_phi_that_int_refuses_raises_as_int_does(duo, phi, error):
    with pytest.raises(error):
        duo.dev.setBeamAngle(POL.POL_1, TX, ThetaPhiAngle(10, phi), 0)
    assert duo.sent() == []


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize(
    "call",
    [
        lambda d, v: d.setUdGain(POL.POL_1, TX, v),
        lambda d, v: d.setLoFreq(v),
        lambda d, v: d.checkHarmonic(v, 1, 1),
        lambda d, v: d._setThetaPhiBeam(v, 0, 0, 0),
        lambda d, v: d.getFastBeamGain(0, v),
    ],
    ids=["setUdGain", "setLoFreq", "checkHarmonic", "_setThetaPhiBeam.tmode",
         "getFastBeamGain.beam_id"],
)  # fmt: skip
def test_other_number_arguments_refuse_them_too(duo, call, value):
    refused_or_raised(lambda: call(duo.dev, value))
    assert [c for c in duo.sent() if not c.endswith("?")] == []  # queries only


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
def test_an_rf_mode_of_the_gain_tables_beyond_every_member(duo, value):
    # An integer that no RFMode member has is refused as RFMode(value) refuses it; any other
    # value keys a gain table of its own, as a map key does.
    if isinstance(value, int):
        with pytest.raises(ValueError):
            duo.dev.getFastBeamGain(value, 0)
    else:
        assert duo.dev.getFastBeamGain(value, 0).RetCode is RetCode.OK
    assert [c for c in duo.sent() if not c.endswith("?")] == []


# Where each object goes: (the call with the object at one argument, the methods Python runs).
CONVERTED = {
    "gain_db": (lambda d, o: d.setBeamAngle(POL.POL_1, TX, AzElAngle(0, 0), o), REAL),
    "azimuth": (lambda d, o: d.setBeamAngle(POL.POL_1, TX, AzElAngle(o, 0), 0), REAL),
    "theta": (lambda d, o: d.setBeamAngle(POL.POL_1, TX, ThetaPhiAngle(o, 0), 0), REAL),
    "polar": (lambda d, o: d.setBeamAngle(o, TX, AzElAngle(0, 0), 0), WHOLE),
    "setUdGain.gain_db": (lambda d, o: d.setUdGain(POL.POL_1, TX, o), REAL),
    "setLoFreq": (lambda d, o: d.setLoFreq(o), WHOLE),
}


@pytest.mark.parametrize(
    "arg, method, exc", conversion_cases({k: v[1] for k, v in CONVERTED.items()})
)
def test_a_conversion_method_s_exception_reaches_the_caller(duo, arg, method, exc):
    assert_passes_through(lambda o: CONVERTED[arg][0](duo.dev, o), method, exc)
    assert duo.sent() == []
