"""The surface pattern calculation on both paths against references written here from the
documented steps: a numpy one for the vector path and a plain-Python one for the plain path.
Results must agree bit for bit, on a table of documented cases and on random configurations."""

import copy
import gc
import math
import random
import threading
import weakref

import numpy as np
import pytest
from quelvor.qrndev import surfacemath as sm

# ---- references -------------------------------------------------------------------------------


def _read(cfg):
    lam = 300000000.0 / cfg["freq_hz"]
    d_i = cfg["incident"]["distance"]
    d_r = cfg["reflection"]["distance"]
    dx, dy = cfg["element_spacing"]
    rows, cols = cfg["antenna_size"]
    th_i, ph_i = cfg["incident"]["angle"]
    th_r, ph_r = cfg["reflection"]["angle"]
    m = cfg["module_mn"][0]
    n = cfg["module_mn"][1]
    gaps = [cfg["edge_gap_size"][i] for i in range(4)]
    return lam, d_i, d_r, dx, dy, rows, cols, (th_i, ph_i), (th_r, ph_r), m, n, gaps


def _focal(d, angle):
    th, ph = math.radians(angle[0]), math.radians(angle[1])
    return (
        round(d * math.sin(th) * math.cos(ph), 5),
        round(d * math.sin(th) * math.sin(ph), 5),
        round(d * math.cos(th), 5),
    )


def plain_reference(cfg):
    lam, d_i, d_r, dx, dy, rows, cols, a_i, a_r, m, n, (gl, gr, gu, gd) = _read(cfg)
    shift_x = (cols - 1) / 2 * dx
    shift_y = (rows - 1) / 2 * dy
    table = []
    for c in range(1, cols + 1):
        for r in range(1, rows + 1):
            table.append((round((c - 1) * dx - shift_x, 5), round((r - 1) * dy - shift_y, 5), 0))
    table.sort(key=lambda p: (-p[1], p[0]))
    pitch_x = (cols - 1) * dx + round((gl + gr) / 2, 5)
    pitch_y = (rows - 1) * dy + round((gu + gd) / 2, 5)
    centre_h, centre_v = (m - 1) / 2, (n - 1) / 2
    elements = []
    for v in range(n):
        for h in range(m):
            ox, oy = (h - centre_h) * pitch_x, (centre_v - v) * pitch_y
            elements += [(x + ox, y + oy, z) for x, y, z in table]
    elements = [tuple(round(q * 0.001, 5) for q in p) for p in elements]

    def phases(f):
        p = [
            math.sqrt(
                round(f[0] - e[0], 5) ** 2 + round(f[1] - e[1], 5) ** 2 + round(f[2] - e[2], 5) ** 2
            )
            / lam
            * 360
            for e in elements
        ]
        top = max(p)
        return [q - top for q in p]

    p_i, p_r = phases(_focal(d_i, a_i)), phases(_focal(d_r, a_r))
    bits = [1 if 90 < (a + b) % 360 <= 270 else 0 for a, b in zip(p_i, p_r)]
    per = rows * cols
    return [
        [bits[k * per + r * cols : k * per + (r + 1) * cols] for r in range(rows)]
        for k in range(m * n)
    ]


def numpy_reference(cfg):
    lam, d_i, d_r, dx, dy, rows, cols, a_i, a_r, m, n, (gl, gr, gu, gd) = _read(cfg)
    per = rows * cols
    shift_x = (cols - 1) / 2 * dx
    shift_y = (rows - 1) / 2 * dy
    module = np.zeros((per, 3))
    k = 0
    for c in range(1, cols + 1):
        for r in range(1, rows + 1):
            module[k] = [round((c - 1) * dx - shift_x, 5), round((r - 1) * dy - shift_y, 5), 0]
            k += 1
    module = module[np.lexsort((module[:, 0], -module[:, 1]))]
    pitch_x = (module[:, 0].max() - module[:, 0].min()) + (gl + gr) / 2
    pitch_y = (module[:, 1].max() - module[:, 1].min()) + (gu + gd) / 2
    array = np.zeros((per * m * n, 3))
    centre_h, centre_v = (m - 1) / 2, (n - 1) / 2
    for v in range(n):
        for h in range(m):
            i = v * m + h
            array[i * per : (i + 1) * per] = module + [
                (h - centre_h) * pitch_x,
                (centre_v - v) * pitch_y,
                0,
            ]
    array *= 0.001

    def phases(f):
        d = np.asarray(f) - array
        p = np.sqrt(d[:, 0] ** 2 + d[:, 1] ** 2 + d[:, 2] ** 2) / lam * 360
        return p - p.max()

    s = np.mod(phases(_focal(d_i, a_i)) + phases(_focal(d_r, a_r)), 360)
    bits = ((s > 90) & (s <= 270)).astype(float)
    return [bits[i * per : (i + 1) * per].astype(int).reshape(rows, cols) for i in range(m * n)]


