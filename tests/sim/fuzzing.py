"""A fuzz pass over the package's whole Python surface, run in child interpreters.

Every public and underscore operation of the package's classes and of its modules is called
with arguments drawn from a table of hostile kinds (HOSTILE): objects whose conversion methods
empty the container being read (by each of READ_HOOKS and more), lists that hold themselves,
nesting a million levels deep, huge and negative numbers, NaN, lone surrogates, bytes, numpy
scalars, objects whose methods raise, ... The other arguments of a call are plain values of
their declared types, so that the call gets past them to the hostile one. The objects are made
without hardware: devices on a script's connection whose replies the pass picks (plain ones,
hostile ones, answers that are no result), Strell boxes with script table managers that answer
hostile data, script subclasses whose overrides answer hostile values, devices in web mode
whose callback answers as the script's connection does, the table managers,
records, the link service and the service with a device in its list. Settable attributes
(fields of the objects, the constants module's limits) get hostile values, after which
operations of the object run.

Every call must end with a Python exception or a result. A child announces each call on a pipe
before it makes it; a child that dies by a signal names the call that killed it, and a new child
goes on after it. Call i of a pass draws its operation and its arguments from
random.Random(f"{seed}:{i}") (the first len(operations) calls sweep every operation once), so a
finding is replayed with

    python -m sim.fuzzing --replay SEED I        (from the tests folder)

The children run with PYTHONMALLOC=debug (freed memory is overwritten, so an item read after it
was freed shows at once) in a network namespace of their own where one can be made (root, or
user namespaces), in a scratch folder; the library's clock runs at a hundredth.

`run_pass` (tests/support/test_fuzz_surface.py runs a bounded pass, tools/fuzz_surface.py the
long one) starts the children and gathers what they report: crashes (a signal), exits that no
operation specifies, calls that hung, and exceptions that show the C++ layer instead of a Python
kind a script can act on (LEAKED).
"""

from __future__ import annotations

import argparse
import ast
import collections
import importlib
import math
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from decimal import Decimal
from fractions import Fraction

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# ---- the hostile kinds ----------------------------------------------------------------------


class FuzzError(Exception):
    """Raised by the hostile objects' methods."""


class FuzzInterrupt(BaseException):
    """A BaseException a hostile method raises (stands for KeyboardInterrupt)."""


def _item_at(k):
    if isinstance(k, int) and not 0 <= k < 4:
        raise IndexError(k)
    return 1.0


# The methods the interpreter runs while a container's items are read, and what each answers
# when it empties nothing: an item stands for the number 1 and the text "1".
HOOKS = {
    "__float__": lambda self: 1.0,
    "__index__": lambda self: 1,
    "__int__": lambda self: 1,
    "__str__": lambda self: "1",
    "__repr__": lambda self: "1",
    "__iter__": lambda self: iter([1.0, 1.0, 1.0, 1.0]),
    "__len__": lambda self: 4,
    "__getitem__": lambda self, k: _item_at(k),
    "__eq__": lambda self, other: other is self,
    "__hash__": lambda self: 1,
    "__bool__": lambda self: True,
    "__lt__": lambda self, other: False,
    "__fspath__": lambda self: "x",
}

# The hooks by which the tests empty a list being read, one by one.
READ_HOOKS = ["__float__", "__index__", "__str__", "__iter__", "__eq__", "__len__", "__getitem__"]


def _emptying(name, plain):
    def method(self, *args):
        targets, self._targets = self._targets, []
        for t in targets:
            t.clear()
        return plain(self, *args)

    method.__name__ = name
    return method


def _list_method(hook):
    return lambda self, *args: getattr(list, hook)(self, *args)


def hook_class(hook, base=object):
    """A class whose objects convert as the number 1 (or the text "1") by every hook and whose
    `hook` first empties the containers in the object's `_targets`. With base list, a list whose
    own `hook` (__len__, __iter__, __getitem__) does so."""
    if base is list:
        ns = {hook: _emptying(hook, _list_method(hook))}
    else:
        ns = dict(HOOKS)
        ns[hook] = _emptying(hook, HOOKS[hook])
    return type(f"Empties{hook.strip('_').title()}{'List' if base is list else ''}", (base,), ns)


def only_hook_class(hook):
    """A class whose objects have `hook` alone (it empties their `_targets` and then answers as
    in HOOKS), so that a reader that would take another conversion first runs this one."""
    ns = {hook: _emptying(hook, HOOKS[hook])}
    if hook == "__eq__":
        ns["__hash__"] = HOOKS["__hash__"]
    return type(f"Only{hook.strip('_').title()}", (), ns)


_HOOK_CLASSES = {h: hook_class(h) for h in HOOKS}
_ONLY_HOOK_CLASSES = {h: only_hook_class(h) for h in HOOKS}
_HOOK_LISTS = {h: hook_class(h, list) for h in ("__len__", "__iter__", "__getitem__")}


def emptying_item(hook, *targets, only=False):
    """An item whose `hook` empties `targets` (the lists or dicts it is read from); with `only`,
    an item that has no other conversion method."""
    item = (_ONLY_HOOK_CLASSES if only else _HOOK_CLASSES)[hook]()
    item._targets = list(targets)
    return item


def list_emptied_by(hook, size=16, at=1, value=1.0, only=False):
    """A list of `size` values whose item at `at` empties the list when its `hook` runs."""
    items = [value] * size
    items[at] = emptying_item(hook, items, only=only)
    return items


def rows_emptied_by(hook, rows=4, size=16, only=False):
    """A list of rows; an item of the second row empties that row and the outer list."""
    outer = [[1.0] * size for _ in range(rows)]
    outer[1][1] = emptying_item(hook, outer[1], outer, only=only)
    return outer


def row_list_emptied_by(hook, rows=4, size=16):
    """A list of rows whose second row is a list whose own `hook` (__len__, __iter__,
    __getitem__) empties the outer list."""
    outer = [[1.0] * size for _ in range(rows)]
    row = _HOOK_LISTS[hook]([1.0] * size)
    row._targets = [outer]
    outer[1] = row
    return outer


def dict_emptied_by_key(hook):
    d = {"a": 1.0, "b": [1.0] * 4, "c": 2.0}
    d[emptying_item(hook, d)] = [1.0] * 4
    return d


def dict_emptied_by_value(hook):
    d = {"a": [1.0] * 4, "b": 1.0}
    d["c"] = emptying_item(hook, d)
    d["d"] = {"e": 1.0}
    return d


def self_list():
    x = [1.0, 2.0]
    x.append(x)
    return x


def self_dict():
    d = {"a": 1.0}
    d["d"] = d
    d[1] = d
    return d


def mutual():
    a, b = [1.0], {"k": 1.0}
    a.append(b)
    b["a"] = a
    return a


_DEEP = {}


