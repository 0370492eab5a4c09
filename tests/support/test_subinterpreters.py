"""The package in an interpreter other than the main one: its native part refuses to be imported
there with an ImportError that says why, before anything of it runs (a legacy subinterpreter
ignores the module's declaration that it supports one interpreter only), and the process lives.
Three legacy subinterpreters each import it, with and without the main interpreter importing it
first; the main interpreter's library works after. In a child process (a signal ends it)."""

import json
import os
import subprocess
import sys

import pytest

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# What each subinterpreter runs: the package's pure part, its native part, a module of it.
IN_SUBINTERPRETER = r"""
import json
for name in ("quelvor", "quelvor._native", "quelvor.qrndev.quadpanel"):
    try:
        module = __import__(name, fromlist=["_"])
        print(json.dumps([name, "imported", getattr(module, "__version__", None)]), flush=True)
    except ImportError as e:
        print(json.dumps([name, "ImportError", str(e)]), flush=True)
    except BaseException as e:  # reported as found
        print(json.dumps([name, type(e).__name__, str(e)]), flush=True)
"""

RUN = r"""
import json, sys
kind, main_first = sys.argv[1], sys.argv[2] == "1"
code = sys.stdin.read()
if main_first:
    import quelvor.qrndev.quadpanel  # noqa: F401
if kind == "_xxsubinterpreters":
    import _xxsubinterpreters as si
    make = lambda: si.create(isolated=False)
    run = si.run_string
else:
    import _interpreters as si
    make = lambda: si.create(si.new_config("legacy"))
    run = si.run_string if hasattr(si, "run_string") else si.exec
for i in range(3):
    iid = make()
    failed = run(iid, code)
    if failed is not None:
        print(json.dumps(["run", "failed", str(failed)]), flush=True)
    si.destroy(iid)
# The main interpreter's library, imported now or before, works.
from quelvor.qrndev.quadpanel import QuinselCellEvb, QuinselCellXelt
class Script(QuinselCellEvb):
    pass
try:
    Script.__bases__ = (QuinselCellXelt,)
    print(json.dumps(["main", "taken", None]))
except TypeError as e:
    print(json.dumps(["main", "TypeError", str(e)]))
"""

KINDS = [k for k in ("_xxsubinterpreters", "_interpreters") if k in sys.builtin_module_names
         or __import__("importlib.util").util.find_spec(k) is not None]  # fmt: skip


@pytest.mark.skipif(not KINDS, reason="this interpreter has no module of subinterpreters")
@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("main_first", [False, True], ids=["main-later", "main-first"])
def test_a_subinterpreter_gets_an_import_error_and_the_process_lives(kind, main_first):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", RUN, kind, "1" if main_first else "0"],
        input=IN_SUBINTERPRETER,
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert done.returncode == 0, f"{done.stdout[-2000:]}\n{done.stderr[-3000:]}"
    rows = [json.loads(line) for line in done.stdout.splitlines()]
    why = (
        "quelvor can be imported in the main interpreter only, not in a subinterpreter: its "
        "native part keeps process-wide state made of the main interpreter's objects"
    )
    # Each of the three: the pure package imports; its native part, and every module that
    # needs it, is refused with the reason.
    assert (
        rows[:-1]
        == [
            ["quelvor", "imported", "0.1.0"],
            ["quelvor._native", "ImportError", why],
            ["quelvor.qrndev.quadpanel", "ImportError", why],
        ]
        * 3
    )
    assert rows[-1] == [
        "main",
        "TypeError",
        "__bases__ assignment: 'Script' derives from library class 'QuinselCellEvb'; its bases "
        "are fixed",
    ]
