"""A call of the wrong shape (too many or too few arguments, a keyword the operation does not
take, an argument given twice, an odd keyword name) is refused with the TypeError the running
Python raises for a def of the operation's declared signature, named and qualified as the
operation ("Class.method", a constructor "Class.__init__"), methods counting self, and nothing
of the library's inside. Each expected text is computed here from such a def, run by the
interpreter itself, so the words are those of whichever Python runs the tests."""

import ast
import builtins
import gc
import importlib
import inspect
import json
import logging
import pathlib
import pkgutil
import pydoc
import random
import re
import subprocess
import sys
import textwrap
import threading
import types
import typing

import pytest
import quelvor
import quelvor._native as native
import sim.fuzzing as fz
from quelvor import frontdesk
from quelvor._native._testing import call_shape_error, declared_def, fail_next_def
from quelvor.commonkit import RetCode, RetType, _Utils
from quelvor.linkhub import LinkHub, _TCPConn, _USBConn
from quelvor.qrndev import calibstore
from quelvor.qrndev.arraycard import Tavlo, Tavlo28A
from quelvor.qrndev.device import Device
from quelvor.qrndev.freqmodule import Pikar
from quelvor.qrndev.powerprobe import PD
from quelvor.qrndev.quadpanel import QuinselCellElite, QuinselCellXelt
from quelvor.qrndev.quicksteer import QuickSteer

INTERNAL = (
    "incompatible function arguments",
    "Invoked with",
    "nanobind",
    "nb_func",
    "nb_method",
    "None(",
)


def named_def(qualname, parameters):
    """A def of the parameter list `parameters`, qualified `qualname`, made from its text."""
    ns = {"typing": typing}
    exec(f"def f{parameters}: pass", ns)
    f = ns["f"]
    f.__qualname__, f.__name__ = qualname, qualname.rsplit(".", 1)[-1]
    return f


def refusal(fn, args, kwargs):
    """The text of fn's TypeError for the call (another exception: its type and text), or None
    when fn takes it."""
    try:
        fn(*args, **kwargs)
    except TypeError as e:
        return str(e)
    except Exception as e:  # noqa: BLE001 -- any other answer is a finding
        return f"{type(e).__name__}: {e}"
    return None


def python_words(qualname, parameters, args=(), kwargs=None):
    """The TypeError text the running Python gives for such a def called with args and kwargs
    (a method's object among args)."""
    words = refusal(named_def(qualname, parameters), args, kwargs or {})
    assert words is not None, "the reference def took the call"
    return words


SELF = object()  # the stand-in for a method's object in the reference call


