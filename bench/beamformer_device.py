"""The beamformer device side by side with the floor that the link sets, in the same run, against
the simulated box (tests/sim) and against the compiled responder of bench/floors (which takes
the simulator's place after start-up and answers the recorded command texts as it did):

(a) setBeamAngle end to end through Python (checks, angle-to-phase matrix, conversion into
    steps with the calibration table, the chain command through the device base and the TCP
    link) against a plain blocking socket without a time-out (bench/floors) that sends the same
    command texts and reads the same replies; goal: at most 1.10 times the plain socket.
(b) is bench/beam_core.py.
(c) writing all 64 beams of one RF mode into the beam memory (_syncBeamPatternTable over
    beam ids 1, 3, ..., 63) against the plain socket sending the same command texts, each
    reply read before the next text; goal: within 1.2 times. The older floor is printed as
    well, labelled: the number of round trips times the round trip of the first text alone.

The device is the synthetic box of the benchmarks (--ics ICs of 4 channels on one chain, 16 by
default: 64 channels) with the synthetic calibration table and a fixed kit held in C++ (the
private hook _testing.install_bench_tables), and the library's own beam store on a temporary
folder, so the figures show the device core and its binding, not tables kept in Python. The simulator runs in a
process of its own; all processes are pinned to one processor. The older raw side is printed as
well, labelled: the same texts over a socket with the link's 3-second time-out, which adds a
poll before every receive.

The compiled responder looks a line up at a cost that does not grow with its length (see
bench/floors/responder.c), so a long beam text costs the device no more than a short one.

    .venv/bin/python bench/beamformer_device.py [--rounds 5] [--calls 300] [--ics 16]
"""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

import tempfile  # noqa: E402

from floors import cpu_arg  # noqa: E402
from floors.devices import empty_recv_cost, plain_socket, print_breakdown, take_over  # noqa: E402
from quelvor._native._testing import install_bench_tables, use_instant_link  # noqa: E402
from quelvor.commonkit import RetCode, _Utils  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from quelvor.qrndev.arraybase import Strell  # noqa: E402
from quelvor.QRNPublic import RFMode  # noqa: E402
from sim.beamformer_sim import BeamformerSim  # noqa: E402

ICS = 16


