"""LAN discovery end to end, in network namespaces that the test makes and that vanish with it.

The test runs this file as a program under `unshare -n` (`unshare -rn` when not root): a fresh
network namespace that holds only a loopback device. There the program makes
  - qdown0, an interface that is administratively up but whose peer stays down (no carrier, so
    it counts as down), address 203.0.113.1/24: it comes first, so it has interface index 0;
  - qscan0 with 198.51.100.1/24 (and a link-local 169.254.9.9/16, which the scan skips), whose
    veth peer qdev0 sits in a second namespace of its own (`unshare -n` again) with 198.51.100.2,
    where the UDP responder plays the device on the other end of the cable;
and runs a real `_LANScanner().scan()` over the real interface list. Before it makes anything it
checks that its namespace holds nothing but the loopback device, so the broadcast can only go out
of the test's own veth. Both namespaces end with their processes.
"""

import json
import os
import shutil
import socket
import subprocess
import sys

import pytest

SCAN_ADDR, DEVICE_ADDR, DOWN_ADDR = "198.51.100.1", "198.51.100.2", "203.0.113.1"
RECORD = f"SN-NS01,{DEVICE_ADDR},5"
TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def _unshare_cmd():
    return ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-rn"]


def _namespace_unavailable():
    if not sys.platform.startswith("linux"):
        return "network namespaces are a Linux feature"
    for tool in ("unshare", "nsenter", "ip"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    probe = subprocess.run([*_unshare_cmd(), "true"], capture_output=True, text=True, check=False)
    if probe.returncode != 0:
        return f"cannot make a network namespace: {probe.stderr.strip()}"
    return None


def test_scan_finds_device_behind_veth_in_namespace():
    reason = _namespace_unavailable()
    if reason:
        pytest.skip(reason)
    import quelvor

    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(os.path.dirname(os.path.abspath(quelvor.__file__))), TESTS_DIR]
    )
    proc = subprocess.run(
        [*_unshare_cmd(), sys.executable, os.path.abspath(__file__)],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
        check=False,
    )
    assert proc.returncode == 0, proc.stderr
    out = json.loads(proc.stdout.strip().splitlines()[-1])
    if "skip" in out:
        pytest.skip(out["skip"])

    assert out["nics"] == [[DOWN_ADDR, False], [SCAN_ADDR, True]]
    assert (out["code"], out["msg"], out["data"]) == ("OK", None, [RECORD])
    assert out["recv_queue"] == [RECORD]
    # The down address has index 0, so the up one queries from port 7026.
    assert out["queries"] == [["IP? \n\r", [SCAN_ADDR, 7026]]]
    log = out["log"]
    assert log[0] == "Scan LAN"
    assert any(line.startswith(f"[DOWN] qdown0 inet {DOWN_ADDR}") for line in log)
    assert any(line.startswith(f"[UP] qscan0 inet {SCAN_ADDR}") for line in log)
    assert f"[{SCAN_ADDR}] Recv info from: {DEVICE_ADDR}" in log
    assert not any("169.254" in line or "127.0.0.1" in line for line in log)


# ---- the program that runs inside the namespace ------------------------------------------------


def _ip(*args, pid=None):
    cmd = ["ip", *args] if pid is None else ["nsenter", "-t", str(pid), "-n", "ip", *args]
    subprocess.run(cmd, check=True, capture_output=True, text=True)


def _carrier_up(dev):
    out = subprocess.run(
        ["ip", "-o", "link", "show", dev], capture_output=True, text=True, check=True
    ).stdout
    return "LOWER_UP" in out


def _inside_namespace():
    import logging
    import threading

    names = [n for _, n in socket.if_nameindex()]
    if names != ["lo"]:
        raise SystemExit(f"not a fresh network namespace: {names}")

    responder = subprocess.Popen(
        [
            "unshare",
            "-n",
            sys.executable,
            "-m",
            "sim.udp_responder",
            "--reply",
            RECORD,
            "--answer-to",
            "198.51.100.0/24",
        ],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        if responder.stdout.readline().strip() != "ready":
            raise SystemExit("the responder did not start")
        try:
            _ip("link", "set", "lo", "up")
            _ip("link", "add", "qdown0", "type", "veth", "peer", "name", "qdown1")
            _ip("addr", "add", f"{DOWN_ADDR}/24", "dev", "qdown0")
            _ip("link", "set", "qdown0", "up")
            _ip(
                "link",
                "add",
                "qscan0",
                "type",
                "veth",
                "peer",
                "name",
                "qdev0",
                "netns",
                str(responder.pid),
            )
            _ip("addr", "add", f"{SCAN_ADDR}/24", "dev", "qscan0")
            _ip("addr", "add", "169.254.9.9/16", "dev", "qscan0")
            _ip("addr", "add", f"{DEVICE_ADDR}/24", "dev", "qdev0", pid=responder.pid)
            _ip("link", "set", "qdev0", "up", pid=responder.pid)
            _ip("link", "set", "qscan0", "up")
        except subprocess.CalledProcessError as e:
            print(json.dumps({"skip": f"cannot set up the veth pair: {e.stderr.strip()}"}))
            return
        ready = threading.Event()
        for _ in range(100):  # the carrier comes up within moments of both ends being up
            if _carrier_up("qscan0"):
                break
            ready.wait(0.05)
        else:
            raise SystemExit("qscan0 got no carrier")

        from quelvor.linkhub import _LANScanner

        lines = []
        handler = logging.Handler(logging.DEBUG)
        handler.emit = lambda record: lines.append(record.getMessage())
        comm = logging.getLogger("Comm")
        comm.addHandler(handler)
        comm.setLevel(logging.DEBUG)

        scanner = _LANScanner()
        nics = list(scanner._LANScanner__getNICs().items())
        lines.clear()
        ret = scanner.scan()
    finally:
        queries, _ = responder.communicate("", timeout=10)
    print(
        json.dumps(
            {
                "nics": nics,
                "code": ret.RetCode.name,
                "msg": ret.RetMsg,
                "data": ret.RetData,
                "recv_queue": scanner._recv_queue,
                "queries": json.loads(queries.strip().splitlines()[-1]),
                "log": lines,
            }
        )
    )


if __name__ == "__main__":
    _inside_namespace()
