"""FPGA programming and read-back of a 1 MB image through FpgaTool, side by side with the honest
floor: the same bytes (page pointer, one program command per 16-byte page, one read per page,
done, refresh, as the tool sent them in a recorded run) exchanged over a plain blocking socket
without a time-out (bench/floors), in the same run; against the FPGA simulator (tests/sim, a
process of its own) and against the compiled responder of bench/floors replaying the recorded
answers.

Prints, per device, the time of each side and the ratio (tool / raw exchange); the goal is at
most 1.10. The older raw side is printed as well, labelled: it builds the commands itself and
sets the link's 3-second time-out on its socket, which adds a poll before every receive. The
tool writes its progress line per page as it must; here standard output goes to a null writer
so the terminal does not set the pace. All processes are pinned to one processor (the idlest
at the start, or --cpu); the sides alternate in rounds.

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

from floors import cpu_arg  # noqa: E402
from floors.devices import Recorder, Responder, plain_socket, replay  # noqa: E402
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


def replay_run(host, transcript):
    """The recorded requests over a plain blocking socket, each answer received and compared."""
    sock = plain_socket(host)
    start = time.perf_counter()
    replay(sock, transcript)
    elapsed = time.perf_counter() - start
    sock.close()
    return elapsed


def recorded(path):
    """The exchanges of one tool run with a simulator in this process, through a recording
    relay."""
    device = TcpDevice(model=FpgaModel()).start()
    try:
        with Recorder(device.host) as relay:
            tool_run(relay.host, path)
    finally:
        device.stop()
    if len(relay.transcripts) != 1:
        raise SystemExit(f"the tool used {len(relay.transcripts)} links, one was expected")
    return relay.transcripts[0]


def raw_run(host, data):
    """The older raw side: the same commands built by hand, with the same digests and one
    receive per command, on a socket with a time-out."""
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
        read.update(exchange(sock, b"FPGA_READ\r\n")[4:-2])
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
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    logging.getLogger("FPGA").setLevel(logging.WARNING)
    logging.getLogger("Comm").setLevel(logging.WARNING)
    data = os.urandom(args.size)
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        path = f.name

    transcript = recorded(path)
    pages = (args.size + 15) // 16
    print(f"image of {args.size} bytes: {pages} pages written and read, {len(transcript)} "
          f"exchanges, {args.rounds} rounds (processor {args.cpu})")  # fmt: skip

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    simulator = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    simulator.start()
    host = ready.get(timeout=30)
    try:
        report("python", measure(host, path, data, transcript, args.rounds), len(transcript))
    finally:
        stop.set()
        simulator.join(timeout=10)
    try:
        with Responder(script=transcript, cpu=args.cpu) as device:
            report("compiled", measure(device.host, path, data, transcript, args.rounds),
                   len(transcript))  # fmt: skip
    finally:
        os.unlink(path)


def measure(host, path, data, transcript, rounds):
    sides = {
        "FpgaTool": lambda: tool_run(host, path),
        "plain socket, same bytes": lambda: replay_run(host, transcript),
        "older: raw side with a time-out": lambda: raw_run(host, data),
    }
    times = {name: [] for name in sides}
    for _ in range(rounds):
        for name, side in sides.items():
            times[name].append(side())
    return {name: statistics.median(t) for name, t in times.items()}


def report(kind, medians, exchanges):
    print(f"-- {kind} device")
    for name, t in medians.items():
        print(f"{name + ' median:':38s} {t:8.3f} s  ({t / exchanges * 1e6:6.2f} us per exchange)")
    tool, plain, older = medians.values()
    print(f"ratio (tool / plain socket):           {tool / plain:8.3f}  (goal 1.10)")
    print(f"older: ratio (tool / raw with time-out): {tool / older:6.3f}")


if __name__ == "__main__":
    main()
