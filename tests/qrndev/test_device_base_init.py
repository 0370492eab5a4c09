"""A device whose base constructor never ran, a device field given an object of another class,
and device texts without a UTF-8 form.

A script's class whose __init__ does not call the base's makes an object the library cannot
use: each field and operation of the base raises RuntimeError naming both classes, with no
warning and no C++ text. An accessor given an object of another class is refused as the
interpreter refuses a descriptor so given. A serial number or address with a lone surrogate is
refused at construction with the UnicodeEncodeError that encoding it raises, and nothing is
kept."""

import copy
import pickle
import subprocess
import sys
import warnings

import pytest
from quelvor._native._testing import DeviceFamily
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.arraymini import StrellLite28A
from quelvor.qrndev.device import Device
from test_device import RecordingConn  # the fake connection of the device-base tests


def forgetful(base):
    """A script's subclass of base whose __init__ never calls base's."""
    return type("Forgot", (base,), {"__init__": lambda self: None})


# (the object not built, what the refusal names)
NOT_BUILT = {
    "script subclass of the base": (
        lambda: forgetful(Device)(),
        "Forgot.__init__() did not call Device.__init__()",
    ),
    "script subclass of a family": (
        lambda: forgetful(Strell)(),
        "Forgot.__init__() did not call Strell.__init__()",
    ),
    "script subclass of a model": (
        lambda: forgetful(StrellLite28A)(),
        "Forgot.__init__() did not call StrellLite28A.__init__()",
    ),
    "the base's __new__ alone": (
        lambda: Device.__new__(Device),
        "Device.__init__() was not called",
    ),
}

# (what is done with the object)
USES = {
    "a field": lambda d: d.sn,
    "the command table": lambda d: d._cmd_list,
    "an edit of the command table": lambda d: setattr(d, "_cmd_list", {}),
    "a field's setter": lambda d: setattr(d, "connection", None),
    "an operation": lambda d: d.queryFWVer(),
    "an operation of the base class": lambda d: Device._checkState(d, 0),
    "a command entry by name": lambda d: d._qFWVer(),
    "pickling": lambda d: pickle.dumps(d),
}


@pytest.fixture(scope="module", autouse=True)
def entry_keys():
    # The base's command keys become attributes of every device once a table holds them.
    Device("SN0", "a", 0, None)


@pytest.mark.parametrize("use", list(USES))
@pytest.mark.parametrize("made", list(NOT_BUILT))
def test_an_object_whose_base_constructor_never_ran_is_refused_in_python(made, use):
    make, words = NOT_BUILT[made]
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the binding library's warning would raise here
        with pytest.raises(RuntimeError) as e:
            USES[use](make())
    assert str(e.value) == words


def test_a_script_that_uses_the_base_before_calling_its_constructor():
    class Late(Device):
        def __init__(self):
            try:
                self.early = self.sn
            except RuntimeError as e:
                self.early = str(e)
            super().__init__("SN5", "a", 0, None)

    dev = Late()
    assert dev.early == f"{Late.__qualname__}.__init__() did not call Device.__init__()"
    assert (dev.sn, dev.queryHWVer().RetCode) == (
        "SN5",
        Device("S", "a", 0, None).queryHWVer().RetCode,
    )


# What the door looks at is watched only while an object not built may exist: a script's device
# built as usual, a copy, a saved and loaded device and a device not built, once gone, leave no
# watch (in a child interpreter, which no other test's objects reach).
WATCH = """if True:
    import copy, gc, pickle
    from quelvor._native._testing import door_watched
    from quelvor.qrndev.device import Device

    class Mine(Device):
        def __init__(self):
            super().__init__("SN", "a", 0, None)

    class Forgot(Device):
        def __init__(self):
            pass

    seen = [door_watched()]
    dev = Mine()
    seen.append(door_watched())
    for make in (copy.copy, lambda d: pickle.loads(pickle.dumps(d))):
        made = make(dev)
        seen.append((door_watched(), made.sn, door_watched()))
        del made
    forgot = Forgot()
    seen.append(door_watched())
    del forgot
    gc.collect()
    seen.append(door_watched())
    print(seen)
"""


