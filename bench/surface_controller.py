"""The surface controller side by side with the floor that the link sets, in the same run, against
the simulated controller box (tests/sim/surface_sim.py, in a process of its own) and against the
compiled responder of bench/floors (which answers exactly the bytes recorded from the library):

(a) setMemoryPatterns of 32,768 entries (every index of a module's pattern memory, the memory
    erased first) end to end through Python, against a plain blocking socket without a time-out
    (bench/floors) that sends the same bytes in the same lock-step: the erase, then per entry
    the pointer command and the data block, each answer read before the next command;
    goal: at most 1.10 times the plain socket.
(b) setRISAngle on a 2 x 2 module layout end to end through Python (checks, the pattern
    configuration, the surface mathematics in C++, packing, the port selection and the pattern
    text of each module), against the same pattern computed by a compiled loop of the library's
    arithmetic (bench/floors/surface_floor.c: from the configuration to one byte per element,
    called once through ctypes) plus the raw exchange of the same command texts over the plain
    socket; goal: at most 1.10 times. The floor's states are checked against the library's.
    The older floor is printed as well, labelled: the library's own calc_numpy called from
    Python (building the lists of rows the device path never builds) plus the same exchange.

Wall times are printed with the processor time this process spent (user and kernel), which
leaves out the device's share and other processes' load.

The library's TCP link checks before each command, with one receive that does not wait, that
no late answer of an earlier command is queued; the plain socket does not. For reference the
store is also timed on a plain socket that makes the same check (not a floor).

Before timing, each library call is made once against a simulator in this process, which records
what the library sent; the raw sides send exactly those bytes, and the compiled responder
answers exactly those requests (a request that differs ends its connection). The library's
logging runs at its default level (warnings), as a script's would. All processes are pinned to
one processor.

    .venv/bin/python bench/surface_controller.py [--rounds 5] [--calls 200] [--entries 32768]
"""

import argparse
import functools
import multiprocessing
import os
import random
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import Responder, plain_socket  # noqa: E402
from floors.surface import ArrayFloor  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from quelvor.qrndev import surfacemath  # noqa: E402
from quelvor.qrndev.surfacectl import RISController  # noqa: E402
from quelvor.QRNPublic import RIS_Dir, RIS_ModuleConfig  # noqa: E402
from sim.surface_sim import SurfaceSim  # noqa: E402

MODULES = {"1": 28000, "2": 28000, "3": 28000, "4": 28000}
FW = "1.0.0"
OK = b"OK\r\n"

INCIDENT = RIS_Dir(angle=(20, 45), distance=0.5)
REFLECTION = RIS_Dir(angle=(40, 180), distance=2.0)
LAYOUT = RIS_ModuleConfig(module=[[1, 2], [3, 4]], central_freq_mhz=28000)
# The same configuration as the calculation reads it, written out (the simulator's modules).
PATTERN_CONFIG = {
    "freq_hz": 28000 * 1e6,
    "incident": dict(INCIDENT),
    "reflection": dict(REFLECTION),
    "element_spacing": [5.4, 5.4],
    "antenna_size": [32, 32],
    "edge_gap_size": [49.1, 50.5, 49.76, 49.84],
    "module_mn": (2, 2),
}


def memory_patterns(entries):
    rng = random.Random(5)
    return {str(i): rng.randbytes(128).hex().upper() for i in range(entries)}


def serve(ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    sim = SurfaceSim(fw=FW, modules=MODULES).start()
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def library_calls(dev, patterns):
    def store():
        r = dev.setMemoryPatterns(patterns, True)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"setMemoryPatterns failed: {r}")

    def steer():
        r = dev.setRISAngle(INCIDENT, REFLECTION, LAYOUT)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"setRISAngle failed: {r}")

    return store, steer


def recorded_device(patterns):
    """A controller made against a simulator in this process, which records what the library
    sends for each call; the recording is checked against the bytes the raw side was written to
    send. The device then goes on over links of its own to the devices timed."""
    with SurfaceSim(fw=FW, modules=MODULES) as sim:
        conn = _TCPConn(sim.host)
        if not conn.initConnection():
            raise SystemExit("cannot connect to the simulator")
        dev = RISController("RIS-BENCH", sim.host, 30, conn)
        if len(dev._RISController__freq_config) != 4:
            raise SystemExit("the device's modules were not read")
        store, steer = library_calls(dev, patterns)
        out = []
        for call in (store, steer):
            sim.received.clear()
            call()
            out.append(list(sim.received))
        conn.closeConnection()
    store_bytes = [b"ERASE_PATTERN_ROM\r\n"]
    for key, text in patterns.items():
        store_bytes.append(f"SET_PATTERN_ID_PTR{key}\r\n".encode())
        store_bytes.append(b"SET_PATTERN_ID_DATA#3128" + bytes.fromhex(text) + b"\r\n")
    if out[0] != store_bytes:
        raise SystemExit("the library's memory commands are not the bytes of the raw side")
    return dev, out[0], out[1]


def raw_exchange(sock, requests):
    for request in requests:
        sock.sendall(request)
        if sock.recv(1024) != OK:
            raise SystemExit(f"unexpected answer to {request[:30]!r}")


def raw_exchange_checked(sock, requests):
    """The same, with the library's link's check before each command that no late answer waits
    (one receive that does not wait); printed for reference, not a floor."""
    for request in requests:
        try:
            sock.recv(4096, socket.MSG_DONTWAIT)
        except BlockingIOError:
            pass
        sock.sendall(request)
        if sock.recv(1024) != OK:
            raise SystemExit(f"unexpected answer to {request[:30]!r}")


def timed(fn):
    """(wall time, processor time of this process: user and kernel) of one call."""
    start, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - start, time.process_time() - cpu


