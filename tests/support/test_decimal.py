"""The core's exact Decimal (the elapsed time of polling waits) compared with Python's decimal.

Each case runs the same additions in the core and in decimal.Context(prec=...) (half-even
rounding, as the default context) and compares str(), float() and the comparison operators.

Known, deliberate differences (checked by their own tests):
- An ordering comparison with NaN raises ValueError (Python: decimal.InvalidOperation).
- A Decimal is always finite: an infinite or NaN double is refused with ValueError (Python's
  Decimal(float('inf')) is Infinity).
"""

import decimal
import math
import operator
import random
import struct

import pytest
from quelvor._native import _testing as T

OPS = {
    "<": operator.lt,
    "<=": operator.le,
    "==": operator.eq,
    "!=": operator.ne,
    ">": operator.gt,
    ">=": operator.ge,
}
STEPS = [0.3, 0.1, 0.5, 1 / 3, 1e-7, 123.456, -0.3, 2.5, 5e-324, 1.7976931348623157e308]
PRECISIONS = [28, 1, 2, 16, 17, 40]


def py_sum(terms, prec):
    ctx = decimal.Context(prec=prec, rounding=decimal.ROUND_HALF_EVEN)
    total = decimal.Decimal(terms[0])
    for t in terms[1:]:
        total = ctx.add(total, decimal.Decimal(t))
    return total


def shown(d):
    # repr of the float tells -0.0 from 0.0 and compares inf as text.
    return (str(d), repr(float(d)))


def core_shown(pair):
    text, value = pair
    return (text, repr(value))


def py_steps(step, count, prec):
    ctx = decimal.Context(prec=prec, rounding=decimal.ROUND_HALF_EVEN)
    total, exact = decimal.Decimal(0), decimal.Decimal(step)
    out = [shown(total)]
    for _ in range(count):
        total = ctx.add(total, exact)
        out.append(shown(total))
    return out


def rand_double(rng):
    r = rng.random()
    if r < 0.3:  # any finite bit pattern, subnormals included
        while True:
            x = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
            if math.isfinite(x):
                return x
    if r < 0.6:  # a few digits at a moderate scale, either sign
        return rng.uniform(-1, 1) * 10.0 ** rng.randrange(-12, 12)
    if r < 0.8:  # binary fractions, whose sums end in 5 and so meet ties
        return rng.randrange(-4096, 4096) / 2 ** rng.randrange(0, 12)
    if r < 0.9:  # subnormals
        x = struct.unpack("<d", rng.getrandbits(52).to_bytes(8, "little"))[0]
        return x if rng.random() < 0.5 else -x
    return rng.choice([0.0, -0.0, 0.3, -0.3, 0.1, 1e22, 1e23, 2.0**-1074, 2.0**1023])


def rand_term(rng):
    return rng.randrange(-(2**63), 2**63) if rng.random() < 0.1 else rand_double(rng)


def rand_precision(rng):
    return rng.choice([28, 28, 28, 1, 2, 3, rng.randrange(1, 80)])


# ---- running sums of one step --------------------------------------------------------------


@pytest.mark.parametrize("prec", PRECISIONS)
@pytest.mark.parametrize("step", STEPS, ids=repr)
def test_steps_agree_with_python(step, prec):
    count = 3000
    assert [core_shown(p) for p in T.decimal_steps(step, count, prec)] == py_steps(
        step, count, prec
    )


def test_steps_of_random_doubles_agree_with_python():
    rng = random.Random(0xDEC1)
    mismatches = []
    for _ in range(300):
        step, count, prec = rand_double(rng), rng.randrange(1, 200), rand_precision(rng)
        ours = [core_shown(p) for p in T.decimal_steps(step, count, prec)]
        if ours != py_steps(step, count, prec):
            mismatches.append((step, count, prec))
    assert mismatches == []


# ---- sums of mixed terms: signs, cancellation, integers ---------------------------------------


def test_sums_of_random_terms_agree_with_python():
    rng = random.Random(0xDEC2)
    mismatches = []
    for _ in range(3000):
        terms = [rand_term(rng) for _ in range(rng.randrange(1, 12))]
        if rng.random() < 0.3:  # cancel to an exact zero, whose sign and exponent show in str()
            terms += [-t for t in reversed(terms)]
        prec = rand_precision(rng)
        ours = core_shown(T.decimal_sum(terms, prec))
        if ours != shown(py_sum(terms, prec)):
            mismatches.append((terms, prec, ours))
    assert mismatches == []


