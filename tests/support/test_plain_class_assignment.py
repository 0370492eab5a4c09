"""Loading the library leaves plain Python's `__class__` and `__bases__` assignment as the
interpreter has it. A table of plain cases (plain classes, `__slots__`, built-in subclasses,
modules, metaclasses, classes that define `__subclasses__` in every hostile way, `mro()`
overrides, `__mro_entries__`, deletion, values that are no tuple, cycles, layout and order
conflicts) runs in two child interpreters, one with the library loaded first: each case ends
alike in both (taken, or refused in the same words), with the classes left alike, the same
audit events of the assignment, and the same calls of a script's `__subclasses__`, `mro()` and
`__init_subclass__` (none of them made by the guard). No signal, nothing on standard error."""

import json
import os
import subprocess
import sys

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What every case starts from (made anew for each case).
PRELUDE = r'''
import abc, collections, enum, sys, types, typing
calls = []

def names(*classes):
    return " | ".join(",".join(k.__name__ for k in c.__mro__) for c in classes)

class A: pass
class B: pass
class Z: pass
class AB(A, B): pass
class S1: __slots__ = ("x",)
class S2: __slots__ = ("x",)
class S3: __slots__ = ("y",)
class SW: __slots__ = ("__weakref__",)
class SD: __slots__ = ("__dict__",)
class NoSlots: __slots__ = ()
class I1(int): pass
class I2(int): pass
class F1(float): pass
class F2(float): pass
class T1(tuple): pass
class T2(tuple): pass
class L1(list): pass
class L2(list): pass
class D1(dict): pass
class D1S(dict): __slots__ = ("k",)
class E1(Exception): pass
class E2(Exception): pass
class VE(ValueError): pass
class KE(KeyError): pass
class MT1(types.ModuleType): pass
class MT2(types.ModuleType): pass
class M1(type): pass
class M2(type): pass

class Recording(type):
    """A metaclass whose own mro() the interpreter calls: it records each call."""
    def mro(cls):
        calls.append("mro " + cls.__name__)
        return super().mro()

class Reversed(type):
    def mro(cls):
        calls.append("mro " + cls.__name__)
        order = super().mro()
        return [order[0]] + order[1:-1][::-1] + [order[-1]]

class Counting:
    def __init_subclass__(cls, **kw):
        calls.append("init_subclass " + cls.__name__)
        super().__init_subclass__(**kw)
'''

# Ways a class defines `__subclasses__` (which the interpreter never calls when it assigns).
HOSTILE = {
    "numbers": "    def __subclasses__(self=None): calls.append('subclasses'); return [1, 2, 3]\n"
    "    __subclasses__ = classmethod(__subclasses__)\n",
    "bytes": "    @classmethod\n"
    "    def __subclasses__(cls): calls.append('subclasses'); return b'\\x00' * 64\n",
    "number": "    @classmethod\n"
    "    def __subclasses__(cls): calls.append('subclasses'); return 12345\n",
    "non-classes": "    @classmethod\n"
    "    def __subclasses__(cls): calls.append('subclasses'); return [object(), 'A', None]\n",
    "new classes": "    @classmethod\n"
    "    def __subclasses__(cls):\n"
    "        calls.append('subclasses')\n"
    "        return [type('Fresh', (cls,), {})]\n",
    "raising": "    @classmethod\n"
    "    def __subclasses__(cls): calls.append('subclasses'); raise RuntimeError('no list')\n",
    "plain method": "    def __subclasses__(self): calls.append('subclasses'); return []\n",
    "attribute": "    __subclasses__ = 7\n",
    "static": "    @staticmethod\n"
    "    def __subclasses__(): calls.append('subclasses'); return [int]\n",
    "property": "    __subclasses__ = property(lambda self: 1 / 0)\n",
}

# Assignments made to a class H decorated in each hostile way, with a subclass of it.
HOSTILE_ACTIONS = {
    "new bases": ("H.__bases__ = (B,)", "names(H, HSub)"),
    "same bases": ("H.__bases__ = H.__bases__", "names(H, HSub)"),
    "two bases": ("H.__bases__ = (A, B)", "names(H, HSub)"),
    "layout": ("H.__bases__ = (S1,)", "names(H, HSub)"),
    "cycle": ("H.__bases__ = (HSub,)", "names(H, HSub)"),
    "object of it": ("o = HSub(); o.__class__ = B; r = type(o).__name__", "r"),
    "object to it": ("o = A(); o.__class__ = HSub; r = type(o).__name__", "r"),
}


