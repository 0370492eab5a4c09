"""A call of the wrong shape (too many or too few arguments, a keyword the operation does not
take, an argument given twice) is refused with TypeError in Python's own words: as CPython words
it for a def of the same signature, methods counting self, naming the operation the script
called and nothing of the library's inside. Each expected text is computed here from such a def,
run by the interpreter itself."""

import ast
import logging
import random
import types

import pytest
import quelvor._native as native
import sim.fuzzing as fz
from quelvor import frontdesk
from quelvor._native._testing import call_shape_refusal
from quelvor.commonkit import RetCode, RetType, _Utils
from quelvor.qrndev import calibstore
from quelvor.qrndev.arraycard import Tavlo28A
from quelvor.qrndev.freqmodule import Pikar
from quelvor.qrndev.quicksteer import QuickSteer

INTERNAL = ("incompatible function arguments", "Invoked with", "nanobind", "nb_func", "nb_method")


def python_words(name, parameters, args=(), kwargs=None):
    """The TypeError text CPython gives for `def name<parameters>` called with args and kwargs;
    a constructor ("Class.__init__") is a class of that name with that __init__, called as the
    script calls the class (self not among args)."""
    ns = {}
    if name.endswith(".__init__"):
        cls = name.split(".")[0]
        exec(f"class {cls}:\n    def __init__{parameters}: pass", ns)
        target = ns[cls]
    else:
        exec(f"def {name}{parameters}: pass", ns)
        target = ns[name]
    try:
        target(*args, **(kwargs or {}))
    except TypeError as e:
        return str(e)
    raise AssertionError("the reference def took the call")


SELF = object()  # the stand-in for a method's self in the reference call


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

