"""Plain int, float and text-sequence parameters of bound operations and fields (taken by the
shared plain parameters of the bindings): what a script object's own __index__, __float__ or
sequence methods raise reaches the caller unchanged, KeyboardInterrupt included; an int beyond the
parameter's C range raises the interpreter's OverflowError; what was accepted and refused before
stays so."""

import pytest
from quelvor.commonkit import RetType
from quelvor.linkhub import _ComPortConn, _ComPortScanner, _LANScanner, _TCPConn
from quelvor.qrndev.arraybase import Strell
from quelvor.qrndev.calibstore import AAKitTableManager, CalibrationTableManager
from sim.calfiles import layout
from sim.hostile_numbers import (
    REAL,
    assert_passes_through,
    conversion_cases,
    raised_exceptions,
)


def box():
    return Strell("SN-NUMBERS", "127.0.0.9", 1, _TCPConn("127.0.0.9"))


def table():
    return CalibrationTableManager("SN-NUMBERS", 28, layout(1, 1, 4))


# An int parameter runs operator.index(), as the interpreter's own int parameters do.
INDEX = ["__index__"]

# name: (the call with the number at one parameter, the methods Python runs there, the C range)
PARAMETERS = {
    "RetType.value=": (lambda o: setattr(RetType(), "value", o), INDEX, 64),
    "_ComPortConn._BAUDRATE=": (lambda o: setattr(_ComPortConn(), "_BAUDRATE", o), INDEX, 32),
    "_TCPConn._set_tcp_keepalive": (lambda o: _TCPConn("127.0.0.9")._set_tcp_keepalive(o), INDEX,
                                    32),
    "_LANScanner.__UdpScanning": (
        lambda o: _LANScanner()._LANScanner__UdpScanning("127.0.0.1", o, 1), INDEX, 32),
    "Strell._num_board=": (lambda o: setattr(box(), "_num_board", o), INDEX, 32),
    "Strell._dump_max_bytes=": (lambda o: setattr(box(), "_dump_max_bytes", o), INDEX, 64),
    "Strell._dump_max_seconds=": (lambda o: setattr(box(), "_dump_max_seconds", o), REAL, None),
    "AAKitTableManager(devtype)": (lambda o: AAKitTableManager(o, 4), INDEX, 64),
    "CalibrationTableManager._getBoardCOMDR": (lambda o: table()._getBoardCOMDR(0, o), INDEX, 64),
    "CalibrationTableManager._searchComStepDR": (
        lambda o: table()._searchComStepDR(o, "TX", 0, 1), INDEX, 64),
}  # fmt: skip

WHOLE_PARAMETERS = [k for k, v in PARAMETERS.items() if v[2] is not None]


@pytest.mark.parametrize(
    "name, method, exc", conversion_cases({k: v[1] for k, v in PARAMETERS.items()})
)
def test_a_conversion_method_s_exception_reaches_the_caller(name, method, exc):
    assert_passes_through(PARAMETERS[name][0], method, exc)


@pytest.mark.parametrize("name", WHOLE_PARAMETERS)
@pytest.mark.parametrize("sign", [1, -1], ids=["positive", "negative"])
def test_an_int_beyond_the_c_range_raises_overflow_error(name, sign):
    call, _, bits = PARAMETERS[name]
    with pytest.raises(OverflowError):
        call(sign * 2**bits)
    with pytest.raises(OverflowError):
        call(sign * 2**100)


class Index:
    """An integer-like object of another library: an int through its __index__."""

    def __index__(self):
        return 3


@pytest.mark.parametrize("name", PARAMETERS)
def test_what_the_parameters_accept_and_refuse_is_unchanged(name):
    call, _, bits = PARAMETERS[name]
    for accepted in (3, True, Index()) + ((2.5,) if bits is None else ()):
        try:
            call(accepted)
        except TypeError as e:  # a refusal of the conversion itself names the signature
            assert "incompatible function arguments" not in str(e), accepted
        except (AttributeError, KeyError, ValueError, OSError):
            pass  # what the operation itself answers for the value
    for refused in ("3", None) + ((2.5,) if bits is not None else ()):
        with pytest.raises(TypeError):
            call(refused)


class Records:
    """A sequence of texts (not a list or tuple): tuple() reads it by its __len__ and
    __getitem__, or raises what they raise."""

    def __init__(self, items, exc=None):
        self.items, self.exc = items, exc

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        if self.exc is not None:
            raise self.exc
        return self.items[i]


SEQUENCES = {
    "_LANScanner._recv_queue=": (_LANScanner, lambda s, v: setattr(s, "_recv_queue", v)),
    "_ComPortScanner._recv_queue=": (_ComPortScanner, lambda s, v: setattr(s, "_recv_queue", v)),
}


@pytest.mark.parametrize("exc", raised_exceptions(), ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("name", SEQUENCES)
def test_an_exception_of_a_sequence_s_own_methods_reaches_the_caller(name, exc):
    make, assign = SEQUENCES[name]
    with pytest.raises(type(exc)) as info:
        assign(make(), Records(["a,b,1"], exc))
    assert info.value is exc


@pytest.mark.parametrize("name", SEQUENCES)
def test_what_a_text_sequence_accepts_and_refuses_is_unchanged(name):
    make, assign = SEQUENCES[name]
    for accepted in (["a", "b"], ("a", "b"), Records(["a", "b"])):
        scanner = make()
        assign(scanner, accepted)
        assert list(scanner._recv_queue) == ["a", "b"]
    # Refused by the binding library, in the words of the library's setters.
    for refused in ("ab", b"ab", {"a"}, ["a", 1], [b"a"], None, 3):
        words = rf"^_recv_queue\(\) argument 'value' must be Sequence\[str\], not {type(refused).__name__}$"
        with pytest.raises(TypeError, match=words):
            assign(make(), refused)


class OwnFloat(int):
    """An int whose float() is its own."""

    def __float__(self):
        return 0.5


@pytest.mark.parametrize(
    "given",
    [0, -7, 2**53 + 1, -(2**63) - 1, 2**1023 * 3 // 2, 10**400, -(10**400), True, OwnFloat(3)],
    ids=lambda v: type(v).__name__ + (str(v) if abs(v) < 2**64 else " beyond 64 bits"),
)
def test_a_real_number_reads_an_int_as_float_does(given):
    # A plain int is read without a float object made for it, to the same value and with
    # float()'s OverflowError beyond the float range; an int subclass still by its __float__.
    dev = box()
    try:
        expected = float(given)
    except OverflowError as e:
        with pytest.raises(OverflowError, match=str(e)):
            dev._dump_max_seconds = given
    else:
        dev._dump_max_seconds = given
        assert dev._dump_max_seconds == expected
        assert type(dev._dump_max_seconds) is float
