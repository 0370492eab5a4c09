"""A device query whose first reply is empty: the device base hands its link the link's own
pause, so the link reads again after that pause, without sending again, and the query gets the
text that follows, for the library's TCP link and for a script's own connection object alike."""

import logging

import pytest
from quelvor.commonkit import RetCode, _RspType
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.arraybase import Strell
from sim.beamformer_sim import BeamformerSim
from sim.received import received
from sim.timeouts import ANSWER


class ScriptConnection:
    """A script's connection: passes every call to a TCP link and records sendCmd's arguments."""

    def __init__(self, link):
        self.link, self.calls = link, []

    def __getattr__(self, name):
        return getattr(self.link, name)

    def sendCmd(self, *args):
        self.calls.append(args)
        return self.link.sendCmd(*args)


@pytest.fixture
def blank_first():
    """A simulated box whose FW_VER? answer starts with a reply of white space only that fills
    a receive (1024 bytes); the version follows at once, so it waits when the link reads again."""
    sim = BeamformerSim(fw="1.2.10").start()
    answer = sim._answer
    sim._answer = lambda word, text: (
        b" \r\n".rjust(1024) + b"1.2.10\r\n" if word == "FW_VER?" else answer(word, text)
    )
    link = _TCPConn(sim.host)
    assert link.initConnection()
    link.setConnTimeout(ANSWER)
    yield sim, link
    link.closeConnection()
    sim.stop()


@pytest.mark.parametrize("wrapped", [False, True])
@pytest.mark.parametrize(
    "query",
    [
        lambda dev: dev.queryFWVer(),
        lambda dev: dev._sendCMD("FW_VER?", _RspType.RSP_STRING),
        lambda dev: dev._sendCMD("FW_VER?", _RspType.RSP_STRING, False),
    ],
)
def test_blank_reply_is_read_again(blank_first, caplog, fast_clock, wrapped, query):
    sim, link = blank_first
    conn = ScriptConnection(link) if wrapped else link
    dev = Strell("D2252E058-28", sim.host, 1, conn)
    sim.commands.clear()
    with caplog.at_level(logging.DEBUG, logger="Comm"):
        r = query(dev)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, "1.2.10")
    assert received(sim.commands, device=sim.device) == ["FW_VER?"]  # read again, not sent again
    assert any("retry due to zero size of recv_data" in m for m in caplog.messages)
    if wrapped:
        assert conn.calls[-1] == ("FW_VER?\r\n", _RspType.RSP_STRING, 0.01)
