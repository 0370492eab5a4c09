"""Odd replies of the family simulators, through the families' own operations: after one garbled
reply (no line end), one reply later than the time-out, or a garbled reply followed by a
reconnection of the same connection object, a device whose every later reply comes in two
segments answers each operation with its own reply: 50 operations, none of them OK with another
command's reply, every one from the third on right."""

from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode, _Utils
from quelvor.QRNPublic import CellRFMode, UDState
from sim.family_devices import beamformer, converter, dual, surface
from sim.family_devices import cell as any_cell
from sim.timeouts import ANSWER, SILENCE_AMID_ANSWERS, silence

AFTER = 50


def cell():
    sim, conn, dev = any_cell("evb")
    assert dev.setRFMode(CellRFMode.TX).RetCode is RetCode.OK
    return sim, conn, dev


def converter_box():
    return converter("box")


@dataclass
class Family:
    name: str
    make: Callable
    # Operations, each with the command words whose replies come split; the odd reply answers
    # the first word of the first operation.
    operations: list


FAMILIES = [
    Family("multi-panel cell", cell, [
        (["QUERY_TDD"], lambda d: d.getRFMode()),
        (["STAT:OPER?"], lambda d: d.getOperatingStatus()),
    ]),
    Family("dual box", dual, [
        (["GET_LO_FREQ"], lambda d: d.getLoFreq()),
        (["FPGA_VER?"], lambda d: d._qFPGAVer()),
        (["GET_RF_FREQ"], lambda d: d.getRFFreq()),
    ]),
    Family("converter box", converter_box, [
        (["UDGETSTATE"], lambda d: d.getUDState(UDState.NO_SET)),
        (["QUERYFREQ?"], lambda d: d.getUDFreq()),
    ]),
    Family("surface controller", surface, [
        (["GET_PATTERN"], lambda d: d.getRISPattern(1)),
        (["GET_SUBNET_MASK"], lambda d: d.getNetInfo()),
    ]),
    Family("beamformer box", beamformer, [
        (["HW_VER?"], lambda d: d.queryHWVer()),
        (["MAC?"], lambda d: d.queryMAC()),
    ]),
]  # fmt: skip

ODD = {
    "garbled": (dict(garble=True), False),
    "late": (dict(late=SILENCE_AMID_ANSWERS + 0.2), False),
    "garbled-then-reconnection": (dict(garble=True), True),
}


@pytest.fixture
def made(tmp_path):
    """What a test made: (simulator, connection) pairs, stopped and closed at teardown; the
    process-wide folders point at a root of the test's own (the converter box reads its table
    folder)."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    (tmp_path / "files").mkdir()
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "log"))
    pairs = []
    yield pairs
    for sim, conn in pairs:
        conn.closeConnection()
        sim.stop()
    _Utils._initRoot(*saved)


@pytest.mark.timeout(60)
@pytest.mark.parametrize("odd", list(ODD))
@pytest.mark.parametrize("family", FAMILIES, ids=lambda f: f.name)
def test_every_operation_after_an_odd_reply_has_its_own_reply(made, fast_clock, family, odd):
    sim, conn, dev = family.make()
    made.append((sim, conn))
    calls = [call for _, call in family.operations]
    right = []
    for call in calls:
        r = call(dev)
        assert r.RetCode is RetCode.OK, r.RetMsg
        right.append(r.RetData)
    fault, reconnect = ODD[odd]
    sim.fail(family.operations[0][0][0], count=1, **fault)
    for words, _ in family.operations:
        for word in words:
            sim.fail(word, split=True)  # every later reply, after the odd one
    verdicts = []
    # The odd reply is waited for until the time-out: a short one. The link takes the long one
    # again once it is open: a link that the odd reply's failure closed opens at the next call
    # (with the short one), and those two calls may fail.
    conn.setConnTimeout(SILENCE_AMID_ANSWERS)
    waits_long = False
    for i in range(AFTER + 1):
        k = i % len(calls)
        r = calls[k](dev)
        if i > 0 and not waits_long:
            try:
                conn.setConnTimeout(ANSWER)
                waits_long = True
            except OSError:
                pass  # closed by a failure
        if r.RetCode is not RetCode.OK:
            verdicts.append("error")
        else:
            verdicts.append("right" if r.RetData == right[k] else f"wrong: {r.RetData!r}")
        if i == 0 and reconnect:
            conn.closeConnection()
            assert conn.initConnection()
    later = verdicts[1:]
    assert not [v for v in verdicts if v.startswith("wrong")], verdicts
    assert later[2:] == ["right"] * (AFTER - 2), verdicts


def test_a_garbled_lo_frequency_does_not_make_the_fpga_check_refuse_the_upload(made, fast_clock):
    """The dual box's fast-beam upload checks the FPGA version first, asking the box once; a
    garbled LO frequency before it, and split replies after, leave that answer the box's own."""
    sim, conn, dev = dual()
    made.append((sim, conn))
    assert dev.getLoFreq().RetCode is RetCode.OK
    sim.fail("GET_LO_FREQ", count=1, garble=True)
    for word in ("GET_LO_FREQ", "GET_RF_FREQ", "FW_VER?", "FPGA_VER?"):
        sim.fail(word, split=True)
    with silence(conn, timeout=SILENCE_AMID_ANSWERS):  # the garbled reply: until the time-out
        dev.getLoFreq()
    dev.getRFFreq()
    for _ in range(2):
        dev.getLoFreq()
        dev.getRFFreq()
    r = dev.syncFastBeamConfig()
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert sim.memory()  # the upload stored the tables
    assert dev._qFPGAVer().RetData == "0.2.4.4"
