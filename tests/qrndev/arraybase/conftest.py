"""Fixtures of the beamformer-box tests: a simulated box on loopback with a connected Strell
object laid out as a light box (one IC) or a four-board box (four ICs on one chain, written in
the order 3, 2, 1, 0)."""

import pytest
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.arraybase import Strell
from sim.beamformer_sim import BeamformerSim
from sim.beamformer_tables import channel_beam
from sim.received import received
from sim.timeouts import ANSWER

LAYOUTS = {
    "light": dict(boards=1, chains=[1], order=[0]),
    "four": dict(boards=4, chains=[4], order=[3, 2, 1, 0]),
    "twochains": dict(boards=4, chains=[2, 2], order=[0, 1]),
}


class Box:
    """A simulator, its connection and a Strell object on it."""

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
def make_box():
    made = []

    def make(
        layout="light",
        fw="1.2.10",
        tc=(8, 6, 2, 11),
        init=True,
        rf=None,
        cls=Strell,
        sn="D2252E058-28",
    ):
        spec = LAYOUTS[layout]
        sim = BeamformerSim(chains=spec["chains"], fw=fw, ic_order=spec["order"], sn=sn).start()
        conn = _TCPConn(sim.host)
        assert conn.initConnection()
        conn.setConnTimeout(ANSWER)
        dev = cls(sn, sim.host, 1, conn)
        dev._num_board = spec["boards"]
        dev._chain_ic_map = spec["chains"]
        dev._ic_order = spec["order"]
        if tc is not None:
            dev._constructDefaultTC(list(tc))
        box = Box(sim, conn, dev)
        made.append(box)
        if init:
            assert dev._instanceInit().RetCode.name == "OK"
        if rf is not None:
            assert dev.setRFMode(rf).RetCode.name == "OK"
        box.clear()
        return box

    yield make
    for box in made:
        box.conn.closeConnection()
        box.sim.stop()


# ---- table managers with the operations the device core uses ----------------------------------

from quelvor.commonkit import RetCode, RetType  # noqa: E402

COM_RANGES = {"COM_3": (0.0, 12.0), "COM_7": (5.0, 20.0)}


class FakeCalibration:
    """A calibration manager held in memory: DR 0..20 dB (TX) and 0..18 dB (RX), common range
    0..10 dB and element limit 7 dB on every board, two common steps; the element entry of a
    channel gives the gain step 2 x gain and the phase step phase / 5, its cost grows with the
    distance of the gain from the common step."""

    def __init__(self, ics=1, freqs=(27.5, 28.0, 28.5), bad=()):
        self.ics, self.freqs, self.bad = ics, list(freqs), set(bad)
        self.parsed = []
        self.offsets = [[0.0] * 4 for _ in range(ics)]

    def parse(self, freq, fileObject=None, exportToJson=False):
        self.parsed.append(freq)
        if freq in self.bad:
            return RetType(RetCode.ERROR_BF_CALI_PARSE, "broken table")
        return RetType()

    def getFrequencyList(self, force_refresh=False):
        return RetType(RetCode.OK, None, list(self.freqs))

    def getDR(self, rf_mode=None):
        return RetType(RetCode.OK, None, {"TX": [0.0, 20.0], "RX": [0.0, 18.0]})

    def getCOMDR(self):
        return RetType(RetCode.OK, None, [[[0.0, 10.0]] * self.ics, [[0.0, 10.0]] * self.ics])

    def getELEDR(self):
        return RetType(RetCode.OK, None, [[7.0] * self.ics, [7.0] * self.ics])

    def _getTC(self):
        return [[[1, 2, 3, 4] for _ in range(self.ics)]]

    def _getBoardCOMDR(self, mode, board_idx):
        return [0.0, 10.0]

    def _getBoardELEDR(self, mode, board_idx):
        return 7.0

    def _getBoardsOffset(self, boards, rf_mode_str, chip=1):
        return [self.offsets[b - 1] for b in boards]

    def _searchComStepDR(self, board, rf_mode_str, min, max, polar=None):
        return [n for n, (lo, hi) in COM_RANGES.items() if lo <= min and hi >= max]

    def _getComData(self, rf_mode_str, board, chip, channel, gain, phase, com_list):
        out = []
        for b in range(board):
            entries = {}
            for name in com_list[b]:
                step = int(name[4:])
                entries[name] = [
                    [
                        int(2 * gain[b][j]) % 32,
                        (phase[b][j] // 5) % 64,
                        abs(gain[b][j] - step) * 0.1,
                        0.0,
                    ]
                    for j in range(len(channel))
                ]
            out.append(entries)
        return out


class FakeKit:
    def __init__(self, channels=4, steering=60):
        self.info = {
            "SPACING": [5.0, 5.0],
            "STEERING_H": [-steering, steering],
            "OFFSET_TX": [0.0] * channels,
            "OFFSET_RX": [0.0] * channels,
        }
        self.selected = None

    def getAAKitInfo(self, kitName=None, local=False):
        if self.selected is None:
            return RetType(
                RetCode.ERROR_BF_AAKIT, "Fail to getAAKitInfo, please call selectAAKit() first"
            )
        return RetType(RetCode.OK, None, self.info)

    def parse(self):
        return RetType()

    def _selectAAKit(self, kitName):
        if kitName not in ("", "KIT_A", "KIT_B"):
            return RetType(
                RetCode.ERROR_BF_NO_AAKIT, "There is NOT matched AAKit name: %s" % kitName
            )
        self.selected = kitName
        return RetType()


class FakeBeams:
    """A beam store: every id holds a channel beam unless set otherwise."""

    def __init__(self, boards=1):
        self.boards = boards
        self.records = {}
        self.saved = 0
        self.loaded = []

    def getBeamPattern(self, mode, beamId):
        if not 1 <= beamId <= 64:
            return RetType(RetCode.ERROR_BF_BEAM, "Invaid beam id: %d" % beamId)
        key = (getattr(mode, "value", mode), beamId)
        return RetType(RetCode.OK, None, self.records.get(key, channel_beam(self.boards)))

    def _updateFreq(self, freq, DR, comDR, eleDR):
        self.freq = freq

    def _updateAAKit(self, kitName):
        self.kit = kitName

    def _load(self, freq, aakit="", callback=None):
        self.loaded.append((freq, aakit))
        return RetType()

    def _saveToBeamTableFile(self, callback=None, new_table=None):
        self.saved += 1
        return RetType()


@pytest.fixture
def fake_kit():
    """An in-memory antenna-kit store with the kit KIT_A selected: make(channels)."""

    def make(channels=4):
        kit = FakeKit(channels)
        kit._selectAAKit("KIT_A")
        return kit

    return make


@pytest.fixture
def calibrated(make_box):
    """A box with the in-memory calibration manager, a selected kit and a beam store."""

    def make(layout="light", **kw):
        box = make_box(layout, rf=kw.pop("rf", None), **kw)
        ics = sum(LAYOUTS[layout]["chains"])
        box.dev._cali_mgt = box.cali = FakeCalibration(ics)
        box.dev._aakit_mgt = box.kit = FakeKit(ics * 4)
        box.kit._selectAAKit("KIT_A")
        box.dev._beam_mgt = box.beams = FakeBeams(LAYOUTS[layout]["boards"])
        return box

    return make
