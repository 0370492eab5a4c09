"""Ctrl-C to a script blocked in the library: the script runs in a child interpreter, prints
"ready" before its blocking call, and gets SIGINT once its main thread waits in the kernel.

    out = interrupt_child(SCRIPT)      # the child's exit code, its output and the time it took
    assert out.code == 0 and out.took < 1.5

``run_children(SCRIPT, 3)`` runs three such children side by side to their own end, without a
signal (how a script ends while its threads are inside the library).

The child gets the SIGINT handler of an interactive script (a test run started in the
background inherits SIGINT ignored) and the test's import path.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import textwrap
import time
from dataclasses import dataclass

PRELUDE = textwrap.dedent("""
    import os, signal, sys, time
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def blocked(call):
        print("ready", flush=True)
        start = time.monotonic()
        try:
            call()
        except KeyboardInterrupt:
            print("interrupted after %.2f" % (time.monotonic() - start), flush=True)
            return True
        print("completed", flush=True)
        return False
""")


@dataclass
class ChildRun:
    code: int
    out: str
    err: str
    took: float  # seconds from the signal to the child's end
    hung: bool = False  # killed at its time limit
    sent: float = 0.0  # when the signal was sent (time.monotonic(), which the child shares)

    @property
    def interrupted(self) -> bool:
        return "interrupted after" in self.out


def sigint_at_default() -> None:
    """``preexec_fn`` of a command that a test ends with Ctrl-C (SIGINT): the command starts with
    SIGINT at its default, as one started in a terminal does, so that its interpreter turns the
    signal into KeyboardInterrupt. A test run started in the background has SIGINT ignored, and
    a child would inherit that and go on running."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_child(script: str, env: dict | None = None) -> ChildRun:
    """Runs PRELUDE + script to its end, without a signal."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(os.fspath(p) for p in sys.path if p)
    full_env.update(env or {})
    start = time.monotonic()
    done = subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
        capture_output=True,
        text=True,
        env=full_env,
        timeout=60,
    )
    return ChildRun(done.returncode, done.stdout, done.stderr, time.monotonic() - start)


def run_children(
    script: str, count: int, env: dict | None = None, limit: float = 60
) -> list[ChildRun]:
    """Runs ``count`` child interpreters of PRELUDE + script side by side, each to its end; a
    child still running ``limit`` seconds after the start is killed, its output kept and
    ``hung`` set (a deadlock shows where it stood)."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(os.fspath(p) for p in sys.path if p)
    full_env.update(env or {})
    start = time.monotonic()
    children = [
        subprocess.Popen(
            [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=full_env,
        )
        for _ in range(count)
    ]
    runs = []
    try:
        for child in children:
            hung = False
            try:
                out, err = child.communicate(timeout=max(start + limit - time.monotonic(), 0.1))
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
                hung = True
            runs.append(ChildRun(child.returncode, out, err, time.monotonic() - start, hung))
    finally:
        for child in children:
            child.kill()
            child.wait()
    return runs


def _sleeping(pid: int) -> bool:
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0] == "S"


def interrupt_child(script: str, settle: float = 0.0, env: dict | None = None) -> ChildRun:
    """Runs PRELUDE + script; once it printed "ready" (and, after ``settle`` seconds, its main
    thread sleeps in the kernel), sends SIGINT and waits for it to end."""
    full_env = dict(os.environ)
    full_env["PYTHONPATH"] = os.pathsep.join(os.fspath(p) for p in sys.path if p)
    full_env.update(env or {})
    child = subprocess.Popen(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=full_env,
    )
    try:
        before = ""
        while True:
            line = child.stdout.readline()
            if line.strip() == "ready":
                break
            before += line
            if not line:  # ended without getting ready
                out, err = child.communicate(timeout=20)
                return ChildRun(child.returncode, before + out, err, 0.0)
        time.sleep(settle)
        end = time.monotonic() + 10
        while not _sleeping(child.pid) and time.monotonic() < end:
            time.sleep(0.005)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
        return ChildRun(child.returncode, before + out, err, time.monotonic() - sent, sent=sent)
    finally:
        child.kill()
        child.wait()


def ctrl_c_during(model, word: bytes, nth: int = 1) -> list:
    """In a child interpreter: Ctrl-C comes while the simulated device (a sim.model.Model in this
    process) handles the ``nth`` command that starts with ``word``, before it answers, as a
    SIGINT would that reaches the script between the library's own checks: the wait for that
    answer is not cut short, so only what the library does next can stop the run. Returns a
    list that then gets the number of commands the device had seen, that one included."""
    import _thread

    seen: list = []

    def ctrl_c():
        seen.append(len(model.commands) + 1)  # this one is recorded as it is answered
        _thread.interrupt_main()

    model.when(word, nth, ctrl_c)
    return seen
