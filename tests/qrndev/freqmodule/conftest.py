"""Fixtures of the USB module's tests: the converter module's model in the fake USB-to-SPI bridge,
and a Pikar object on an open bridge connection to it."""

import pytest
from quelvor.linkhub import _USBConn
from quelvor.qrndev.freqmodule import Pikar
from quelvor.QRNPublic import QRNDevType
from sim.pikar_model import PikarModule


@pytest.fixture
def module(fake_bridge, fast_clock):
    return PikarModule().attach(fake_bridge)


@pytest.fixture
def pikar(module):
    """``pikar()``: a Pikar made as the service makes it; the fake's journal starts empty after
    its construction unless ``keep_journal``."""
    conns = []

    def make(keep_journal=False):
        conn = _USBConn(module.sn_text)
        assert conn.initConnection()
        conns.append(conn)
        module.bridge.clear_journal()
        dev = Pikar(module.sn_text, str(module.location), QRNDevType.DEV_PIKAR_USB.value, conn)
        if not keep_journal:
            module.bridge.clear_journal()
        return dev

    yield make
    for conn in conns:
        conn.closeConnection()
