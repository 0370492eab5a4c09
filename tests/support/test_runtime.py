"""The clock service, atomic file writing and the path-name check."""

import os
import time

import pytest
from quelvor._native import _testing


def test_time_scale_shortens_waits(fast_clock):
    # 20 s at a hundredth: 0.2 s; the bound is half the unscaled sleep, which a paused thread
    # cannot reach by chance.
    start = time.monotonic()
    _testing.sleep(20.0)
    assert time.monotonic() - start < 10.0


@pytest.mark.parametrize(
    "bad, error", [(-1, ValueError), (float("nan"), ValueError), (float("inf"), OverflowError)]
)
def test_sleep_rejects_values_python_rejects(bad, error):
    with pytest.raises(error):
        time.sleep(bad)
    with pytest.raises(error):
        _testing.sleep(bad)


def test_atomic_write_replaces_whole_file(tmp_path):
    target = tmp_path / "table.csv"
    target.write_bytes(b"old content")
    _testing.write_file_atomic(str(target), b"new\ncontent\n")
    assert target.read_bytes() == b"new\ncontent\n"
    assert os.listdir(tmp_path) == ["table.csv"]


def test_atomic_write_failure_leaves_nothing(tmp_path):
    missing_dir = tmp_path / "absent" / "table.csv"
    with pytest.raises(OSError):
        _testing.write_file_atomic(str(missing_dir), b"x")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "name, ok",
    [
        ("SN12345", True),
        ("D2245E001-28", True),
        ("PD-00000001", True),
        ("", False),
        (".", False),
        ("..", False),
        ("a/b", False),
        ("a\\b", False),
        ("../x", False),
        ("x\n", False),
        ("nul\x00", False),
        ("C:x", False),
    ],
)
def test_path_component_check(name, ok):
    assert _testing.is_safe_path_component(name) is ok
