"""Command round trips through LinkHub.sendDevice, side by side with the honest floor: a plain
blocking Python socket without a time-out doing the same exchange with the same device in the
same run (bench/floors). The device is the Python simulator (tests/sim) in a process of its own,
and the compiled responder of bench/floors, so that the device's own cost does not hide the
client's.

Prints, per device, the median round-trip time of each side and their ratio (library / plain
socket), and the processor time this process spends per exchange on each side (the library's
own cost against the interpreter's plain loop). The total is exact; its split into user and
kernel time is the system's, sampled at each clock tick, so it only settles over long runs
(--rounds 30 and more). The two loops alternate in rounds, so that load on the machine hits
both alike; both processes are pinned to one processor (--cpu): otherwise the wake-up latency
of a thread on another processor, which varies by tens of microseconds on virtual machines,
swamps the few microseconds the comparison is about.

    .venv/bin/python bench/tcp_roundtrip.py [--rounds 10] [--calls 2000] [--device both]
"""

import argparse
import multiprocessing
import os
import resource
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import Responder, plain_socket  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.commonkit import _RspType as RspType  # noqa: E402
from quelvor.linkhub import LinkHub  # noqa: E402
from quelvor.QRNPublic import DevInterface  # noqa: E402
from sim.tcp_device import TcpDevice  # noqa: E402

COMMAND = "QUERY_FW_VERSION \r\n"
REPLY = "1.2.3\r\n"


def spent(since):
    """The processor time this process spent since a getrusage() reading: (user, kernel)."""
    now = resource.getrusage(resource.RUSAGE_SELF)
    return now.ru_utime - since.ru_utime, now.ru_stime - since.ru_stime


def library_round(hub, calls):
    times = []
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(calls):
        start = time.perf_counter()
        r = hub.sendDevice("BENCH", COMMAND, RspType.RSP_STRING)
        times.append(time.perf_counter() - start)
        if r.RetCode is not RetCode.OK or r.RetData != "1.2.3":
            raise SystemExit(f"unexpected result: {r}")
    return times, spent(cpu)


def socket_round(sock, calls):
    """The same exchange by hand: send the command, one receive of up to 1024 bytes, decode and
    strip, as the library does; a blocking socket without a time-out (a time-out would add a
    poll per call)."""
    payload = COMMAND.encode()
    times = []
    cpu = resource.getrusage(resource.RUSAGE_SELF)
    for _ in range(calls):
        start = time.perf_counter()
        sock.sendall(payload)
        text = sock.recv(1024).decode().strip()
        times.append(time.perf_counter() - start)
        if text != "1.2.3":
            raise SystemExit(f"unexpected reply: {text!r}")
    return times, spent(cpu)


def serve_python(ready, stop, cpu):
    """The simulator's process: answers COMMAND until told to stop."""
    os.sched_setaffinity(0, {cpu})
    device = TcpDevice({COMMAND.strip(): REPLY}).start()
    ready.put(device.host)
    stop.wait()
    device.stop()


def start_python_device(cpu):
    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    proc = multiprocessing.Process(target=serve_python, args=(ready, stop, cpu), daemon=True)
    proc.start()
    host = ready.get(timeout=30)

    def end():
        stop.set()
        proc.join(timeout=10)

    return host, end


def start_compiled_device(cpu):
    device = Responder(table={COMMAND: REPLY}, cpu=cpu).start()
    return device.host, device.stop


def measure(host, rounds, calls):
    hub = LinkHub()
    r = hub.connectDevice("BENCH", host, DevInterface.LAN)
    if r.RetCode is not RetCode.OK:
        raise SystemExit(f"cannot connect: {r}")
    sock = plain_socket(host)
    library, plain, lib_cpu, raw_cpu = [], [], [0.0, 0.0], [0.0, 0.0]
    library_round(hub, 200)  # warm-up
    socket_round(sock, 200)
    for _ in range(rounds):
        t, (user, kernel) = library_round(hub, calls)
        library += t
        lib_cpu[0] += user
        lib_cpu[1] += kernel
        t, (user, kernel) = socket_round(sock, calls)
        plain += t
        raw_cpu[0] += user
        raw_cpu[1] += kernel
    sock.close()
    hub.disConnDevice("BENCH")
    n = rounds * calls
    per = [t / n for t in lib_cpu], [t / n for t in raw_cpu]
    return statistics.median(library), statistics.median(plain), *per


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    parser.add_argument("--device", choices=["python", "compiled", "both"], default="both")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    devices = ["python", "compiled"] if args.device == "both" else [args.device]
    print(f"round trips per side: {args.rounds * args.calls} (processor {args.cpu})")
    for kind in devices:
        if kind == "python":
            host, end = start_python_device(args.cpu)
        else:
            host, end = start_compiled_device(args.cpu)
        try:
            lib, raw, lib_cpu, raw_cpu = measure(host, args.rounds, args.calls)
        finally:
            end()
        print(f"-- {kind} device")
        print(f"LinkHub.sendDevice median:        {lib * 1e6:8.1f} us")
        print(f"plain blocking socket median:     {raw * 1e6:8.1f} us")
        print(f"ratio (library / socket):         {lib / raw:8.3f}")
        for side, (user, kernel) in (("lib", lib_cpu), ("raw", raw_cpu)):
            print(
                f"processor time per exchange, {side}: {(user + kernel) * 1e6:8.1f} us"
                f"  (user {user * 1e6:.2f}, kernel {kernel * 1e6:.2f})"
            )
        print(f"ratio (library / socket):         {sum(lib_cpu) / sum(raw_cpu):8.3f}")


if __name__ == "__main__":
    main()
