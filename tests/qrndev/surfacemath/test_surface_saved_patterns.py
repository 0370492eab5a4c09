"""The surface patterns of a table of configurations, on both paths, against the outputs the
calculation gave before its row kernel and its result lists were rebuilt for speed
(saved_patterns.json): every bit must stay as it was. Large arrays, odd sizes that end rows in
the middle of a vector, multi-module arrays, focal points near and far (far ones push the fast
pass onto its exact fall-back), symmetric arrays with many equal phases, and the unusual numbers
that end in errors or in the general path.

The saved file holds, per configuration and path, the shape, the number of switched elements and
a SHA-256 digest of all states in order, or the error raised. Rewrite it only when the results
are meant to change:

    PYTHONPATH=<package root> python tests/qrndev/surfacemath/test_surface_saved_patterns.py --write
"""

import copy
import hashlib
import json
import math
import os
import random
import sys

import pytest
from quelvor.qrndev import surfacemath as sm

SAVED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "saved_patterns.json")


def config(freq=28e9, inc=(20, 45), ref=(40, 180), feed=(0.5, 2.0), spacing=(5.4, 5.4),
           size=(64, 64), mn=(1, 1), gaps=(49.8, 49.8, 49.73, 49.87)):  # fmt: skip
    return {
        "freq_hz": freq,
        "incident": {"angle": inc, "distance": feed[0]},
        "reflection": {"angle": ref, "distance": feed[1]},
        "element_spacing": list(spacing),
        "antenna_size": list(size),
        "module_mn": mn,
        "edge_gap_size": list(gaps),
    }


def _random_configs(count, seed):
    rng = random.Random(seed)
    out = {}
    for i in range(count):
        step = rng.choice([5.4, 2.7, round(rng.uniform(0.5, 30), 3)])
        out[f"random {i}"] = config(
            freq=rng.uniform(1e9, 100e9),
            inc=(rng.uniform(0, 89), rng.uniform(-180, 360)),
            ref=(rng.uniform(0, 89), rng.uniform(-180, 360)),
            feed=(rng.uniform(0.05, 5), rng.uniform(0.05, 5)),
            spacing=(step, step if rng.random() < 0.7 else round(rng.uniform(0.5, 30), 3)),
            size=(rng.randint(1, 96), rng.randint(1, 96)),
            mn=(rng.randint(1, 3), rng.randint(1, 3)),
            gaps=tuple(rng.uniform(0, 100) for _ in range(4)),
        )
    return out


