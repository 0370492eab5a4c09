"""A calibration file's line ends and long lines: time by line end, memory by line length.

Time: the library's parse of 1 MiB of empty lines ended by LF alone, CR alone and CR LF, and of
the full table of bench/cali_parse.py (about 40 MB) written with each of the three line ends;
each printed with its ratio to the LF file of the same rows, read in the same run (goal: CR and
CR LF within 5 times LF; the work per line is the same, so about 1).

Memory: the peak memory of one parse of a file that is one long line (64 MiB by default) of
short cells, empty cells, quoted cells, a quoted cell then empty ones (the CSV reader's path)
and 8-digit cells, beside Python's csv reader over the
same file (the reading the parser follows), each in a fresh child process: the rise of the peak
resident size over the size before the parse, in bytes per byte of the line, and the library's
ratio to the csv reader's.

    .venv/bin/python bench/cali_line_ends.py [--rounds 5] [--mib 64]
"""

import argparse
import json
import logging
import os
import statistics
import subprocess
import sys
import tempfile
import time

SN = "D2230E013-28"
MIB = 1 << 20

CHILD = r"""
import csv, json, sys
which, files, sn = sys.argv[1:4]

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field))

from quelvor.commonkit import _Utils
from quelvor.qrndev.calibstore import CalibrationTableManager
_Utils._initRoot(files, files, files)
m = CalibrationTableManager(sn, 28, lambda: (4, 4, 4))
path = m._searchCaliFile()
before = status("VmRSS")
if which == "library":
    r = m.parse(28)
    outcome = r.RetMsg
else:
    with open(path) as f:
        outcome = sum(1 for _ in csv.reader(line.replace(" ", "") for line in f))
print(json.dumps([status("VmHWM") - before, outcome]))
"""


def write(files, data):
    with open(os.path.join(files, f"{SN}_28GHz.csv"), "wb") as f:
        f.write(data)


def parse_time(mgr, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        mgr.parse(28)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def peak(which, files):
    out = subprocess.run(
        [sys.executable, "-c", CHILD, which, files, SN], capture_output=True, text=True, check=True
    )
    grown, _ = json.loads(out.stdout.splitlines()[-1])
    return grown


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--mib", type=int, default=64, help="length of the long lines, MiB")
    args = ap.parse_args()

    import cali_parse
    from quelvor.commonkit import _Utils
    from quelvor.qrndev.calibstore import CalibrationTableManager

    logging.disable(logging.ERROR)  # the empty files are broken tables: their error lines
    with tempfile.TemporaryDirectory() as files:
        _Utils._initRoot(files, files, files)
        mgr = CalibrationTableManager(SN, 28, lambda: (4, 4, 4))
        cali_parse.generate(os.path.join(files, f"{SN}_28GHz.csv"))
        with open(os.path.join(files, f"{SN}_28GHz.csv"), "rb") as f:
            table = f.read()
        for name, lf_data in (("1 MiB of line ends alone", b"\n" * MIB), ("the table", table)):
            floor = None
            for end in (b"\n", b"\r", b"\r\n"):
                write(files, lf_data.replace(b"\n", end))
                took = parse_time(mgr, args.rounds)
                floor = floor or took
                label = {b"\n": "LF", b"\r": "CR", b"\r\n": "CR LF"}[end]
                print(f"{name}, {label:5}: {took * 1e3:8.1f} ms, ratio to LF {took / floor:5.2f}")

        size = args.mib * MIB
        shapes = {
            "short cells (a,)": b"a,",
            "empty cells (,)": b",",
            'quoted cells ("a",)': b'"a",',
            "a quoted cell, then empty ones": b",",
            "8-digit cells": b"12345678,",
        }
        print(f"one line of {args.mib} MiB: peak memory of the parse, bytes per byte of the line")
        for name, unit in shapes.items():
            head = b'"",' if name.startswith("a quoted cell") else b""
            write(files, head + unit * (size // len(unit)) + b"\n")
            lib, ref = peak("library", files), peak("csv", files)
            print(
                f"  {name:31} library {lib / size:5.2f}, csv reader {ref / size:5.2f}, "
                f"ratio {lib / ref:5.2f}"
            )


if __name__ == "__main__":
    main()
