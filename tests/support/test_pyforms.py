"""The core's Python-compatible text forms, arithmetic and JSON, compared with CPython itself.

Each helper runs on 10,000 seeded random inputs that aim at the corners (every byte value,
quotes, spaces and digits of all scripts, floats at exponent thresholds and ties, huge
integers, underscores, signs) and must give what the interpreter gives, including the
exception it raises. A few readable cases per helper come first in each group.

Known, deliberate differences (checked by their own tests):
- '%c' of a surrogate code point has no UTF-8 form and is refused.
"""

import decimal
import json
import math
import random
import string
import struct
import sys
import unicodedata

import pytest
from quelvor._native import _testing as T
from quelvor.commonkit import RetType

N = 10_000
INT64_MIN, INT64_MAX = -(2**63), 2**63 - 1

SPACES = [chr(c) for c in range(0x3001) if chr(c).isspace()]
DIGITS = [chr(c) for c in range(0x20000) if chr(c).isdecimal()]
DIGITS_BY_VALUE = [[d for d in DIGITS if unicodedata.decimal(d) == v] for v in range(10)]
# Characters that repr() escapes beyond the ASCII controls: format, private-use, unassigned,
# line and paragraph separators.
NON_PRINTABLE = [
    "\u00ad",
    "\u200b",
    "\u2028",
    "\u2029",
    "\ufeff",
    "\ue000",
    "\U000f0000",
    "\u0378",
    "\U000e0001",
    "\U0010ffff",
    "\u0085",
    "\u00a0",
]


def rand_char(rng):
    r = rng.random()
    if r < 0.25:
        return chr(rng.randrange(0x20, 0x7F))
    if r < 0.33:
        return rng.choice("'\"\\")
    if r < 0.41:
        return chr(rng.choice([rng.randrange(0, 0x20), 0x7F]))
    if r < 0.48:
        return chr(rng.randrange(0x80, 0x100))
    if r < 0.55:
        return rng.choice(SPACES)
    if r < 0.62:
        return rng.choice(DIGITS)
    if r < 0.68:
        return rng.choice(NON_PRINTABLE)
    if r < 0.85:
        cp = rng.randrange(0x100, 0x10000 - 0x800)
        return chr(cp + 0x800 if cp >= 0xD800 else cp)  # no surrogates
    return chr(rng.randrange(0x10000, 0x110000))


def rand_text(rng, max_len=12):
    return "".join(rand_char(rng) for _ in range(rng.randrange(max_len + 1)))


def rand_bytes(rng, max_len=16):
    pool = [rng.randrange(256), rng.choice(b"'\"\\ \t\n\r\x0b\x0c\x1c\x7f\x80\xff\x85\xa0")]
    return bytes(
        rng.choice(pool) if rng.random() < 0.3 else rng.randrange(256)
        for _ in range(rng.randrange(max_len + 1))
    )


def nudge(x, steps):
    toward = math.inf if steps > 0 else -math.inf
    for _ in range(abs(steps)):
        x = math.nextafter(x, toward)
    return x


def rand_float(rng):
    r = rng.random()
    if r < 0.2:
        return struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
    if r < 0.4:
        k = rng.choice([16, 15, 17, -4, -5, -3, 0, 1, 22, 23, 308, -307, -308, -323, -324])
        x = nudge(float(f"1e{k}"), rng.randrange(-3, 4))
        return x if rng.random() < 0.5 else -x
    if r < 0.5:  # subnormals and the smallest normals
        x = struct.unpack("<d", rng.getrandbits(53).to_bytes(8, "little"))[0]
        return x if rng.random() < 0.5 else -x
    if r < 0.7:  # short decimals, which have ties and short reprs
        return float(
            f"{rng.choice('+-')}{rng.randrange(10 ** rng.randrange(1, 18))}"
            f"e{rng.randrange(-30, 30)}"
        )
    if r < 0.85:  # integers and halves
        k = rng.randrange(-(2 ** rng.randrange(1, 70)), 2 ** rng.randrange(1, 70))
        return float(k) + rng.choice([0.0, 0.5, -0.5, 0.25])
    return rng.choice(
        [0.0, -0.0, math.inf, -math.inf, math.nan, 0.5, -0.5, 1.5, 2.5, rng.uniform(-1e6, 1e6)]
    )


def rand_int(rng):
    r = rng.random()
    if r < 0.5:
        return rng.randrange(-1000, 1000)
    if r < 0.8:
        return rng.randrange(INT64_MIN, INT64_MAX + 1)
    if r < 0.9:
        return rng.choice([INT64_MIN, INT64_MAX, INT64_MIN - 1, INT64_MAX + 1, 2**64, -(2**64)])
    big = rng.getrandbits(rng.randrange(64, 400))
    return big if rng.random() < 0.5 else -big


def rand_scalar(rng):
    r = rng.random()
    if r < 0.1:
        return rng.choice([None, True, False])
    if r < 0.35:
        return rand_int(rng)
    if r < 0.6:
        return rand_float(rng)
    if r < 0.85:
        return rand_text(rng, 6)
    if r < 0.95:
        return rand_bytes(rng, 6)
    return bytearray(rand_bytes(rng, 6))


def rand_key(rng):
    r = rng.random()
    if r < 0.6:
        return rand_text(rng, 5)
    if r < 0.75:
        return rand_int(rng)
    if r < 0.85:
        return rand_float(rng)
    return rng.choice([None, True, False])


def rand_value(rng, depth=0, scalar=rand_scalar, key=rand_key):
    if depth >= 3 or rng.random() < 0.45:
        return scalar(rng)
    kind = rng.randrange(3)
    items = [rand_value(rng, depth + 1, scalar, key) for _ in range(rng.randrange(5))]
    if kind == 0:
        return items
    if kind == 1:
        return tuple(items[: rng.choice([0, 1, 1, len(items)])])
    return {key(rng): v for v in items}


