"""The decorator that switches device operations off per class: the stub's answer and
attributes, the class it names, and what it leaves untouched."""

import pytest
from quelvor.commonkit import RetType
from quelvor.qrndev.arraycard import TAVLO_DISABLED_METHODS, disable_methods
from quelvor.qrndev.device import Device
from quelvor.QRNPublic import RetCode


def fresh_family():
    """A throwaway device class with an operation of its own, on the bound device base."""

    class Family(Device):
        def setBeamAngle(self, gain, theta, phi):
            return RetType(RetCode.OK, data=(gain, theta, phi))

    return Family


def device(cls):
    return cls("SN1", "127.0.0.1", 9, None)


@pytest.mark.parametrize(
    "name, call",
    [
        ("setBeamAngle", lambda d: d.setBeamAngle(1, 2, 3)),  # a script operation
        ("setBeamAngle", lambda d: d.setBeamAngle()),  # any arguments, or none
        ("queryHWVer", lambda d: d.queryHWVer(timeout=1)),  # an operation of the C++ base
        ("notDefinedAnywhere", lambda d: d.notDefinedAnywhere("x")),  # a name the class lacks
    ],
)
def test_switched_off_operation_answers_not_supported(name, call):
    Family = fresh_family()

    @disable_methods(name)
    class X(Family):
        pass

    r = call(device(X))
    assert r.RetCode is RetCode.ERROR_NOT_SUPPORT
    assert r.RetMsg == f"{name} is not supported in X"
    stub = getattr(X, name)
    assert stub.__name__ == name
    assert stub.__doc__ == "Not supported in X"
    assert stub.__qualname__ == f"X.{name}"


def test_parent_and_sibling_keep_their_operations():
    Family = fresh_family()
    Off = disable_methods("setBeamAngle", "queryHWVer", "setBeamAngle")(type("Off", (Family,), {}))
    Sibling = type("Sibling", (Family,), {})
    assert device(Family).setBeamAngle(1, 2, 3).RetData == (1, 2, 3)
    assert device(Sibling).setBeamAngle(1, 2, 3).RetData == (1, 2, 3)
    assert Device.queryHWVer is not Off.queryHWVer
    assert device(Off).setBeamAngle(1, 2, 3).RetCode is RetCode.ERROR_NOT_SUPPORT


def test_subclass_calls_name_the_decorated_class():
    Family = fresh_family()
    Base = disable_methods("setBeamAngle")(type("Base", (Family,), {}))
    Band = type("Band", (Base,), {})
    r = device(Band).setBeamAngle(1, 2, 3)
    assert r.RetMsg == "setBeamAngle is not supported in Base"
    # Called through the class with the object first, as Python allows.
    assert Band.setBeamAngle(device(Band)).RetMsg == r.RetMsg


def test_decorator_returns_the_same_class_and_empty_list_changes_nothing():
    Family = fresh_family()
    before = dict(vars(Family))
    assert disable_methods(*TAVLO_DISABLED_METHODS)(Family) is Family
    assert dict(vars(Family)) == before
    assert TAVLO_DISABLED_METHODS == ()


def test_names_must_be_text():
    Family = fresh_family()
    with pytest.raises(TypeError):
        disable_methods("setBeamAngle", 5)(Family)
    with pytest.raises(TypeError):
        disable_methods(name="setBeamAngle")