@pytest.fixture
def objects(tmp_path, monkeypatch):
    """A board (the library's box class, over a scripted link) holding a real calibration table
    manager, and a service that has it as device SN1."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "files").mkdir()
    saved = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    dev = fz.factories()["Tavlo28A"](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))
    dev._cali_mgt = calibstore.CalibrationTableManager("SN1", 28.0, calibstore.fake_rf_layout)
    fd = frontdesk.FrontDesk(working_root=str(tmp_path))
    fd._FrontDesk__deviceList["SN1"] = dev
    yield types.SimpleNamespace(dev=dev, fd=fd)
    _Utils._initRoot(*saved)


BEAM = "(self, gain_db, theta, phi, polar=0, mode=None)"
ENTRY = "(value=None, /, *, user_delay=0)"
TABLE = "(self, force_refresh=False)"
DEVICE = "(self, sn, address, devtype, connection, devinterface=None, /)"
DEVICE_BASE = "(self, sn, address, devtype, connection, devinterface=None)"
TABLE_OP = "CalibrationTableManager.getFrequencyList"

# (the call, the reference: (qualified name, parameter list, positional arguments, keywords))
CASES = {
    "module function, none of its argument": (
        lambda o: frontdesk.getDevClassInfo(),
        ("getDevClassInfo", "(dev_type)", (), {}),
    ),
    "module function, a keyword it lacks": (
        lambda o: frontdesk.getDevClassInfo(1, refresh=True),
        ("getDevClassInfo", "(dev_type)", (1,), {"refresh": True}),
    ),
    "method, named with its class: one argument too many": (
        lambda o: _TCPConn("127.0.0.1").setConnTimeout(1, 2),
        ("_TCPConn.setConnTimeout", "(self, timeout=None)", (SELF, 1, 2), {}),
    ),
    "method, a keyword close to its parameter's name": (
        lambda o: _TCPConn("127.0.0.1").setConnTimeout(timout=1),
        ("_TCPConn.setConnTimeout", "(self, timeout=None)", (SELF,), {"timout": 1}),
    ),
    "method of a base class, arguments missing": (
        lambda o: o.dev.setBeamAngle(1),
        ("Strell.setBeamAngle", BEAM, (SELF, 1), {}),
    ),
    "method, an argument given twice": (
        lambda o: o.dev.setBeamAngle(1, 2, 3, theta=4),
        ("Strell.setBeamAngle", BEAM, (SELF, 1, 2, 3), {"theta": 4}),
    ),
    "method, a keyword with a lone surrogate": (
        lambda o: o.dev.setBeamAngle(1, 2, 3, **{"\udc80": 1}),
        ("Strell.setBeamAngle", BEAM, (SELF, 1, 2, 3), {"\udc80": 1}),
    ),
    "method, a keyword that names a parameter up to a NUL": (
        lambda o: o.dev.setBeamAngle(1, 2, 3, **{"polar\x00x": 1}),
        ("Strell.setBeamAngle", BEAM, (SELF, 1, 2, 3), {"polar\x00x": 1}),
    ),
    "method of the class, called without its object": (
        lambda o: Tavlo28A.setBeamAngle(),
        ("Strell.setBeamAngle", BEAM, (), {}),
    ),
    "the table manager's operation offered on the device: a keyword it lacks": (
        lambda o: o.dev.getFrequencyList(refresh=True),
        (TABLE_OP, TABLE, (SELF,), {"refresh": True}),
    ),
    "the table manager's operation offered on the device: one too many": (
        lambda o: o.dev.getFrequencyList(True, 2),
        (TABLE_OP, TABLE, (SELF, True, 2), {}),
    ),
    "the table manager's operation offered on the device, called without the device": (
        lambda o: Tavlo28A.getFrequencyList(),
        (TABLE_OP, TABLE, (), {}),
    ),
    "keyword-only argument missing": (
        lambda o: o.dev.checkHWVersion([]),
        ("Device.checkHWVersion", "(self, supported, *, check_version)", (SELF, []), {}),
    ),
    "keyword-only argument given, a positional one too many": (
        lambda o: o.dev.checkHWVersion([], 1, check_version=2),
        (
            "Device.checkHWVersion",
            "(self, supported, *, check_version)",
            (SELF, [], 1),
            {"check_version": 2},
        ),
    ),
    "constructor, one argument too many": (
        lambda o: RetType(RetCode.OK, "m", None, 4),
        ("RetType.__init__", "(self, ret=0, msg=None, data=None)", (SELF, 0, "m", None, 4), {}),
    ),
    "constructor, a keyword it lacks": (
        lambda o: RetType(code=RetCode.OK),
        ("RetType.__init__", "(self, ret=0, msg=None, data=None)", (SELF,), {"code": 0}),
    ),
    "device constructor, by position only: too few": (
        lambda o: Tavlo28A("SN1"),
        ("Strell.__init__", DEVICE, (SELF, "SN1"), {}),
    ),
    "device constructor, by position only: too many": (
        lambda o: Tavlo28A(1, 2, 3, 4, 5, 6),
        ("Strell.__init__", DEVICE, (SELF, 1, 2, 3, 4, 5, 6), {}),
    ),
    "device constructor, by position only: a value by name": (
        lambda o: Tavlo28A("SN1", "a", 1, None, interface=None),
        ("Strell.__init__", DEVICE, (SELF, "SN1", "a", 1, None), {"interface": None}),
    ),
    "device constructor, by position only: a declared parameter by name": (
        lambda o: Tavlo28A("SN1", "a", 1, None, devinterface=None),
        ("Strell.__init__", DEVICE, (SELF, "SN1", "a", 1, None), {"devinterface": None}),
    ),
    "device base constructor, a keyword it lacks": (
        lambda o: Device("SN1", "a", 1, None, interface=None),
        ("Device.__init__", DEVICE_BASE, (SELF, "SN1", "a", 1, None), {"interface": None}),
    ),
    "device base constructor, one value missing": (
        lambda o: Device(sn="SN1", address="a", devtype=1),
        ("Device.__init__", DEVICE_BASE, (SELF,), {"sn": "SN1", "address": "a", "devtype": 1}),
    ),
    "module device constructor, three values": (
        lambda o: Pikar("SN1", "a", 1),
        ("Pikar.__init__", "(self, sn, address, devtype, connection, /)", (SELF, 1, 2, 3), {}),
    ),
    "module device constructor, five values": (
        lambda o: Pikar("SN1", "a", 1, None, None),
        (
            "Pikar.__init__",
            "(self, sn, address, devtype, connection, /)",
            (SELF, 1, 2, 3, 4, 5),
            {},
        ),
    ),
    "command-table entry, one argument too many": (
        lambda o: o.dev._initBF(1, 2),
        ("_initBF", ENTRY, (1, 2), {}),
    ),
    "command-table entry, too many with its keyword": (
        lambda o: o.dev._initBF(1, 2, user_delay=0),
        ("_initBF", ENTRY, (1, 2), {"user_delay": 0}),
    ),
    "command-table entry, a keyword it lacks": (
        lambda o: o.dev._initBF(delay=1),
        ("_initBF", ENTRY, (), {"delay": 1}),
    ),
    "command-table entry, its argument by name": (
        lambda o: o.dev._initBF(value=1),
        ("_initBF", ENTRY, (), {"value": 1}),
    ),
    "command-table entry, a keyword with a lone surrogate": (
        lambda o: o.dev._initBF(**{"user_delay": 0, "\ud800": 1}),
        ("_initBF", ENTRY, (), {"user_delay": 0, "\ud800": 1}),
    ),
    "board operation object, nothing given": (
        lambda o: o.dev.setTCConfig(),
        ("Tavlo.setTCConfig", "(self, config, board=1)", (SELF,), {}),
    ),
    "board operation object, an argument given twice": (
        lambda o: o.dev.setTCConfig([1, 2, 3, 4], config=[1]),
        ("Tavlo.setTCConfig", "(self, config, board=1)", (SELF, [1]), {"config": [1]}),
    ),
    "board operation object, its object given twice": (
        lambda o: o.dev.setTCConfig(self=o.dev, config=[1, 2, 3, 4]),
        ("Tavlo.setTCConfig", "(self, config, board=1)", (SELF,), {"self": 1, "config": 1}),
    ),
    "board operation object of the class, nothing given": (
        lambda o: Tavlo.setTCConfig(),
        ("Tavlo.setTCConfig", "(self, config, board=1)", (), {}),
    ),
    "fast-beam operation a device class supplies, too many": (
        lambda o: QuickSteer.getFastBeamPattern(o.dev, 1, 2),
        ("QuickSteer.getFastBeamPattern", "(self, beam_id)", (SELF, 1, 2), {}),
    ),
    "a detector's recovery, on a link whose initConnection takes no reboot": (
        lambda o: PD("SN1", "127.0.0.1", 1, _TCPConn("127.0.0.1"))._PD__recoverInitAndCali(),
        ("_TCPConn.initConnection", "(self, retry=3)", (SELF,), {"reboot": True}),
    ),
    "the link service's re-init of a detector, on such a link": (
        lambda o: hub_holding(_USBConn("SN1"))._reInitPD("SN1"),
        ("_USBConn.initConnection", "(self)", (SELF,), {"reboot": True}),
    ),
    "the service's own operation, missing its serial number": (
        lambda o: o.fd.initDev(),
        (
            "FrontDesk.initDev",
            "(self, sn, address='', dev_type=-1, is_custom_calibration=False)",
            (SELF,),
            {},
        ),
    ),
    "the service's own operation, too many": (
        lambda o: o.fd.getScanInfo(1, 2, 3),
        ("FrontDesk.getScanInfo", "(self, sn=None, filter=0)", (SELF, 1, 2, 3), {}),
    ),
}


def hub_holding(conn):
    """A link service that keeps conn for SN1."""
    hub = LinkHub()
    hub._LinkHub__devConn["SN1"] = conn
    return hub


@pytest.mark.parametrize("case", list(CASES))
def test_a_wrong_call_is_refused_in_pythons_words(objects, case):
    call, (qualname, parameters, args, kwargs) = CASES[case]
    with pytest.raises(TypeError) as e:
        call(objects)
    assert str(e.value) == python_words(qualname, parameters, args, kwargs)
    assert not any(word in str(e.value) for word in INTERNAL)


# Forwarded by the service with the serial number first: the device's refusal is the call's
# failure, logged with its words, and the result is ERROR (as for any error of the device's
# operation).
FORWARDED = {
    "a keyword the operation lacks": (
        lambda fd: fd.getFrequencyList("SN1", refresh=True),
        ("getFrequencyList", TABLE_OP, TABLE, (SELF,), {"refresh": True}),
    ),
    "one argument too many": (
        lambda fd: fd.getFrequencyList("SN1", True, 2),
        ("getFrequencyList", TABLE_OP, TABLE, (SELF, True, 2), {}),
    ),
    "serial number by name (the first positional dropped), one argument too many": (
        lambda fd: fd.setBeamAngle(0, 1, 2, 3, 4, 5, 6, sn="SN1"),
        ("setBeamAngle", "Strell.setBeamAngle", BEAM, (SELF, 1, 2, 3, 4, 5, 6), {}),
    ),
    "a command-table entry, one argument too many": (
        lambda fd: fd._initBF("SN1", 1, 2),
        ("_initBF", "_initBF", ENTRY, (1, 2), {}),
    ),
    "a command-table entry, a keyword it lacks": (
        lambda fd: fd._initBF("SN1", 1, delay=2),
        ("_initBF", "_initBF", ENTRY, (1,), {"delay": 2}),
    ),
}


@pytest.mark.parametrize("case", list(FORWARDED))
def test_a_forwarded_call_of_the_wrong_shape_logs_pythons_words(objects, named_log, case):
    log = named_log("FrontDesk")
    call, (name, qualname, parameters, args, kwargs) = FORWARDED[case]
    r = call(objects.fd)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, f"Exception from calling: {name}")
    words = python_words(qualname, parameters, args, kwargs)
    # One error record of the result's line, carrying the TypeError with Python's words.
    errors = log.records(logging.ERROR)
    assert [e.getMessage() for e in errors] == [f"Exception from calling: {name}"]
    assert logging.Formatter().format(errors[0]).endswith(f"\nTypeError: {words}")
    assert not any(word in m for m in log.messages() for word in INTERNAL)


def test_a_refused_type_names_the_device_not_its_table_manager(objects):
    """A type the operation does not take stays the binding library's refusal (it lists the
    types); the operation the device offers for its table manager lists the device's class."""
    with pytest.raises(TypeError) as e:
        objects.dev.getFrequencyList("yes")
    text = str(e.value)
    assert text.startswith("getFrequencyList(): incompatible function arguments")
    assert text.endswith("Invoked with types: quelvor.qrndev.arraycard.Tavlo28A, str")
    assert "CalibrationTableManager" not in text