CASES = {
    "64x64, the benchmark's": config(size=(64, 64)),
    "256x256, the benchmark's": config(size=(256, 256)),
    "1024x1024, the benchmark's": config(size=(1024, 1024)),
    "2x2 modules of 64x48": config(size=(64, 48), mn=(2, 2)),
    "3x2 modules of 33x17": config(size=(33, 17), mn=(3, 2)),
    "rows of one element": config(size=(9, 1), mn=(4, 1)),
    "columns of one element": config(size=(1, 9), mn=(1, 4)),
    "modules of one element": config(size=(1, 1), mn=(5, 1)),
    **{f"rows of {w}": config(size=(5, w), inc=(35, 10), feed=(0.05, 0.1)) for w in range(1, 18)},
    "one row of 1000": config(size=(1, 1000), spacing=(1.1, 1.1)),
    "2x1 modules of 31x15": config(size=(31, 15), mn=(1, 2)),
    "2x1 modules of 13x17": config(size=(13, 17), mn=(2, 1)),
    "near feed, many wraps": config(freq=60e9, feed=(0.02, 0.03), size=(100, 100)),
    "far feed": config(feed=(300.0, 800.0), size=(64, 64)),
    "very far feed": config(feed=(1e6, 3e6), size=(32, 40)),
    "on the axis": config(inc=(0, 0), ref=(0, 0), feed=(1, 1), size=(64, 64)),
    "on the axis, odd sizes": config(inc=(0, 0), ref=(0, 0), feed=(0.3, 0.7), size=(63, 65)),
    "on the axis, 2x2 modules": config(inc=(0, 0), ref=(0, 0), feed=(0.4, 0.4), size=(24, 24),
                                       mn=(2, 2), gaps=(20, 20, 20, 20)),
    "low band": config(freq=3.5e9, spacing=(27.0, 27.0), size=(40, 40)),
    "high band": config(freq=95e9, spacing=(1.6, 1.6), size=(128, 96)),
    "very short wave": config(freq=1e15, size=(16, 16)),
    "very long wave": config(freq=1e3, size=(16, 16)),
    "integer inputs": config(freq=28_000_000_000, feed=(1, 2), spacing=(5, 6), size=(50, 70),
                             gaps=(50, 50, 49, 51)),
    "negative spacing (reversed grid)": config(spacing=(-5.4, 5.4), size=(40, 30)),
    "negative row spacing": config(spacing=(5.4, -2.7), size=(12, 20), mn=(2, 2)),
    "zero spacing (ties)": config(spacing=(0, 0), size=(16, 16)),
    "spacing lost in the rounding": config(spacing=(1e-7, 2e-6), size=(6, 8), mn=(2, 2)),
    "behind the surface": config(inc=(150, 30), ref=(120, 200)),
    "unequal spacing": config(spacing=(5.4, 2.7), size=(80, 20)),
    "wide gaps": config(gaps=(1000, 0, 0, 2000), mn=(3, 2), size=(20, 20)),
    "infinite frequency": config(freq=math.inf, size=(8, 8)),
    "frequency not a number": config(freq=math.nan, size=(8, 8)),
    "distance not a number": config(feed=(0.5, math.nan), size=(8, 8)),
    "infinite distance": config(feed=(math.inf, 1), size=(8, 8)),
    "spacing not a number": config(spacing=(math.nan, 5.4), size=(8, 8)),
    "spacing whose squares overflow": config(spacing=(1e200, 5.4), size=(8, 8)),
    "distance whose squares overflow": config(feed=(1e300, 1), size=(8, 8)),
    "infinite gap": config(gaps=(math.inf, 1, 1, 1), size=(8, 8), mn=(2, 1)),
    **_random_configs(16, 2024),
}  # fmt: skip

PATHS = {"plain": sm.calc_math, "vector": sm.calc_numpy}


def outcome(calc, cfg):
    """What a call gives: the shape, the number of switched elements and a digest of all states
    in order, or the error it raised."""
    try:
        result = calc(copy.deepcopy(cfg))
    except Exception as e:  # the error is the outcome that must stay
        return {"error": f"{type(e).__name__}: {e}"}
    flat = bytes(v for pattern in result for row in pattern for v in row)
    shape = [len(result), len(result[0]), len(result[0][0])]
    return {"shape": shape, "ones": sum(flat), "sha256": hashlib.sha256(flat).hexdigest()}


def _saved():
    with open(SAVED, encoding="utf-8") as f:
        return json.load(f)


@pytest.mark.timeout(300)
@pytest.mark.parametrize("path", PATHS)
@pytest.mark.parametrize("name", CASES)
def test_patterns_are_the_saved_ones(name, path):
    assert outcome(PATHS[path], CASES[name]) == _saved()[f"{name} / {path}"]


def test_every_saved_outcome_has_its_case():
    # A case renamed or dropped would leave its saved outcome untested.
    assert set(_saved()) == {f"{n} / {p}" for n in CASES for p in PATHS}


if __name__ == "__main__" and sys.argv[1:] == ["--write"]:
    saved = {
        f"{n} / {p}": outcome(calc, cfg) for n, cfg in CASES.items() for p, calc in PATHS.items()
    }
    with open(SAVED, "w", encoding="utf-8") as f:
        json.dump(saved, f, indent=1, sort_keys=True)
        f.write("\n")