def outcome(fn, *args):
    """The result, or the kind and message of the exception raised."""
    try:
        return ("ok", fn(*args))
    except (OverflowError, ZeroDivisionError, ValueError, TypeError) as e:
        return (type(e).__name__, str(e))


def float_key(x):
    """Compares floats by value and sign, any NaN equal to any NaN of the same sign."""
    if isinstance(x, float):
        return ("nan", math.copysign(1, x)) if math.isnan(x) else ("float", repr(x))
    return x


# ---- UTF-8 and character classes ------------------------------------------------------------


def test_character_classes_agree_on_every_code_point():
    bad = [
        cp
        for cp in range(0x110000)
        if T.is_py_space(cp) != chr(cp).isspace()
        or T.is_py_printable(cp) != chr(cp).isprintable()
        or T.py_decimal_value(cp) != (unicodedata.decimal(chr(cp)) if chr(cp).isdecimal() else -1)
    ]
    assert bad == []


def rand_utf8ish(rng):
    parts = []
    for _ in range(rng.randrange(6)):
        r = rng.random()
        if r < 0.4:
            parts.append(rand_char(rng).encode())
        elif r < 0.55:
            parts.append(bytes([rng.randrange(256)]))
        elif r < 0.85:
            lead = rng.choice(
                [
                    0xC0,
                    0xC1,
                    0xC2,
                    0xDF,
                    0xE0,
                    0xE1,
                    0xED,
                    0xEE,
                    0xEF,
                    0xF0,
                    0xF1,
                    0xF4,
                    0xF5,
                    0xF8,
                    0xFF,
                    0x80,
                    0xBF,
                ]
            )
            conts = [
                rng.choice(
                    [0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, rng.randrange(0x80, 0xC0)]
                )
                for _ in range(rng.randrange(4))
            ]
            parts.append(bytes([lead] + conts))
        else:
            enc = chr(rng.randrange(0x800, 0x110000)).encode("utf-8", "surrogatepass")
            parts.append(enc[: rng.randrange(1, len(enc) + 1)])
    return b"".join(parts)


def test_utf8_check_and_decoding_errors_match_the_codec():
    rng = random.Random(1)
    for _ in range(N):
        b = rand_utf8ish(rng)
        try:
            text = b.decode("utf-8")
        except UnicodeDecodeError as expected:
            assert not T.is_valid_utf8(b), b
            with pytest.raises(UnicodeDecodeError) as got:
                T.decode_utf8(b)
            assert (got.value.start, got.value.end, got.value.reason) == (
                expected.start,
                expected.end,
                expected.reason,
            ), b
        else:
            assert T.is_valid_utf8(b), b
            assert T.decode_utf8(b) == text
            assert T.utf8_length(text) == len(text)


# ---- stripping ------------------------------------------------------------------------------


def test_strip_matches_str_methods():
    rng = random.Random(2)
    for _ in range(N):
        pad = lambda: "".join(
            rng.choice(SPACES + ["\x1b", "\u200b", "x"]) for _ in range(rng.randrange(4))
        )
        s = pad() + rand_text(rng, 5) + pad()
        assert (T.strip(s), T.lstrip(s), T.rstrip(s)) == (s.strip(), s.lstrip(), s.rstrip()), s
        chars = "".join(rng.sample(string.printable, rng.randrange(4)))
        assert T.rstrip_chars(s + chars[::-1], chars) == (s + chars[::-1]).rstrip(chars)


def test_bytes_strip_matches_bytes_methods():
    rng = random.Random(3)
    for _ in range(N):
        ws = b" \t\n\r\x0b\x0c\x1c\x85\xa0\x00"
        b = (
            bytes(rng.choice(ws) for _ in range(rng.randrange(4)))
            + rand_bytes(rng, 6)
            + bytes(rng.choice(ws) for _ in range(rng.randrange(4)))
        )
        assert (T.bytes_strip(b), T.bytes_rstrip(b)) == (b.strip(), b.rstrip()), b


# ---- repr and str ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "b, shown",
    [
        (b"", "b''"),
        (b"it's", 'b"it\'s"'),
        (b"'\"", "b'\\'\"'"),
        (b"\t\n\r\x00\x7f\xff\\", "b'\\t\\n\\r\\x00\\x7f\\xff\\\\'"),
    ],
)
def test_bytes_repr_examples(b, shown):
    assert T.bytes_repr(b) == shown


def test_bytes_repr_matches_repr():
    rng = random.Random(4)
    for _ in range(N):
        b = rand_bytes(rng)
        assert T.bytes_repr(b) == repr(b), b
        assert T.bytearray_repr(b) == repr(bytearray(b)), b


@pytest.mark.parametrize(
    "s, shown",
    [
        ("", "''"),
        ("it's", '"it\'s"'),
        ("'\"", "'\\'\"'"),
        (
            "a\tb\x00\x7f\x85\xa0\u00e9\u200b\U0001f600\U000e0001",
            "'a\\tb\\x00\\x7f\\x85\\xa0\u00e9\\u200b\U0001f600\\U000e0001'",
        ),
    ],
)
def test_str_repr_examples(s, shown):
    assert T.str_repr(s) == shown


def test_str_repr_matches_repr():
    rng = random.Random(5)
    for _ in range(N):
        s = rand_text(rng)
        assert T.str_repr(s) == repr(s), s


@pytest.mark.parametrize(
    "x, shown",
    [
        (0.0, "0.0"),
        (-0.0, "-0.0"),
        (1e16, "1e+16"),
        (1e15, "1000000000000000.0"),
        (0.0001, "0.0001"),
        (0.00001, "1e-05"),
        (0.1 + 0.2, "0.30000000000000004"),
        (5e-324, "5e-324"),
        (1.7976931348623157e308, "1.7976931348623157e+308"),
        (math.inf, "inf"),
        (-math.inf, "-inf"),
        (math.nan, "nan"),
        (-math.nan, "nan"),
    ],
)
def test_float_repr_examples(x, shown):
    assert T.float_repr(x) == shown