def as_lists(result):
    return [p.tolist() if isinstance(p, np.ndarray) else p for p in result]


def config(freq=28e9, inc=(20, 45), ref=(40, 180), feed=(0.5, 2.0), spacing=(5.4, 5.4),
           size=(4, 4), mn=(2, 1), gaps=(49.8, 49.8, 49.73, 49.87)):  # fmt: skip
    return {
        "freq_hz": freq,
        "incident": {"angle": inc, "distance": feed[0]},
        "reflection": {"angle": ref, "distance": feed[1]},
        "element_spacing": list(spacing),
        "antenna_size": list(size),
        "module_mn": mn,
        "edge_gap_size": list(gaps),
    }


PATHS = [
    pytest.param(sm.calc_math, plain_reference, id="plain"),
    pytest.param(sm.calc_numpy, numpy_reference, id="vector"),
]

# ---- documented cases -------------------------------------------------------------------------

WORKED_LEFT = [[1, 0, 0, 0], [0, 0, 0, 1], [0, 0, 1, 1], [0, 0, 1, 1]]
WORKED_RIGHT = [[0, 1, 1, 0], [0, 1, 1, 0], [1, 1, 0, 0], [1, 1, 0, 0]]


@pytest.mark.parametrize("calc, reference", PATHS)
def test_worked_example_gives_the_documented_patterns(calc, reference):
    result = calc(config())
    assert as_lists(result) == [WORKED_LEFT, WORKED_RIGHT]
    assert as_lists(reference(config())) == [WORKED_LEFT, WORKED_RIGHT]


CASES = {
    "worked example": config(),
    "one element": config(size=(1, 1), mn=(1, 1), inc=(60, 10), ref=(5, 300)),
    "two by two modules": config(size=(5, 3), mn=(2, 2)),
    "three module rows": config(size=(3, 6), mn=(1, 3), inc=(10, 90), ref=(70, 270)),
    "on the axis": config(inc=(0, 0), ref=(0, 0), feed=(1, 1), mn=(2, 1)),
    "low band preset": config(freq=3.5e9, spacing=(27.0, 27.0), size=(10, 10), mn=(1, 1)),
    "large module": config(size=(32, 32), mn=(2, 2), inc=(30, 0), ref=(10, 180)),
    "integer inputs": config(freq=28_000_000_000, feed=(1, 2), spacing=(5, 6), gaps=(50, 50, 49, 51)),
    "unequal spacing": config(spacing=(5.4, 2.7), size=(6, 3)),
    "zero spacing (ties in the sort)": config(spacing=(0, 0), size=(3, 3)),
    "negative spacing (reversed grid)": config(spacing=(-5.4, 5.4), size=(3, 4)),
    "spacing lost in the rounding": config(spacing=(1e-7, 2e-6), size=(3, 2), mn=(2, 2)),
    "mixed ties": config(spacing=(0.000004, 5.4), size=(4, 4)),
    "behind the surface": config(inc=(150, 30), ref=(120, 200)),
    "negative angles": config(inc=(-20, -45), ref=(-40, -180)),
    "wide gaps": config(gaps=(1000, 0, 0, 2000), mn=(3, 2), size=(2, 2)),
    "counts and gaps read by position from maps": dict(
        config(size=(3, 3)), module_mn={1: 2, 0: 3, "x": 9},
        edge_gap_size={3: 10.0, 2: 20.0, 1: 30.0, 0: 45.5}),
}  # fmt: skip


