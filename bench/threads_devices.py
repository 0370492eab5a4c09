"""Calls per second of several threads on several devices, side by side with the honest floor:
plain blocking Python sockets without a time-out (bench/floors) doing the same exchange, one
socket per thread, in the same run. The devices are compiled responders of bench/floors (a
Python simulator would be the bottleneck): 16 devices by default, thread t talking to device t.

The library side is LinkHub.sendDevice on one hub holding every device's link (the service's
own path), the floor side sendall and one recv of the same bytes with the reply decoded and
stripped, as the library does. Each side runs 1, 4 and 16 threads for --seconds, started
together; the sides alternate in rounds and the medians are printed, with the ratio library /
plain socket. Goals: one thread on one device within 1.1 of the plain socket's calls per second
(library calls per second at least 1 / 1.1 of the floor's), and more threads on more devices
never fewer calls per second than one thread.

The threads are pinned to the processors of --cpus, the responders to those of --device-cpus
(both one processor by default, as the other device benchmarks pin, so that wake-ups do not
cross processors; with the devices on processors of their own, threads can overlap their waits).

    .venv/bin/python bench/threads_devices.py [--rounds 3] [--seconds 1] [--devices 16]
"""

import argparse
import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import quiet_cpu  # noqa: E402
from floors.devices import Responder, plain_socket  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.commonkit import _RspType as RspType  # noqa: E402
from quelvor.linkhub import LinkHub  # noqa: E402
from quelvor.QRNPublic import DevInterface  # noqa: E402

COMMAND = "QUERY_FW_VERSION \r\n"
REPLY = "1.2.3\r\n"


def run_threads(count, seconds, make_call):
    """Total calls of `count` threads started together, each calling its own call until the
    time is up; calls per second."""
    calls = [make_call(t) for t in range(count)]
    done = [0] * count
    start = threading.Barrier(count + 1)
    stop = threading.Event()
    failures = []

    def worker(t):
        call, n = calls[t], 0
        start.wait()
        try:
            while not stop.is_set():
                call()
                n += 1
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)
        done[t] = n

    threads = [threading.Thread(target=worker, args=(t,)) for t in range(count)]
    for th in threads:
        th.start()
    start.wait()
    began = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for th in threads:
        th.join()
    took = time.perf_counter() - began
    if failures:
        raise SystemExit(f"a call failed: {failures[0]!r}")
    return sum(done) / took


def library_call(hub, sn):
    def call():
        r = hub.sendDevice(sn, COMMAND, RspType.RSP_STRING)
        if r.RetCode is not RetCode.OK or r.RetData != "1.2.3":
            raise RuntimeError(f"unexpected result: {r}")

    return call


def plain_call(sock):
    payload = COMMAND.encode()

    def call():
        sock.sendall(payload)
        if sock.recv(1024).decode().strip() != "1.2.3":
            raise RuntimeError("unexpected reply")

    return call


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--devices", type=int, default=16)
    ap.add_argument("--threads", default="1,4,16")
    ap.add_argument(
        "--cpus", default="quiet", help='processors, comma-separated, or "quiet" (the idlest one)'
    )
    ap.add_argument("--device-cpus", default=None, help="the responders' processors (--cpus)")
    args = ap.parse_args()
    if args.cpus == "quiet":
        args.cpus = str(quiet_cpu())
    cpus = {int(c) for c in args.cpus.split(",")}
    device_cpus = {int(c) for c in (args.device_cpus or args.cpus).split(",")}
    counts = [int(n) for n in args.threads.split(",")]
    if max(counts) > args.devices:
        raise SystemExit("more threads than devices")
    os.sched_setaffinity(0, cpus)
    devices = [Responder(table={COMMAND: REPLY}).start() for _ in range(args.devices)]
    try:
        for d in devices:
            os.sched_setaffinity(d._program.proc.pid, device_cpus)
        hub = LinkHub()
        for i, d in enumerate(devices):
            r = hub.connectDevice(f"DEV{i}", d.host, DevInterface.LAN)
            if r.RetCode is not RetCode.OK:
                raise SystemExit(f"cannot connect: {r}")
        socks = [plain_socket(d.host) for d in devices]
        lib = {n: [] for n in counts}
        raw = {n: [] for n in counts}
        for n in counts:  # warm-up
            run_threads(n, 0.1, lambda t: library_call(hub, f"DEV{t}"))
            run_threads(n, 0.1, lambda t: plain_call(socks[t]))
        for _ in range(args.rounds):
            for n in counts:
                lib[n].append(run_threads(n, args.seconds, lambda t: library_call(hub, f"DEV{t}")))
                raw[n].append(run_threads(n, args.seconds, lambda t: plain_call(socks[t])))
        for s in socks:
            s.close()
    finally:
        for d in devices:
            d.stop()
    print(f"calls per second, {args.devices} compiled responders on processors "
          f"{sorted(device_cpus)}, threads on {sorted(cpus)}, "
          f"median of {args.rounds} rounds of {args.seconds} s")  # fmt: skip
    print(f"{'threads':>8} {'library':>10} {'plain':>10} {'ratio':>7}")
    for n in counts:
        a, b = statistics.median(lib[n]), statistics.median(raw[n])
        print(f"{n:8d} {a:10.0f} {b:10.0f} {a / b:7.3f}")
    one = statistics.median(lib[counts[0]])
    print(f"one thread: library / plain {one / statistics.median(raw[counts[0]]):.3f} "
          f"(goal at least {1 / 1.1:.3f})")  # fmt: skip
    for n in counts[1:]:
        print(f"{n} threads / one thread (library): {statistics.median(lib[n]) / one:.3f} "
              f"(goal at least 1)")  # fmt: skip


if __name__ == "__main__":
    main()