def test_float_repr_matches_repr():
    rng = random.Random(6)
    for _ in range(N):
        x = rand_float(rng)
        assert T.float_repr(x) == repr(x), x.hex()


def test_value_repr_and_str_match_python():
    rng = random.Random(7)
    for _ in range(N):
        v = rand_value(rng)
        assert T.value_repr(v) == repr(v)
        assert T.value_str(v) == str(v)


def test_enum_members_show_as_python_shows_them():
    from quelvor._native.commonkit import _RspType
    from quelvor._native.QRNPublic import DevInterface, RetCode

    for member in [next(iter(RetCode)), next(iter(_RspType)), next(iter(DevInterface))]:
        assert T.value_repr(member) == repr(member)
        assert T.value_str(member) == str(member)
        assert T.value_repr([member]) == repr([member])


# ---- arithmetic -----------------------------------------------------------------------------


def test_round_overflow_is_an_error():
    with pytest.raises(OverflowError, match="rounded value too large to represent"):
        round(1.7976931348623157e308, -308)
    with pytest.raises(OverflowError, match="rounded value too large to represent"):
        T.py_round(1.7976931348623157e308, -308)


@pytest.mark.parametrize(
    "x, n, rounded",
    [
        (2.675, 2, 2.67),  # the double lies below the tie
        (0.125, 2, 0.12),  # exact tie goes to even
        (0.375, 2, 0.38),
        (1250.0, -2, 1200.0),
        (1350.0, -2, 1400.0),
        (-0.4, 0, -0.0),
        (5e-324, 400, 5e-324),
        (123.0, -400, 0.0),
    ],
)
def test_round_examples(x, n, rounded):
    assert repr(T.py_round(x, n)) == repr(rounded)


def rand_tie(rng):
    """A decimal that ends in 5 and the ndigits that round it at that 5."""
    digits = rng.randrange(0, 10 ** rng.randrange(0, 8))
    places = rng.randrange(-6, 8)
    text = f"{digits}5" + "0" * max(0, -places)
    if places > 0:
        text = (
            text[:-places] + "." + text[-places:]
            if len(text) > places
            else "0." + text.rjust(places, "0")
        )
    return float(text) * rng.choice([1, -1]), places - 1


def test_round_matches_round():
    rng = random.Random(8)
    for _ in range(N):
        if rng.random() < 0.4:
            x, n = rand_tie(rng)
        else:
            x = rand_float(rng)
            n = rng.choice([rng.randrange(-20, 20), rng.randrange(-330, 330)])
        want = outcome(lambda: repr(round(x, n)))
        assert outcome(lambda: repr(T.py_round(x, n))) == want, (x.hex(), n)


def test_round_to_int_matches_round():
    rng = random.Random(9)
    for _ in range(N):
        x = rand_float(rng) if rng.random() < 0.7 else rng.randrange(-(10**6), 10**6) + 0.5
        assert outcome(T.py_round_int, x) == outcome(round, x), x.hex()


def test_integer_floor_division_and_modulo_match_python():
    rng = random.Random(10)
    edges = [0, 1, -1, 2, -2, 7, -7, INT64_MIN, INT64_MAX, INT64_MIN + 1]

    def pick():
        return (
            rng.choice(edges)
            if rng.random() < 0.3
            else rng.choice([rng.randrange(-100, 100), rng.randrange(INT64_MIN, INT64_MAX + 1)])
        )

    for _ in range(N):
        a, b = pick(), pick()
        assert outcome(T.floor_mod_int, a, b) == outcome(lambda: a % b), (a, b)
        if (a, b) == (INT64_MIN, -1):  # the quotient 2**63 has no 64-bit form
            with pytest.raises(OverflowError):
                T.floor_div_int(a, b)
        else:
            assert outcome(T.floor_div_int, a, b) == outcome(lambda: a // b), (a, b)


def rand_big_int(rng):
    """Ints around the 64-bit and float edges and of any size up to some thousand bits."""
    r = rng.random()
    if r < 0.3:
        n = rng.choice([0, 1, 2**53, 2**53 + 1, 2**62, INT64_MAX, 2**63, 2**64 - 1, 2**64, 2**1023,
                        2**1024 - 2**970, 2**1024 - 2**970 - 1, 2**1024])  # fmt: skip
        n += rng.choice([-1, 0, 0, 1])
    elif r < 0.6:
        n = rng.randrange(INT64_MIN, INT64_MAX + 1)
    else:
        n = rng.getrandbits(rng.choice([65, 100, 200, 1100, 3000]))
    return n if rng.random() < 0.5 else -n


def test_ints_of_any_size_add_subtract_and_compare_as_python_does():
    rng = random.Random(31)
    for _ in range(N):
        a, b = rand_big_int(rng), rand_big_int(rng)
        assert T.py_int_add(a, b) == a + b, (a, b)
        assert T.py_int_sub(a, b) == a - b, (a, b)
        assert T.py_int_compare(a, b) == (a > b) - (a < b), (a, b)
        assert outcome(T.py_int_to_float, a) == outcome(float, a), a
        # A float near the int (equal, or one rounding away), or any other float.
        near = abs(a) < 2**1023
        f = float(a) if near and rng.random() < 0.5 else rand_float(rng)
        want = None if math.isnan(f) else (a > f) - (a < f)
        assert T.py_int_float_compare(a, f) == want, (a, f)


def test_a_whole_number_beyond_64_bits_is_held_with_its_exact_value():
    for n in [0, INT64_MAX, INT64_MIN, 2**63, -(2**63) - 1, 2**100, -(2**100)]:
        held = max(INT64_MIN, min(INT64_MAX, n))
        assert T.whole_of(n) == (held, held == n, str(n), n)


def test_trunc_or_kept_matches_int_and_keeps_what_int_refuses():
    rng = random.Random(32)
    for _ in range(N):
        x = rand_float(rng)
        if math.isfinite(x):
            assert T.trunc_or_kept(x) == int(x), x.hex()
        else:
            kept = T.trunc_or_kept(x)
            assert type(kept) is float and float_key(kept) == float_key(x)


def test_float_modulo_matches_python():
    rng = random.Random(11)
    special = [0.0, -0.0, 1.0, -1.0, math.inf, -math.inf, math.nan, 5e-324, 3.0, -3.0]
    for _ in range(N):
        a = rng.choice(special) if rng.random() < 0.2 else rand_float(rng)
        b = rng.choice(special) if rng.random() < 0.3 else rand_float(rng)
        want = outcome(lambda: float_key(a % b))
        assert outcome(lambda: float_key(T.floor_mod_float(a, b))) == want, (a, b)


def test_format_fixed_matches_percent_f():
    rng = random.Random(12)
    for _ in range(N):
        x = rand_float(rng)
        p = rng.choice([rng.randrange(0, 20), rng.randrange(0, 80)])
        assert T.format_fixed(x, p) == "%.*f" % (p, x), (x.hex(), p)


# ---- int() and float() ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "text, base, value",
    [
        (" -42 ", 10, -42),
        ("1_000", 10, 1000),
        ("1__000", 10, None),
        ("_1", 10, None),
        ("0x_ff", 0, 255),
        ("0_7", 0, None),
        ("0_0", 0, 0),
        ("\u0661\u0662", 10, 12),
        ("\u2003z\u00a0", 36, 35),
        ("\x1c5", 10, None),
        ("9" * 30, 10, int("9" * 30)),
        ("-" + "f" * 40, 16, -int("f" * 40, 16)),
    ],
)
def test_int_examples(text, base, value):
    assert T.py_int(text, base) == value