@pytest.mark.parametrize("calc, reference", PATHS)
@pytest.mark.parametrize("cfg", CASES.values(), ids=CASES.keys())
def test_table_of_cases_matches_the_reference(calc, reference, cfg):
    assert as_lists(calc(copy.deepcopy(cfg))) == as_lists(reference(cfg))


def _random_config(rng):
    def real(lo, hi):
        value = rng.uniform(lo, hi)
        return round(value) if rng.random() < 0.2 else value

    spacing = rng.choice([(5.4, 5.4), (2.7, 2.7), (real(0.5, 30), real(0.5, 30))])
    return config(
        freq=real(1e9, 100e9),
        inc=(real(0, 90), real(-180, 360)),
        ref=(real(0, 90), real(-180, 360)),
        feed=(real(0.05, 5), real(0.05, 5)),
        spacing=spacing,
        size=(rng.randint(1, 7), rng.randint(1, 7)),
        mn=(rng.randint(1, 3), rng.randint(1, 3)),
        gaps=tuple(real(0, 100) for _ in range(4)),
    )


@pytest.mark.timeout(600)
@pytest.mark.parametrize("calc, reference", PATHS)
def test_random_configurations_match_the_reference(calc, reference):
    rng = random.Random(1306)
    for _ in range(10_000):
        cfg = _random_config(rng)
        assert as_lists(calc(cfg)) == as_lists(reference(cfg)), cfg


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_one_element_gives_off_whatever_the_angles(calc):
    rng = random.Random(7)
    for _ in range(50):
        cfg = config(size=(1, 1), mn=(1, 1), inc=(rng.uniform(0, 90), rng.uniform(0, 360)))
        assert as_lists(calc(cfg)) == [[[0]]]


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_modules_come_in_module_order(calc):
    # Focal points on the axis: the array is symmetric, so the left and right modules mirror
    # each other, and so do the top and bottom rows of modules.
    cfg = config(inc=(0, 0), ref=(0, 0), feed=(0.3, 0.4), size=(6, 6), mn=(2, 2),
                 gaps=(20, 20, 20, 20))  # fmt: skip
    top_left, top_right, bottom_left, bottom_right = as_lists(calc(cfg))
    assert top_right == [row[::-1] for row in top_left]
    assert bottom_left == top_left[::-1]
    assert bottom_right == [row[::-1] for row in top_left[::-1]]
    assert top_left != top_right


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_largest_phase_is_taken_over_all_modules(calc):
    # Computed module by module, each module would have its own farthest element at phase 0;
    # over the whole array only one element of all has that phase.
    cfg = config(size=(4, 4), mn=(2, 1), inc=(0, 0), ref=(60, 0), feed=(0.2, 0.2))
    whole = as_lists(calc(cfg))
    single = copy.deepcopy(cfg)
    single["module_mn"] = (1, 1)
    assert whole == as_lists(numpy_reference(cfg))
    assert whole[0] != as_lists(calc(single))[0] or whole[1] != as_lists(calc(single))[0]


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_further_keys_are_ignored(calc, example_config):
    extended = dict(example_config, module_sn="AB01", driver_size=[32, 32], hw_ver="1.0")
    assert as_lists(calc(extended)) == as_lists(calc(example_config))


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda cfg: sm.calc_math(cfg), id="calc_math"),
        pytest.param(lambda cfg: sm.calc_numpy(cfg), id="calc_numpy"),
        pytest.param(lambda cfg: sm.calc(cfg, False, False, False), id="calc plain"),
        pytest.param(lambda cfg: sm.calc(cfg, True, False, False), id="calc vector"),
        pytest.param(lambda cfg: sm.calc(ptn_config=cfg, using_numpy=1, save=1, plot=0),
                     id="calc by name"),
        pytest.param(lambda cfg: sm.calc_numpy(ptn_config=cfg, save=True), id="calc_numpy by name"),
    ],
)  # fmt: skip
def test_results_are_lists_of_rows_of_integers_on_both_paths(call):
    # A surface pattern is a plain list of R rows, each a plain list of C integers, whichever
    # path computed it; the list itself compares equal to the documented patterns.
    cfg = config(size=(3, 5), mn=(2, 2))
    result = call(cfg)
    assert type(result) is list and len(result) == 4
    for pattern in result:
        assert type(pattern) is list and len(pattern) == 3
        assert all(type(row) is list and len(row) == 5 for row in pattern)
        assert all(type(v) is int and v in (0, 1) for row in pattern for v in row)
    assert call(config()) == [WORKED_LEFT, WORKED_RIGHT]


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
@pytest.mark.parametrize("turns", [0, 1, 2, 3, 5])
def test_patterns_of_either_path_can_be_turned(calc, turns):
    # Steering hands the computed patterns straight to the quarter turns, which take only lists.
    pattern = calc(config(size=(3, 5), mn=(1, 1)))[0]
    turned = sm.rotate_pattern_90(pattern, turns)
    expected = np.rot90(np.array(numpy_reference(config(size=(3, 5), mn=(1, 1)))[0]), turns)
    assert turned == expected.tolist()


