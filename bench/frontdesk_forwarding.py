"""A device operation called through FrontDesk by serial number, side by side with the same
operation called on the device object directly, with the exchange on the device's connection
(conn.sendCmd) and with the honest floor: the same bytes exchanged over a plain blocking socket
without a time-out (bench/floors), each in the same run; against the TCP device simulator
(tests/sim, a process of its own) and against the compiled responder of bench/floors.

The operation is a command-table entry ("PING", a text reply). Prints, per device, the median
time of each side and the ratios forwarded / direct (goal at most 1.05) and direct / plain
socket (goal at most 1.05); the older comparison, direct / conn.sendCmd, is printed as well, and
the cost of the one system call the link keeps and the plain socket does not make (the drop of
stale bytes before each command), timed alone, with the ratio that counts it in the floor.
The sides alternate in rounds, and all processes are pinned to one processor.

    .venv/bin/python bench/frontdesk_forwarding.py [--rounds 10] [--calls 2000]
"""

import argparse
import multiprocessing
import os
import statistics
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import Responder, empty_recv_cost, plain_socket  # noqa: E402
from quelvor._native._testing import register_dev_class  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.commonkit import _RspType as RspType  # noqa: E402
from quelvor.frontdesk import FrontDesk  # noqa: E402
from quelvor.qrndev.device import Device, QRNDevType  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402

SN = "BENCH"
REPLY = "pong\r\n"


class BenchDevice(Device):
    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_ping"] = ("PING", RspType.RSP_STRING)


def check(r):
    ok = r == "pong" if isinstance(r, str) else r.RetCode is RetCode.OK and r.RetData == "pong"
    if not ok:
        raise SystemExit(f"unexpected result: {r}")


def timed(call, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        r = call()
        times.append(time.perf_counter() - start)
        check(r)
    return times


def serve(ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    device = TcpDevice({"PING": REPLY}).start()
    ready.put(device.host)
    stop.wait()
    device.stop()


def request_bytes(dev_type):
    """The bytes the device object sends for one call, seen by a simulator in this process."""
    probe = TcpDevice({"PING": REPLY}).start()
    try:
        with tempfile.TemporaryDirectory() as root:
            fd = FrontDesk(working_root=root)
            if fd.initDev(SN, probe.host, dev_type.value).RetCode is not RetCode.OK:
                raise SystemExit("cannot create the device")
            check(fd._FrontDesk__deviceList[SN]._ping())
            fd.DeInitDev(SN)
        return probe.commands[-1]
    finally:
        probe.stop()


def measure(host, dev_type, request, args):
    with tempfile.TemporaryDirectory() as root:
        fd = FrontDesk(working_root=root)
        r = fd.initDev(SN, host, dev_type.value)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"cannot create the device: {r}")
        dev = fd._FrontDesk__deviceList[SN]
        conn = fd.getDeviceConnection(SN).RetData
        sock = plain_socket(host)

        def plain():
            sock.sendall(request)
            return sock.recv(1024).decode().strip()

        sides = {
            "forwarded fd._ping(sn)": lambda: fd._ping(SN),
            "direct dev._ping()": lambda: dev._ping(),
            "plain socket, same bytes": plain,
            "older: conn.sendCmd()": lambda: conn.sendCmd("PING\r\n", RspType.RSP_STRING),
        }
        times = {name: [] for name in sides}
        kept = []
        for call in sides.values():
            timed(call, 200)  # warm-up
        for _ in range(args.rounds):
            for name, call in sides.items():
                times[name] += timed(call, args.calls)
            kept.append(empty_recv_cost(sock))
        sock.close()
        fd.DeInitDev(SN)
    medians = {name: statistics.median(t) for name, t in times.items()}
    return medians, statistics.median(kept)


def report(kind, measured, calls):
    medians, kept = measured
    print(f"-- {kind} device, calls per side: {calls}")
    for name, m in medians.items():
        print(f"{name + ' median:':34s} {m * 1e6:8.2f} us")
    forwarded, direct, plain, send_cmd = medians.values()
    print(f"ratio forwarded / direct:          {forwarded / direct:8.3f}  (goal 1.05)")
    print(f"ratio direct / plain socket:       {direct / plain:8.3f}  (goal 1.05)")
    print(f"older: ratio direct / conn.sendCmd: {direct / send_cmd:7.3f}")
    # The link drops stale bytes before each command (one non-blocking receive that the plain
    # socket does not make): its cost, timed alone in C, and the ratio with it in the floor.
    print(
        f"kept stale-byte receive (timed alone): {kept * 1e6:5.2f} us; direct / (plain + it): "
        f"{direct / (plain + kept):.3f}; the rest of the library's own cost: "
        f"{(direct - plain - kept) * 1e6:.2f} us"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})

    module = types.ModuleType("bench_family")
    module.BenchDevice = BenchDevice
    sys.modules["bench_family"] = module
    dev_type = QRNDevType.DEV_TAVLO_28A
    register_dev_class(dev_type.value, "bench_family", "BenchDevice")
    request = request_bytes(dev_type)
    print(f"request {request!r}, processor {args.cpu}")

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    simulator = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    simulator.start()
    host = ready.get(timeout=30)
    try:
        report("python", measure(host, dev_type, request, args), args.rounds * args.calls)
    finally:
        stop.set()
        simulator.join(timeout=10)
    with Responder(table={"PING": REPLY}, cpu=args.cpu) as device:
        report("compiled", measure(device.host, dev_type, request, args), args.rounds * args.calls)


if __name__ == "__main__":
    main()
