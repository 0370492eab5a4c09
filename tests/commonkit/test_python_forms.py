"""Text, numbers and paths as CPython treats them: lone surrogates, JSON bytes, the limit on
integer digits, sizes beyond 64 bits, and working folders that are not UTF-8 or are gone."""

import json
import os
import subprocess
import sys
import textwrap

import pytest
from quelvor._native import _testing
from quelvor.commonkit import VER, RetCode, RetType, _Utils


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: str(RetType(RetCode.ERROR, "\udcff")), "[RetType] ERROR, \udcff"),
        (lambda: str(RetType(data="\ud800x")), "\ud800x"),
        (lambda: str(VER("\ud800")), "v\ud800"),
        (lambda: VER("1.\udcff")._ver_s, ["1", "\udcff"]),
        (
            lambda: RetType(data="\ud800x").toJson(),
            json.dumps({"RetCode": 0, "RetData": "\ud800x"}),
        ),
        (
            lambda: RetType(data={"\udc80": ["\ud83d"]}).toJson(),
            json.dumps({"RetCode": 0, "RetData": {"\udc80": ["\ud83d"]}}),
        ),
        (
            lambda: RetType(RetCode.ERROR, ["\ud800"]).toJson(),
            json.dumps({"RetCode": RetCode.ERROR.value, "RetMsg": ["\ud800"]}),
        ),
    ],
    ids=["str error", "str payload", "VER", "VER parts", "toJson", "toJson nested", "toJson msg"],
)
def test_lone_surrogates(call, expected):
    assert call() == expected


def test_lone_surrogates_in_reload_and_names():
    r = RetType()
    r.reload('{"RetCode": 1, "RetMsg": "\udcff"}')
    assert r.RetMsg == "\udcff"
    _Utils._setFuncName("f\ud800")
    try:
        assert _Utils.funcName == "f\ud800"
    finally:
        _Utils._setFuncName("")


def test_lone_surrogates_in_log_arguments(caplog):
    caplog.set_level("INFO", logger="Surrogates")
    _testing.log("Surrogates", 20, "%s and %r", "\udcff", "\ud800")
    assert caplog.records[-1].getMessage() == "%s and %r" % ("\udcff", "\ud800")


@pytest.mark.parametrize(
    "data",
    [
        '{"RetCode": 1, "RetMsg": "\u00e9"}'.encode("utf-16"),
        '{"RetCode": 1, "RetMsg": "\u00e9"}'.encode("utf-16-le"),
        '{"RetCode": 1, "RetMsg": "\u00e9"}'.encode("utf-32-be"),
        '{"RetCode": 1, "RetMsg": "\u00e9"}'.encode("utf-8-sig"),
        bytearray('{"RetCode": 1, "RetMsg": "\u00e9"}'.encode()),
        b'{"RetCode": 1, "RetMsg": "\xed\xa0\x80"}',  # a lone surrogate, as surrogatepass reads it
        b'{"RetCode": 1, "RetMsg": "\\ud800x"}',  # the escape of a lone surrogate
    ],
    ids=["utf-16", "utf-16-le", "utf-32-be", "utf-8 bom", "bytearray", "surrogate", "escape"],
)
def test_reload_of_bytes_reads_them_as_json_loads(data):
    r = RetType()
    r.reload(data)
    assert r.RetMsg == json.loads(data)["RetMsg"]


@pytest.mark.parametrize("data", [b'{"RetCode": 0, "RetMsg": "\xff"}', b"\xff\xfe\x00"])
def test_reload_of_bytes_that_do_not_decode(data):
    with pytest.raises(UnicodeDecodeError):
        json.loads(data)
    with pytest.raises(UnicodeDecodeError):
        RetType().reload(data)


@pytest.fixture
def digit_limit():
    old = sys.get_int_max_str_digits()
    yield sys.set_int_max_str_digits
    sys.set_int_max_str_digits(old)


