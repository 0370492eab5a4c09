"""Steering by angle through the Python API against the simulated box: for a table of angles and
layouts the patterns written equal those the surface mathematics computes for the same
configuration (built here, independently of the library's), with the rotation table applied;
the refusals in their order, with nothing sent; the plain path without the array library."""

import logging
import sys

import pytest
from quelvor.commonkit import RetCode
from quelvor.qrndev import surfacemath
from quelvor.QRNPublic import RIS_Dir, RIS_ModuleConfig

MODULES_4 = {"1": 28000, "2": 28000, "3": 28000, "4": 28000}


def geometry_28():
    """The pattern configuration of a 28 GHz module of the simulator, written out here."""
    return {
        "element_spacing": [5.4, 5.4],
        "antenna_size": [32, 32],
        "edge_gap_size": [49.1, 50.5, 49.76, 49.84],
    }


def expected_patterns(layout, inc, ref, centre_mhz, rotate=None, numpy_path=True):
    """Module number -> pattern, computed by the surface mathematics and turned as the rotation
    table says, for a layout given as rows."""
    cfg = dict(geometry_28(), freq_hz=centre_mhz * 1e6, incident=inc, reflection=ref)
    cfg["module_mn"] = (len(layout[0]), len(layout))
    calc = surfacemath.calc_numpy if numpy_path else surfacemath.calc_math
    computed = calc(cfg)
    out = {}
    for i, row in enumerate(layout):
        for j, module in enumerate(row):
            p = computed[i * len(row) + j]
            turns = ((int((rotate or {}).get(module, 0))) % 360) // 90
            out[module] = surfacemath.rotate_pattern_90(p, turns)
    return out


def antenna_pattern(sim, module):
    return [[int(b) for b in f"{w:032b}"] for w in sim.antenna[module]]


CASES = [
    # incident (theta, phi, distance), reflection, layout as given, rows, centre, rotations
    ((0, 0, 1.0), (30, 0, 2.0), 1, [[1]], 28000, None),
    ((10, 45, 0.5), (60, 180, 3.0), [2], [[2]], 26000, {2: 90}),
    ((20, 90, 0.8), (0, 0, 1.0), [[3]], [[3]], 30000, {3: -90}),
    ((15, 0, 1.0), (40, 90, 2.0), [[1, 2]], [[1, 2]], 27500, {2: 450}),
    ((5, 30, 1.5), (25, 270, 2.5), [[1], [2]], [[1], [2]], 28000, {1: 90.7, 4: 180}),
    ((30, 0, 1.0), (45, 45, 4.0), [[1, 2], [3, 4]], [[1, 2], [3, 4]], 28000, {4: 180, 1: 0}),
    ((60, 120, 2.0), (10, 300, 1.0), [[4, 3], [2, 1]], [[4, 3], [2, 1]], 29100, {3: 270}),
    ((12, 0, 1.0), (33, 0, 1.0), [1, 2, 3], [[1, 2, 3]], 28000, None),
]


@pytest.mark.parametrize("inc, ref, module, layout, centre, rotate", CASES)
def test_written_patterns_are_those_of_the_surface_mathematics(
    make_box, inc, ref, module, layout, centre, rotate
):
    box = make_box(fw="1.0.0", modules=MODULES_4)
    incident = RIS_Dir(angle=inc[:2], distance=inc[2])
    reflection = RIS_Dir(angle=ref[:2], distance=ref[2])
    config = RIS_ModuleConfig(module=module, central_freq_mhz=centre)
    if rotate is not None:
        config["module_rotate"] = rotate
    r = box.dev.setRISAngle(incident, reflection, config)
    assert r.RetCode is RetCode.OK and r.RetData is None, r.RetMsg
    want = expected_patterns(layout, dict(incident), dict(reflection), centre, rotate)
    written = [int(c[len("SET_RIS_CHANNEL") :]) for c in box.sent("SET_RIS_CHANNEL")]
    assert written == [m for row in layout for m in row]  # row by row, left to right
    for m, p in want.items():
        assert antenna_pattern(box.sim, m) == p, m
    # The stored configuration keeps the module's own frequency.
    assert box.dev._RISController__freq_config["1"]["freq_hz"] == 28e9