def measure(dev, steer_host, store_host, patterns, store_requests, steer_requests, pattern, args):
    """Medians of each side. Every store runs on a link made for it (not timed): a responder
    replays its script from the start of each connection."""

    def link(host):
        conn = _TCPConn(host)
        if not conn.initConnection():
            raise SystemExit(f"cannot connect to {host}")
        dev.connection = conn
        return conn

    store, steer = library_calls(dev, patterns)
    conn = link(steer_host)
    sock = plain_socket(steer_host)

    def floor_steer():
        pattern.compute()
        raw_exchange(sock, steer_requests)

    def older_steer():
        surfacemath.calc_numpy(PATTERN_CONFIG)
        raw_exchange(sock, steer_requests)

    sides = {
        "lib_b": steer,
        "raw_b": floor_steer,
        "kernel_b": pattern.compute,
        "old_b": older_steer,
        "math_b": lambda: surfacemath.calc_numpy(PATTERN_CONFIG),
    }
    for side in sides.values():  # warm-up
        side()
    times = {name: [] for name in [*sides, "lib_a", "raw_a", "chk_a"]}
    in_c = []
    for _ in range(args.rounds):
        for name, side in sides.items():
            times[name] += [timed(side) for _ in range(args.calls)]
        in_c.append(pattern.run(args.calls))
    sock.close()
    conn.closeConnection()
    for _ in range(args.store_rounds):
        conn = link(store_host)
        times["lib_a"].append(timed(store))
        conn.closeConnection()
        for name, exchange in (("raw_a", raw_exchange), ("chk_a", raw_exchange_checked)):
            sock = plain_socket(store_host)
            times[name].append(timed(functools.partial(exchange, sock, store_requests)))
            sock.close()
    m = {name: statistics.median(w for w, _ in t) for name, t in times.items()}
    m.update({name + "_cpu": statistics.median(c for _, c in t) for name, t in times.items()})
    m["kernel_in_c"] = statistics.median(in_c)
    return m


def report(kind, m, entries, steer_count, cpu):
    print(f"-- {kind} device (processor {cpu})")
    print(f"(a) setMemoryPatterns, {entries} entries, {2 * entries + 1} exchanges")
    print(f"    library median:      {m['lib_a'] * 1e3:9.1f} ms")
    print(f"    plain socket median: {m['raw_a'] * 1e3:9.1f} ms")
    print(f"    ratio:               {m['lib_a'] / m['raw_a']:9.3f}  (goal: at most 1.10)")
    print(f"    processor time of this process: library {m['lib_a_cpu'] * 1e3:.1f} ms, plain "
          f"socket {m['raw_a_cpu'] * 1e3:.1f} ms, ratio {m['lib_a_cpu'] / m['raw_a_cpu']:.3f}")  # fmt: skip
    print(f"    for reference: plain socket with the link's late-answer check before each "
          f"command {m['chk_a'] * 1e3:.1f} ms, ratio {m['lib_a'] / m['chk_a']:.3f}")  # fmt: skip
    print(f"(b) setRISAngle, 2 x 2 modules of 32 x 32, {steer_count} exchanges")
    print(f"    library median:                  {m['lib_b'] * 1e6:9.1f} us")
    print(f"    compiled pattern + plain socket: {m['raw_b'] * 1e6:9.1f} us (the compiled pattern "
          f"{m['kernel_b'] * 1e6:.1f} us through ctypes, {m['kernel_in_c'] * 1e6:.1f} us timed "
          f"in C)")  # fmt: skip
    print(f"    ratio:                           {m['lib_b'] / m['raw_b']:9.3f}  (goal: at most "
          f"1.10)")  # fmt: skip
    print(f"    processor time of this process: library {m['lib_b_cpu'] * 1e6:.1f} us, floor "
          f"{m['raw_b_cpu'] * 1e6:.1f} us, ratio {m['lib_b_cpu'] / m['raw_b_cpu']:.3f}")  # fmt: skip
    print(f"    older: calc_numpy + plain socket {m['old_b'] * 1e6:.1f} us (calc_numpy alone "
          f"{m['math_b'] * 1e6:.1f} us), ratio {m['lib_b'] / m['old_b']:.3f}")  # fmt: skip


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5, help="rounds of the steering calls")
    ap.add_argument("--calls", type=int, default=200, help="steering calls per round and side")
    ap.add_argument("--store-rounds", type=int, default=5, help="memory stores per side")
    ap.add_argument("--entries", type=int, default=32768)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    patterns = memory_patterns(args.entries)
    dev, store_requests, steer_requests = recorded_device(patterns)
    pattern = ArrayFloor(PATTERN_CONFIG)
    library_states = bytes(v for module in surfacemath.calc_numpy(PATTERN_CONFIG)
                           for row in module for v in row)  # fmt: skip
    if pattern.states() != library_states:
        raise SystemExit("the compiled pattern differs from the library's")

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    sim = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    sim.start()
    host = ready.get(timeout=30)
    try:
        m = measure(dev, host, host, patterns, store_requests, steer_requests, pattern, args)
    finally:
        stop.set()
        sim.join(timeout=10)
    report("python", m, args.entries, len(steer_requests), args.cpu)

    # The compiled responders: the steering texts from a table; the store as a script (its
    # blocks hold line ends), exactly the bytes recorded.
    table = {r.decode().strip(): OK for r in steer_requests}
    script = [(r, OK) for r in store_requests]
    with (
        Responder(table=table, cpu=args.cpu) as steering,
        Responder(script=script, cpu=args.cpu) as storing,
    ):
        m = measure(dev, steering.host, storing.host, patterns, store_requests,
                    steer_requests, pattern, args)  # fmt: skip
    report("compiled", m, args.entries, len(steer_requests), args.cpu)


if __name__ == "__main__":
    main()
