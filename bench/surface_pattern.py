"""The surface pattern of one large module (64 x 64, 256 x 256 and 1024 x 1024 elements): the
library's vector path (and its plain path) side by side, in the same run, with the honest floors:

- strong numpy: the same formula as whole-array numpy operations on the per-column and per-row
  terms, combined by an outer sum (the same additions as the library, so the same states bit for
  bit), without sorting coordinates whose order is known; it returns integer arrays, no lists.
  The goal is a library at least 10 times faster.
- compiled floor: a C loop doing the library's arithmetic (both square roots of an element in
  single precision, the state taken where it is sure, the few other elements computed exactly)
  into one byte per element, built with -O3 -march=native (the faster of its 256-bit and 512-bit
  vector builds); no lists, no interpreter. Where 10 times the strong numpy is beyond it, the
  goal is a library within 1.3 times this floor.
- compiled formula: the same loop on the formula as it stands (a double-precision square root
  and division per focal point and element): what a direct compiled loop costs.

Both compiled loops and the strong numpy must give the library's states; the benchmark says so.
The older baselines are printed as well, labelled: numpy with a sort of the module's coordinates
(the first baseline of this benchmark), the time to write the result once (numpy's fill of one
int64 per element) and numpy's vectorised square root of two values per element.

Times are the best of --calls calls, median over --rounds rounds; the sides alternate within a
round. A call's time includes the release of its result: a caller pays for both, and a result
of lists of rows costs more to release than one array (the compiled loops write into one buffer
kept for all calls). The run is pinned to the idlest processor at its start (or --cpu N).

    .venv/bin/python bench/surface_pattern.py [--rounds 7] [--calls 20] [--sizes 64 256 1024]
"""

import argparse
import math
import os
import statistics
import time

import numpy as np
from floors import cpu_arg
from floors.surface import FORMULA, SAME_ROOTS, SurfaceFloor
from quelvor.qrndev import surfacemath as sm


def config(size):
    return {
        "freq_hz": 28e9,
        "incident": {"angle": (20, 45), "distance": 0.5},
        "reflection": {"angle": (40, 180), "distance": 2.0},
        "element_spacing": [5.4, 5.4],
        "antenna_size": [size, size],
        "module_mn": (1, 1),
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
    }


def strong_numpy(cfg):
    """The vector path's formula on the per-column and per-row terms, combined by an outer sum;
    the modules' positions in order without a sort (positive spacing)."""
    lam = 300000000.0 / cfg["freq_hz"]
    dx, dy = cfg["element_spacing"]
    rows, cols = cfg["antenna_size"]
    m, n = cfg["module_mn"][0], cfg["module_mn"][1]
    gl, gr, gu, gd = (cfg["edge_gap_size"][i] for i in range(4))
    xs = np.round(np.arange(cols) * dx - (cols - 1) / 2 * dx, 5)
    ys = np.round(np.arange(rows) * dy - (rows - 1) / 2 * dy, 5)
    pitch_x = (xs.max() - xs.min()) + (gl + gr) / 2
    pitch_y = (ys.max() - ys.min()) + (gu + gd) / 2
    x = ((xs[None, :] + ((np.arange(m) - (m - 1) / 2) * pitch_x)[:, None]) * 0.001).ravel()
    y = ((ys[::-1][None, :] + (((n - 1) / 2 - np.arange(n)) * pitch_y)[:, None]) * 0.001).ravel()
    total = None
    for key in ("incident", "reflection"):
        d = cfg[key]["distance"]
        th, ph = (math.radians(a) for a in cfg[key]["angle"])
        fx = round(d * math.sin(th) * math.cos(ph), 5)
        fy = round(d * math.sin(th) * math.sin(ph), 5)
        fz = round(d * math.cos(th), 5)
        p = np.add.outer((fy - y) ** 2, (fx - x) ** 2)
        p += (fz - 0.0) ** 2
        np.sqrt(p, out=p)
        p /= lam
        p *= 360
        p -= p.max()
        if total is None:
            total = p
        else:
            total += p
    np.mod(total, 360, out=total)
    bits = ((total > 90) & (total <= 270)).astype(np.int64)
    return [bits[v * rows : (v + 1) * rows, h * cols : (h + 1) * cols]
            for v in range(n) for h in range(m)]  # fmt: skip