def test_a_right_call_is_not_refused(objects):
    assert objects.dev.getFrequencyList(force_refresh=False).RetData == []
    assert objects.dev._initBF(user_delay=0).RetCode is not None
    # An operator whose operand is of another type answers NotImplemented, as before.
    assert (RetType() == 5) is False


# ---- every bound function, against a def of its declared signature -------------------------


def bound_functions():
    """Every function of the package's native module bound by the binding library (functions,
    methods, static and class methods, property accessors, of every class and submodule), each
    with the name a def has at its place: its own qualified name, or, for one without a name of
    its own, its place's ("Class.key", a module's "key")."""
    seen, found = set(), []

    def walk(namespace, prefix):
        for key, value in list(vars(namespace).items()):
            if id(value) in seen:
                continue
            seen.add(id(value))
            inside = [value]
            if isinstance(value, (staticmethod, classmethod)):
                inside = [value.__func__]
            elif isinstance(value, property):
                inside = [value.fget, value.fset, value.fdel]
            for f in inside:
                if type(f).__name__ in ("nb_func", "nb_method"):
                    own = getattr(f, "__qualname__", None)
                    found.append((f, own if own and f.__name__ else prefix + key))
            if isinstance(value, type) and value.__module__.startswith("quelvor"):
                walk(value, value.__qualname__ + ".")
            elif isinstance(value, types.ModuleType) and value.__name__.startswith("quelvor"):
                walk(value, "")

    walk(native, "")
    return found


def reference_def(signature, qualname):
    """A def of a declared signature's text ("def name(self, a: int = \\=0) -> T"): its
    parameters without annotations, every default None, qualified `qualname`. Gives (the def,
    its arguments' node)."""
    text = re.sub(r"\\=?\d+", "None", signature)  # the binding library's unshown defaults
    node = ast.parse("def f" + text[text.index("(") :] + ": pass").body[0]
    a = node.args
    for p in a.posonlyargs + a.args + a.kwonlyargs + [p for p in (a.vararg, a.kwarg) if p]:
        p.annotation = None
    a.defaults = [ast.Constant(None) for _ in a.defaults]
    a.kw_defaults = [None if d is None else ast.Constant(None) for d in a.kw_defaults]
    return named_def(qualname, f"({ast.unparse(a)})"), a


# Keyword names no declared parameter has: plain, a lone surrogate, a NUL inside, non-ASCII, the
# empty name, a reserved word, an astral character, the name **kwargs usually has.
ODD_KEYWORDS = [
    "not_a_parameter",
    "\udc80",
    "a\x00b",
    "ünknown",
    "",
    "class",
    "\U0001f600",
    "kwargs",
]