def test_binary_firmware_steers_the_same(make_box):
    box = make_box(fw="0.1.0.6", modules=MODULES_4)
    inc, ref = RIS_Dir(angle=(20, 45), distance=0.5), RIS_Dir(angle=(40, 180), distance=2.0)
    cfg = RIS_ModuleConfig(module=[[1, 2], [3, 4]], central_freq_mhz=28000)
    assert box.dev.setRISAngle(inc, ref, cfg, save=True).RetCode is RetCode.OK
    want = expected_patterns([[1, 2], [3, 4]], inc, ref, 28000)
    assert {m: antenna_pattern(box.sim, m) for m in want} == want
    assert len(box.sent("SET_PATTERN_DIRECT")) == 4 and box.sim.block_errors == []
    # Read back from the cache on this firmware: the patterns written.
    assert box.dev.getRISPattern([1, 2, 3, 4]).RetData == {str(m): p for m, p in want.items()}


def test_steering_in_succession_writes_and_keeps_each_pattern(make_box):
    # One controller steered again and again (layouts of other sizes and orders, rotations, a
    # pattern written by hand between): each call writes exactly its own patterns, and the
    # cache holds the last pattern each module took, nothing of an earlier call.
    box = make_box(fw="0.1.0.6", modules=MODULES_4)
    steps = [
        ((20, 45, 0.5), (40, 180, 2.0), [[1, 2], [3, 4]], None),
        ((10, 0, 1.0), (55, 90, 3.0), [[4, 3], [2, 1]], {3: 90, 2: 180}),
        ((0, 0, 1.0), (30, 0, 2.0), [[2]], None),
        (None, None, [[1]], None),  # a hand-written pattern of module 1
        ((20, 45, 0.5), (40, 180, 2.0), [[1, 2], [3, 4]], None),
        ((5, 30, 1.5), (25, 270, 2.5), [[3, 1]], {1: 270}),
    ]
    kept = {}
    for inc, ref, layout, rotate in steps:
        if inc is None:
            hand = [[(i + j) % 2 for j in range(32)] for i in range(32)]
            assert box.dev.setRISPattern({"1": hand}).RetCode is RetCode.OK
            want = {1: hand}
        else:
            incident = RIS_Dir(angle=inc[:2], distance=inc[2])
            reflection = RIS_Dir(angle=ref[:2], distance=ref[2])
            config = RIS_ModuleConfig(module=layout, central_freq_mhz=28000)
            if rotate is not None:
                config["module_rotate"] = rotate
            r = box.dev.setRISAngle(incident, reflection, config)
            assert r.RetCode is RetCode.OK, r.RetMsg
            want = expected_patterns(layout, dict(incident), dict(reflection), 28000, rotate)
        kept.update(want)
        assert {m: antenna_pattern(box.sim, m) for m in want} == want
        read = box.dev.getRISPattern([1, 2, 3, 4])
        assert read.RetData == {str(m): p for m, p in kept.items()}


def test_plain_path_without_the_array_library(make_box, monkeypatch, named_log):
    box = make_box(fw="1.0.0")
    log = named_log("RISController")
    monkeypatch.setitem(sys.modules, "numpy", None)
    inc, ref = RIS_Dir(angle=(20, 45), distance=0.5), RIS_Dir(angle=(40, 180), distance=2.0)
    r = box.dev.setRISAngle(inc, ref, RIS_ModuleConfig(module=1, central_freq_mhz=28000))
    assert r.RetCode is RetCode.OK
    assert "[RIS-BOX-01] Not install numpy -> use ori python package" in log.messages(logging.INFO)
    assert (
        antenna_pattern(box.sim, 1)
        == expected_patterns([[1]], inc, ref, 28000, numpy_path=False)[1]
    )


def test_log_lines_of_an_array(make_box, named_log):
    box = make_box(fw="1.0.0", modules=MODULES_4)
    log = named_log("RISController")
    inc = RIS_Dir(angle=(0, 0), distance=1)
    ref = RIS_Dir(angle=(30, 0), distance=2)
    cfg = RIS_ModuleConfig(module=[[1, 2], [3, 4]], central_freq_mhz=27000, module_rotate={2: 90})
    assert box.dev.setRISAngle(inc, ref, cfg).RetCode is RetCode.OK
    info = log.messages(logging.INFO)
    assert (
        "[RIS-BOX-01] inc: {'angle': (0, 0), 'distance': 1} -> ref: {'angle': (30, 0), 'distance': 2}"
        in info
    )
    assert "[RIS-BOX-01] 2x2 modules with freq:28.0 GHz\nn1: 1 2 \nn2: 3 4" in info
    assert "[RIS-BOX-01] Module rotating deg90 times info: {2: 1}" in info
    conf = [m for m in info if m.startswith("[RIS-BOX-01] ptn_conf: ")]
    assert conf == [
        "[RIS-BOX-01] ptn_conf: {'module_sn': 'RIS-SIM-28000', 'freq_hz': 27000000000.0, "
        "'hw_ver': 'v1.0', 'fpga_ver': 'v1.0.0', 'element_spacing': [5.4, 5.4], "
        "'antenna_size': [32, 32], 'driver_size': [32, 32], 'edge_gap_size': [49.1, 50.5, "
        "49.76, 49.84], 'module_mn': (2, 2), 'incident': {'angle': (0, 0), 'distance': 1}, "
        "'reflection': {'angle': (30, 0), 'distance': 2}}"
    ]
    debug = log.messages(logging.DEBUG)
    assert debug.count("[RIS-BOX-01] Module index: 3") == 1
    assert "[RIS-BOX-01] Rotating(counter-clockwise) pattern of module: 2 for 1 times" in debug
    assert sum(m.startswith("[RIS-BOX-01] Gen ") for m in debug) == 4 * 32