def nested(depth, kind=list):
    """`depth` levels of one-item containers around an empty one (made once per process)."""
    key = (depth, kind)
    if key not in _DEEP:
        x = kind()
        for _ in range(depth):
            x = [x] if kind is list else (x,) if kind is tuple else {"k": x}
        _DEEP[key] = x
    return _DEEP[key]


def raising_class(exc):
    def raise_it(self, *args):
        raise exc("hostile")

    names = [h for h in HOOKS if h != "__repr__"] + ["__getattr__", "__call__", "__contains__"]
    return type(f"Raises{exc.__name__}", (), {n: raise_it for n in names})


RaisesError = raising_class(FuzzError)
RaisesInterrupt = raising_class(FuzzInterrupt)


class BadConversions:
    """Conversion methods that give the wrong kind of thing."""

    def __float__(self):
        return "1.0"

    def __index__(self):
        return 1.5

    def __int__(self):
        return None

    def __str__(self):
        return 7

    def __len__(self):
        return -1

    def __iter__(self):
        return 5


class HugeLength:
    def __len__(self):
        return 2**100

    def __getitem__(self, k):
        if k > 8:
            raise IndexError(k)
        return 1.0


class HugeIndex(int):
    def __index__(self):
        return 2**200


class StrOfSurrogate(str):
    def __str__(self):
        return "\ud800"


def raising_iterator():
    def gen():
        yield 1.0
        yield 2.0
        raise FuzzError("midway")

    return gen()


def _numpy(expr):
    def make():
        import numpy as np

        return eval(expr, {"np": np, "nan": math.nan, "inf": math.inf})

    return make


def _library(expr):
    def make():
        from quelvor import QRNPublic
        from quelvor.commonkit import VER, RetType
        from quelvor.linkhub import LinkHub, _TCPConn
        from quelvor.qrndev.arraybase import Strell

        names = dict(QRNPublic=QRNPublic, RetType=RetType, VER=VER, LinkHub=LinkHub,
                     _TCPConn=_TCPConn, Strell=Strell, self_list=self_list)  # fmt: skip
        return eval(expr, names)

    return make


def enum_member(rng):
    """A member of one of the package's enumerations."""
    from quelvor import QRNPublic
    from quelvor.qrndev import arraybase, calibstore, quadpanel

    enums = [
        getattr(m, n)
        for m in (QRNPublic, arraybase, calibstore, quadpanel)
        for n in sorted(dir(m))
        if isinstance(getattr(m, n), type) and hasattr(getattr(m, n), "__members__")
    ]
    return rng.choice(list(rng.choice(enums)))


# name -> factory: no argument (a fresh object each time), or "rng" (enum_member).
HOSTILE = {
    # numbers, counts among them
    "0": lambda: 0,
    "-1": lambda: -1,
    "1": lambda: 1,
    "2": lambda: 2,
    "2**31": lambda: 2**31,
    "-2**31-1": lambda: -(2**31) - 1,
    "2**63": lambda: 2**63,
    "2**64": lambda: 2**64,
    "-2**64": lambda: -(2**64),
    "2**1000": lambda: 2**1000,
    "10**5000": lambda: 10**5000,
    "nan": lambda: math.nan,
    "inf": lambda: math.inf,
    "-inf": lambda: -math.inf,
    "-0.0": lambda: -0.0,
    "1e308": lambda: 1e308,
    "5e-324": lambda: 5e-324,
    "0.25": lambda: 0.25,
    "True": lambda: True,
    "False": lambda: False,
    "Fraction(1, 3)": lambda: Fraction(1, 3),
    "Decimal('nan')": lambda: Decimal("nan"),
    "Decimal('sNaN')": lambda: Decimal("sNaN"),
    "Decimal('1e9999')": lambda: Decimal("1e9999"),
    "1+1j": lambda: 1 + 1j,
    "HugeIndex(3)": lambda: HugeIndex(3),
    # numpy
    "np.float64(nan)": _numpy("np.float64(nan)"),
    "np.float32(inf)": _numpy("np.float32(inf)"),
    "np.int64(-1)": _numpy("np.int64(-1)"),
    "np.int8(-128)": _numpy("np.int8(-128)"),
    "np.uint64(2**64-1)": _numpy("np.uint64(2**64 - 1)"),
    "np.bool_(True)": _numpy("np.bool_(True)"),
    "np.array(5)": _numpy("np.array(5)"),
    "np.array([])": _numpy("np.array([])"),
    "np.zeros((4, 16))": _numpy("np.zeros((4, 16))"),
    "np.array([nan, inf])": _numpy("np.array([nan, inf])"),
    # text and bytes
    "''": lambda: "",
    "'1'": lambda: "1",
    "'x'*100000": lambda: "x" * 100000,
    "'\\ud800'": lambda: "\ud800",
    "'a\\udcffb'": lambda: "a\udcffb",
    "'nul\\x00in'": lambda: "nul\x00in",
    "'line\\r\\nbreak'": lambda: "line\r\nbreak",
    "'../x'": lambda: "../x",
    "'%s%d{}'": lambda: "%s%d{}",
    "StrOfSurrogate('1')": lambda: StrOfSurrogate("1"),
    "b''": lambda: b"",
    "b'\\xff\\x00'": lambda: b"\xff\x00",
    "bytearray(b'1')": lambda: bytearray(b"1"),
    "memoryview(b'ab')": lambda: memoryview(b"ab"),
    "None": lambda: None,
    # containers
    "[]": lambda: [],
    "[1]*4": lambda: [1] * 4,
    "[1.5]*16": lambda: [1.5] * 16,
    "[[1.5]*16]*4": lambda: [[1.5] * 16 for _ in range(4)],
    "(1, 2, 3)": lambda: (1, 2, 3),
    "{}": lambda: {},
    "{'a': 1}": lambda: {"a": 1},
    "{1: [1.0]}": lambda: {1: [1.0]},
    "set()": lambda: set(),
    "range(10)": lambda: range(10),
    "[None, '\\ud800', 2**100, nan]": lambda: [None, "\ud800", 2**100, math.nan],
    "['\\ud800']": lambda: ["\ud800"],
    "{'\\udcff': 1}": lambda: {"\udcff": 1},
    "self_list()": self_list,
    "self_dict()": self_dict,
    "mutual()": mutual,
    "nested(10**6)": lambda: nested(10**6),
    "nested(10**5, tuple)": lambda: nested(10**5, tuple),
    "nested(10**5, dict)": lambda: nested(10**5, dict),
    "[nested(10**6)]*2": lambda: [nested(10**6)] * 2,
    "raising_iterator()": raising_iterator,
    "HugeLength()": HugeLength,
    # objects whose methods raise or give the wrong kinds
    "RaisesError()": RaisesError,
    "RaisesInterrupt()": RaisesInterrupt,
    "BadConversions()": BadConversions,
    "object()": object,
    "callable -> None": lambda: lambda *a, **k: None,
    "callable raising": lambda: RaisesError().__call__,
    "type": lambda: type,
    "math module": lambda: math,
    # the library's own objects
    "RetType()": _library("RetType()"),
    "RetType(ERROR, '\\ud800', self_list())": _library(
        "RetType(QRNPublic.RetCode.ERROR, '\\ud800', self_list())"
    ),
    "VER('1.2.3')": _library("VER('1.2.3')"),
    "LinkHub()": _library("LinkHub()"),
    "_TCPConn('127.0.0.1')": _library("_TCPConn('127.0.0.1')"),
    "Strell class": _library("Strell"),
    "an enum member": "rng",
}
for _hook in HOOKS:
    HOSTILE[f"list emptied by {_hook}"] = lambda h=_hook: list_emptied_by(h)
    HOSTILE[f"rows emptied by {_hook}"] = lambda h=_hook: rows_emptied_by(h)
    HOSTILE[f"dict emptied by key {_hook}"] = lambda h=_hook: dict_emptied_by_key(h)
    HOSTILE[f"dict emptied by value {_hook}"] = lambda h=_hook: dict_emptied_by_value(h)
    HOSTILE[f"item by {_hook}"] = lambda h=_hook: emptying_item(h)
    HOSTILE[f"list emptied by {_hook} alone"] = lambda h=_hook: list_emptied_by(h, only=True)
