"""Fixtures of the small converter box's tests: a simulated small box on loopback and a Sorvu
object on a connection to it."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.freqblock import Sorvu
from quelvor.QRNPublic import QRNDevType
from sim.converter_sim import converter_sim  # noqa: F401 -- the fixture


@pytest.fixture
def small(converter_sim):
    """``small(**sim_fields)``: (the simulator, a Sorvu made as the service makes it)."""
    conns = []

    def make(**fields):
        sim = converter_sim("small", sn="SV-1", **fields)
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conns.append(conn)
        dev = Sorvu("SV-1", sim.host, QRNDevType.DEV_SORVU.value, conn)
        sim.commands.clear()
        return sim, dev

    yield make
    for conn in conns:
        conn.closeConnection()
