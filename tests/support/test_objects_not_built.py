"""Every bound call on an object it cannot use. For each class of the extension (every device
family and model among them): each field's getter and setter and each operation called on an
object whose construction never ran (a script's subclass whose __init__ skips the library's, and
the class's __new__ alone) raises the RuntimeError that says the constructor was not run; called
with an object of another class as self it is refused as the interpreter refuses a descriptor
given such an object. No error text is the C++ library's or the binding library's, and nothing
is written on standard error. Run in a child interpreter, whose standard error is read whole."""

import json
import os
import subprocess
import sys

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WALK = r"""
import inspect, json, re, sys, types
import quelvor._native as native
from quelvor.qrndev.device import Device
from sim.library_classes import bound, library_classes

OWN_OBJECT = {"__init__", "__setstate__", "__del__"}  # they take an object not built as theirs


def makers(cls):
    # A script's subclass whose __init__ skips the library's, and the class's __new__ alone.
    forgot = type("Forgot" + cls.__name__, (cls,), {"__init__": lambda self, *a, **k: None})
    return [
        (
            f"{forgot.__name__}()",
            forgot,
            f"{forgot.__qualname__}.__init__() did not call {cls.__qualname__}.__init__()",
        ),
        (
            f"{cls.__name__}.__new__()",
            lambda: cls.__new__(cls),
            f"{cls.__qualname__}.__init__() was not called",
        ),
    ]


failures, counts = [], {"unbuilt": 0, "wrong self": 0}
BAD = ("std::", "incompatible function arguments", "nanobind", "nb_")


def look(what, call, expect):
    try:
        call()
    except BaseException as e:  # every refusal is looked at
        text = f"{type(e).__name__}: {e}"
        if any(b in text for b in BAD) or not expect(e):
            failures.append(f"{what}: {text[:300]}")
        return True
    return False


classes = library_classes()
for cls in classes:
    members = []
    for name in dir(cls):
        try:
            raw = inspect.getattr_static(cls, name)
        except AttributeError:
            continue
        if isinstance(raw, property) or (bound(raw) and name not in OWN_OBJECT):
            members.append((name, raw))
        elif type(raw) in classes and hasattr(type(raw), "__get__"):
            members.append((name, raw))  # a descriptor of the library's (a field, an entry)
    for made, make, words in makers(cls):
        refused = lambda e: type(e) is RuntimeError and str(e) == words  # noqa: E731
        for name, raw in members:
            counts["unbuilt"] += 1
            if isinstance(raw, property):
                if bound(raw.fget) and not look(
                    f"{made}.{name}", lambda: getattr(make(), name), refused
                ):
                    failures.append(f"{made}.{name} was read")
                if bound(raw.fset) and not look(
                    f"{made}.{name} = None", lambda: setattr(make(), name, None), refused
                ):
                    failures.append(f"{made}.{name} was set")
                continue
            if not bound(raw):  # read, and called when it gives something callable
                if not look(f"{made}.{name}", lambda: getattr(make(), name)(), refused):
                    failures.append(f"{made}.{name}() ran")
                if hasattr(type(raw), "__set__") and not look(
                    f"{made}.{name} = None", lambda: setattr(make(), name, None), refused
                ):
                    failures.append(f"{made}.{name} was set")
                continue
            for args in ((), (None,)):
                if not look(f"{made}.{name}{args}", lambda: raw(make(), *args), refused):
                    failures.append(f"{made}.{name}{args} ran")
        obj = make()
        if callable(obj):
            counts["unbuilt"] += 1
            if not look(f"{made}()", obj, refused):
                failures.append(f"{made}() ran")
    # An object of another class as self: the interpreter's refusal of a descriptor.
    for name, raw in vars(cls).items():
        owners = [c.__name__ for c in classes if vars(c).get(name) is raw]
        words = re.compile(
            rf"descriptor '{re.escape(name)}' for '(?:[\w.]+\.)?({'|'.join(owners)})' objects "
            r"doesn't apply to a 'int' object"
        )
        # (a call of a shape the method's declaration does not take is refused for its shape
        # first, as a def of it refuses it: "Device.sn() takes 1 positional argument ...")
        shape = f"{getattr(raw, '__qualname__', '')}() "
        python = lambda e: type(e) is TypeError and (  # noqa: E731
            words.fullmatch(str(e)) or str(e).startswith(shape)
        )
        if isinstance(raw, property):
            for accessor, args in ((raw.fget, (1,)), (raw.fset, (1, None))):
                if bound(accessor):
                    counts["wrong self"] += 1
                    if not look(f"{cls.__name__}.{name} given 1", lambda: accessor(*args), python):
                        failures.append(f"{cls.__name__}.{name} took 1 as its object")
        elif bound(raw):
            for args in ((1,), (1, None)):
                counts["wrong self"] += 1
                look(f"{cls.__name__}.{name}{args}", lambda: raw(*args), python)

devices = {c.__name__ for c in classes if issubclass(c, Device)}
print(json.dumps({"failures": failures, "counts": counts, "devices": sorted(devices)}))
"""


def test_every_bound_call_refuses_an_object_it_cannot_use_in_a_scripts_words():
    # The child finds the test helpers and whatever this interpreter finds (entries of sys.path
    # may be path objects).
    child_path = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", WALK],
        capture_output=True,
        text=True,
        timeout=600,
        env=dict(os.environ, PYTHONPATH=child_path),
    )
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr == ""
    found = json.loads(done.stdout)
    assert found["failures"] == []
    assert found["counts"]["unbuilt"] > 5000 and found["counts"]["wrong self"] > 1000
    # Every family's device class and model, the base among them.
    assert {"Device", "Strell", "StrellLite28A", "Tavlo", "QuinselCell", "RISController"} <= set(
        found["devices"]
    )
    assert len(found["devices"]) >= 25
