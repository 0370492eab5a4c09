"""Hostile Python objects thrown at every public operation of the result types and the link
service: containers that change while they are read, methods that raise (plain exceptions and
BaseException, as KeyboardInterrupt is), lone surrogates, deep nesting and huge numbers. Any
outcome is fine except a crash, an error of the C++ layer leaking out (RuntimeError,
SystemError) or a script's own exception replaced by another one.

The run is bounded in time: QUELVOR_FUZZ_SECONDS (default 3) and QUELVOR_FUZZ_SEED select the
length and the sequence; a failure names the seed, the call and the arguments."""

import itertools
import os
import random
import sys

import pytest
from quelvor._native import linkhub
from quelvor.commonkit import VER, RetCode, RetType, _Utils
from quelvor.linkhub import LinkHub

SECONDS = float(os.environ.get("QUELVOR_FUZZ_SECONDS", "3"))
SEED = int(os.environ.get("QUELVOR_FUZZ_SEED", "20261214"))


class HostileError(Exception):
    """Raised by the hostile objects' methods."""


class HostileInterrupt(BaseException):
    """Stands for KeyboardInterrupt (a real one would stop the test run)."""


def raising(exc):
    def method(self, *args):
        raise exc("hostile")

    return method


def hostile_class(name, error, methods):
    return type(name, (), {m: raising(error) for m in methods})


Raises = hostile_class(
    "Raises",
    HostileError,
    ["__str__", "__repr__", "__len__", "__index__", "__int__", "__float__", "__bool__", "__iter__",
     "__eq__", "__hash__", "__fspath__", "__getitem__", "__getattr__"],
)  # fmt: skip
Interrupts = hostile_class("Interrupts", HostileInterrupt, ["__str__", "__index__", "__bool__"])


class RaisingStr(str):
    def __str__(self):
        raise HostileError("hostile")

    def __hash__(self):
        return 1


class RaisingInt(int):
    def __index__(self):
        raise HostileError("hostile")

    def __abs__(self):
        raise HostileError("hostile")


class ClearingKey(str):
    """A key whose methods empty the dict that holds it."""

    target = None

    def __str__(self):
        if ClearingKey.target is not None:
            ClearingKey.target.clear()
        return "k"

    __hash__ = str.__hash__


class ShrinkingList(list):
    def __len__(self):
        self.clear()
        return 5

    def __iter__(self):
        self.clear()
        return iter([])


def self_list():
    x = [1]
    x.append(x)
    return x


def self_dict():
    d = {}
    d["d"] = d
    return d


def nested(depth):
    x = []
    for _ in range(depth):
        x = [x]
    return x


def clearing_dict():
    d = {ClearingKey("a"): [list(range(100))], "b": {"c": [1.5]}}
    ClearingKey.target = d
    return d


HOSTILE = [
    lambda: None,
    lambda: 0,
    lambda: -1,
    lambda: 2**64,
    lambda: -(2**200),
    lambda: 10**5000,
    lambda: float("nan"),
    lambda: float("inf"),
    lambda: 1e308,
    lambda: "",
    lambda: "\ud800",
    lambda: "a\udcffb",
    lambda: "nul\x00in",
    lambda: b"\xff\xfe",
    lambda: bytearray(b"\x00"),
    lambda: Raises(),
    lambda: Interrupts(),
    lambda: RaisingStr("s"),
    lambda: RaisingInt(3),
    lambda: ShrinkingList([1, 2, 3]),
    lambda: clearing_dict(),
    lambda: self_list(),
    lambda: self_dict(),
    lambda: nested(100),
    lambda: nested(100000),
    lambda: [Raises(), "\ud800", 10**400],
    lambda: {"\udcff": Raises(), 1: [None]},
    lambda: (RaisingStr("t"), Interrupts()),
    lambda: RetCode.ERROR,
    lambda: RetType(RetCode.ERROR, "\ud800", [1]),
    lambda: VER("1.2.3"),
]

# Operations that would reach real devices or networks (scans of the machine's ports and
# interfaces, connecting to an address): not called.
NOT_CALLED = {"scanDevices", "scan", "initConnection", "connectDevice", "_reInitPD",
              "_LANScanner__UdpScanning", "_LANScanner__getNICs"}  # fmt: skip


def web_callback(sn, cmd, rsp):
    return RetType()


