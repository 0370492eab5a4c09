"""An object of one of the library's classes used as an object of another. Every library class's
object is built (one script connection that answers every command and counts them), then
- every method and every property accessor of every library class is given, as its object,
  the built object of each library class it is no instance of, in every form a call passes its
  object (first, as the keyword `self` alone or with another argument, bound by `__get__`,
  through `functools.partial` either way): each call is refused with the interpreter's words
  for a descriptor given such an object (or for the call's shape, where a def of the
  declaration refuses that first), and none runs (nothing returned, no command sent);
- every `__setstate__` of the library's classes is given a built object of its class: refused
  in Python's words where it builds its object, taken where it sets a built object's state;
- every object's class is assigned every other library class: each is refused with the
  interpreter's words for classes of another layout, and the object keeps its class; a script's
  subclass of the object's class, and back, are taken.
No signal, no sanitizer report, nothing on standard error, no text of the C++ or the binding
library. Run in a child interpreter (which inherits a preloaded sanitizer runtime)."""

import json
import os
import re
import subprocess
import sys

import pytest
from quelvor.qrndev.device import Device
from quelvor.qrndev.quadpanel import QuinselCell, QuinselCellEvb, QuinselCellXelt
from sim.fuzzing import DEVICES

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WALK = r"""
import functools, inspect, io, json, logging, random, re, sys, types
import quelvor._native as native
from quelvor._native import _testing
from quelvor.commonkit import _Utils
from quelvor.qrndev.device import Device
import sim.fuzzing as fz
from sim.library_classes import bound, library_classes

_testing.set_time_scale(0.01)
_Utils._initRoot(".", "files", "log")
logging.getLogger().addHandler(logging.NullHandler())  # what the set-up's replies are logged
PART = sys.argv[1]
BAD = ("std::", "incompatible function arguments", "nanobind", "nb_")


class CountingLink(fz.ScriptLink):
    sent = 0

    def sendCmd(self, *args):
        CountingLink.sent += 1
        return super().sendCmd(*args)


classes = library_classes()
built, unbuilt = {}, []
answers = fz.Answers(random.Random(0), 0.0)
sys.stderr = io.StringIO()  # what the set-up prints of the objects' answers is no finding
for name, make in fz.factories().items():
    if "@" in name or "[" in name or "+" in name or name.startswith("Script"):
        continue  # simulators, a service, tables: the plain objects suffice
    for seed in range(20):  # the replies are drawn at random: some set-ups need other draws
        try:
            obj = make(CountingLink(random.Random(seed)), answers)
            break
        except Exception as e:  # noqa: BLE001 -- reported below as a class left unbuilt
            obj = None
            failed = f"{name}: {type(e).__name__}: {e}"[:200]
    if obj is None and name in fz.DEVICES:  # a set-up no drawn replies get through: no link
        try:
            obj = fz._device_class(name)("SN1", "127.0.0.2", fz._device_type(name), None)
        except Exception as e:  # noqa: BLE001 -- reported below as a class left unbuilt
            failed += f"; without a link: {type(e).__name__}: {e}"[:200]
    if obj is None:
        unbuilt.append(failed)
    elif type(obj) in classes:
        built.setdefault(type(obj), obj)
for cls in classes:  # the classes that need nothing to be built
    if cls not in built:
        try:
            built[cls] = cls()
        except Exception:  # noqa: BLE001 -- a class that needs arguments
            pass
sys.stderr = sys.__stderr__

failures, taken = [], []
counts = {"wrong self": 0, "keyword self": 0, "class assigned": 0, "subclass assigned": 0,
          "setstate refused": 0, "setstate taken": 0}
sent_before = CountingLink.sent


def second_parameter(f):
    # The name of the parameter after self in f's declaration ("value" for a setter).
    (sig, *_), *_ = f.__nb_signature__
    found = re.match(r"def \w+\(self, (\*{0,2}\w+)", sig or "")
    return found.group(1).lstrip("*") if found else "value"


def name_of(cls):
    return rf"(?:[\w.]+\.)?{re.escape(cls.__name__)}"


def expect(what, call, words):
    try:
        got = call()
    except BaseException as e:  # every outcome is looked at
        text = f"{type(e).__name__}: {e}"
        if any(b in text for b in BAD) or type(e) is not TypeError or not words.fullmatch(str(e)):
            failures.append(f"{what}: {text[:300]}")
        return
    failures.append(f"{what} ran and gave {type(got).__name__}")


# A method or accessor given an object of a library class that is no instance of its class.
for cls in classes if PART == "self" else ():
    others = [o for c, o in built.items() if not isinstance(o, cls)]
    for name, raw in vars(cls).items():
        if isinstance(raw, property):
            calls = [(f, n) for f, n in ((raw.fget, 0), (raw.fset, 1)) if bound(f)]
        elif bound(raw):
            calls = [(raw, 0), (raw, 1)]
        else:
            continue
        owners = "|".join(name_of(c) for c in classes if vars(c).get(name) is raw)
        print(f"at {cls.__name__}.{name}", flush=True)  # where a signal would end the child
        for obj in others:
            # (a call of a shape the method's declaration does not take may be refused for its
            # shape first, as a def of it refuses it: "Device.sn() takes 1 positional argument")
            shape = re.escape(f"{getattr(raw, '__qualname__', cls.__qualname__ + '.' + name)}() ")
            words = re.compile(
                rf"descriptor '{re.escape(name)}' for '(?:{owners})' objects doesn't apply to "
                rf"a '{name_of(type(obj))}' object|{shape}.*",
                re.S,
            )
            for f, extra in calls:
                counts["wrong self"] += 1
                expect(
                    f"{cls.__name__}.{name}({type(obj).__name__}{', None' * extra})",
                    lambda: f(obj, *[None] * extra),
                    words,
                )
            if bound(raw):  # bound to the object as a method of its class would be
                counts["wrong self"] += 1
                expect(
                    f"{cls.__name__}.{name}.__get__({type(obj).__name__})()",
                    lambda: raw.__get__(obj, type(obj))(),
                    words,
                )
            # The object as the keyword `self` (which the binding library matches to the first
            # parameter), alone and with another argument by its declared name; through
            # functools.partial, by keyword and positionally.
            for f, extra in calls:
                more = {second_parameter(f): None} if extra else {}
                forms = {
                    "self=": lambda: f(self=obj, **more),
                    "partial(self=)": lambda: functools.partial(f, self=obj)(**more),
                    "partial(obj)": lambda: functools.partial(f, obj)(*[None] * extra),
                }
                for form, call in forms.items():
                    counts["keyword self"] += 1
                    expect(f"{cls.__name__}.{name} {form} {type(obj).__name__}", call, words)

# Every __setstate__ of a library class given a built object of its class, with the state the
# object gives: one that builds its object refuses it in Python's words (a TypeError, the object
# as it was); one that sets a built object's state takes it.
for cls, obj in built.items() if PART == "setstate" else ():
    setstate = inspect.getattr_static(type(obj), "__setstate__", None)
    if not bound(setstate):
        continue
    state = obj.__getstate__() if hasattr(obj, "__getstate__") else None
    before = repr(obj)
    try:
        setstate(obj, state)
    except TypeError as e:
        counts["setstate refused"] += 1
        text = str(e)
        if any(b in text for b in BAD) or not text.endswith(
            ".__setstate__() was given an object built already"
        ):
            failures.append(f"{cls.__name__}.__setstate__(built): {text[:300]}")
        if repr(obj) != before:
            failures.append(f"{cls.__name__}.__setstate__(built) changed the object")
    except BaseException as e:  # every outcome is looked at
        failures.append(f"{cls.__name__}.__setstate__(built): {type(e).__name__}: {e}"[:300])
    else:
        counts["setstate taken"] += 1
        taken.append(cls.__name__)

# An object's class assigned another library class; a script's subclass of its own, and back.
for cls, obj in built.items() if PART == "class" else ():
    for other in classes:
        if other is cls:
            continue
        counts["class assigned"] += 1
        words = re.compile(
            rf"__class__ assignment: '{name_of(other)}' object layout differs from "
            rf"'{name_of(cls)}'"
        )

        def assign():
            obj.__class__ = other

        expect(f"{cls.__name__} object's class = {other.__name__}", assign, words)
        if type(obj) is not cls:
            failures.append(f"{cls.__name__} object's class became {type(obj).__name__}")
            obj.__class__ = cls
    # (with no slot of its own: no instance dictionary added to one the class does not have)
    script = type("Script" + cls.__name__, (cls,), {"__slots__": ()})
    try:
        obj.__class__ = script
    except TypeError as e:  # the interpreter's own refusal (a class without instance dict)
        if "object layout differs" not in str(e) and "deallocator differs" not in str(e):
            failures.append(f"{cls.__name__} object's class = its script's subclass: {e}")
    else:
        counts["subclass assigned"] += 1
        taken.append(cls.__name__)
        obj.__class__ = cls
    if type(obj) is not cls:
        failures.append(f"{cls.__name__} object's class is {type(obj).__name__} at the end")

if CountingLink.sent != sent_before:
    failures.append(f"{CountingLink.sent - sent_before} commands were sent")
print(json.dumps({
    "failures": failures,
    "counts": counts,
    "built": sorted(c.__name__ for c in built),
    "classes": len(classes),
    "unbuilt": unbuilt,
    "taken": taken,
}))
"""