# (the call, the reference: (name, parameter list, positional arguments, keyword arguments))
CASES = {
    "module function, none of its argument": (
        lambda o: frontdesk.getDevClassInfo(),
        ("getDevClassInfo", "(dev_type)", (), {}),
    ),
    "module function, a keyword it lacks": (
        lambda o: frontdesk.getDevClassInfo(1, refresh=True),
        ("getDevClassInfo", "(dev_type)", (1,), {"refresh": True}),
    ),
    "method, one argument too many": (
        lambda o: o.dev.setBeamAngle(1, 2, 3, 4, 5, 6),
        ("setBeamAngle", BEAM, (SELF, 1, 2, 3, 4, 5, 6), {}),
    ),
    "method, arguments missing": (
        lambda o: o.dev.setBeamAngle(1),
        ("setBeamAngle", BEAM, (SELF, 1), {}),
    ),
    "method, an argument given twice": (
        lambda o: o.dev.setBeamAngle(1, 2, 3, theta=4),
        ("setBeamAngle", BEAM, (SELF, 1, 2, 3), {"theta": 4}),
    ),
    "method of the class, called without its object": (
        lambda o: Tavlo28A.setBeamAngle(),
        ("setBeamAngle", BEAM, (), {}),
    ),
    "defaulted argument (the table manager's, offered on the device): a keyword it lacks": (
        lambda o: o.dev.getFrequencyList(refresh=True),
        ("getFrequencyList", TABLE, (SELF,), {"refresh": True}),
    ),
    "defaulted argument (the table manager's, offered on the device): one too many": (
        lambda o: o.dev.getFrequencyList(True, 2),
        ("getFrequencyList", TABLE, (SELF, True, 2), {}),
    ),
    "keyword-only argument missing": (
        lambda o: o.dev.checkHWVersion([]),
        ("checkHWVersion", "(self, supported, *, check_version)", (SELF, []), {}),
    ),
    "keyword-only argument given, a positional one too many": (
        lambda o: o.dev.checkHWVersion([], 1, check_version=2),
        (
            "checkHWVersion",
            "(self, supported, *, check_version)",
            (SELF, [], 1),
            {"check_version": 2},
        ),
    ),
    "constructor, one argument too many": (
        lambda o: RetType(RetCode.OK, "m", None, 4),
        ("RetType.__init__", "(self, ret=0, msg=None, data=None)", (RetCode.OK, "m", None, 4), {}),
    ),
    "constructor, a keyword it lacks": (
        lambda o: RetType(code=RetCode.OK),
        ("RetType.__init__", "(self, ret=0, msg=None, data=None)", (), {"code": RetCode.OK}),
    ),
    "device constructor, by position only: too few": (
        lambda o: Tavlo28A("SN1"),
        (
            "Strell.__init__",
            "(self, sn, address, dev_type, connection, interface=None, /)",
            ("SN1",),
            {},
        ),
    ),
    "device constructor, by position only: too many": (
        lambda o: Tavlo28A(1, 2, 3, 4, 5, 6),
        (
            "Strell.__init__",
            "(self, sn, address, dev_type, connection, interface=None, /)",
            (1, 2, 3, 4, 5, 6),
            {},
        ),
    ),
    "module device constructor, four values": (
        lambda o: Pikar("SN1", "a", 1),
        ("Pikar.__init__", "(self, sn, address, devtype, connection, /)", ("SN1", "a", 1), {}),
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
    "board operation object, nothing given": (
        lambda o: o.dev.setTCConfig(),
        ("setTCConfig", "(self, config, board=1)", (SELF,), {}),
    ),
    "board operation object, an argument given twice": (
        lambda o: o.dev.setTCConfig([1, 2, 3, 4], config=[1]),
        ("setTCConfig", "(self, config, board=1)", (SELF, [1, 2, 3, 4]), {"config": [1]}),
    ),
    "fast-beam operation a device class supplies, too many": (
        lambda o: QuickSteer.getFastBeamPattern(o.dev, 1, 2),
        ("getFastBeamPattern", "(self, beam_id)", (SELF, 1, 2), {}),
    ),
    "the service's own operation, missing its serial number": (
        lambda o: o.fd.initDev(),
        (
            "initDev",
            "(self, sn, address='', dev_type=-1, is_custom_calibration=False)",
            (SELF,),
            {},
        ),
    ),
    "the service's own operation, too many": (
        lambda o: o.fd.getScanInfo(1, 2, 3),
        ("getScanInfo", "(self, sn=None, filter=0)", (SELF, 1, 2, 3), {}),
    ),
}


@pytest.mark.parametrize("case", list(CASES))
def test_a_wrong_call_is_refused_in_pythons_words(objects, case):
    call, (name, parameters, args, kwargs) = CASES[case]
    with pytest.raises(TypeError) as e:
        call(objects)
    assert str(e.value) == python_words(name, parameters, args, kwargs)
    assert not any(word in str(e.value) for word in INTERNAL)


# Forwarded by the service with the serial number first: the device's refusal is the call's
# failure, logged with its words, and the result is ERROR (as for any error of the device's
# operation).
FORWARDED = {
    "a keyword the operation lacks": (
        lambda fd: fd.getFrequencyList("SN1", refresh=True),
        ("getFrequencyList", TABLE, (SELF,), {"refresh": True}),
    ),
    "one argument too many": (
        lambda fd: fd.getFrequencyList("SN1", True, 2),
        ("getFrequencyList", TABLE, (SELF, True, 2), {}),
    ),
    "serial number by name (the first positional dropped), one argument too many": (
        lambda fd: fd.setBeamAngle(0, 1, 2, 3, 4, 5, 6, sn="SN1"),
        ("setBeamAngle", BEAM, (SELF, 1, 2, 3, 4, 5, 6), {}),
    ),
    "a command-table entry, one argument too many": (
        lambda fd: fd._initBF("SN1", 1, 2),
        ("_initBF", ENTRY, (1, 2), {}),
    ),
    "a command-table entry, a keyword it lacks": (
        lambda fd: fd._initBF("SN1", 1, delay=2),
        ("_initBF", ENTRY, (1,), {"delay": 2}),
    ),
}


@pytest.mark.parametrize("case", list(FORWARDED))
def test_a_forwarded_call_of_the_wrong_shape_logs_pythons_words(objects, named_log, case):
    log = named_log("FrontDesk")
    call, (name, parameters, args, kwargs) = FORWARDED[case]
    r = call(objects.fd)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, f"Exception from calling: {name}")
    words = python_words(name, parameters, args, kwargs)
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
    methods, static and class methods, of every class and submodule)."""
    seen, found = set(), []

    def walk(namespace):
        for value in list(vars(namespace).values()):
            if id(value) in seen:
                continue
            seen.add(id(value))
            if isinstance(value, (staticmethod, classmethod)):
                value = value.__func__
            if type(value).__name__ in ("nb_func", "nb_method"):
                found.append(value)
            elif isinstance(value, (type, types.ModuleType)) and (
                getattr(value, "__module__", None) or getattr(value, "__name__", "")
            ).startswith("quelvor"):
                walk(value)

    walk(native)
    return found


def reference_def(fn):
    """A def of fn's declared signature (help(), the stubs): its parameters without annotations,
    every default None; a constructor as its class's __init__. Gives (the callable, its
    arguments' node)."""
    text = fn.__nb_signature__[0][0]
    for k in range(20):  # the binding library's placeholders of default values
        text = text.replace(f"\\{k}", "None")
    node = ast.parse(text + ": pass").body[0]
    a = node.args
    for p in a.posonlyargs + a.args + a.kwonlyargs + [p for p in (a.vararg, a.kwarg) if p]:
        p.annotation = None
    a.defaults = [ast.Constant(None) for _ in a.defaults]
    a.kw_defaults = [None if d is None else ast.Constant(None) for d in a.kw_defaults]
    node.returns, node.name = None, fn.__name__
    source, ns = ast.unparse(node), {}
    if fn.__name__ == "__init__":
        cls = fn.__qualname__.rsplit(".", 1)[0]
        exec(f"class {cls}:\n" + "\n".join("    " + line for line in source.splitlines()), ns)
        return ns[cls].__init__, a
    exec(source, ns)
    return ns[fn.__name__], a


