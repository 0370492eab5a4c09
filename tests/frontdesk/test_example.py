"""The README's first use of the service runs as documented (a child interpreter, output
piped)."""

import os
import subprocess
import sys

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "frontdesk_first_use.py")


def test_first_use_example():
    run = subprocess.run(
        [sys.executable, EXAMPLE], capture_output=True, text=True, timeout=60, cwd=os.getcwd()
    )
    assert run.returncode == 0, run.stderr
    lines = dict(line.split(": ", 1) for line in run.stdout.splitlines())
    assert lines["scan"].startswith("['DEMO01,127.")
    assert lines["create"] == "[RetType] OK"
    assert lines["temperature"] == "41.5"
    assert lines["unknown operation"] == (
        "[RetType] ERROR_METHOD_NOT_FOUND, Device not support func: 'noSuchOperation'"
    )
    assert lines["remove"] == "[RetType] OK"