def test_save_and_plot_write_nothing(example_config, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    sm.calc_numpy(example_config, save=True, plot=True)
    sm.calc_math(example_config, True, True)
    assert list(tmp_path.iterdir()) == []


# ---- result lists -----------------------------------------------------------------------------


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_no_collection_starts_while_a_large_result_is_built(calc):
    # A 1024 x 1024 pattern has more rows than the collector's first threshold: making them
    # must not set off a collection that walks the rows just made.
    cfg = config(size=(1024, 1024), mn=(1, 1))
    started = []

    def watch(phase, info):
        if phase == "start":
            started.append(info["generation"])

    gc.collect()
    gc.callbacks.append(watch)
    try:
        result = calc(cfg)
        during = len(started)
    finally:
        gc.callbacks.remove(watch)
    assert during == 0
    assert len(result[0]) == 1024 and len(result[0][-1]) == 1024


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
@pytest.mark.parametrize("inc", [(20, 45), (math.inf, 45)], ids=["result", "failure"])
@pytest.mark.parametrize("enabled", [True, False], ids=["collector on", "collector off"])
def test_the_collector_is_left_as_it_was(calc, inc, enabled):
    # Also when the calculation fails after the rows were made (an infinite angle is found
    # once the sizes are checked and the lists exist).
    cfg = config(size=(200, 300), mn=(1, 1), inc=inc)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        try:
            calc(cfg)
        except ValueError:
            assert inc[0] == math.inf
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
    gc.collect()


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_result_rows_are_ordinary_lists_the_collector_sees(calc):
    result = calc(config(size=(300, 200), mn=(2, 1)))
    assert all(gc.is_tracked(x) for x in (result, result[1], result[1][299], result[0][0]))

    class Node:
        pass

    # A cycle through a row goes when the collector runs: the row is tracked like any list.
    node = Node()
    row = result[1][150]
    node.row = row
    row.append(node)
    gone = weakref.ref(node)
    del node, row, result
    gc.collect()
    assert gone() is None


def test_rows_filled_while_other_threads_compute_and_collect():
    # Large results are filled with the interpreter lock released: other threads run their own
    # calculations and full collections meanwhile, and every result is whole and the same.
    cfg = config(size=(512, 384), mn=(1, 2))
    expected = sm.calc_numpy(cfg)
    stop = threading.Event()
    results, failures = [], []

    def collect():
        while not stop.is_set():
            gc.collect()

    def compute(calc):
        try:
            for _ in range(4):
                results.append(calc(cfg))
        except Exception as e:  # reported below
            failures.append(e)

    collector = threading.Thread(target=collect)
    workers = [threading.Thread(target=compute, args=(c,)) for c in (sm.calc_numpy,) * 3]
    collector.start()
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=120)
    stop.set()
    collector.join(timeout=60)
    assert failures == [] and len(results) == 12
    assert all(r == expected for r in results)


