"""A device operation called through FrontDesk by serial number, side by side with the same
operation called on the device object directly and with the raw exchange on the device's
connection, all against one TCP device simulator in the same run.

The operation is a command-table entry ("PING", a text reply). Prints the median time of each
side and two ratios: forwarded / direct (goal at most 1.05) and direct / raw exchange (goal at
most 1.05). As in tcp_roundtrip.py, the simulator runs in a process of its own, the sides
alternate in rounds, and both processes are pinned to one processor.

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
    if r.RetCode is not RetCode.OK or r.RetData != "pong":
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})

    module = types.ModuleType("bench_family")
    module.BenchDevice = BenchDevice
    sys.modules["bench_family"] = module
    dev_type = QRNDevType.DEV_TAVLO_28A
    register_dev_class(dev_type.value, "bench_family", "BenchDevice")

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    simulator = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    simulator.start()
    host = ready.get(timeout=30)
    try:
        with tempfile.TemporaryDirectory() as root:
            fd = FrontDesk(working_root=root)
            r = fd.initDev(SN, host, dev_type.value)
            if r.RetCode is not RetCode.OK:
                raise SystemExit(f"cannot create the device: {r}")
            dev = fd._FrontDesk__deviceList[SN]
            conn = fd.getDeviceConnection(SN).RetData
            sides = {
                "forwarded fd._ping(sn)": lambda: fd._ping(SN),
                "direct dev._ping()": lambda: dev._ping(),
                "raw conn.sendCmd()": lambda: conn.sendCmd("PING\r\n", RspType.RSP_STRING),
            }
            times = {name: [] for name in sides}
            for call in sides.values():
                timed(call, 200)  # warm-up
            for _ in range(args.rounds):
                for name, call in sides.items():
                    times[name] += timed(call, args.calls)
            fd.DeInitDev(SN)
    finally:
        stop.set()
        simulator.join(timeout=10)

    medians = {name: statistics.median(t) for name, t in times.items()}
    forwarded, direct, raw = medians.values()
    print(f"calls per side: {len(times['direct dev._ping()'])} (processor {args.cpu})")
    for name, m in medians.items():
        print(f"{name + ' median:':32s} {m * 1e6:8.1f} us")
    print(f"ratio forwarded / direct:        {forwarded / direct:8.3f}")
    print(f"ratio direct / raw exchange:     {direct / raw:8.3f}")


if __name__ == "__main__":
    main()
