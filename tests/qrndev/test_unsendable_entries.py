"""Command entries given what cannot go out: an argument text with no UTF-8 form (a lone
surrogate) fails as the link's exchange fails, and a settling time (user_delay) no clock can sleep
is refused with the clock's OverflowError; in both cases before anything reaches the device."""

import math
from dataclasses import dataclass
from typing import Callable

import pytest
from quelvor.commonkit import RetCode
from quelvor.linkhub import _ComPortConn, _TCPConn
from quelvor.qrndev.device import Device, QRNDevType
from quelvor.qrndev.powerprobe import PD
from sim.family_devices import beamformer, dual
from sim.hostile_numbers import unsleepable_pauses
from sim.powerprobe_sim import PowerDetectorSim
from sim.received import received
from sim.tcp_device import tcp_device  # noqa: F401  (fixture)
from sim.timeouts import ANSWER


@dataclass
class Family:
    """A device on its simulator: sent() gives the commands the device received so far (each as
    its text without the line end), once it has read what is on its way."""

    device: object
    sent: Callable[[], list]
    close: Callable[[], None]


def base_device(tcp_device):
    sim = tcp_device({"FW_VER?": b"1.2.3\r\n", "HW_VER?": b"0.0.0.1\r\n"})
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    conn.setConnTimeout(ANSWER)
    dev = Device("SN-BASE", sim.host, QRNDevType.DEV_TAVLO_28A, conn)

    def sent():
        return [c.decode().rstrip("\r\n") for c in received(sim.commands, device=sim)]

    return Family(dev, sent, conn.closeConnection)


def model_device(make):
    def family(_tcp_device):
        sim, conn, dev = make()

        def close():
            conn.closeConnection()
            sim.stop()

        return Family(dev, lambda: list(received(sim.commands, device=sim.device)), close)

    return family


FAMILIES = {"base": base_device, "dual": model_device(dual), "beamformer": model_device(beamformer)}

# (family, entry key, the word its command begins with)
ENTRIES = [
    ("base", "_qFWVer", "FW_VER?"),
    ("base", "_qMAC", "MAC?"),
    ("dual", "_getExtCtrl", "ExtCtrl_EN?"),
    ("dual", "_setLoFreq", "SET_LO_FREQ"),
    ("dual", "_qFWVer", "FW_VER?"),
    ("beamformer", "_qFWVer", "FW_VER?"),
]


@pytest.fixture
def family(tcp_device):
    made = []

    def make(name):
        f = FAMILIES[name](tcp_device)
        made.append(f)
        return f

    yield make
    for f in made:
        f.close()


def only_the_next_command_went_out(f, before):
    """A good command after the refused call is the only one the device got since `before`."""
    assert f.device._qFWVer().RetCode == RetCode.OK
    assert f.sent()[before:] == ["FW_VER?"]


@pytest.mark.parametrize("text", ["7\ud800", "\udcff7", "\udc80\udc81"], ids=ascii)
@pytest.mark.parametrize("name, key, word", ENTRIES, ids=lambda v: v if isinstance(v, str) else "")
def test_argument_without_utf8_form_fails_as_the_exchange_and_sends_nothing(
    family, name, key, word, text
):
    f = family(name)
    before = len(f.sent())
    r = getattr(f.device, key)(text)
    assert (r.RetCode, r.RetData) == (RetCode.ERROR_SEND_CMD, None)
    assert r.RetMsg.startswith("TCP cmd exception: " + word) and text in r.RetMsg
    only_the_next_command_went_out(f, before)


@pytest.mark.parametrize("delay", unsleepable_pauses())
@pytest.mark.parametrize("name, key, word", ENTRIES, ids=lambda v: v if isinstance(v, str) else "")
def test_settling_time_that_cannot_be_slept_is_refused_before_sending(
    family, name, key, word, delay
):
    f = family(name)
    before = len(f.sent())
    with pytest.raises(OverflowError):
        getattr(f.device, key)(user_delay=delay)
    only_the_next_command_went_out(f, before)


@pytest.mark.parametrize("delay", [0, -1, -math.inf, math.nan], ids=repr)
@pytest.mark.parametrize("name", ["base", "dual"])
def test_settling_time_of_nothing_to_wait_is_sent_as_before(family, name, delay):
    """A settling time of zero, a negative one or NaN waits nothing: the command goes out."""
    f = family(name)
    before = len(f.sent())
    assert f.device._qFWVer(user_delay=delay).RetCode == RetCode.OK
    assert f.sent()[before:] == ["FW_VER?"]


def test_serial_entry_without_utf8_form_fails_as_the_exchange(pty_devices, time_scale):
    time_scale(0.1)
    sim = PowerDetectorSim(sn="PD-1")
    dev = pty_devices(model=sim)
    conn = _ComPortConn(dev.port)
    assert conn.initConnection()
    try:
        pd = PD("PD-1", dev.port, 40, conn)
        before = len(received(sim.commands, device=dev))
        r = pd._qFWVer("\ud800")
        assert (r.RetCode, r.RetData) == (RetCode.ERROR_SEND_CMD, None)
        assert r.RetMsg.startswith("ComPort unknown exception for: ") and "\ud800" in r.RetMsg
        with pytest.raises(OverflowError):
            pd._qFWVer(user_delay=math.inf)
        assert pd._qFWVer().RetCode == RetCode.OK
        assert len(received(sim.commands, before + 1, device=dev)) == before + 1
    finally:
        conn.closeConnection()
