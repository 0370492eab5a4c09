"""The cheapest bound calls of the library side by side with the interpreter's own calls of the
same shape, in one run: what every call pays for the binding's entry and the exit's door (the
thread's own record of calls, the load of the exit's flag).

(a) a method that does nothing on a link that is not connected (`_TCPConn.closeConnection()`)
    against a method of a built-in object that does nothing (`{}.clear()`);
(b) a property read (`_TCPConn.PORT`) against a member read of a built-in object
    (`slice(1, 2, 3).start`);
(c) a module function without arguments (`calibstore.fake_rf_layout()`, a short list)
    against a built-in function without arguments (`list()`, an empty list).

Each side runs in loops of `--calls` calls, the two sides alternating, `--rounds` times; the
figures are medians of a call's time over the loops, and the ratio library / floor. Pinned to
one processor. The ratio moves with the interpreter's build and the machine; run two builds
(PYTHONPATH) alternately to compare them.

    .venv/bin/python bench/call_door.py [--rounds 30] [--calls 200000]
"""

import argparse
import os
import statistics
import time

from floors import cpu_arg
from quelvor.linkhub import _TCPConn
from quelvor.qrndev.calibstore import fake_rf_layout


def loop_time(fn, calls):
    """Seconds a call of fn, over one loop of `calls` calls."""
    start = time.perf_counter()
    for _ in range(calls):
        fn()
    return (time.perf_counter() - start) / calls


def pairs():
    conn = _TCPConn("127.0.0.1")
    empty = {}
    member = slice(1, 2, 3)
    return {
        "(a) method that does nothing": (conn.closeConnection, empty.clear),
        "(b) property read": (lambda: conn.PORT, lambda: member.start),
        "(c) module function": (fake_rf_layout, list),
    }


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=30)
    ap.add_argument("--calls", type=int, default=200000)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    for label, (lib, floor) in pairs().items():
        lib(), floor()  # warm-up
        times = {"lib": [], "floor": []}
        for _ in range(args.rounds):
            times["lib"].append(loop_time(lib, args.calls))
            times["floor"].append(loop_time(floor, args.calls))
        ratios = [a / b for a, b in zip(times["lib"], times["floor"], strict=True)]
        lib_ns = statistics.median(times["lib"]) * 1e9
        floor_ns = statistics.median(times["floor"]) * 1e9
        print(f"-- {label}")
        print(f"    library median: {lib_ns:7.1f} ns")
        print(f"    floor median:   {floor_ns:7.1f} ns")
        print(f"    ratio:          {statistics.median(ratios):7.3f}")


if __name__ == "__main__":
    main()
