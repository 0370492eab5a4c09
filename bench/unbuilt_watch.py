"""What a call pays while an object of the library's classes whose construction never ran lives
(the door's watch on: the call's arguments are looked through for such an object), side by side
with the honest floor, in processor time:

(a) the walk of what a call is given, row by row: the same bound call given the row's data
    (`_testing.holds_device(data)`, a test hook that takes any object and reads nothing of it, so
    that the call costs the same whatever it is given) with the watch on and with it off; the
    walk is the difference. The floor: the walk of 200,000 plain numbers in a flat list (a load
    of each element's class and a test of its flags). The goal: a table of 100,000 2-tuples of
    numbers (the same 200,000 numbers in 100,000 containers) costs at most 6 x the floor. The
    other rows: a dict of 100,000 text keys to one-number lists, 1,000,000 numbers, 10,000 lists
    of 20 numbers (containers too large to be looked through where they are met: each is
    remembered), a set, a frozenset and a deque of 100,000 numbers, a list nested 100,000 levels
    deep, and 100,000 2-tuples that are one tuple (a shared row);
(b) the watch's fixed cost on the cheapest method call (`_TCPConn.closeConnection()` on a link
    that is not connected), on and off;
(c) two script subclasses of the link class used in turn against one (the call's entry keeps the
    classes it let pass): `closeConnection()` on an object of each in turn against the same
    calls on two objects of one subclass in turn, the watch off; goal within 3 % (on a busy
    machine the rounds move by more than that: the instruction counts tell it);
(d) wide rows against their numbers flat: a table of rows of floats (100,000 and 200,000 rows of
    10, and rows of 50, 200 and 1,000 holding 2,000,000 numbers in all) against the same float
    objects in one flat list, each walked by the same call, the watch on less the watch off,
    best of five rounds (`--best`). Goal: each table at most 6 x its numbers flat.

Each figure is the median over `--rounds` rounds of the time a call takes, each round running
the call for at least `--seconds`; the sides alternate within a round. Pinned to one processor.
Instruction counts of (b) and (c): `count_instructions.py --paths door-method watched-method
subclass-one subclass-two`.

    .venv/bin/python bench/unbuilt_watch.py [--rounds 9] [--seconds 0.2] [--best 5] [--parts abcd]
"""

import argparse
import collections
import functools
import gc
import itertools
import os
import statistics
import time

from floors import cpu_arg
from quelvor._native._testing import holds_device
from quelvor.commonkit import VER
from quelvor.linkhub import _TCPConn


def per_call(fn, seconds):
    """Processor seconds a call of fn takes, over a batch of calls that ran for at least
    `seconds` (batches doubling from one call; the clock is read around a batch, not a call)."""
    runs = 1
    while True:
        start = time.process_time()
        for _ in itertools.repeat(None, runs):
            fn()
        elapsed = time.process_time() - start
        if elapsed >= seconds:
            return elapsed / runs
        runs *= 2


class Watch:
    """Turns the door's watch on (an object made by `__new__` alone lives) and off."""

    def __init__(self):
        self.unbuilt = None

    def on(self):
        self.unbuilt = VER.__new__(VER)

    def off(self):
        self.unbuilt = None
        gc.collect()


def rows():
    deep = 0.5
    for _ in range(100000):
        deep = [deep]
    numbers = [i + 0.5 if i % 2 else i for i in range(200000)]
    pair = (1, 2.5)
    return {
        "200,000 numbers (floor)": (numbers, 200000),
        "100,000 2-tuples": ([(i, i + 0.5) for i in range(100000)], 200000),
        "dict of 100,000 texts to 1-number lists": ({f"k{i}": [i] for i in range(100000)}, 200000),
        "1,000,000 numbers": (list(range(1000000)), 1000000),
        "10,000 lists of 20 numbers": ([list(range(i, i + 20)) for i in range(10000)], 200000),
        "set of 100,000 numbers": (set(range(100000)), 100000),
        "frozenset of 100,000 numbers": (frozenset(range(100000)), 100000),
        "deque of 100,000 numbers": (collections.deque(range(100000)), 100000),
        "list nested 100,000 deep": (deep, 100000),
        "100,000 times one 2-tuple": ([pair] * 100000, 200000),
    }


def wide_tables():
    """(label, table, its numbers flat): rows of floats and the same float objects in one list."""
    for rows, width in ((100000, 10), (200000, 10), (40000, 50), (10000, 200), (2000, 1000)):
        table = [[i * width + j + 0.5 for j in range(width)] for i in range(rows)]
        yield f"{rows:,} rows of {width}", table, [x for row in table for x in row]