def hostile_cases():
    cases = []
    for how, body in HOSTILE.items():
        setup = f"class H(A):\n{body}class HSub(H): pass\n"
        for what, (action, state) in HOSTILE_ACTIONS.items():
            cases.append((f"__subclasses__ {how}: {what}", setup, action, state))
        # The same defined on the metaclass.
        meta = f"class HM(type):\n{body}class H(A, metaclass=HM): pass\nclass HSub(H): pass\n"
        cases.append(
            (
                f"metaclass __subclasses__ {how}: new bases",
                meta,
                "H.__bases__ = (B,)",
                "names(H, HSub)",
            )
        )
    return cases


# (name, setup, action, the state looked at after)
CASES = [
    # ---- __class__ of an object ----
    ("object to another plain class", "o = A()", "o.__class__ = B", "type(o).__name__"),
    ("object to a subclass", "o = A()", "o.__class__ = AB", "type(o).__name__"),
    ("object to a base", "o = AB()", "o.__class__ = A", "type(o).__name__"),
    ("object keeps its dict", "o = A(); o.x = 1", "o.__class__ = B", "(type(o).__name__, o.x)"),
    ("same slots", "o = S1()", "o.__class__ = S2", "type(o).__name__"),
    ("other slots", "o = S1()", "o.__class__ = S3", "type(o).__name__"),
    ("slots to dict", "o = S1()", "o.__class__ = A", "type(o).__name__"),
    ("dict to no slots", "o = A()", "o.__class__ = NoSlots", "type(o).__name__"),
    ("weakref slot", "o = SW()", "o.__class__ = A", "type(o).__name__"),
    ("dict slot", "o = SD()", "o.__class__ = A", "type(o).__name__"),
    ("to a built-in class", "o = A()", "o.__class__ = int", "type(o).__name__"),
    ("from a built-in class", "o = 5", "o.__class__ = I1", "type(o).__name__"),
    ("int subclasses", "o = I1(3)", "o.__class__ = I2", "(type(o).__name__, o)"),
    ("float subclasses", "o = F1(2.5)", "o.__class__ = F2", "(type(o).__name__, o)"),
    ("int to float subclass", "o = I1(3)", "o.__class__ = F1", "type(o).__name__"),
    ("tuple subclasses", "o = T1((1, 2))", "o.__class__ = T2", "(type(o).__name__, o)"),
    ("list subclasses", "o = L1([1])", "o.__class__ = L2", "(type(o).__name__, o)"),
    ("list subclass to plain", "o = L1()", "o.__class__ = A", "type(o).__name__"),
    ("dict subclass with slots", "o = D1()", "o.__class__ = D1S", "type(o).__name__"),
    ("exception subclasses", "o = E1('x')", "o.__class__ = E2", "(type(o).__name__, str(o))"),
    ("exception to other built-in base", "o = VE('x')", "o.__class__ = KE", "type(o).__name__"),
    (
        "module to a module subclass",
        "o = types.ModuleType('m')",
        "o.__class__ = MT1",
        "type(o).__name__",
    ),
    ("module subclasses", "o = MT1('m')", "o.__class__ = MT2", "type(o).__name__"),
    ("module subclass back", "o = MT1('m')", "o.__class__ = types.ModuleType", "type(o).__name__"),
    (
        "a module in sys.modules",
        "o = types.ModuleType('qmod'); sys.modules['qmod'] = o",
        "o.__class__ = MT1; del sys.modules['qmod']",
        "type(o).__name__",
    ),
    ("module to plain", "o = types.ModuleType('m')", "o.__class__ = A", "type(o).__name__"),
    ("plain to module", "o = A()", "o.__class__ = MT1", "type(o).__name__"),
    ("deletion", "o = A()", "del o.__class__", "type(o).__name__"),
    ("a number", "o = A()", "o.__class__ = 1", "type(o).__name__"),
    ("None", "o = A()", "o.__class__ = None", "type(o).__name__"),
    ("a metaclass", "o = A()", "o.__class__ = type", "type(o).__name__"),
    (
        "by object.__setattr__",
        "o = A()",
        "object.__setattr__(o, '__class__', B)",
        "type(o).__name__",
    ),
    (
        "by the descriptor",
        "o = A()",
        "object.__dict__['__class__'].__set__(o, B)",
        "type(o).__name__",
    ),
    (
        "by the descriptor, deletion",
        "o = A()",
        "object.__dict__['__class__'].__delete__(o)",
        "type(o).__name__",
    ),
    ("to an ABC", "class X(abc.ABC): pass\no = A()", "o.__class__ = X", "type(o).__name__"),
    (
        "enum member",
        "class C1(enum.Enum): a = 1\nclass C2(enum.Enum): b = 2\no = C1.a",
        "o.__class__ = C2",
        "type(o).__name__",
    ),
    (
        "a class's own __setattr__",
        "class G:\n    def __setattr__(self, k, v): raise AttributeError('no ' + k)\no = G()",
        "o.__class__ = A",
        "type(o).__name__",
    ),
    (
        "a __class__ property",
        "class P:\n    __class__ = property(lambda s: A, lambda s, v: calls.append('set'))\no = P()",
        "o.__class__ = B",
        "type(o).__name__",
    ),
    (
        "a class's metaclass to another",
        "class C(metaclass=M1): pass",
        "C.__class__ = M2",
        "type(C).__name__",
    ),
    (
        "a class's metaclass to type",
        "class C(metaclass=M1): pass",
        "C.__class__ = type",
        "type(C).__name__",
    ),
    ("a plain class's metaclass", "class C: pass", "C.__class__ = M1", "type(C).__name__"),
    (
        "a class's metaclass to ABCMeta",
        "class C(metaclass=M1): pass",
        "C.__class__ = abc.ABCMeta",
        "type(C).__name__",
    ),
    (
        "to a class with a recording metaclass",
        "class R(metaclass=Recording): pass\no = A()",
        "o.__class__ = R",
        "type(o).__name__",
    ),
    (
        "object of a class with __subclasses__ numbers",
        "class H(A):\n    __subclasses__ = classmethod(lambda c: [1, 2])\no = H()",
        "o.__class__ = B",
        "type(o).__name__",
    ),
    # ---- __bases__ of a class ----
    ("new base", "class C(A): pass", "C.__bases__ = (B,)", "names(C)"),
    ("two bases", "class C(A): pass", "C.__bases__ = (A, B)", "names(C)"),
    ("bases swapped", "class C(A, B): pass", "C.__bases__ = (B, A)", "names(C)"),
    ("same bases", "class C(A, B): pass", "C.__bases__ = C.__bases__", "names(C)"),
    ("object alone", "class C(A): pass", "C.__bases__ = (object,)", "names(C)"),
    ("object first", "class C(A): pass", "C.__bases__ = (object, A)", "names(C)"),
    ("object last", "class C(A): pass", "C.__bases__ = (A, object)", "names(C)"),
    ("empty tuple", "class C(A): pass", "C.__bases__ = ()", "names(C)"),
    ("a list", "class C(A): pass", "C.__bases__ = [B]", "names(C)"),
    ("a class alone", "class C(A): pass", "C.__bases__ = B", "names(C)"),
    (
        "a tuple subclass",
        "class C(A): pass\nclass TT(tuple): pass",
        "C.__bases__ = TT((B,))",
        "names(C)",
    ),
    ("a number in the tuple", "class C(A): pass", "C.__bases__ = (1,)", "names(C)"),
    ("None in the tuple", "class C(A): pass", "C.__bases__ = (B, None)", "names(C)"),
    ("an alias in the tuple", "class C(A): pass", "C.__bases__ = (list[int],)", "names(C)"),
    (
        "an object with __mro_entries__",
        "class C(A): pass\nclass Entry:\n    def __mro_entries__(self, bases): return (B,)",
        "C.__bases__ = (Entry(),)",
        "names(C)",
    ),
    (
        "a class made with __mro_entries__",
        "class Entry:\n    def __mro_entries__(self, bases): calls.append('entries'); return (B,)\n"
        "class C(A, Entry()): pass",
        "C.__bases__ = (A,)",
        "names(C)",
    ),
    ("deletion of bases", "class C(A): pass", "del C.__bases__", "names(C)"),
    ("a built-in class's bases", "", "int.__bases__ = (object,)", "names(int)"),
    ("object's bases", "", "object.__bases__ = (A,)", "names(object)"),
    ("a class its own base", "class C(A): pass", "C.__bases__ = (C,)", "names(C)"),
    ("a cycle", "class C(A): pass", "A.__bases__ = (C,)", "names(A, C)"),
    (
        "a cycle further down",
        "class C(A): pass\nclass CC(C): pass",
        "A.__bases__ = (B, CC)",
        "names(A, C, CC)",
    ),
    ("a base twice", "class C(A): pass", "C.__bases__ = (B, B)", "names(C)"),
    ("an order conflict", "class C(A): pass", "C.__bases__ = (A, AB)", "names(C)"),
    (
        "a subclass's order conflict",
        "class P(A): pass\nclass Q(B, P): pass",
        "P.__bases__ = (B,)",
        "names(P, Q)",
    ),
    (
        "a subclass's order conflict, two steps",
        "class P(A): pass\nclass Q(P): pass\nclass R(Z, Q): pass",
        "P.__bases__ = (Z,)",
        "names(P, Q, R)",
    ),
    ("slots: the same", "class C(S1): pass", "C.__bases__ = (S2,)", "names(C)"),
    ("slots: others", "class C(S1): pass", "C.__bases__ = (S3,)", "names(C)"),
    ("slots to plain", "class C(S1): pass", "C.__bases__ = (A,)", "names(C)"),
    ("plain to slots", "class C(A): pass", "C.__bases__ = (S1,)", "names(C)"),
    ("lay-out conflict", "class C(A): pass", "C.__bases__ = (S1, S3)", "names(C)"),
    ("lay-out conflict of built-ins", "class C(I1): pass", "C.__bases__ = (I1, L1)", "names(C)"),
    ("int to int subclass", "class C(I1): pass", "C.__bases__ = (I2,)", "names(C)"),
    ("int to float", "class C(I1): pass", "C.__bases__ = (F1,)", "names(C)"),
    ("plain to int", "class C(A): pass", "C.__bases__ = (int,)", "names(C)"),
    ("exception bases", "class C(E1): pass", "C.__bases__ = (E2,)", "names(C)"),
    ("exception to other built-in", "class C(VE): pass", "C.__bases__ = (KE,)", "names(C)"),
    ("not a base type", "class C(A): pass", "C.__bases__ = (bool,)", "names(C)"),
    ("module subclass bases", "class C(MT1): pass", "C.__bases__ = (MT2,)", "names(C)"),
    ("module subclass to plain", "class C(MT1): pass", "C.__bases__ = (A,)", "names(C)"),
    ("weakref slot bases", "class C(SW): pass", "C.__bases__ = (A,)", "names(C)"),
    ("no-slots bases", "class C(NoSlots): pass", "C.__bases__ = (A,)", "names(C)"),
    ("ABC bases", "class X(abc.ABC): pass\nclass C(X): pass", "C.__bases__ = (B, X)", "names(C)"),
    ("an ABC's bases to plain", "class X(abc.ABC): pass", "X.__bases__ = (A,)", "names(X)"),
    (
        "typing.Generic",
        "T = typing.TypeVar('T')\nclass G(typing.Generic[T]): pass",
        "G.__bases__ = (A, typing.Generic)",
        "names(G)",
    ),
    (
        "a NamedTuple's bases",
        "class N(typing.NamedTuple):\n    a: int",
        "N.__bases__ = (T1,)",
        "names(N)",
    ),
    ("an enum's bases", "class C1(enum.Enum): a = 1", "C1.__bases__ = (enum.Flag,)", "names(C1)"),
    ("a metaclass's bases", "", "M1.__bases__ = (M2,)", "names(M1)"),
    ("a metaclass to ABCMeta", "", "M1.__bases__ = (abc.ABCMeta,)", "names(M1)"),
    (
        "a class of another metaclass as base",
        "class C(A): pass\nclass X(metaclass=M1): pass",
        "C.__bases__ = (X,)",
        "(names(C), type(C).__name__)",
    ),
    (
        "by type.__setattr__",
        "class C(A): pass",
        "type.__setattr__(C, '__bases__', (B,))",
        "names(C)",
    ),
    (
        "bases by the descriptor",
        "class C(A): pass",
        "type.__dict__['__bases__'].__set__(C, (B,))",
        "names(C)",
    ),
    (
        "bases by the descriptor, deletion",
        "class C(A): pass",
        "type.__dict__['__bases__'].__delete__(C)",
        "names(C)",
    ),
    (
        "a metaclass's own __setattr__",
        "class G(type):\n    def __setattr__(c, k, v): calls.append('set ' + k)\n"
        "class C(A, metaclass=G): pass",
        "C.__bases__ = (B,)",
        "names(C)",
    ),
    (
        "__init_subclass__ not called",
        "class C(Counting): pass\nclass CC(C): pass",
        "C.__bases__ = (Counting, A)",
        "names(C, CC)",
    ),
    (
        "a diamond below",
        "class P(A): pass\nclass Q1(P): pass\nclass Q2(P): pass\nclass R(Q1, Q2): pass",
        "P.__bases__ = (B,)",
        "names(P, Q1, Q2, R)",
    ),
    (
        "a diamond below with another base",
        "class P(A): pass\nclass Q1(P, Z): pass\nclass Q2(P): pass\nclass R(Q1, Q2): pass",
        "P.__bases__ = (Z,)",
        "names(P, Q1, Q2, R)",
    ),
    (
        "a deep chain below",
        "class P(A): pass\nchain = [P]\nfor i in range(60): chain.append(type(f'K{i}', (chain[-1],), {}))",
        "P.__bases__ = (B,)",
        "names(chain[-1])",
    ),
    (
        "many subclasses",
        "class P(A): pass\nkids = [type(f'K{i}', (P,), {}) for i in range(300)]",
        "P.__bases__ = (B,)",
        "names(kids[0], kids[-1])",
    ),
    (
        "a subclass gone",
        "import gc\nclass P(A): pass\nclass Q(P): pass\ndel Q\ngc.collect()",
        "P.__bases__ = (B,)",
        "(names(P), len(P.__subclasses__()))",
    ),
    (
        "a recording metaclass's mro",
        "class R(A, metaclass=Recording): pass\nclass RS(R): pass",
        "R.__bases__ = (B,)",
        "names(R, RS)",
    ),
    (
        "a recording metaclass below a plain class",
        "class P(A): pass\nclass R(P, metaclass=Recording): pass",
        "P.__bases__ = (B,)",
        "names(P, R)",
    ),
    (
        "a reversing mro",
        "class R(A, B, metaclass=Reversed): pass",
        "R.__bases__ = (B, A, Z)",
        "names(R)",
    ),
    (
        "mro() gives a non-class",
        "class Bad(type):\n    def mro(c):\n        return [c, 1, object] if c.__dict__.get('ready') "
        "else super().mro()\nclass R(A, metaclass=Bad): pass\nR.ready = True",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "mro() raises",
        "class Bad(type):\n    def mro(c):\n"
        "        if c.__dict__.get('ready'): raise LookupError('no order')\n"
        "        return super().mro()\n"
        "class R(A, metaclass=Bad): pass\nR.ready = True",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "mro() gives an unsuitable layout",
        "class Bad(type):\n    def mro(c):\n        return [c, S1, object] if c.__dict__.get('ready') "
        "else super().mro()\nclass R(A, metaclass=Bad): pass\nR.ready = True",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "mro() gives no sequence",
        "class Bad(type):\n    def mro(c):\n        return 5 if c.__dict__.get('ready') "
        "else super().mro()\nclass R(A, metaclass=Bad): pass\nR.ready = True",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "mro() gives nothing",
        "class Bad(type):\n    def mro(c):\n        return [] if c.__dict__.get('ready') "
        "else super().mro()\nclass R(A, metaclass=Bad): pass\nR.ready = True",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "mro() assigns bases itself",
        "class Bad(type):\n    def mro(c):\n        if c.__dict__.get('ready') and c.__name__ == 'RS':\n"
        "            c.ready = False; c.__bases__ = (Z,)\n        return super().mro()\n"
        "class R(A, metaclass=Bad): pass\nclass RS(R): pass\nRS.ready = True",
        "R.__bases__ = (B,)",
        "names(R, RS)",
    ),
    (
        "an mro attribute on the metaclass",
        "class Odd(type): pass\nclass R(A, metaclass=Odd): pass\nOdd.mro = 5",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "type.mro given as the metaclass's own",
        "class Same(type):\n    mro = type.mro\nclass R(A, metaclass=Same): pass",
        "R.__bases__ = (B,)",
        "names(R)",
    ),
    (
        "an audit hook that raises",
        "armed = []\ndef hook(ev, args):\n    if armed and ev == 'object.__setattr__': "
        "raise PermissionError('audited')\nsys.addaudithook(hook)\nclass C(A): pass\narmed.append(1)",
        "try:\n    C.__bases__ = (B,)\nfinally:\n    armed.clear()",
        "names(C)",
    ),
]

