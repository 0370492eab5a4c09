"""The two-build benchmark (bench/ab_builds.py) measures the builds it is given: a folder
holding the package is imported ahead of the interpreter's own copy, a virtual environment runs
its own interpreter, and a folder that is neither is refused before anything runs. A benchmark
that quietly timed the same installed copy on both sides would print a ratio near 1 for any
two builds."""

import os
import subprocess
import sys

import pytest
import quelvor

BENCH = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                     "bench", "ab_builds.py")  # fmt: skip
INSTALLED = os.path.dirname(os.path.dirname(os.path.abspath(quelvor.__file__)))


def run_bench(*builds, call="status"):
    cpu = min(os.sched_getaffinity(0))
    return subprocess.run(
        [sys.executable, BENCH, *builds, "--rounds", "2", "--batches", "2", "--calls", "20",
         "--cpu", str(cpu), "--call", call],
        capture_output=True, text=True, timeout=240,
    )  # fmt: skip


@pytest.mark.timeout(300)
@pytest.mark.parametrize(
    "call, timed",
    [
        ("status", "getOperatingStatus"),
        ("py-space", "is_py_space"),
        ("cali-lf", "calibration parse (cali-lf)"),
        ("cali-table-crlf", "calibration parse (cali-table-crlf)"),
    ],
)
def test_each_side_runs_the_build_it_names(tmp_path, call, timed):
    # A: a folder whose quelvor is a link to the installed package, so that only the search
    # path tells the two places apart; B: the virtual environment this test runs in.
    folder = tmp_path / "build-a"
    folder.mkdir()
    (folder / "quelvor").symlink_to(os.path.join(INSTALLED, "quelvor"))
    done = run_bench(str(folder), sys.prefix, call=call)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert any(line.startswith(f"-- {timed}") for line in lines), done.stdout
    assert f"A: {folder / 'quelvor' / '__init__.py'}" in lines
    assert f"B: {os.path.join(INSTALLED, 'quelvor', '__init__.py')}" in lines
    assert any(line.strip().startswith("ratio B / A: ") for line in lines)
    slower = [line.strip() for line in lines if "slower side:" in line]
    assert len(slower) == 1 and " of 2 rounds" in slower[0], done.stdout


@pytest.mark.timeout(120)
@pytest.mark.parametrize("side, given", [("A", "empty"), ("B", "missing")])
def test_a_folder_without_the_package_is_refused(tmp_path, side, given):
    folder = tmp_path / "nothing"
    if given == "empty":
        folder.mkdir()
    builds = [str(folder), INSTALLED] if side == "A" else [INSTALLED, str(folder)]
    done = run_bench(*builds)
    assert done.returncode != 0
    assert "neither a virtual environment nor a folder holding quelvor" in done.stderr
    assert "Traceback" not in done.stderr
    assert "A: " not in done.stdout