# How to make an object of each class without any device.
FACTORIES = {
    "RetType": lambda: RetType(RetCode.ERROR, "m", [1, {"k": 2}]),
    "VER": lambda: VER("2.0.1"),
    "LinkHub": LinkHub,
    "_TCPConn": lambda: linkhub._TCPConn("127.0.0.1"),
    "_ComPortConn": lambda: linkhub._ComPortConn(),
    "_webConn": lambda: linkhub._webConn("SN1", web_callback, "client"),
    "QRNWebCommService": lambda: linkhub.QRNWebCommService(web_callback, "client"),
}


def operations():
    """(name, callable taking positional arguments) for every public operation."""
    ops = [
        ("RetType", RetType),
        ("VER", VER),
        ("_Utils._get_deep_size", _Utils._get_deep_size),
        ("_Utils._setFuncName", _Utils._setFuncName),
        ("_Utils._initRoot", _Utils._initRoot),
        ("_Utils.root=", lambda v: setattr(_Utils, "root", v)),
        ("LinkHub._LinkHub__updateScanResult", LinkHub._LinkHub__updateScanResult),
    ]
    for cls_name, factory in FACTORIES.items():
        cls = type(factory())
        ops.append((cls_name, cls))
        for attr in dir(cls):
            if attr in NOT_CALLED or (
                attr.startswith("__") and attr not in ("__str__", "__eq__", "__lt__")
            ):
                continue
            if not callable(getattr(cls, attr, None)) or isinstance(getattr(cls, attr), type):
                continue
            ops.append((f"{cls_name}.{attr}", lambda *a, f=factory, m=attr: getattr(f(), m)(*a)))
        for field in ("RetCode", "RetMsg", "RetData"):
            if hasattr(cls, field) and cls is RetType:
                ops.append(
                    (f"{cls_name}.{field}=", lambda v, f=factory, n=field: setattr(f(), n, v))
                )
    hub_table_ops = [
        ("hub.__devConn[]=", lambda k, v: LinkHub()._LinkHub__devConn.__setitem__(k, v)),
        ("hub.__scanner[]=", lambda k, v: LinkHub()._LinkHub__scanner.__setitem__(k, v)),
        ("hub.__devConn[]", lambda k: LinkHub()._LinkHub__devConn[k]),
    ]
    return ops + hub_table_ops


def outcome_is_sound(exc, hostile_raised):
    if isinstance(exc, RecursionError):
        return True
    if isinstance(exc, (RuntimeError, SystemError)):
        return False  # a C++ exception or a broken error state reached Python
    if isinstance(exc, HostileInterrupt):
        return True
    if hostile_raised and not isinstance(exc, HostileError):
        # The library may catch a script's Exception and answer with a result; it may not
        # turn a BaseException into anything else.
        return not issubclass(hostile_raised, BaseException) or issubclass(
            hostile_raised, Exception
        )
    return isinstance(exc, Exception)


@pytest.fixture
def restore_utils():
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir(), _Utils.funcName)
    yield
    _Utils._initRoot(*saved[:3])
    _Utils._setFuncName(saved[3])


def test_hostile_arguments_to_every_operation(fast_clock, restore_utils):
    import time

    ops = operations()
    rng = random.Random(SEED)
    deadline = time.monotonic() + SECONDS
    limit = sys.getrecursionlimit()
    calls = 0
    for count in itertools.count():
        if time.monotonic() > deadline and count >= len(ops):
            break
        name, op = ops[count % len(ops)] if count < len(ops) else rng.choice(ops)
        args = [rng.choice(HOSTILE)() for _ in range(rng.randint(0, 3))]
        try:
            op(*args)
        except BaseException as e:  # noqa: BLE001 -- every outcome is judged below
            raised = type(e) if isinstance(e, (HostileError, HostileInterrupt)) else None
            assert outcome_is_sound(e, raised), (
                f"seed {SEED}, call {count}: {name}({', '.join(map(safe_repr, args))}) "
                f"raised {type(e).__name__}: {safe_repr(e)}"
            )
        finally:
            ClearingKey.target = None
        calls += 1
        assert sys.getrecursionlimit() == limit
    assert calls >= len(ops)


def safe_repr(x):
    try:
        return repr(x)[:200]
    except BaseException:  # noqa: BLE001 -- a hostile repr
        return f"<{type(x).__name__}>"
