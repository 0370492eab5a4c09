"""The JSON reader refuses what json.loads refuses, with json.loads's own message and position: a
table of bad documents (each message at the start, in the middle and at the end, nested, after
escapes and characters outside ASCII, so that characters and bytes count differently), given as a
str and as bytes in each encoding json.loads detects; read into a Value, straight into Python
objects (as the table database's replies are read) and by RetType.reload. Then random documents,
broken at random, compared the same way."""

import codecs
import json

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st
from quelvor._native import _testing as T
from quelvor.commonkit import RetType
from sim.json_depth import json_loads_depth

# How deep json.loads reads nested containers when a script calls it (1497 on CPython 3.12).
DEPTH = json_loads_depth()

# name -> a document json.loads refuses
REFUSED = {
    # Expecting value
    "empty": "",
    "white-space-only": " \t\r\n ",
    "word": "nope",
    "bare-minus": "-",
    "minus-then-letter": "-x",
    "minus-infinity-cut": "-Infinit",
    "nan-in-lower-case": "nan",
    "literal-cut": "tru",
    "literal-cut-in-list": "[1, nul]",
    "nothing-after-colon": '{"a": }',
    "array-trailing-comma": "[1, 2,]",
    "trailing-comma-nested": '{"a": [[1], [2, ]]}',
    "trailing-comma-at-end": "[1, 2,",
    "leading-comma": "[,1]",
    "point-first": "[.5]",
    "plus-sign": "[+1]",
    "after-non-ascii": '["é€😀", x]',
    "after-escapes": '["\\u00e9\\ud83d\\ude00\\n", x]',
    "after-lone-surrogates": '["\\ud800", "\ud800\udfff", ?]',
    "value-is-a-bracket": "]",
    "array-closed-by-brace": "[1,}",
    "deep-error-before-the-limit": "[" * min(1000, DEPTH - 200) + "x",
    "str-with-inner-bom": "[1, \ufeff2]",
    # Expecting ',' delimiter
    "missing-comma": "[1 2]",
    "missing-comma-in-object": '{"a": 1 "b": 2}',
    "literal-after-number": "[1 NaN]",
    "number-then-point": "[1.]",
    "number-then-exponent": "[1e]",
    "number-then-exponent-sign": "[1E+]",
    "leading-zero-in-list": "[01]",
    "unclosed-list": "[1",
    "unclosed-list-after-string": '["é"',
    "unclosed-nested": '{"a": [1, {"b": 2}',
    "object-closed-by-bracket": '{"a": 1]',
    "on-a-later-line": '{\n  "a": [1,\n        2\n        3]\n}',
    # Expecting ':' delimiter
    "no-colon": '{"a" 1}',
    "key-at-end": '{"a"',
    "non-ascii-key-no-colon": '{"ключ" 1}',
    "escaped-key-no-colon": '{"\\u043a\\"" = 1}',
    "nested-no-colon": '[{"a": {"b"}}]',
    # Expecting property name enclosed in double quotes
    "number-key": "{1: 2}",
    "single-quoted-key": "{'a': 1}",
    "object-trailing-comma": '{"a": 1,}',
    "object-trailing-comma-spaced": '{"a": 1 ,\r\n}',
    "open-brace": "{",
    "open-brace-spaced": "{ ",
    "nested-object-trailing-comma": '[{"a": {"b": 1,}}]',
    "object-comma-then-bracket": '{"a": 1,]',
    "leading-comma-in-object": "{,}",
    # Unterminated string starting at
    "unterminated": '"abc',
    "unterminated-after-escapes": '["\\n\\u00e9é',
    "unterminated-key": '{"abc',
    "unterminated-value-after-non-ascii-key": '{"é😀": "abc',
    "backslash-at-end": '"abc\\',
    # Invalid control character at
    "control-in-string": '"a\x01b"',
    "line-feed-in-string": '["é", "line\nbreak"]',
    "tab-in-key": '{"a\tb": 1}',
    "nul-in-string": '"a\x00"',
    "control-after-escapes": '"\\ud83d\\ude00\\t\x1f"',
    "control-in-unterminated": '"abc\x7f\x1f',
    # Invalid \escape
    "bad-escape": '"\\x41"',
    "escape-of-non-ascii": '"\\é"',
    "escape-after-pair": '["\\ud83d\\ude00\\q"]',
    "bad-escape-in-key": '{"a\\a": 1}',
    "bad-escape-unterminated": '"ab\\x',
    # Invalid \uXXXX escape
    "short-unicode-escape": '"\\u12"',
    "bad-hex-digit": '"\\u12g4"',
    "non-ascii-hex-digit": '"\\u12é4"',
    "unicode-escape-at-end": '"\\u1234',
    "low-surrogate-bad-digits": '"\\ud800\\u12z4"',
    "high-surrogate-then-cut-escape": '"\\ud800\\u',
    "pair-at-end": '"\\ud800\\udc00',
    "bad-escape-in-key-after-pair": '{"\\ud83d\\ude00\\uzzzz": 1}',
    # Extra data
    "two-values": "1 2",
    "leading-zero": "01",
    "number-then-point-at-end": "1.",
    "number-then-exponent-at-end": "1e",
    "negative-leading-zero": "-012",
    "closing-twice": '{"a": 1}}',
    "literal-running-on": "nulll",
    "nan-running-on": "NaN0",
    "infinity-then-fraction": "Infinity.5",
    "nul-after-value": "[1]\x00",
    "after-non-ascii-string": '"é😀" x',
    "second-line": "[1]\n[2]",
    # Unexpected UTF-8 BOM (a str only: bytes lose theirs in decoding)
    "str-bom": "\ufeff[1]",
    "str-bom-before-error": "\ufeff[1,]",
    # RecursionError
    "lists-beyond-the-limit": "[" * (DEPTH + 1) + "]" * (DEPTH + 1),
    "objects-beyond-the-limit": '{"a": ' * (DEPTH + 1) + "0" + "}" * (DEPTH + 1),
    "hostile-nesting": "[" * 100000,
}