def best_walks(watch, given, rounds, seconds):
    """The walk of each of `given`: the best (least) processor time of a call with the watch on,
    less the best with it off, over `rounds` rounds (in each, every one with the watch on, then
    every one with it off, side by side)."""
    calls = [functools.partial(holds_device, data) for data in given]
    on, off = [[] for _ in calls], [[] for _ in calls]
    for _ in range(rounds):
        watch.on()
        for call, times in zip(calls, on, strict=True):
            times.append(per_call(call, seconds))
        watch.off()
        for call, times in zip(calls, off, strict=True):
            times.append(per_call(call, seconds))
    return [min(a) - min(b) for a, b in zip(on, off, strict=True)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--seconds", type=float, default=0.2)
    ap.add_argument("--best", type=int, default=5)
    ap.add_argument("--parts", default="abcd")
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    watch = Watch()
    if "a" in args.parts:
        walk_rows(args, watch)
    if "b" in args.parts:
        fixed_cost(args, watch)
    if "c" in args.parts:
        two_subclasses(args)
    if "d" in args.parts:
        wide_rows(args, watch)


def wide_rows(args, watch):
    print(
        f"(d) wide rows against their numbers flat (on - off, best of {args.best}), processor time"
    )
    for label, table, flat in wide_tables():
        rows, numbers = best_walks(watch, (table, flat), args.best, args.seconds)
        print(
            f"    {label:22s} {rows * 1e3:8.3f} ms, the {len(flat):,} numbers flat"
            f" {numbers * 1e3:7.3f} ms: x{rows / numbers:5.2f}"
            f"  ({rows / len(table) * 1e9:6.1f} ns a row; goal at most 6)"
        )
        del table, flat


def walk_rows(args, watch):
    print("(a) the walk of a call's arguments while the watch is on (on - off), processor time")
    walks = {}
    for label, (data, elements) in rows().items():
        on, off = [], []
        for _ in range(args.rounds):
            watch.on()
            on.append(per_call(functools.partial(holds_device, data), args.seconds))
            watch.off()
            off.append(per_call(functools.partial(holds_device, data), args.seconds))
        walk = statistics.median(a - b for a, b in zip(on, off, strict=True))
        walks[label] = walk
        floor = walks["200,000 numbers (floor)"]
        print(
            f"    {label:42s} {walk * 1e3:8.3f} ms  {walk / elements * 1e9:6.2f} ns an element"
            f"  x{walk / floor:6.2f} the floor  (call off {statistics.median(off) * 1e6:7.2f} us)"
        )
    ratio = walks["100,000 2-tuples"] / walks["200,000 numbers (floor)"]
    print(f"    2-tuples / numbers: {ratio:.2f} (goal at most 6)")


def fixed_cost(args, watch):
    conn = _TCPConn("127.0.0.1")
    print("(b) the watch's fixed cost: closeConnection() on a link not connected")
    on, off = [], []
    for _ in range(args.rounds):
        watch.on()
        on.append(per_call(conn.closeConnection, args.seconds))
        watch.off()
        off.append(per_call(conn.closeConnection, args.seconds))
    print(
        f"    on {statistics.median(on) * 1e9:7.1f} ns, off {statistics.median(off) * 1e9:7.1f} ns,"
        f" on / off {statistics.median(a / b for a, b in zip(on, off, strict=True)):.3f}"
    )


def two_subclasses(args):
    print("(c) two script subclasses in turn against one: closeConnection(), the watch off")
    one_cls = type("One", (_TCPConn,), {})
    two_cls = type("Two", (_TCPConn,), {})
    one = itertools.cycle(
        [one_cls("127.0.0.1").closeConnection, one_cls("127.0.0.1").closeConnection]
    )
    two = itertools.cycle(
        [one_cls("127.0.0.1").closeConnection, two_cls("127.0.0.1").closeConnection]
    )
    ones, twos = [], []
    for _ in range(args.rounds):
        ones.append(per_call(lambda: next(one)(), args.seconds))
        twos.append(per_call(lambda: next(two)(), args.seconds))
    print(
        f"    one {statistics.median(ones) * 1e9:7.1f} ns, two in turn"
        f" {statistics.median(twos) * 1e9:7.1f} ns, two / one"
        f" {statistics.median(twos) / statistics.median(ones):.3f} (the rounds' own ratios:"
        f" median {statistics.median(b / a for a, b in zip(ones, twos, strict=True)):.3f};"
        " goal at most 1.03)"
    )


if __name__ == "__main__":
    main()
