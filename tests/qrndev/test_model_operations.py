"""A model's own operations run only on a core built as that model. The model classes of a family
(the multi-panel cells, the beamformer boxes' forms and bands, the surface controllers) share one
C++ class, so the binding library would take a sibling model's object for any of them; each
model's own operation (a method, a property's accessor, a box method) compares the record the
object was built with before anything runs. Here each is given the object of every other model of
its family, and of a script's subclass of one, by the paths that reach the operation: the
keyword `self` (which the call's entry may let pass), a box method called with the object first
(no entry looks at it; objects of no library class too), a property's accessor. Each call is
refused with TypeError in the interpreter's words for a descriptor of the model's class given an
object of the object's class, whichever wall refuses it; no argument is read (each is an object
that records any use), no command is sent, the object is unchanged; nothing on standard error,
the interpreter alive (the walk runs in a child interpreter). On its own model's object and on a
script's subclass of it, each runs."""

import json
import os
import subprocess
import sys

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WALK = r"""
import io, json, re, sys
from quelvor._native import _testing
from quelvor.commonkit import RetType, _Utils
from quelvor.QRNPublic import QRNDevType
from quelvor.qrndev import arraycard, quadpanel, surfacectl
from quelvor.qrndev.arraybase import Strell
from sim.fuzzing import parameters
from sim.library_classes import bound, library_classes

_testing.set_time_scale(0.01)
_Utils._initRoot(".", "files", "log")


class Link:
    # A script's connection answering as a quiet cell or box: its firmware version, the RF mode
    # (one per slot when the slots are asked), 0 for anything else. Counts what it is sent.
    sent = 0

    def sendCmd(self, cmd, rspType=None, user_delay=0, *rest):
        Link.sent += 1
        text = cmd.decode() if isinstance(cmd, bytes) else str(cmd)
        text = text.strip()
        if text == "FW_VER?":
            return RetType(data="1.2.11")
        if text == "QUERY_TDD":
            return RetType(data="1,TX")
        if text.startswith("QUERY_TDD "):
            return RetType(data="0,0,0,0")
        return RetType(data=0)

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout=None):
        return None

    def closeConnection(self):
        return True


used = []


def _record(name):
    def hook(self, *args):
        used.append(name)
        raise AssertionError(f"argument read by {name}")

    return hook


# An argument that records any conversion the library could make of it.
HOOKS = ("__bool__", "__index__", "__int__", "__float__", "__str__", "__repr__", "__len__",
         "__iter__", "__getitem__", "__eq__", "__hash__", "__format__", "__fspath__")
Spy = type("Spy", (), {name: _record(name) for name in HOOKS})


def device_type(cls):
    # A type number of the class: its own model's, the first band's for a form.
    names = {c.__name__ for c in cls.__mro__}
    for name, number in (
        ("QuinselCellEvb", "DEV_QUINSEL_CELL_EVB"), ("QuinselCellElite", "DEV_QUINSEL_CELL_ELITE"),
        ("QuinselCellXelt", "DEV_QUINSEL_CELL_XELT"), ("QuinselCell", "DEV_QUINSEL_CELL"),
        ("Tavlo26A", "DEV_TAVLO_26A"), ("Tavlo39A", "DEV_TAVLO_39A"),
        ("StrellLite26A", "DEV_STRELL_LITE_26A"), ("StrellLite39A", "DEV_STRELL_LITE_39A"),
        ("StrellLite", "DEV_STRELL_LITE_28A"), ("StrellOne26A", "DEV_STRELL_ONE_26A"),
        ("StrellOne39A", "DEV_STRELL_ONE_39A"), ("StrellOne", "DEV_STRELL_ONE_28A"),
        ("Tavlo", "DEV_TAVLO_28A"), ("Strell", "DEV_TAVLO_28A"),
        ("RISRdtool", "DEV_RIS_RDTOOL"), ("RISController", "DEV_RIS"),
    ):
        if name in names:
            return getattr(QRNDevType, number)
    raise LookupError(cls)


# The families: their bound class and every library class over it (its model classes).
CELLS, BOXES, SURFACES = quadpanel.QuinselCell, Strell, surfacectl.RISController
classes = [c for c in library_classes() if issubclass(c, (CELLS, BOXES, SURFACES))]
expected = {"QuinselCell", "QuinselCellEvb", "QuinselCellElite", "QuinselCellXelt", "Strell",
            "Tavlo", "StrellLite", "StrellOne", "RISController", "RISRdtool"} | {
            f"{form}{band}" for form in ("Tavlo", "StrellLite", "StrellOne")
            for band in ("26A", "28A", "39A")}
assert {c.__name__ for c in classes} == expected, sorted(c.__name__ for c in classes)

# One object of each class of the cells and the boxes, and of a script's subclass of each model.
sys.stderr = io.StringIO()  # what the objects' set-up logs is no finding
objects = []
for cls in classes:
    for made in (cls, type("Script" + cls.__name__, (cls,), {})):
        objects.append(made("SN1", "127.0.0.2", device_type(made), Link()))
sys.stderr = sys.__stderr__

STATE = ("_cmd_list", "_dev_config", "_ui_config", "_TC_config", "_cali_tbl", "_supported_freq",
         "_cali_tbl_L2", "_delta_polar_phase", "RFMode")


def state(obj):
    # What an operation could change, read without a command.
    out = {}
    for name in STATE:
        try:
            out[name] = repr(getattr(obj, name))
        except AttributeError:
            pass
    return out


def refusal(name, owner, obj):
    q = r"(?:[\w.]+\.)?"
    return re.compile(rf"descriptor '{re.escape(name)}' for '{q}{re.escape(owner.__name__)}' "
                      rf"objects doesn't apply to a '{q}{re.escape(type(obj).__name__)}' object")


def calls(raw):
    # The paths to an operation that take the object without a method call: (path, call).
    if isinstance(raw, property):
        return [("accessor", lambda obj: raw.fget(obj))]
    spies = lambda: {p: Spy() for p, _, _ in parameters(raw)}  # noqa: E731
    first = ("", lambda obj: raw(obj, **spies()))
    if type(raw).__name__ == "_box_method":
        return [("self=", lambda obj: raw(self=obj, **spies())), first]
    if not parameters(raw):
        return [first]  # (an operation of no named parameter takes no keyword, self neither)
    return [("self=", lambda obj: raw(self=obj, **spies()))]


failures, walked, ran = [], [], []
kinds = {}
for owner in classes:
    if owner in (CELLS, BOXES, SURFACES):
        continue  # the family's own class: every object of the family is one of its
    for name, raw in vars(owner).items():
        if isinstance(raw, property):
            if not (type(raw.fget).__name__ == "nb_func" and raw.fset is None):
                failures.append(f"{owner.__name__}.{name}: a property of another kind")
        elif isinstance(raw, classmethod) or not callable(raw):
            continue  # takes no object (the board's list of switched-off operations)
        elif not (bound(raw) or type(raw).__name__ == "_box_method"):
            failures.append(f"{owner.__name__}.{name}: an operation of another kind")
            continue
        kinds[type(raw).__name__] = kinds.get(type(raw).__name__, 0) + 1
        walked.append(f"{owner.__name__}.{name}")
        family = next(f for f in (CELLS, BOXES, SURFACES) if issubclass(owner, f))
        for obj in objects:
            if isinstance(obj, owner) or not isinstance(obj, family):
                continue  # (an object of another C++ class is the call entry's and the binding's)
            for path, call in calls(raw):
                what = f"{owner.__name__}.{name}({path}{type(obj).__name__})"
                before, sent = state(obj), Link.sent
                del used[:]
                try:
                    got = call(obj)
                except TypeError as e:
                    if not refusal(name, owner, obj).fullmatch(str(e)):
                        failures.append(f"{what}: {e}"[:300])
                except BaseException as e:  # every outcome is looked at
                    failures.append(f"{what}: {type(e).__name__}: {e}"[:300])
                else:
                    failures.append(f"{what} ran and gave {got!r}"[:300])
                if used:
                    failures.append(f"{what} read its argument: {used[:3]}")
                if Link.sent != sent:
                    failures.append(f"{what} sent {Link.sent - sent} commands")
                if state(obj) != before:
                    failures.append(f"{what} changed the object")
                ran.append(what)

# The board's box method, which no call entry looks at, given objects of no class of the library.
for obj in (1, None, object(), io.StringIO()):
    for path, call in calls(vars(arraycard.Tavlo)["setTCConfig"]):
        try:
            call(obj)
        except TypeError as e:
            if not refusal("setTCConfig", arraycard.Tavlo, obj).fullmatch(str(e)):
                failures.append(f"Tavlo.setTCConfig({path}{type(obj).__name__}): {e}"[:300])
        else:
            failures.append(f"Tavlo.setTCConfig({path}{type(obj).__name__}) ran")
        ran.append(f"Tavlo.setTCConfig({path}{type(obj).__name__})")

# The common path: an operation that needs no argument, on its model's object and on a script's
# subclass of it, by the keyword and as a bound method (what the cells answer a quiet link is
# logged: no finding).
sys.stderr = io.StringIO()
for owner in classes:
    for name, raw in vars(owner).items():
        if not bound(raw) or owner in (CELLS, BOXES, SURFACES) or any(not d for _, _, d in parameters(raw)):
            continue
        for obj in objects:
            if type(obj) is owner or type(obj).__bases__ == (owner,):
                by_name = [raw(self=obj)] if parameters(raw) else []
                for got in [raw(obj), getattr(obj, name)()] + by_name:
                    if not isinstance(got, (RetType, int)):
                        failures.append(f"{type(obj).__name__}.{name}() gave {got!r}"[:300])

# The board's own operation on a band of it, and on a script's subclass of one, once its TC
# table is built.
for obj in objects:
    if isinstance(obj, arraycard.Tavlo28A):
        obj._instanceInit()
        for got in (obj.setTCConfig([8, 6, 2, 9]), arraycard.Tavlo.setTCConfig(self=obj, config=[1, 2, 3, 4])):
            if got.RetCode != 0:
                failures.append(f"{type(obj).__name__}.setTCConfig() gave {got!r}"[:300])

sys.stderr = sys.__stderr__
print(json.dumps({"failures": failures, "walked": walked, "refused": len(ran), "kinds": kinds}))
"""