def refusal(fn, args, kwargs):
    try:
        fn(*args, **kwargs)
    except TypeError as e:
        return str(e)
    except Exception as e:  # noqa: BLE001 -- any other answer is a finding
        return f"{type(e).__name__}: {e}"
    return None


@pytest.mark.timeout(120)
def test_every_bound_function_refuses_a_wrong_call_as_a_def_of_its_signature():
    """Too many positional arguments, a keyword no parameter has, and no argument at all where
    some are required: each bound function (called on its class, so no object is touched)
    refuses as the def would, whatever kind of function it is."""
    functions = [f for f in bound_functions() if f.__name__]
    differing, tried = [], 0
    for fn in functions:
        ref, a = reference_def(fn)
        positional = len(a.posonlyargs) + len(a.args)
        required = positional - len(a.defaults)
        shapes = []
        if not a.vararg:
            shapes.append(([None] * (positional + 1), {}))
        if not a.kwarg:
            shapes.append(([None] * required, {"not_a_parameter": 1}))
        if required or any(d is None for d in a.kw_defaults):
            shapes.append(([], {}))
        for args, kwargs in shapes:
            tried += 1
            want, got = refusal(ref, args, kwargs), refusal(fn, args, kwargs)
            if want != got:
                differing.append(f"{fn.__qualname__}{(len(args), *kwargs)}: {got!r}, not {want!r}")
    assert len(functions) > 700 and tried > 2000
    assert differing == []


# ---- the words themselves, against the interpreter ------------------------------------------

NAMES = ["a", "b", "c", "d", "self", "k", "kw", "x"]


def random_parameters(rng):
    """A parameter list of a def: positional ones (some positional-only, some with defaults),
    *args or a bare *, keyword-only ones (some with defaults), **kwargs; annotations and
    defaults with commas, brackets and quotes inside."""
    names = rng.sample(NAMES, rng.randint(0, 6))
    positional = rng.randint(0, len(names))
    only = rng.randint(0, positional) if rng.random() < 0.4 else 0
    parts, defaulted = [], False
    for i, name in enumerate(names[:positional]):
        defaulted = defaulted or rng.random() < 0.35
        parts.append(f"{name}: dict[str, int] = {{'a,b': (1, 2)}}" if defaulted else name)
        if i + 1 == only:
            parts.append("/")
    rest = names[positional:]
    if rng.random() < 0.4:
        parts.append("*args: tuple[int, ...]")
    elif rest:
        parts.append("*")
    parts += [n + (" = 'x, y'" if rng.random() < 0.5 else "") for n in rest]
    if rng.random() < 0.3:
        parts.append("**kwargs")
    return "(" + ", ".join(parts) + ")"


@pytest.mark.timeout(60)
def test_the_words_are_the_interpreters_for_any_signature_and_call():
    rng = random.Random(61)
    compared = 0
    for _ in range(6000):
        parameters = random_parameters(rng)
        ns = {}
        exec(f"def f{parameters}: pass", ns)
        positional = rng.randint(0, 6)
        keywords = rng.sample(NAMES + ["zz", "args", "kwargs"], rng.randint(0, 3))
        try:
            ns["f"](*range(positional), **dict.fromkeys(keywords, 1))
            want = None
        except TypeError as e:
            want = str(e)
        got = call_shape_refusal("f", f"def f{parameters} -> None", positional, keywords)
        assert got == want, (parameters, positional, keywords)
        compared += want is not None
    assert compared > 2000
