"""Numbers no range takes at the cell's channel switch and common gain: refused with the cell's
error result or with the error Python raises, never wrapped, never an error of the C++ layer and
never sent, except a channel above the count, which is reduced modulo the count exactly; a
script's exception raised in a conversion method reaches the caller as raised."""

import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.QRNPublic import POLARIZATION as POL
from sim.hostile_numbers import (
    HOSTILE,
    HOSTILE_IDS,
    WHOLE,
    assert_passes_through,
    conversion_cases,
    refused_or_raised,
)

CHANNEL = {"switchChannel.channel": lambda d, v: d.switchChannel(v, True, POL.HORIZON)}
CALLS = {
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


@pytest.mark.parametrize("channel", [2**100 + 2, 2**100, 1e300, 2**63 + 1], ids=repr)
def test_a_channel_beyond_64_bits_is_reduced_exactly_and_named(evb_tx, named_log, channel):
    log = named_log("QuinselCellEvb")
    r = evb_tx.dev.switchChannel(channel, True, POL.HORIZON)
    assert r.RetCode is RetCode.OK, r.RetMsg
    reduced = int(channel) % 4
    assert any(
        m.endswith(f"Assign WRONG channel: {int(channel)} -> mod it -> {reduced}")
        for m in log.messages("WARNING")
    )
    flags = evb_tx.dev._dev_config["TX"]["HORIZON"]["DISABLE"][0][0]
    assert flags == [1 if h == (reduced - 1) % 4 else 0 for h in range(4)]


@pytest.mark.parametrize("channel", [-(2**100), -1e300], ids=repr)
def test_a_negative_channel_beyond_64_bits_is_refused_naming_it(evb_tx, channel):
    r = CHANNEL["switchChannel.channel"](evb_tx.dev, channel)
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_CMD_PARAM,
        f"Invalid channel: {int(channel)}, valid channels are 1 to 4",
    )
    assert evb_tx.sent() == []


@pytest.mark.parametrize(
    "channel, error", [(math.inf, OverflowError), (math.nan, ValueError)], ids=["inf", "nan"]
)
def test_a_channel_no_int_takes_raises_as_int_does(evb_tx, channel, error):
    with pytest.raises(error):
        CHANNEL["switchChannel.channel"](evb_tx.dev, channel)
    assert evb_tx.sent() == []


@pytest.mark.parametrize("disable", [2**100, -(2**64)], ids=repr)
def test_a_power_ic_flag_of_any_size_is_sent_as_given(make_cell, disable):
    elite = make_cell("elite")
    elite.dev.setPwrIC(16, disable)
    assert elite.sent("TEST_PWRIC_ALL") == [f"TEST_PWRIC_ALL 16,{disable}"]


@pytest.mark.parametrize(
    "arg, method, exc",
    conversion_cases({"switchChannel.channel": WHOLE, "setIcComGain.board": WHOLE}),
)
def test_a_conversion_method_s_exception_reaches_the_caller(evb_tx, arg, method, exc):
    assert_passes_through(lambda o: (CALLS | CHANNEL)[arg](evb_tx.dev, o), method, exc)
    assert evb_tx.sent() == []
