"""Reading a table-database reply: DBQueryer.queryDB of a large body of small values (zeros,
empty lists, short strings, records) from a table database on loopback, side by side with the
floor, Python's own urllib POST and json.loads of the same body. Each side runs in a child
interpreter of its own per body, for the time of a query (the median of --calls queries) and the
peak memory the first query adds (the growth of the child's peak RSS).

Prints per body the medians, the peaks and the ratios (library / urllib + json.loads). All
processes are pinned to one processor (--cpu).

    .venv/bin/python bench/db_reply.py [--calls 10] [--size 8388608] [--rounds 1]
"""

import argparse
import json
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from sim.table_db import read_in_child, serve_bodies, small_value_bodies  # noqa: E402


def record_body(size):
    """A list of records as a calibration reply holds them: the same keys again and again."""
    record = {"sn": "S0001", "frequency": 28.0, "category": "BOARD_1", "TX.COMDR": [12, 13, 14]}
    item = json.dumps(record).encode()
    return b"[" + b", ".join([item] * ((size - 1) // (len(item) + 2))) + b"]"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=10)
    parser.add_argument("--size", type=int, default=8 << 20)
    parser.add_argument("--rounds", type=int, default=1, help="children per side and body")
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    bodies = small_value_bodies(args.size)
    bodies["records"] = record_body(args.size)
    print(f"body: {args.size} bytes, {args.calls} queries per child, {args.rounds} child(ren) "
          f"per side (processor {args.cpu})")  # fmt: skip
    sides = ("library", "json")
    server = serve_bodies(bodies)
    try:
        for kind in bodies:
            times = {side: [] for side in sides}
            peaks = {side: [] for side in sides}
            for _ in range(args.rounds):
                for side in sides:
                    got = read_in_child(server.base, kind, side, calls=args.calls)
                    times[side] += got["times"]
                    peaks[side].append(got["grown_kib"] / 1024)
            t = {side: statistics.median(times[side]) for side in sides}
            m = {side: statistics.median(peaks[side]) for side in sides}
            print(f"-- {kind}: {len(bodies[kind])} bytes")
            print(f"query median:   library {t['library'] * 1e3:8.1f} ms, "
                  f"urllib + json.loads {t['json'] * 1e3:8.1f} ms, ratio {t['library'] / t['json']:6.3f}")  # fmt: skip
            print(f"peak growth:    library {m['library']:8.1f} MiB, "
                  f"urllib + json.loads {m['json']:8.1f} MiB, ratio {m['library'] / m['json']:6.3f}")  # fmt: skip
    finally:
        server.stop()


if __name__ == "__main__":
    main()