# A thread that walks the collector's newest objects, as memory profilers and debuggers do, and
# reads (or empties) every row of every pattern it meets, while the main thread computes large
# results: the walk must never meet a result whose rows are still being written.
WALKING_THREAD_SCRIPT = """
import gc, sys, threading
from quelvor.qrndev import surfacemath as sm
calc, action = getattr(sm, sys.argv[1]), sys.argv[2]
cfg = {cfg!r}
rows, cols = cfg["antenna_size"]
done = threading.Event()
walks = []
calc(cfg)  # the libraries a path loads are loaded, and their objects made, before the walk
gc.collect()
gc.disable()  # new objects stay in the first generation, which the walk looks at

def walk():
    while not done.is_set():
        for o in gc.get_objects(0):
            if type(o) is list and len(o) == rows and type(o[0]) is list:
                for row in o:
                    if type(row) is list and len(row) == cols:
                        row.clear() if action == "clear" else list(row)
        walks.append(1)

walker = threading.Thread(target=walk)
walker.start()
try:
    for _ in range(100):
        result = calc(cfg)
        assert len(result) == 1 and len(result[0]) == rows
        del result
finally:
    done.set()
    walker.join()
print("walks", len(walks) > 0)
"""


@pytest.mark.parametrize("calc", ["calc_math", "calc_numpy"])
@pytest.mark.parametrize("action", ["read", "clear"])
def test_rows_being_filled_are_out_of_other_threads_reach(child_python, calc, action):
    # A result this large is filled with the interpreter lock released; a thread that found its
    # lists through the collector read empty items (a crash) or freed a row's items while the
    # core wrote them (a use after free, seen under the address sanitizer).
    script = WALKING_THREAD_SCRIPT.format(cfg=config(size=(256, 1024), mn=(1, 1)))
    run = child_python(["-c", script, calc, action])
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.split() == ["walks", "True"]


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
def test_result_larger_than_the_machine_is_a_memory_error(calc):
    # 2^40 elements: the list items alone would take 8 TB; nothing is built. The error is the
    # interpreter's own MemoryError(), without a message.
    with pytest.raises(MemoryError) as raised:
        calc(config(size=(2**20, 2**20), mn=(1, 1)))
    assert repr(raised.value) == "MemoryError()"


# ---- small operations -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "freq, expected",
    [
        (28e9, 0.010714285714285714),
        (3.5e9, 0.08571428571428572),
        (28_000_000_000, 0.010714285714285714),
        (np.float64(28e9), 0.010714285714285714),
        (-3e8, -1.0),
    ],
)
def test_wave_length(freq, expected):
    assert sm.get_wave_len(freq) == expected
    assert sm.light_speed == 300000000.0


@pytest.mark.parametrize("freq, error", [(0, ZeroDivisionError), (0.0, ZeroDivisionError),
                                         ("28", TypeError), (None, TypeError)])  # fmt: skip
def test_wave_length_failures(freq, error):
    with pytest.raises(error):
        sm.get_wave_len(freq)


@pytest.mark.parametrize(
    "args, expected",
    [
        ((5, 0, 3), 3),
        ((-1, 0, 3), 0),
        ((2, 3, 1), 3),
        ((2, 0, 3), 2),
        ((3, 0, 3), 3),
        ((1.5, 1, 2), 1.5),
        ((7, 0.5, 6.5), 6.5),
    ],
)
def test_clip(args, expected):
    result = sm.clip(*args)
    assert result == expected and type(result) is type(expected)


def test_clip_returns_the_bound_object_itself():
    upper, lower = 10**30, -(10**30)
    assert sm.clip(10**31, 0, upper) is upper
    assert sm.clip(-(10**31), lower, 0) is lower
    with pytest.raises(TypeError):
        sm.clip("a", 0, 3)


