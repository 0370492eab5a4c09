"""The converters' device paths side by side with their floors, in the same run:

(a) a query of the USB converter module end to end through Python (Pikar.getUDFreq: the query
    frame written through the USB-to-SPI connection, the read request, the 4-byte reply checked
    and decoded into the frequency map) against the same two transfers made on the fake bridge
    library by a compiled C loop (bench/floors/usb_query.c: the same frames, the
    acknowledgements checked, the reply's integer read), each query timed in C; goal: at most
    1.2 times. The fake bridge is the library the tests load (tests/sim/fake_ft4222.c), with the
    module's model answering; both sides call the same loaded copy in this process, and both
    pay its own work per transfer (a lock, and a line of its journal). The link's own pause
    before each transfer (0.01 s, a wait the module's protocol asks for) is scaled to nothing
    for both (the tests' time scale), so the figures show the work, not the wait. The older
    floor is printed as well, labelled: the same two transfers through ctypes from Python.
(b) the converter box's getUDState (one UDGETSTATE and its state text, read and kept) against
    the simulated box (in a process of its own) and against the compiled responder of
    bench/floors (taking the simulator's place after start-up), each next to the raw exchange
    of the same command text over a plain blocking socket without a time-out; goal: at most
    1.10 times.

Every process is pinned to one processor; each figure is the median over the rounds. For where
the time goes, each part also prints the library's link alone: the same command through the
connection's sendCmd from Python, without the device class.

    .venv/bin/python bench/converter_device.py [--rounds 5] [--calls 2000] [--cpu N]
"""

import argparse
import ctypes
import multiprocessing
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from floors import build, cpu_arg  # noqa: E402
from floors.devices import exchange, plain_socket, take_over  # noqa: E402
from quelvor._native import _testing  # noqa: E402
from quelvor.commonkit import RetCode, _Utils  # noqa: E402
from quelvor.commonkit import _RspType as RspType  # noqa: E402
from quelvor.linkhub import _TCPConn, _USBConn  # noqa: E402
from quelvor.qrndev.freqcase import Wendle  # noqa: E402
from quelvor.qrndev.freqmodule import Pikar  # noqa: E402
from quelvor.QRNPublic import QRNDevType  # noqa: E402
from sim.converter_sim import ConverterSim  # noqa: E402
from sim.fake_ft4222 import LIBRARY_ENV, FakeBridge, fake_library_path  # noqa: E402
from sim.pikar_model import PikarModule  # noqa: E402

STATE = b"UDGETSTATE\n"
STATE_REPLY = b"1100000110\r\n"


