"""The multi-panel cell side by side with the floor that the link sets, in one run, against the
simulated cell (tests/sim/quadpanel_sim.py, in a process of its own) and against the compiled
responder of bench/floors (which takes the simulator's place after start-up and answers the
recorded command texts as it did):

(a) the evaluation board's getOperatingStatus end to end through Python ("STAT:OPER?", the
    16-integer reply parsed into the status record);
(b) the slot cell's setBeamAngle end to end through Python (argument checks, slot mask,
    "SETBEAM 3,30,0,0,3" and its integer reply);

each against a plain blocking socket without a time-out (bench/floors) that sends the same
command text and reads the same reply; goal: at most 1.10 times the plain socket. All processes
are pinned to one processor; the figures are medians over all rounds. Against the compiled
responder the benchmark also prints where the library's time beyond the floor goes: the same
call on an instant link that answers the recorded reply without a socket (the device core and
its binding alone), and the one system call the link keeps before each command (a non-blocking
receive that drops stale bytes), timed alone.

    .venv/bin/python bench/quadpanel_device.py [--rounds 5] [--calls 2000]
"""

import argparse
import multiprocessing
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import empty_recv_cost, plain_socket, print_breakdown, take_over  # noqa: E402
from quelvor._native._testing import use_instant_link  # noqa: E402
from quelvor.linkhub import _TCPConn  # noqa: E402
from quelvor.qrndev.quadpanel import QuinselCellEvb, QuinselCellXelt  # noqa: E402
from quelvor.QRNPublic import POL, CellRFMode, RetCode  # noqa: E402
from sim.quadpanel_sim import DEV_TYPES, QuinselSim  # noqa: E402

KINDS = {"evb": QuinselCellEvb, "xelt": QuinselCellXelt}


def serve(kind, ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    sim = QuinselSim(kind=kind, fw="1.2.11").start()
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def device(kind, host):
    conn = _TCPConn(host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the simulator")
    dev = KINDS[kind]("BENCH", host, DEV_TYPES[kind], conn)
    if dev._instanceInit().RetCode is not RetCode.OK:
        raise SystemExit("start-up failed")
    return conn, dev


def call_of(kind, dev):
    if kind == "evb":

        def status():
            r = dev.getOperatingStatus()
            if r.RetCode is not RetCode.OK:
                raise SystemExit(f"getOperatingStatus failed: {r}")

        return status

    def beam():
        r = dev.setBeamAngle(3, 30, 0, CellRFMode.TX, POL.HORIZON, [1, 2])
        if r.RetCode is not RetCode.OK:
            raise SystemExit(f"setBeamAngle failed: {r}")

    return beam


def raw_call(sock, payload, reply):
    def call():
        sock.sendall(payload)
        if sock.recv(1024) != reply:
            raise SystemExit(f"unexpected reply to {payload!r}")

    return call


def timed(fn, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def measure(lib, raw, args, core=None, sock=None):
    """Medians of the library and the plain socket; with `core` (a function that puts the
    device on the instant link, True, or back, False), also the call on the instant link, and
    the kept receive timed alone on `sock`."""
    lib(), raw()  # warm-up
    times = {"lib": [], "raw": []}
    if core:
        times.update(core=[], kept=[])
    for _ in range(args.rounds):
        times["lib"] += timed(lib, args.calls)
        times["raw"] += timed(raw, args.calls)
        if core:
            core(True)
            try:
                times["core"] += timed(lib, args.calls)
            finally:
                core(False)
            times["kept"].append(empty_recv_cost(sock))
    return {k: statistics.median(v) for k, v in times.items()}


def recorded(kind, cpu):
    """The device against a simulator in this process, the texts and replies of one call
    recorded; then the compiled responder takes the simulator's place and answers them."""
    sim = QuinselSim(kind=kind, fw="1.2.11").start()
    conn, dev = device(kind, sim.host)
    call = call_of(kind, dev)
    sim.commands.clear()
    call()
    (text,) = sim.commands
    reply = sim.handle((text + "\r\n").encode())
    responder = take_over(sim.device, table={text: reply}, cpu=cpu)
    conn.closeConnection()
    if not conn.initConnection():
        raise SystemExit("cannot connect to the compiled responder")

    def end():
        conn.closeConnection()
        responder.stop()
        sim.stop()

    def core(on):
        use_instant_link(dev, on, reply.decode().strip())

    return responder.host, call, text, reply, end, core


def report(label, what, text, m):
    print(f"-- {label}: {what} ('{text}')")
    print(f"    library median:      {m['lib'] * 1e6:9.1f} us")
    print(f"    plain socket median: {m['raw'] * 1e6:9.1f} us")
    print(f"    ratio:               {m['lib'] / m['raw']:9.3f}  (goal: at most 1.10)")
    if "core" in m:
        print_breakdown(m["lib"], m["raw"], m["core"], m["kept"], 1, 1.10)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    os.sched_setaffinity(0, {args.cpu})
    what = {"evb": "(a) getOperatingStatus", "xelt": "(b) slot cell setBeamAngle"}
    for kind in ("evb", "xelt"):
        host, call, text, reply, end, core = recorded(kind, args.cpu)
        try:
            sock = plain_socket(host)
            raw = raw_call(sock, (text + "\r\n").encode(), reply)
            compiled = measure(call, raw, args, core, sock)
            sock.close()
        finally:
            end()
        ready, stop = multiprocessing.Queue(), multiprocessing.Event()
        proc = multiprocessing.Process(
            target=serve, args=(kind, ready, stop, args.cpu), daemon=True
        )
        proc.start()
        host = ready.get(timeout=30)
        try:
            conn, dev = device(kind, host)
            sock = plain_socket(host)
            python = measure(
                call_of(kind, dev), raw_call(sock, (text + "\r\n").encode(), reply), args
            )
            sock.close()
            conn.closeConnection()
        finally:
            stop.set()
            proc.join(timeout=10)
        report("python simulator", what[kind], text, python)
        report("compiled responder", what[kind], text, compiled)


if __name__ == "__main__":
    main()
