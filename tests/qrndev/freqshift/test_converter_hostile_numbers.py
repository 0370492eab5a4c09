"""Numbers no range takes at every frequency of the converter's tuning: the frequency equation and
the harmonic check computed as the interpreter computes them for numbers of any size (exact ints,
float windows), so such a plan is refused by the equation, or tuned and sent as given; a value
that no int() takes raises as int() does; never a wrapped value, never an error of the C++ layer.
A frequency plan with a value that is not a number is refused before anything is sent.
Replies of any size are read as int() reads them: the Hz of a read-back or a limit divide into
kHz as ints divide (the nearest float, OverflowError beyond the float range), a state value
decodes exactly and names itself in the refusal of its enumeration."""

import logging
import math

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev.freqshift import UDConverter
from quelvor.QRNPublic import UD_REF, DevInterface, PikarState, QRNDevType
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


# Hz whose kHz no float holds, either sign; and Hz beyond 64 bits whose kHz one does.
BEYOND_FLOATS = ["9" * 400, "-" + "9" * 400]
KHZ_OF_ANY_SIZE = [
    ("1" + "0" * 310, 1e307),
    ("-1" + "0" * 311, -1e308),
    ("5267993464630784501", 5267993464630785.0),  # not float(n) / 1000, which is one below
]


@pytest.mark.parametrize("reply, khz", KHZ_OF_ANY_SIZE, ids=["1e310", "-1e311", "2**62"])
def test_a_read_back_of_any_size_divides_as_ints_divide(small, reply, khz):
    unit = small()
    unit.sim.fail("GET_LO_FREQ", reply=reply)
    r = unit.dev.getUDFreq()
    assert (r.RetCode, r.RetData) == (RetCode.OK, {"UDFreq": khz, "RFFreq": 0, "IFFreq": 0})


@pytest.mark.parametrize("reply", BEYOND_FLOATS, ids=["+9*400", "-9*400"])
def test_a_read_back_beyond_the_float_range_fails_as_any_unreadable_reply(small, named_log, reply):
    log = named_log("Sorvu")
    unit = small()
    unit.sim.fail("GET_LO_FREQ", reply=reply)
    r = unit.dev.getUDFreq()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_CMD, "Exception", None)
    (record,) = log.records(logging.ERROR)
    assert record.getMessage().endswith("Exception")
    assert record.exc_info[0] is OverflowError
    assert str(record.exc_info[1]) == "integer division result too large for a float"


@pytest.mark.parametrize("word, read", [("GET_LO_CAPABILITY", "getUDFreqLimit"),
                                        ("GET_LO_RANGE", "getUDFreqRange")])  # fmt: skip
def test_limits_of_any_size_divide_as_ints_divide(small, word, read):
    unit = small()
    limits = unit.dev._ud_limit_dict if read == "getUDFreqLimit" else unit.dev._ud_range_dict
    # Beyond 64 bits within the float range: read; a further field of any size is read only.
    unit.sim.fail(
        word, count=1, reply=f"{KHZ_OF_ANY_SIZE[1][0]},{KHZ_OF_ANY_SIZE[0][0]},{'9' * 400}"
    )
    r = getattr(unit.dev, read)()
    assert r.RetCode is RetCode.OK
    assert limits["UDFreq"] == limits["RFFreq"] == {"min": -1e308, "max": 1e307}
    # Beyond the float range, at the minimum or the maximum: the error reaches the caller.
    for reply in (f"{BEYOND_FLOATS[1]},0", f"0,{BEYOND_FLOATS[0]}"):
        unit.sim.fail(word, count=1, reply=reply)
        with pytest.raises(OverflowError, match="integer division result too large for a float"):
            getattr(unit.dev, read)()
    assert limits["UDFreq"] == {"min": -1e308, "max": 1e307}  # kept as the last read gave it


def test_a_limit_beyond_the_float_range_ends_the_set_up(units):
    unit = units(UDConverter, "converter", QRNDevType.DEV_PIKAR_USB.value, DevInterface.LAN)
    unit.sim.fail("GET_LO_RANGE", reply=f"0,{BEYOND_FLOATS[0]}")
    with pytest.raises(OverflowError):
        unit.dev._initDevStruct()
    assert unit.sent()[-1] == "GET_LO_RANGE"


BIG = 2**100
STATE_REPLIES = [
    # (word, reply, item, the value its enumeration refuses)
    ("GET_ALL_STATUS", f"{BIG},0,0", PikarState.ALL, BIG),
    ("GET_ALL_STATUS", f"0,0,{BIG + 16}", PikarState.ALL, 16 - (BIG + 16)),
    ("GET_SYS_STATUS", f"-{BIG + 1}", PikarState.SYSTEM, 16 + BIG + 1),
    ("GET_LO_STATUS", f" {BIG} ", PikarState.PLO_LOCK, BIG),
    ("GET_REF_STATUS", f"{-(2**63) + 16}", PikarState.REF_LOCK, 2**63),
]


@pytest.mark.parametrize("word, reply, item, refused", STATE_REPLIES,
                         ids=[f"{w}-{r.strip()[:6]}" for w, r, _, _ in STATE_REPLIES])  # fmt: skip
def test_a_state_value_of_any_size_decodes_exactly_and_is_refused_by_its_enumeration(
    base, word, reply, item, refused
):
    unit = base()
    unit.sim.fail(word, reply=reply)
    with pytest.raises(ValueError, match=f"^{refused} is not a valid "):
        unit.dev.getUDState(item)
    assert unit.dev._ref["source"] is UD_REF.INTERNAL


def test_state_decoding_of_any_size_is_exact(base):
    dev = base().dev
    assert dev._convertUDState(f"0,{BIG + 17}, -{BIG + 1}") == [0, -BIG - 1, BIG + 17]
    assert dev._convertUDState(BIG + 16) == -BIG
    assert dev._transformFWState([BIG + 48, -(2**63) + 16, -BIG]) == [-BIG - 32, 2**63, -BIG]