@pytest.mark.parametrize(
    "inc_theta, ref_theta, module, centre, rotate, message",
    [
        (60.5, 0, 1, 28000, None, "Invalid incident theta: 60.5"),
        (-1, 0, 1, 28000, None, "Invalid incident theta: -1"),
        (0, 61, 1, 28000, None, "Invalid reflection theta: 61"),
        (0, 0, [[1, 5]], 28000, None, "Module on port 5 not available! Please check module connected"),
        (0, 0, [[1, 2], [3]], 28000, None, "Given array is NOT a quadrilateral!, Please check mxn of array"),
        (0, 0, [[1, 2], [3, 4]], 28000, None, "Given freq of array is NOT equal !, Please check freq of array"),
        (0, 0, 1, 28000, {1: 45}, "Invalid rotate degree: 45, must be multiple of 90"),
        (0, 0, 1, 28000, {1: "90"}, "Invalid rotate degree: 90, please use number"),
        (0, 0, 1, 30100, None, "Given freq: 30100 MHz is not allowed!"),
        (0, 0, 1, 28050, None, "Given freq: 28050 MHz is not allowed!"),
        (0, 0, 1, "28000", None, "Given freq: 28000 MHz is not allowed!"),
        (0, 0, 3, 3700, None, "Given freq: 3700 MHz is not allowed!"),
        (0, 0, (1,), 28000, None, "Invalid module layout: (1,), please give a module number or rows of module numbers"),
        (0, 0, [1, [2]], 28000, None, "Invalid module layout: [1, [2]], please give a module number or rows of module numbers"),
    ],
)  # fmt: skip
def test_refusals_send_nothing(
    make_box, named_log, inc_theta, ref_theta, module, centre, rotate, message
):
    box = make_box(fw="1.0.0", modules={"1": 28000, "2": 28000, "3": 3500, "4": 4700})
    log = named_log("RISController")
    cfg = RIS_ModuleConfig(module=module, central_freq_mhz=centre)
    if rotate is not None:
        cfg["module_rotate"] = rotate
    r = box.dev.setRISAngle(
        RIS_Dir(angle=(inc_theta, 0), distance=1), RIS_Dir(angle=(ref_theta, 0), distance=1), cfg
    )
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD_PARAM, message)
    assert f"[RIS-BOX-01] {message}" in log.messages(logging.ERROR)
    assert box.sent() == []


def test_refusal_order(make_box):
    box = make_box(fw="1.0.0", modules={"1": 28000, "2": 28000, "3": 4700})
    steer = lambda inc, module, **more: (
        box.dev.setRISAngle(  # noqa: E731
            RIS_Dir(angle=(inc, 0), distance=1),
            RIS_Dir(angle=(0, 0), distance=1),
            RIS_ModuleConfig(module=module, central_freq_mhz=28000, **more),
        ).RetMsg
    )
    # The angles before the modules; an unknown module before the shape; the shape of a row only
    # once the rows before it passed the frequency test.
    assert steer(70, 9) == "Invalid incident theta: 70"
    assert steer(0, [[1, 9], [2]]).startswith("Module on port 9")
    assert steer(0, [[1, 3], [2]]).startswith("Given freq of array is NOT equal")
    assert steer(0, [[1, 2], [3]]).startswith("Given array is NOT a quadrilateral")
    # A rotation of a module outside the layout has no effect, but is checked.
    assert steer(0, 1, module_rotate={2: 90}) is None
    assert steer(0, 1, module_rotate={2: 91}) == "Invalid rotate degree: 91, must be multiple of 90"
    assert steer(0, 1, module_rotate={}) is None
    assert steer(0, 1, module_rotate=[90]).startswith("Invalid module_rotate: [90]")
