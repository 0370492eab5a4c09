"""Command round trips through LinkHub.sendDevice against the TCP device simulator, side by side
with a plain Python socket doing the same exchange with the same simulator in the same run.

Prints the median round-trip time of each and their ratio (library / plain socket); the goal is
a ratio of at most 1.10. The simulator runs in a process of its own, as a device would, so it
does not compete with the measured loops for the interpreter; the two loops alternate in rounds,
so that load on the machine hits both alike. Both processes are pinned to one processor (the
first this process may use, or --cpu): otherwise the wake-up latency of a thread on another
processor, which varies by tens of microseconds from run to run on virtual machines, swamps the
few microseconds that the comparison is about.

    .venv/bin/python bench/tcp_roundtrip.py [--rounds 10] [--calls 2000]
"""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import LinkHub  # noqa: E402
from quelvor.QRNPublic import DevInterface  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402

COMMAND = "QUERY_FW_VERSION \r\n"
REPLY = "1.2.3\r\n"


def library_round(hub, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        r = hub.sendDevice("BENCH", COMMAND, RspType.RSP_STRING)
        times.append(time.perf_counter() - start)
        if r.RetCode is not RetCode.OK or r.RetData != "1.2.3":
            raise SystemExit(f"unexpected result: {r}")
    return times


def socket_round(sock, calls):
    """The same exchange by hand: send the command, one receive of up to 1024 bytes, decode
    and strip, as the library does."""
    payload = COMMAND.encode()
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        sock.sendall(payload)
        text = sock.recv(1024).decode().strip()
        times.append(time.perf_counter() - start)
        if text != "1.2.3":
            raise SystemExit(f"unexpected reply: {text!r}")
    return times


def serve(ready, stop, cpu):
    """The simulator's process: answers COMMAND until told to stop."""
    os.sched_setaffinity(0, {cpu})
    device = TcpDevice({COMMAND.strip(): REPLY}).start()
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

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    simulator = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    simulator.start()
    host = ready.get(timeout=30)
    try:
        hub = LinkHub()
        r = hub.connectDevice("BENCH", host, DevInterface.LAN)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"cannot connect: {r}")
        sock = socket.create_connection((host, 5025))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(3)

        library, plain = [], []
        library_round(hub, 200)  # warm-up
        socket_round(sock, 200)
        for _ in range(args.rounds):
            library += library_round(hub, args.calls)
            plain += socket_round(sock, args.calls)
        sock.close()
        hub.disConnDevice("BENCH")
    finally:
        stop.set()
        simulator.join(timeout=10)

    lib_median = statistics.median(library)
    raw_median = statistics.median(plain)
    print(f"round trips per side: {len(library)} (processor {args.cpu})")
    print(f"LinkHub.sendDevice median: {lib_median * 1e6:8.1f} us")
    print(f"plain socket median:       {raw_median * 1e6:8.1f} us")
    print(f"ratio (library / socket):  {lib_median / raw_median:8.3f}")


if __name__ == "__main__":
    main()
