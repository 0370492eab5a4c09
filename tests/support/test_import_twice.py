"""The package's native part imported a second time in one process: quelvor._native dropped from
sys.modules (or every module of the package dropped) and imported again is refused with an
ImportError that says so, every time it is tried, before anything of the binding library runs
again (which would end the process over classes registered twice); a reload gives the module
back as it is. The first module, held by the script, keeps working: results made and read, a
device built and called, the class guard in place. No signal, nothing on standard error. In a
child process."""

import json
import os
import subprocess
import sys

import pytest

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

WORDS = "quelvor._native cannot be imported more than once per process"

RUN = r"""
import contextlib, importlib, io, json, sys
import quelvor._native as first
from quelvor.commonkit import RetType
from quelvor.QRNPublic import QRNDevType, RetCode
from quelvor.qrndev.quadpanel import QuinselCellEvb, QuinselCellXelt
from sim.fuzzing import ScriptLink

form = sys.argv[1]


def report(what, call):
    try:
        got = call()
        print(json.dumps([what, "taken", got]), flush=True)
    except BaseException as e:  # every outcome is reported
        print(json.dumps([what, type(e).__name__, str(e)]), flush=True)


def again():
    if form == "module":
        sys.modules.pop("quelvor._native", None)  # (gone after a refused import)
    elif form == "package":
        for name in [n for n in sys.modules if n == "quelvor" or n.startswith("quelvor.")]:
            del sys.modules[name]
    elif form == "reload":
        return importlib.reload(first) is first
    return __import__("quelvor._native", fromlist=["_"]) is first


report("first try", again)
report("second try", again)  # (refused again, not run again)
report("a thin module", lambda: __import__("quelvor.qrndev.arraymini", fromlist=["_"]).__name__)


# The first module, as the script holds it, works as before.
def results():
    r = first.commonkit.RetType(RetCode.ERROR, "held")
    return [r.RetCode.name, r.RetMsg, type(r) is RetType, json.loads(r.toJson())["RetMsg"]]


class HeldLink(ScriptLink):
    # (answers with the class held, as the package's modules may be gone from sys.modules)
    sent = []

    def sendCmd(self, cmd, *rest):
        self.sent.append(cmd)
        return RetType(data="1")


def device():
    with contextlib.redirect_stderr(io.StringIO()):  # (what it prints of the link's answers)
        evb = QuinselCellEvb("SN1", "127.0.0.2", QRNDevType.DEV_QUINSEL_CELL_EVB, HeldLink())
    return [type(evb).__name__, evb.sn, len(HeldLink.sent) > 0]


class Script(QuinselCellEvb):
    pass


def guard():
    Script.__bases__ = (QuinselCellXelt,)


report("results", results)
report("device", device)
report("guard", guard)
"""


def run(form):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS_DIR] + [os.fspath(p) for p in sys.path if p])
    done = subprocess.run(
        [sys.executable, "-c", RUN, form],
        capture_output=True,
        text=True,
        timeout=300,
        env=env,
    )
    assert done.returncode == 0, f"{done.stdout[-2000:]}\n{done.stderr[-3000:]}"
    assert done.stderr == ""
    return {row[0]: row[1:] for row in map(json.loads, done.stdout.splitlines())}


def first_module_works(found):
    assert found["results"] == ["taken", ["ERROR", "held", True, "held"]]
    assert found["device"] == ["taken", ["QuinselCellEvb", "SN1", True]]
    assert found["guard"] == [
        "TypeError",
        "__bases__ assignment: 'Script' derives from library class 'QuinselCellEvb'; its bases "
        "are fixed",
    ]


@pytest.mark.parametrize("form", ["module", "package"])
def test_a_second_import_is_refused_and_the_first_module_keeps_working(form):
    found = run(form)
    assert found["first try"] == ["ImportError", WORDS]
    assert found["second try"] == ["ImportError", WORDS]
    if form == "package":  # every thin module needs the native part, which is refused
        assert found["a thin module"] == ["ImportError", WORDS]
    else:  # the package's own modules stay as they were imported
        assert found["a thin module"] == ["taken", "quelvor.qrndev.arraymini"]
    first_module_works(found)


def test_a_reload_gives_the_module_back_as_it_is():
    found = run("reload")
    assert found["first try"] == ["taken", True]
    assert found["second try"] == ["taken", True]
    first_module_works(found)
