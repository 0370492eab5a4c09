"""Faults of the one vocabulary on the commands of each kind of operation, through the Python API:
a reply that never comes, a closed or reset link, bytes that are no text, the device's rejection
give an error result (never an exception), and the next call works; a reply in two segments is
read whole. An oversized reply is an error where the reply is read as a record or an integer
(module records, the fast parallel mode); a pattern text is read whatever its length (bits
beyond 32 rows are not read), and the device's text is handed back as it is where the operation
gives it (the reply to a setting, the subnet mask, a stored pattern)."""

import pytest
from quelvor.commonkit import RetCode
from sim.tcp_device import long_reply
from sim.timeouts import silence

FW = "1.0.0"

LONG = long_reply(1500).decode().strip()
# The first 32 rows of the long reply read as a pattern: 32 bits (8 digits) a row.
LONG_ROWS = [[int(b) for b in f"{int(LONG[8 * i : 8 * i + 8], 16):032b}"] for i in range(32)]

# word the fault is set on, the operation, what its successful result holds, and what the result
# of an oversized reply holds where the operation takes the device's text as it is (None: the
# oversized reply is an error)
OPERATIONS = [
    ("GET_SUBNET_MASK", lambda d: d.getNetInfo(), lambda r: r.RetData["subnet_mask"] == "255.255.255.0",
     lambda r: r.RetData["subnet_mask"] == LONG),
    ("SET_RIS_CHANNEL", lambda d: d.selectPort(1), lambda r: r.RetData == "OK",
     lambda r: r.RetData == LONG),
    ("GET_PATTERN", lambda d: d.getRISPattern(1), lambda r: r.RetData == [[0] * 32] * 32,
     lambda r: r.RetData == LONG_ROWS),
    ("SET_PATTERN", lambda d: d.setRISPattern([[1] * 32] * 32), lambda r: r.RetData is None,
     lambda r: r.RetData is None),
    ("SET_PATTERN_ID_DATA", lambda d: d.setMemoryPatterns({"1": "00" * 128}, False),
     lambda r: r.RetData is None, lambda r: r.RetData is None),
    ("GET_PATTERN_ID_DATA", lambda d: d.getMemoryPatterns([1]), lambda r: list(r.RetData) == ["1"],
     lambda r: r.RetData == {"1": LONG}),
    ("GET_EXT_SPI", lambda d: d.getFastParallelMode(), lambda r: r.RetData is False, None),
    ("GET_FE_INFO", lambda d: d.getRISModuleInfo(), lambda r: list(r.RetData) == ["1"], None),
]  # fmt: skip

FAULTS = [
    dict(silent=True),
    dict(close=True),
    dict(reset=True),
    dict(garble=True),
    dict(oversize=True),
    dict(reject=True),
]


@pytest.mark.parametrize("fault", FAULTS, ids=lambda f: next(iter(f)))
@pytest.mark.parametrize("word, call, good, text", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_a_fault_is_an_error_result_and_the_next_call_works(
    make_box, fast_clock, word, call, good, text, fault
):
    box = make_box(fw=FW)
    box.sim.fail(word, **fault)  # every time: the link tries a command more than once
    # A garbled reply is waited for until the time-out too: the link reads to its line end.
    with silence(box.conn, applies="silent" in fault or "garble" in fault):
        r = call(box.dev)
    if "oversize" in fault and text is not None:
        assert r.RetCode is RetCode.OK and text(r)
    else:
        assert r.RetCode is not RetCode.OK, (word, fault)
    box.sim.clear_faults()
    r = call(box.dev)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert good(r)


@pytest.mark.parametrize("word, call, good, text", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_a_reply_in_two_segments_is_read_whole(make_box, word, call, good, text):
    box = make_box(fw=FW)
    box.sim.fail(word, count=1, split=True)
    r = call(box.dev)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert good(r)