@pytest.mark.parametrize(
    "pattern, n, expected",
    [
        ([[1, 2, 3], [4, 5, 6]], 1, [[3, 6], [2, 5], [1, 4]]),
        ([[1, 2, 3], [4, 5, 6]], 2, [[6, 5, 4], [3, 2, 1]]),
        ([[1, 2, 3], [4, 5, 6]], 3, [[4, 1], [5, 2], [6, 3]]),
        ([[1, 2, 3], [4, 5, 6]], 4, [[1, 2, 3], [4, 5, 6]]),
        ([[1, 2, 3], [4, 5, 6]], 6, [[6, 5, 4], [3, 2, 1]]),
        ([[1, 2, 3], [4, 5, 6]], 10**30 + 1, [[3, 6], [2, 5], [1, 4]]),
        ([[1, 2, 3], [4, 5]], 1, [[2, 5], [1, 4]]),
        ([[1, 2, 3], [4, 5]], 4, [[1, 2], [4, 5]]),
        ([], 1, []),
        ([[]], 1, []),
        ([(1, 2), "ab"], 1, [[2, "b"], [1, "a"]]),
        ([np.array([1, 0]), np.array([0, 0])], 1, [[0, 0], [1, 0]]),
        ([[1, 2], [3, 4]], True, [[2, 4], [1, 3]]),
    ],
)
def test_rotate_pattern(pattern, n, expected):
    result = sm.rotate_pattern_90(pattern, n)
    assert result == expected
    assert result is not pattern
    assert type(result) is list and all(type(row) is list for row in result)


def test_rotate_by_default_turns_once_and_no_turn_returns_the_argument():
    pattern = [[1, 0], [0, 0]]
    assert sm.rotate_pattern_90(pattern) == [[0, 0], [1, 0]]
    assert sm.rotate_pattern_90(pattern, 0) is pattern
    assert sm.rotate_pattern_90(pattern, -3) is pattern
    assert sm.rotate_pattern_90(pattern=pattern, n=4) == pattern
    assert pattern == [[1, 0], [0, 0]]


class _ListChild(list):
    pass


@pytest.mark.parametrize(
    "pattern, n",
    [
        (((1, 2), (3, 4)), 1),
        (_ListChild([[1]]), 1),
        (None, 1),
        ([[1, 2]], 1.0),
        ([[1, 2]], "1"),
        ([1, 2], 1),
        (((1, 2),), 0),
    ],  # fmt: skip
)
def test_rotate_refusals(pattern, n):
    with pytest.raises(TypeError) as info:
        sm.rotate_pattern_90(pattern, n)
    if type(pattern) is not list:
        assert "list" in str(info.value) and type(pattern).__name__ in str(info.value)


# ---- failures ---------------------------------------------------------------------------------


def _without(cfg, *path):
    cfg = copy.deepcopy(cfg)
    target = cfg
    for key in path[:-1]:
        target = target[key]
    del target[path[-1]]
    return cfg


def _with(cfg, value, *path):
    cfg = copy.deepcopy(cfg)
    target = cfg
    for key in path[:-1]:
        target = target[key]
    target[path[-1]] = value
    return cfg