for _hook in _HOOK_LISTS:
    HOSTILE[f"rows emptied by row {_hook}"] = lambda h=_hook: row_list_emptied_by(h)
HOSTILE["ints emptied by __index__"] = lambda: list_emptied_by("__index__", 8, 2, 1)
HOSTILE["texts emptied by __str__"] = lambda: list_emptied_by("__str__", 4, 1, "1")

HOSTILE_NAMES = sorted(HOSTILE)


def make_hostile(name, rng):
    factory = HOSTILE[name]
    return enum_member(rng) if factory == "rng" else factory()


# ---- plain arguments by declared type --------------------------------------------------------


def plain_for(annotation, rng):
    """A value of the declared type, so that a call gets past its plain arguments to the
    hostile one."""
    from quelvor.commonkit import RetType
    from quelvor.QRNPublic import POLARIZATION, CellRFMode, RFMode

    choices = [
        ("list[list", lambda: [[1.0] * 16 for _ in range(4)]),
        ("list[float]", lambda: [1.0] * 16),
        ("list[int]", lambda: [1, 2, 3, 4]),
        ("list[str]", lambda: ["1", "2"]),
        ("list", lambda: [1, 2, 3, 4]),
        ("tuple", lambda: (1, 1, 16)),
        ("dict", lambda: {"a": 1}),
        ("CellRFMode", lambda: rng.choice(list(CellRFMode))),
        ("RFMode", lambda: rng.choice(list(RFMode))),
        ("POLARIZATION", lambda: rng.choice(list(POLARIZATION))),
        ("RetType", lambda: RetType()),
        ("Callable", lambda: lambda *a, **k: RetType()),
        ("bool", lambda: rng.choice([True, False])),
        ("float", lambda: rng.choice([1.0, 28.0, 0.5])),
        ("int", lambda: rng.choice([0, 1, 2])),
        ("str", lambda: rng.choice(["1", "SN1", "TX"])),
    ]
    for key, make in choices:
        if key in (annotation or ""):
            return make()
    return rng.choice([0, 1, 1.0, "1", True, None, [1.0] * 16])


def parameters(func):
    """[(name, annotation text, has a default)] of a function, "*" for its *args; None when it
    cannot be told."""
    sig = getattr(func, "__nb_signature__", None)
    if sig:
        text = sig[0][0]
        for k in range(10):
            text = text.replace(f"\\={k}", "None").replace(f"\\{k}", "None")
        try:
            node = ast.parse(text + ": ...").body[0]
        except SyntaxError:
            return None
        a = node.args
        positional = a.posonlyargs + a.args
        defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
        out = [
            (p.arg, ast.unparse(p.annotation) if p.annotation else "", d is not None)
            for p, d in zip(positional, defaults)
            if p.arg not in ("self", "cls")
        ]
        if a.vararg:
            out.append(("*", "", True))
        return out
    try:
        import inspect

        sig = inspect.signature(func)
    except (TypeError, ValueError):
        return None
    return [
        (p.name, str(p.annotation) if p.annotation is not p.empty else "", p.default is not p.empty)
        for p in sig.parameters.values()
        if p.name not in ("self", "cls")
    ]


def plan_arguments(func, rng):
    """The arguments of a call: [("h", hostile kind) or ("p", annotation)], mostly as many as the
    function takes, one or two of them hostile."""
    params = parameters(func)
    if params is None:
        params = [(f"a{i}", "", False) for i in range(rng.randint(0, 4))]
    positional = [p for p in params if p[0] != "*"]
    if len(positional) < len(params):
        positional += [("*", "", True)] * rng.randint(0, 3)
    required = sum(1 for p in positional if not p[2])
    if rng.random() < 0.9:
        count = rng.randint(required, len(positional))
    else:
        count = rng.randint(0, len(positional) + 2)
    hostile = set(rng.sample(range(count), min(count, rng.choice([1, 1, 1, 2])))) if count else ()
    return [
        ("h", rng.choice(HOSTILE_NAMES))
        if i in hostile
        else ("p", positional[i][1] if i < len(positional) else "")
        for i in range(count)
    ]


def describe(plan):
    return " | ".join(x if k == "h" else f"<{x or 'any'}>" for k, x in plan)


def materialize(plan, rng):
    return [make_hostile(x, rng) if k == "h" else plain_for(x, rng) for k, x in plan]


# ---- the script's side: connections, table managers, subclasses ------------------------------


class Answers:
    """Picks what the script's side answers: a plain answer, or (with probability `hostile`) a
    hostile value."""

    def __init__(self, rng, hostile):
        self.rng, self.hostile = rng, hostile

    def __call__(self, plain):
        if self.rng.random() < self.hostile:
            return make_hostile(self.rng.choice(HOSTILE_NAMES), self.rng)
        return plain() if callable(plain) else plain


