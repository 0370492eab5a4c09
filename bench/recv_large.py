"""A receive with a large size for a short reply: _TCPConn.recvRawBytes(64 MiB) for a 7-byte
reply, side by side with the honest floor, a plain blocking socket without a time-out receiving
the same reply (bench/floors), in the same run; against the TCP device simulator (tests/sim, in
this process) and against the compiled responder of bench/floors.

Two measures per device:
- the receive alone: the command is sent, the benchmark waits (untimed) until the whole reply is
  queued on the socket, then times the receive; the library's recvRawBytes(size) against the
  plain socket's recv(1024), and, as the older baseline, the plain socket's recv(size), which
  allocates the whole size;
- the exchange: sendRawBytes and recvRawBytes(size) against the plain socket's sendall and
  recv(1024), in lock-step.

Prints the median of each side and the ratios (library / plain socket). All processes are pinned
to one processor (--cpu).

    .venv/bin/python bench/recv_large.py [--calls 2000] [--size 67108864]
"""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import Responder, plain_socket, socket_to, wait_queued  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402

REPLY = b"7 bytes"
COMMAND = b"R\n"


def receive_alone(send, receive, link, size):
    """The time of one receive once the whole reply is queued."""
    send(COMMAND)
    wait_queued(link, len(REPLY))
    start = time.perf_counter()
    data = receive(size)
    took = time.perf_counter() - start
    if data != REPLY:
        raise SystemExit(f"unexpected reply {data!r}")
    return took


def exchange(send, receive, size):
    start = time.perf_counter()
    send(COMMAND)
    data = receive(size)
    took = time.perf_counter() - start
    if data != REPLY:
        raise SystemExit(f"unexpected reply {data!r}")
    return took


def measure(host, args):
    conn = _TCPConn(host)
    if not conn.initConnection():
        raise SystemExit("cannot connect")
    sock = plain_socket(host)
    link = socket_to(host, exclude=[sock])  # the library's socket, to wait on
    lib = (conn.sendRawBytes, conn.recvRawBytes)
    raw = (sock.sendall, sock.recv)
    sides = {
        "receive: recvRawBytes(size)": lambda: receive_alone(*lib, link, args.size),
        "receive: plain recv(1024)": lambda: receive_alone(*raw, sock, 1024),
        "receive, older: plain recv(size)": lambda: receive_alone(*raw, sock, args.size),
        "exchange: library": lambda: exchange(*lib, args.size),
        "exchange: plain socket": lambda: exchange(*raw, 1024),
    }
    times = {name: [] for name in sides}
    for _ in range(args.rounds):
        for name, side in sides.items():
            times[name] += [side() for _ in range(args.calls // args.rounds)]
    link.close()
    sock.close()
    conn.closeConnection()
    return {name: statistics.median(t) for name, t in times.items()}


def report(kind, m):
    print(f"-- {kind} device")
    for name, value in m.items():
        print(f"{name + ' median:':42s} {value * 1e6:8.2f} us")
    lib, raw = m["receive: recvRawBytes(size)"], m["receive: plain recv(1024)"]
    print(f"ratio receive, library / plain recv(1024):  {lib / raw:8.3f}")
    print(
        f"ratio receive, older: library / recv(size): {lib / m['receive, older: plain recv(size)']:8.3f}"
    )
    print(f"ratio exchange, library / plain socket:     "
          f"{m['exchange: library'] / m['exchange: plain socket']:8.3f}")  # fmt: skip


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--size", type=int, default=64 << 20)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    print(f"receive size: {args.size} bytes, reply: {len(REPLY)} bytes, calls per side: "
          f"{args.calls // args.rounds * args.rounds} (processor {args.cpu})")  # fmt: skip
    with TcpDevice({"R": REPLY}).start() as dev:
        report("python", measure(dev.host, args))
    with Responder(table={"R": REPLY}, cpu=args.cpu) as dev:
        report("compiled", measure(dev.host, args))


if __name__ == "__main__":
    main()
