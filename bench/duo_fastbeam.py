"""The dual-polarisation box's full fast-beam synchronisation side by side with the floor that the
link sets, in the same run, against the simulated box (tests/sim/duo_sim.py, in a process of its
own) and against the compiled responder of bench/floors (which answers the command texts of a
synchronisation recorded against the simulator as the simulator did):

(a) syncFastBeamConfig end to end through Python (the support check on kept versions, the
    external-control guard, the 320 store texts built from the host copy, the storage sequence
    and its 324 exchanges through the device's typed exchange and the TCP link) against a plain
    blocking socket without a time-out that sends the same 324 command texts and reads the same
    replies; goal: at most 1.10 times the plain socket. The device's fixed pauses after the erase
    and the apply (2 s each) are taken out through the library's clock (the private test hook
    _testing.set_time_scale), as the raw side has none.
    Also counted: the version queries a full setFastBeamConfig (512 phase entries, 2 x 64 gain
    entries) puts on the wire; goal: no more than two (firmware at construction, FPGA image at
    the first support check).

All processes are pinned to one processor (--cpu). Medians over --rounds rounds of --calls calls.

    .venv/bin/python bench/duo_fastbeam.py [--rounds 5] [--calls 40] [--cpu N]
"""

import argparse
import multiprocessing
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import Responder, plain_socket  # noqa: E402
from quelvor._native import _testing  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from quelvor.qrndev.arraydual import StrellDuo  # noqa: E402
from quelvor.QRNPublic import RFMode  # noqa: E402
from sim.duo_sim import DuoSim  # noqa: E402


def serve(ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    sim = DuoSim(sn="BENCH").start()
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def device(host):
    conn = _TCPConn(host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the box")
    dev = StrellDuo("BENCH", host, 16, conn)
    # A host copy with some beams of each kind set (every record is sent, changed or not).
    for i in range(0, 512, 7):
        dev.setFastBeamPatternThetaPhi(i, 28000000 + i, i % 30, i % 360)
    for i in range(1, 512, 11):
        dev.setFastBeamPatternAzEl(i, 27000000 + i, (i % 120) - 60, (i % 60) - 30)
    for i in range(0, 64, 3):
        dev.setFastBeamGain(RFMode.TX, i, True, i % 6, 5 - i % 6)
        dev.setFastBeamGain(RFMode.RX, i, i % 2 == 0, 2, 3)
    return conn, dev


def sync_call(dev):
    def call():
        r = dev.syncFastBeamConfig()
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"synchronisation failed: {r}")

    return call


def raw_call(sock, payloads):
    def call():
        for payload in payloads:
            sock.sendall(payload)
            if sock.recv(1024) != b"0\r\n":
                raise SystemExit(f"unexpected reply to {payload[:40]!r}")

    return call


def recorded():
    """The command texts of one synchronisation of the benchmark's host copy, recorded against a
    simulator in this process (stopped before anything is timed)."""
    sim = DuoSim(sn="BENCH").start()
    try:
        conn, dev = device(sim.host)
        sim.clear()
        sync_call(dev)()
        conn.closeConnection()
        return list(sim.commands)
    finally:
        sim.stop()


def measure(host, dev, texts, args):
    payloads = [t.encode() + b"\r\n" for t in texts]
    sock = plain_socket(host)
    sides = {"lib": sync_call(dev), "raw": raw_call(sock, payloads)}
    for side in sides.values():  # warm-up
        side()
    times = {name: [] for name in sides}
    for _ in range(args.rounds):
        for name, side in sides.items():
            for _ in range(args.calls):
                start = time.perf_counter()
                side()
                times[name].append(time.perf_counter() - start)
    sock.close()
    return {name: statistics.median(t) for name, t in times.items()}


def version_queries():
    """The version queries on the wire while a box is made and a full configuration is set."""
    sim = DuoSim(sn="BENCH").start()
    try:
        conn = _TCPConn(sim.host)
        conn.initConnection()
        dev = StrellDuo("BENCH", sim.host, 16, conn)
        data = {
            "phase": {str(i): {"rf_mhz": 26000 + i, "theta": i % 30, "phi": i % 360}
                      for i in range(512)},
            "tx_gain": {i: {"enable": True, "com": i % 6, "ele": 1} for i in range(64)},
            "rx_gain": {i: {"enable": False, "com": 2, "ele": i % 6} for i in range(64)},
        }  # fmt: skip
        if dev.setFastBeamConfig(data).RetCode is not RetCode.OK:
            raise SystemExit("setFastBeamConfig failed")
        conn.closeConnection()
        return [c for c in sim.commands if c in ("FW_VER?", "FPGA_VER?")], len(sim.commands)
    finally:
        sim.stop()


def report(kind, m, count):
    print(f"-- {kind} device: syncFastBeamConfig, {count} exchanges")
    print(f"    library median:      {m['lib'] * 1e3:9.3f} ms")
    print(f"    plain socket median: {m['raw'] * 1e3:9.3f} ms")
    print(f"    ratio:               {m['lib'] / m['raw']:9.3f}  (goal: at most 1.10)")
    print(
        f"    per exchange:        {m['lib'] / count * 1e6:9.2f} / {m['raw'] / count * 1e6:.2f} us"
    )


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=40)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    _testing.set_time_scale(1e-9)  # the box's 2 s after erase and apply: not on the raw side
    queries, total = version_queries()
    texts = recorded()

    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    sim = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    sim.start()
    host = ready.get(timeout=30)
    try:
        conn, dev = device(host)
        m_sim = measure(host, dev, texts, args)
        conn.closeConnection()
    finally:
        stop.set()
        sim.join(timeout=10)
    # The compiled responder answers the versions as the simulator does and each store text with
    # "0"; the device is made against it with the same host copy, so it sends the same texts.
    table = {"FW_VER?": b"1.0.0.3\r\n", "FPGA_VER?": b"0.2.4.4\r\n"}
    table.update({t: b"0\r\n" for t in texts})
    with Responder(table=table, cpu=args.cpu) as responder:
        conn, dev = device(responder.host)
        m_compiled = measure(responder.host, dev, texts, args)
        conn.closeConnection()
    _testing.set_time_scale(1.0)
    print(f"(processor {args.cpu}; medians of {args.rounds} x {args.calls} calls)")
    report("python simulator", m_sim, len(texts))
    report("compiled responder", m_compiled, len(texts))
    print(f"-- version queries on the wire for construction and a full setFastBeamConfig "
          f"({total} commands): {len(queries)} {queries}  (goal: at most 2)")  # fmt: skip


if __name__ == "__main__":
    main()
