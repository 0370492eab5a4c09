"""Fixtures of the surface controller tests: a simulated controller box on loopback with a
connected RISController (or RISRdtool) object, and the module records of its modules."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.surfacectl import RISController
from sim.received import received
from sim.surface_sim import SurfaceSim
from sim.timeouts import ANSWER

MODULES_4 = {"1": 28000, "2": 28000, "3": 28000, "4": 28000}


class Box:
    """A simulator, its connection and a controller object on it."""

    def __init__(self, sim, conn, dev):
        self.sim, self.conn, self.dev = sim, conn, dev

    def sent(self, word=None):
        """The commands the simulator received (those of ``word``), once it has read all."""
        record = self.sim.commands if word is None else lambda: self.sim.sent(word)
        return received(record, device=self.sim.device)

    def clear(self):
        received(self.sim.commands, device=self.sim.device)  # nothing still on its way
        self.sim.commands.clear()
        self.sim.received.clear()


@pytest.fixture
def make_box():
    made = []

    def make(fw="1.0.0", hw="1.0", modules=None, cls=RISController, dev_type=30, **sim_options):
        sim = SurfaceSim(fw=fw, hw=hw, modules=modules or {"1": 28000}, **sim_options).start()
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        box = Box(sim, conn, None)
        made.append(box)
        box.dev = cls("RIS-BOX-01", sim.host, dev_type, conn)
        box.clear()
        return box

    yield make
    for box in made:
        box.conn.closeConnection()
        box.sim.stop()
