"""Fixtures of the converter box's tests: a simulated box on loopback and a Wendle object on a
connection to it, with a working root of its own (the delta-frequency tables are read from its
files folder)."""

import pytest
from quelvor.commonkit import _Utils
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.freqcase import Wendle
from quelvor.QRNPublic import QRNDevType
from sim.converter_sim import converter_sim  # noqa: F401 -- the fixture
from sim.received import received


@pytest.fixture
def files(tmp_path):
    """The process-wide folders pointed at a root of this test's own; put back afterwards."""
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    (tmp_path / "files").mkdir()
    _Utils._initRoot(str(tmp_path), str(tmp_path / "files"), str(tmp_path / "log"))
    yield tmp_path / "files"
    _Utils._initRoot(*saved)


class Box:
    def __init__(self, sim, conn, dev):
        self.sim, self.conn, self.dev = sim, conn, dev

    def sent(self, word=None):
        """The commands the simulator received (those of ``word``), once it has read all."""
        record = self.sim.commands if word is None else lambda: self.sim.sent(word)
        return received(record, device=self.sim.device)

    def clear(self):
        received(self.sim.commands, device=self.sim.device)  # nothing still on its way
        self.sim.commands.clear()


@pytest.fixture
def box(converter_sim, files, fast_clock):
    """``box(sn=..., devtype=..., **sim_fields)``: a Wendle made as the service makes it."""
    conns = []

    def make(sn="UD-BOX-1", devtype=QRNDevType.DEV_UD_00E.value, **fields):
        fields.setdefault("fw", "3.1.0")
        sim = converter_sim("box", sn=sn, **fields)
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conns.append(conn)
        dev = Wendle(sn, sim.host, devtype, conn)
        return Box(sim, conn, dev)

    yield make
    for conn in conns:
        conn.closeConnection()
