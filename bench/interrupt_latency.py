"""Ctrl-C in long runs of quick exchanges: how soon KeyboardInterrupt reaches the script after
SIGINT, side by side with the floor, the exchange in flight (an interruption between exchanges
cannot end the operation before the exchange under way has its answer):

(a) RISController.setMemoryPatterns of 32,768 entries (65,537 exchanges) against the simulated
    controller box (tests/sim/surface_sim.py);
(b) StrellDuo.syncFastBeamConfig of its 640 records (324 exchanges and the box's pauses) against
    the simulated dual-polarisation box (tests/sim/duo_sim.py) answering each command --delay
    seconds late.

Each run starts the operation in a child interpreter, sends it SIGINT at a random moment while
the operation runs, and takes the time from the signal to the KeyboardInterrupt the child
catches (both read the system's monotonic clock). The child then reports what the operation
left (the entries stored; the box's pattern storage switch) and the result of its next call.
Goal: every run within 0.5 s, and the next call OK. The simulators run in a process of their
own.

    .venv/bin/python bench/interrupt_latency.py [--runs 10] [--delay 0.01] [--case both]
"""

import argparse
import multiprocessing
import os
import random
import signal
import statistics
import subprocess
import sys
import textwrap
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")
sys.path.insert(0, TESTS)

from sim.duo_sim import DuoSim  # noqa: E402
from sim.surface_sim import SurfaceSim  # noqa: E402

CHILD_PRELUDE = textwrap.dedent("""
    import signal, sys, time
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from quelvor.commonkit import RetCode
    from quelvor.linkhub import _TCPConn

    def run(call, left, following):
        print("ready", flush=True)
        start = time.monotonic()
        try:
            call()
        except KeyboardInterrupt:
            print("caught %.6f %.6f" % (time.monotonic(), start), flush=True)
            print("left " + left(), flush=True)
            print("next " + following().RetCode.name, flush=True)
            return
        print("completed %.6f" % (time.monotonic() - start), flush=True)
""")

CHILD = {
    "memory": """
        host = sys.argv[1]
        conn = _TCPConn(host)
        assert conn.initConnection()
        from quelvor.qrndev.surfacectl import RISController
        dev = RISController("RIS-LAT", host, 30, conn)
        patterns = {str(i): "%02x" % (i % 256) * 128 for i in range(32768)}
        # The entry written last, read back: what the interrupted store got through.
        def left():
            pointer = dev.getMemoryPointer()
            return "pointer %s" % pointer.RetData
        run(lambda: dev.setMemoryPatterns(patterns, True), left, lambda: dev.getMemoryPointer())
    """,
    "fastbeam": """
        host = sys.argv[1]
        conn = _TCPConn(host)
        assert conn.initConnection()
        from quelvor.qrndev.arraydual import StrellDuo
        dev = StrellDuo("DUO-LAT", host, 16, conn)
        for i in range(0, 512, 7):
            dev.setFastBeamPatternThetaPhi(i, 28000000 + i, i % 30, i % 360)
        left = lambda: "storage %s" % dev._getBeamPatternEnable().RetData
        run(lambda: dev.syncFastBeamConfig(), left, lambda: dev.getFastParallelMode())
    """,
}


def serve(kind, delay, ready, stop):
    if kind == "memory":
        sim = SurfaceSim(fw="1.0.0", modules={"1": 28000}).start()
    else:
        sim = DuoSim(sn="DUO-LAT").start()
        sim.reply_delay = delay
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def one_run(kind, host, window):
    """One child run with SIGINT at a random moment of `window` (seconds after the operation's
    start); without a window the operation runs to its end (its duration is the third value)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    script = CHILD_PRELUDE + textwrap.dedent(CHILD[kind])
    child = subprocess.Popen(
        [sys.executable, "-c", script, host],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=env,
    )
    try:
        if child.stdout.readline().strip() != "ready":
            raise SystemExit(child.communicate()[1])
        sent = None
        if window is not None:
            time.sleep(random.uniform(*window))
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
        child.wait()
    lines = out.splitlines()
    if window is None:
        if not lines or not lines[0].startswith("completed"):
            raise SystemExit(f"the uninterrupted operation did not complete: {out}{err}")
        return None, None, float(lines[0].split()[1])
    if not lines or not lines[0].startswith("caught"):
        return None, sent, out + err
    caught, start = (float(x) for x in lines[0].split()[1:3])
    return caught - sent, sent - start, "; ".join(lines[1:])


def exchange_time(kind, host, delay):
    """The floor: one exchange of the operation's kind with the same device, median."""
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _TCPConn

    conn = _TCPConn(host)
    conn.initConnection()
    command = "GET_PATTERN_ID_PTR\r\n" if kind == "memory" else "BEAM_PATTERN_STORE_EN?\r\n"
    times = []
    for _ in range(200 if kind == "memory" else 20):
        t = time.perf_counter()
        conn.sendCmd(command, RspType.RSP_STRING)
        times.append(time.perf_counter() - t)
    conn.closeConnection()
    return statistics.median(times)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--delay", type=float, default=0.01, help="the slowed box's delay (s)")
    p.add_argument("--case", choices=("memory", "fastbeam", "both"), default="both")
    args = p.parse_args()
    cases = ("memory", "fastbeam") if args.case == "both" else (args.case,)
    worst_all = 0.0
    for kind in cases:
        ready, stop = multiprocessing.Queue(), multiprocessing.Event()
        server = multiprocessing.Process(target=serve, args=(kind, args.delay, ready, stop))
        server.start()
        try:
            host = ready.get(timeout=30)
            floor = exchange_time(kind, host, args.delay)
            # Within the operation: the store runs for seconds; the synchronisation's exchanges
            # start after the erase and its 2 s pause. The signal comes within the first 70 %
            # of the operation's uninterrupted duration (the shorter of two runs timed here: the
            # first one against a fresh device takes longer), so that it lands while the
            # operation runs, on a fast processor as well.
            duration = min(one_run(kind, host, None)[2] for _ in range(2))
            window = (0.3, 2.5) if kind == "memory" else (0.3, 4.5)
            window = (window[0], max(window[0], min(window[1], 0.7 * duration)))
            what = (
                "setMemoryPatterns, 32768 entries"
                if kind == "memory"
                else f"syncFastBeamConfig, 640 records, box delay {args.delay * 1000:.0f} ms"
            )
            print(
                f"-- {what}; exchange in flight (floor): {floor * 1000:.2f} ms; uninterrupted "
                f"{duration:.2f} s, SIGINT {window[0]:.2f} to {window[1]:.2f} s in"
            )
            latencies = []
            for run in range(args.runs):
                latency, into, detail = one_run(kind, host, window)
                if latency is None:
                    print(f"  run {run + 1}: no KeyboardInterrupt: {detail}")
                    latencies.append(float("inf"))
                    continue
                latencies.append(latency)
                print(
                    f"  run {run + 1}: SIGINT {into:.2f} s in, KeyboardInterrupt after "
                    f"{latency * 1000:.1f} ms ({latency / floor:.1f} x the exchange); {detail}"
                )
            worst = max(latencies)
            worst_all = max(worst_all, worst)
            print(
                f"  median {statistics.median(latencies) * 1000:.1f} ms, worst "
                f"{worst * 1000:.1f} ms, within 0.5 s: {sum(x <= 0.5 for x in latencies)} of "
                f"{len(latencies)}"
            )
        finally:
            stop.set()
            server.join(timeout=10)
    return 0 if worst_all <= 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())