def test_int_rejects_bad_base():
    with pytest.raises(ValueError, match="int\\(\\) arg 2 must be >= 2 and <= 36"):
        T.py_int("1", 37)


def digit_for(rng, value):
    if value < 10 and rng.random() < 0.3:
        return rng.choice(DIGITS_BY_VALUE[value])
    ch = (string.digits + string.ascii_lowercase)[value]
    return ch.upper() if rng.random() < 0.3 else ch


def corrupt(rng, text, junk):
    k = rng.randrange(len(text) + 1)
    return text[:k] + rng.choice(junk) + text[k:]


def with_underscores(rng, digits):
    for _ in range(rng.choice([0, 0, 1, 3])):
        if len(digits) > 1:
            k = rng.randrange(1, len(digits))
            digits = digits[:k] + "_" + digits[k:]
    return digits


def rand_space(rng):
    return rng.choice(["", "", "", " ", "\t\n ", rng.choice(SPACES), "\x1c"])


def rand_int_text(rng):
    base = rng.choice([10, 10, 10, 0, 0, 0] + list(range(2, 37)))
    digit_base, prefix = base, ""
    if base == 0:
        digit_base = rng.choice([10, 10, 16, 8, 2])
        prefix = {10: "", 16: "0x", 8: "0o", 2: "0b"}[digit_base]
    elif base in (2, 8, 16) and rng.random() < 0.4:
        prefix = {16: "0x", 8: "0o", 2: "0b"}[base]
    if prefix and rng.random() < 0.3:
        prefix = prefix.upper() + rng.choice(["", "_"])
    if rng.random() < 0.03:  # at the limit of decimal digits that int() reads
        digits = "1" * rng.choice([4300, 4301])
    else:
        length = rng.choice([1, 2, rng.randrange(1, 30), rng.randrange(1, 100)])
        digits = with_underscores(
            rng, "".join(digit_for(rng, rng.randrange(digit_base)) for _ in range(length))
        )
        if base == 0 and digit_base == 10 and rng.random() < 0.2:
            digits = rng.choice(["0", "00", "0_0", "0"]) + digits  # old-style octal
    text = rand_space(rng) + rng.choice(["", "", "+", "-"]) + prefix + digits + rand_space(rng)
    if rng.random() < 0.35:
        text = corrupt(
            rng,
            text,
            ["_", "__", "g", "z", ".", "\u00bd", "\u00b2", " ", "\x00", "+", "-", "0x", "\x7f"],
        )
    return text, base


def test_int_matches_int():
    rng = random.Random(13)
    for _ in range(N):
        text, base = rand_int_text(rng)
        try:
            want = int(text, base)
        except ValueError:
            want = None
        got = T.py_int(text, base)
        assert got == want and type(got) is type(want), (text, base)


@pytest.mark.parametrize(
    "text, value",
    [
        (" 1_000.5 ", 1000.5),
        ("1e_5", None),
        ("1_e5", None),
        ("-Infinity", -math.inf),
        ("iNf", math.inf),
        ("infinit", None),
        (".5", 0.5),
        ("5.", 5.0),
        (".", None),
        ("1e", None),
        ("1e400", math.inf),
        ("-1e-400", -0.0),
        ("\u0661.\u0665", 1.5),
    ],
)
def test_float_examples(text, value):
    got = T.py_float(text)
    assert (repr(got) if got is not None else None) == (repr(value) if value is not None else None)


def rand_float_text(rng):
    r = rng.random()
    if r < 0.15:
        body = rng.choice(
            [
                "inf",
                "Infinity",
                "NAN",
                "nan",
                "iNfInItY",
                "infinit",
                "infinityy",
                "na",
                "in",
                "nan0",
            ]
        )
    elif r < 0.4:
        body = repr(abs(rand_float(rng)))
    else:

        def digits(k):
            return with_underscores(
                rng,
                "".join(
                    rng.choice(string.digits) if rng.random() < 0.85 else rng.choice(DIGITS)
                    for _ in range(k)
                ),
            )

        body = digits(rng.choice([0, 1, 3, 20]))
        if not body or rng.random() < 0.5:
            body += "." + digits(rng.choice([0, 1, 5, 25]))
        if rng.random() < 0.4:
            body += (
                rng.choice("eE")
                + rng.choice(["", "+", "-"])
                + rng.choice(["0", "5", "308", "309", "324", "400", "99999999999999999999", "1_0"])
            )
    text = rand_space(rng) + rng.choice(["", "", "+", "-"]) + body + rand_space(rng)
    if rng.random() < 0.3:
        text = corrupt(rng, text, ["_", "__", "x", ".", "e", "+", "-", " ", "\x00", "\u00bd"])
    return text