def walk(part, tmp_path):
    """Runs the walk's part in a child interpreter; gives what it found."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", WALK, part],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
        cwd=tmp_path,
    )
    # No signal, no sanitizer report (which ends the child with a status of its own and writes
    # on standard error), nothing else written there.
    assert done.returncode == 0, f"{done.stdout.splitlines()[-1:]}: {done.stderr[-3000:]}"
    assert done.stderr == ""
    found = json.loads(done.stdout.splitlines()[-1])
    assert found["failures"][:50] == [], f"{len(found['failures'])} failures"
    # Every device family's classes and models, the multi-panel cells' three models among them.
    assert set(DEVICES) <= set(found["built"]), found["unbuilt"]
    assert len(found["built"]) >= 30
    return found


def test_no_operation_runs_on_an_object_of_another_class(tmp_path):
    found = walk("self", tmp_path)
    assert found["counts"]["wrong self"] > 20000
    assert found["counts"]["keyword self"] > 40000


def test_a_setstate_that_builds_refuses_a_built_object_and_one_that_sets_state_takes_it(tmp_path):
    found = walk("setstate", tmp_path)
    # The devices' __setstate__ builds the device in place: each family's built device refuses.
    assert found["counts"]["setstate refused"] >= len(DEVICES)
    assert not set(DEVICES) & set(found["taken"])


def test_no_object_moves_to_another_library_class(tmp_path):
    found = walk("class", tmp_path)
    assert found["counts"]["class assigned"] >= len(found["built"]) * (found["classes"] - 1)
    # A script's subclass of the object's class is taken where the interpreter takes it: the
    # devices' classes and models, the links, the results among them.
    assert {"Device", "Strell", "QuinselCellEvb", "QuinselCellElite", "QuinselCellXelt",
            "RetType", "_TCPConn"} <= set(found["taken"])  # fmt: skip
    assert len(found["taken"]) >= 25


# ---- the rules of an object's class, one case at a time ------------------------------------


def cell(cls=QuinselCellEvb):
    from quelvor.QRNPublic import QRNDevType
    from sim.fuzzing import ScriptLink

    kinds = {
        QuinselCellEvb: QRNDevType.DEV_QUINSEL_CELL_EVB,
        QuinselCellXelt: QRNDevType.DEV_QUINSEL_CELL_XELT,
    }
    kind = next(k for c, k in kinds.items() if issubclass(cls, c))
    return cls("SN1", "127.0.0.2", kind, ScriptLink())


class ScriptEvb(QuinselCellEvb):
    pass


class OtherScriptEvb(QuinselCellEvb):
    pass


class ScriptXelt(QuinselCellXelt):
    pass


class SlottedEvb(QuinselCellEvb):
    __slots__ = ("extra",)


class Plain:
    pass


class OtherPlain:
    pass


class PlainChild(Plain):
    pass


LAYOUT = "__class__ assignment: '{}' object layout differs from '{}'"


@pytest.mark.parametrize(
    ("made", "to", "refusal"),
    [
        # Another core, in the interpreter's words (the new class first).
        (QuinselCellEvb, QuinselCellXelt, LAYOUT.format("QuinselCellXelt", "QuinselCellEvb")),
        (QuinselCellXelt, QuinselCellEvb, LAYOUT.format("QuinselCellEvb", "QuinselCellXelt")),
        (QuinselCellEvb, ScriptXelt, LAYOUT.format("ScriptXelt", "QuinselCellEvb")),
        (ScriptEvb, QuinselCellXelt, LAYOUT.format("QuinselCellXelt", "ScriptEvb")),
        (ScriptEvb, ScriptXelt, LAYOUT.format("ScriptXelt", "ScriptEvb")),
        # The family's bound class is another class of the library than its model's.
        (QuinselCellEvb, QuinselCell, r"__class__ assignment: '(?:[\w.]+\.)?QuinselCell' object "
         "layout differs from 'QuinselCellEvb'"),
        # The same core: a script's subclass of the object's class, back, and a sibling.
        (QuinselCellEvb, ScriptEvb, None),
        (ScriptEvb, QuinselCellEvb, None),
        (ScriptEvb, OtherScriptEvb, None),
        # The interpreter's own checks still follow.
        (QuinselCellEvb, SlottedEvb, LAYOUT.format("SlottedEvb", "QuinselCellEvb")),
        (QuinselCellEvb, Plain, LAYOUT.format("Plain", "QuinselCellEvb")),
    ],
)  # fmt: skip
def test_an_objects_class_moves_only_within_the_library_class_it_was_built_as(made, to, refusal):
    obj = cell(made)
    if refusal is None:
        obj.__class__ = to
        assert type(obj) is to and obj.__class__ is to
        obj.__class__ = made
        assert type(obj) is made
        return
    with pytest.raises(TypeError) as refused:
        obj.__class__ = to
    assert re.fullmatch(refusal, str(refused.value)), str(refused.value)
    assert type(obj) is made and obj.__class__ is made
    # Every way to the interpreter's attribute setting meets the same refusal.
    with pytest.raises(TypeError, match="layout differs"):
        object.__setattr__(obj, "__class__", to)
    with pytest.raises(TypeError, match="layout differs"):
        object.__dict__["__class__"].__set__(obj, to)
    assert type(obj) is made


@pytest.mark.parametrize(
    ("change", "refusal"),
    [
        (lambda obj: delattr(obj, "__class__"), "can't delete __class__ attribute"),
        (lambda obj: setattr(obj, "__class__", 1), "__class__ must be set to a class, not 'int' object"),
    ],
)  # fmt: skip
def test_other_class_assignments_keep_the_interpreters_words(change, refusal):
    obj = cell()
    with pytest.raises(TypeError) as refused:
        change(obj)
    assert str(refused.value) == refusal
    assert type(obj) is QuinselCellEvb


def test_objects_of_no_library_class_are_left_to_the_interpreter():
    obj = Plain()
    obj.__class__ = OtherPlain
    assert type(obj) is OtherPlain
    with pytest.raises(TypeError) as refused:
        obj.__class__ = QuinselCellEvb
    assert "QuinselCellEvb" in str(refused.value) and "OtherPlain" in str(refused.value)
    assert type(obj) is OtherPlain


class SubScriptEvb(ScriptEvb):
    pass


class SubScriptXelt(ScriptXelt):
    pass


OLD = "__bases__ assignment: '{}' derives from library class '{}'; its bases are fixed"
NEW = "__bases__ assignment: '{}' cannot derive from library class '{}'"


@pytest.mark.parametrize(
    ("cls", "bases", "refusal"),
    [
        # A library class among the old bases: the class and the library class it derives from
        # are named (never one class twice), whatever the new bases hold, the same included.
        (ScriptEvb, (QuinselCellXelt,), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (ScriptEvb, (ScriptXelt,), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (ScriptEvb, (QuinselCellEvb, QuinselCellXelt), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (ScriptXelt, (QuinselCellXelt, QuinselCellEvb), OLD.format("ScriptXelt", "QuinselCellXelt")),
        (ScriptEvb, (Plain, QuinselCellEvb), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (ScriptEvb, (QuinselCellEvb,), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (ScriptEvb, (Plain,), OLD.format("ScriptEvb", "QuinselCellEvb")),
        # ... through a subclass of a script's subclass;
        (SubScriptEvb, (QuinselCellXelt,), OLD.format("SubScriptEvb", "QuinselCellEvb")),
        (SubScriptEvb, (OtherPlain,), OLD.format("SubScriptEvb", "QuinselCellEvb")),
        # ... and the library's own classes, a model over its bound class, a root bound class.
        (QuinselCellEvb, (QuinselCellXelt,), OLD.format("QuinselCellEvb", "QuinselCell")),
        (Device, (Plain,), "__bases__ assignment: 'Device' is a library class; its bases are "
         "fixed"),
        # A library class among the new bases only: the class and the nearest library class of
        # the first new base that holds one, directly or through a script's subclasses.
        (PlainChild, (QuinselCellXelt,), NEW.format("PlainChild", "QuinselCellXelt")),
        (PlainChild, (ScriptXelt,), NEW.format("PlainChild", "QuinselCellXelt")),
        (PlainChild, (OtherPlain, SubScriptXelt), NEW.format("PlainChild", "QuinselCellXelt")),
        (PlainChild, (SubScriptEvb, QuinselCellXelt), NEW.format("PlainChild", "QuinselCellEvb")),
        # Tuples the interpreter would refuse itself are refused the same way for such a class.
        (ScriptEvb, (), OLD.format("ScriptEvb", "QuinselCellEvb")),
        (PlainChild, (1, QuinselCellXelt), NEW.format("PlainChild", "QuinselCellXelt")),
        # Classes of no library class are left to the interpreter.
        (PlainChild, (OtherPlain,), None),
    ],
)  # fmt: skip
def test_a_class_whose_bases_hold_a_library_class_keeps_them(cls, bases, refusal):
    sub = type("Sub" + cls.__name__, (cls,), {})  # its resolution order would change with cls's
    own, subs = cls.__bases__, sub.__mro__
    try:
        if refusal is None:
            cls.__bases__ = bases
            assert cls.__bases__ == bases
            return
        # Every way to the interpreter's setter meets the same refusal.
        for assign in (
            lambda: setattr(cls, "__bases__", bases),
            lambda: type.__dict__["__bases__"].__set__(cls, bases),
        ):
            with pytest.raises(TypeError) as refused:
                assign()
            assert str(refused.value) == refusal
        with pytest.raises(TypeError):  # (the metaclass's own setting is no type's)
            type.__setattr__(cls, "__bases__", bases)
        assert cls.__bases__ == own and sub.__mro__ == subs
    finally:
        if cls.__bases__ != own:  # (only a plain class's are ever changed)
            cls.__bases__ = own


@pytest.mark.parametrize(
    ("change", "refusal"),
    [
        (lambda cls: delattr(cls, "__bases__"),
         "cannot delete '__bases__' attribute of immutable type 'ScriptEvb'"),
        (lambda cls: setattr(cls, "__bases__", [QuinselCellEvb]),
         "can only assign tuple to ScriptEvb.__bases__, not list"),
    ],
)  # fmt: skip
def test_other_bases_assignments_keep_the_interpreters_words(change, refusal):
    with pytest.raises(TypeError) as refused:
        change(ScriptEvb)
    assert str(refused.value) == refusal
    assert ScriptEvb.__bases__ == (QuinselCellEvb,)


# ---- a class's bases, refused before anything is set or any script's code runs (in a child) --

BASES_CASES = r"""
import json, sys
from quelvor.qrndev.quadpanel import QuinselCell, QuinselCellEvb as Evb, QuinselCellXelt as Xelt