BASE = config()
FAILURES = {
    "no freq_hz": (_without(BASE, "freq_hz"), KeyError, "freq_hz"),
    "no incident": (_without(BASE, "incident"), KeyError, "incident"),
    "no reflection distance": (_without(BASE, "reflection", "distance"), KeyError, "distance"),
    "no incident angle": (_without(BASE, "incident", "angle"), KeyError, "angle"),
    "no element_spacing": (_without(BASE, "element_spacing"), KeyError, "element_spacing"),
    "no antenna_size": (_without(BASE, "antenna_size"), KeyError, "antenna_size"),
    "no module_mn": (_without(BASE, "module_mn"), KeyError, "module_mn"),
    "no edge_gap_size": (_without(BASE, "edge_gap_size"), KeyError, "edge_gap_size"),
    "three spacings": (_with(BASE, [1, 2, 3], "element_spacing"), ValueError, "too many"),
    "one size": (_with(BASE, [4], "antenna_size"), ValueError, "not enough"),
    "three angles": (_with(BASE, (1, 2, 3), "incident", "angle"), ValueError, "too many"),
    "angle not a pair": (_with(BASE, 5, "reflection", "angle"), TypeError, "unpack"),
    "one module count": (_with(BASE, [2], "module_mn"), IndexError, ""),
    "three gaps": (_with(BASE, [1, 2, 3], "edge_gap_size"), IndexError, ""),
    "zero frequency": (_with(BASE, 0, "freq_hz"), ZeroDivisionError, "division by zero"),
    "text frequency": (_with(BASE, "28e9", "freq_hz"), TypeError, ""),
    "text spacing": (_with(BASE, ["a", 5.4], "element_spacing"), TypeError, ""),
    "text distance": (_with(BASE, "1", "incident", "distance"), TypeError, ""),
    "real element count": (_with(BASE, [4.0, 4], "antenna_size"), TypeError, ""),
    "zero rows": (_with(BASE, [0, 4], "antenna_size"), ValueError, ""),
    "negative columns": (_with(BASE, [4, -2], "antenna_size"), ValueError, ""),
    "no module rows": (_with(BASE, (2, 0), "module_mn"), ValueError, ""),
    "zero frequency before a missing key": (
        _without(_with(BASE, 0, "freq_hz"), "antenna_size"), ZeroDivisionError, ""),
    "missing key before a bad size": (
        _without(_with(BASE, [0, 4], "antenna_size"), "edge_gap_size"), KeyError, ""),
    # The incident distance is read before the reflection map is looked up.
    "incident distance before the reflection": (
        _without(_without(BASE, "reflection"), "incident", "distance"), KeyError, "distance"),
    "reflection distance before the spacing": (
        _without(_without(BASE, "element_spacing"), "reflection", "distance"), KeyError,
        "distance"),
    "infinite incident theta": (_with(BASE, (math.inf, 45), "incident", "angle"), ValueError,
                                "math domain error"),
    "infinite reflection phi": (_with(BASE, (40, -math.inf), "reflection", "angle"), ValueError,
                                "math domain error"),
}  # fmt: skip


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
@pytest.mark.parametrize("cfg, error, text", FAILURES.values(), ids=FAILURES.keys())
def test_configuration_failures(calc, cfg, error, text):
    with pytest.raises(error) as info:
        calc(cfg)
    assert text in str(info.value)


class _IterRaises:
    """An angle whose own __iter__ raises the exception it was made with."""

    def __init__(self, exc):
        self.exc = exc

    def __iter__(self):
        raise self.exc


@pytest.mark.parametrize("calc", [sm.calc_math, sm.calc_numpy], ids=["plain", "vector"])
@pytest.mark.parametrize(
    "exc",
    [TypeError("raised by the angle"), LookupError("raised by the angle"), KeyboardInterrupt()],
    ids=["TypeError", "LookupError", "KeyboardInterrupt"],
)
def test_an_exception_of_the_angle_s_own_iteration_reaches_the_caller(calc, exc):
    # As unpacking in the interpreter: only an object that has no iteration is "non-iterable".
    with pytest.raises(type(exc)) as info:
        calc(_with(BASE, _IterRaises(exc), "incident", "angle"))
    assert info.value is exc


UNUSUAL_NUMBERS = {
    "infinite frequency": config(freq=math.inf),
    "negative infinite frequency": config(freq=-math.inf),
    "frequency not a number": config(freq=math.nan),
    "infinite distance": config(feed=(math.inf, 1)),
    "distance not a number": config(feed=(0.5, math.nan)),
    "distance whose squares overflow": config(feed=(1e300, 1)),
    "spacing whose squares overflow": config(spacing=(1e200, 5.4)),
    "spacing not a number": config(spacing=(math.nan, 5.4)),
    "infinite gap": config(gaps=(math.inf, 1, 1, 1)),
    "angle not a number": config(inc=(math.nan, 10)),
}


@pytest.mark.parametrize("calc, reference", PATHS)
@pytest.mark.parametrize("cfg", UNUSUAL_NUMBERS.values(), ids=UNUSUAL_NUMBERS.keys())
def test_unusual_numbers_end_as_the_reference_ends(calc, reference, cfg):
    # Scalar arithmetic fails where array arithmetic gives infinities: the plain path divides
    # by a wavelength of zero and squares overflowing differences, the vector path does not.
    def outcome(call):
        try:
            with np.errstate(all="ignore"):
                return as_lists(call(copy.deepcopy(cfg)))
        except Exception as e:
            return type(e), str(e)

    assert outcome(calc) == outcome(reference)


