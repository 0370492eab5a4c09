"""Parsing a large calibration table with the library, side by side with a plain Python reader
built on the csv module that builds the same table, in the same run; then the two queries that
sit on every gain change of a beamformer (common-step search, element-data fetch) on that table,
next to the same look-ups done on the Python reader's dict.

The table has the full layout of a device: 4 boards with 4 ICs of 4 channels, both RF modes, 16
common-gain steps, 60 element gains x 72 phases per channel, one DATA row per channel, gain and
phase (552,960 rows, about 40 MB). Prints the median parse time of each reader and their ratio,
the peak memory each needs for the parse (each measured in a fresh child process: the rise of
the peak resident size over the size before parsing), checks that both tables are equal, and
the time per call of the two queries. Goals: the library at least 20 times faster with no more
memory; each query under 20 microseconds. Then the read of _CaliTable from Python: a view made
level by level as it is used, timed per read and per read with one element-data look-up, and its
memory next to the table's own (goal: no more), beside the whole-table conversion that every
read made before (timed, and its peak memory).

    .venv/bin/python bench/cali_parse.py [--rounds 3]
"""

import argparse
import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

SN = "D2230E013-28"
BOARDS, ICS, CHANNELS = 4, 4, 4
STEPS = 16
GAINS = [round(-3.0 + 0.25 * i, 2) for i in range(60)]
PHASES = list(range(0, 360, 5))


def generate(path):
    """Writes the table file; the gains map to the steps in bands of four (1 dB)."""
    with open(path, "w", newline="") as f:
        w = f.write
        w(f"VER,2.1.0\nREALVER,2.1.0-7\nSN,{SN}\nFCENTER,28\nDR,-12.5,18.0,-10.0,20.5\n")
        for m, mode in enumerate(("TX", "RX")):
            offs = [str((37 * m + 11 * i) % 360) for i in range(BOARDS * ICS * CHANNELS)]
            w(f"OFFSET_{mode}," + ",".join(offs) + "\n")
        for mode in ("TX", "RX"):
            for b in range(1, BOARDS * ICS + 1):
                w(f"COMDR,{mode},x,{b},x,-10.0,,5.5\nELEDR,{mode},x,{b},x,12.5\n")
        for b in range(1, BOARDS * ICS + 1):
            w(f"TEMPADC,x,{b},x,{300 + b}\nTC,x,{b},x,8,6,2,11\n")
        for mode in ("TX", "RX"):
            for b in range(1, BOARDS * ICS + 1):
                for s in range(STEPS):
                    # step s serves the band of element gains its DATA rows hold
                    upper, lower = GAINS[0] + s + 0.75, GAINS[0] + s
                    w(f"COMSTEPDR,{mode},x,{b},x,x,{s},x,{upper},x,{lower}\n")
        rows = []
        for mode in ("TX", "RX"):
            for b in range(1, BOARDS + 1):
                for c in range(1, ICS + 1):
                    for ch in range(1, CHANNELS + 1):
                        for gi, g in enumerate(GAINS):
                            step = gi // 4
                            for p in PHASES:
                                rows.append(
                                    f"DATA,{mode},x,{b},x,{c},x,{ch},x,x,{g},x,{p},x,{step},x,"
                                    f"{gi % 32},{p // 5},x,{g * 0.01:.4f},{p * 0.001:.3f}\n"
                                )
                        w("".join(rows))
                        rows.clear()
        w("END\n")


