"""The README's first use of the service runs as documented (a child interpreter, output
piped): with its own addresses, and with the addresses given as options."""

import ast
import os
import subprocess
import sys

from sim.tcp_device import loopback_candidates

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "frontdesk_first_use.py")


def run(*options):
    run = subprocess.run(
        [sys.executable, EXAMPLE, *options],
        capture_output=True,
        text=True,
        timeout=60,
        cwd=os.getcwd(),
    )
    assert run.returncode == 0, run.stderr
    return dict(line.split(": ", 1) for line in run.stdout.splitlines())


def test_first_use_example():
    lines = run()
    assert lines["found"].startswith("['DEMO01,127.") and lines["found"].endswith(",9']")
    assert lines["create"] == "[RetType] OK"
    assert lines["temperature"] == "41.5"
    assert lines["unknown operation"] == (
        "[RetType] ERROR_METHOD_NOT_FOUND, Device not support func: 'noSuchOperation'"
    )
    assert lines["remove"] == "[RetType] OK"


def test_first_use_example_with_its_addresses_given(scan_from, discovery_neighbour):
    host = next(loopback_candidates())
    lines = run("--host", host, "--scan-from", scan_from)
    # Its own device among another that answers the same scan (and any other on loopback).
    assert {f"DEMO01,{host},9", discovery_neighbour} <= set(ast.literal_eval(lines["scan"]))
    assert lines["found"] == f"['DEMO01,{host},9']"
    assert lines["create"] == "[RetType] OK"
    assert lines["temperature"] == "41.5"


def test_a_scan_address_that_would_leave_the_loopback_device_is_refused():
    run = subprocess.run(
        [sys.executable, EXAMPLE, "--scan-from", "192.0.2.1"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode != 0
    assert "would not stay on the loopback device" in run.stderr