# name -> a document json.loads reads, with the words Python adds to JSON and the forms of
# numbers that end early
ACCEPTED = {
    "constants": "[NaN, Infinity, -Infinity]",
    "constant-in-object": '{"a": NaN, "b": -Infinity}',
    "negative-zero": "-0",
    "exponents": "[1E5, 1e-5, 2.5e+3, 0e0]",
    "beyond-double-range": "[1e400, -1e400, 1e-400]",
    "big-integer": "123456789012345678901234567890",
    "white-space-around": " \t\n[ 1 , { } ]\r\n",
    "escapes": '"\\u00e9\\ud83d\\ude00\\ud800\\"\\\\\\/\\b\\f\\n\\r\\t"',
    "lone-surrogate-characters": '"\ud800x\udfff"',
}


def outcome(read, doc):
    """What reading doc gives: the repr of the value, or the error with all json.loads tells of
    it (for a decoding error the message, the position, its line and column, the document)."""
    try:
        return ("ok", repr(read(doc)))
    except json.JSONDecodeError as e:
        return ("JSONDecodeError", e.msg, e.pos, e.lineno, e.colno, e.doc)
    except (RecursionError, UnicodeDecodeError, ValueError) as e:
        return (type(e).__name__, str(e))


def encoded_forms(doc):
    """doc as bytes in each form json.loads detects, and as a bytearray."""
    raw = doc.encode("utf-8", "surrogatepass")
    yield "utf-8", raw
    yield "utf-8-bom", codecs.BOM_UTF8 + raw
    yield "bytearray", bytearray(raw)
    for encoding in ("utf-16", "utf-16-le", "utf-16-be", "utf-32", "utf-32-le", "utf-32-be"):
        yield encoding, doc.encode(encoding, "surrogatepass")


@pytest.fixture(params=["json_loads", "json_read"])
def reader(request):
    """The reader into a Value (then converted), and the reader straight into Python objects."""
    return getattr(T, request.param)


@pytest.mark.parametrize("doc", list(REFUSED.values()), ids=list(REFUSED))
def test_a_refused_str_gives_json_loads_message_and_position(reader, doc):
    want = outcome(json.loads, doc)
    assert want[0] != "ok"
    assert outcome(reader, doc) == want


@pytest.mark.parametrize("doc", list(REFUSED.values()), ids=list(REFUSED))
def test_refused_bytes_give_json_loads_message_and_position(reader, doc):
    # Positions count the characters of the decoded text: every form gives the str's position.
    for form, data in encoded_forms(doc):
        assert outcome(reader, data) == outcome(json.loads, data), form


@pytest.mark.parametrize("doc", list(ACCEPTED.values()), ids=list(ACCEPTED))
def test_what_json_loads_accepts_is_read_alike(reader, doc):
    want = outcome(json.loads, doc)
    assert want[0] == "ok"
    assert outcome(reader, doc) == want
    for form, data in encoded_forms(doc):
        assert outcome(reader, data) == outcome(json.loads, data), form


@pytest.mark.parametrize(
    "data",
    [
        codecs.BOM_UTF8 * 2 + b"[1]",  # utf-8-sig drops one: the other is a stray character
        "\ufeff[1]".encode("utf-16"),  # the codec drops the first, the text keeps the second
        "\ufeff[1]".encode("utf-32"),
        b"\xff\xfe[\x001\x00",  # UTF-16 with an odd byte at the end: the codec refuses it
        b"[1, \xff]",  # not UTF-8: the codec refuses it
        "[é".encode("utf-16-le"),
        b"\x00[",
        b"[\x00",
    ],
)
def test_bytes_are_decoded_as_json_loads_decodes_them(reader, data):
    assert outcome(reader, data) == outcome(json.loads, data)


