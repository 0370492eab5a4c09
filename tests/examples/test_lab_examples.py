"""The lab scripts of examples/ run as the README and the guide show them: each family's
simulator started with its one command (a child interpreter, sample tables written into a
working root of its own, on the address its --host names), then the example against it in
another child interpreter, reaching the device either at that address (--host, no scan) or by a
scan kept on one loopback address (--scan-from). The USB module's example runs on the fake bridge
in its own process."""

import ast
import json
import os
import signal
import socket
import subprocess
import sys
from pathlib import Path

import pytest
from sim.child import sigint_at_default
from sim.tcp_device import loopback_candidates

REPO = Path(__file__).resolve().parents[2]
TESTS = REPO / "tests"
EXAMPLES = REPO / "examples"


def _env(simulator=False):
    """The children run with this interpreter's environment (a sanitizer run's preload
    included); a simulator, as the README starts it, with the tests folder on its path."""
    env = dict(os.environ)
    if simulator:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS), env.get("PYTHONPATH")]))
    return env


class Simulator:
    """A simulator started as the README starts it, from the checkout; stopped with Ctrl-C
    (SIGINT)."""

    def __init__(self, module, args):
        self.proc = subprocess.Popen(
            [sys.executable, "-m", module, *args],
            cwd=REPO,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=_env(simulator=True),
            preexec_fn=sigint_at_default,
        )
        self.lines = []
        for _ in range(2):
            line = self.proc.stdout.readline()
            self.lines.append(line)
            if "(Ctrl-C ends)" in line:
                break
        assert "(Ctrl-C ends)" in self.lines[-1], (self.lines, self.proc.stderr.read())

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


@pytest.fixture
def simulator():
    started = []

    def start(module, *args):
        sim = Simulator(module, args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


def run_example(name, *args):
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / name), *args],
        capture_output=True,
        text=True,
        timeout=90,
        env=_env(),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    steps = {}
    for line in run.stdout.splitlines():
        what, _, result = line.partition(": ")
        steps.setdefault(what, result)
    return steps


# (simulator module, its options, example, serial number, what the example's steps must show)
LAN_CASES = [
    (
        "sim.beamformer_sim",
        ["--fw", "1.2.11"],
        "beamformer_lab.py",
        "BF-LAB-01",
        {
            "frequency list": "[27.5, 28.0, 28.5]",
            "kit list": "['KIT_PLAIN', 'KIT_TILTED']",
            "gain read-back": "[[5.0, 5.0, 5.0, 5.0]]",
            "beam memory": "[RetType] OK",
            "mode": "True",
            "log export": "[RetType] OK",
        },
    ),
    (
        "sim.quadpanel_sim",
        ["--kind", "evb"],
        "quadpanel_lab.py",
        "QP-LAB-01",
        {"kit list": "['Quinsel2x2']", "gain read-back": "[[3.0, 3.0, 3.0, 3.0]]"},
    ),
    (
        "sim.duo_sim",
        [],
        "duo_lab.py",
        "DUO-LAB-01",
        {
            "LO frequency": "21000000",  # read back: the setter's data is the box's reply, "0"
            "RF frequency": "28000000",
            "read-back": "AzElAngle(azimuth=10.0, elevation=0.0)",
            "gain": "StrellDuoTDBSPattern(config_id=5, com_gain_db=3.0, enable=True, ele_gain_db=2)",
            "pattern memory": "[RetType] OK",
        },
    ),
    (
        "sim.converter_sim",
        ["--kind", "box"],
        "converter_lab.py",
        "UD-LAB-01",
        {"read-back": "{'UDFreq': 25000000, 'RFFreq': 0, 'IFFreq': 0}", "channel 2": "1"},
    ),
    (
        "sim.surface_sim",
        [],
        "surface_lab.py",
        "RIS-LAB-01",
        {"steer": "[RetType] OK", "loaded": "3"},  # the reply text '3'
    ),
]


def own_sn(sn):
    """The serial number with this process's id: a scan on loopback also hears the devices of
    another test run on the machine, which may be started from the same table."""
    return f"{sn}-{os.getpid()}"


def free_host():
    """A loopback address where nothing listens on the device port, for a simulator's --host."""
    for host in loopback_candidates():
        with socket.socket() as s:
            try:
                s.bind((host, 5025))
            except OSError:
                continue
            return host
    raise AssertionError("no free loopback address")


