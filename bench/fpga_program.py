"""FPGA programming and read-back of a 1 MB image through FpgaTool against the FPGA simulator,
side by side with the raw exchange of the same page commands (erase, page pointer, one program
command per 16-byte page, one read per page taken to its declared length, done, refresh) over a
plain socket with the same simulator, in the same run.

Prints the time of each side and their ratio (tool / raw exchange); the goal is at most 1.10.
The tool writes its progress line per page as it must; here standard output goes to a null
writer so the terminal does not set the pace. The simulator runs in a process of its own; both
processes are pinned to one processor (the first this process may use, or --cpu); the sides
alternate in rounds.

    .venv/bin/python bench/fpga_program.py [--rounds 3] [--size 1048576]
"""

import argparse
import contextlib
import hashlib
import io
import logging
import multiprocessing
import os
import socket
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from quelvor import gateload  # noqa: E402
from sim.fpga_device import FpgaModel  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402


def serve(ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    device = TcpDevice(model=FpgaModel()).start()
    ready.put(device.host)
    stop.wait()
    device.stop()


class NullWriter(io.TextIOBase):
    def write(self, s):
        return len(s)


def tool_run(host, path):
    tool = gateload.FpgaTool(address=host)
    start = time.perf_counter()
    with contextlib.redirect_stdout(NullWriter()):
        ok = tool._fpgaProgramFile(path, 30)
    elapsed = time.perf_counter() - start
    tool.disconnect()
    if not ok:
        raise SystemExit("the tool's read-back did not verify")
    return elapsed


def exchange(sock, frame):
    sock.sendall(frame)
    return sock.recv(1024)


def read_block(sock, frame):
    """A read reply taken to its declared length, as the tool reads it: "#", a digit count, the
    length, the data and CR LF."""
    sock.sendall(frame)
    reply = sock.recv(1024)
    while len(reply) < 2 or len(reply) < 2 + int(reply[1:2]) + 2:
        reply += sock.recv(1024)
    digits = int(reply[1:2])
    total = 2 + digits + int(reply[2 : 2 + digits]) + 2
    while len(reply) < total:
        reply += sock.recv(total - len(reply))
    return reply


def raw_run(host, data):
    """The same commands by hand, with the same digests and one receive per command."""
    sock = socket.create_connection((host, 5025))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(3)  # the command link's own time-out, as the tool's link has it
    start = time.perf_counter()
    exchange(sock, b"FPGA_RST_PAGE_PTR CFG\r\n")
    written = hashlib.sha256()
    for i in range(0, len(data), 16):
        page = data[i : i + 16]
        written.update(page)
        n = str(len(page)).encode()
        reply = exchange(sock, b"FPGA_PROGRAM #" + str(len(n)).encode() + n + page + b"\r\n")
        if reply.strip() != b"0":
            raise SystemExit("page refused")
    exchange(sock, b"FPGA_RST_PAGE_PTR CFG\r\n")
    read = hashlib.sha256()
    for _ in range(0, len(data), 16):
        read.update(read_block(sock, b"FPGA_READ\r\n")[4:-2])
    exchange(sock, b"FPGA_DONE\r\n")
    exchange(sock, b"FPGA_REFRESH\r\n")
    elapsed = time.perf_counter() - start
    sock.close()
    if read.hexdigest() != written.hexdigest():
        raise SystemExit("the raw read-back did not verify")
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size", type=int, default=1024 * 1024)
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    logging.getLogger("FPGA").setLevel(logging.WARNING)
    logging.getLogger("Comm").setLevel(logging.WARNING)
    data = os.urandom(args.size)
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        path = f.name

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    simulator = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    simulator.start()
    host = ready.get(timeout=30)
    try:
        tool, raw = [], []
        for _ in range(args.rounds):
            tool.append(tool_run(host, path))
            raw.append(raw_run(host, data))
    finally:
        stop.set()
        simulator.join(timeout=10)
        os.unlink(path)

    t, r = statistics.median(tool), statistics.median(raw)
    pages = (args.size + 15) // 16
    print(
        f"image of {args.size} bytes: {pages} pages written and read, {args.rounds} rounds (processor {args.cpu})"
    )
    print(f"FpgaTool median:        {t:8.3f} s  ({t / (2 * pages) * 1e6:6.1f} us per exchange)")
    print(f"raw exchange median:    {r:8.3f} s  ({r / (2 * pages) * 1e6:6.1f} us per exchange)")
    print(f"ratio (tool / raw):     {t / r:8.3f}")


if __name__ == "__main__":
    main()