def test_an_object_of_another_type_is_refused_in_json_loads_words(reader):
    with pytest.raises(TypeError) as theirs:
        json.loads(42)
    with pytest.raises(TypeError) as ours:
        reader(42)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("doc", list(REFUSED.values()), ids=list(REFUSED))
def test_reload_raises_what_json_loads_raises_and_keeps_the_result(doc):
    for form, data in [("str", doc), *encoded_forms(doc)]:
        want = outcome(json.loads, data)
        if want[0] == "ok":
            continue  # a str's byte-order mark, which the bytes' decoding drops
        r = RetType()
        r.RetMsg, r.RetData = "kept", [1]
        assert outcome(r.reload, data) == want, form
        assert (r.RetMsg, r.RetData) == ("kept", [1])


@pytest.mark.parametrize(
    "nested",
    [
        lambda n: "[" * n + "]" * (n - 1),
        lambda n: "[" * n + "]" * (n + 1),
        lambda n: "[" * n + "1 2",
        lambda n: "[" * n + "x",
        lambda n: "[" * n + '"abc',
        lambda n: "[" * n + '"a\x01"',
        lambda n: "[" * n + '"\\x"',
        lambda n: "[" * n + '"\\u12"',
        lambda n: "[" * (n - 1) + '{"a" 1',
        lambda n: "[" * (n - 1) + "{1",
    ],
    ids=["unclosed", "extra", "delimiter", "value", "string", "control", "escape", "unicode",
         "colon", "key"],
)  # fmt: skip
def test_errors_at_the_depth_limit_are_decoding_errors(reader, nested):
    # json.loads reads DEPTH nested containers when a script calls it (its recursion limit), as
    # the reader does. Near that depth json.loads may have no stack left to make its error and
    # raise RecursionError instead, depending on how deep its caller is; the reader gives the
    # decoding error that json.loads gives for the same text less deeply nested (each error lies
    # as far from the end of the text at either depth).
    deep, shallow = nested(DEPTH), nested(100)
    got, want = outcome(reader, deep), outcome(json.loads, shallow)
    assert got[:2] == want[:2]
    assert got[2] - want[2] == len(deep) - len(shallow)
    assert outcome(reader, nested(DEPTH + 1))[0] == "RecursionError"


# ---- random documents, broken at random --------------------------------------------------

json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers()
    | st.floats()
    | st.text(
        st.characters(codec="utf-8", exclude_categories=["Cs"])
        | st.sampled_from('\ud800\udc00\x00\x1f\\"')
    ),
    lambda items: (
        st.lists(items, max_size=4) | st.dictionaries(st.text(max_size=3), items, max_size=4)
    ),
    max_leaves=10,
)

# Fragments that make or break a document.
FRAGMENTS = [
    ",", ":", "[", "]", "{", "}", '"', "\\", "\\u", "\\ud800", "\\udc00", "\\u12", "\\x",
    "0", "-", ".", "e", "E", "+", "1.", "1e", " ", "\n", "\t", "\x00", "\x1f", "é", "😀",
    "\ud800", "\ufeff", "NaN", "Infinity", "-Infinity", "tru", "nul", "x",
]  # fmt: skip


@st.composite
def broken_documents(draw):
    """json.dumps of a random value in a random layout, then a few random edits: a fragment put
    in, a stretch taken out, the end cut off."""
    text = json.dumps(
        draw(json_values),
        ensure_ascii=draw(st.booleans()),
        indent=draw(st.none() | st.integers(0, 2)),
        separators=draw(st.sampled_from([None, (",", ":"), (" , ", " : ")])),
    )
    for _ in range(draw(st.integers(0, 3))):
        at = draw(st.integers(0, len(text)))
        edit = draw(st.sampled_from(["insert", "delete", "cut"]))
        if edit == "insert":
            text = text[:at] + draw(st.sampled_from(FRAGMENTS)) + text[at:]
        elif edit == "delete":
            text = text[:at] + text[at + draw(st.integers(1, 3)) :]
        else:
            text = text[:at]
    return text


@settings(
    max_examples=3000,
    deadline=None,
    database=None,
    derandomize=True,
    suppress_health_check=[HealthCheck.too_slow],
)
@given(broken_documents())
def test_broken_documents_are_refused_as_json_loads_refuses_them(doc):
    want = outcome(json.loads, doc)
    for read in (T.json_loads, T.json_read):
        assert outcome(read, doc) == want
        for encoding in ("utf-8", "utf-16"):
            data = doc.encode(encoding, "surrogatepass")
            assert outcome(read, data) == outcome(json.loads, data), encoding