def wrong_shapes(a):
    """Calls of many shapes for a def with the parameters `a` (an ast.arguments): too many and
    too few positional arguments, each odd keyword, several, a parameter's name with a NUL or a
    letter more or less, a parameter given twice, a positional-only one by name, a keyword-only
    one missing or given with too many positional ones. The caller keeps those the def refuses."""
    positional = [p.arg for p in a.posonlyargs + a.args]
    required = len(positional) - len(a.defaults)
    fill = [None] * required
    shapes = [
        ([None] * (len(positional) + 1), {}),
        ([None] * (len(positional) + 3), {}),
        ([], {}),
        ([None] * max(required - 1, 0), {}),
        (fill, dict.fromkeys(ODD_KEYWORDS[:3])),
        ([None] * (len(positional) + 1), {"not_a_parameter": None}),
    ]
    shapes += [(fill, {k: None}) for k in ODD_KEYWORDS]
    for name in [p.arg for p in a.args + a.kwonlyargs][:2]:
        shapes += [(fill, {k: None}) for k in (name + "\x00", name + "x", name[:-1] or "xx")]
    if a.args:  # the first parameter that may be named, by position and by name
        shapes.append(([None] * (len(a.posonlyargs) + 1), {a.args[0].arg: None}))
    if a.posonlyargs:
        shapes.append((fill[: len(a.posonlyargs) - 1], {a.posonlyargs[-1].arg: None}))
    if a.kwonlyargs:
        shapes.append(([None] * (len(positional) + 1), {a.kwonlyargs[0].arg: None}))
    return shapes


def compare_shapes(fn, ref, a, differing, place):
    """Calls fn with each wrong shape the reference def refuses; records each text that is not
    the def's, or that names the library's inside. Gives the number of shapes tried."""
    tried = 0
    for args, kwargs in wrong_shapes(a):
        want = refusal(ref, args, kwargs)
        if want is None:
            continue
        tried += 1
        got = refusal(fn, args, kwargs)
        if got != want or any(word in got for word in INTERNAL):
            differing.append(f"{place}{(len(args), *kwargs)}: {got!r}, not {want!r}")
    return tried


@pytest.mark.timeout(240)
def test_every_bound_function_refuses_a_wrong_call_as_a_def_of_its_signature():
    """Each bound function, called on its class (so no object is touched) in every wrong shape
    above, refuses as the def of its declared signature would, whatever kind of function it is;
    a function whose signature takes neither *args nor **kwargs meets at least ten of them.
    Those no namespace holds as well (the fast-beam mix-in's own operations among them)."""
    functions = bound_functions()
    walked = {id(fn) for fn, _ in functions}
    functions += [(fn, fn.__qualname__) for fn in functions_apart() if id(fn) not in walked]
    differing, few, tried = [], [], 0
    for fn, qualname in functions:
        ref, a = reference_def(fn.__nb_signature__[0][0], qualname)
        n = compare_shapes(fn, ref, a, differing, qualname)
        tried += n
        if n < 10 and not (a.vararg or a.kwarg):
            few.append(qualname)
    assert len(functions) > 1000 and tried > 15000
    assert few == []
    assert differing == []


def declared_operations():
    """The operations a class of the package holds as callable objects with a declared
    signature (a board's C++ operation, the fast-beam operations a device class supplies)."""
    found = []
    for module in (native.qrndev.arraycard, native.qrndev.quicksteer):
        for cls in vars(module).values():
            if isinstance(cls, type):
                for value in vars(cls).values():
                    if callable(value) and "__signature__" in getattr(value, "__dict__", {}):
                        found.append(value)
    return found


def test_every_declared_operation_object_refuses_a_wrong_call_as_a_def_of_its_signature():
    operations = declared_operations()
    differing, tried = [], 0
    for op in operations:
        ref, a = reference_def(str(inspect.signature(op)), op.__qualname__)
        tried += compare_shapes(op, ref, a, differing, op.__qualname__)
    assert len(operations) == 7 and tried > 100
    assert differing == []


# ---- the defs the library makes ---------------------------------------------------------------

NAMES = ["a", "b", "c", "d", "self", "k", "kw", "x"]


def random_parameters(rng):
    """A parameter list of a def: positional ones (some positional-only, some with defaults,
    some the binding library's placeholder of a default), *args or a bare *, keyword-only ones
    (some with defaults), **kwargs; annotations and defaults with commas, brackets and quotes
    inside."""
    names = rng.sample(NAMES, rng.randint(0, 6))
    positional = rng.randint(0, len(names))
    only = rng.randint(0, positional) if rng.random() < 0.4 else 0
    parts, defaulted = [], False
    for i, name in enumerate(names[:positional]):
        defaulted = defaulted or rng.random() < 0.35
        default = rng.choice(["{'a,b': (1, 2)}", "\\1", "')'"])
        parts.append(f"{name}: dict[str, int] = {default}" if defaulted else name)
        if i + 1 == only:
            parts.append("/")
    rest = names[positional:]
    if rng.random() < 0.4:
        parts.append("*args: tuple[int, ...]")
    elif rest:
        parts.append("*")
    parts += [n + (" = 'x, y'" if rng.random() < 0.5 else "") for n in rest]
    if rng.random() < 0.3:
        parts.append("**kwargs: typing.Any")
    return "(" + ", ".join(parts) + ")"


@pytest.mark.timeout(60)
def test_the_def_of_a_signature_refuses_as_a_def_of_its_text():
    """The library's def of a declared signature (annotations, defaults and the result type
    read past) refuses every call exactly as a def written with those parameters, under the
    operation's qualified name."""
    rng = random.Random(61)
    compared = 0
    for n in range(3000):
        parameters = random_parameters(rng)
        made = declared_def(f"def op{parameters} -> quelvor.commonkit.RetType", f"C{n}.op")
        assert (made.__name__, made.__qualname__) == ("op", f"C{n}.op")
        plain = named_def(f"C{n}.op", parameters.replace("\\1", "None"))
        for _ in range(3):
            args = [None] * rng.randint(0, 6)
            kwargs = dict.fromkeys(rng.sample(NAMES + ODD_KEYWORDS, rng.randint(0, 3)))
            want = refusal(plain, args, kwargs)
            assert refusal(made, args, kwargs) == want, (parameters, len(args), kwargs)
            compared += want is not None
    assert compared > 3000


