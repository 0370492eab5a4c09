"""Fixtures of the FPGA tool tests: the image key of the tests, the simulated FPGA device and
the "FPGA" log lines."""

import logging

import pytest
from quelvor import gateload
from sim.fpga_device import FpgaDevice
from sim.image_builder import TEST_KEY_BASE


@pytest.fixture(autouse=True)
def image_key(monkeypatch):
    monkeypatch.setattr(gateload, "_IMAGE_KEY_BASE", TEST_KEY_BASE)


@pytest.fixture
def fpga_log(caplog):
    caplog.set_level(logging.DEBUG, logger="FPGA")

    def lines(level=None):
        return [
            r.getMessage()
            for r in caplog.records
            if r.name == "FPGA" and (level is None or r.levelno == level)
        ]

    return lines


@pytest.fixture
def fpga_device():
    made = []

    def make(**kw):
        d = FpgaDevice(**kw)
        made.append(d)
        return d

    yield make
    for d in made:
        d.stop()


@pytest.fixture
def tool(fpga_device):
    """An FpgaTool on its own link to a fresh simulated device: (tool, device)."""
    dev = fpga_device()
    t = gateload.FpgaTool(address=dev.host)
    yield t, dev
    t.disconnect()