class ScriptLink:
    """A script's connection object: each command is answered with a RetType whose data is a
    reply from REPLIES, or (hostile) a hostile reply or an answer that is no result."""

    REPLIES = [
        "1", "0", "OK", "", "1.2.3", "-1", "nan", "1,2,3,4", "TX", "26.5", "x" * 4096,
        "\ud800", "1\r\n2", b"\x00\x01\x02\x03", b"", b"\xff" * 8, 0, 1, -1, 1.5, 2**70,
        None, [1, 2, 3, 4], [], {"RetCode": 0}, "[1, 2]", "{'a': 1}", "FW_VER 1.2.10",
    ]  # fmt: skip

    def __init__(self, rng=None, hostile=0.0):
        self.rng = rng or random.Random(0)
        self.answers = Answers(self.rng, hostile)

    def sendCmd(self, cmd, rspType=None, user_delay=0, *rest):
        from quelvor.commonkit import RetType

        reply = self.answers(lambda: RetType(data=self.rng.choice(self.REPLIES)))
        if self.rng.random() < 0.5 * self.answers.hostile:
            return RetType(data=reply)  # a hostile payload in a result
        return reply

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout=None):
        return None

    def closeConnection(self):
        return True


def _ok(data=None):
    from quelvor.commonkit import RetType

    return RetType(data=data)


class ScriptCalibration:
    """A calibration manager of a script: a one-IC table held in memory (DR 0..20 dB, common
    range 0..10 dB, element limit 7 dB, two common steps), each answer possibly hostile."""

    def __init__(self, answers, ics=1):
        self.a, self.ics = answers, ics

    def parse(self, freq, fileObject=None, exportToJson=False):
        return self.a(_ok)

    def getFrequencyList(self, force_refresh=False):
        return self.a(lambda: _ok([27.5, 28.0, 28.5]))

    def getDR(self, rf_mode=None):
        return self.a(lambda: _ok({"TX": [0.0, 20.0], "RX": [0.0, 18.0]}))

    def getCOMDR(self):
        return self.a(lambda: _ok([[[0.0, 10.0]] * self.ics] * 2))

    def getELEDR(self):
        return self.a(lambda: _ok([[7.0] * self.ics] * 2))

    def _getTC(self):
        return self.a(lambda: [[[1, 2, 3, 4] for _ in range(self.ics)]])

    def _getBoardCOMDR(self, mode, board_idx):
        return self.a(lambda: [0.0, 10.0])

    def _getBoardELEDR(self, mode, board_idx):
        return self.a(7.0)

    def _getBoardsOffset(self, boards, rf_mode_str, chip=1):
        return self.a(lambda: [[0.0] * 4 for _ in boards])

    def _searchComStepDR(self, board, rf_mode_str, min, max, polar=None):
        return self.a(lambda: ["COM_3", "COM_7"])

    def _getComData(self, rf_mode_str, board, chip, channel, gain, phase, com_list):
        def plain():
            return [
                {name: [[1, 1, 0.1, 0.0] for _ in range(len(channel))] for name in com_list[b]}
                for b in range(board)
            ]

        return self.a(plain)


class ScriptKit:
    def __init__(self, answers, channels=4):
        self.a = answers
        self.info = {"SPACING": [5.0, 5.0], "STEERING_H": [-60, 60],
                     "OFFSET_TX": [0.0] * channels, "OFFSET_RX": [0.0] * channels}  # fmt: skip

    def getAAKitInfo(self, kitName=None, local=False):
        return self.a(lambda: _ok(self.info))

    def parse(self):
        return self.a(_ok)

    def _selectAAKit(self, kitName):
        return self.a(_ok)

    def setAAKitInfo(self, *args, **kwargs):
        return self.a(_ok)


class ScriptBeams:
    def __init__(self, answers):
        self.a = answers

    def getBeamPattern(self, mode, beamId):
        return self.a(lambda: _ok({"beam_type": 0, "beam_config": {}}))

    def _updateFreq(self, freq, DR, comDR, eleDR):
        return self.a(None)

    def _updateAAKit(self, kitName):
        return self.a(None)

    def _load(self, freq, aakit="", callback=None):
        return self.a(_ok)

    def _saveToBeamTableFile(self, callback=None, new_table=None):
        return self.a(_ok)


# The operations the library calls through a script's subclass (its trampolines' hooks).
HOOK_OPERATIONS = [
    "getRFMode", "setFastParallelMode", "getFastParallelMode", "_getICRFMode", "_checkBeam",
    "_checkIcChannelGain", "_initBF", "_getCurrentDevClassInfo", "_getRFLayout",
    "_convertDictToList", "_constructDefaultAAKit", "getFrequencyList", "getRISModuleInfo",
    "applyMemoryPatternToAnt", "_instanceInit", "queryFWVer", "_initDevStruct", "queryHWVer",
    "getUDFreqLimit", "getUDFreqRange", "getUDFreq", "_sendUDFreqCmd", "getHarmonic",
    "_getRefConfigList", "_convertToRefEnum", "_setRefConfig", "_convertUDState",
    "_transformFWState", "getUDState", "initPdDev",
]  # fmt: skip


def script_subclass(cls, answers):
    """A script's subclass of a device class whose overrides of the hooks the library calls
    answer what the library's own operation answers, or a hostile value."""

    def override(name):
        def method(self, *args, **kwargs):
            own = getattr(super(sub, self), name, None)

            def plain():
                return own(*args, **kwargs) if own is not None else None

            return answers(plain)

        return method

    ns = {n: override(n) for n in HOOK_OPERATIONS if hasattr(cls, n) or n.startswith("_")}
    sub = type(f"Script{cls.__name__}", (cls,), ns)
    return sub


# ---- the objects ------------------------------------------------------------------------------

DEVICES = {
    "Strell": ("quelvor.qrndev.arraybase", "Strell", "DEV_TAVLO_28A"),
    "Tavlo28A": ("quelvor.qrndev.arraycard", "Tavlo28A", "DEV_TAVLO_28A"),
    "Tavlo39A": ("quelvor.qrndev.arraycard", "Tavlo39A", "DEV_TAVLO_39A"),
    "StrellLite28A": ("quelvor.qrndev.arraymini", "StrellLite28A", "DEV_STRELL_LITE_28A"),
    "StrellOne26A": ("quelvor.qrndev.arraysingle", "StrellOne26A", "DEV_STRELL_ONE_26A"),
    "StrellDuo": ("quelvor.qrndev.arraydual", "StrellDuo", "DEV_STRELL_DUO"),
    "QuinselCell": ("quelvor.qrndev.quadpanel", "QuinselCell", "DEV_QUINSEL_CELL"),
    "QuinselCellEvb": ("quelvor.qrndev.quadpanel", "QuinselCellEvb", "DEV_QUINSEL_CELL_EVB"),
    "QuinselCellElite": ("quelvor.qrndev.quadpanel", "QuinselCellElite", "DEV_QUINSEL_CELL_ELITE"),
    "QuinselCellXelt": ("quelvor.qrndev.quadpanel", "QuinselCellXelt", "DEV_QUINSEL_CELL_XELT"),
    "Wendle": ("quelvor.qrndev.freqcase", "Wendle", "DEV_UD_00E"),
    "Sorvu": ("quelvor.qrndev.freqblock", "Sorvu", "DEV_SORVU"),
    "Pikar": ("quelvor.qrndev.freqmodule", "Pikar", "DEV_PIKAR_USB"),
    "UDConverter": ("quelvor.qrndev.freqshift", "UDConverter", "DEV_SORVU"),
    "PD": ("quelvor.qrndev.powerprobe", "PD", "DEV_PD_COMPORT"),
    "RISController": ("quelvor.qrndev.surfacectl", "RISController", "DEV_RIS"),
    "RISRdtool": ("quelvor.qrndev.surfacectl", "RISRdtool", "DEV_RIS_RDTOOL"),
    "Device": ("quelvor.qrndev.device", "Device", "DEV_TAVLO_28A"),
}  # fmt: skip

