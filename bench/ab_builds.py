"""Two builds of the library side by side, in alternating rounds, on one call (`--call`):
  status    the evaluation board's getOperatingStatus ("STAT:OPER?", the 16-integer reply parsed
            into the status record) on the instant link (no socket: the device core and its
            binding alone, the "device core alone" of bench/quadpanel_device.py); the default
  py-space  the test hook `is_py_space(32)`, the cheapest bound call with an argument (what
            every bound call pays around its own work: its call entry and the binding
            library's argument matching), timed in runs of 100 calls, as one call is shorter
            than a reading of the clock
  cali-*    a calibration file's parse (`CalibrationTableManager.parse`), one parse a call, of
            a file the parent writes once for both builds: 1 MiB (`cali-lf`) or 16 MiB
            (`cali-lf-16`) of empty lines ended by LF, 1 MiB of lone CRs (`cali-cr`), or the
            first 1 MiB of the table of bench/cali_parse.py cut at a line end, its lines ended
            by LF (`cali-table-lf`) or CR LF (`cali-table-crlf`); with `--calls` of a few
Build A is the floor that build B is measured against.

A build is given as a folder that holds the `quelvor` package (a site-packages folder, a
`pip install --target` folder, a CMake build's `python` folder), which goes first on the
child's PYTHONPATH under this interpreter, or as a virtual environment (a folder with
bin/python), whose own interpreter runs the child. For the status call the device starts up
against this checkout's simulator (tests/sim), then moves onto the instant link; the simulator
has stopped and its threads have ended before anything is timed.

Each round starts a new child interpreter for each build (new addresses for the heap, the stack
and the libraries, so a cost that hangs on where things happen to lie shows as a spread over the
rounds) and lets the two alternate `--batches` times, `--calls` calls a batch, the first side
swapping from batch to batch and from round to round; a child times its calls one by one and
answers their median, a round takes each side's median over its batches. A busy spell of the
machine slows both sides of a round alike. All processes are pinned to one processor. The
benchmark prints each build's median over the rounds with their spread, the ratio B / A, the
median of the rounds' own ratios, and in how many rounds each side was the slower one. Give the
same build twice to see the noise (the ratio near 1, the rounds split about evenly).

    .venv/bin/python bench/ab_builds.py A B [--call status] [--rounds 40] [--batches 10]
                                            [--calls 2000]
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests")


def status_call():
    """The evaluation board's getOperatingStatus on the instant link, once the device has
    started up against the simulator and the simulator has stopped."""
    sys.path.insert(0, TESTS)
    from quelvor._native._testing import use_instant_link
    from quelvor.linkhub import _TCPConn
    from quelvor.qrndev.quadpanel import QuinselCellEvb
    from quelvor.QRNPublic import RetCode
    from sim.quadpanel_sim import DEV_TYPES, QuinselSim

    sim = QuinselSim(kind="evb", fw="1.2.11").start()
    try:
        conn = _TCPConn(sim.host)
        if not conn.initConnection():
            raise SystemExit("cannot connect to the simulator")
        dev = QuinselCellEvb("BENCH", sim.host, DEV_TYPES["evb"], conn)
        if dev._instanceInit().RetCode is not RetCode.OK:
            raise SystemExit("start-up failed")
        sim.commands.clear()
        expected = dev.getOperatingStatus()
        (text,) = sim.commands
        reply = sim.handle((text + "\r\n").encode()).decode().strip()
        use_instant_link(dev, True, reply)
        conn.closeConnection()
    finally:
        sim.stop()
    # The simulator's threads end after their Python side: none of them is running while the
    # calls are timed.
    tasks = "/proc/self/task"
    deadline = time.monotonic() + 5
    while os.path.isdir(tasks) and len(os.listdir(tasks)) > 1 and time.monotonic() < deadline:
        time.sleep(0.001)

    status = dev.getOperatingStatus
    r = status()
    if r.RetCode is not RetCode.OK or str(r.RetData) != str(expected.RetData):
        raise SystemExit(f"getOperatingStatus on the instant link: {r}")
    return status, 1


def py_space_call():
    """100 calls of is_py_space(32), timed as one."""
    from quelvor._native._testing import is_py_space

    if is_py_space(32) is not True:
        raise SystemExit("is_py_space(32) is not True")
    runs = range(100)

    def hundred():
        for _ in runs:
            is_py_space(32)

    return hundred, 100


CALI_SN = "D2230E013-28"
MIB = 1 << 20


def cali_data(which):
    """The calibration file of the call `which` (written by the parent, once)."""
    if which == "cali-lf":
        return b"\n" * MIB
    if which == "cali-lf-16":
        return b"\n" * (16 * MIB)
    if which == "cali-cr":
        return b"\r" * MIB
    import tempfile

    sys.path.insert(0, HERE)
    import cali_parse

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "table.csv")
        cali_parse.generate(path)
        with open(path, "rb") as f:
            head = f.read(MIB)
    head = head[: head.rindex(b"\n") + 1]
    return head if which == "cali-table-lf" else head.replace(b"\n", b"\r\n")


def cali_call(folder):
    """One parse of the file in `folder` (a table cut short or of empty lines is a broken
    table: its error line is not logged)."""
    import logging

    from quelvor.commonkit import _Utils
    from quelvor.qrndev.calibstore import CalibrationTableManager

    logging.disable(logging.ERROR)
    _Utils._initRoot(folder, folder, folder)
    manager = CalibrationTableManager(CALI_SN, 28, lambda: (4, 4, 4))
    if not manager._searchCaliFile():
        raise SystemExit(f"no calibration file in {folder}")

    def parse():
        manager.parse(28)

    return parse, 1


CALLS = {"status": status_call, "py-space": py_space_call}
CALI_CALLS = ("cali-lf", "cali-lf-16", "cali-cr", "cali-table-lf", "cali-table-crlf")


def child(which, folder):
    """Runs in the child interpreter: makes the call `which` ready, says "ready" with the
    package's place, then for each line N on its input times N calls one by one and answers
    their median in seconds (a call's share of a timed run of several); ends at the end of its
    input."""
    import quelvor

    call, per_run = cali_call(folder) if which in CALI_CALLS else CALLS[which]()
    for _ in range(3 if which in CALI_CALLS else 2000):  # warm-up
        call()
    print("ready", quelvor.__file__, flush=True)
    clock = time.perf_counter
    for line in sys.stdin:
        times = []
        for _ in range(int(line)):
            start = clock()
            call()
            times.append(clock() - start)
        print(statistics.median(times) / per_run, flush=True)


def command_of(build):
    """The interpreter and environment that run a child of `build`; SystemExit for a folder
    that is neither form."""
    build = os.path.abspath(build)
    env = dict(os.environ)
    python = os.path.join(build, "bin", "python")
    if os.path.exists(python):
        env.pop("PYTHONPATH", None)
        return [python], env
    if os.path.exists(os.path.join(build, "quelvor", "__init__.py")):
        env["PYTHONPATH"] = build
        return [sys.executable], env
    raise SystemExit(f"{build}: neither a virtual environment nor a folder holding quelvor")


class Child:
    """A child interpreter running one build's calls on request."""

    def __init__(self, build, call, folder):
        cmd, env = command_of(build)
        self.build = build
        self.proc = subprocess.Popen(
            [*cmd, os.path.abspath(__file__), "--child", "--call", call, "--folder", folder],
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.package = self._line().removeprefix("ready ")

    def _line(self):
        line = self.proc.stdout.readline()
        if not line:
            self.proc.wait()
            raise SystemExit(
                f"the child of {self.build} failed (exit status {self.proc.returncode})"
            )
        return line.strip()

    def median(self, calls):
        self.proc.stdin.write(f"{calls}\n")
        self.proc.stdin.flush()
        return float(self._line())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def one_round(builds, args, first):
    """Both builds' children, started anew, alternating `--batches` batches of `--calls`
    calls (the first build given by `first`); each side's median over its batches."""
    children = {side: Child(build, args.call, args.folder) for side, build in builds.items()}
    try:
        got = {side: [] for side in builds}
        order = [first, "B" if first == "A" else "A"]
        for _ in range(args.batches):
            for side in order:
                got[side].append(children[side].median(args.calls))
            order.reverse()
        return {side: statistics.median(v) for side, v in got.items()}, children
    finally:
        for c in children.values():
            c.close()


def spread(values):
    return f"[{min(values) * 1e6:.3f} to {max(values) * 1e6:.3f}]"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("a", nargs="?", help="build A: a folder holding quelvor, or a venv")
    ap.add_argument("b", nargs="?", help="build B, the same forms")
    ap.add_argument("--rounds", type=int, default=40)
    ap.add_argument("--batches", type=int, default=10)
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--cpu", default="quiet", help='a processor number, or "quiet" (idlest)')
    ap.add_argument("--call", choices=[*CALLS, *CALI_CALLS], default="status")
    ap.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    ap.add_argument("--folder", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.call, args.folder)
        return
    if not (args.a and args.b):
        ap.error("two builds are needed")
    sys.path.insert(0, HERE)
    from floors import cpu_arg

    cpu = cpu_arg(args.cpu)
    os.sched_setaffinity(0, {cpu})  # the children inherit it
    builds = {"A": args.a, "B": args.b}
    for build in builds.values():
        command_of(build)  # both refused before anything runs
    if args.call in CALI_CALLS:
        import tempfile

        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, f"{CALI_SN}_28GHz.csv"), "wb") as f:
                f.write(cali_data(args.call))
            args.folder = folder
            compare(builds, args, cpu)
    else:
        compare(builds, args, cpu)


