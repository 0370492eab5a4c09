"""The version value VER."""

import pytest
from quelvor.commonkit import VER


@pytest.mark.parametrize(
    "text, flag, parts, shown",
    [
        ("v1.2.3", True, [1, 2, 3], "v1.2.3"),
        ("1.2.3", True, [1, 2, 3], "v1.2.3"),
        ("1.2.3.0", True, [1, 2, 3, 0], "v1.2.3"),
        ("1.2.3.0", False, [1, 2, 3, 0], "v1.2.3.0"),
        ("1.2.3.x", True, [1, 2, 3, 0], "v1.2.3"),
        ("1.2.3.00", True, [1, 2, 3, 0], "v1.2.3"),
        ("1.2.3.0.0", True, [1, 2, 3, 0, 0], "v1.2.3.0.0"),
        ("1.2.3-beta", True, [1, 2, 0], "v1.2.3-beta"),
        ("V1.2", True, [0, 2], "vV1.2"),
        (None, True, [0], "vNone"),
        ("", True, [0], "v"),
        (".5", True, [0, 5], "v5"),
        ("..", True, [0, 0, 0], "v."),
        (" 2. -1", True, [2, -1], "v 2. -1"),
        ("1.2.3v", True, [1, 2, 3], "v1.2.3"),
        ("1_0.2", True, [10, 2], "v1_0.2"),
        (12, True, [12], "v12"),
    ],
)
def test_construction(text, flag, parts, shown):
    v = VER(text, flag)
    assert v.ver == parts
    assert str(v) == shown


def test_flag_taken_by_truth_and_default():
    assert str(VER("1.2.3.0", 0)) == "v1.2.3.0"
    assert str(VER("1.2.3.0", "yes")) == "v1.2.3"
    assert str(VER()) == "vNone"
    assert str(VER(ver="4.0.0.0", exclude_zero_patch=False)) == "v4.0.0.0"


def test_comparisons_use_numbers_part_by_part():
    assert VER("1.2") < VER("1.2.0") and VER("1.2") != VER("1.2.0")
    assert VER("1.0") < VER("1.0.0.2")
    assert VER("1.10") > VER("1.9")
    assert VER("1.02") == VER("1.2") and str(VER("1.02")) != str(VER("1.2"))
    for flag in (True, False):
        assert VER("1.2.3.0", flag) != VER("1.2.3") and VER("1.2.3.0", flag) > VER("1.2.3")
    assert VER() == VER("0") == VER("abc")
    assert VER() < VER("0.0.1")
    assert VER("1.2.11") >= VER("1.2.11") and VER("1.2.11") <= VER("1.2.11")
    assert not (VER("2") < VER("1.9"))


def test_version_from_version_goes_through_text():
    four = VER("1.2.3.0")
    copy = VER(four)
    assert copy.ver == [1, 2, 3]
    assert copy < four


@pytest.mark.parametrize("other", ["1.2", None, 1, 1.2, [1, 2]])
def test_comparison_with_non_version_raises(other):
    v = VER("1.2")
    for compare in (
        lambda: v == other,
        lambda: v != other,
        lambda: v < other,
        lambda: v <= other,
        lambda: v > other,
        lambda: v >= other,
        lambda: other == v,
        lambda: other < v,
    ):
        with pytest.raises(AttributeError):
            compare()


def test_not_hashable():
    with pytest.raises(TypeError):
        hash(VER("1.0"))