def timed(fn, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return times


def medians(sides, rounds, calls, self_timed=None):
    """Median seconds of each side over the rounds; `self_timed` sides take a number of calls
    and give the seconds of each (timed on their own, in C)."""
    self_timed = self_timed or {}
    for side in sides.values():  # warm-up
        for _ in range(max(1, calls // 10)):
            side()
    for side in self_timed.values():
        side(max(1, calls // 10))
    times = {name: [] for name in [*sides, *self_timed]}
    for _ in range(rounds):
        for name, side in sides.items():
            times[name] += timed(side, calls)
        for name, side in self_timed.items():
            times[name] += side(calls)
    return {name: statistics.median(t) for name, t in times.items()}


# ---- (a) the USB module ---------------------------------------------------------------------


def usb_module(args):
    path = fake_library_path()
    os.environ[LIBRARY_ENV] = path
    bridge = FakeBridge(path)
    bridge.reset()
    module = PikarModule(serial="BENCH").attach(bridge)
    _testing.set_time_scale(1e-9)
    conn = _USBConn(module.sn_text)
    if not conn.initConnection():
        raise SystemExit("cannot open the fake bridge")
    dev = Pikar(module.sn_text, "17", QRNDevType.DEV_PIKAR_USB.value, conn)
    expected = {"UDFreq": module.freq, "RFFreq": 0, "IFFreq": 0}
    if dev.getUDFreq().RetData != expected:
        raise SystemExit("unexpected frequency reply")

    lib = bridge.lib  # the same loaded copy the library calls, its functions typed
    transfer = lib.qvb_spi_single_read_write
    handle = ctypes.c_void_p()
    if lib.qvb_open_by_serial(module.serial.encode(), ctypes.byref(handle)) != 0:
        raise SystemExit("cannot open the bridge through ctypes")
    lib.qvb_spi_master_init(handle, 1, 4, 0, 0, 0)
    write, read = b"\x00\x11", b"\x00\x2f" + bytes(8)
    rx_write, rx_read = ctypes.create_string_buffer(2), ctypes.create_string_buffer(10)
    received = ctypes.c_size_t()

    def raw():
        transfer(handle, write, rx_write, 2, ctypes.byref(received), 1)
        transfer(handle, read, rx_read, 10, ctypes.byref(received), 1)
        return int.from_bytes(rx_read.raw[6:10], "little")

    if raw() != module.freq:
        raise SystemExit("unexpected raw reply")

    loop = ctypes.CDLL(build("usb_query.c", shared=True))
    loop.usb_queries.restype = ctypes.c_int64
    loop.usb_queries.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int,
                                 ctypes.POINTER(ctypes.c_double)]  # fmt: skip
    transfer_address = ctypes.cast(transfer, ctypes.c_void_p)
    seconds = (ctypes.c_double * args.calls)()

    def compiled(calls):
        """The seconds of each of `calls` queries made by the C loop."""
        if loop.usb_queries(transfer_address, handle, calls, seconds) != module.freq:
            raise SystemExit("unexpected reply in the compiled loop")
        return list(seconds[:calls])

    def lib_call():
        if dev.getUDFreq().RetCode is not RetCode.OK:
            raise SystemExit("query failed")

    query = b"\x00\x11" + bytes(4)

    def link_call():
        if conn.sendCmd(query, RspType.RSP_LIST, 0.01).RetCode is not RetCode.OK:
            raise SystemExit("link failed")

    try:
        m = medians({"lib": lib_call, "link": link_call, "old": raw}, args.rounds, args.calls,
                    {"floor": compiled})  # fmt: skip
    finally:
        conn.closeConnection()
        _testing.set_time_scale(1.0)
    print(f"(a) USB module query, getUDFreq: 2 transfers per query (processor {args.cpu})")
    print(f"    library median:          {m['lib'] * 1e6:8.2f} us")
    print(f"    C loop on the fake bridge:{m['floor'] * 1e6:8.2f} us")
    print(f"    ratio:                   {m['lib'] / m['floor']:8.3f}  (goal: at most 1.2)")
    print(f"    the link alone:          {m['link'] * 1e6:8.2f} us, "
          f"ratio {m['link'] / m['floor']:.3f}")  # fmt: skip
    print(f"    older: ctypes on the fake bridge {m['old'] * 1e6:.2f} us, "
          f"ratio {m['lib'] / m['old']:.3f}")  # fmt: skip


# ---- (b) the converter box ------------------------------------------------------------------


def serve(ready, stop, cpu):
    os.sched_setaffinity(0, {cpu})
    sim = ConverterSim(kind="box", sn="BENCH-BOX", fw="3.1.0", discovery=False).start()
    ready.put(sim.host)
    stop.wait()
    sim.stop()


def box(host):
    conn = _TCPConn(host)
    if not conn.initConnection():
        raise SystemExit("cannot connect to the box")
    dev = Wendle("BENCH-BOX", host, QRNDevType.DEV_UD_00E.value, conn)
    return conn, dev


def box_sides(host, conn, dev):
    sock = plain_socket(host)

    def link_call():
        if conn.sendCmd("UDGETSTATE\n", RspType.RSP_STRING).RetCode is not RetCode.OK:
            raise SystemExit("link failed")

    def lib_call():
        if dev.getUDState().RetCode is not RetCode.OK:
            raise SystemExit("state read failed")

    def raw():
        if exchange(sock, STATE) != STATE_REPLY:
            raise SystemExit("unexpected state text")

    return sock, {"lib": lib_call, "link": link_call, "raw": raw}


def report_box(kind, m, cpu):
    print(f"(b) converter box getUDState, {kind} device (processor {cpu})")
    print(f"    library median:      {m['lib'] * 1e6:8.2f} us")
    print(f"    plain socket median: {m['raw'] * 1e6:8.2f} us")
    print(f"    ratio:               {m['lib'] / m['raw']:8.3f}  (goal: at most 1.10)")
    print(f"    the link alone:      {m['link'] * 1e6:8.2f} us, ratio {m['link'] / m['raw']:.3f}")


def converter_box(args):
    ready, stop = multiprocessing.Queue(), multiprocessing.Event()
    proc = multiprocessing.Process(target=serve, args=(ready, stop, args.cpu), daemon=True)
    proc.start()
    host = ready.get(timeout=30)
    try:
        conn, dev = box(host)
        sock, sides = box_sides(host, conn, dev)
        m = medians(sides, args.rounds, args.calls)
        sock.close()
        conn.closeConnection()
    finally:
        stop.set()
        proc.join(timeout=10)
    report_box("simulated", m, args.cpu)

    # The compiled responder takes over after the box was made against the simulator.
    sim = ConverterSim(kind="box", sn="BENCH-BOX", fw="3.1.0", discovery=False).start()
    conn, dev = box(sim.host)
    responder = take_over(sim.device, table={"UDGETSTATE": STATE_REPLY}, cpu=args.cpu)
    try:
        conn.closeConnection()
        if not conn.initConnection():
            raise SystemExit("cannot connect to the compiled responder")
        sock, sides = box_sides(responder.host, conn, dev)
        m = medians(sides, args.rounds, args.calls)
        sock.close()
        conn.closeConnection()
    finally:
        responder.stop()
        sim.stop()
    report_box("compiled", m, args.cpu)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = ap.parse_args()
    root = tempfile.mkdtemp(prefix="quelvor-bench-")
    for sub in ("files", "log"):
        os.makedirs(os.path.join(root, sub))
    _Utils._initRoot(root, os.path.join(root, "files"), os.path.join(root, "log"))
    os.sched_setaffinity(0, {args.cpu})
    usb_module(args)
    converter_box(args)


if __name__ == "__main__":
    main()
