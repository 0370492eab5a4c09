"""Fixtures of the FPGA tool tests: the image key of the tests, the simulated FPGA device (the
FPGA model served over TCP) and the "FPGA" log lines."""

import pytest
from quelvor import gateload
from sim.fpga_device import FpgaModel
from sim.image_builder import TEST_KEY_BASE
from sim.log_lines import logger_lines


@pytest.fixture(autouse=True)
def image_key(monkeypatch):
    monkeypatch.setattr(gateload, "_IMAGE_KEY_BASE", TEST_KEY_BASE)


@pytest.fixture
def fpga_log(caplog):
    return logger_lines(caplog, "FPGA")


@pytest.fixture
def fpga_device(tcp_device):
    """``fpga_device(**model_options)``: a TCP device on its own loopback address serving a new
    FpgaModel (``dev.model``)."""
    return lambda **kw: tcp_device(model=FpgaModel(**kw))


@pytest.fixture
def tool(fpga_device):
    """An FpgaTool on its own link to a fresh simulated device: (tool, device)."""
    dev = fpga_device()
    t = gateload.FpgaTool(address=dev.host)
    yield t, dev
    t.disconnect()
