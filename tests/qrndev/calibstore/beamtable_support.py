"""Shared pieces of the beam-table tests: recording check functions and a manager built the way the beamformer core builds one (4 boards of one 4-channel IC)."""

import json
import os

from quelvor.commonkit import RetType
from quelvor.qrndev.calibstore import BeamPatternTableManager
from quelvor.QRNPublic import BeamType, RetCode

# Calibration ranges of a 4 x 1 x 4 device: whole-beam DR per mode, COMDR and ELEDR per group.
DR = {"TX": [-10, -5], "RX": [-12, -6]}
COMDR = [
    [[-6.5, 10.0], [-5.0, 11.0], [-6.0, 10.0], [-5.0, 10.5]],
    [[-7.0, 9.0], [-7.0, 8.0], [-7.0, 7.0], [-7.0, 6.0]],
]
ELEDR = [[3.5, 1.0, 3.5, 2.5], [2.0, 2.5, 3.0, 4.0]]


class Checks:
    """Check functions that record their calls; the beam check folds phi into one turn, the
    IC check refuses the boards listed in refuse_boards."""

    def __init__(self):
        self.calls = []
        self.refuse_boards = set()
        self.beam_answer = None

    def beam(self, mode, gain, theta, phi, polar=None):
        self.calls.append(("beam", mode, gain, theta, phi, polar))
        if self.beam_answer is not None:
            return self.beam_answer
        return RetType(RetCode.OK, data=(gain, theta, phi % 360))

    def ic(self, mode, board, gains, common):
        self.calls.append(("ic", mode, board, list(gains), common))
        if board in self.refuse_boards:
            return RetType(RetCode.ERROR_BF_GAIN, "refused by the test")
        return RetType()

    def boards_checked(self):
        return [c[2] for c in self.calls if c[0] == "ic"]


def make_manager(checks, sn="S", devtype=7, layout=(4, 1, 4), web=False):
    m = BeamPatternTableManager(sn, devtype, 64, layout, [checks.beam, checks.ic], web)
    m._updateFreq(28, DR, COMDR, ELEDR)
    return m


def canonical(table):
    """The bytes a table file must hold: what CPython's json module writes."""
    return json.dumps(table, indent=2, ensure_ascii=False).encode("utf-8")


def table_path(folder, sn="S", freq="28", kit=""):
    return folder / f"Beam_Configuration_{sn}_{freq}GHz{'_' + kit if kit else ''}.json"


def write_json(path, doc):
    os.makedirs(path.parent, exist_ok=True)
    path.write_bytes(canonical(doc))
    return path.read_bytes()


def channel_beam(desc="", gains=None, common=None, boards=4):
    """A CHANNEL beam record; gains[b][c] gives the element gain of channel c of board b."""
    config = {}
    for b in range(boards):
        group = {"common_db": common[b] if common else 10.0}
        for c in range(4):
            db = gains[b][c] if gains else 1.0
            group[f"channel_{c + 1}"] = {"sw": 0, "db": db, "deg": 5.625 * c}
        config[f"board_{b + 1}"] = group
    return {"beam_description": desc, "beam_type": BeamType.CHANNEL.value, "channel_config": config}


def beam_beam(db=-6, theta=10, phi=20, desc=""):
    return {
        "beam_description": desc,
        "beam_type": BeamType.BEAM.value,
        "beam_config": {"db": db, "theta": theta, "phi": phi},
    }
