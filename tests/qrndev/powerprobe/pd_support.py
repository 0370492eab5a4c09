"""Fixtures and helpers of the power-detector tests: a scripted connection object that records
every call (for the logic of readings, recovery and reboot), and the simulated detector on a
pseudo-terminal behind the library's serial connection."""

import json

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType
from quelvor.linkhub import _ComPortConn
from quelvor.qrndev.powerprobe import PD
from sim.powerprobe_sim import PowerDetectorSim
from sim.received import received

SN = "PD-00000007"


@pytest.fixture(autouse=True)
def serial_clock(time_scale):
    # The serial port's 1 s read time-out becomes 0.1 s.
    time_scale(0.1)


@pytest.fixture
def pd_log(named_log):
    return named_log("PD")


class ScriptedLink:
    """A connection object with the serial link's operations. Every call is recorded in
    ``calls``: ("sendCmd", CmdId, Data), ("getConnAvailable",), ("initConnection", reboot),
    ("closeConnection",). A command is answered by ``answers[CmdId]`` (a RetType, or a callable
    of the command's argument giving one), else by an OK result with data 0."""

    def __init__(self, available=True, reopens=True):
        self.available = available
        self.reopens = reopens
        self.answers = {}
        self.calls = []

    def getConnAvailable(self):
        self.calls.append(("getConnAvailable",))
        return self.available

    def initConnection(self, reboot=False):
        self.calls.append(("initConnection", reboot))
        self.available = self.reopens
        return self.reopens

    def closeConnection(self):
        self.calls.append(("closeConnection",))
        self.available = False
        return True

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        command = json.loads(cmd)
        cmd_id, (arg,) = command["CmdId"], command["Data"]
        self.calls.append(("sendCmd", cmd_id, arg))
        answer = self.answers.get(cmd_id, RetType(data=0))
        return answer(arg) if callable(answer) else answer

    def sent(self):
        """The commands sent, as (CmdId, Data)."""
        return [c[1:] for c in self.calls if c[0] == "sendCmd"]


def refused(code=RetCode.ERROR, msg="refused", data=None):
    return RetType(code, msg, data)


@pytest.fixture
def scripted():
    """A PD on a ScriptedLink: ``pd, link = scripted(available=True, reopens=True)``."""

    def make(cls=PD, **kwargs):
        link = ScriptedLink(**kwargs)
        return cls(SN, "/dev/ttyPD0", 40, link), link

    return make


class Detector:
    """A simulated detector on a pseudo-terminal and a PD on the library's serial connection."""

    def __init__(self, sim, dev, conn, pd):
        self.sim, self.dev, self.conn, self.pd = sim, dev, conn, pd

    def commands(self, count=0):
        """The commands the detector received, as (CmdId, Data), once it has read at least
        ``count`` of them and nothing more came (sim.received)."""
        return received(self.sim.received, count, device=self.dev)

    def clear(self):
        self.sim.commands.clear()


@pytest.fixture
def detector(pty_devices):
    """``detector(init=True, **sim_options)``: the simulator served on a pseudo-terminal, a
    _ComPortConn opened on it and a PD made on that connection (initialised unless
    ``init=False``)."""
    made = []

    def make(init=True, **options):
        sim = PowerDetectorSim(sn=SN, **options)
        dev = pty_devices(model=sim)
        conn = _ComPortConn(dev.port)
        assert conn.initConnection() is True
        pd = PD(SN, dev.port, 40, conn)
        made.append(conn)
        if init:
            assert pd._instanceInit().RetCode is RetCode.OK
        return Detector(sim, dev, conn, pd)

    yield make
    for conn in made:
        conn.closeConnection()


@pytest.fixture
def registered():
    """The detector's registry entry as the library makes it (other tests replace it)."""
    _testing.register_device_families()
