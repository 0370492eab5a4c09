"""Loading and saving a full beam table through BeamPatternTableManager, side by side with
Python's json module doing the same work on the same file in the same run.

The table is the largest a device keeps: 64 CHANNEL beams in each of the two modes on a
64-channel layout (16 boards of one 4-channel IC), about 1 MB of indented JSON. One round is a
load (read and parse the file, check it is in the canonical form) followed by a save (the
canonical text written whole to a temporary file, flushed to disk and renamed over the table),
in two forms: the table saved as it was read (the beamformer core's load, synchronise, save;
the library then finds the file already holding those bytes and writes nothing), and with one
beam's description changed in between (the file is rewritten). The baseline does the same with
json.load and json.dump(indent=2, ensure_ascii=False) through the same temporary-file
discipline, and always writes. A second baseline writes the text of json.dumps with one write
instead, which is faster than json.dump's many small writes, so the stronger of the two plain
Python ways is shown as well. The sides alternate in rounds, so that load on the machine hits
them alike; the medians and the ratios (json module / library) are printed. The goal is a ratio
of at least 5 on a quiet disk.

Each form is measured twice: on a quiet disk, and on a disk under load (a process of its own
writing 4 MB blocks to a file in the same folder and flushing each to disk, for as long as the
loaded rounds last). Both sides flush the table to disk, and a flush waits behind the other
writer's data, so under load the shared flush takes most of each round and the ratio shrinks
toward 1; the loaded figures show by how much.

    .venv/bin/python bench/beam_table_io.py [--rounds 30] [--no-load]
"""

import argparse
import json
import multiprocessing
import os
import statistics
import tempfile
import time

from quelvor.commonkit import RetCode, RetType, _Utils
from quelvor.qrndev.calibstore import BeamPatternTableManager

LAYOUT = (16, 1, 4)
BEAMS = 64


def full_table():
    def beam(mode, beam_id):
        config = {}
        for board in range(LAYOUT[0]):
            group = {"common_db": 10.0 - board * 0.5}
            for ch in range(LAYOUT[2]):
                group[f"channel_{ch + 1}"] = {
                    "sw": (beam_id + ch) % 2,
                    "db": round(1.5 + 0.5 * ((beam_id + board + ch) % 6), 1),
                    "deg": round((beam_id * 5.625 * (board + ch)) % 360, 3),
                }
            config[f"board_{board + 1}"] = group
        return {
            "beam_description": f"{mode} beam {beam_id}",
            "beam_type": 1,
            "channel_config": config,
        }

    table = {"VERSION": "v2.0.0", "SN": "BENCH", "DEV_TYPE": 7, "FREQ": 28, "AAKIT_NAME": "K"}
    for mode in ("TX", "RX"):
        table[mode] = {str(i): beam(mode, i) for i in range(1, BEAMS + 1)}
    return table


def python_round(path, change=None, one_write=False):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if change is not None:
        table["TX"][str(change % BEAMS + 1)]["beam_description"] = f"round {change}"
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(dir=folder)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        if one_write:
            f.write(json.dumps(table, indent=2, ensure_ascii=False))
        else:
            json.dump(table, f, indent=2, ensure_ascii=False)
        f.flush()
        os.fsync(f.fileno())
    os.replace(tmp, path)


def library_round(mgr, change=None):
    r = mgr._load(28, "K")
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"load failed: {r}")
    if change is not None:
        r = mgr.setBeamPattern(0, change % BEAMS + 1, 1, None, f"round {change}", False)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"set failed: {r}")
    r = mgr._saveToBeamTableFile()
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"save failed: {r}")


def measure(mgr, ours, theirs, rounds, changing):
    lib, py, py_one_write = [], [], []
    for i in range(rounds):
        change = i if changing else None
        start = time.perf_counter()
        library_round(mgr, change)
        lib.append(time.perf_counter() - start)
        start = time.perf_counter()
        python_round(theirs, change)
        py.append(time.perf_counter() - start)
        start = time.perf_counter()
        python_round(theirs, change, one_write=True)
        py_one_write.append(time.perf_counter() - start)
    with open(ours, encoding="utf-8") as a, open(theirs, encoding="utf-8") as b:
        if a.read() != b.read():
            raise SystemExit("the two files differ")
    return tuple(statistics.median(t) * 1e3 for t in (lib, py, py_one_write))


def disk_load(folder, stop, block=4 << 20, limit=600.0):
    """Writes blocks to a file in folder and flushes each to disk until told to stop (or the
    time limit passes); the file is removed at the end."""
    path = os.path.join(folder, "disk-load.bin")
    data = os.urandom(block)
    end = time.monotonic() + limit
    with open(path, "wb") as f:
        while not stop.is_set() and time.monotonic() < end:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
            if f.tell() >= 16 * block:
                f.seek(0)
    os.unlink(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--no-load", action="store_true", help="the quiet disk only")
    args = parser.parse_args()

    ok = RetType()
    with tempfile.TemporaryDirectory() as root:
        _Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
        mgr = BeamPatternTableManager(
            "BENCH", 7, BEAMS, LAYOUT, [lambda *a: RetType(data=a[1:4]), lambda *a: ok]
        )
        mgr._updateFreq(28, {"TX": [-9, 0], "RX": [-9, 0]}, [[[-9, 11]] * 16] * 2,
                        [[4] * 16] * 2)  # fmt: skip
        folder = os.path.join(root, "files", "BeamTable")
        os.makedirs(folder)
        ours = os.path.join(folder, "Beam_Configuration_BENCH_28GHz_K.json")
        theirs = os.path.join(root, "baseline.json")
        text = json.dumps(full_table(), indent=2, ensure_ascii=False)
        for p in (ours, theirs):
            with open(p, "w", encoding="utf-8") as f:
                f.write(text)
        library_round(mgr)
        python_round(theirs)
        results = [
            ("quiet disk: load + save of the table as read",
             measure(mgr, ours, theirs, args.rounds, False)),
            ("quiet disk: load + one beam changed + save",
             measure(mgr, ours, theirs, args.rounds, True)),
        ]  # fmt: skip
        if not args.no_load:
            stop = multiprocessing.Event()
            loader = multiprocessing.Process(target=disk_load, args=(root, stop), daemon=True)
            loader.start()
            try:
                time.sleep(0.5)  # the writer under way
                results += [
                    ("loaded disk: load + save of the table as read",
                     measure(mgr, ours, theirs, args.rounds, False)),
                    ("loaded disk: load + one beam changed + save",
                     measure(mgr, ours, theirs, args.rounds, True)),
                ]  # fmt: skip
            finally:
                stop.set()
                loader.join(timeout=60)

    print(f"table: {len(text)} bytes, {2 * BEAMS} beams of {LAYOUT[0] * LAYOUT[2]} channels")
    for name, (lib_ms, py_ms, py_one_ms) in results:
        goal = " (goal >= 5)" if name.startswith("quiet") else " (recorded; goal on a quiet disk)"
        print(f"{name}:")
        print(f"  library      median {lib_ms:8.2f} ms")
        print(f"  json module  median {py_ms:8.2f} ms")
        print(f"  ratio (json / library): {py_ms / lib_ms:.2f}x{goal}")
        print(f"  json.dumps, one write  median {py_one_ms:8.2f} ms")
        print(f"  ratio (json.dumps, one write / library): {py_one_ms / lib_ms:.2f}x")


if __name__ == "__main__":
    main()