def numpy_calc(cfg):
    """The vector path's formula in whole-array numpy operations."""
    lam = 300000000.0 / cfg["freq_hz"]
    dx, dy = cfg["element_spacing"]
    rows, cols = cfg["antenna_size"]
    m, n = cfg["module_mn"][0], cfg["module_mn"][1]
    gl, gr, gu, gd = (cfg["edge_gap_size"][i] for i in range(4))
    per = rows * cols
    c, r = np.meshgrid(np.arange(cols), np.arange(rows), indexing="ij")
    module = np.zeros((per, 3))
    module[:, 0] = np.round(c.ravel() * dx - (cols - 1) / 2 * dx, 5)
    module[:, 1] = np.round(r.ravel() * dy - (rows - 1) / 2 * dy, 5)
    module = module[np.lexsort((module[:, 0], -module[:, 1]))]
    pitch_x = np.ptp(module[:, 0]) + (gl + gr) / 2
    pitch_y = np.ptp(module[:, 1]) + (gu + gd) / 2
    h, v = np.meshgrid(np.arange(m), np.arange(n))
    offsets = np.zeros((m * n, 1, 3))
    offsets[:, 0, 0] = (h.ravel() - (m - 1) / 2) * pitch_x
    offsets[:, 0, 1] = ((n - 1) / 2 - v.ravel()) * pitch_y
    array = (module[None, :, :] + offsets).reshape(-1, 3) * 0.001

    def phases(key):
        d = cfg[key]["distance"]
        th, ph = (math.radians(a) for a in cfg[key]["angle"])
        f = np.round([d * math.sin(th) * math.cos(ph), d * math.sin(th) * math.sin(ph),
                      d * math.cos(th)], 5)  # fmt: skip
        diff = f - array
        p = np.sqrt(diff[:, 0] ** 2 + diff[:, 1] ** 2 + diff[:, 2] ** 2) / lam * 360
        return p - p.max()

    s = np.mod(phases("incident") + phases("reflection"), 360)
    bits = ((s > 90) & (s <= 270)).astype(int)
    return [bits[i * per : (i + 1) * per].reshape(rows, cols) for i in range(m * n)]


def bandwidth_floor(out):
    out.fill(1)


def sqrt_floor(values, out):
    np.sqrt(values, out=out)


def timed(fn, calls):
    """The shortest time of `calls` calls, each with the release of its result."""
    best = math.inf
    for _ in range(calls):
        start = time.perf_counter()
        result = fn()
        del result
        took = time.perf_counter() - start
        best = min(best, took)
    return best


def states(result):
    return bytes(int(v) for pattern in result for row in pattern for v in row)


def run_size(size, args):
    cfg = config(size)
    floor = SurfaceFloor(cfg)
    ours = states(sm.calc_numpy(cfg))
    checks = {
        "plain path": states(sm.calc_math(cfg)) == ours,
        "strong numpy": states(strong_numpy(cfg)) == ours,
        "compiled floor": floor.states(SAME_ROOTS) == ours,
        "compiled formula": floor.states(FORMULA) == ours,
    }
    older_differs = int((np.array(numpy_calc(cfg)).ravel() != np.frombuffer(ours, np.uint8)).sum())
    calls = max(3, args.calls * 64 * 64 // (size * size)) if size > 256 else args.calls
    out = np.empty(size * size, dtype=np.int64)
    values, roots = np.full(2 * size * size, 2.0), np.empty(2 * size * size)
    sides = {
        "library (calc_numpy)": lambda: timed(lambda: sm.calc_numpy(cfg), calls),
        "library plain path (calc_math)": lambda: timed(lambda: sm.calc_math(cfg), calls),
        "strong numpy (outer sum)": lambda: timed(lambda: strong_numpy(cfg), calls),
        "compiled floor (same roots)": lambda: floor.run(SAME_ROOTS, calls),
        "compiled formula (double roots)": lambda: floor.run(FORMULA, calls),
        "older: numpy with a sort": lambda: timed(lambda: numpy_calc(cfg), calls),
        "older: writing the result once": lambda: timed(lambda: bandwidth_floor(out), calls),
        "older: numpy sqrt, 2 per element": lambda: timed(lambda: sqrt_floor(values, roots), calls),
    }
    times = {name: [] for name in sides}
    for _ in range(args.rounds):
        for name, side in sides.items():
            times[name].append(side())
    t = {name: statistics.median(v) for name, v in times.items()}
    lib = t["library (calc_numpy)"]
    print(f"{size} x {size} ({size * size} elements), best of {calls} calls, "
          f"median of {args.rounds} rounds")  # fmt: skip
    for name, value in t.items():
        check = checks.get(name)
        note = "" if check is None else ("  same states" if check else "  STATES DIFFER")
        print(f"  {name:34s} {value * 1e6:10.1f} us  {value / lib:7.2f}x the library{note}")
    if older_differs:
        print(f"  (the older numpy baseline differs in {older_differs} elements: its rounding)")
    speedup, floor_ratio = (
        t["strong numpy (outer sum)"] / lib,
        lib / t["compiled floor (same roots)"],
    )
    if speedup >= 10:
        verdict = f"met: {speedup:.1f} times the strong numpy (goal 10)"
    elif floor_ratio <= 1.3:
        verdict = (f"10 times the strong numpy is beyond the floor ({speedup:.1f}x); "
                   f"library / compiled floor {floor_ratio:.2f} (goal 1.3): met")  # fmt: skip
    else:
        verdict = (f"not met: {speedup:.1f} times the strong numpy (goal 10), library / compiled "
                   f"floor {floor_ratio:.2f} (goal 1.3)")  # fmt: skip
    print(f"  goal {verdict}")
    return all(checks.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--sizes", type=int, nargs="+", default=[64, 256, 1024])
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    print(f"processor {args.cpu}")
    same = [run_size(size, args) for size in args.sizes]
    if not all(same):
        raise SystemExit("a side gave other states than the library")


if __name__ == "__main__":
    main()
