"""Numbers no range takes, at every numeric argument of the box's beam steering and converter
gain: refused with the box's error result (naming the value as given) or with the error Python
raises, never wrapped and never sent; and a script's exception raised in a conversion method
reaches the caller as it was raised."""

import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.arraydual import POL, AzElAngle, CellRFMode, ThetaPhiAngle, _TMode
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
        lambda d, v: d.setRFFreq(v),
        lambda d, v: d.setRefSource(v),
        lambda d, v: d.setRFMode(v),
        lambda d, v: d._setThetaPhiBeam(v, 0, 0, 0),
        lambda d, v: d._setThetaPhiBeam(_TMode.TX_A, v, 0, 0),
        lambda d, v: d.getFastBeamGain(0, v),
    ],
    ids=["setUdGain", "setLoFreq", "setRFFreq", "setRefSource", "setRFMode",
         "_setThetaPhiBeam.tmode", "_setThetaPhiBeam.theta",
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


# Range refusals that name the number, as int() of the argument gives it, whatever its size.
NAMED = {
    "setLoFreq": (
        lambda d, v: d.setLoFreq(v),
        lambda d, n: (RetCode.ERROR_UD_FREQ,
                      f"Invalid frequency: {n} ({d._lo_freq_min} - {d._lo_freq_max})")),
    "setRFFreq": (
        lambda d, v: d.setRFFreq(v),
        lambda d, n: (RetCode.ERROR_UD_FREQ,
                      f"Invalid frequency: {n} ({d._rf_freq_min} - {d._rf_freq_max})")),
    "setRefSource": (
        lambda d, v: d.setRefSource(v),
        lambda d, n: (RetCode.ERROR_INVALID_PARAMETER,
                      f"Invalid reference source value: {n}. Valid values: [0, 1, 2]")),
    "setRFMode": (
        lambda d, v: d.setRFMode(v),
        lambda d, n: (RetCode.ERROR_INVALID_PARAMETER, f"Invalid RF mode value: {n}.")),
    "_setThetaPhiBeam.theta": (
        lambda d, v: d._setThetaPhiBeam(_TMode.TX_A, v, 0, 0, 0),
        lambda d, n: (RetCode.ERROR_BF_BEAM,
                      f"Invalid theta angle: {n} (max theta=60.0 at phi=0)")),
}  # fmt: skip


@pytest.mark.parametrize("value", [2**100, -(2**100) - 1, 1e300, -1e19, 2**64])
@pytest.mark.parametrize("name", NAMED)
def test_a_number_beyond_64_bits_is_refused_naming_it(duo, name, value):
    call, expected = NAMED[name]
    r = call(duo.dev, value)
    assert (r.RetCode, r.RetMsg) == expected(duo.dev, int(value))
    assert duo.sent() == []


@pytest.mark.parametrize("phi", [2**100 + 7, -(2**100), 1e300, -1e19])
@pytest.mark.parametrize("offset", [0, 2**100, -(2**64), 1e20])
def test_the_beam_command_reduces_phi_and_sends_the_offset_as_given(duo, phi, offset):
    r = duo.dev._setThetaPhiBeam(_TMode.TX_A, 10, phi, 0, offset)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert duo.sent("SETBEAM") == [f"SETBEAM 13,13,10,{int(phi) % 360},0,{int(offset)}"]
    duo.clear()
    assert duo.dev._setAzElBeam(_TMode.TX_A, 0, 0, 0, offset).RetCode is RetCode.OK
    assert duo.sent("SETBEAM")[0].endswith(f",0,{int(offset)}")


def harmonic(lo, if_, bw):
    """The harmonic check as the interpreter computes it for ints of any size."""
    offset = bw + 20000
    for d in (8, 4, 2, 1):
        low, high = lo / d - offset, lo / d + offset
        if low <= if_ <= high:
            return True, f"Harmonic warning <LO:{lo},IF:{if_}> by IF range: ({low!r}, {high!r})"
    return False, None


@pytest.mark.parametrize(
    "plan",
    [(2**100, 1, 1), (1, 2**100, 1), (22000000, 1, 2**100), (22000000, 1, -(2**100)),
     (2**100, 2**100 // 8, 0), (2**100, 2**100 // 8 + 2**60, 0), (-(2**100), -(2**97), 10),
     (int(1e300), 1, 1), (1e300, 1.5e299, 1), (22000000, 2**63 - 1, 2**63), (2**1023, 0, 0)],
    ids=repr,
)  # fmt: skip
def test_the_harmonic_check_computes_as_the_interpreter_does(duo, plan):
    hit, msg = harmonic(*(int(v) for v in plan))
    r = duo.dev.checkHarmonic(*plan)
    assert (r.RetCode, r.RetData, r.RetMsg) == (RetCode.OK, hit, msg)


@pytest.mark.parametrize("plan", [(2**1030, 1, 1), (1, 1, 2**1030)], ids=["lo", "bandwidth"])
def test_a_harmonic_check_beyond_the_float_range_raises_as_the_interpreter_does(duo, plan):
    with pytest.raises(OverflowError) as expected:
        harmonic(*plan)
    with pytest.raises(OverflowError, match=str(expected.value)):
        duo.dev.checkHarmonic(*plan)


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