def test_float_matches_float():
    rng = random.Random(14)
    for _ in range(N):
        text = rand_float_text(rng)
        try:
            want = float_key(float(text))
        except ValueError:
            want = None
        got = T.py_float(text)
        assert (float_key(got) if got is not None else None) == want, text


# ---- %-formatting ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "fmt, args, text",
    [
        ("%5.2f|%-6d|%#x|%s", (3.14159, 42, 255, [1, "a"]), " 3.14|42    |0xff|[1, 'a']"),
        ("%+05d %#o %X %c%c", (7, 8, 255, "\u00e9", 65), "+0007 0o10 FF \u00e9A"),
        ("%*.*f|%-*s|", (8, 2, 3.14159, 4, "ab"), "    3.14|ab  |"),
        ("%r %a %%", ("it's", "\u00e9"), "\"it's\" '\\xe9' %"),
        ("%d %i", (2.7, -2.7), "2 -2"),
    ],
)
def test_percent_format_examples(fmt, args, text):
    assert T.percent_format(fmt, args) == text


@pytest.mark.parametrize(
    "fmt, args, error, message",
    [
        ("%d %d", (1,), TypeError, "not enough arguments for format string"),
        ("%d", (1, 2), TypeError, "not all arguments converted during string formatting"),
        ("%d", ("a",), TypeError, "%d format: a real number is required, not str"),
        ("%x", (1.5,), TypeError, "%x format: an integer is required, not float"),
        ("%f", (None,), TypeError, "must be real number, not NoneType"),
        ("%c", ("ab",), TypeError, "%c requires int or char"),
        ("%y", (1,), ValueError, "unsupported format character 'y' (0x79) at index 1"),
        ("ab%", (1,), ValueError, "incomplete format"),
        ("%(a)s", (1,), TypeError, "format requires a mapping"),
    ],
)
def test_percent_format_errors(fmt, args, error, message):
    with pytest.raises(error) as e:
        fmt % args
    assert str(e.value) == message
    with pytest.raises(error) as e:
        T.percent_format(fmt, args)
    assert str(e.value) == message


def test_percent_c_of_a_surrogate_is_refused():
    with pytest.raises(ValueError):
        T.percent_format("%c", (0xD800,))


def rand_arg(rng, conv):
    if rng.random() < 0.05:  # often the wrong type
        return rand_scalar(rng)
    if conv in "diu":
        return rng.choice([rand_int(rng), rand_float(rng), rng.choice([True, False])])
    if conv in "oxX":
        return rng.choice([rand_int(rng), rand_int(rng), True])
    if conv in "eEfFgG":
        return rng.choice([rand_float(rng)] * 8 + [rand_int(rng), 10**400])
    if conv == "c":
        cp = rng.choice([rng.randrange(0x110000), rng.randrange(128), -1, 0x110000, 2**70])
        if 0xD800 <= cp < 0xE000:
            cp = 0x41
        return rng.choice([cp, chr(cp) if 0 <= cp < 0x110000 else "ab"])
    return rand_value(rng)


def rand_format(rng):
    fmt, args = [], []
    for _ in range(rng.randrange(1, 4)):
        fmt.append(rand_text(rng, 3).replace("%", "%%"))
        conv = rng.choice("diuoxXeEfFgGcrsa" * 3 + "y%\u00e9")
        spec = "%" + "".join(rng.choice("-+ #0") for _ in range(rng.choice([0, 0, 1, 2, 3])))
        r = rng.random()
        if r < 0.3:
            spec += str(rng.randrange(0, 30))
        elif r < 0.4:
            spec += "*"
            args.append(rng.choice([rng.randrange(-30, 30)] * 8 + [2.0, True]))
        r = rng.random()
        if r < 0.3:
            spec += "." + str(rng.choice([rng.randrange(0, 20), rng.randrange(0, 60)]))
        elif r < 0.35:
            spec += "."
        elif r < 0.45:
            spec += ".*"
            args.append(rng.choice([rng.randrange(-5, 30)] * 8 + [2**40, "3"]))
        if rng.random() < 0.05:
            spec += rng.choice("hlL")
        if spec == "%" and conv == "%":
            spec += "5"  # a bare "%%" would be a literal and leave its argument to the next
        fmt.append(spec + conv)
        args.append(rand_arg(rng, conv))
    fmt.append(rand_text(rng, 3).replace("%", "%%"))
    fmt = "".join(fmt)
    r = rng.random()
    if r < 0.03:
        fmt = fmt[: rng.randrange(len(fmt) + 1)]
    elif r < 0.06:
        args.pop()
    elif r < 0.09:
        args.append(1)
    return fmt, tuple(args)


def test_percent_format_matches_python():
    rng = random.Random(15)
    for _ in range(N):
        fmt, args = rand_format(rng)
        want = outcome(lambda: fmt % args)
        assert outcome(T.percent_format, fmt, args) == want, (fmt, args)


