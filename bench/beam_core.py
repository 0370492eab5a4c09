"""The numeric core of one beam on a 64-channel box (16 ICs of 4 channels): angles to per-channel
phases, kit and board offsets, phase snapping, the common-step search and the element-data
look-up that gives the gain and phase steps. The library's C++ core (timed inside C++ over many
beams) side by side with the same formula written with numpy on the same synthetic table, in the
same run; both must give the same steps.

Prints microseconds per beam of each and the speed-up (numpy / library); the goal is a speed-up
of at least 10 and under 20 microseconds per beam for the library.

    .venv/bin/python bench/beam_core.py [--beams 20000] [--rounds 5]
"""

import argparse
import math
import statistics
import time

import numpy as np
from quelvor._native._testing import bench_beam_core

ICS, CH, STEPS = 16, 4, 16


def synthetic_table():
    """The table bench_beam_core builds, as dense numpy arrays [ic, step, channel, phase / 5]."""
    b = np.arange(1, ICS + 1)[:, None, None, None]
    s = np.arange(STEPS)[None, :, None, None]
    ch = np.arange(1, CH + 1)[None, None, :, None]
    p = np.arange(72)[None, None, None, :]
    shape = (ICS, STEPS, CH, 72)
    gain_step = np.broadcast_to((s + ch) % 16, shape)
    phase_step = np.broadcast_to((p + b) % 64, shape)
    gain_diff = np.broadcast_to(np.abs(s - 7) * 0.1 + ch * 0.01, shape)
    phase_diff = np.broadcast_to(((p + b + s) % 3) * 0.1, shape)
    board_off = np.fmod(np.arange(1, ICS + 1)[:, None] * 1.7 + np.arange(CH)[None, :] * 0.9, 5.0)
    kit = np.fmod(np.arange(ICS * CH) * 0.3, 7.0).reshape(ICS, CH)
    ranges = np.tile([[0.0, 20.0]], (STEPS, 1))
    return gain_step, phase_step, gain_diff, phase_diff, board_off, kit, ranges


def numpy_beam(theta, phi, table):
    gain_step, phase_step, gain_diff, phase_diff, board_off, kit, ranges = table
    lam = (3 * 100.0) / 28
    x = math.degrees(
        ((5.0 * 2) * math.pi / lam) * math.sin(math.radians(theta)) * math.cos(math.radians(phi))
    )
    y = math.degrees(
        ((5.0 * 2) * math.pi / lam) * math.sin(math.radians(theta)) * math.sin(math.radians(phi))
    )
    if abs(theta) > 30:
        f = 1 + 0.015 * (abs(theta) - 31)
        x, y = x * f, y * f
    phases = np.arange(ICS)[:, None] * y + np.arange(CH)[None, :] * x + kit + board_off
    norm = np.mod(np.round(phases, 1), 360)
    count = np.floor(norm / 5) + (np.mod(norm, 5) >= 2.5)
    snapped = np.mod(count * 5, 360).astype(np.int64)
    gains = np.full((ICS, CH), 10.0)
    lo, hi = gains.min(axis=1), gains.max(axis=1)
    usable = (ranges[None, :, 0] <= lo[:, None]) & (ranges[None, :, 1] >= hi[:, None])
    ic = np.arange(ICS)[:, None, None]
    st = np.arange(STEPS)[None, :, None]
    chan = np.arange(CH)[None, None, :]
    pidx = (snapped // 5)[:, None, :]
    cost = (gain_diff[ic, st, chan, pidx] + 0.1 * phase_diff[ic, st, chan, pidx]).sum(axis=2)
    cost = np.where(usable & (cost < 100), cost, np.inf)
    best = np.argmin(cost, axis=1)
    rows = np.arange(ICS)[:, None]
    chans = np.arange(CH)[None, :]
    p = snapped // 5
    return best, gain_step[rows, best[:, None], chans, p], phase_step[rows, best[:, None], chans, p]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--beams", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--theta", type=float, default=30.0)
    ap.add_argument("--phi", type=float, default=45.0)
    args = ap.parse_args()

    table = synthetic_table()
    _, com, gains, phases = bench_beam_core(1, args.theta, args.phi)
    best, g, p = numpy_beam(args.theta, args.phi, table)
    same = list(best) == com and list(g.ravel()) == gains and list(p.ravel()) == phases
    print(f"same steps from both: {same}")

    lib, ref = [], []
    numpy_beams = max(1, args.beams // 20)
    for _ in range(args.rounds):
        lib.append(bench_beam_core(args.beams, args.theta, args.phi)[0])
        start = time.perf_counter()
        for _ in range(numpy_beams):
            numpy_beam(args.theta, args.phi, table)
        ref.append((time.perf_counter() - start) / numpy_beams)
    lib_us, ref_us = statistics.median(lib) * 1e6, statistics.median(ref) * 1e6
    print(f"library (C++ core): {lib_us:8.2f} us per beam")
    print(f"numpy             : {ref_us:8.2f} us per beam")
    print(
        f"speed-up numpy / library: {ref_us / lib_us:.1f} (goal: at least 10, library under 20 us)"
    )


if __name__ == "__main__":
    main()
