"""Ctrl-C reaches a script blocked in the library: every blocking wait (a TCP exchange with a
silent device, a serial read, a serial reading's wait for the replies owed to earlier commands,
the pause of an exchange, a LAN scan's listening window, a TFTP upload's wait for an
acknowledgement) checks for a pending signal at least every 100 ms and raises KeyboardInterrupt
in the calling thread. Each case runs in a child interpreter that receives SIGINT while it
waits."""

import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

PRELUDE = textwrap.dedent("""
    import os, signal, socket, sys, time
    # A test run started in the background inherits SIGINT ignored, and the interpreter then
    # installs no handler: give the child the handler an interactive script has.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from quelvor._native import _testing
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _ComPortConn, _LANScanner, _TCPConn

    def blocked(call):
        print("ready", flush=True)
        start = time.monotonic()
        try:
            call()
        except KeyboardInterrupt:
            print("interrupted after %.2f" % (time.monotonic() - start), flush=True)
            sys.exit(0)
        print("completed", flush=True)
        sys.exit(3)
""")

CASES = {
    # A device that takes the connection and never answers: 3 tries of 3 s.
    "tcp exchange": """
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        conn = _TCPConn("127.0.0.1", listener.getsockname()[1])
        assert conn.initConnection()
        conn.setConnTimeout(30)
        blocked(lambda: conn.sendCmd("MEAS?\\n", RspType.RSP_STRING))
    """,
    # A serial device that never answers, with a long read time-out.
    "serial read": """
        master, slave = os.openpty()
        conn = _ComPortConn(os.ttyname(slave))
        assert conn.initConnection()
        conn.setConnTimeout(30)
        blocked(lambda: conn.sendCmd("IDN?\\n", RspType.RSP_STRING, 0))
    """,
    # A serial reading that waits for the replies owed to an earlier call's three writes.
    "serial wait for earlier replies": """
        master, slave = os.openpty()
        conn = _ComPortConn(os.ttyname(slave))
        assert conn.initConnection()
        conn.setConnTimeout(0.01)
        conn.sendCmd("IDN?\\n", RspType.RSP_STRING, 0)
        conn.setConnTimeout(30)
        blocked(lambda: conn.sendCmd("IDN?\\n", RspType.RSP_STRING, 0))
    """,
    # The pause before a serial reply line.
    "pause": """
        master, slave = os.openpty()
        conn = _ComPortConn(os.ttyname(slave))
        assert conn.initConnection()
        blocked(lambda: conn.sendCmd("IDN?\\n", RspType.RSP_STRING, 60))
    """,
    # A LAN scan listening on a loopback address for its whole window (2 s), repeated.
    "lan scan": """
        _testing.set_network_interfaces([("qa", "127.0.%d.%d" % (70 + os.getpid() % 50,
                                                                  2 + os.getpid() % 200), True)])
        scanner = _LANScanner()
        blocked(lambda: [scanner.scan() for _ in range(10)])
    """,
    # A TFTP upload to a server that never answers: each wait for an acknowledgement is one
    # blocking receive per 100 ms slice (no poll before it), with a 30-second time-out.
    "tftp upload": """
        silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        silent.bind(("127.0.0.1", 0))
        blocked(lambda: _testing.tftp_upload("127.0.0.1", silent.getsockname()[1], [],
                                             "image.bin", b"x" * 4096, 30.0))
    """,
}


def main_thread_sleeping(pid):
    """True while the child's main thread waits in the kernel (state S)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


@pytest.mark.parametrize("case", list(CASES))
def test_ctrl_c_interrupts_a_blocking_wait(case):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(os.fspath(p) for p in sys.path if p)
    child = subprocess.Popen(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(CASES[case])],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        assert child.stdout.readline().strip() == "ready"
        # Into the library's wait: the main thread sleeps in the kernel.
        end = time.monotonic() + 10
        while not main_thread_sleeping(child.pid) and time.monotonic() < end:
            time.sleep(0.005)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
        took = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert child.returncode == 0, err
    assert out.startswith("interrupted after"), out
    # Well before the wait would have ended on its own (20 s or more in every case); how soon a
    # signal is seen (every 100 ms) is shown by the Ctrl-C latency benchmark, not timed here.
    assert took < 10, took
