"""The surface pattern calculation on large single modules (64 x 64 and 256 x 256 elements), the
library's vector path side by side with numpy computing the same formula as whole-array
operations, in the same run, plus the library's plain path.

Prints the median time of each and the ratio numpy / library (the goal is at least 10), and two
floors measured in the same run on one thread:
- bandwidth: the least memory traffic of the computation is writing its result, one int64 per
  element (the per-column and per-row terms it reads are a few kilobytes); the floor is the time
  numpy's fill takes to write that many bytes once. The goal is a library time within twice it.
- sqrt: every element needs two square roots of its own; the floor is the time numpy's
  vectorised square root takes for two per element, written into a preallocated array.
Runs alternate in rounds so that load on the machine hits all sides alike.

    .venv/bin/python bench/surface_pattern.py [--rounds 7] [--calls 20]
"""

import argparse
import math
import statistics
import time

import numpy as np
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
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--calls", type=int, default=20)
    args = parser.parse_args()
    print(f"{'size':>9} {'library':>10} {'numpy':>10} {'ratio':>6} {'plain':>10} "
          f"{'bandwidth':>10} {'lib/bw':>6} {'sqrt':>10} {'lib/sqrt':>8}")  # fmt: skip
    for size in (64, 256):
        run_size(size, args)


def run_size(size, args):
    cfg = config(size)
    ours = np.array(sm.calc_numpy(cfg))
    theirs = np.array(numpy_calc(cfg))
    differing = int((ours != theirs).sum())
    out = np.empty(size * size, dtype=np.int64)
    values, roots = np.full(2 * size * size, 2.0), np.empty(2 * size * size)
    calls = {
        "library": lambda: sm.calc_numpy(cfg),
        "numpy": lambda: numpy_calc(cfg),
        "plain": lambda: sm.calc_math(cfg),
        "bandwidth": lambda: bandwidth_floor(out),
        "sqrt": lambda: sqrt_floor(values, roots),
    }
    sides = {name: [] for name in calls}
    for _ in range(args.rounds):
        for name, call in calls.items():
            sides[name].append(timed(call, args.calls))
    t = {k: statistics.median(v) for k, v in sides.items()}
    us = {k: f"{v * 1e6:>8.1f}us" for k, v in t.items()}
    print(f"{size:>4}x{size:<4} {us['library']} {us['numpy']} {t['numpy'] / t['library']:>5.1f}x "
          f"{us['plain']} {us['bandwidth']} {t['library'] / t['bandwidth']:>5.1f}x {us['sqrt']} "
          f"{t['library'] / t['sqrt']:>7.1f}x"
          + (f"   ({differing} elements differ from numpy's rounding)" if differing else ""))  # fmt: skip


if __name__ == "__main__":
    main()