CASES += hostile_cases()

RUN = r"""
import json, sys
side = sys.argv[1]
if side == "library":
    import quelvor._native  # noqa: F401 -- the guard, in front of the interpreter's setters
events = []


def hook(event, args):
    if event == "object.__setattr__" and args[1] in ("__class__", "__bases__"):
        events.append(args[1])


sys.addaudithook(hook)
PRELUDE, CASES = json.loads(sys.stdin.read())
for name, setup, action, state in CASES:
    ns = {}
    exec(PRELUDE + setup, ns)
    events.clear()
    del ns["calls"][:]
    try:
        exec(action, ns)
        outcome = "taken"
    except BaseException as e:  # every outcome is compared
        outcome = f"{type(e).__name__}: {e}"
    try:
        state_after = str(eval(state, ns))
    except BaseException as e:  # every outcome is compared
        state_after = f"{type(e).__name__}: {e}"
    print(json.dumps([name, outcome, state_after, list(events), list(ns["calls"])]), flush=True)
if side == "library":
    # (the guard stands: a script's class of one model is not moved to another's)
    from quelvor.qrndev.quadpanel import QuinselCellEvb, QuinselCellXelt
    class Script(QuinselCellEvb): pass
    try:
        Script.__bases__ = (QuinselCellXelt,)
        print(json.dumps(["guard", "taken"]))
    except TypeError as e:
        print(json.dumps(["guard", str(e)]))
"""