@pytest.mark.parametrize("limit", [4300, 640])
@pytest.mark.parametrize("digits", [600, 4300, 4301, 20000])
def test_integer_digit_limit(digit_limit, limit, digits):
    digit_limit(limit)
    number = int("7" * digits) if digits <= limit else None
    text = '{"RetCode": 0, "RetData": -%s}' % ("7" * digits)
    if number is None:
        with pytest.raises(ValueError) as expected:
            json.loads(text)
        with pytest.raises(ValueError) as got:
            RetType().reload(text)
        assert str(got.value) == str(expected.value)
    else:
        r = RetType()
        r.reload(text)
        assert r.RetData == -number
    big = 7 * 10 ** (digits - 1)
    if digits <= limit:
        assert RetType(data=big).toJson() == json.dumps({"RetCode": 0, "RetData": big})
    else:
        with pytest.raises(ValueError) as expected:
            json.dumps(big)
        with pytest.raises(ValueError) as got:
            RetType(data=big).toJson()
        assert str(got.value) == str(expected.value)


def test_big_integers_round_trip_without_a_limit(digit_limit):
    digit_limit(0)
    import random

    rng = random.Random(5)
    for digits in [19, 20, 300, 1000, 9000, 31000]:
        n = rng.randrange(10 ** (digits - 1), 10**digits) * rng.choice([1, -1])
        r = RetType()
        r.reload('{"RetCode": 0, "RetData": %d}' % n)
        assert r.RetData == n
        assert RetType(data=[n, -n]).toJson() == json.dumps({"RetCode": 0, "RetData": [n, -n]})


class Sized:
    def __init__(self, size):
        self.size = size

    def __sizeof__(self):
        return self.size


def test_deep_size_beyond_64_bits():
    items = [Sized(2**62), Sized(2**62), Sized(2**62)]
    expected = sys.getsizeof(items) + sum(sys.getsizeof(i) for i in items)
    assert _Utils._get_deep_size(items) == expected


@pytest.mark.parametrize("seconds", [1e300, float("inf"), 9.3e9, 2**63])
def test_sleeps_too_long_for_the_clock(seconds):
    import time

    with pytest.raises(OverflowError):
        time.sleep(seconds)
    with pytest.raises(OverflowError):
        _testing.sleep(seconds)


def run_in(cwd_setup, body):
    script = textwrap.dedent(cwd_setup) + textwrap.dedent(body)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(str(p) for p in sys.path)
    return subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60
    )


def test_working_folder_whose_name_is_not_utf8(tmp_path):
    folder = os.fsencode(tmp_path) + b"/\xff\xfe-dir"
    os.mkdir(folder)
    p = run_in(
        f"import os; os.chdir({folder!r})\n",
        """
        import os
        from quelvor.commonkit import _Utils
        assert _Utils._get_root() == os.getcwd(), (_Utils._get_root(), os.getcwd())
        assert _Utils.files_dir == os.path.join(os.getcwd(), "files")
        _Utils._initRoot("a", "b", "c")
        assert _Utils._get_log_dir() == os.path.join(os.getcwd(), "c")
        _Utils.root = b"/tmp/\\xff"
        assert _Utils.root == os.fsdecode(b"/tmp/\\xff")
        print("ok")
        """,
    )
    assert p.stdout.strip() == "ok", p.stderr


def in_deleted_folder(folder):
    folder.mkdir()
    return f"import os; os.chdir({str(folder)!r}); os.rmdir({str(folder)!r})\n"


def test_deleted_working_folder(tmp_path):
    # The library imports the standard library's socket module (for logging's handlers), which
    # some interpreters (3.13.0) cannot import in a deleted folder at all.
    bare = run_in(in_deleted_folder(tmp_path / "bare"), "import socket\nprint('imported')\n")
    if bare.stdout.split() != ["imported"]:
        last = (bare.stderr.strip().splitlines() or ["no output"])[-1]
        pytest.skip(f"this Python cannot import socket in a deleted folder ({last})")
    p = run_in(
        in_deleted_folder(tmp_path / "gone"),
        """
        from quelvor.commonkit import _Utils
        for call in (_Utils._get_root, lambda: _Utils._initRoot("a", "b", "c")):
            try:
                call()
            except FileNotFoundError:
                print("FileNotFoundError")
            else:
                print("no error", _Utils._get_root())
        _Utils._initRoot("/abs", "/abs/f", "/abs/l")
        print(_Utils._get_root())
        """,
    )
    assert p.stdout.split() == ["FileNotFoundError", "FileNotFoundError", "/abs"], p.stderr