# Device classes also made as a script's subclass, and the boxes also made with script tables.
SUBCLASSED = ["Tavlo28A", "StrellDuo", "QuinselCell", "Sorvu", "Wendle", "Pikar", "PD",
              "RISController"]  # fmt: skip
WITH_TABLES = ["Tavlo28A", "StrellLite28A", "QuinselCellXelt"]
# Device classes also made in web mode (their tables come from the table database, which the
# children reach at an address where nothing listens).
WEB = ["Tavlo28A", "QuinselCellXelt", "StrellDuo", "Sorvu", "Pikar", "PD", "RISController"]


def _device_class(name):
    module, cls, _ = DEVICES[name]
    return getattr(importlib.import_module(module), cls)


def _device_type(name):
    from quelvor.qrndev.device import QRNDevType

    return getattr(QRNDevType, DEVICES[name][2])


def _plain_device(name):
    return lambda link, answers: _device_class(name)("SN1", "127.0.0.2", _device_type(name), link)


def _subclassed_device(name):
    def make(link, answers):
        return script_subclass(_device_class(name), answers)(
            "SN1", "127.0.0.2", _device_type(name), link
        )

    return make


def _device_with_tables(name):
    def make(link, answers):
        from quelvor.QRNPublic import RFMode

        dev = _device_class(name)("SN1", "127.0.0.2", _device_type(name), link)
        for step in (lambda: dev.setRFMode(RFMode.TX), lambda: dev.setOperatingFreq(28.0)):
            try:
                step()
            except Exception:  # noqa: BLE001 -- the replies decide how far the set-up gets
                pass
        dev._cali_mgt = ScriptCalibration(answers)
        dev._aakit_mgt = ScriptKit(answers)
        dev._beam_mgt = ScriptBeams(answers)
        return dev

    return make


# Simulated devices on loopback (one per kind and child), for devices whose set-up went as it
# goes on a real device: an RF mode set, tables in place, modules read.
_SIMS = {}


def _simulator(kind):
    if kind not in _SIMS:
        if kind == "beamformer":
            from sim.beamformer_sim import BeamformerSim

            _SIMS[kind] = BeamformerSim(chains=[1], fw="1.2.10", ic_order=[0], sn="SN1").start()
        elif kind == "quadpanel":
            from sim.quadpanel_sim import QuinselSim

            _SIMS[kind] = QuinselSim(kind="xelt", sn="SN1").start()
        elif kind == "surface":
            from sim.surface_sim import SurfaceSim

            _SIMS[kind] = SurfaceSim(fw="1.0.0", hw="1.0", modules={"1": 28000}).start()
        elif kind == "duo":
            from sim.duo_sim import DuoSim

            _SIMS[kind] = DuoSim(fw="1.0.0.3", fpga="0.2.4.4", sn="SN1").start()
        elif kind == "converter":
            from sim.converter_sim import ConverterSim

            _SIMS[kind] = ConverterSim(kind="small", sn="SN1", discovery=False).start()
    return _SIMS[kind]


def _on_simulator(kind, name, setup):
    def make(link, answers):
        from quelvor.linkhub import _TCPConn

        sim = _simulator(kind)
        conn = _TCPConn(sim.host)
        conn.initConnection()
        conn.setConnTimeout(0.3)
        dev = _device_class(name)("SN1", sim.host, _device_type(name), conn)
        setup(dev, answers)
        return dev

    return make


def _strell_setup(dev, answers):
    from quelvor.QRNPublic import RFMode

    dev._num_board, dev._chain_ic_map, dev._ic_order = 1, [1], [0]
    dev._constructDefaultTC([8, 6, 2, 11])
    dev._instanceInit()
    dev.setRFMode(RFMode.TX)
    dev._cali_mgt = ScriptCalibration(answers)
    dev._aakit_mgt = ScriptKit(answers)
    dev._beam_mgt = ScriptBeams(answers)


def _cell_setup(dev, answers):
    from quelvor.QRNPublic import CellRFMode

    dev._instanceInit()
    dev.setRFMode(CellRFMode.TX)


SIMULATED = {
    "Strell@sim": ("beamformer", "Strell", _strell_setup),
    "QuinselCellXelt@sim": ("quadpanel", "QuinselCellXelt", _cell_setup),
    "RISController@sim": ("surface", "RISController", lambda dev, answers: dev._instanceInit()),
    "StrellDuo@sim": ("duo", "StrellDuo", lambda dev, answers: None),
    "Sorvu@sim": ("converter", "Sorvu", lambda dev, answers: None),
}


def _web_device(name):
    """A device handed over to a web front end: its commands go to a callback that answers as
    a script's connection does."""

    def make(link, answers):
        from quelvor.linkhub import _webConn

        def callback(sn, cmd, rsp):
            return link.sendCmd(cmd, rsp)

        conn = _webConn("SN1", callback, "client")
        return _device_class(name)("SN1", "127.0.0.2", _device_type(name), conn)

    return make


def _frontdesk(inner):
    def make(link, answers):
        from quelvor.frontdesk import FrontDesk

        fd = FrontDesk(working_root=os.getcwd())
        fd._FrontDesk__deviceList["SN1"] = inner(link, answers)
        return fd

    return make


def _web(sn, cmd, rsp):
    from quelvor.commonkit import RetType

    return RetType()


