"""The beamformer device against the simulated box, side by side with the floor that the link
sets, in the same run:

(a) setBeamAngle end to end through Python (checks, angle-to-phase matrix, conversion into
    steps with the calibration table, the chain command through the device base and the TCP
    link) against a plain socket that sends the same command texts and reads the same replies;
    goal: at most 1.10 times the plain socket.
(b) is bench/beam_core.py.
(c) writing all 64 beams of one RF mode into the beam memory (_syncBeamPatternTable over
    beam ids 1, 3, ..., 63) against the number of round trips times the round trip measured
    with the plain socket; goal: within 1.2 times.

The device is the synthetic box of the benchmarks (--ics ICs of 4 channels on one chain, 16 by
default: 64 channels) with the synthetic calibration table and a fixed kit held in C++ (the
private hook _testing.install_bench_tables), and the library's own beam store on a temporary
folder, so the figures show the device core and its binding, not tables kept in Python. The simulator runs in a
process of its own; both processes are pinned to one processor.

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

from quelvor._native._testing import install_bench_tables  # noqa: E402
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


def exchange_texts(sock, texts):
    for text in texts:
        sock.sendall(text.encode() + b"\r\n")
        if sock.recv(1024) != b"\x00":
            raise SystemExit(f"unexpected reply to {text[:30]}")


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


def recorded_texts():
    """The command texts of one call of each kind, recorded by a simulator in this process;
    the plain socket replays them."""
    sim = BeamformerSim(chains=[ICS], fw="1.2.11", ic_order=list(range(ICS))).start()
    try:
        conn, dev = device(sim.host)
        beam_call, sync_call = calls(dev)
        texts = []
        for call in (beam_call, sync_call):
            sim.commands.clear()
            call()
            texts.append(list(sim.commands))
        conn.closeConnection()
        return texts
    finally:
        sim.stop()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=300)
    ap.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)))
    ap.add_argument("--ics", type=int, default=16)
    args = ap.parse_args()
    global ICS
    ICS = args.ics
    root = tempfile.mkdtemp(prefix="quelvor-bench-")
    os.makedirs(os.path.join(root, "files"))
    os.makedirs(os.path.join(root, "log"))
    _Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
    beam_texts, sync_texts = recorded_texts()
    os.sched_setaffinity(0, {args.cpu})

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    sim = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu, ICS), daemon=True)
    sim.start()
    host = ready.get(timeout=30)
    try:
        conn, dev = device(host)
        beam_call, sync_call = calls(dev)
        sock = socket.create_connection((host, 5025))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.settimeout(3)
        lib_a, raw_a, lib_c, rtt = [], [], [], []
        beam_call()  # warm-up
        exchange_texts(sock, beam_texts)
        for _ in range(args.rounds):
            lib_a += timed(beam_call, args.calls)
            raw_a += timed(lambda: exchange_texts(sock, beam_texts), args.calls)
            lib_c += timed(sync_call, max(1, args.calls // 30))
            rtt += timed(lambda: exchange_texts(sock, sync_texts[:1]), args.calls)
        sock.close()
        conn.closeConnection()
    finally:
        stop.set()
        sim.join(timeout=10)

    a_lib, a_raw = statistics.median(lib_a), statistics.median(raw_a)
    c_lib, c_rtt = statistics.median(lib_c), statistics.median(rtt)
    floor = c_rtt * len(sync_texts)
    print(
        f"(a) setBeamAngle on {ICS * 4} channels, {len(beam_texts)} command(s) per call (processor {args.cpu})"
    )
    print(f"    library median:      {a_lib * 1e6:9.1f} us")
    print(f"    plain socket median: {a_raw * 1e6:9.1f} us")
    print(f"    ratio:               {a_lib / a_raw:9.3f}  (goal: at most 1.10)")
    print(f"(c) beam memory, 64 beams of one mode, {len(sync_texts)} round trips")
    print(f"    library median:      {c_lib * 1e3:9.3f} ms")
    print(f"    round trips x RTT:   {floor * 1e3:9.3f} ms  (RTT {c_rtt * 1e6:.1f} us)")
    print(f"    ratio:               {c_lib / floor:9.3f}  (goal: within 1.2)")


if __name__ == "__main__":
    main()