# ---- JSON -----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, text",
    [
        ({"a": [1, 2.5, None, True], "b": ()}, '{"a": [1, 2.5, null, true], "b": []}'),
        (
            '\u00e9\U0001f600\x7f"\\\b\f\n\r\t\x01',
            '"\\u00e9\\ud83d\\ude00\\u007f\\"\\\\\\b\\f\\n\\r\\t\\u0001"',
        ),
        (
            {1: 0, 2.5: 0, False: 0, None: 0, float("nan"): 0},
            '{"1": 0, "2.5": 0, "false": 0, "null": 0, "NaN": 0}',
        ),
        ([math.inf, -math.inf, 10**30], "[Infinity, -Infinity, 1000000000000000000000000000000]"),
    ],
)
def test_json_dumps_examples(value, text):
    assert T.json_dumps(value) == text == json.dumps(value)


def rand_json_scalar_ok(rng):
    return rng.choice([None, True, False, rand_int(rng), rand_float(rng), rand_text(rng, 6)])


def rand_json_scalar(rng):
    if rng.random() < 0.01:
        return rng.choice([b"x", bytearray(b"y"), frozenset()])  # not serializable
    return rand_json_scalar_ok(rng)


def rand_json_key(rng):
    if rng.random() < 0.01:
        return rng.choice([b"k", (1, 2), frozenset()])  # not a valid key
    return rand_key(rng)


def test_json_dumps_matches_json_module():
    rng = random.Random(16)
    for _ in range(N):
        v = rand_value(rng, scalar=rand_json_scalar, key=rand_json_key)
        want = outcome(json.dumps, v)
        assert outcome(T.json_dumps, v) == want, v


def test_json_dumps_indented_matches_json_module():
    rng = random.Random(17)
    for _ in range(N):
        v = rand_value(rng, scalar=rand_json_scalar, key=rand_json_key)
        for indent, ascii_only in ((2, False), (0, True), (4, True)):
            kw = {"indent": indent, "ensure_ascii": ascii_only}
            want = outcome(lambda x: json.dumps(x, **kw), v)
            got = outcome(lambda x: T.json_dumps(x, **kw), v)
            assert got == want, (v, indent, ascii_only)


def test_json_dumps_of_enum_members():
    from quelvor._native.commonkit import _RspType
    from quelvor._native.QRNPublic import RetCode

    member = next(iter(RetCode))
    assert T.json_dumps({member: [member]}) == json.dumps({member: [member]})
    other = next(iter(_RspType))
    assert outcome(T.json_dumps, other) == outcome(json.dumps, other)
    assert outcome(T.json_dumps, {other: 1}) == outcome(json.dumps, {other: 1})


@pytest.fixture(params=["json_loads", "json_read"])
def json_reader(request):
    """The reader into a Value (then converted) and the reader straight into Python objects, as
    the table-database client reads a reply."""
    return getattr(T, request.param)


@pytest.mark.parametrize(
    "text",
    [
        '{"a": 1, "b": 2, "a": 3}',
        "[NaN, Infinity, -Infinity, 1e400, -1e400, 1e-400]",
        "[123456789012345678901234567890, -9223372036854775809, 18446744073709551615]",
        ' \t\n{"\\u00e9\\ud83d\\ude00": "x\\u0000y", "": [[], {}]}\r\n',
        "[-0, -0.0, 0e0, 1E2, 1.5e+3]",
    ],
)
def test_json_loads_examples(text, json_reader):
    assert repr(json_reader(text)) == repr(json.loads(text))


# json.loads names a trailing comma in words of its own from Python 3.13 on.
TRAILING_COMMA = (
    "Illegal trailing comma before end of array: line 1 column 3 (char 2)"
    if sys.version_info >= (3, 13)
    else "Expecting value: line 1 column 4 (char 3)"
)


@pytest.mark.parametrize(
    "text, message",
    [
        ("", "Expecting value: line 1 column 1 (char 0)"),
        ("[1,]", TRAILING_COMMA),
        ("[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"),
        ('{"a" 1}', "Expecting ':' delimiter: line 1 column 6 (char 5)"),
        ("{1: 2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"),
        ("1 2", "Extra data: line 1 column 3 (char 2)"),
        ("-NaN", "Expecting value: line 1 column 1 (char 0)"),
        ("[1 NaN]", "Expecting ',' delimiter: line 1 column 4 (char 3)"),
        ('"\\x"', "Invalid \\escape: line 1 column 2 (char 1)"),
        ("\ufeff1", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"),
        ('{"a": 1}\x00', "Extra data: line 1 column 9 (char 8)"),
        ("[1, 2\x00]", "Expecting ',' delimiter: line 1 column 6 (char 5)"),
        ("[\x00]", "Expecting value: line 1 column 2 (char 1)"),
        ('"a\x00"', "Invalid control character at: line 1 column 3 (char 2)"),
    ],
)
def test_json_loads_error_messages(text, message, json_reader):
    with pytest.raises(json.JSONDecodeError) as e:
        json_reader(text)
    assert str(e.value) == message
    with pytest.raises(json.JSONDecodeError) as e:
        json_reader(text)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "text",
    [
        "NaN0",
        "-Infinity1",
        "[Infinity.5]",
        "NaNe1",
        "[1NaN]",
        "-NaN",
        "nan",
        "[-inf]",
        "1e",
        "01",
        "[1,]",
        '{"a":1,}',
    ],
)
def test_json_loads_rejects_what_python_rejects(text, json_reader):
    with pytest.raises(json.JSONDecodeError):
        json.loads(text)
    with pytest.raises(json.JSONDecodeError):
        json_reader(text)


def strict_json_outcome(fn, text):
    """The repr of the value read (key order and lone surrogates show in it), or the message and
    position of the error."""
    try:
        return ("ok", repr(fn(text)))
    except json.JSONDecodeError as e:
        return ("error", e.msg, e.pos)


