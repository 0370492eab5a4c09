"""What the TCP link's reply framing costs where the bytes alone cannot show where a reply ends,
counted as a script meets it: the device in a process of its own (a model of tests/sim served by
its TCP transport), answering 0.1 ms, or 1 to 5 ms, after each command; the script sends its
commands back to back over one `_TCPConn` at a 1 s time-out (200 calls unless a row says
otherwise). For each row and device speed: the wrong OK results (an OK result that is not the
call's own reply: another's bytes, or a cut of its own), the failed calls, the reconnections
(connections the device accepted beyond the first), the calls that waited a quiet gap or longer
(0.2 s and more) and the run's time; the device counts what it got (each command once).

README's "What a link cannot tell apart" gives these figures; tests/linkhub/
test_tcp_reply_framing.py counts the same rows against a device in the test's own process.

    .venv/bin/python bench/framing_costs.py [--rows name,name] [--runs 3] [--list]
"""

from __future__ import annotations

import argparse
import logging
import multiprocessing
import os
import statistics
import sys
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
if TESTS not in sys.path:
    sys.path.insert(0, TESTS)

from sim.framing_rows import ROWS, SPEEDS, Device, right  # noqa: E402

TIMEOUT = 1.0


def serve(name: str, speed: str, out, stop) -> None:
    """The device's process: serves the row's device until `stop` is set, then reports the
    commands it got and the connections it accepted."""
    from sim.tcp_device import TcpDevice

    model = Device(ROWS[name], SPEEDS[speed])
    dev = TcpDevice(model=model).start()
    out.put(dev.host)
    stop.wait()
    got = Counter(Device.numbered(c)[1] for c in model.commands)
    out.put((dict(got), dev.connections))
    dev.stop()


def run(name: str, speed: str) -> dict:
    from quelvor.commonkit import RetCode
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _TCPConn

    row = ROWS[name]
    ctx = multiprocessing.get_context("spawn")
    out, stop = ctx.Queue(), ctx.Event()
    proc = ctx.Process(target=serve, args=(name, speed, out, stop), daemon=True)
    proc.start()
    host = out.get(timeout=30)
    conn = _TCPConn(host)
    assert conn.initConnection()
    conn.setConnTimeout(TIMEOUT)
    kind = RspType.RSP_INT if row.number else RspType.RSP_STRING
    wrong = failed = waited = 0
    start = time.monotonic()
    for n in range(1, row.calls + 1):
        if n == row.pause_before:
            time.sleep(0.05)
        t = time.monotonic()
        r = conn.sendCmd(row.command(n), kind)
        if time.monotonic() - t >= 0.2:
            waited += 1
        if r.RetCode is not RetCode.OK:
            failed += 1
        elif r.RetData != right(row, n):
            wrong += 1
    took = time.monotonic() - start
    conn.closeConnection()
    stop.set()
    got, connections = out.get(timeout=30)
    proc.join(10)
    twice = sum(1 for k in got.values() if k > 1)
    missing = row.calls - len(got)
    return {"wrong": wrong, "failed": failed, "reconnections": connections - 1, "waited": waited,
            "took": took, "twice": twice, "missing": missing}  # fmt: skip


def spread(values) -> str:
    values = sorted(values)
    med = statistics.median(values)
    fmt = (lambda v: f"{v:.2f}") if isinstance(med, float) else (lambda v: f"{v:g}")
    if values[0] == values[-1]:
        return fmt(med)
    return f"{fmt(med)} [{fmt(values[0])}-{fmt(values[-1])}]"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rows", default=",".join(ROWS), help="rows to run, by name")
    ap.add_argument("--runs", type=int, default=3, help="runs of each row and speed")
    ap.add_argument("--list", action="store_true", help="list the rows and stop")
    args = ap.parse_args()
    logging.getLogger().addHandler(logging.NullHandler())  # the failures' log lines: not shown
    if args.list:
        for name, row in ROWS.items():
            print(f"{name}: {row.text} ({row.calls} calls)")
        return
    print(f"calls back to back at a {TIMEOUT:g} s time-out; medians of {args.runs} runs "
          "[lowest-highest]")  # fmt: skip
    for name in args.rows.split(","):
        row = ROWS[name]
        pause = (
            f"; the script pauses 50 ms before call {row.pause_before}" if row.pause_before else ""
        )
        print(f"\n{name}: {row.text} ({row.calls} calls{pause})")
        for speed in row.speeds:
            runs = [run(name, speed) for _ in range(args.runs)]
            line = ", ".join(f"{k} {spread([r[k] for r in runs])}"
                             for k in ("wrong", "failed", "reconnections", "waited", "took"))  # fmt: skip
            print(f"  device {speed} late: {line} s")
            if any(r["twice"] or r["missing"] for r in runs):
                print("  (the device got a command twice, or missed one)")


if __name__ == "__main__":
    main()
