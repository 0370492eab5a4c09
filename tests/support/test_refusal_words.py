"""Refusals in a script's words. A library function, method or class given where it does not
belong is named as Python names such an object ("method", "builtin_function_or_method",
"type"), never by the binding library's own types (nb_bound_method, nb_method, nb_func); a
field's setter refuses naming the field and the type it takes, never as a function without a
name ("(): incompatible function arguments")."""

import random

import pytest
import sim.fuzzing as fz
from quelvor import frontdesk
from quelvor.commonkit import RetType, _Utils
from quelvor.qrndev.arraybase import Strell


class Own:
    def method(self):
        pass


# (a library object, the name Python gives an object of its kind)
LIBRARY_OBJECTS = {
    "bound method": (lambda: RetType().toJson, type(Own().method).__name__),  # "method"
    "function of a class": (lambda: Strell.setBeamAngle, "builtin_function_or_method"),
    "function": (lambda: frontdesk.getDevClassInfo, type(len).__name__),
    "class": (lambda: Strell, "type"),
}


@pytest.fixture(scope="module")
def strell():
    return fz.factories()["Strell"](fz.ScriptLink(), fz.Answers(random.Random(0), 0.0))


# (a refusal by one of the library's readers, its words up to the type's name)
READERS = {
    "a device operation's argument": (
        lambda dev, x: dev.setBeamAngle(0, 0, 0, polar=x),
        "setBeamAngle() argument 'polar' must be POLARIZATION, not ",
    ),
    "a result's code": (
        lambda dev, x: setattr(RetType(), "RetCode", x),
        "RetType() argument 'RetCode' must be RetCode, not ",
    ),
    "a JSON text": (
        lambda dev, x: RetType().reload(x),
        "the JSON object must be str, bytes or bytearray, not ",
    ),
}


@pytest.mark.parametrize("given", list(LIBRARY_OBJECTS))
@pytest.mark.parametrize("reader", list(READERS))
def test_a_reader_names_a_library_object_as_python_does(strell, reader, given):
    call, words = READERS[reader]
    make, named = LIBRARY_OBJECTS[given]
    with pytest.raises(TypeError) as e:
        call(strell, make())
    assert str(e.value) == words + named


# (an object, its field, a value the field does not take, the refusal)
SETTERS = {
    "code given None": (
        lambda dev: RetType(),
        "RetCode",
        None,
        "RetType() argument 'RetCode' must be RetCode, not NoneType",
    ),
    "code given a bound method": (
        lambda dev: RetType(),
        "RetCode",
        RetType().toJson,
        "RetType() argument 'RetCode' must be RetCode, not method",
    ),
    "text field": (
        lambda dev: RetType(),
        "name",
        5,
        "name() argument 'value' must be str, not int",
    ),
    "integer field": (
        lambda dev: RetType(),
        "value",
        "x",
        "value() argument 'value' must be int, not str",
    ),
    "layout number": (
        lambda dev: dev,
        "_num_board",
        None,
        "_num_board() argument 'value' must be int, not NoneType",
    ),
    "version": (
        lambda dev: dev,
        "_fw_ver",
        "1.0",
        "_fw_ver() argument 'value' must be VER, not str",
    ),
    "real number": (
        lambda dev: dev,
        "_dump_max_seconds",
        Strell.setBeamAngle,
        "_dump_max_seconds() argument 'value' must be float, not builtin_function_or_method",
    ),
    "device state given None": (
        lambda dev: dev,
        "_dev_state",
        None,
        "_dev_state() argument 'state' must be DevInitState, not NoneType",
    ),
    "frequency given None": (
        lambda dev: dev,
        "_freq",
        None,
        "_freq() argument 'value' must be a number, not NoneType",
    ),
    "class field given None": (
        lambda dev: _Utils,
        "funcName",
        None,
        "funcName() argument 'value' must be str, not NoneType",
    ),
}


@pytest.mark.parametrize("case", list(SETTERS))
def test_a_setter_refuses_naming_its_field_and_the_type_it_takes(strell, case):
    owner, field, value, refusal = SETTERS[case]
    target = owner(strell)
    kept = getattr(target, field)
    with pytest.raises(TypeError) as e:
        setattr(target, field, value)
    assert str(e.value) == refusal
    assert getattr(target, field) == kept


# The objects of the fuzz pass whose fields a script can set (those made over a scripted link,
# with no simulator, table files or database: the converter and the USB module need answers a
# scripted link does not give), each given values a field may not take.
SWEPT = [n for n in fz.DEVICES if n not in ("Sorvu", "Pikar")] + [
    "VER", "LinkHub", "_TCPConn", "_ComPortConn",
    "CalibrationTableManager", "AAKitTableManager", "BeamPatternTableManager",
    "UDDeltaFreqTableManager", "SteerBank", "StrellDuoSteerBank", "StrellDuoFBSPattern",
]  # fmt: skip


def made_with_replies(factory):
    """The object made with the replies of the fuzz pass's first link that lets it be made."""
    for seed in range(5):
        link = fz.ScriptLink(random.Random(seed)) if seed else fz.ScriptLink()
        try:
            return factory(link, fz.Answers(random.Random(seed), 0.0))
        except Exception:  # noqa: BLE001 -- the replies decide whether it can be made
            continue
    raise AssertionError("no link's replies let the object be made")


@pytest.mark.timeout(120)
def test_no_setter_refuses_as_a_function_without_a_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "files").mkdir()
    made = fz.factories()
    nameless, tried = [], 0
    objects = [(name, made_with_replies(made[name])) for name in SWEPT] + [("RetType", RetType())]
    for name, obj in objects:
        for field in fz._settable_attrs(obj):
            for value in (None, object(), RetType().toJson):
                tried += 1
                try:
                    setattr(obj, field, value)
                except Exception as e:  # noqa: BLE001 -- every refusal is looked at
                    text = str(e)
                    if (
                        text.startswith("(")
                        or "incompatible function arguments" in text
                        or "nanobind" in text
                        or "nb_" in text
                    ):
                        nameless.append(f"{name}.{field} = {value!r:.30}: {text[:160]}")
    assert tried > 300
    assert nameless == []


def test_a_setter_of_an_object_never_built_is_not_said_to_refuse_the_value():
    class Bare(RetType):
        def __init__(self):  # never builds the result
            pass

    with pytest.raises(RuntimeError) as e:
        Bare().name = "x"
    assert str(e.value) == f"{Bare.__qualname__}.__init__() did not call RetType.__init__()"