@pytest.mark.parametrize(
    "text",
    [
        '"\\ud800"',
        '"\\udfff"',
        '"\\ud800x"',
        '"x\\udc00"',
        '"\\uDBFF\\uDBFF"',
        '"\\udc00\\ud800"',
        '"\\ud83d\\ude00"',
        '"\\uD83D\\uDE00\\ud83d"',
        '"\\ud800\\u0041"',
        '"\\ud800\\uffff\\uffff"',
        '"\\uffff\\udc00\\uFFFF"',
        '"\\ud800\\n"',
        '"\\ud800\\\\udc00"',
        '"\\ud800\\/"',
        '"\ud800\\udc00"',
        '"\\ud800\udc00"',
        '"\\ud800\uffff"',
        '{"\\ud800": ["\\udfff", {"k\\udbff": "\\udc00\\ud800"}]}',
        '{"\\ud800": 1, "\\ud800": 2, "\\udc00": 3}',
        '[NaN, "\\ud800", "\\uffff", "\\udc00\\ud800"]',
        '{"a": 1e400, "\\udc00": "\\ud800\\ud800\\udc00"}',
        '"\\ud800\\u12"',
        '"\\ud800\\uzzzz"',
        '"\\ud800\\udc0g"',
        '"\\ud800\\u"',
        '"\\ud800',
        '"\\ud800\\',
        '"\\ud800\\x',
        '"\\ud800\\udc00',
        '"\\udc00\\x"',
        '["\\ud800", 1,]',
    ],
)
def test_json_loads_of_lone_surrogate_escapes(text, json_reader):
    assert strict_json_outcome(json_reader, text) == strict_json_outcome(json.loads, text)


def rand_escape_string(rng):
    """A JSON string of escapes around the surrogate ranges, ordinary characters and now and then
    a broken escape."""
    units = [0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0x41, 0xE9]
    parts = []
    for _ in range(rng.randrange(1, 7)):
        r = rng.random()
        if r < 0.6:
            unit = rng.choice(units) if rng.random() < 0.5 else rng.randrange(0xD800, 0xE000)
            escape = "\\u%04x" % unit
            parts.append(escape.upper().replace("\\U", "\\u") if rng.random() < 0.3 else escape)
        elif r < 0.9:
            parts.append(rng.choice(["a", "\u00e9", "\\n", "\\\\", "\\/", '\\"', "\uffff", " "]))
        else:
            parts.append(rng.choice(["\\u", "\\ud8", "\\uzz00", "\\x", "\x01"]))
    return '"' + "".join(parts) + '"'


def rand_escape_document(rng, depth=0):
    """A document whose strings, keys included, are escape sequences, nested now and then."""
    if depth >= 3 or rng.random() < 0.4:
        return rand_escape_string(rng)
    items = [rand_escape_document(rng, depth + 1) for _ in range(rng.randrange(4))]
    if rng.random() < 0.5:
        return "[" + ", ".join(items) + "]"
    return "{" + ", ".join(rand_escape_string(rng) + ": " + v for v in items) + "}"


def test_json_loads_of_random_surrogate_escapes(json_reader):
    rng = random.Random(23)
    read = 0
    for _ in range(N):
        text = rand_escape_document(rng)
        if rng.random() < 0.1:
            text = "[NaN, " + text + "]"  # the general reader instead of the fast one
        want = strict_json_outcome(json.loads, text)
        assert strict_json_outcome(json_reader, text) == want, text
        read += want[0] == "ok"
    assert read > N // 3


