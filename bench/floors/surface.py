"""The compiled floors of the surface pattern (surface_floor.c) and their inputs.

SurfaceFloor: the per-column and per-row squared coordinate differences are computed here, once
per configuration, with the library's own steps for a one-module array (the five-decimal
roundings of the scripting side, the metre positions, the differences squared); the compiled
loops take it from there and write one byte per element. Their results are compared with the
library's, so a difference in these inputs would show.

ArrayFloor: the whole computation of an array of modules in C, from the configuration on (the
steering floor of the surface controller): positions, roundings, focal points, terms and the
same loop over every element.
"""

import ctypes
import functools
import math

import numpy as np

from floors import build

FLAGS = ["-O3", "-march=native", "-fno-math-errno", "-fno-trapping-math"]
SAME_ROOTS, FORMULA = 0, 1


class _Terms(ctypes.Structure):
    _fields_ = [
        ("axI", ctypes.c_void_p),
        ("axR", ctypes.c_void_p),
        ("ayI", ctypes.c_void_p),
        ("ayR", ctypes.c_void_p),
        ("axIf", ctypes.c_void_p),
        ("axRf", ctypes.c_void_p),
        ("azI", ctypes.c_double),
        ("azR", ctypes.c_double),
        ("lambda_", ctypes.c_double),
        ("rows", ctypes.c_long),
        ("cols", ctypes.c_long),
    ]


def _library(wide):
    flags = FLAGS + (["-mprefer-vector-width=512"] if wide else [])
    lib = ctypes.CDLL(build("surface_floor.c", shared=True, flags=flags, libs=["-lm"]))
    lib.surface_floor.restype = ctypes.c_double
    lib.surface_floor.argtypes = [ctypes.POINTER(_Terms), ctypes.c_int, ctypes.c_int,
                                  ctypes.c_void_p, ctypes.c_void_p]  # fmt: skip
    return lib


class SurfaceFloor:
    """The compiled loops for one configuration (one module, positive spacing)."""

    def __init__(self, cfg):
        lam = 300000000.0 / cfg["freq_hz"]
        dx, dy = cfg["element_spacing"]
        rows, cols = cfg["antenna_size"]
        if tuple(cfg["module_mn"]) != (1, 1) or dx <= 0 or dy <= 0:
            raise ValueError("the compiled floors take one module with positive spacing")
        xs = [round(c * dx - (cols - 1) / 2 * dx, 5) for c in range(cols)]
        ys = [round(r * dy - (rows - 1) / 2 * dy, 5) for r in range(rows)]
        xm = [(x + 0.0) * 0.001 for x in xs]
        ym = [(y + 0.0) * 0.001 for y in reversed(ys)]  # rows top first
        self._arrays, terms = [], {}
        for key, name in (("incident", "I"), ("reflection", "R")):
            d = cfg[key]["distance"]
            th, ph = (math.radians(a) for a in cfg[key]["angle"])
            fx = round(d * math.sin(th) * math.cos(ph), 5)
            fy = round(d * math.sin(th) * math.sin(ph), 5)
            fz = round(d * math.cos(th), 5)
            ax = np.array([(fx - x) * (fx - x) for x in xm])
            ay = np.array([(fy - y) * (fy - y) for y in ym])
            axf = ax.astype(np.float32)
            self._arrays += [ax, ay, axf]
            terms[f"ax{name}"], terms[f"ay{name}"] = ax.ctypes.data, ay.ctypes.data
            terms[f"ax{name}f"] = axf.ctypes.data
            terms[f"az{name}"] = (fz - 0.0) * (fz - 0.0)
        self._terms = _Terms(**terms, lambda_=lam, rows=rows, cols=cols)
        self.out = np.empty(rows * cols, dtype=np.uint8)
        self._scratch = np.empty(cols, dtype=np.float64)
        self._libs = [_library(False), _library(True)]

    def run(self, which, calls):
        """The shortest time of one run over `calls` runs of the loop (in seconds): the faster
        of the builds for 256-bit and for 512-bit vectors."""
        return min(
            lib.surface_floor(ctypes.byref(self._terms), which, calls, self.out.ctypes.data,
                              self._scratch.ctypes.data)
            for lib in self._libs
        )  # fmt: skip

    def states(self, which):
        """The states one run of a loop gives, as bytes in order."""
        self.run(which, 1)
        return self.out.tobytes()


class _Array(ctypes.Structure):
    _fields_ = [
        ("freq_hz", ctypes.c_double),
        ("distance", ctypes.c_double * 2),
        ("theta", ctypes.c_double * 2),
        ("phi", ctypes.c_double * 2),
        ("dx", ctypes.c_double),
        ("dy", ctypes.c_double),
        ("gaps", ctypes.c_double * 4),
        ("rows", ctypes.c_long),
        ("cols", ctypes.c_long),
        ("across", ctypes.c_long),
        ("down", ctypes.c_long),
    ]


class ArrayFloor:
    """The compiled pattern of a whole array for one configuration (positive spacing), as the
    calculation reads it (freq_hz, incident, reflection, element_spacing, antenna_size,
    edge_gap_size, module_mn): `compute()` is one run from the configuration to one byte per
    element, the rows of the whole array top first. Of the builds for 256-bit and 512-bit
    vectors the faster one is kept."""

    def __init__(self, cfg):
        rows, cols = cfg["antenna_size"]
        across, down = cfg["module_mn"]
        focal = [cfg["incident"], cfg["reflection"]]
        self._array = _Array(
            freq_hz=cfg["freq_hz"],
            distance=(ctypes.c_double * 2)(*(f["distance"] for f in focal)),
            theta=(ctypes.c_double * 2)(*(f["angle"][0] for f in focal)),
            phi=(ctypes.c_double * 2)(*(f["angle"][1] for f in focal)),
            dx=cfg["element_spacing"][0],
            dy=cfg["element_spacing"][1],
            gaps=(ctypes.c_double * 4)(*cfg["edge_gap_size"][:4]),
            rows=rows,
            cols=cols,
            across=across,
            down=down,
        )
        self.shape = (rows, cols, across, down)
        self.out = np.empty(rows * cols * across * down, dtype=np.uint8)
        args = (ctypes.byref(self._array), self.out.ctypes.data)
        libs = [_library(False), _library(True)]
        for lib in libs:
            lib.array_states.restype = ctypes.c_int
            lib.array_states.argtypes = [ctypes.POINTER(_Array), ctypes.c_void_p]
            lib.array_floor.restype = ctypes.c_double
            lib.array_floor.argtypes = [ctypes.POINTER(_Array), ctypes.c_void_p, ctypes.c_int]
            if lib.array_floor(*args, 1) < 0:
                raise ValueError("the compiled floor takes arrays with positive spacing only")
        self._lib = min(libs, key=lambda lib: lib.array_floor(*args, 200))
        self._call = functools.partial(self._lib.array_states, *args)

    def compute(self):
        """One run, from the configuration to the states in `out`."""
        if self._call() != 0:
            raise RuntimeError("the compiled floor failed")

    def run(self, calls):
        """The shortest time of one run over `calls` runs, timed in C (seconds)."""
        return self._lib.array_floor(ctypes.byref(self._array), self.out.ctypes.data, calls)

    def states(self):
        """The states of one run in the library's order: module after module (top-left first,
        row by row of modules), each module's rows top first, as bytes."""
        self.compute()
        rows, cols, across, down = self.shape
        grid = self.out.reshape(down, rows, across, cols)
        return grid.transpose(0, 2, 1, 3).tobytes()
