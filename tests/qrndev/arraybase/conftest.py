"""Fixtures of the beamformer-box tests: a simulated box on loopback with a connected Strell
object laid out as a light box (one IC) or a four-board box (four ICs on one chain, written in
the order 3, 2, 1, 0)."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.arraybase import Strell
from sim.beamformer_sim import BeamformerSim

LAYOUTS = {
    "light": dict(boards=1, chains=[1], order=[0]),
    "four": dict(boards=4, chains=[4], order=[3, 2, 1, 0]),
    "twochains": dict(boards=4, chains=[2, 2], order=[0, 1]),
}


class Box:
    """A simulator, its connection and a Strell object on it."""

    def __init__(self, sim, conn, dev):
        self.sim, self.conn, self.dev = sim, conn, dev

    def sent(self, word=None):
        return list(self.sim.commands) if word is None else self.sim.sent(word)

    def clear(self):
        self.sim.commands.clear()


@pytest.fixture
def make_box():
    made = []

    def make(
        layout="light",
        fw="1.2.10",
        tc=(8, 6, 2, 11),
        init=True,
        rf=None,
        cls=Strell,
        sn="D2252E058-28",
    ):
        spec = LAYOUTS[layout]
        sim = BeamformerSim(chains=spec["chains"], fw=fw, ic_order=spec["order"], sn=sn).start()
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(0.3)
        dev = cls(sn, sim.host, 1, conn)
        dev._num_board = spec["boards"]
        dev._chain_ic_map = spec["chains"]
        dev._ic_order = spec["order"]
        if tc is not None:
            dev._constructDefaultTC(list(tc))
        box = Box(sim, conn, dev)
        made.append(box)
        if init:
            assert dev._instanceInit().RetCode.name == "OK"
        if rf is not None:
            assert dev.setRFMode(rf).RetCode.name == "OK"
        box.clear()
        return box

    yield make
    for box in made:
        box.conn.closeConnection()
        box.sim.stop()