def test_nothing_of_a_declaration_or_a_call_is_evaluated(capsys, tmp_path):
    """Defaults, annotations and the result type of a declaration are never run, and neither is
    anything a script passes: keyword names that read as code, and values whose every special
    method would show that it was touched."""
    made = declared_def("(a: print('x') = print('y'), *, b=print('z')) -> print('r')", "C.op")
    assert capsys.readouterr().out == ""

    touched = []

    class Hostile:
        """Records every conversion or comparison asked of it."""

        def __getattribute__(self, name):
            touched.append(name)
            return object.__getattribute__(self, name)

    for special in (
        "__index__",
        "__float__",
        "__str__",
        "__repr__",
        "__eq__",
        "__hash__",
        "__bool__",
        "__len__",
        "__iter__",
        "__fspath__",
    ):
        setattr(Hostile, special, lambda self, *a, _n=special: touched.append(_n))

    code = f"__import__('pathlib').Path({str(tmp_path / 'ran')!r}).touch()"
    for args, kwargs in [((Hostile(),) * 3, {}), ((), {code: Hostile()})]:
        with pytest.raises(TypeError):
            made(*args, **kwargs)
    with pytest.raises(TypeError):
        RetType(Hostile(), Hostile(), Hostile(), Hostile())
    with pytest.raises(TypeError):
        RetType(**{code: Hostile()}, msg=Hostile())
    assert touched == [] and not (tmp_path / "ran").exists()


