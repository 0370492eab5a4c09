"""A serial device's 4.7 KB JSON result line read through _ComPortConn.sendCmd, side by side
with the floor of a serial link: a plain loop on the same pseudo-terminal (os.write of the
command, os.read until the line feed), in the same run; the older baseline, the same loop with
json.loads of the line, is printed as well. The device, on the
pseudo-terminal's master side, is a Python loop in a process of its own, and then the compiled
responder of bench/floors, which answers without a cost of its own.

Prints, per device, the median time of each side per exchange and the ratios (library / plain
loop). All processes are pinned to one processor (--cpu).

    .venv/bin/python bench/serial_readline.py [--rounds 5] [--calls 200]
"""

import argparse
import json
import multiprocessing
import os
import statistics
import termios
import time
import tty

from floors import cpu_arg
from floors.devices import serve_stream
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _ComPortConn

COMMAND = b"DUMP?\n"
LINE = (json.dumps({"RetCode": 0, "RetMsg": "ok", "RetData": list(range(1000))}) + "\n").encode()


def device(master, stop, cpu):
    """Answers every command line with LINE."""
    os.sched_setaffinity(0, {cpu})
    pending = b""
    while not stop.is_set():
        try:
            pending += os.read(master, 4096)
        except OSError:
            return
        while b"\n" in pending:
            _, pending = pending.split(b"\n", 1)
            os.write(master, LINE)


def library_round(conn, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        r = conn.sendCmd(COMMAND.decode(), RspType.RSP_STRING, 0)
        times.append(time.perf_counter() - start)
        if r.RetCode is not RetCode.OK or len(r.RetData) != 1000:
            raise SystemExit(f"unexpected result: {r}")
    return times


def plain_round(fd, calls, parse=True):
    """The exchange by hand; without `parse`, the line's bytes only (the link's floor)."""
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        os.write(fd, COMMAND)
        data = b""
        while not data.endswith(b"\n"):
            data += os.read(fd, 65536)
        reply = json.loads(data) if parse else None
        times.append(time.perf_counter() - start)
        if (len(reply["RetData"]) != 1000) if parse else data != LINE:
            raise SystemExit("unexpected reply")
    return times


def measure(name, args):
    conn = _ComPortConn(name)
    if not conn.initConnection():
        raise SystemExit("cannot open the port")
    fd = os.open(name, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    library, plain, parsed = [], [], []
    library_round(conn, 20)
    plain_round(fd, 20)
    for _ in range(args.rounds):
        library += library_round(conn, args.calls)
        plain += plain_round(fd, args.calls, parse=False)
        parsed += plain_round(fd, args.calls)
    conn.closeConnection()
    os.close(fd)
    return [statistics.median(t) for t in (library, plain, parsed)] + [len(library)]


def report(kind, lib, raw, parsed, count):
    print(f"-- {kind} device: reply line of {len(LINE)} bytes, exchanges per side: {count}")
    print(f"_ComPortConn.sendCmd median:          {lib * 1e6:9.1f} us")
    print(f"plain os.read loop, bytes median:     {raw * 1e6:9.1f} us")
    print(f"ratio (library / plain bytes):        {lib / raw:9.3f}")
    print(f"older: plain loop + json.loads median: {parsed * 1e6:8.1f} us, "
          f"ratio {lib / parsed:.3f}")  # fmt: skip


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})

    master, slave = os.openpty()
    tty.setraw(slave, termios.TCSANOW)
    name = os.ttyname(slave)
    stop = multiprocessing.Event()
    proc = multiprocessing.Process(target=device, args=(master, stop, args.cpu), daemon=True)
    proc.start()
    try:
        report("python", *measure(name, args))
    finally:
        stop.set()
        proc.terminate()
        proc.join(timeout=5)
    responder = serve_stream(master, default=LINE, cpu=args.cpu)
    try:
        report("compiled", *measure(name, args))
    finally:
        responder.stop()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    main()
