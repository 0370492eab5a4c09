"""Every enumeration the library hands to scripts behaves as the enum module's own class of the
same kind and members: iteration (a flag class yields its single bits only), len, repr, str and
format, and what calling the class with a value gives (combinations, negative values, values of
no member). A few enumerations give their members a text form of their own; those are listed."""

import enum
import importlib
import pkgutil

import pytest
import quelvor.qrndev

MODULES = [
    "quelvor.QRNPublic",
    "quelvor.commonkit",
    "quelvor.linkhub",
    "quelvor.frontdesk",
    "quelvor.fwflash",
    "quelvor.gateload",
    "quelvor.QRNLogging",
] + ["quelvor.qrndev." + m.name for m in pkgutil.iter_modules(quelvor.qrndev.__path__)]

# Enumerations whose members read as their own text: lower-case or bare names.
OWN_TEXT = {
    "POLARIZATION": str.lower,
    "_STAT": str.lower,
    "_QNC_STAT": str.lower,
    "_DFU_HEADER": str.lower,
    "_DFU_TYPE": lambda name: name,
    "_ChField": lambda name: name,
}


def library_enums():
    found = {}
    for name in MODULES:
        for v in vars(importlib.import_module(name)).values():
            if (
                isinstance(v, type)
                and issubclass(v, enum.Enum)
                and v.__module__.startswith("quelvor")
            ):
                found[f"{v.__module__}.{v.__qualname__}"] = v
    return sorted(found.items())


ENUMS = library_enums()


def reference(cls):
    base = next(b for b in (enum.IntFlag, enum.Flag, enum.IntEnum, enum.Enum) if issubclass(cls, b))
    return base(cls.__name__, [(n, m.value) for n, m in cls.__members__.items()])


def test_the_public_enumerations_are_found():
    names = {cls.__name__ for _, cls in ENUMS}
    assert {"POLARIZATION", "DevInterface", "RetCode", "Slots", "PikarState", "_STAT"} <= names


@pytest.mark.parametrize("cls", [c for _, c in ENUMS], ids=[n for n, _ in ENUMS])
def test_enumeration_behaves_as_the_enum_modules_own(cls):
    ref = reference(cls)
    assert [m.name for m in cls] == [m.name for m in ref]
    assert len(cls) == len(ref)
    own = OWN_TEXT.get(cls.__name__)
    for name in cls.__members__:
        member, expected = cls[name], ref[name]
        assert member.value == expected.value and repr(member) == repr(expected)
        text = own(member.name) if own else str(expected)
        assert str(member) == text and format(member) == (text if own else format(expected))
    values = [m.value for m in cls.__members__.values() if isinstance(m.value, int)]
    for v in range(-2, 2 * max(values, default=0) + 2):
        try:
            got = repr(cls(v))
        except ValueError:
            got = ValueError
        try:
            want = repr(ref(v))
        except ValueError:
            want = ValueError
        assert got == want, v


def test_flag_classes_iterate_their_single_bits():
    from quelvor.qrndev.quadpanel import Slots
    from quelvor.QRNPublic import POL, PikarState

    assert list(POL) == [POL.HORIZON, POL.VERTICAL] and len(POL) == 2
    assert list(POL.DUAL) == [POL.HORIZON, POL.VERTICAL] and POL["DUAL"] is POL(3)
    assert [m.name for m in Slots] == ["SLOT_1", "SLOT_2", "SLOT_3", "SLOT_4"]
    assert "NO_SET" in Slots.__members__ and Slots(0) is Slots.NO_SET
    # Declared out of bit order: combinations name their members in declaration order.
    assert repr(PikarState(9)) == "<PikarState.ALL|SYSTEM: 9>"


@pytest.mark.parametrize(
    "check",
    [
        lambda RFMode: issubclass(RFMode, enum.IntEnum),
        lambda RFMode: int(RFMode.RX) == 1 and int(RFMode.TX) == 0,
        lambda RFMode: RFMode.TX == 0 and RFMode.RX == 1 and RFMode.RX != 0,
        lambda RFMode: str(RFMode.RX) == "1" and f"{RFMode.TX}" == "0",
        lambda RFMode: RFMode(1) is RFMode.RX and RFMode["TX"] is RFMode.TX,
        lambda RFMode: {RFMode.RX: "rx"}[1] == "rx" and {1: "rx"}[RFMode.RX] == "rx",
        lambda RFMode: [1, 0].index(RFMode.TX) == 1 and RFMode.RX + 1 == 2,
    ],
    ids=["IntEnum", "int()", "==", "str", "lookup", "map key", "arithmetic"],
)
def test_rf_modes_are_integers(check):
    from quelvor.QRNPublic import RFMode

    assert check(RFMode)


def test_an_rf_mode_of_no_member_is_refused_by_value():
    from quelvor.QRNPublic import RFMode

    for value in (2, -1):
        with pytest.raises(ValueError):
            RFMode(value)