def test_results_with_surrogate_escapes_read_and_write_as_json_module():
    """Text and bytes (UTF-8 and UTF-16) read into a result, then written back by toJson."""
    rng = random.Random(24)
    checked = 0
    for _ in range(N // 10):
        doc = '{"RetCode": 0, "RetData": %s}' % rand_escape_document(rng)
        try:
            want = json.loads(doc)
        except json.JSONDecodeError:
            continue
        for data in (
            doc,
            doc.encode("utf-8", "surrogatepass"),
            doc.encode("utf-16", "surrogatepass"),
        ):
            r = RetType()
            r.reload(data)
            assert repr(r.RetData) == repr(want["RetData"]), data
            assert r.toJson() == json.dumps(want), data
        checked += 1
    assert checked > N // 40


def rand_json_text(rng, depth=0):
    """JSON text with random white space, repeated keys and the literals Python adds."""
    ws = lambda: rng.choice(["", "", " ", "\n", "\t ", "\r\n  "])
    if depth >= 3 or rng.random() < 0.4:
        if rng.random() < 0.15:
            return rng.choice(
                [
                    "NaN",
                    "Infinity",
                    "-Infinity",
                    "1e400",
                    "-0",
                    "1" * 400,
                    "2.5E-3",
                    "true",
                    "false",
                    "null",
                ]
            )
        return json.dumps(rand_json_scalar_ok(rng), ensure_ascii=rng.random() < 0.5)
    items = [rand_json_text(rng, depth + 1) for _ in range(rng.randrange(4))]
    if rng.random() < 0.5:
        return "[" + ws() + ("," + ws()).join(items) + ws() + "]"
    keys = [json.dumps(rng.choice(["a", "b", "", "\u00e9", rand_text(rng, 3)])) for _ in items]
    return (
        "{"
        + ws()
        + ",".join(ws() + k + ws() + ":" + ws() + v + ws() for k, v in zip(keys, items))
        + "}"
    )


def mutate(rng, text):
    k = rng.randrange(len(text) + 1)
    r = rng.random()
    if r < 0.4:
        return text[:k] + text[k + 1 :]
    if r < 0.8:
        return text[:k] + rng.choice(',:[]{}"\\0-eE.aNI \x01') + text[k:]
    return text[:k]


def json_outcome(fn, text):
    try:
        return ("ok", repr(fn(text)))
    except json.JSONDecodeError:
        return ("error",)


def test_json_loads_matches_json_module(json_reader):
    rng = random.Random(17)
    for _ in range(N):
        text = rand_json_text(rng)
        if rng.random() < 0.3:
            text = mutate(rng, text)
        assert json_outcome(json_reader, text) == json_outcome(json.loads, text), text


def test_json_round_trip_of_the_writer(json_reader):
    rng = random.Random(18)
    for _ in range(N):
        v = rand_value(rng, scalar=rand_json_scalar_ok)
        text = T.json_dumps(v)
        assert repr(json_reader(text)) == repr(json.loads(text)), text


def has_big_int(v):
    if isinstance(v, dict):
        return any(has_big_int(x) for x in v.values())
    if isinstance(v, list):
        return any(has_big_int(x) for x in v)
    return isinstance(v, int) and not INT64_MIN <= v <= INT64_MAX


def near_writer_form(rng, v, indent, depth=0):
    """v as json.dumps(v, indent=indent, ensure_ascii=False) writes it, with now and then a
    change that keeps the text valid JSON: other white space, escapes or number forms, an empty
    container with a space inside, a repeated key."""

    def odd():
        return rng.random() < 0.03

    if isinstance(v, str):
        chars = []
        for ch in v:
            if odd() and ord(ch) < 0x10000:
                chars.append(("\\u%04x" if rng.random() < 0.5 else "\\u%04X") % ord(ch))
            elif odd():
                chars.append(json.dumps(ch)[1:-1])
            else:
                chars.append(json.dumps(ch, ensure_ascii=False)[1:-1])
        if odd():
            chars.insert(rng.randrange(len(chars) + 1), rng.choice(["\\/", "/"]))
        return '"' + "".join(chars) + '"'
    if isinstance(v, float) and math.isfinite(v) and odd():
        fixed = format(decimal.Decimal(repr(v)), "f")  # the repr's digits without exponent
        return rng.choice([f"{v:.17g}", f"{v:e}", repr(v).upper(), repr(v) + "0", fixed])
    if isinstance(v, int) and not isinstance(v, bool) and v == 0 and odd():
        return "-0"
    if not isinstance(v, (list, tuple, dict)):
        return json.dumps(v)
    if isinstance(v, dict):
        items = [
            near_writer_form(rng, next(iter(json.loads(json.dumps({k: 0})))), indent)
            + rng.choice([": "] * 30 + [":", " : ", ":  "])
            + near_writer_form(rng, x, indent, depth + 1)
            for k, x in v.items()
        ]
        if items and odd():
            items.append(items[0])
        opening, closing = "{}"
    else:
        items = [near_writer_form(rng, x, indent, depth + 1) for x in v]
        opening, closing = "[]"
    if not items:
        return opening + (rng.choice([" ", "\n"]) if odd() else "") + closing
    if indent is None:
        first, sep, last = "", ", ", ""
    else:
        first = "\n" + " " * (indent * (depth + 1))
        sep, last = "," + first, "\n" + " " * (indent * depth)
    gaps = [first] + [sep] * (len(items) - 1) + [last]
    gaps = [g + " " if odd() else (" " + g if odd() else g) for g in gaps]
    return opening + "".join(g + item for g, item in zip(gaps, items)) + gaps[-1] + closing


@pytest.mark.parametrize(
    "text, indent, canonical",
    [
        ('{"a": [1, 2.5, null, true, false, "x"]}', None, True),
        ('{"a":1}', None, False),
        ('{"a": 1, "a": 2}', None, False),
        ("[]", 2, True),
        ("[ ]", 2, False),
        ("[\n  {}\n]", 2, True),
        ("[\n  {}\n ]", 2, False),
        ("[\n  {}\n]\n", 2, False),
        (" [\n  {}\n]", 2, False),
        ("[\n\t{}\n]", 2, False),
        ("-0", None, False),
        ("0", None, True),
        ("-0.0", None, True),
        ("1e+16", None, True),
        ("1e16", None, False),
        ("1E+16", None, False),
        ("1e-07", None, True),
        ("1e-7", None, False),
        ("0.0001", None, True),
        ("0.30000000000000004", None, True),
        ("0.3000000000000000444", None, False),
        ("2.50", None, False),
        ("2.5", None, True),
        ("100.0", None, True),
        ("100.50", None, False),
        ("1000000000000000.0", None, True),
        ("10000000000000000.0", None, False),
        ("123456789012345.6", None, True),
        ("0.001", None, True),
        ("0.0010", None, False),
        ("0.00001", None, False),
        ("0.0", None, True),
        ("0.00", None, False),
        ("-0.25", None, True),
        ("9223372036854775807", None, True),
        ("-9223372036854775808", None, True),
        ("12345678901234567890", None, False),  # not vouched for: the digit limit may change
        ('"/"', None, True),
        ('"\\/"', None, False),
        ('"\\u001f\\n\\"\\\\\x7f"', None, True),
        ('"\\u001F"', None, False),
        ('"\\u000a"', None, False),
        ('"\u00e9"', None, True),
        ('"\\u00e9"', None, False),
    ],
)
def test_json_reader_tells_the_writers_form_of_cases(text, indent, canonical):
    value, told = T.json_loads_canonical(text, indent, False)
    assert repr(value) == repr(json.loads(text))
    assert told is canonical
    same = json.dumps(json.loads(text), indent=indent, ensure_ascii=False) == text
    assert same is (canonical or text == "12345678901234567890")


def test_json_reader_tells_the_writers_form():
    rng = random.Random(19)
    told_count = 0
    for _ in range(N):
        indent = rng.choice([None, 0, 2, 4])
        text = near_writer_form(rng, rand_value(rng, scalar=rand_json_scalar_ok), indent)
        value, told = T.json_loads_canonical(text, indent, False)
        assert repr(value) == repr(json.loads(text)), text
        same = json.dumps(json.loads(text), indent=indent, ensure_ascii=False) == text
        # The reader answers no for text it does not vouch for.
        unvouched = "NaN" in text or "Infinity" in text or has_big_int(json.loads(text))
        assert told == same or (not told and unvouched), text
        told_count += told
        # Layouts that escape every character outside ASCII are not checked.
        assert T.json_loads_canonical(text, indent, True)[1] is False
    assert N // 4 < told_count < N - N // 10  # both answers are well represented