def test_a_def_is_made_once_for_every_thread_that_first_needs_it():
    name = f"Threads{random.random()}.op"
    got, start = [], threading.Barrier(8)

    def first():
        start.wait()
        got.append(declared_def("(self, a, *, b=1)", name))

    threads = [threading.Thread(target=first) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(got) == 8 and all(d is got[0] for d in got)


@pytest.mark.parametrize(
    "qualname, given, declared, positional, keywords",
    [
        ("Pikar.__init__", *["(self, sn, address, devtype, connection, /)"] * 2, 6, []),
        ("Pikar.__init__", *["(self, sn, address, devtype, connection, /)"] * 2, 2, []),
        ("_initBF", ENTRY, ENTRY, 2, []),
        ("op", "()", "()", 1, ["\U0001f600"]),
        # An operation of one of the library's classes, declared there, inherited ones too.
        ("_TCPConn.setConnTimeout", "", "(self, timeout=None)", 1, ["timout"]),
        ("PD._checkState", "", "(self, arg, /)", 1, ["arg"]),
    ],
)
def test_a_refusal_of_the_core_is_pythons_for_its_declaration(
    qualname, given, declared, positional, keywords
):
    """The core hands a refused shape over as the operation, its declared parameters (or none,
    for an operation of one of the library's classes) and the call's shape: the exception is
    what such a def raises."""
    e = call_shape_error(qualname, given, positional, keywords)
    assert type(e) is TypeError
    reference = python_words(qualname, declared, (None,) * positional, dict.fromkeys(keywords))
    assert str(e) == reference.replace("PD._checkState", "Device._checkState")


# Declarations the compiler refuses: its parser (a default before a parameter without one, a
# reserved word, a marker first) and its check of the names (one name twice).
NOT_A_DEF = ["(a=1, b)", "(class)", "(/, a)", "(self, a, a)"]


@pytest.mark.parametrize(
    "qualname, parameters",
    [("op", "(*args, **kwargs)"), ("NoSuchClass.op", ""), ("_TCPConn.nothing", "")]
    + [(f"NotADef{n}.op", parameters) for n, parameters in enumerate(NOT_A_DEF)],
)
def test_a_refusal_without_a_def_that_refuses_keeps_the_cores_description(qualname, parameters):
    for _ in range(2):  # a declaration the compiler refused is kept as having no def
        e = call_shape_error(qualname, parameters, 3, ["k"])
        assert type(e) is TypeError
        assert str(e) == f"{qualname}() does not take 3 positional arguments with the keywords k"


@pytest.mark.parametrize("parameters", NOT_A_DEF)
def test_a_declaration_the_compiler_refuses_has_no_def(parameters):
    with pytest.raises(SyntaxError, match="declared signature Python's parser does not read"):
        declared_def(parameters, "NoDef.op")


# What may be raised while a def is made: an interrupt, no memory, a signal handler's exception
# (of any class, a SyntaxError too).
FAILURES_WHILE_MADE = [
    "KeyboardInterrupt",
    "MemoryError",
    "TimeoutError",
    "RuntimeError",
    "ValueError",
    "SyntaxError",
]


@pytest.mark.parametrize("failure", FAILURES_WHILE_MADE)
def test_a_def_that_could_not_be_made_is_made_on_the_next_refusal(failure):
    """Whatever is raised while a function's def is made goes on in place of the refusal, and
    nothing is kept: the next refusal is Python's. (In a fresh interpreter, so that the function
    has no def yet.)"""
    script = f"""if True:
        from quelvor._native._testing import fail_next_def
        from quelvor.linkhub import _TCPConn
        conn = _TCPConn("127.0.0.1")
        for failure in ({failure}, None):
            if failure:
                fail_next_def(failure)
            try:
                conn.setConnTimeout(1, 2)
            except BaseException as e:
                print(type(e).__name__, str(e).splitlines()[0] if str(e) else "")
    """
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    words = python_words("_TCPConn.setConnTimeout", "(self, timeout=None)", (SELF, 1, 2))
    shown = str(getattr(builtins, failure)())  # "None" for a SyntaxError without arguments
    assert done.stdout.splitlines() == [f"{failure} {shown}", f"TypeError {words}"]


@pytest.mark.parametrize("failure", FAILURES_WHILE_MADE)
def test_what_is_raised_while_the_cores_refusal_is_made_goes_on(failure):
    name = f"Interrupted{random.random()}.op"
    fail_next_def(getattr(builtins, failure))
    first = call_shape_error(name, "(self)", 3, [])
    assert type(first) is getattr(builtins, failure)
    assert str(call_shape_error(name, "(self)", 3, [])) == python_words(name, "(self)", (1, 2, 3))


# ---- nothing a script can replace takes part in a refusal -----------------------------------

# The replacements a script (a tracer, a sandbox) may have made: builtins.compile answering what
# is no code, or code with free variables, for every input or for syntax trees only; the ast
# module's parts answering what is no tree.
REPLACEMENTS = {
    **{
        f"compile gives {shown}{where}": f"""
            real = builtins.compile
            def replaced(source, *args, **kwargs):
                if {condition}:
                    return {answer}
                return real(source, *args, **kwargs)
            builtins.compile = replaced
            def give_back():
                builtins.compile = real
        """
        for shown, answer in [
            ("42", "42"),
            ("None", "None"),
            ("a text", "'def f(): pass'"),
            ("code with free variables", "(lambda: source).__code__"),
        ]
        for where, condition in [("", "True"), (" for trees", "isinstance(source, ast.AST)")]
    },
    **{
        f"ast.{part} gives 42": f"""
            real = ast.{part}
            ast.{part} = lambda *args, **kwargs: 42
            def give_back():
                ast.{part} = real
        """
        for part in ["parse", "Constant", "copy_location", "unparse"]
    },
}

REPLACED_SCRIPT = """if True:
    import ast, builtins, random, sys
    sys.path.insert(0, {tests!r})
    import sim.fuzzing as fz
    from quelvor._native._testing import call_shape_error
    from quelvor.linkhub import _TCPConn
    conn = _TCPConn("127.0.0.1")
    dev = fz.factories()["Strell"](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))
    {replacement}
    def shown(call):
        try:
            call()
        except BaseException as e:
            return type(e).__name__ + " " + str(e)
        return "taken"
    print(shown(lambda: conn.setConnTimeout(1, 2)))
    print(type(call_shape_error("Replaced.op", "(self, a)", 3, [])).__name__)
    print(call_shape_error("Replaced.op", "(self, a)", 3, []))
    print(shown(lambda: dev._qFWVer(1, 2)))
    give_back()
    print(shown(lambda: conn.closeConnection(1)))
    print(call_shape_error("GivenBack.op", "(self, a)", 3, []))
    print(shown(lambda: dev._qHWVer(1, 2)))
"""


@pytest.mark.parametrize("replacement", REPLACEMENTS.values(), ids=REPLACEMENTS.keys())
def test_a_replaced_compile_or_ast_takes_no_part_in_a_refusal(replacement):
    """A first wrong call of a bound method, of the core's refusal and of a command entry, made
    while builtins.compile or the ast module is replaced, and again after it was given back: each
    is Python's refusal in its words, and the interpreter ends as it should. (In a fresh
    interpreter, so that no def is made yet.)"""
    tests = str(pathlib.Path(__file__).resolve().parents[1])
    body = textwrap.indent(textwrap.dedent(replacement), "    ")
    script = REPLACED_SCRIPT.format(tests=tests, replacement=body.strip())
    done = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    entry = "(value=None, /, *, user_delay=0)"
    assert done.stdout.splitlines() == [
        "TypeError "
        + python_words("_TCPConn.setConnTimeout", "(self, timeout=None)", (SELF, 1, 2)),
        "TypeError",
        python_words("Replaced.op", "(self, a)", (1, 2, 3)),
        "TypeError " + python_words("_qFWVer", entry, (1, 2)),
        "TypeError " + python_words("_TCPConn.closeConnection", "(self)", (SELF, 1)),
        python_words("GivenBack.op", "(self, a)", (1, 2, 3)),
        "TypeError " + python_words("_qHWVer", entry, (1, 2)),
    ]


# Every bound function of the package with one declared signature and no variable arguments
# (operations()), and each one's answer to a call with forty positional arguments (words()).
OPERATIONS_SCRIPT = """if True:
    import builtins, json, signal, sys, types
    import quelvor._native as native

    def operations():
        # Every bound function of the package with one declared signature and no variable
        # arguments: forty positional arguments are too many for each.
        seen, found = set(), []
        def walk(namespace):
            for value in list(vars(namespace).values()):
                if id(value) in seen:
                    continue
                seen.add(id(value))
                f = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
                if type(f).__name__ in ("nb_func", "nb_method"):
                    signatures = f.__nb_signature__
                    text = signatures[0][0]
                    if len(signatures) == 1 and "*" not in text:
                        found.append(f)
                elif isinstance(value, type) and value.__module__.startswith("quelvor"):
                    walk(value)
                elif isinstance(value, types.ModuleType) and value.__name__.startswith("quelvor"):
                    walk(value)
        walk(native)
        return found

    def words(ops):
        shown = []
        for f in ops:
            try:
                f(*range(40))
                shown.append([f.__qualname__, "taken"])
            except Exception as e:
                shown.append([f.__qualname__, type(e).__name__ + " " + str(e)])
        return shown
"""

SIGNALLED_SCRIPT = (
    OPERATIONS_SCRIPT
    + """
    ops = operations()
    raised = caught = 0
    if sys.argv[1] != "none":
        failure = getattr(builtins, sys.argv[1])
        armed = False

        def handler(signum, frame):
            global armed, raised
            if armed:  # once a call: the exception ends it
                armed = False
                raised += 1
                raise failure

        signal.signal(signal.SIGALRM, handler)
        signal.setitimer(signal.ITIMER_REAL, 5e-5, 5e-5)
        for f in ops:
            try:
                try:
                    armed = True
                    f(*range(40))
                finally:
                    armed = False
            except failure:
                caught += 1
            except TypeError:
                pass
        signal.setitimer(signal.ITIMER_REAL, 0, 0)
    print(json.dumps([raised, caught, words(ops)]))
"""
)


def signalled_run(failure):
    done = subprocess.run(
        [sys.executable, "-c", SIGNALLED_SCRIPT, failure],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("failure", ["TimeoutError", "RuntimeError", "ValueError", "SyntaxError"])
def test_a_signal_handlers_exception_during_first_refusals_reaches_the_script(failure):
    """A timer's handler raises, once a call, while the first wrong call of every operation is
    made (the def of each made then): each exception it raised reached the script, and the
    later wrong calls of every operation are refused in the words they have in an interpreter
    that no signal disturbed."""
    raised, caught, later = signalled_run(failure)
    assert raised > 0, "the timer never fired during a call"
    assert caught == raised
    _, _, undisturbed = signalled_run("none")
    assert later == undisturbed
    assert any(words.startswith("TypeError ") for _, words in later)


# A script's audit hook that raises, while it is armed, on the compile event of the def a
# refusal makes: during the first wrong call of every operation, of the core's refusal of a call
# and of a command entry. Then, disarmed, the same calls again.
AUDITED_SCRIPT = (
    OPERATIONS_SCRIPT
    + """
    import random
    sys.path.insert(0, sys.argv[2])
    import sim.fuzzing as fz
    from quelvor._native._testing import call_shape_error

    dev = fz.factories()["Strell"](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))
    ops = operations()
    armed = False
    raised = 0
    failures = {
        "SyntaxError": lambda: SyntaxError("from the hook"),
        # The very fields the compiler's own refusal of the def's text has.
        "SyntaxError at the def": lambda: SyntaxError(
            "from the hook", ("<declared signature>", 1, 7, "def f(a, a): pass\\n", 1, 8)
        ),
        "ValueError": lambda: ValueError("from the hook"),
    }

    def hook(event, args):
        global raised
        if armed and event == "compile" and sys.argv[1] in failures:
            raised += 1
            raise failures[sys.argv[1]]()

    sys.addaudithook(hook)

    def first_calls():
        calls = [lambda f=f: f(*range(40)) for f in ops]
        calls.append(lambda: dev._qFWVer(1, 2))
        calls.append(lambda: (_ for _ in ()).throw(call_shape_error("Audited.op", "(self, a)", 3, [])))
        seen = []
        for call in calls:
            try:
                call()
                seen.append("taken")
            except Exception as e:
                seen.append(type(e).__name__ + " " + str(e))
        return seen

    armed = True
    during = first_calls()
    armed = False
    after = first_calls()
    print(json.dumps([raised, during, after, len(ops)]))
"""
)


def audited_run(failure):
    tests = str(pathlib.Path(__file__).resolve().parents[1])
    done = subprocess.run(
        [sys.executable, "-c", AUDITED_SCRIPT, failure, tests],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


@pytest.mark.parametrize("failure", ["SyntaxError", "SyntaxError at the def", "ValueError"])
def test_an_audit_hooks_exception_while_a_def_is_made_reaches_the_script(failure):
    """Whatever a script's audit hook raises on the compile event of a refusal's def (a
    SyntaxError too, even one that carries the fields of the compiler's own refusal) reaches the
    script in the refusal's place, for every operation, and nothing is kept: once the hook raises
    no more, the next wrong call of each is Python's refusal, as in an interpreter without it."""
    raised, during, after, operations = audited_run(failure)
    assert operations > 500
    made = {
        "SyntaxError": SyntaxError("from the hook"),
        "SyntaxError at the def": SyntaxError(
            "from the hook", ("<declared signature>", 1, 7, "def f(a, a): pass\n", 1, 8)
        ),
        "ValueError": ValueError("from the hook"),
    }[failure]
    expected = f"{type(made).__name__} {made}"
    assert during == [expected] * (operations + 2)
    assert raised == operations + 2
    _, undisturbed, _, _ = audited_run("none")
    assert after == undisturbed
    assert all(words.startswith("TypeError ") for words in after)
    assert not any("incompatible function arguments" in words for words in after)


def test_every_default_of_a_bound_function_is_shown_by_its_given_text():
    """The binding library writes a function's defaults into its own refusal of a call (made
    before the library's): a default declared without its text (nb::arg(...).sig) it would show
    by repr(), which runs Python code (an enumeration member's __repr__), and so a signal
    handler that is due, whose exception it drops. In __nb_signature__ a default with its text
    is "\\=N" and its text a str; one without is "\\N"."""
    functions = bound_functions()
    assert len(functions) > 1000
    by_repr = [
        f"{qualname}: {text}"
        for fn, qualname in functions
        for text, _doc, defaults in fn.__nb_signature__
        if re.search(r"\\\d", text) or not all(isinstance(d, str) for d in defaults or ())
    ]
    assert by_repr == []


# ---- every bound function is named as a def at its place would be ---------------------------


def public_members():
    """(place, key, value) of every member of the package's public modules and of the classes they
    reach (place: the class's qualified name, or "" in a module), each value once."""
    seen, found = set(), []

    def walk(namespace, place):
        for key, value in list(vars(namespace).items()):
            if id(value) in seen:
                continue
            seen.add(id(value))
            found.append((place, key, value))
            if isinstance(value, type) and value.__module__.startswith("quelvor"):
                walk(value, value.__qualname__)
            elif isinstance(value, types.ModuleType) and value.__name__.startswith("quelvor"):
                walk(value, "")

    for info in pkgutil.walk_packages(quelvor.__path__, "quelvor."):
        if info.name.endswith("__main__"):
            continue
        walk(importlib.import_module(info.name), "")
    walk(native, "")
    return found


def public_functions():
    """(place, key, function) of every bound function and method a script reaches through the
    package's public modules and their classes (static and class methods included)."""
    found = []
    for place, key, value in public_members():
        f = value.__func__ if isinstance(value, (staticmethod, classmethod)) else value
        if type(f).__name__ in ("nb_func", "nb_method"):
            found.append((place, key, f))
    return found


def public_properties():
    """(class's qualified name, key, property) of every property (static ones included) of the
    classes a script reaches through the package's public modules."""
    return [
        (place, key, value)
        for place, key, value in public_members()
        if place and isinstance(value, property)
    ]


def functions_apart():
    """Every function the binding library made that this process holds, found among the
    collector's objects: with those a script reaches through the modules and classes, those no
    namespace of the package holds (a function a library object wraps, a weak reference's
    callback, an exit hook, a static __new__ set on a script's class)."""
    return [f for f in gc.get_objects() if type(f).__name__ in ("nb_func", "nb_method")]


def named_as_a_def(f):
    """Whether f has a name and a qualified name that ends with it, as a def has."""
    return (
        isinstance(f.__name__, str)
        and f.__name__ != ""
        and isinstance(f.__qualname__, str)
        and (f.__qualname__ == f.__name__ or f.__qualname__.endswith("." + f.__name__))
    )


def test_every_bound_function_has_its_name_and_qualified_name():
    functions = public_functions()
    assert len(functions) > 500
    unnamed = [
        f"{place}.{key}: {f.__name__!r} {f.__qualname__!r}"
        for place, key, f in functions
        if not named_as_a_def(f)
    ]
    assert not unnamed
    # The functions no namespace holds are named as a def in their place, in a module of the
    # package: the fast-beam mix-in's own operations ("QuickSteer.getFastParallelMode"), the
    # lower-case enumerations' __str__, the weak references' callbacks, the exit hooks.
    apart = functions_apart()
    assert len(apart) > len(functions)
    unnamed = [
        f"{f.__name__!r} {f.__qualname__!r} in {f.__module__!r}: {f.__nb_signature__[0][0]}"
        for f in apart
        if not named_as_a_def(f) or not (f.__module__ or "").startswith("quelvor.")
    ]
    assert not unnamed


def test_every_property_accessor_is_named_as_a_def_in_its_class_would_be():
    # As `@property def key(self)` in class C: C.key.fget.__name__ == "key", its
    # __qualname__ "C.key"; the setter the same.
    properties = public_properties()
    assert len(properties) > 200
    accessors, wrong = 0, []
    for place, key, prop in properties:
        for accessor in (prop.fget, prop.fset):
            if accessor is None:
                continue
            accessors += 1
            named = (accessor.__name__, accessor.__qualname__)
            if named != (key, f"{place}.{key}") or not accessor.__module__.startswith("quelvor."):
                wrong.append(f"{place}.{key}: {named!r} in {accessor.__module__!r}")
    assert accessors > 280
    assert not wrong


@pytest.mark.parametrize(
    "cls, key, help_text",
    [
        # The binding library's signature of a getter, without the getter's name, as before the
        # accessors had names; a declared signature (and a getter made apart) with it.
        (_TCPConn, "PORT", "(self) -> int"),
        (_Utils, "fromLib", "(arg: object, /) -> bool"),
        (calibstore.CalibrationTableManager, "defaultDir", "defaultDir(self, /) -> pathlib.Path"),
        (QuickSteer, "beam_pattern_mgr", "beam_pattern_mgr(self) -> quelvor.qrndev.steerbank."),
    ],
)
def test_a_named_property_keeps_its_help_text(cls, key, help_text):
    prop = vars(cls)[key]
    assert prop.fget.__name__ == key
    assert prop.__doc__.startswith(help_text)
    assert f"{key}\n |      {help_text}" in pydoc.render_doc(cls, renderer=pydoc.plaintext)


@pytest.mark.parametrize(
    "function, qualname",
    [
        (lambda: QuinselCellElite.setLOFreq, "QuinselCellElite.setLOFreq"),
        (lambda: QuinselCellXelt.setRefSource, "QuinselCellXelt.setRefSource"),
        (lambda: native.QRNLogging._LogFileHandler.close, "_LogFileHandler.close"),
        (lambda: native.QRNLogging._LogFileHandler.doRollover, "_LogFileHandler.doRollover"),
        (lambda: native.QRNLogging._LogFormatter.formatMessage, "_LogFormatter.formatMessage"),
        (lambda: native.linkhub._QNC_STAT.__str__, "_QNC_STAT.__str__"),
        (lambda: native.QRNPublic.POLARIZATION.__str__, "POLARIZATION.__str__"),
        (lambda: native.qrndev.quadpanel._STAT.__str__, "_STAT.__str__"),
        (lambda: QuickSteer.getFastParallelMode, "QuickSteer.getFastParallelMode"),
        (lambda: QuickSteer.setFastParallelMode, "QuickSteer.setFastParallelMode"),
        (lambda: QuickSteer.eraseFastBeamConfig, "QuickSteer.eraseFastBeamConfig"),
        (lambda: QuickSteer.syncFastBeamConfig, "QuickSteer.syncFastBeamConfig"),
        (lambda: Tavlo.is_method_disabled, "Tavlo.is_method_disabled"),
    ],
)
def test_a_function_made_apart_from_its_class_is_named_by_it(function, qualname):
    f = function()
    assert (f.__qualname__, f.__name__) == (qualname, qualname.rsplit(".", 1)[1])
    assert f.__module__.startswith("quelvor.")


def test_a_keyword_given_twice_names_the_operation():
    with pytest.raises(TypeError) as given_twice:
        QuinselCellElite.setLOFreq(**{"freq": 1}, **{"freq": 2})
    assert re.fullmatch(
        r"(quelvor\.[\w.]+\.)?QuinselCellElite\.setLOFreq\(\) got multiple values for keyword "
        r"argument 'freq'",
        str(given_twice.value),
    )
    with pytest.raises(TypeError) as by_position_too:
        QuinselCellElite.setLOFreq(object(), 1, freq=2)
    assert str(by_position_too.value) == python_words(
        "QuinselCellElite.setLOFreq", "(self, freq)", (SELF, 1), {"freq": 2}
    )


def test_a_command_entry_shows_the_call_it_refuses_by():
    """The entry's one declaration: inspect.signature (help(), the stubs) shows the parameters
    its refusals are made by, with their types."""
    dev = fz.factories()["Strell"](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))
    declared = inspect.signature(dev._qFWVer)
    assert [(p.name, p.kind, p.default) for p in declared.parameters.values()] == [
        ("value", inspect.Parameter.POSITIONAL_ONLY, None),
        ("user_delay", inspect.Parameter.KEYWORD_ONLY, 0),
    ]
    # A settling time is read by its value: any number, numpy's and Decimal included.
    assert declared.parameters["user_delay"].annotation == float | typing.SupportsFloat
    assert declared.return_annotation is RetType
    for args, kwargs in [((1, 2), {}), ((), {"delay": 1}), ((1,), {"value": 2})]:
        with pytest.raises(TypeError) as refused:
            dev._qFWVer(*args, **kwargs)
        reference = python_words("_qFWVer", "(value=None, /, *, user_delay=0)", args, kwargs)
        assert str(refused.value) == reference
