"""Numbers no range takes at every frequency of the converter's tuning: the frequency equation and
the harmonic check computed as the interpreter computes them for numbers of any size (exact ints,
float windows), so such a plan is refused by the equation, or tuned and sent as given; a value
that no int() takes raises as int() does; never a wrapped value, never an error of the C++ layer.
A frequency plan with a value that is not a number is refused before anything is sent."""

import math

import pytest
from quelvor.commonkit import RetCode
from sim.hostile_numbers import HOSTILE, HOSTILE_IDS, refused_or_raised

PLAN = (25000000, 28000000, 3000000, 100000)


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("position", range(3), ids=["freq_ud", "freq_rf", "freq_if"])
def test_a_frequency_beyond_every_range_breaks_the_equation(base, position, value):
    unit = base()
    unit.clear()
    args = list(PLAN)
    args[position] = value
    refused_or_raised(lambda: unit.dev.setUDFreq(*args))
    assert unit.sent("SET_LO_FREQ") == []


def harmonic(ud, if_, bw):
    """The harmonic check as the interpreter computes it: the hit window's message, or None."""
    offset = bw + 20000
    for d in (8, 4, 2, 1):
        low, high = ud / d - offset, ud / d + offset
        if low <= if_ <= high:
            return f"Harmonic warning <LO:{int(ud)},IF:{int(if_)}> by IF range: ({low!r}, {high!r})"
    return None


@pytest.mark.parametrize(
    "bandwidth", [2**100, -(2**100), 1e300, -1e300, math.inf], ids=repr
)  # fmt: skip
def test_a_bandwidth_beyond_every_range_is_checked_as_the_interpreter_does(base, bandwidth):
    unit = base()
    unit.clear()
    ud, rf, if_ = PLAN[:3]
    r = unit.dev.setUDFreq(ud, rf, if_, bandwidth)
    msg = harmonic(ud, if_, bandwidth)
    expected = (RetCode.WARNING_HARMONIC, msg) if msg else (RetCode.OK, None)
    assert (r.RetCode, r.RetMsg) == expected
    assert unit.sent("SET_LO_FREQ") == ["SET_LO_FREQ25000000000"]


@pytest.mark.parametrize(
    "plan",
    [(2**100, 3000000, 100000), (-(2**100), -(2**97), 10), (2**100, 2**100 // 8, 0),
     (2**100 + 1, 2**100 // 4, 2**80), (1e300, 1.25e299, 1), (2**63, 2**60, 2**63)],
    ids=repr,
)  # fmt: skip
def test_the_harmonic_check_of_any_size_computes_as_the_interpreter_does(base, plan):
    r = base().dev.getHarmonic(*plan)
    msg = harmonic(*plan)
    assert (r.RetCode, r.RetData, r.RetMsg) == (RetCode.OK, msg is not None, msg)


def test_a_plan_beyond_64_bits_that_holds_is_tuned_and_sent_as_given(base):
    unit = base()
    unit.clear()
    ud = 2**100
    unit.dev.setUDFreq(ud, ud + 3000000, 3000000)  # the equation holds exactly
    assert unit.sent("SET_LO_FREQ") == [f"SET_LO_FREQ{ud * 1000}"]
    unit.clear()
    r = unit.dev.setUDFreq(ud, ud + 3000001, 3000000)  # and fails by one kHz
    assert r.RetCode is RetCode.ERROR_FREQ_EQUATION
    assert unit.sent("SET_LO_FREQ") == []


def test_a_bandwidth_that_is_not_a_number_is_refused_before_sending(base):
    unit = base()
    unit.clear()
    r = unit.dev.setUDFreq(24000000, 27000000, 3000000, math.nan)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_FREQ, "Invalid frequency plan: bandwidth=nan")
    assert unit.sent("SET_LO_FREQ") == []
    r = unit.dev.getHarmonic(24000000, 3000000, math.nan)
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_UD_FREQ, None)