def test_the_door_watches_only_while_an_object_not_built_may_exist():
    done = subprocess.run(
        [sys.executable, "-c", WATCH], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    # A copy is made by __new__ and built by __setstate__: watched until a call finds it built.
    assert done.stdout.strip() == str(
        [False, False, (True, "SN", False), (True, "SN", False), True, False]
    )


def interpreter_refusal(name, cls, obj):
    """The interpreter's own refusal of a descriptor of cls given obj, with the names put in."""
    with pytest.raises(TypeError) as e:
        int.bit_length(obj)
    return str(e.value).replace("'bit_length' for 'int'", f"'{name}' for '{cls}'")


# (an accessor or operation given an object of another class, its name, its class's name)
WRONG_SELF = {
    "table setter": (lambda x: Device._cmd_list.fset(x, {}), "_cmd_list", "Device"),
    "table getter": (lambda x: Device._cmd_list.fget(x), "_cmd_list", "Device"),
    "field getter": (lambda x: Device.sn.fget(x), "sn", "Device"),
    "field setter": (lambda x: Device.connection.fset(x, None), "connection", "Device"),
    "operation": (lambda x: Device.queryFWVer(x), "queryFWVer", "Device"),
    "family operation": (lambda x: Strell.setBeamAngle(x, 0, 0, 0), "setBeamAngle", "Strell"),
}


@pytest.mark.parametrize("given", ["text", None, RecordingConn()], ids=["str", "None", "object"])
@pytest.mark.parametrize("case", list(WRONG_SELF))
def test_an_accessor_given_another_object_is_refused_as_python_refuses_it(case, given):
    call, name, cls = WRONG_SELF[case]
    with pytest.raises(TypeError) as e:
        call(given)
    assert str(e.value) == interpreter_refusal(name, cls, given)


# (how a text without a UTF-8 form reaches the device base; the text)
ENCODING_CASES = {
    "sn by position": (lambda t, c: Device(t, "a", 0, c), "\ud800"),
    "address by name": (
        lambda t, c: Device(sn="SN", address=t, devtype=0, connection=c),
        "127.0.0.1\udfff",
    ),
    "sn of a family by name": (
        lambda t, c: DeviceFamily(sn=t, address="a", devtype=0, connection=c),
        "S\udc80N",
    ),
    "address of a family by position": (lambda t, c: Strell("SN", t, 0, c), "\ud83d"),
    "sn of a model": (lambda t, c: StrellLite28A(t, "a", 0, c), "\udbff"),
    "sn in a script's subclass": (
        lambda t, c: type(
            "Mine", (Device,), {"__init__": lambda self, sn: Device.__init__(self, sn, "a", 0, c)}
        )(t),
        "SN\ud800",
    ),
}


@pytest.mark.parametrize("case", list(ENCODING_CASES))
def test_a_text_without_utf8_form_is_refused_at_construction_and_nothing_is_kept(case):
    make, text = ENCODING_CASES[case]
    with pytest.raises(UnicodeEncodeError) as expected:
        text.encode("utf-8")
    conn = RecordingConn()
    with pytest.raises(UnicodeEncodeError) as e:
        make(text, conn)
    assert e.value.args == expected.value.args
    assert str(e.value) == str(expected.value)
    assert conn.sent == []  # the family's set-up never ran


def test_a_script_that_catches_the_refusal_keeps_an_object_not_built():
    class Mine(Device):
        def __init__(self, sn):
            try:
                super().__init__(sn, "a", 0, None)
            except UnicodeEncodeError:
                pass

    dev = Mine("\ud800")
    with pytest.raises(RuntimeError) as e:
        dev.queryHWVer()
    assert str(e.value) == f"{Mine.__qualname__}.__init__() did not call Device.__init__()"


@pytest.mark.parametrize("field", ["_cmd_ending", "_endian"])
def test_a_text_field_the_device_sends_refuses_a_lone_surrogate(field):
    dev = Device("SN", "a", 0, None)
    before = getattr(dev, field)
    with pytest.raises(UnicodeEncodeError) as expected:
        "\ud800".encode("utf-8")
    with pytest.raises(UnicodeEncodeError) as e:
        setattr(dev, field, "\ud800")
    assert e.value.args == expected.value.args
    assert getattr(dev, field) == before
    with pytest.raises(TypeError, match=rf"^{field}\(\) argument 'value' must be str, not int$"):
        setattr(dev, field, 5)
    other = "little" if before == "big" else ("big" if field == "_endian" else "\n")
    setattr(dev, field, other)
    assert getattr(dev, field) == other
    assert copy.copy(dev).sn == "SN"
