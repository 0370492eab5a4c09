"""The nanobind pin: pyproject.toml names one minor release, requirements-dev.txt names the same,
the environment has it, and a build against another release's headers (or with no pin given)
stops at bindings/support/nanobind_pin.h with a message that names the pinned release and the
one found."""

import os
import re
import shutil
import subprocess
import sysconfig

import nanobind
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def read(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return f.read()


def pinned():
    found = re.findall(r'"nanobind==(\d+)\.(\d+)\.\*"', read("pyproject.toml"))
    assert len(found) == 1, "pyproject.toml pins one nanobind minor release"
    return tuple(int(n) for n in found[0])


def test_the_environment_has_the_release_pyproject_pins():
    major, minor = pinned()
    lines = [ln for ln in read("requirements-dev.txt").splitlines() if ln.startswith("nanobind")]
    assert lines == [f"nanobind=={major}.{minor}.*"]
    assert nanobind.__version__.split(".")[:2] == [str(major), str(minor)]


def compile_pin(tmp_path, defines):
    compiler = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    source = tmp_path / "pin.cpp"
    source.write_text('#include "support/nanobind_pin.h"\n')
    return subprocess.run(
        [compiler, "-std=c++20", "-fsyntax-only", "-I", os.path.join(ROOT, "bindings"),
         "-I", nanobind.include_dir(), "-I", sysconfig.get_paths()["include"],
         *[f"-DQUELVOR_NANOBIND_PIN_{k}={v}" for k, v in defines.items()], str(source)],
        capture_output=True, text=True, timeout=300,
    )  # fmt: skip


def other_release():
    major, minor = pinned()
    return [{"MAJOR": major, "MINOR": minor + 1}, {"MAJOR": major + 1, "MINOR": minor}]


@pytest.mark.parametrize("defines", other_release())
def test_the_headers_of_another_release_stop_the_build(tmp_path, defines):
    done = compile_pin(tmp_path, defines)
    assert done.returncode != 0
    wanted = (
        f"quelvor builds with nanobind {defines['MAJOR']}.{defines['MINOR']}.* only "
        f"(pyproject.toml), but these headers are nanobind {nanobind.__version__}"
    )
    assert wanted in done.stderr, done.stderr[-2000:]


def test_the_pinned_release_builds_and_no_pin_stops(tmp_path):
    major, minor = pinned()
    done = compile_pin(tmp_path, {"MAJOR": major, "MINOR": minor})
    assert done.returncode == 0, done.stderr[-2000:]
    done = compile_pin(tmp_path, {})
    assert done.returncode != 0 and "no nanobind release pinned" in done.stderr
