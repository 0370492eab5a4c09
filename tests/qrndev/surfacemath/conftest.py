"""Fixtures of the surface pattern tests: a reference configuration, a child interpreter in which
the optional array and plotting libraries can be hidden, and the path of the package build."""

import os
import subprocess
import sys

import pytest
import quelvor

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(quelvor.__file__)))


def worked_example():
    """The configuration of the documented two-module example."""
    return {
        "freq_hz": 28e9,
        "incident": {"angle": (20, 45), "distance": 0.5},
        "reflection": {"angle": (40, 180), "distance": 2.0},
        "element_spacing": [5.4, 5.4],
        "module_mn": (2, 1),
        "antenna_size": [4, 4],
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
    }


@pytest.fixture
def example_config():
    return worked_example()


def _blocking_shim(folder, hidden):
    """A folder to put first on the search path, in which each hidden top-level package fails
    to import with ModuleNotFoundError, as on a host where it is not installed."""
    for name in hidden:
        pkg = folder / name
        pkg.mkdir()
        (pkg / "__init__.py").write_text(
            f"raise ModuleNotFoundError({'No module named ' + repr(name)!r}, name={name!r})\n"
        )
    return str(folder)


@pytest.fixture
def child_python(tmp_path):
    """Runs Python code or the module as a program in a child interpreter with standard output
    piped; `hide` names the top-level packages that are missing there, `first_paths` are put
    first on its search path."""

    def run(args, hide=(), cwd=None, env=None, stdin_text=None, first_paths=()):
        paths = list(first_paths)
        if hide:
            shim = tmp_path / "shim"
            shim.mkdir(exist_ok=True)
            paths.append(_blocking_shim(shim, [h for h in hide if not (shim / h).exists()]))
        paths.append(PACKAGE_ROOT)
        child_env = dict(os.environ)
        child_env.update(env or {})
        child_env["PYTHONPATH"] = os.pathsep.join(paths)
        child_env.setdefault("COLUMNS", "80")
        return subprocess.run(
            [sys.executable, *args],
            cwd=cwd or tmp_path,
            env=child_env,
            capture_output=True,
            text=True,
            encoding="utf-8",
            input=stdin_text,
            timeout=60,
        )

    return run