def run(side):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", RUN, side],
        input=json.dumps([PRELUDE, CASES]),
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    last = lines[-1][0] if lines else "(none)"
    assert done.returncode == 0, (
        f"{side}: ended {done.returncode} after {last}: {done.stderr[-3000:]}"
    )
    assert done.stderr == ""
    return lines


def test_plain_assignments_end_alike_with_and_without_the_library():
    assert len(CASES) >= 100
    assert len({c[0] for c in CASES}) == len(CASES)
    plain = run("plain")
    library = run("library")
    assert library[-1] == [
        "guard",
        "__bases__ assignment: 'Script' derives from library class 'QuinselCellEvb'; its bases "
        "are fixed",
    ]
    library = library[:-1]
    assert [row[0] for row in plain] == [c[0] for c in CASES]
    differing = [(p, lib) for p, lib in zip(plain, library, strict=True) if p != lib]
    assert differing == []
    # The table holds both kinds: assignments taken and refused, in several words.
    outcomes = {row[0]: row[1] for row in plain}
    assert sum(o == "taken" for o in outcomes.values()) >= 30
    assert len({o for o in outcomes.values() if o != "taken"}) >= 25
    # The interpreter itself never calls a class's __subclasses__ when it assigns, nor
    # __init_subclass__; a script's mro() it calls once a class.
    by_name = {row[0]: row for row in plain}
    assert all(by_name[n][4] == [] for n in by_name if "__subclasses__" in n)
    assert by_name["__init_subclass__ not called"][4] == []
    assert by_name["a recording metaclass's mro"][4] == ["mro R", "mro RS"]
    assert by_name["a recording metaclass below a plain class"][4] == ["mro R"]
