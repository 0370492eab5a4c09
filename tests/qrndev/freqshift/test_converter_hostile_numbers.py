"""Numbers no range takes at every frequency of the converter's tuning: an error result (the
frequency equation, the harmonic check) or the error Python raises, never a wrapped value and
never an error of the C++ layer; a frequency plan with a value that is not a number is refused
before anything is sent."""

import math

import pytest
from quelvor.commonkit import RetCode
from sim.hostile_numbers import HOSTILE, HOSTILE_IDS, refused_or_raised

PLAN = (25000000, 28000000, 3000000, 100000)


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("position", range(4), ids=["freq_ud", "freq_rf", "freq_if", "bandwidth"])
def test_tuning_refuses_numbers_beyond_every_range(base, position, value):
    unit = base()
    args = list(PLAN)
    args[position] = value
    refused_or_raised(lambda: unit.dev.setUDFreq(*args))


def test_a_bandwidth_that_is_not_a_number_is_refused_before_sending(base):
    unit = base()
    unit.clear()
    r = unit.dev.setUDFreq(24000000, 27000000, 3000000, math.nan)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_FREQ, "Invalid frequency plan: bandwidth=nan")
    assert unit.sent("SET_LO_FREQ") == []
    r = unit.dev.getHarmonic(24000000, 3000000, math.nan)
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_UD_FREQ, None)
