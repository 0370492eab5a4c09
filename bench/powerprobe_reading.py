"""A power reading of the power detector, end to end through Python: PD.getPowerValue(28) over
the library's serial connection on a pseudo-terminal, side by side with the floor of a serial
link in the same run: a plain loop on the same pseudo-terminal (os.write of the same command
text, os.read until the line feed of the reply, bytes only), and the same loop with the 0.01 s
pause the link keeps between a command and the read of its reply (the device base's default
pause, which every reading waits: the floor of the same exchange).

The detector is first the simulator of the tests (sim.powerprobe_sim served by the shared
pseudo-terminal transport, in a process of its own), then the compiled responder of
bench/floors replaying the same answers (the detector's commands carry no line end, so the
responder runs a script: each exchange waits for exactly the command's bytes). Both loops
alternate in rounds, so that load on the machine hits both alike, and every process is pinned to
one processor (--cpu).

Prints, per device, the median time of each side per reading and the ratios (library / plain
loop, library / paused loop), and the same for the fastest tenth of the readings; the goal
against the simulator is a median ratio of at most 1.2 against the plain loop.

    .venv/bin/python bench/powerprobe_reading.py [--rounds 30] [--calls 50] [--cpu N]
"""

import argparse
import json
import multiprocessing
import os
import statistics
import sys
import tempfile
import termios
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from floors import cpu_arg  # noqa: E402
from floors.devices import serve_stream  # noqa: E402
from quelvor.commonkit import RetCode  # noqa: E402
from quelvor.linkhub import _ComPortConn  # noqa: E402
from quelvor.qrndev.powerprobe import PD  # noqa: E402
from sim.powerprobe_sim import PowerDetectorSim, calibration  # noqa: E402

SN = "PD-00000001"
FREQ = 28
DBM = -17.4
CAL = {"28GHz": calibration(-36, 40.46, -5, 936.36)}


def command(cmd_id, arg):
    return json.dumps({"CmdId": cmd_id, "Data": [arg]}).encode()


READ = command(5, FREQ)
# The pause the link keeps between a command and the read of its reply (the device base's
# default), which every reading of the library waits.
PAUSE = 0.01


def simulator(folder, ready, stop, cpu):
    """The simulated detector on a pseudo-terminal named in `folder`, until `stop` is set."""
    from sim.pty_device import PtyDevice

    os.sched_setaffinity(0, {cpu})
    sim = PowerDetectorSim(sn=SN)
    sim.connect_source(FREQ, DBM)
    dev = PtyDevice(folder, "ttyPD0", model=sim)
    ready.set()
    stop.wait()
    dev.close()


def library_round(pd, calls):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        r = pd.getPowerValue(FREQ)
        times.append(time.perf_counter() - start)
        if r.RetCode is not RetCode.OK or r.RetData != DBM:
            raise SystemExit(f"unexpected result: {r}")
    return times


def plain_round(fd, calls, reply, pause=0.0):
    """The plain loop; with a pause, the one the link keeps between a command and the read of
    its reply (the device base's default 0.01 s), as the library must: the floor of the same
    exchange, pause included."""
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        os.write(fd, READ)
        if pause:
            time.sleep(pause)
        data = os.read(fd, 4096)
        while not data.endswith(b"\n"):
            data += os.read(fd, 4096)
        times.append(time.perf_counter() - start)
        if data != reply:
            raise SystemExit(f"unexpected reply: {data!r}")
    return times


def measure(port, args, reply=None):
    """Both sides on one port; the detector's reply to READ is learnt from the plain side's
    first exchange when not given."""
    conn = _ComPortConn(port)
    if not conn.initConnection():
        raise SystemExit("cannot open the port")
    pd = PD(SN, port, 40, conn)
    if pd._instanceInit().RetCode is not RetCode.OK:
        raise SystemExit("the detector refused its initialisation")
    if pd.setCaliConfig(CAL).RetCode is not RetCode.OK:
        raise SystemExit("the detector refused its calibration")
    fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd, termios.TCSANOW)
    if reply is None:
        os.write(fd, READ)
        reply = os.read(fd, 4096)
        while not reply.endswith(b"\n"):
            reply += os.read(fd, 4096)
    library, plain, paused = [], [], []
    library_round(pd, 20)
    plain_round(fd, 20, reply)
    plain_round(fd, 20, reply, PAUSE)
    for _ in range(args.rounds):
        library += library_round(pd, args.calls)
        plain += plain_round(fd, args.calls, reply)
        paused += plain_round(fd, args.calls, reply, PAUSE)
    conn.closeConnection()
    os.close(fd)
    return library, plain, paused, reply


def tenth(times):
    return statistics.quantiles(times, n=10)[0]


def report(kind, library, plain, paused):
    lib, raw = statistics.median(library), statistics.median(plain)
    slept = statistics.median(paused)
    print(f"-- {kind} device: readings per side: {len(library)}")
    print(f"PD.getPowerValue median:           {lib * 1e6:9.1f} us")
    print(f"plain os.read loop median:          {raw * 1e6:9.1f} us")
    print(f"ratio (library / plain loop):       {lib / raw:9.3f}")
    print(f"plain loop with the 0.01 s pause:   {slept * 1e6:9.1f} us")
    print(f"ratio (library / paused loop):      {lib / slept:9.3f}")
    # The pseudo-terminal hands data over through a kernel worker, whose wake-up is late at
    # times on a loaded machine; the fastest tenth shows the two sides without those delays.
    lib, raw = tenth(library), tenth(plain)
    print(
        f"fastest tenth: library {lib * 1e6:.1f} us, plain {raw * 1e6:.1f} us, ratio {lib / raw:.3f}"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--calls", type=int, default=50)
    parser.add_argument("--cpu", type=cpu_arg, default="quiet")
    args = parser.parse_args()
    os.sched_setaffinity(0, {args.cpu})

    with tempfile.TemporaryDirectory() as folder:
        ready, stop = multiprocessing.Event(), multiprocessing.Event()
        proc = multiprocessing.Process(
            target=simulator, args=(folder, ready, stop, args.cpu), daemon=True
        )
        proc.start()
        try:
            if not ready.wait(10):
                raise SystemExit("the simulator did not start")
            library, plain, paused, reply = measure(os.path.join(folder, "ttyPD0"), args)
            report("simulated", library, plain, paused)
        finally:
            stop.set()
            proc.join(timeout=5)

    # The compiled responder answers the same exchanges, in the order the run makes them.
    ok = json.dumps({"RetCode": 0, "RetMsg": "OK", "RetData": [0]}).encode() + b"\n"
    readings = 3 * (20 + args.rounds * args.calls)
    script = [(command(0, ""), ok), (command(6, CAL), ok)] + [(READ, reply)] * readings
    master, slave = os.openpty()
    tty.setraw(slave, termios.TCSANOW)
    responder = serve_stream(master, cpu=args.cpu, script=script)
    try:
        library, plain, paused, _ = measure(os.ttyname(slave), args, reply)
        report("compiled", library, plain, paused)
    finally:
        responder.stop()
        os.close(master)
        os.close(slave)


if __name__ == "__main__":
    main()