def _plain_objects():
    """name -> factory(link, answers) of the objects that are no device."""
    from quelvor.commonkit import VER, RetType, _Utils
    from quelvor.linkhub import (
        DevConnection,
        LinkHub,
        QRNWebCommService,
        _ComPortConn,
        _TCPConn,
        _webConn,
    )
    from quelvor.qrndev import calibstore, steerbank
    from quelvor.qrndev.modules import steershapes
    from quelvor.QRNLogging import QRNLogging

    return {
        "RetType": lambda link, a: RetType(0, "m", [1, {"k": 2}]),
        "VER": lambda link, a: VER("1.2.3"),
        "_Utils": lambda link, a: _Utils,
        "QRNLogging": lambda link, a: QRNLogging,
        "LinkHub": lambda link, a: LinkHub(),
        "DevConnection": lambda link, a: DevConnection(),
        "_TCPConn": lambda link, a: _TCPConn("127.0.0.1"),
        "_ComPortConn": lambda link, a: _ComPortConn(),
        "_webConn": lambda link, a: _webConn("SN1", _web, "client"),
        "QRNWebCommService": lambda link, a: QRNWebCommService(_web, "client"),
        "CalibrationTableManager": lambda link, a: calibstore.CalibrationTableManager(
            "SN1", 28.0, calibstore.fake_rf_layout
        ),
        "AAKitTableManager": lambda link, a: calibstore.AAKitTableManager(9, 16, "files/"),
        "BeamPatternTableManager": lambda link, a: calibstore.BeamPatternTableManager(
            "SN1", 9, 4, (1, 1, 16), None
        ),
        "UDDeltaFreqTableManager": lambda link, a: calibstore.UDDeltaFreqTableManager("SN1"),
        "SteerBank": lambda link, a: steerbank.SteerBank(
            8, 8, steershapes.StrellDuoFBSPattern, steershapes.StrellDuoTDBSPattern
        ),
        "StrellDuoSteerBank": lambda link, a: steerbank.StrellDuoSteerBank(),
        "StrellDuoFBSPattern": lambda link, a: steershapes.StrellDuoFBSPattern(
            1, steershapes.BeamMode.THETA_PHI, 28000000, (10, 20)
        ),
        "StrellDuoTDBSPattern": lambda link, a: steershapes.StrellDuoTDBSPattern(1, 5.0, True, 1),
    }


def factories():
    """name -> factory(link, answers) of every object the pass drives."""
    table = {n: _plain_device(n) for n in DEVICES}
    table.update({f"Script{n}": _subclassed_device(n) for n in SUBCLASSED})
    table.update({f"{n}+tables": _device_with_tables(n) for n in WITH_TABLES})
    table.update({n: _on_simulator(*spec) for n, spec in SIMULATED.items()})
    table.update({f"{n}@web": _web_device(n) for n in WEB})
    table.update(_plain_objects())
    for n in ("Strell", "QuinselCell", "RISController", "StrellDuo", "Sorvu", "PD", "Strell@sim"):
        table[f"FrontDesk[{n}]"] = _frontdesk(table[n])
    return table


MODULES = [
    "quelvor.commonkit", "quelvor.linkhub", "quelvor.frontdesk", "quelvor.fwflash",
    "quelvor.gateload", "quelvor.db.recordclient", "quelvor.QRNLogging", "quelvor.QRNPublic",
    "quelvor.qrndev.device", "quelvor.qrndev.calibstore", "quelvor.qrndev.arraybase",
    "quelvor.qrndev.arraycard", "quelvor.qrndev.arraydual", "quelvor.qrndev.quadpanel",
    "quelvor.qrndev.freqshift", "quelvor.qrndev.freqmodule", "quelvor.qrndev.powerprobe",
    "quelvor.qrndev.quicksteer", "quelvor.qrndev.steerbank", "quelvor.qrndev.surfacectl",
    "quelvor.qrndev.surfacemath", "quelvor.qrndev.modules.steershapes",
    "quelvor.qrndev.constants",
]  # fmt: skip

# Not called: operations that scan the machine's ports and interfaces or the network, and the
# interpreter's own machinery.
NOT_CALLED = {
    "scanDevices", "scan", "_LANScanner__UdpScanning", "_LANScanner__getNICs", "_reInitPD",
    "__del__", "__init_subclass__", "__subclasshook__", "__class_getitem__", "mro",
    "__new__", "__setattr__", "__delattr__", "__getattribute__", "__dir__", "__sizeof__",
    "__format__", "__reduce_ex__", "__init__",
}  # fmt: skip
# Called only in a network namespace of the child's own: they connect or send.
NEEDS_NETWORK = {
    "initConnection", "connectDevice", "initDev", "initFpga", "download", "transmit", "update",
    "query", "queryTable", "queryDB", "getTableList", "upload", "_FwFlash__download_file",
    "_FwFlash__upload_buffer_to_tftp", "__findTargetDevice", "main", "_main",
}  # fmt: skip
# Special methods that scripts reach through the interpreter's syntax: called.
SPECIAL = {
    "__str__", "__repr__", "__eq__", "__ne__", "__lt__", "__hash__", "__call__", "__len__",
    "__getitem__", "__setitem__", "__delitem__", "__contains__", "__iter__", "__reduce__",
    "__getstate__", "__setstate__", "__copy__", "__deepcopy__", "__getattr__", "__bool__",
    "__enter__", "__exit__",
}  # fmt: skip
# Operations that end the process themselves, as they are specified to (a command-line tool's
# failure): their exit is no finding.
ENDS_PROCESS = {"module:quelvor.fwflash.__findTargetDevice", "module:quelvor.fwflash.main",
                "module:quelvor.gateload.main"}  # fmt: skip


@dataclass(frozen=True)
class Operation:
    """`attr` of an object made by factory `owner`, or of module "module:<name>"; `setter`: the
    attribute is set rather than called."""

    owner: str
    attr: str
    setter: bool = False

    def __str__(self):
        return f"{self.owner}.{self.attr}{' =' if self.setter else ''}"


def _callable_attrs(target, network):
    names = []
    for attr in sorted(set(dir(target))):
        if attr in NOT_CALLED or (attr in NEEDS_NETWORK and not network):
            continue
        if attr.startswith("__") and attr.endswith("__") and attr not in SPECIAL:
            continue
        try:
            value = getattr(target, attr)
        except Exception:  # noqa: BLE001 -- a field that needs an object
            continue
        if callable(value) and not (isinstance(value, type) and attr[0].isupper()):
            names.append(attr)
    return names


def _settable_attrs(obj):
    names = set()
    for klass in type(obj).__mro__:
        for attr, value in vars(klass).items():
            if getattr(value, "fset", None) is not None:
                names.add(attr)
    inst = getattr(obj, "__dict__", None)
    if isinstance(inst, dict):
        names.update(inst)
    return sorted(names)


def operation_table(made, network):
    """Every operation, in a fixed order: of the objects in `made` (factory name -> an object it
    made), and of the modules (their functions and classes; the constants' limits to set)."""
    ops = []
    for owner, obj in made.items():
        target = obj if isinstance(obj, type) else type(obj)
        ops += [Operation(owner, a) for a in _callable_attrs(target, network)]
        ops += [Operation(owner, a, True) for a in _settable_attrs(obj)]
    for name in MODULES:
        mod = importlib.import_module(name)
        owner = f"module:{name}"
        for attr in _callable_attrs(mod, network):
            value = getattr(mod, attr)
            ours = getattr(value, "__module__", "") or ""
            if ours.startswith("quelvor") or "nanobind" in type(value).__name__:
                ops.append(Operation(owner, attr))
        if name == "quelvor.qrndev.constants":
            ops += [
                Operation(owner, a, True)
                for a in sorted(vars(mod))
                if a.isupper() and not callable(getattr(mod, a))
            ]
    return ops


