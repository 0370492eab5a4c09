"""Loading the service module: the package root on the search path, the module's names, and
the exit when a module it needs is missing (with the output piped, nothing is lost)."""

import os
import pathlib
import subprocess
import sys

import pytest
import quelvor.frontdesk as frontdesk

LINE = (
    "[FrontDesk] lib exist but some packages loading failed, please check pip install -r "
    "requirements.txt\n"
)

BLOCK = """
import sys
class Missing:
    def find_spec(self, name, path=None, target=None):
        if name in {names!r}:
            raise ModuleNotFoundError("No module named " + repr(name), name=name)
        return None
sys.meta_path.insert(0, Missing())
print("before", flush=False)
import quelvor.frontdesk
print("not reached")
"""


def test_module_names():
    assert frontdesk.__all__ == ["FrontDesk"]
    assert isinstance(frontdesk.root, pathlib.Path)
    assert frontdesk.root == pathlib.Path(frontdesk.__file__).absolute().parent.parent
    for name in (
        "LinkHub",
        "QRNWebCommService",
        "Device",
        "QRNDevType",
        "getDevClassInfo",
        "QRNLogging",
        "DevInterface",
        "RetCode",
        "ScanFilter",
        "RetType",
        "ScanMode",
        "_Utils",
        "__version__",
    ):
        assert hasattr(frontdesk, name), name


def test_root_goes_on_the_search_path_as_a_path_value():
    code = (
        "import sys, pathlib, quelvor.frontdesk as f\n"
        "print(sys.path[0] == f.root, isinstance(sys.path[0], pathlib.Path))\n"
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.stdout == "True True\n", child.stderr


@pytest.mark.parametrize(
    "present, expected",
    [
        # the root as text does not count: the path value still goes in front
        ("str(root)", "[True, True, 1, 1]"),
        # the same path value already there: nothing is inserted
        ("root", "[False, True, 1, 0]"),
    ],
)
def test_search_path_holding_the_root_already(present, expected):
    code = (
        "import sys, pathlib, quelvor\n"
        "root = pathlib.Path(quelvor.__file__).absolute().parent.parent\n"
        f"sys.path.append({present})\n"
        "before = list(sys.path)\n"
        "import quelvor.frontdesk as f\n"
        "paths = [p for p in sys.path if isinstance(p, pathlib.Path)]\n"
        "print([sys.path[0] is f.root, f.root == root, paths.count(root),"
        " len(sys.path) - len(before)])\n"
    )
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert child.stdout == expected + "\n", child.stderr


@pytest.mark.parametrize(
    "missing, names",
    [
        ("quelvor.qrndev.device", ["quelvor.qrndev.device"]),
        ("quelvor.QRNLogging", ["quelvor.QRNLogging"]),
        # with two modules missing, the one imported first is reported
        ("quelvor.linkhub", ["quelvor.qrndev.device", "quelvor.linkhub"]),
        ("quelvor.QRNPublic", ["quelvor.commonkit", "quelvor.QRNPublic"]),
    ],
)
def test_missing_module_ends_the_process(missing, names):
    env = dict(os.environ)
    env.pop("PYTHONUNBUFFERED", None)
    child = subprocess.run(
        [sys.executable, "-c", BLOCK.format(names=names)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
        timeout=60,
    )
    assert child.returncode == 255
    assert child.stdout == "before\n" + LINE
    assert "Traceback (most recent call last)" in child.stderr
    assert f"No module named '{missing}'" in child.stderr
    assert [n for n in names if f"No module named '{n}'" in child.stderr] == [missing]
