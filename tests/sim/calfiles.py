"""Builds calibration table files for the tests from a compact description: the row layout of a
calibration file, with every cell the parser reads in its place (ignored cells hold "x")."""

import itertools


def layout(boards, ics, channels):
    """An RF-layout callable of a calibration manager."""
    return lambda: (boards, ics, channels)


def header_rows(sn, freq, ver="2.0.0", dr=(-10, 5, -8, 7)):
    return [
        ["VER", ver],
        ["REALVER", "2.1.3"],
        ["SN", sn],
        ["FCENTER", str(freq)],
        ["DR", *[str(v) for v in dr]],
    ]


def offset_rows(boards, ics, channels, base=0):
    rows = []
    for mode_index, mode in enumerate(("TX", "RX")):
        values = [
            str(base + 100 * mode_index + 10 * b + c)
            for b in range(boards)
            for c in range(ics * channels)
        ]
        rows.append([f"OFFSET_{mode}", *values])
    return rows


def range_rows(boards, comdr=(-10.0, 5.0), eledr=(3.5,)):
    rows = []
    for mode, b in itertools.product(("TX", "RX"), range(1, boards + 1)):
        rows.append(["COMDR", mode, "x", str(b), "x", *[str(v) for v in comdr]])
        rows.append(["ELEDR", mode, "x", str(b), "x", *[str(v) for v in eledr]])
    return rows


def tc_rows(boards, values=(8, 6, 2, 11), tempadc="37"):
    rows = []
    for b in range(1, boards + 1):
        rows.append(["TEMPADC", "x", str(b), "x", tempadc])
        rows.append(["TC", "x", str(b), "x", *[str(v) for v in values]])
    return rows


def comstep_rows(boards, steps):
    """steps: {step number: (upper, lower)} for every board and mode."""
    rows = []
    for mode, b in itertools.product(("TX", "RX"), range(1, boards + 1)):
        for step, (upper, lower) in steps.items():
            rows.append(
                [
                    "COMSTEPDR",
                    mode,
                    "x",
                    str(b),
                    "x",
                    "x",
                    str(step),
                    "x",
                    str(upper),
                    "x",
                    str(lower),
                ]
            )
    return rows


def data_row(mode, board, chip, channel, gain, phase, step, record):
    g_step, p_step, g_diff, p_diff = record
    return [
        "DATA", mode, "x", str(board), "x", str(chip), "x", str(channel), "x", "x", str(gain),
        "x", str(phase), "x", str(step), "x", str(g_step), str(p_step), "x", str(g_diff),
        str(p_diff),
    ]  # fmt: skip


def table_rows(sn, freq, boards=1, ics=1, channels=4, *, steps=None, data=(), end=True):
    rows = header_rows(sn, freq)
    rows += offset_rows(boards, ics, channels)
    rows += range_rows(boards * ics)
    rows += tc_rows(boards * ics)
    rows += comstep_rows(boards * ics, steps or {1: (10.5, 3), 2: (8, 1)})
    rows += list(data)
    if end:
        rows.append(["END"])
    return rows


def write_rows(path, rows):
    path.write_text("".join(",".join(r) + "\n" for r in rows))
    return path


def layout(boards, ics, channels):
    """A device layout callback: (boards, ICs per board, channels per IC)."""
    return lambda: (boards, ics, channels)


# The head of a child script (sim.child.run_child) that reads the tables of the root {root!r}, to
# be formatted with the rest of the script: the modules it needs, the root registered with its
# files and log folders (child_root makes them).
CHILD_HEAD = """
import json, logging, os, resource
from quelvor.commonkit import _Utils
from quelvor.qrndev.calibstore import CalibrationTableManager

root = {root!r}
_Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
"""


def child_root(tmp_path):
    """The root of a CHILD_HEAD script under tmp_path, with its files and log folders."""
    root = tmp_path / "root"
    (root / "files").mkdir(parents=True)
    (root / "log").mkdir()
    return root
