"""Fixtures of the dual-polarisation box tests: a simulated box (sim.duo_sim) on loopback with a
connected StrellDuo, and the same model behind a web callback for web mode."""

import pytest
from duo_support import WebBridge
from quelvor.linkhub import QRNWebCommService, _TCPConn
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.QRNPublic import QRNDevType
from sim.duo_sim import DuoSim
from sim.received import received
from sim.timeouts import ANSWER


class Duo:
    """A simulator, its connection and a StrellDuo object on it."""

    def __init__(self, sim, conn, dev):
        self.sim, self.conn, self.dev = sim, conn, dev

    def sent(self, word=None):
        """The commands the simulator received (those of ``word``), once it has read all."""
        record = self.sim.commands if word is None else lambda: self.sim.sent(word)
        return received(record, device=self.sim.device)

    def clear(self):
        received(self.sim.commands, device=self.sim.device)  # nothing still on its way
        self.sim.clear()


@pytest.fixture
def make_duo(fast_clock):
    made = []

    def make(fw="1.0.0.3", fpga="0.2.4.4", sn="DUO-0001", clear=True, prepare=None):
        sim = DuoSim(fw=fw, fpga=fpga, sn=sn).start()
        if prepare:
            prepare(sim)  # faults of the box seen by the construction itself
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        dev = StrellDuo(sn, sim.host, QRNDevType.DEV_STRELL_DUO, conn)
        duo = Duo(sim, conn, dev)
        made.append(duo)
        if clear:
            duo.clear()
        return duo

    yield make
    for duo in made:
        duo.conn.closeConnection()
        duo.sim.stop()


@pytest.fixture
def duo(make_duo):
    return make_duo()


@pytest.fixture
def web_duo(fast_clock):
    """A StrellDuo in web mode whose commands reach a box model through the web callback."""
    model = DuoSim(sn="DUO-WEB")
    service = QRNWebCommService(WebBridge(model), "client-1")
    dev = StrellDuo("DUO-WEB", "", QRNDevType.DEV_STRELL_DUO, service.initDeviceConn("DUO-WEB"))
    model.clear()
    return Duo(model, None, dev)
