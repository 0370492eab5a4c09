"""Numbers no range takes at the cell's channel switch and common gain: refused with the cell's
error result or with the error Python raises, never wrapped, never an error of the C++ layer and
never sent; a script's exception raised in a conversion method reaches the caller as raised."""

import pytest
from quelvor.QRNPublic import POLARIZATION as POL
from sim.hostile_numbers import (
    HOSTILE,
    HOSTILE_IDS,
    WHOLE,
    assert_passes_through,
    conversion_cases,
    refused_or_raised,
)

CALLS = {
    "switchChannel.channel": lambda d, v: d.switchChannel(v, True, POL.HORIZON),
    "switchChannel.polar": lambda d, v: d.switchChannel(1, True, v),
    "setIcComGain.polar": lambda d, v: d.setIcComGain(v, 1, 3.0),
    "setIcComGain.board": lambda d, v: d.setIcComGain(POL.HORIZON, v, 3.0),
    "setIcComGain.common_gain": lambda d, v: d.setIcComGain(POL.HORIZON, 1, v),
}


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_numbers_beyond_every_range_are_refused(evb_tx, call, value):
    refused_or_raised(lambda: call(evb_tx.dev, value))
    assert evb_tx.sent() == []


def test_a_channel_beyond_64_bits_is_named(evb_tx):
    with pytest.raises(
        OverflowError, match="'channel' is too large: 1267650600228229401496703205376"
    ):
        evb_tx.dev.switchChannel(2**100, True)


@pytest.mark.parametrize(
    "arg, method, exc",
    conversion_cases({"switchChannel.channel": WHOLE, "setIcComGain.board": WHOLE}),
)
def test_a_conversion_method_s_exception_reaches_the_caller(evb_tx, arg, method, exc):
    assert_passes_through(lambda o: CALLS[arg](evb_tx.dev, o), method, exc)
    assert evb_tx.sent() == []
