"""Odd replies of the family simulators, through the families' own operations: after one garbled
reply (no line end), one reply later than the time-out, or a garbled reply followed by a
reconnection of the same connection object, a device whose every later reply comes in two
segments answers each operation with its own reply: 50 operations, none of them OK with another
command's reply, every one from the third on right."""

from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode, _Utils
from quelvor.linkhub import _TCPConn
from quelvor.qrndev import quadpanel
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.freqcase import Wendle
from quelvor.qrndev.surfacectl import RISController
from quelvor.QRNPublic import CellRFMode, QRNDevType, UDState
from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
from sim.quadpanel_sim import DEV_TYPES, QuinselSim
from sim.surface_sim import SurfaceSim

AFTER = 50
TIMEOUT = 0.3


def connect(sim):
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(TIMEOUT)
    return conn


def cell():
    sim = QuinselSim(kind="evb").start()
    conn = connect(sim)
    dev = quadpanel.QuinselCellEvb(sim.sn, sim.host, DEV_TYPES["evb"], conn)
    conn.setConnTimeout(TIMEOUT)
    assert dev._instanceInit().RetCode is RetCode.OK
    assert dev.setRFMode(CellRFMode.TX).RetCode is RetCode.OK
    return sim, conn, dev


def dual():
    sim = DuoSim().start()
    conn = connect(sim)
    return sim, conn, StrellDuo(sim.sn, sim.host, QRNDevType.DEV_STRELL_DUO, conn)


def converter_box():
    sim = ConverterSim(kind="box", sn="UD-BOX-1", fw="3.1.0", lo_freq=22000000, discovery=False)
    sim.start()
    conn = connect(sim)
    # The box closes its link and opens it again as it is made.
    dev = Wendle(sim.sn, sim.host, QRNDevType.DEV_UD_00E.value, conn)
    conn.setConnTimeout(TIMEOUT)
    return sim, conn, dev


def surface():
    sim = SurfaceSim(fw="1.0.0", hw="1.0", modules={"1": 28000}).start()
    conn = connect(sim)
    return sim, conn, RISController("RIS-BOX-01", sim.host, 30, conn)


def beamformer():
    sim = BeamformerSim(fw="1.2.11").start()
    conn = connect(sim)
    return sim, conn, Strell(sim.sn, sim.host, 1, conn)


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
    "late": (dict(late=TIMEOUT + 0.2), False),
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
    for i in range(AFTER + 1):
        k = i % len(calls)
        r = calls[k](dev)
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
    for _ in range(3):
        dev.getLoFreq()
        dev.getRFFreq()
    r = dev.syncFastBeamConfig()
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert sim.memory()  # the upload stored the tables
    assert dev._qFPGAVer().RetData == "0.2.4.4"