# ---- the child --------------------------------------------------------------------------------

# Exceptions that show the C++ layer rather than a Python kind a script can act on.
LEAKED = (RuntimeError, SystemError, MemoryError)
# Words of the C++ layer that no message a script sees may hold.
CPP_WORDS = ("std::", "bad_cast", "bad_alloc", "basic_string", "vector::", "bad_function_call",
             "bad_optional", "bad_variant", "<NULL>", "_M_")  # fmt: skip


def corrupted(value):
    """Values that spoil a field holding `value` while keeping it of a kind the field takes: a
    list one entry longer or shorter, emptied, of negative or huge entries, a list of lists; a
    number below, at and far beyond its range; an empty or foreign map; an empty or long text;
    and None."""
    out = []
    if isinstance(value, list):
        n = max(len(value), 1)
        out += [value + value[-1:] if value else [1], value[:-1], [], [-1] * n, [10**6] * n, [[1]]]
    elif isinstance(value, bool):
        out += [2]
    elif isinstance(value, int):
        out += [-1, 0, 10**6, 2**40]
    elif isinstance(value, float):
        out += [-1.0, float("nan"), 1e300]
    elif isinstance(value, dict):
        out += [{}, {"x": 1}]
    elif isinstance(value, str):
        out += ["", "x" * 1000]
    return out + [None]


def plain_call(obj, attr, rng):
    """Calls obj.attr with plain values of its required parameters' declared types."""
    func = getattr(obj, attr)
    params = parameters(func) or []
    return func(*[plain_for(a, rng) for name, a, has_default in params
                  if not has_default and name != "*"])  # fmt: skip


def _safe_text(e):
    try:
        text = f"{type(e).__name__}: {e}"
    except BaseException:  # noqa: BLE001 -- a hostile __str__
        text = type(e).__name__
    return text[:300].encode("utf-8", "backslashreplace").decode().replace("\n", " ")


def _private_network():
    """Moves the child into a network namespace of its own with only its loopback device up;
    False where none can be made."""
    if not sys.platform.startswith("linux"):
        return False
    from sim import netns

    newnet, newuser = netns.CLONE_NEWNET, netns.CLONE_NEWUSER
    flags = [newnet] if os.geteuid() == 0 else [newuser | newnet]
    for f in flags:
        try:
            netns.unshare(f)
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True, capture_output=True)
            return True
        except (OSError, subprocess.CalledProcessError):
            continue
    return False


class Child:
    """The calls of a pass, made in this process."""

    def __init__(self, seed, network):
        self.seed = seed
        self.factories = factories()
        self.cache = {}
        made = {}
        for owner in self.factories:
            obj = self._make(owner, ScriptLink(), Answers(random.Random(0), 0.0))
            if obj is not None:
                made[owner] = obj
        self.ops = operation_table(made, network)
        self.by_owner = collections.defaultdict(list)
        for op in self.ops:
            if not op.setter and not op.attr.startswith("__"):
                self.by_owner[op.owner].append(op)
        self.leaked = None

    def _make(self, owner, link, answers):
        for attempt in (link, ScriptLink(random.Random(1))):
            try:
                return self.factories[owner](attempt, answers)
            except BaseException:  # noqa: BLE001 -- the replies decide whether it can be made
                answers = Answers(random.Random(1), 0.0)
        return None

    def _target(self, op, rng):
        if op.owner.startswith("module:"):
            return importlib.import_module(op.owner[len("module:") :])
        if op.owner not in self.cache or rng.random() < 0.25:
            hostile = rng.choice([0.0, 0.0, 0.0, 0.05, 0.5])
            link = ScriptLink(random.Random(rng.random()), hostile)
            obj = self._make(op.owner, link, Answers(random.Random(rng.random()), hostile))
            if obj is None:
                return None
            self.cache[op.owner] = obj
        return self.cache[op.owner]

    def plan(self, i):
        rng = random.Random(f"{self.seed}:{i}")
        op = self.ops[i] if i < len(self.ops) else rng.choice(self.ops)
        return op, rng

    def run(self, i, announce):
        """Makes call i; gives its outcome ("result", "set", "skipped" or an exception's name)."""
        op, rng = self.plan(i)
        target = self._target(op, rng)
        if target is None:
            announce(i, op, "<no object>")
            return "skipped"
        if op.setter:
            kind = rng.choice(HOSTILE_NAMES)
            pool = self.by_owner.get(op.owner, [])
            after = [rng.choice(pool) for _ in range(3)] if pool else []
            plans = [(f, plan_arguments(self._attr(target, f.attr), rng)) for f in after]
            plans = [(f, [("p", "") if k == "h" else (k, x) for k, x in p]) for f, p in plans]
            announce(i, op, " then ".join([kind] + [f"{f.attr}({describe(p)})" for f, p in plans]))
            try:
                setattr(target, op.attr, make_hostile(kind, rng))
            except BaseException:  # noqa: BLE001 -- any exception is an answer
                pass
            for f, p in plans:
                self._invoke(self._attr(target, f.attr), p, rng)
            return "set"
        func = self._attr(target, op.attr)
        if func is None:
            announce(i, op, "<absent>")
            return "skipped"
        plan = plan_arguments(func, rng)
        announce(i, op, describe(plan))
        return self._invoke(func, plan, rng)

    @staticmethod
    def _attr(target, name):
        try:
            return getattr(target, name, None)
        except BaseException:  # noqa: BLE001 -- a field whose getter fails
            return None

    def _invoke(self, func, plan, rng):
        if not callable(func):
            return "skipped"
        try:
            func(*materialize(plan, rng))
        except BaseException as e:  # noqa: BLE001 -- any exception is an answer
            text = _safe_text(e)
            plain_kind = isinstance(e, (RecursionError, NotImplementedError))
            if (isinstance(e, LEAKED) and not plain_kind) or any(w in text for w in CPP_WORDS):
                self.leaked = text
            return type(e).__name__
        return "result"


def _quiet():
    import logging

    logging.disable(logging.CRITICAL)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)


def _prepare_child():
    network = _private_network()
    work = tempfile.mkdtemp(prefix="quelvor-fuzz-")
    deep = os.path.join(work, "a", "b", "c")  # a relative "../x" stays inside the scratch
    os.makedirs(os.path.join(deep, "files"))
    os.chdir(deep)
    # The table database's address where a manager works in web mode: nothing listens there.
    os.environ["MONGO_DB_API_URL"] = "http://127.0.0.1:9/api/db"
    from quelvor._native import _testing
    from quelvor.commonkit import _Utils

    _testing.set_time_scale(0.01)
    _Utils._initRoot(deep, os.path.join(deep, "files"), os.path.join(deep, "log"))
    sys.setrecursionlimit(10000)
    return network


