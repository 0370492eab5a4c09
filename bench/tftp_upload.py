"""A 4 MB image upload with 512-byte blocks, side by side with the honest floor: the compiled
lock-step client of bench/floors uploading the same bytes with the same options to the same
server (two system calls per block: sendto, and recvfrom with the socket's receive time-out),
in the same run; to the scripted TFTP server (tests/sim, a Python process of its own) and to a
compiled server, tftpd-hpa (when it is installed and this runs as root, which port 69 needs).
The same client also runs with its socket connected to the server's transfer port (send and
recv: no destination looked up, no sender handed back per datagram), the cheaper floor.

Prints, per server, the median of each side and the ratios library / lock-step client, for
both forms of the client (goal at most 1.2 against each). The older baselines are printed as well, labelled: the lock-step limit measured as
the number of blocks times the loopback round trip of one 516-byte datagram to an echo in the
scripted server's process (from a Python socket with a time-out, which polls before each
receive), and the tftpy client from the package index. The sides alternate in rounds, so load
on the machine hits them alike; all processes are pinned to one processor (the idlest at the
start, or --cpu).

    .venv/bin/python bench/tftp_upload.py [--rounds 5] [--size 4194304]

tftpd-hpa serves only on a machine with an address beyond loopback: in a network namespace of
its own, give the loopback device one (ip addr add 10.255.0.1/32 dev lo) before the run.
"""

import argparse
import hashlib
import logging
import multiprocessing
import os
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.tftp import CompiledServer, lockstep_upload  # noqa: E402
from quelvor._native import _testing  # noqa: E402
from sim.tftp_server import TftpServer  # noqa: E402

ECHO_PORT = 6969


def serve(ready, stop, cpu):
    """The server's process: the scripted TFTP server and a datagram echo on its address."""
    os.sched_setaffinity(0, {cpu})
    server = TftpServer()
    echo = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    echo.bind((server.host, ECHO_PORT))
    echo.settimeout(0.1)
    ready.put(server.host)
    while not stop.is_set():
        try:
            data, addr = echo.recvfrom(2048)
        except socket.timeout:
            continue
        echo.sendto(data[:4], addr)  # an acknowledgement is 4 bytes
    echo.close()
    server.stop()


def round_trip(host, count=2000):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(2)
    packet = b"\x00\x03\x00\x01" + bytes(512)
    times = []
    for _ in range(count):
        start = time.perf_counter()
        s.sendto(packet, (host, ECHO_PORT))
        s.recvfrom(64)
        times.append(time.perf_counter() - start)
    s.close()
    return statistics.median(times)


def options(data):
    """The options of the library's uploads, in its order."""
    return [("blksize", "512"), ("tsize", str(len(data))), ("md5", hashlib.md5(data).hexdigest())]


def library_upload(host, data):
    opts = options(data)
    start = time.perf_counter()
    _testing.tftp_upload(host, 69, opts, "hello.txt", data, 5.0)
    return time.perf_counter() - start


def tftpy_upload(host, path, size):
    import tftpy

    client = tftpy.TftpClient(host, 69, options={"blksize": 512, "tsize": size})
    start = time.perf_counter()
    client.upload("hello.txt", path, timeout=5)
    return time.perf_counter() - start


def measure(host, data, image, rounds, cpu, echo):
    sides = {
        "library client": lambda: library_upload(host, data),
        "compiled lock-step client": lambda: lockstep_upload(
            host, image, "hello.txt", options(data), 5.0, cpu
        )[2],
        "compiled lock-step, connected": lambda: lockstep_upload(
            host, image, "hello.txt", options(data), 5.0, cpu, connected=True
        )[2],
        "older: tftpy client": lambda: tftpy_upload(host, image, len(data)),
    }
    blocks = len(data) // 512 + 1
    if echo:
        sides["older: limit, blocks x rtt"] = lambda: blocks * round_trip(host)
    times = {name: [] for name in sides}
    for _ in range(rounds):
        for name, side in sides.items():
            times[name].append(side())
    return {name: statistics.median(t) for name, t in times.items()}


def report(kind, m, blocks):
    print(f"-- {kind}")
    for name, t in m.items():
        print(f"{name + ' median:':38s} {t:8.3f} s  ({t / blocks * 1e6:6.2f} us per block)")
    lib = m["library client"]
    print(f"ratio library / lock-step client:      {lib / m['compiled lock-step client']:8.3f}"
          "  (goal: at most 1.2)")  # fmt: skip
    print(f"ratio library / connected lock-step:   {lib / m['compiled lock-step, connected']:8.3f}"
          "  (goal: at most 1.2)")  # fmt: skip
    print(f"older: ratio library / tftpy:          {lib / m['older: tftpy client']:8.3f}")
    if "older: limit, blocks x rtt" in m:
        print(
            f"older: ratio library / limit:          {lib / m['older: limit, blocks x rtt']:8.3f}"
        )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size", type=int, default=4 * 1024 * 1024)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    logging.getLogger("tftpy").setLevel(logging.WARNING)
    data = os.urandom(args.size)
    image = tempfile.NamedTemporaryFile(suffix=".bin")  # the file-reading clients' input
    image.write(data)
    image.flush()
    blocks = args.size // 512 + 1
    print(f"upload of {args.size} bytes in {blocks} blocks, {args.rounds} rounds "
          f"(processor {args.cpu})")  # fmt: skip

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    server = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    server.start()
    host = ready.get(timeout=30)
    try:
        m = measure(host, data, image.name, args.rounds, args.cpu, echo=True)
    finally:
        stop.set()
        server.join(timeout=10)
    report("scripted server (Python)", m, blocks)

    if not CompiledServer.available():
        print("-- compiled server: tftpd-hpa is not installed or this is not root; skipped")
        return
    with tempfile.TemporaryDirectory() as folder, CompiledServer(folder, args.cpu) as compiled:
        m = measure(compiled.host, data, image.name, args.rounds, args.cpu, echo=False)
    report("compiled server (tftpd-hpa)", m, blocks)


if __name__ == "__main__":
    main()