Meta = type(Evb)
calls, events = [], []


def hook(event, args):
    if event == "object.__setattr__" and args[1] in ("__class__", "__bases__"):
        events.append(args[1])


sys.addaudithook(hook)


class Plain:
    pass


class Other:
    pass


class OwnOrders(type):
    # (a script's metaclass with an mro() of its own)
    def mro(cls):
        calls.append("mro " + cls.__name__)
        return super().mro()


def names(*classes):
    return " | ".join(",".join(k.__name__ for k in c.__mro__[:6]) for c in classes)


def case(name, setup, action, state):
    ns = dict(globals())
    exec(setup, ns)
    before = str(eval(state, ns))
    del calls[:], events[:]
    try:
        exec(action, ns)
        outcome = "taken"
    except BaseException as e:  # every outcome is reported
        outcome = f"{type(e).__name__}: {e}"
    print(json.dumps([name, outcome, before, str(eval(state, ns)), list(calls), list(events)]))


case("a script's class to a sibling model", "class S(Evb): pass\nclass SS(S): pass",
     "S.__bases__ = (Xelt,)", "names(S, SS)")
case("two models as bases", "class S(Evb): pass", "S.__bases__ = (Evb, Xelt)", "names(S)")
case("two models as bases, the other first", "class S(Evb): pass", "S.__bases__ = (Xelt, Evb)",
     "names(S)")