def child_main(seed, start, stop):
    status = os.fdopen(int(os.environ["QUELVOR_FUZZ_FD"]), "w", buffering=1)
    network = _prepare_child()
    _quiet()
    child = Child(seed, network)
    status.write(f"O {len(child.ops)} {int(network)}\n")

    def announce(i, op, arguments):
        status.write(f"S {i}\t{op}\t{arguments}\n")

    for i in range(start, stop):
        try:
            child.leaked = None
            outcome = child.run(i, announce)
        except BaseException as e:  # noqa: BLE001 -- the harness itself failed: say where
            import traceback

            text = "".join(traceback.format_exception(e)).replace("\n", "\\n")
            status.write(f"X {i}\t{text}\n")
            os._exit(3)
        if child.leaked:
            status.write(f"L {i}\t{child.leaked}\n")
        status.write(f"E {i} {outcome}\n")
    status.flush()
    os._exit(0)  # the objects the pass made are not torn down one by one


def replay(seed, index):
    """Makes call `index` of pass `seed` in this process, with its output shown."""
    network = _prepare_child()
    child = Child(seed, network)
    op, _ = child.plan(index)
    print(f"operation {op}", flush=True)
    print(child.run(index, lambda i, o, a: print(f"call {i}: {o}({a})", flush=True)))
    if child.leaked:
        print("leaked:", child.leaked)


# ---- the parent -------------------------------------------------------------------------------


@dataclass
class Finding:
    call: int
    operation: str
    arguments: str
    how: str

    def __str__(self):
        return f"call {self.call}: {self.operation}({self.arguments}) -> {self.how}"


@dataclass
class PassResult:
    calls: int = 0
    operations: int = 0
    network: bool = False
    crashes: list = field(default_factory=list)  # a signal ended the child
    exits: list = field(default_factory=list)  # the child exited, not by a specified exit
    hangs: list = field(default_factory=list)  # no call ended for `stall` seconds
    leaks: list = field(default_factory=list)  # an exception in the C++ layer's words
    outcomes: collections.Counter = field(default_factory=collections.Counter)

    def add(self, other):
        self.calls += other.calls
        self.operations = max(self.operations, other.operations)
        self.network = self.network or other.network
        for name in ("crashes", "exits", "hangs", "leaks"):
            getattr(self, name).extend(getattr(other, name))
            getattr(self, name).sort(key=lambda f: f.call)
        self.outcomes.update(other.outcomes)


class _ChildStream:
    """The status lines of one child, as they come."""

    def __init__(self, result):
        self.result = result
        self.last = None  # the announcement of the call in progress: "i\top\targuments"
        self.ended = -1

    def line(self, text):
        tag, _, rest = text.partition(" ")
        r = self.result
        if tag == "S":
            self.last = rest
        elif tag == "E":
            index, _, outcome = rest.partition(" ")
            self.ended = int(index)
            r.calls += 1
            r.outcomes[outcome] += 1
        elif tag == "O":
            count, flag = rest.split()
            r.operations = max(r.operations, int(count))
            r.network = flag == "1"
        elif tag == "L":
            index, _, text = rest.partition("\t")
            _, op, args = self.last.split("\t", 2)
            r.leaks.append(Finding(int(index), op, args, text))
        elif tag == "X":
            raise RuntimeError("the fuzz child failed: " + rest.replace("\\n", "\n"))


def _child_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    env["PYTHONMALLOC"] = "debug"
    return env


def _ending(code):
    if code >= 0:
        return f"exit {code}"
    try:
        return f"signal {signal.Signals(-code).name}"
    except ValueError:
        return f"signal {-code}"


def run_chunk(seed, start, stop, stall=60.0):
    """Runs calls [start, stop) of pass `seed` in children, one after another, a new one after
    each crash, exit or hang."""
    result = PassResult()
    env = _child_env()
    while start < stop:
        read_end, write_end = os.pipe()
        env["QUELVOR_FUZZ_FD"] = str(write_end)
        child = subprocess.Popen(
            [sys.executable, "-m", "sim.fuzzing", "--child", str(seed), str(start), str(stop)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            pass_fds=(write_end,),
            env=env,
            cwd=TESTS_DIR,
        )
        os.close(write_end)
        stream = _ChildStream(result)
        stream.ended = start - 1
        hung, buf = False, b""
        progress = time.monotonic()
        with os.fdopen(read_end, "rb") as pipe:
            poller = select.poll()  # select cannot watch a descriptor numbered 1024 or above
            poller.register(pipe, select.POLLIN)
            while True:
                if poller.poll(1000):
                    data = os.read(pipe.fileno(), 1 << 16)
                    if not data:
                        break
                    *lines, buf = (buf + data).split(b"\n")
                    for line in lines:
                        stream.line(line.decode("utf-8", "replace"))
                    progress = time.monotonic()
                elif time.monotonic() - progress > stall:
                    hung = True
                    child.kill()
                    break
        code = child.wait()
        if code == 0 and not hung:
            break
        how = "hang" if hung else _ending(code)
        in_call = stream.last is not None and int(stream.last.split("\t")[0]) > stream.ended
        if not in_call:
            # Ended outside a call (while the child made its objects, say): a new child would
            # end the same way, so the rest of the chunk is given up.
            kind = result.hangs if hung else result.crashes if code < 0 else result.exits
            kind.append(Finding(stream.ended + 1, "<between calls>", "", how))
            break
        index, op, args = stream.last.split("\t", 2)
        finding = Finding(int(index), op, args, how)
        if hung:
            result.hangs.append(finding)
        elif code < 0:
            result.crashes.append(finding)
        elif op not in ENDS_PROCESS:
            result.exits.append(finding)
        result.calls += 1
        result.outcomes[how] += 1
        start = int(index) + 1
    return result


def run_pass(seed, calls, jobs=1, chunk=4000, stall=60.0):
    """Runs calls [0, calls) of pass `seed`, `jobs` children at a time."""
    from concurrent.futures import ThreadPoolExecutor

    ranges = [(s, min(s + chunk, calls)) for s in range(0, calls, chunk)]
    total = PassResult()
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for r in pool.map(lambda rg: run_chunk(seed, *rg, stall=stall), ranges):
            total.add(r)
    return total


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--child", nargs=3, type=int, metavar=("SEED", "START", "STOP"))
    group.add_argument("--replay", nargs=2, type=int, metavar=("SEED", "CALL"))
    args = parser.parse_args(argv)
    if args.child:
        child_main(*args.child)
    else:
        replay(*args.replay)


if __name__ == "__main__":
    main()