def test_too_large_an_array_is_a_memory_error():
    with pytest.raises(MemoryError) as raised:
        sm.calc_math(config(size=(2**40, 2**40), mn=(2**20, 1)))
    assert repr(raised.value) == "MemoryError()"


def test_calls_need_their_arguments():
    with pytest.raises(TypeError):
        sm.calc(config(), True, False)
    with pytest.raises(TypeError):
        sm.calc_math()


# ---- optional libraries -----------------------------------------------------------------------

HIDDEN_LIBRARY_SCRIPT = """
import sys
from quelvor.qrndev import surfacemath as sm
cfg = {cfg!r}
def outcome(call):
    try:
        call()
    except ModuleNotFoundError as e:
        return "ModuleNotFoundError " + (e.name or "")
    except Exception as e:
        return type(e).__name__
    return "ok"
print(outcome(lambda: sm.calc_numpy(cfg)))
print(outcome(lambda: sm.calc_math(cfg)))
print(outcome(lambda: sm.calc(cfg, False, False, True)))
print(outcome(lambda: sm.calc({{}}, True, False, True)))
print(outcome(lambda: sm.calc_math({{}})))
print(sm.calc_math(cfg))
print("numpy" in sys.modules, "matplotlib" in sys.modules)
"""


@pytest.mark.parametrize(
    "hide, expected",
    [
        (
            # The plotting library needs the array library, so plotting fails as well.
            ("numpy",),
            ["ModuleNotFoundError numpy", "ok", "ModuleNotFoundError numpy",
             "ModuleNotFoundError numpy", "KeyError"],
        ),
        (
            ("matplotlib",),
            ["ok", "ok", "ModuleNotFoundError matplotlib", "ModuleNotFoundError matplotlib",
             "KeyError"],
        ),
        (
            ("numpy", "matplotlib"),
            ["ModuleNotFoundError numpy", "ok", "ModuleNotFoundError matplotlib",
             "ModuleNotFoundError numpy", "KeyError"],
        ),
    ],
)  # fmt: skip
def test_missing_libraries_fail_with_module_not_found(child_python, hide, expected):
    run = child_python(["-c", HIDDEN_LIBRARY_SCRIPT.format(cfg=config())], hide=hide)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[:5] == expected
    assert lines[5] == str([WORKED_LEFT, WORKED_RIGHT])


def test_plain_path_loads_neither_library(child_python):
    script = (
        "import sys\nfrom quelvor.qrndev import surfacemath as sm\n"
        f"sm.calc_math({config()!r})\nsm.rotate_pattern_90([[1]])\n"
        "print('numpy' in sys.modules, 'matplotlib' in sys.modules)\n"
    )
    run = child_python(["-c", script])
    assert run.stdout.split() == ["False", "False"], run.stderr


def test_hidden_library_in_this_interpreter(monkeypatch, example_config):
    monkeypatch.setitem(__import__("sys").modules, "numpy", None)
    with pytest.raises(ModuleNotFoundError):
        sm.calc_numpy(example_config)
    assert sm.calc_math(example_config) == [WORKED_LEFT, WORKED_RIGHT]


def test_the_two_paths_differ_only_by_their_roundings():
    # Near 90 and 270 degrees the paths may give different states; elsewhere they agree.
    rng = random.Random(99)
    differing = 0
    for _ in range(2000):
        cfg = _random_config(rng)
        plain, vector = sm.calc_math(cfg), as_lists(sm.calc_numpy(cfg))
        flips = sum(
            a != b for p, q in zip(plain, vector) for r, s in zip(p, q) for a, b in zip(r, s)
        )
        total = sum(len(r) for p in plain for r in p)
        differing += flips > 0
        assert flips <= max(1, total // 4), cfg
    assert differing > 0
