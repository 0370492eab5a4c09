"""Process-wide folders and the caller tag of _Utils."""

import os
import subprocess
import sys
import textwrap

import pytest
from quelvor.commonkit import _Utils


def run_in(cwd, code):
    """Runs code in a fresh interpreter whose working directory is cwd; returns its stdout."""
    out = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_defaults_follow_directory_at_load(tmp_path):
    (tmp_path / "later").mkdir()
    lines = run_in(
        tmp_path,
        """
        import os
        from quelvor.commonkit import _Utils
        os.chdir("later")
        print(_Utils._get_root()); print(_Utils._get_files_dir()); print(_Utils._get_log_dir())
        print(_Utils.root); print(_Utils.fromLib)
        """,
    )
    root = str(tmp_path)
    assert lines == [
        root,
        os.path.join(root, "files"),
        os.path.join(root, "quelvor_log"),
        root,
        "True",
    ]
    assert os.listdir(tmp_path) == ["later"]  # nothing was created


def test_init_root_stores_absolute_unnormalised_paths(tmp_path):
    lines = run_in(
        tmp_path,
        """
        from quelvor.commonkit import _Utils
        _Utils._initRoot("/elsewhere/root", "../f", "./logs/../l")
        print(_Utils._get_root()); print(_Utils._get_files_dir()); print(_Utils._get_log_dir())
        _Utils._initRoot(path="/a", files_dir="/b", log_dir="/c")
        print(_Utils.root, _Utils.files_dir, _Utils.log_dir)
        """,
    )
    root = str(tmp_path)
    assert lines == [
        "/elsewhere/root",
        os.path.join(root, "../f"),
        os.path.join(root, "./logs/../l"),
        "/a /b /c",
    ]


@pytest.mark.parametrize(
    "args, missing",
    [
        ((None, None, None), "path"),
        (("", "", ""), "path"),
        ((None, "f", "l"), "path"),
        (("p", "", "l"), "files_dir"),
        (("p", "f", None), "log_dir"),
        (("p", None, None), "files_dir"),
    ],
)
def test_init_root_rejects_missing_arguments(args, missing):
    before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    with pytest.raises(ValueError) as err:
        _Utils._initRoot(*args)
    assert str(err.value) == f"Parameter '{missing}' is required and cannot be None or empty"
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == before


@pytest.mark.parametrize("args", [(), ("p",), ("p", "f")])
def test_init_root_arguments_are_required(args):
    before = (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir())
    with pytest.raises(TypeError):
        _Utils._initRoot(*args)
    assert (_Utils._get_root(), _Utils._get_files_dir(), _Utils._get_log_dir()) == before


def test_blank_and_dot_are_not_missing(tmp_path):
    lines = run_in(
        tmp_path,
        """
        from quelvor.commonkit import _Utils
        _Utils._initRoot(" ", ".", "/x")
        print(repr(_Utils._get_root())); print(_Utils._get_files_dir())
        """,
    )
    assert lines == [repr(os.path.join(str(tmp_path), " ")), os.path.join(str(tmp_path), ".")]


def test_caller_tag():
    def some_operation():
        return _Utils._getFuncName()

    def another():
        return _Utils._getFuncName()

    try:
        _Utils._setFuncName("")
        assert some_operation() == "some_operation"
        _Utils._setFuncName("RF layout")
        assert some_operation() == "RF layout" and another() == "RF layout"
        _Utils.fromLib = False
        assert another() == "another"
    finally:
        _Utils.fromLib = True
        _Utils._setFuncName("")


def test_deep_size():
    assert _Utils._get_deep_size({"k": [1, 2]}) == sum(
        map(sys.getsizeof, ({"k": [1, 2]}, "k", [1, 2], 1, 2))
    )
    text = "some text"
    assert _Utils._get_deep_size([text, text]) == sys.getsizeof([text, text]) + 2 * sys.getsizeof(
        text
    )
    assert _Utils._get_deep_size("abc") == sys.getsizeof("abc")
    assert _Utils._get_deep_size((1, {2})) == sys.getsizeof((1, {2})) + sys.getsizeof(
        1
    ) + sys.getsizeof({2}) + sys.getsizeof(2)


def test_deep_size_of_self_containing_structure_raises():
    loop = []
    loop.append(loop)
    with pytest.raises(RecursionError):
        _Utils._get_deep_size(loop)


def test_device_package_has_its_own_flag():
    import quelvor.qrndev

    assert quelvor.qrndev.fromLib is True
    _Utils.fromLib = False
    try:
        assert quelvor.qrndev.fromLib is True  # a flag of its own, not _Utils.fromLib
    finally:
        _Utils.fromLib = True