def python_parse(path, boards=BOARDS, ics=ICS, channels=CHANNELS):
    """The reference reader: the calibration file's rows into the same nested dict."""
    table = {}
    with open(path) as f:
        for row in csv.reader(line.replace(" ", "") for line in f):
            if not row:
                continue
            key = row[0]
            if key in ("VER", "REALVER", "SN", "FCENTER"):
                table[key] = row[1]
            elif key == "DR":
                table["DR"] = {
                    "RX": [float(row[1]), float(row[2])],
                    "TX": [float(row[3]), float(row[4])],
                }
            elif key in ("OFFSET_TX", "OFFSET_RX"):
                mode, cell = key[7:], 1
                for b in range(1, boards + 1):
                    mm = table.setdefault(f"BOARD_{b}", {}).setdefault(mode, {})
                    for c in range(1, ics + 1):
                        chip = mm.setdefault(f"OFFSET_CHIP_{c}", {})
                        for ch in range(1, channels + 1):
                            chip[f"CHANNEL_{ch}"] = int(row[cell])
                            cell += 1
            elif key in ("COMDR", "ELEDR"):
                mm = table.setdefault("BOARD_" + row[3], {}).setdefault(row[1], {})
                mm[key] = [float(v) for v in row[5:] if v != ""]
            elif key == "TEMPADC":
                brd = table["BOARD_" + row[2]]
                brd["TX"]["TEMPADC"] = row[4]
                brd["RX"]["TEMPADC"] = row[4]
            elif key == "TC":
                brd = table["BOARD_" + row[2]]
                brd["TX"]["TC"] = [row[4], row[5]]
                brd["RX"]["TC"] = [row[6], row[7]]
            elif key == "COMSTEPDR":
                mm = table["BOARD_" + row[3]][row[1]]
                mm.setdefault("COMSTEPDR", {})["COM_" + row[6]] = [row[8], row[10]]
            elif key == "DATA":
                mm = table["BOARD_" + row[3]][row[1]]
                step = mm.setdefault("DATA_CHIP_" + row[5], {}).setdefault("COM_" + row[14], {})
                step[f"{row[7]}_{int(float(row[10]) * 10)}_{int(row[12])}"] = [
                    int(row[16]), int(row[17]), float(row[19]), float(row[20])
                ]  # fmt: skip
    return table


def cali_table_converted(mgr):
    from quelvor._native._testing import cali_table_converted as convert

    return convert(mgr)


def library_manager(files):
    from quelvor.commonkit import _Utils
    from quelvor.qrndev.calibstore import CalibrationTableManager

    _Utils._initRoot(files, files, files)
    return CalibrationTableManager(SN, 28, lambda: (BOARDS, ICS, CHANNELS))


def peak_child(which, files):
    """Runs one parse in a fresh interpreter; gives the rise of its peak resident size (bytes)."""
    code = f"""
import sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import cali_parse as b
def rss(field):
    for line in open('/proc/self/status'):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
m = b.library_manager({files!r})
import csv
before = rss('VmRSS')
if {which!r} == 'library':
    r = m.parse(28)
    assert r.RetMsg is None, r
else:
    t = b.python_parse(m._searchCaliFile())
print(rss('VmHWM') - before)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def view_child(files):
    """In a fresh interpreter: the resident memory the parsed table takes (the rise over the
    parse); what a read of _CaliTable and one element-data look-up through it add; and the peak
    rise of the whole-table conversion that every read made before. Bytes."""
    code = f"""
import sys
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import cali_parse as b
from quelvor._native._testing import cali_table_converted
def rss(field='VmRSS'):
    for line in open('/proc/self/status'):
        if line.startswith(field):
            return int(line.split()[1]) * 1024