case("a plain class above a model's script class", "class P(Plain): pass\nclass S(P, Evb): pass",
     "P.__bases__ = (Other,)", "names(P, S)")
case("a diamond below a plain class, a model's script class in it",
     "class P(Plain): pass\nclass Q1(P, Evb): pass\nclass Q2(P): pass\nclass R(Q1, Q2): pass",
     "P.__bases__ = (Other,)", "names(R)")
case("a chain of script classes, kept in order",
     "class P(Evb): pass\nclass Q(P): pass\nclass R(Q): pass",
     "P.__bases__ = (Plain, Evb)", "names(R)")
case("a script's metaclass of its own orders beside a model's script class",
     "class P(Plain): pass\nclass R(P, metaclass=OwnOrders): pass\nclass S(P, Evb): pass",
     "P.__bases__ = (Other,)", "names(R, S)")
# (no class of the library's metaclass has a script's mro(): it takes neither)
case("a metaclass derived from the library's", "", "class OwnMeta(Meta): pass", "0")
case("an mro() given to the library's metaclass", "", "Meta.mro = type.mro", "0")
case("a script's model class with a hostile __subclasses__",
     "class H(Evb):\n    @classmethod\n    def __subclasses__(cls): calls.append('subclasses'); "
     "return [1, b'x', None]\nclass HS(H): pass", "H.__bases__ = (Plain, Evb)", "names(H, HS)")
