"""Fixtures of the converter-base tests: a simulated text converter on loopback with a connected
object of the converter base (set up by hand, as the variants' constructors do) or of the small
box, which uses every operation of the base as it is."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.freqblock import Sorvu
from quelvor.qrndev.freqshift import UDConverter
from quelvor.QRNPublic import DevInterface, QRNDevType
from sim.converter_sim import converter_sim  # noqa: F401 -- the fixture
from sim.received import received


class Unit:
    """A simulator, its connection and a converter object on it."""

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
def units(converter_sim):
    conns = []

    def make(cls, kind, devtype, *extra, setup=False, **fields):
        sim = converter_sim(kind, **fields)
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conns.append(conn)
        dev = cls(fields.get("sn", "UDC-0001"), sim.host, devtype, conn, *extra)
        if setup:
            dev._initDevStruct()
        return Unit(sim, conn, dev)

    yield make
    for conn in conns:
        conn.closeConnection()


@pytest.fixture
def base(units):
    """``base(**sim_fields)``: a UDConverter on a text converter, reached over the LAN, set up."""
    return lambda **fields: units(
        UDConverter,
        "converter",
        QRNDevType.DEV_PIKAR_USB.value,
        DevInterface.LAN,
        setup=True,
        **fields,
    )


@pytest.fixture
def small(units):
    """``small(**sim_fields)``: a Sorvu on a simulated small box, made as the service makes it."""
    return lambda **fields: units(Sorvu, "small", QRNDevType.DEV_SORVU.value, **fields)