@pytest.mark.parametrize(
    ("terms", "prec"),
    [
        ([0.3, -0.3], 28),  # 0E-54
        ([-0.0, -0.0], 28),  # -0
        ([-0.0, 0.0], 28),  # 0
        ([2**63 - 1, 0.5], 28),  # 9223372036854775807.5
        ([2**63 - 1, 0.5], 19),  # tie, odd: up to 9.223372036854775808E+18
        ([-(2**63), -0.5], 19),  # tie, even: stays
        ([999, 0.5], 3),  # carry into a fourth digit: 1.00E+3
        ([1, 2.0**-53], 60),  # exactly between two doubles
        ([0, 1e-6], 1),  # the last plain form: 0.000001
        ([0, 1e-7], 1),  # scientific: 1E-7
        ([0, 5e-324, -5e-324], 1),  # 6E-326, below the doubles: 0.0
        ([0, -5e-324, 5e-324], 1),  # -6E-326: -0.0
        ([1.7976931348623157e308, 1.7976931348623157e308], 28),  # above them: inf
    ],
)
def test_readable_sums(terms, prec):
    assert core_shown(T.decimal_sum(terms, prec)) == shown(py_sum(terms, prec))


# ---- comparisons ----------------------------------------------------------------------------


def py_compare(a, b, op):
    try:
        return OPS[op](a, b)
    except decimal.InvalidOperation:
        return "refused"


def core_compare(terms, other, op, prec):
    try:
        return T.decimal_compare(terms, other, op, prec)
    except ValueError:
        return "refused"


def near_values(d):
    """Doubles at and around a Decimal's value, where exact comparison matters."""
    x = float(d)
    return [x, math.nextafter(x, math.inf), math.nextafter(x, -math.inf), -x, 0.0, -0.0]


def test_comparisons_with_doubles_agree_with_python():
    rng = random.Random(0xDEC3)
    mismatches = []
    for _ in range(1500):
        terms, prec = [rand_term(rng) for _ in range(rng.randrange(1, 6))], rand_precision(rng)
        d = py_sum(terms, prec)
        others = near_values(d) + [rand_double(rng), math.inf, -math.inf, math.nan]
        for x in others:
            for op in OPS:
                if core_compare(terms, x, op, prec) != py_compare(d, x, op):
                    mismatches.append((terms, prec, x, op))
    assert mismatches == []


def test_comparisons_between_decimals_agree_with_python():
    rng = random.Random(0xDEC4)
    mismatches = []
    for _ in range(1500):
        terms, prec = [rand_term(rng) for _ in range(rng.randrange(1, 6))], rand_precision(rng)
        r = rng.random()
        if r < 0.3:  # the same value with another exponent (trailing zeros) or zero's sign
            other = [*terms, 0.0, -0.0] if rng.random() < 0.5 else [float(t) for t in terms]
        elif r < 0.5:  # a last-place neighbour
            other = [*terms, rng.choice([2.0**-1074, -(2.0**-1074), 1e-30, -1e-30])]
        else:
            other = [rand_term(rng) for _ in range(rng.randrange(1, 6))]
        a, b = py_sum(terms, prec), py_sum(other, prec)
        for op in OPS:
            if core_compare(terms, other, op, prec) != py_compare(a, b, op):
                mismatches.append((terms, other, prec, op))
    assert mismatches == []


def test_nan_is_unequal_and_refuses_ordering():
    # Python raises decimal.InvalidOperation for the ordering; the core raises ValueError.
    for op in ("<", "<=", ">", ">="):
        with pytest.raises(ValueError, match="NaN"):
            T.decimal_compare([0, 0.3], math.nan, op)
        with pytest.raises(decimal.InvalidOperation):
            OPS[op](py_sum([0, 0.3], 28), math.nan)
    assert T.decimal_compare([0, 0.3], math.nan, "==") is False
    assert T.decimal_compare([0, 0.3], math.nan, "!=") is True


# ---- what is refused ----------------------------------------------------------------------


@pytest.mark.parametrize("x", [math.inf, -math.inf, math.nan])
def test_non_finite_doubles_are_refused(x):
    with pytest.raises(ValueError, match="finite"):
        T.decimal_sum([x], 28)
    with pytest.raises(ValueError, match="finite"):
        T.decimal_steps(x, 1)


@pytest.mark.parametrize("prec", [0, -1])
def test_precision_below_one_is_refused_as_python_refuses_it(prec):
    with pytest.raises(ValueError, match="precision"):
        T.decimal_steps(0.3, 1, prec)
    with pytest.raises(ValueError):
        decimal.Context(prec=prec)