case("a plain class given a model's script class", "class P(Plain): pass\nclass X(Xelt): pass",
     "P.__bases__ = (X,)", "names(P)")
case("an order conflict below a model's script class",
     "class P(Evb): pass\nclass Q(Plain, P): pass", "P.__bases__ = (Plain, Evb)", "names(P, Q)")
"""

OLD_WORDS = "__bases__ assignment: '{}' derives from library class '{}'; its bases are fixed"


def test_bases_holding_a_library_class_are_refused_before_anything_is_set():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run([sys.executable, "-c", BASES_CASES], capture_output=True, text=True,
                          timeout=300, env=env)  # fmt: skip
    assert done.returncode == 0, f"{done.stdout[-2000:]}\n{done.stderr[-3000:]}"
    assert done.stderr == ""
    found = {row[0]: row[1:] for row in map(json.loads, done.stdout.splitlines())}

    def refused(name, words):
        outcome, before, after, calls, events = found[name]
        assert outcome == f"TypeError: {words}", name
        assert after == before, name  # nothing moved
        assert calls == [], name  # no mro() of a script's, no __subclasses__ called
        assert events == ["__bases__"], name  # the interpreter's audit event, once

    def taken(name, order):
        outcome, before, after, calls, events = found[name]
        assert outcome == "taken", name
        assert after == order, name
        assert events == ["__bases__"], name

    # The class and the library class it derives from, each named once: whatever the new bases,
    # a sibling model, two models in either order, the same library classes in order.
    for name, cls in [
        ("a script's class to a sibling model", "S"),
        ("two models as bases", "S"),
        ("two models as bases, the other first", "S"),
        ("an order conflict below a model's script class", "P"),
    ]:
        refused(name, OLD_WORDS.format(cls, "QuinselCellEvb"))
    refused("a chain of script classes, kept in order", OLD_WORDS.format("P", "QuinselCellEvb"))
    refused(
        "a script's model class with a hostile __subclasses__",
        OLD_WORDS.format("H", "QuinselCellEvb"),
    )
    refused(
        "a plain class given a model's script class",
        "__bases__ assignment: 'P' cannot derive from library class 'QuinselCellXelt'",
    )
    # A plain class's bases go to the interpreter, below it a model's script class keeps its
    # library classes in order.
    taken(
        "a plain class above a model's script class",
        "P,Other,object | S,P,Other,QuinselCellEvb,QuinselCell,Strell",
    )
    taken(
        "a diamond below a plain class, a model's script class in it",
        "R,Q1,Q2,P,Other,QuinselCellEvb",
    )
    # A script's metaclass with orders of its own holds no library class: its mro() is the
    # interpreter's to call, once.
    taken(
        "a script's metaclass of its own orders beside a model's script class",
        "R,P,Other,object | S,P,Other,QuinselCellEvb,QuinselCell,Strell",
    )
    assert found["a script's metaclass of its own orders beside a model's script class"][3] == [
        "mro R"
    ]
    assert found["a metaclass derived from the library's"][0] == (
        "TypeError: type 'nanobind.nb_type' is not an acceptable base type"
    )
    assert found["an mro() given to the library's metaclass"][0] == (
        "TypeError: cannot set 'mro' attribute of immutable type 'nanobind.nb_type'"
    )
