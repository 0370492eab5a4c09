"""Numbers that no device range takes (beyond 64 bits, beyond every float range, not a number)
and objects whose conversion methods raise, for the tables of hostile arguments that each device
family's tests run over its operations."""

import math
import numbers
from decimal import Decimal
from fractions import Fraction

import pytest
from quelvor.commonkit import RetCode

# Each beyond 64 bits, or not finite: none may come back wrapped or as an error of the C++ layer.
HOSTILE = [2**100, -(2**100), 1e300, math.inf, math.nan]
HOSTILE_IDS = ["2**100", "-2**100", "1e300", "inf", "nan"]


class ScriptError(Exception):
    """A script's own exception, raised inside a conversion method."""


# The conversion methods Python runs for a real argument (float()) and for a whole one (int(),
# operator.index()).
REAL = ["__float__", "__index__"]
WHOLE = ["__index__", "__int__"]


def raising(method, exc):
    """A number whose `method` raises the very exception object `exc`."""

    def raise_it(self, *args):
        raise exc

    return type(f"Raises{method.strip('_').title()}", (numbers.Number,), {method: raise_it})()


def raised_exceptions():
    """A script's own exception and KeyboardInterrupt: the caller must get the very object."""
    return [ScriptError("raised by the script"), KeyboardInterrupt()]


def refused_or_raised(call):
    """Runs call: a result must be an error result; a raised error must be one Python would
    raise for the argument (never RuntimeError or SystemError, the marks of a C++ failure). Gives
    the result, or the exception."""
    try:
        r = call()
    except (OverflowError, ValueError, TypeError, AttributeError, IndexError) as e:
        return e
    assert r.RetCode is not RetCode.OK, r.RetMsg
    return r


def conversion_cases(positions):
    """pytest parameters (position, method, exception) over {position: methods it runs}."""
    return [
        pytest.param(p, m, e, id=f"{p}-{m}-{type(e).__name__}")
        for p, methods in positions.items()
        for m in methods
        for e in raised_exceptions()
    ]


def assert_passes_through(call, method, exc):
    """call(obj) with an object whose method raises exc: exc itself reaches the caller."""
    with pytest.raises(type(exc)) as info:
        call(raising(method, exc))
    assert info.value is exc


def unsleepable_pauses(*more, numpy_more=None):
    """Pauses no sleep takes, as pytest params, each followed by the values of `more`: infinity,
    2**63 s (its nanoseconds beyond 64 bits) and, where numpy is importable, its largest uint64,
    followed by `numpy_more` where given (a reader that takes no numpy integer refuses it so)."""
    rows = [pytest.param(math.inf, *more, id="inf"), pytest.param(2**63, *more, id="2**63")]
    try:
        import numpy as np
    except ImportError:
        return rows
    biggest = np.uint64(2**64 - 1)
    extra = more if numpy_more is None else numpy_more
    return rows + [pytest.param(biggest, *extra, id="uint64-max")]


def pauses_by_value():
    """Pauses that are numbers of other kinds than int and float, as pytest params: the TCP and
    serial links read each by its value (numpy floats of every width and integers where numpy is
    importable, Decimal, Fraction)."""
    rows = [
        pytest.param(Decimal("0.01"), id="Decimal"),
        pytest.param(Fraction(1, 100), id="Fraction"),
    ]
    try:
        import numpy as np
    except ImportError:
        return rows
    numpy_rows = [np.float16(0.01), np.float32(0.01), np.float64(0.01), np.int64(0), np.uint8(0)]
    # A 0-d array is read as float() reads it, by its __float__ (its __index__ refuses a float).
    return (
        rows
        + [pytest.param(p, id=type(p).__name__) for p in numpy_rows]
        + [pytest.param(np.array(0.01), id="0-d-array")]
    )


def unreadable_pauses(*more):
    """Pauses whose reading by value (float()) raises, as pytest params: each followed by the
    Python class of the exception the failed exchange logs, then the values of `more`. A Decimal
    sNaN (ValueError), a script's number whose __float__ raises its own exception (logged as
    Exception, the nearest class the library knows) and, where numpy is importable, a numpy
    timedelta (TypeError). The logged text is str() of what float() raises."""
    rows = [
        pytest.param(Decimal("sNaN"), ValueError, *more, id="Decimal-sNaN"),
        pytest.param(
            raising("__float__", ScriptError("raised by the script")),
            Exception,
            *more,
            id="__float__-raises",
        ),
    ]
    try:
        import numpy as np
    except ImportError:
        return rows
    return rows + [pytest.param(np.timedelta64(1, "ms"), TypeError, *more, id="timedelta64")]


def reading_failure(pause):
    """str() of the exception float(pause) raises: the text the library logs for it."""
    try:
        float(pause)
    except Exception as e:  # noqa: BLE001 -- any failure of the reading is the one wanted
        return str(e)
    raise AssertionError(f"float() read {pause!r}")


def too_large_pauses(*more):
    """Pauses too large for any clock that only a read by value meets, as pytest params, each
    followed by the values of `more`: an int beyond the float range, a Fraction whose float()
    raises OverflowError, and a Decimal whose float() is infinite."""
    return [
        pytest.param(10**400, *more, id="10**400"),
        pytest.param(Fraction(10**400), *more, id="Fraction(10**400)"),
        pytest.param(Decimal("1e400"), *more, id="Decimal(1e400)"),
    ]