def compare(builds, args, cpu):
    """The rounds of the two builds and what they show."""
    medians = {"A": [], "B": []}
    slower = {"A": 0, "B": 0, "neither": 0}
    for n in range(args.rounds):
        got, children = one_round(builds, args, "A" if n % 2 == 0 else "B")
        if n == 0:
            for side in builds:
                print(f"{side}: {children[side].package}")
        for side in builds:
            medians[side].append(got[side])
        a, b = got["A"], got["B"]
        slower["B" if b > a else "A" if a > b else "neither"] += 1
    a, b = statistics.median(medians["A"]), statistics.median(medians["B"])
    what = {"status": "getOperatingStatus on the instant link", "py-space": "is_py_space(32)"}
    what.update({c: f"calibration parse ({c})" for c in CALI_CALLS})
    print(f"-- {what[args.call]}, processor {cpu}: {args.rounds} rounds,")
    print(f"   each {args.batches} batches of {args.calls} calls a build, alternating")
    print(f"    A median: {a * 1e6:9.3f} us  {spread(medians['A'])}")
    print(f"    B median: {b * 1e6:9.3f} us  {spread(medians['B'])}")
    print(f"    ratio B / A: {b / a:.3f}")
    ratios = sorted(y / x for x, y in zip(medians["A"], medians["B"], strict=True))
    print(
        f"    the rounds' own ratios B / A: median {statistics.median(ratios):.3f} "
        f"[{ratios[0]:.3f} to {ratios[-1]:.3f}]"
    )
    ties = f", neither in {slower['neither']}" if slower["neither"] else ""
    print(f"    slower side: B in {slower['B']} of {args.rounds} rounds, A in {slower['A']}{ties}")


if __name__ == "__main__":
    main()