@pytest.mark.parametrize("how", ["host", "scan"])
@pytest.mark.parametrize(
    "module, options, example, sn, expected", LAN_CASES, ids=[c[2] for c in LAN_CASES]
)
def test_a_lab_example_runs_against_its_simulator(
    tmp_path, request, simulator, how, module, options, example, sn, expected
):
    root = tmp_path / "lab"
    host = free_host()
    sn = own_sn(sn)
    sim = simulator(module, "--host", host, "--sn", sn, "--tables", str(root), *options)
    assert f"listening on {host}:5025" in sim.lines[-1]
    args = ["--root", str(root), "--sn", sn]
    if how == "host":
        steps = run_example(example, *args, "--host", host)
        assert "scan" not in steps  # created at the address given
    else:
        # Its own device among another that answers the same scan.
        neighbour = request.getfixturevalue("discovery_neighbour")
        steps = run_example(example, *args, "--scan-from", request.getfixturevalue("scan_from"))
        assert f"'{sn},{host}," in steps["scan"] and f"'{neighbour}'" in steps["scan"]
    assert steps["create"] == "[RetType] OK" and steps["remove"] == "[RetType] OK"
    for what, shown in expected.items():
        assert steps[what] == shown, what


def test_the_beamformer_lab_leaves_its_beam_table_and_the_device_log(
    tmp_path, scan_from, simulator
):
    root = tmp_path / "lab"
    sn = own_sn("BF-LAB-02")
    simulator("sim.beamformer_sim", "--sn", sn, "--fw", "1.2.11", "--tables", str(root))
    run_example("beamformer_lab.py", "--root", str(root), "--sn", sn, "--scan-from", scan_from)
    table = root / "files" / "BeamTable" / f"Beam_Configuration_{sn}_28GHz_KIT_PLAIN.json"
    stored = json.loads(table.read_text())["TX"]
    # The sample's two beams, and the one the script stored and named.
    assert stored["1"]["beam_description"].startswith("sample:")
    assert stored["3"] == {
        "beam_description": "lab beam",
        "beam_type": 0,
        "beam_config": {"db": 4.5, "theta": -15.0, "phi": 0.0},
    }
    (log,) = (root / "devlog").iterdir()
    assert "boot ok" in log.read_text()


@pytest.mark.parametrize("how", ["port", "scan"])
def test_the_power_detector_lab_runs_on_the_simulators_pseudo_terminal(tmp_path, simulator, how):
    root = tmp_path / "lab"
    sn = "PD-00000042"
    sim = simulator("sim.powerprobe_sim", "--sn", sn, "--source", "28=-17.4", "--tables", str(root))
    port = str(root / "ttyPD0")  # the port in the working root, as the README gives it
    assert f" on {port}, scan record" in sim.lines[-1]
    option = "--port" if how == "port" else "--scan-port"
    steps = run_example("powerprobe_lab.py", "--root", str(root), "--sn", sn, option, port)
    if how == "port":
        assert "serial scan" not in steps
    else:
        assert steps["serial scan"] == f"['{sn},{port},40']"
    assert steps["create"] == "[RetType] OK"
    assert steps["power before calibration"] == "[RetType] ERROR_PD_CALI, Please calibrate PD"
    assert steps["power"] == "-17.4"


def test_the_usb_module_lab_runs_on_the_fake_bridge(tmp_path):
    steps = run_example("converter_usb_lab.py", "--root", str(tmp_path / "lab"))
    assert steps["USB scan"] == "['PKR01-4410,17,23']"
    assert steps["read-back"] == "{'UDFreq': 25000000, 'RFFreq': 0, 'IFFreq': 0}"
    assert steps["remove"] == "[RetType] OK"


def test_the_first_use_example_runs_in_its_own_working_root(tmp_path):
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / "first_use.py")],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=60,
        env=_env(),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[0].startswith("result: [1, 'two'] -> ")
    assert f"working root: {tmp_path}" in lines
    assert lines[-1].startswith("link service version: ")


def test_every_example_is_run_by_a_test():
    """A script added to examples/ needs a case here (or in the test named below)."""
    run_here = {case[2] for case in LAN_CASES} | {
        "powerprobe_lab.py",
        "converter_usb_lab.py",
        "first_use.py",
    }
    run_elsewhere = {"frontdesk_first_use.py"}  # tests/frontdesk/test_example.py
    scripts = {p.name for p in EXAMPLES.glob("*.py")} - {"labsupport.py"}
    assert scripts == run_here | run_elsewhere


# The examples with a command line (first_use.py takes none; labsupport.py is no script).
WITH_HELP = sorted({p.name for p in EXAMPLES.glob("*.py")} - {"labsupport.py", "first_use.py"})


@pytest.mark.parametrize("example", WITH_HELP)
def test_an_examples_help_gives_the_first_paragraph_of_its_docstring_whole(example):
    run = subprocess.run(
        [sys.executable, str(EXAMPLES / example), "--help"],
        capture_output=True,
        text=True,
        timeout=60,
        env=_env(),
    )
    assert run.returncode == 0, run.stdout + run.stderr
    usage, described, *_ = run.stdout.split("\n\n")
    assert usage.startswith("usage: ")
    doc = ast.get_docstring(ast.parse((EXAMPLES / example).read_text()))
    first_paragraph = " ".join(doc.split("\n\n")[0].split())
    assert " ".join(described.split()) == first_paragraph
    assert first_paragraph.endswith(".")
