"""Numbers no range takes, at the detector's numeric arguments and in its readings, against the
simulated detector: a frequency or a command id goes out exactly as the interpreter's JSON
encoder writes it and the detector answers it with its own refusal; a reading of such a number
comes back as the reading's arithmetic gives it. Never a wrapped value, never an error of the C++
layer, and the link stays usable."""

import json

import pytest
from quelvor.commonkit import RetCode
from sim.hostile_numbers import HOSTILE, HOSTILE_IDS
from sim.powerprobe_sim import calibration

CAL_28 = calibration(-36, 40.46, -5, 936.36)

READINGS = {
    "getPowerValue": (5, RetCode.ERROR_PD_CALI, "Please calibrate PD"),
    "getVoltageValue": (4, RetCode.ERROR_PD_SOURCE, "Please connect the signal source"),
}


@pytest.fixture
def ready(detector):
    """A detector with a source and a calibration at 28 GHz only."""
    d = detector()
    d.sim.connect_source(28, -17.4)
    assert d.pd.setCaliConfig({"28GHz": CAL_28}).RetCode is RetCode.OK
    d.clear()
    return d


def wire(cmd_id, arg):
    return json.dumps({"CmdId": cmd_id, "Data": [arg]}).encode()


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
@pytest.mark.parametrize("operation", READINGS)
def test_a_frequency_beyond_every_range_goes_out_as_given(ready, operation, value):
    cmd_id, code, msg = READINGS[operation]
    r = getattr(ready.pd, operation)(value)
    # The detector has neither a source nor a calibration at such a frequency.
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, None)
    assert ready.sim.commands == [wire(cmd_id, value)]
    assert getattr(ready.pd, operation)(28).RetCode is RetCode.OK


@pytest.mark.parametrize("value", HOSTILE, ids=HOSTILE_IDS)
def test_a_command_id_beyond_every_range_is_answered_by_the_detector(ready, value):
    r = ready.pd._PD__getPDValue(value, 28)
    assert r.RetCode is not RetCode.OK
    assert r.RetMsg == f"Unknown command {json.loads(json.dumps(value))}"
    assert ready.sim.commands == [wire(value, 28)]
    assert ready.pd.getPowerValue(28).RetData == -17.4


@pytest.mark.parametrize(
    "data",
    [2**100, -(2**100), 1e300, -1e300, 1e307],
    ids=["2**100", "-2**100", "1e300", "-1e300", "1e307"],
)
def test_a_reading_beyond_every_range_comes_back_as_its_arithmetic_gives_it(ready, data):
    # Power unchanged; millivolts the reading times 1000, exact for an int, and for a float as
    # the interpreter multiplies (1e307 * 1000 is an infinity).
    for operation, cmd_id, expected in (
        ("getPowerValue", 5, data),
        ("getVoltageValue", 4, data * 1000),
    ):
        ready.sim.fail(cmd_id, count=1, data=data)
        r = getattr(ready.pd, operation)(28)
        assert (r.RetCode, r.RetData, type(r.RetData)) == (RetCode.OK, expected, type(expected))
        assert ready.pd.getPowerValue(28).RetData == -17.4
