"""Fixtures of the multi-panel tests: a simulated cell of each kind on loopback and a connected
device object of the matching class."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev import quadpanel
from quelvor.QRNPublic import CellRFMode, RetCode
from sim.quadpanel_sim import DEV_TYPES, QuinselSim
from sim.received import received
from sim.timeouts import ANSWER

CLASSES = {
    "cell": quadpanel.QuinselCell,
    "evb": quadpanel.QuinselCellEvb,
    "elite": quadpanel.QuinselCellElite,
    "xelt": quadpanel.QuinselCellXelt,
}


class Cell:
    """A simulator, its connection and a device object on it."""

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
def make_cell():
    made = []

    def make(kind="evb", init=True, rf=None, sn="Q2250A00001-28", **sim_args):
        sim = QuinselSim(kind=kind, sn=sn, **sim_args).start()
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        dev = CLASSES[kind](sn, sim.host, DEV_TYPES[kind], conn)
        cell = Cell(sim, conn, dev)
        made.append(cell)
        if kind in ("elite", "xelt"):
            conn.setConnTimeout(ANSWER)  # the variant set a time-out of its own
        if init:
            r = dev._instanceInit()
            assert r.RetCode is RetCode.OK, r.RetMsg
        if rf is not None:
            assert dev.setRFMode(rf).RetCode is RetCode.OK
        cell.clear()
        return cell

    yield make
    for c in made:
        c.conn.closeConnection()
        c.sim.stop()


@pytest.fixture
def evb_tx(make_cell):
    return make_cell("evb", rf=CellRFMode.TX)
