"""Every family's simulator started with its one command, as the guide gives it (a child
interpreter in the tests folder, --tables ROOT): found by the scan a script makes (the LAN scan
restricted to one loopback address, the serial scan on the simulator's pseudo-terminal, the USB
scan of the fake bridge), with the table files of its family written into the working root."""

import os
import re
import signal
import subprocess
import sys
from pathlib import Path

import pytest
from quelvor._native import _testing
from quelvor.frontdesk import FrontDesk
from quelvor.QRNPublic import DevInterface
from sim.child import sigint_at_default

REPO = Path(__file__).resolve().parents[2]
TESTS = REPO / "tests"


def _simulator_env():
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(TESTS), env.get("PYTHONPATH")]))
    return env


@pytest.fixture
def started():
    """Starts a simulator's command from the checkout, the tests folder on its path; gives its
    line of output that ends "(Ctrl-C ends)". Every one is ended with Ctrl-C (SIGINT) afterwards."""
    procs = []

    def start(module, *args):
        proc = subprocess.Popen(
            [sys.executable, "-m", module, *args],
            cwd=REPO,
            env=_simulator_env(),
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            preexec_fn=sigint_at_default,
        )
        procs.append(proc)
        lines = []
        for _ in range(3):
            lines.append(proc.stdout.readline())
            if "(Ctrl-C ends)" in lines[-1]:
                return lines[-1]
            if not lines[-1]:
                break  # ended
        raise AssertionError((lines, proc.stderr.read() if proc.poll() is not None else ""))

    yield start
    for proc in procs:
        proc.send_signal(signal.SIGINT)
        try:
            assert proc.wait(10) == 0, proc.stderr.read()
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()
            proc.stderr.close()


def _files(root):
    files = root / "files"
    return sorted(str(p.relative_to(files)) for p in files.rglob("*") if p.is_file())


def _beamformer_files(sn, freqs, centre):
    return sorted(
        [f"{sn}_{f}GHz.csv" for f in freqs]
        + ["AAKIT_KIT_PLAIN.csv", "AAKIT_KIT_TILTED.csv"]
        + [f"BeamTable/Beam_Configuration_{sn}_{centre}GHz_{k}.json" for k in ("KIT_PLAIN", "KIT_TILTED")]
    )  # fmt: skip


# (simulator, its options, device type of its scan record, table files in ROOT/files)
LAN_SIMULATORS = [
    ("sim.beamformer_sim", [], 1, _beamformer_files("SIM-1", ["27.5", "28", "28.5"], "28")),
    (
        "sim.beamformer_sim",
        ["--dev-type", "4"],  # a 39 GHz box: tables of its own band
        4,
        _beamformer_files("SIM-1", ["38.5", "39", "39.5"], "39"),
    ),
    ("sim.quadpanel_sim", ["--kind", "cell"], 12, []),
    ("sim.quadpanel_sim", ["--kind", "evb"], 13, []),
    ("sim.quadpanel_sim", ["--kind", "elite"], 14, []),
    ("sim.quadpanel_sim", ["--kind", "xelt"], 15, []),
    ("sim.duo_sim", [], 16, []),
    ("sim.converter_sim", ["--kind", "box"], 20, ["SIM-1.csv"]),
    ("sim.converter_sim", ["--kind", "box", "--dev-type", "21"], 21, ["SIM-1.csv"]),
    ("sim.converter_sim", ["--kind", "small"], 22, []),  # reads no delta table
    ("sim.converter_sim", ["--kind", "converter"], 23, []),
    ("sim.surface_sim", [], 30, []),
    ("sim.surface_sim", ["--dev-type", "31"], 31, []),
]


@pytest.mark.parametrize(
    "module, options, dev_type, tables",
    LAN_SIMULATORS,
    ids=[f"{c[0][4:]}-{c[2]}" for c in LAN_SIMULATORS],
)
def test_a_lan_simulator_answers_a_loopback_scan_and_writes_its_tables(
    tmp_path, loopback_scan, started, module, options, dev_type, tables
):
    root = tmp_path / "lab"
    line = started(module, "--sn", "SIM-1", "--tables", str(root), *options)
    host = re.search(r"listening on (127\.[0-9.]+):5025", line).group(1)
    assert _files(root) == tables
    fd = FrontDesk(working_root=str(tmp_path / "script"))
    r = fd.scanDevices()
    # Other devices may answer on loopback too (simulators a user left running): this one's.
    assert [rec for rec in r.RetData or [] if rec.split(",")[1] == host] == [
        f"SIM-1,{host},{dev_type}"
    ], r


def test_the_power_detector_answers_the_serial_scan_on_its_port_in_the_root(tmp_path, started):
    root = tmp_path / "lab"
    line = started("sim.powerprobe_sim", "--sn", "PD-00000007", "--tables", str(root))
    port = str(root / "ttyPD0")
    assert f" on {port}, " in line and os.path.islink(port)
    assert _files(root) == []
    _testing.set_serial_ports(
        [(port, "USB-SERIAL CH340", "USB VID:PID=1A86:7523 SER=A1 LOCATION=1-4")]
    )
    try:
        fd = FrontDesk(working_root=str(tmp_path / "script"))
        r = fd.scanDevices(DevInterface.COMPORT)
        assert r.RetData == [f"PD-00000007,{port},40"], r
    finally:
        _testing.set_serial_ports(None)


def test_the_usb_module_session_finds_the_module_through_the_usb_scan(tmp_path):
    root = tmp_path / "lab"
    run = subprocess.run(
        [sys.executable, "-m", "sim.pikar_model", "--tables", str(root)],
        cwd=REPO,
        env=_simulator_env(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    assert lines[:3] == [
        "USB scan: ['PKR01-4410,17,23']",
        "initDev('PKR01-4410'): [RetType] OK",
        "fd.getUDFreq('PKR01-4410'): {'UDFreq': 28000000, 'RFFreq': 0, 'IFFreq': 0}",
    ]
    # The session's service runs in the working root given.
    assert (root / "files").is_dir() and (root / "quelvor_log").is_dir()