m = b.library_manager({files!r})
r0 = rss()
assert m.parse(28).RetMsg is None
r1 = rss()
t = m._CaliTable
v = t["BOARD_2"]["TX"]["DATA_CHIP_3"]["COM_5"]["2_20_90"]
r2 = rss()
del t, v
whole = cali_table_converted(m)
print(r1 - r0, r2 - r1, rss('VmHWM') - r2)
"""
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    return [int(x) for x in out.stdout.split()[-3:]]


def per_call(fn, calls):
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as files:
        path = os.path.join(files, f"{SN}_28GHz.csv")
        generate(path)
        rows = sum(1 for _ in open(path))
        print(f"table: {rows} rows, {os.path.getsize(path) / 1e6:.1f} MB")
        mgr = library_manager(files)

        lib_times, py_times = [], []
        py_table = None
        for _ in range(args.rounds):
            t0 = time.perf_counter()
            r = mgr.parse(28)
            lib_times.append(time.perf_counter() - t0)
            assert r.RetMsg is None, r
            t0 = time.perf_counter()
            py_table = python_parse(path)
            py_times.append(time.perf_counter() - t0)
        lib, py = statistics.median(lib_times), statistics.median(py_times)
        print(
            f"parse: library {lib * 1e3:.0f} ms, csv-module reader {py * 1e3:.0f} ms, speed-up {py / lib:.1f}x"
        )

        lib_peak, py_peak = peak_child("library", files), peak_child("python", files)
        print(
            f"peak memory of the parse: library {lib_peak / 1e6:.0f} MB, csv-module reader "
            f"{py_peak / 1e6:.0f} MB, ratio {lib_peak / py_peak:.2f}"
        )

        # Reading _CaliTable: a view whose levels are made as they are used, next to the
        # whole-table conversion that each read made before.
        read = per_call(lambda: mgr._CaliTable, 2000)
        lookup = per_call(
            lambda: mgr._CaliTable["BOARD_2"]["TX"]["DATA_CHIP_3"]["COM_5"]["2_20_90"], 200
        )
        whole = statistics.median(per_call(lambda: cali_table_converted(mgr), 1) for _ in range(3))
        own, viewed, converted = view_child(files)
        print(
            f"_CaliTable read: {read * 1e6:.2f} us; a read and one element look-up through it "
            f"{lookup * 1e6:.0f} us; older: the whole-table conversion of every read "
            f"{whole * 1e3:.0f} ms (parse {lib * 1e3:.0f} ms)"
        )
        print(
            f"memory: the table's own {own / 1e6:.0f} MB; a read and one look-up add "
            f"{viewed / 1e6:.1f} MB (goal: no more than the table's own); older: the whole-table "
            f"conversion {converted / 1e6:.0f} MB at its peak"
        )

        equal = mgr._CaliTable == py_table
        print(f"tables equal: {equal}")
        if not equal:
            raise SystemExit("the two readers disagree")

        # The queries of one gain change: a chain of 4 boards, 4 channels, candidates per board.
        channels = [1, 2, 3, 4]
        gains = [[2.0, 2.25, 2.5, 2.75]] * BOARDS
        phases = [[0, 90, 180, 270]] * BOARDS
        candidates = [mgr._searchComStepDR(b, "TX", 2.0, 2.75) for b in range(1, BOARDS + 1)]
        got = mgr._getComData("TX", BOARDS, 1, channels, gains, phases, candidates)
        assert len(got) == BOARDS and all(len(v) == 4 for m in got for v in m.values()), got
        calls = 20000
        search = per_call(lambda: mgr._searchComStepDR(2, "TX", 2.0, 2.75), calls)
        fetch = per_call(
            lambda: mgr._getComData("TX", BOARDS, 1, channels, gains, phases, candidates), calls
        )

        def py_search():
            steps = py_table["BOARD_2"]["TX"]["COMSTEPDR"]
            return [s for s, (up, lo) in steps.items() if float(lo) <= 2.0 and float(up) >= 2.75]

        def py_fetch():
            out = []
            for i in range(BOARDS):
                chip = py_table[f"BOARD_{i + 1}"]["TX"]["DATA_CHIP_1"]
                keys = [f"{c}_{int(gains[i][c - 1] * 10)}_{phases[i][c - 1]}" for c in channels]
                out.append({s: [chip[s][k] for k in keys if k in chip[s]] for s in candidates[i]})
            return out

        assert py_fetch() == got and py_search() == candidates[1]
        py_s, py_f = per_call(py_search, calls), per_call(py_fetch, calls)
        steps_per_board = len(candidates[0])
        print(
            f"common-step search: library {search * 1e6:.1f} us/call, plain dict {py_s * 1e6:.1f} us/call, "
            f"ratio {search / py_s:.2f}"
        )
        print(
            f"element-data fetch ({BOARDS} boards x {len(channels)} channels x {steps_per_board} steps): "
            f"library {fetch * 1e6:.1f} us/call, plain dict {py_f * 1e6:.1f} us/call, ratio {fetch / py_f:.2f}"
        )


if __name__ == "__main__":
    main()