def test_a_models_operations_refuse_the_object_of_another_model(tmp_path):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", WALK],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
        cwd=tmp_path,
    )
    # No signal (the slot cell's placeholder read on a cell that has none ended the interpreter),
    # nothing on standard error.
    assert done.returncode == 0, f"{done.stdout[-2000:]}: {done.stderr[-3000:]}"
    assert done.stderr == ""
    found = json.loads(done.stdout.splitlines()[-1])
    assert found["failures"][:40] == [], f"{len(found['failures'])} failures"
    walked = set(found["walked"])
    # The elite's and the slot cell's operations, those they override among them, the slot
    # cell's properties, the board's box method, the surface bench model's two overrides.
    assert {
        "QuinselCellElite.setLOFreq", "QuinselCellElite.switchChannel", "QuinselCellElite.setPwrIC",
        "QuinselCellElite.setBeamAngle", "QuinselCellElite.getOperatingConfig",
        "QuinselCellXelt.getCaliTable", "QuinselCellXelt.getRFMode", "QuinselCellXelt.setRFMode",
        "QuinselCellXelt._initBF", "QuinselCellXelt._convertDictToList",
        "QuinselCellXelt.setRefSource", "QuinselCellXelt._supported_freq",
        "QuinselCellXelt._cali_tbl", "QuinselCellXelt._cali_tbl_L2", "Tavlo.setTCConfig",
        "RISRdtool.getNetInfo", "RISRdtool.getRISModuleInfo",
    } <= walked  # fmt: skip
    assert len(walked) == 7 + 25 + 1 + 2
    # The bands, the other forms and the evaluation board hold no operation of their own: they
    # differ from their family's class in their record.
    assert {w.split(".")[0] for w in walked} == {
        "QuinselCellElite",
        "QuinselCellXelt",
        "Tavlo",
        "RISRdtool",
    }
    assert found["kinds"] == {"nb_method": 31, "property": 3, "_box_method": 1}
    # Each on the six cells (three classes and a script's subclass of each) of no model of its,
    # the board's on the twenty-six boxes and cells that are no board and four objects of no
    # library class, by each of its paths; the bench model's on the controller and a script's
    # subclass of it.
    assert found["refused"] == 7 * 6 + 25 * 6 + 2 * (26 + 4) + 2 * 2