def serve(ready, stop, cpu, ics):
    os.sched_setaffinity(0, {cpu})
    sim = BeamformerSim(chains=[ics], fw="1.2.11", ic_order=list(range(ics))).start()
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def device(host):
    conn = _TCPConn(host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the simulator")
    dev = Strell("BENCH", host, 1, conn)
    dev._chain_ic_map = [ICS]
    dev._constructDefaultTC([8, 6, 2, 11])
    if dev._instanceInit(True).RetCode is not RetCode.OK:
        raise SystemExit("start-up failed")
    dev._is_custom_calibration = False
    install_bench_tables(dev, ICS)
    if dev._loadBeamPatternTable().RetCode is not RetCode.OK:  # the library's store, default beams
        raise SystemExit("beam table failed")
    # Ranges whose default beams (common 5 dB + element 5 dB) the synthetic table covers.
    dev._beam_mgt._updateFreq(
        28, {"TX": [0.0, 10.0], "RX": [0.0, 10.0]}, [[[0.0, 5.0]] * ICS] * 2, [[5.0] * ICS] * 2
    )
    if dev.setRFMode(RFMode.TX).RetCode is not RetCode.OK:
        raise SystemExit("RF mode failed")
    return conn, dev


def wire_texts(commands):
    """The bytes the plain side sends for command lines recorded by the simulator: each line
    with its terminator, as the library's link sends it."""
    return [text.encode() + b"\r\n" for text in commands]


def exchange_texts(sock, payloads):
    """The command lines (bytes, terminator included), one send and one receive each."""
    for payload in payloads:
        sock.sendall(payload)
        if sock.recv(1024) != b"\x00":
            raise SystemExit(f"unexpected reply to {payload[:30]}")


def timed(fn, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def calls(dev):
    def beam_call():
        r = dev.setBeamAngle(10, 30, 45)
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"setBeamAngle failed: {r}")

    def sync_call():
        for beam_id in range(1, 64, 2):
            r = dev._syncBeamPatternTable(RFMode.TX, beam_id, 2)
            if r.RetCode is not RetCode.OK:
                raise SystemExit(f"beam memory write failed: {r}")

    return beam_call, sync_call


def recorded_device(cpu):
    """A device started up against a simulator in this process, with the command texts of one
    call of each kind recorded there; then the compiled responder takes the simulator's place
    and answers those texts as it did (the device's link connects anew)."""
    sim = BeamformerSim(chains=[ICS], fw="1.2.11", ic_order=list(range(ICS))).start()
    conn, dev = device(sim.host)
    beam_call, sync_call = calls(dev)
    texts = []
    for call in (beam_call, sync_call):
        sim.commands.clear()
        call()
        texts.append(list(sim.commands))
    table = {text: b"\x00" for text in texts[0] + texts[1]}
    responder = take_over(sim.device, table=table, cpu=cpu)
    conn.closeConnection()
    if not conn.initConnection():
        raise SystemExit("cannot connect to the compiled responder")

    def end():
        conn.closeConnection()
        responder.stop()
        sim.stop()

    return responder.host, (beam_call, sync_call), texts, end, dev


def measure(host, beam_call, sync_call, beam_texts, sync_texts, args, dev=None):
    """Medians of each side; with `dev`, also the same calls on an instant link (the device
    core's own work, no exchange) and the kept empty receive, timed alone."""
    beam_texts, sync_texts = wire_texts(beam_texts), wire_texts(sync_texts)
    sock = plain_socket(host)
    older = socket.create_connection((host, 5025))
    older.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    older.settimeout(3)
    sides = {
        "lib_a": beam_call,
        "raw_a": lambda: exchange_texts(sock, beam_texts),
        "old_a": lambda: exchange_texts(older, beam_texts),
        "lib_c": sync_call,
        "raw_c": lambda: exchange_texts(sock, sync_texts),
        "rtt": lambda: exchange_texts(sock, sync_texts[:1]),
        "old_rtt": lambda: exchange_texts(older, sync_texts[:1]),
    }
    core = {"core_a": beam_call, "core_c": sync_call} if dev is not None else {}
    for side in sides.values():  # warm-up
        side()
    times = {name: [] for name in [*sides, *core]}
    kept = []

    def count(name):
        return max(1, args.calls // 10) if name in ("lib_c", "raw_c", "core_c") else args.calls

    for _ in range(args.rounds):
        for name, side in sides.items():
            times[name] += timed(side, count(name))
        if core:
            use_instant_link(dev, True)
            try:
                for name, side in core.items():
                    times[name] += timed(side, count(name))
            finally:
                use_instant_link(dev, False)
            kept.append(empty_recv_cost(sock))
    sock.close()
    older.close()
    m = {name: statistics.median(t) for name, t in times.items()}
    if kept:
        m["kept"] = statistics.median(kept)
    return m


def report(kind, m, beam_texts, sync_texts, cpu):
    print(f"-- {kind} device")
    print(f"(a) setBeamAngle on {ICS * 4} channels, {len(beam_texts)} command(s) per call "
          f"(processor {cpu})")  # fmt: skip
    print(f"    library median:      {m['lib_a'] * 1e6:9.1f} us")
    print(f"    plain socket median: {m['raw_a'] * 1e6:9.1f} us")
    print(f"    ratio:               {m['lib_a'] / m['raw_a']:9.3f}  (goal: at most 1.10)")
    print(f"    older: socket with a time-out {m['old_a'] * 1e6:.1f} us, "
          f"ratio {m['lib_a'] / m['old_a']:.3f}")  # fmt: skip
    if "core_a" in m:
        print_breakdown(m["lib_a"], m["raw_a"], m["core_a"], m["kept"], len(beam_texts), 1.10)
    floor = m["raw_c"]
    first, older = m["rtt"] * len(sync_texts), m["old_rtt"] * len(sync_texts)
    print(f"(c) beam memory, 64 beams of one mode, {len(sync_texts)} round trips")
    print(f"    library median:      {m['lib_c'] * 1e3:9.3f} ms")
    print(f"    plain socket median: {floor * 1e3:9.3f} ms  (the same {len(sync_texts)} texts)")
    print(f"    ratio:               {m['lib_c'] / floor:9.3f}  (goal: within 1.2)")
    print(f"    older: round trips x RTT of the first text {first * 1e3:.3f} ms (RTT "
          f"{m['rtt'] * 1e6:.1f} us), ratio {m['lib_c'] / first:.3f}; the same with a time-out "
          f"(RTT {m['old_rtt'] * 1e6:.1f} us), ratio {m['lib_c'] / older:.3f}")  # fmt: skip
    if "core_c" in m:
        print_breakdown(m["lib_c"], floor, m["core_c"], m["kept"], len(sync_texts), 1.2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=300)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    ap.add_argument("--ics", type=int, default=16)
    args = ap.parse_args()
    global ICS
    ICS = args.ics
    root = tempfile.mkdtemp(prefix="quelvor-bench-")
    os.makedirs(os.path.join(root, "files"))
    os.makedirs(os.path.join(root, "log"))
    _Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
    os.sched_setaffinity(0, {args.cpu})
    compiled_host, compiled_calls, (beam_texts, sync_texts), end_compiled, compiled_dev = (
        recorded_device(args.cpu)
    )

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    sim = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu, ICS), daemon=True)
    sim.start()
    host = ready.get(timeout=30)
    try:
        conn, dev = device(host)
        m = measure(host, *calls(dev), beam_texts, sync_texts, args)
        conn.closeConnection()
    finally:
        stop.set()
        sim.join(timeout=10)
    report("python", m, beam_texts, sync_texts, args.cpu)
    try:
        m = measure(compiled_host, *compiled_calls, beam_texts, sync_texts, args, compiled_dev)
    finally:
        end_compiled()
    report("compiled", m, beam_texts, sync_texts, args.cpu)


if __name__ == "__main__":
    main()
