#!/usr/bin/env python3
"""The long fuzz pass over the package's whole surface: the pass of tests/sim/fuzzing.py (every
public and underscore operation of the package's classes and modules called with the table of
hostile arguments, and hostile values set into settable attributes, in child interpreters) for
as many calls as asked, several children at a time. Prints the counts (calls, operations, hostile
kinds, outcomes) and every finding: calls that ended their child by a signal, exits that no
operation specifies, calls that made no progress for the stall time, and exceptions in the C++
layer's words. Exits with 1 when there is a crash, an exit or such an exception.

Run with the project's Python, from anywhere:

    .venv/bin/python tools/fuzz_surface.py --calls 200000 --jobs 6 [--seed N]

A finding names the seed and the call; `python -m sim.fuzzing --replay SEED CALL` (from the tests
folder) makes that call again in the foreground.
"""

import argparse
import collections
import os
import sys
import time

TESTS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests")
sys.path.insert(0, TESTS)

from sim import fuzzing  # noqa: E402


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--calls", type=int, default=200000, help="calls of the pass (default 200000)")
    p.add_argument("--seed", type=int, default=1, help="the pass's sequence (default 1)")
    p.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                   help="children at a time")  # fmt: skip
    p.add_argument("--chunk", type=int, default=5000, help="calls per child run")
    p.add_argument("--stall", type=float, default=60.0,
                   help="seconds without a finished call after which a call counts as hung")  # fmt: skip
    args = p.parse_args(argv)

    start = time.monotonic()
    r = fuzzing.run_pass(args.seed, args.calls, jobs=args.jobs, chunk=args.chunk, stall=args.stall)
    took = time.monotonic() - start
    print(f"seed {args.seed}: {r.calls} calls over {r.operations} operations with "
          f"{len(fuzzing.HOSTILE)} hostile kinds in {took:.0f} s "
          f"(network namespace of its own: {'yes' if r.network else 'no'})")  # fmt: skip
    print("outcomes: " + ", ".join(f"{k} {v}" for k, v in r.outcomes.most_common()))
    for title, found in (("crashes (a signal)", r.crashes), ("exits", r.exits),
                         ("hangs", r.hangs), ("C++ words", r.leaks)):  # fmt: skip
        print(f"{title}: {len(found)}")
        by_operation = collections.defaultdict(list)
        for f in found:
            by_operation[(f.operation, f.how[:80])].append(f)
        for (_, _), same in sorted(by_operation.items()):
            print(f"  {len(same)} x {same[0]}")
    return 1 if r.crashes or r.exits or r.leaks else 0


if __name__ == "__main__":
    sys.exit(main())
