"""A script whose daemon threads are inside the library when its main thread ends: in an
exchange, waiting for a device another thread holds, in a receive or a serial read the device
never answers, in a wait's sleep, logging (from its own threads and from the library's), in a
script's callback or override that the library called (one that wakes while the exit waits for
it, or only during finalization), making the first calls of operations, running a device's own
operation while the end drops the service. The interpreter ends as it would without the
library: the status of a normal return (0), of an uncaught exception (1) or of sys.exit(3),
without an abort, a crash or a stack dump, run after run; the exit drains the library's calls
rather than stopping threads that hold its locks. So does a process forked while the library's
threads were at work, a script whose worker ran the exit hooks before the main thread's last
calls, one whose log handler calls the device from a helper thread, and one whose thread holds
a log handler's lock inside a device's exchange while a root handler sleeps past the drain. The
script's own exit hooks, registered before or after the import, still use the devices; a
service's teardown waits once for all the devices that threads left at the exit hold.

Each case runs in three child interpreters side by side (sim.child.run_children), whose
simulated devices run in the child itself; the script ends once its threads are where the case
puts them."""

import gc
import os
import re
import textwrap
import time

import pytest
from quelvor._native import _testing
from sim.child import run_children

SETUP = """
    import logging, os, sys, tempfile, threading, time
    from quelvor._native import _testing
    from quelvor.commonkit import _RspType as RspType
    from sim.received import wait_until

    def daemons(target, count):
        for _ in range(count):
            threading.Thread(target=target, daemon=True).start()

    def forever(call):
        def run():
            while True:
                call()
        return run

    def connected(host, timeout=None):
        from quelvor.linkhub import _TCPConn
        conn = _TCPConn(host)
        assert conn.initConnection()
        if timeout:
            conn.setConnTimeout(timeout)
        return conn

    def until(condition):
        if not wait_until(condition, 30):
            print("never ready", flush=True)
            os._exit(90)

    def served_box(*serials):
        # Surface controller boxes on a service ("RIS-EXIT" unless named), one simulator each.
        from quelvor.frontdesk import FrontDesk
        from quelvor.qrndev.device import QRNDevType
        from sim.surface_sim import SurfaceSim
        fd = FrontDesk(working_root=tempfile.mkdtemp())
        sims = []
        for sn in serials or ("RIS-EXIT",):
            sims.append(SurfaceSim(fw="1.0.0", sn=sn, modules={"1": 28000}).start())
            assert fd.initDev(sn, sims[-1].host, QRNDevType.DEV_RIS.value).RetCode.name == "OK"
        return (fd, *sims)

    def sleepy_service(seconds):
        # A service of two devices of a script's class whose override sleeps, then goes on
        # into the library; given once a thread is in each override.
        from quelvor.qrndev.device import QRNDevType
        from quelvor.qrndev.surfacectl import RISController
        entered = threading.Semaphore(0)
        class Sleepy(RISController):
            def applyMemoryPatternToAnt(self, index, module_number=None):
                entered.release()
                time.sleep(seconds)
                return super().applyMemoryPatternToAnt(index, module_number)
        sys.modules["__main__"].Sleepy = Sleepy
        _testing.register_dev_class(QRNDevType.DEV_RIS.value, "__main__", "Sleepy")
        fd, *sims = served_box("RIS-A", "RIS-B")
        for sn in ("RIS-A", "RIS-B"):
            device = fd._FrontDesk__deviceList[sn]
            threading.Thread(target=device.LoadPatternFromMemory, args=(5, 1), daemon=True).start()
        for _ in range(2):
            entered.acquire()
        return fd

    def web_box(before_answer):
        # A dual box whose commands go through a script's web callback, which runs
        # before_answer() first.
        from quelvor.commonkit import RetType
        from quelvor.linkhub import QRNWebCommService
        from quelvor.qrndev.arraydual import StrellDuo
        from quelvor.qrndev.device import QRNDevType
        from sim.duo_sim import DuoSim
        model = DuoSim(sn="DUO-EXIT")
        def callback(sn, cmd, rsp):
            before_answer()
            (answer,) = model.respond(cmd.encode())
            return RetType(data=answer.decode().strip())
        service = QRNWebCommService(callback, "client-1")
        conn = service.initDeviceConn("DUO-EXIT")
        return StrellDuo("DUO-EXIT", "", QRNDevType.DEV_STRELL_DUO, conn), service

    def at_exit_start(action):
        # Runs action when the interpreter's exit begins: the script's exit hooks run before
        # the library drains itself.
        import atexit
        atexit.register(action)

    class Counted(logging.Handler):
        # Writes every record to a file (the writes let the interpreter go) and counts them;
        # a slow one sleeps `pause` seconds on each.
        def __init__(self, *loggers, pause=0):
            super().__init__(logging.DEBUG)
            self.count = 0
            self.pause = pause
            self.file = tempfile.TemporaryFile("w")
            for name in loggers:
                logging.getLogger(name).addHandler(self)
                logging.getLogger(name).setLevel(logging.DEBUG)

        def emit(self, record):
            self.file.write(self.format(record) + "\\n")
            self.count += 1
            time.sleep(self.pause)

    def polling_silent_device(threads):
        # Threads whose receives a device never answers time out after 10 ms, each logging
        # an error line.
        from sim.tcp_device import TcpDevice
        dev = TcpDevice().start()
        def poll():
            conn = connected(dev.host, 0.01)
            while True:
                conn.sendCmd("VER?\\n", RspType.RSP_STRING)
        daemons(poll, threads)
"""

CASES = {
    # Four threads poll one device through the service: while one exchanges, the others wait
    # for the device's lock.
    "threads polling a device through the service": """
        fd, sim = served_box()
        seen = len(sim.commands)
        daemons(forever(lambda: fd.getMemoryPointer("RIS-EXIT", 1)), 4)
        until(lambda: len(sim.commands) > seen + 40)
    """,
    # Each thread's exchanges are never answered (they time out after 5 ms), while the other
    # two wait for the device it holds.
    "service threads waiting for a device another holds": """
        fd, sim = served_box()
        sim.fail("GET_PATTERN_ID_PTR", silent=True)
        device = fd._FrontDesk__deviceList["RIS-EXIT"]
        device.connection.setConnTimeout(0.005)
        daemons(forever(lambda: fd.getMemoryPointer("RIS-EXIT", 1)), 3)
        until(lambda: _testing.device_lock_waiting(device) == 2)
    """,
    # Receives that time out, one after the other.
    "receives the device never answers": """
        from sim.tcp_device import TcpDevice
        dev = TcpDevice().start()
        def receive():
            conn = connected(dev.host, 0.005)
            while True:
                conn.pureSendTcpCmd("VER?\\n")
                conn.pureRecvTcp()
        daemons(receive, 3)
        until(lambda: len(dev.commands) >= 3)
    """,
    # One thread reads, two wait for the port.
    "serial reads the device never answers": """
        from quelvor.linkhub import _ComPortConn
        from sim.pty_device import PtyDevice
        dev = PtyDevice(tempfile.mkdtemp(), silent=True)
        conn = _ComPortConn(dev.port)
        assert conn.initConnection()
        command = '{"CmdId": 1, "Data": [0]}\\n'
        daemons(forever(lambda: conn.sendCmd(command, RspType.RSP_LIST)), 3)
        until(lambda: len(dev.received) >= 1)
    """,
    # Each exchange sleeps the caller's delay (0.2 s) between the command and the read.
    "the sleep of a wait": """
        from sim.tcp_device import TcpDevice
        dev = TcpDevice({"VER?": "1.0\\n"}).start()
        def wait():
            conn = connected(dev.host)
            while True:
                conn.sendCmd("VER?\\n", RspType.RSP_STRING, 0.2)
        daemons(wait, 3)
        until(lambda: len(dev.commands) >= 3)
    """,
    # The library's error lines of timed-out receives, handled by the script's handler in the
    # threads that called.
    "threads logging through the script's handler": """
        handler = Counted("")
        polling_silent_device(3)
        until(lambda: handler.count >= 100)
    """,
    # The LAN scan's own threads log every listening slice that passes without a reply.
    "the library's threads logging": """
        from quelvor.linkhub import _LANScanner
        handler = Counted("Comm")
        _testing.set_network_interfaces([("lo", os.environ["SCAN_FROM"], True)])
        _testing.set_time_scale(0.002)
        daemons(forever(_LANScanner().scan), 2)
        until(lambda: handler.count >= 100)
    """,
    # The device's commands go through the script's callback.
    "script callbacks the library calls": """
        calls = []
        def called():
            calls.append(threading.current_thread())
            time.sleep(0.001)
        dev, service = web_box(called)
        seen = len(calls)
        daemons(forever(dev.getFastParallelMode), 3)
        until(lambda: len(calls) > seen + 30)
    """,
    # A callback that is still running when the interpreter ends, and takes the interpreter
    # back again and again.
    "a script callback that never returns": """
        stuck = threading.Event()
        def hang():
            if threading.current_thread() is not threading.main_thread():
                stuck.set()
                while True:
                    time.sleep(0.001)
        dev, service = web_box(hang)
        daemons(dev.getFastParallelMode, 1)
        until(stuck.is_set)
    """,
    # A script's override that the library's operation calls, still running when the
    # interpreter ends.
    "a script override that never returns": """
        from quelvor.qrndev.device import QRNDevType
        from quelvor.qrndev.surfacectl import RISController
        from sim.surface_sim import SurfaceSim
        stuck = threading.Event()
        class Stuck(RISController):
            def applyMemoryPatternToAnt(self, index, module_number=None):
                stuck.set()
                while True:
                    time.sleep(0.001)
        sim = SurfaceSim(fw="1.0.0", sn="RIS-EXIT", modules={"1": 28000}).start()
        dev = Stuck("RIS-EXIT", sim.host, QRNDevType.DEV_RIS.value, connected(sim.host))
        daemons(lambda: dev.LoadPatternFromMemory(5, 1), 1)
        until(stuck.is_set)
    """,
    # A daemon thread whose target is the device's own operation, in an exchange the box
    # never answers: nothing of __main__ is on its stack, so the end of the interpreter drops
    # the service, whose teardown closes the device's link.
    "a device's own operation in an unanswered exchange, the service dropped": """
        fd, sim = served_box()
        sim.fail("GET_PATTERN_ID_PTR", silent=True)
        device = fd._FrontDesk__deviceList["RIS-EXIT"]
        device.connection.setConnTimeout(5)
        threading.Thread(target=device.getMemoryPointer, args=(1,), daemon=True).start()
        until(lambda: sim.sent("GET_PATTERN_ID_PTR"))
        del device
    """,
    # Threads make the first calls of operations (whose constants are made on first use) as
    # the exit begins, while another is in a slow handler of a library record.
    "first calls as the exit begins, a slow log handler running": """
        slow = Counted("Comm", pause=0.3)
        polling_silent_device(1)
        until(lambda: slow.count >= 1)
        fd, sim_a, sim_b = served_box("RIS-A", "RIS-B")
        go = threading.Event()
        for sn in ("RIS-A", "RIS-B"):
            device = fd._FrontDesk__deviceList[sn]
            def first(device=device):
                go.wait()
                device.getMemoryPointer(1)
                device.setFindMe(True, 1)
            daemons(first, 2)
        at_exit_start(go.set)
    """,
    # Threads inside a script's override of the service's devices: the override wakes while
    # the exit waits for it and goes on into the library, or past that wait, while the
    # interpreter finalizes; either way the service's teardown finds their operations.
    "script overrides that wake while the exit waits": """
        fd = sleepy_service(0.5)
    """,
    "script overrides that wake during finalization": """
        fd = sleepy_service(1.5)
    """,
    # The main thread's last library calls come after a worker ran the exit hooks (as
    # atexit._run_exitfuncs() does on any thread); then threads are inside exchanges at the
    # real end.
    "a worker ran the exit hooks before the last calls": """
        import atexit
        from sim.tcp_device import TcpDevice
        worker = threading.Thread(target=atexit._run_exitfuncs)
        worker.start()
        worker.join()
        dev = TcpDevice({"VER?": "1.0\\n"}).start()
        conn = connected(dev.host)
        print("ANSWER", conn.sendCmd("VER?\\n", RspType.RSP_STRING).RetData, flush=True)
        silent = TcpDevice().start()
        def receive():
            conn = connected(silent.host, 5)
            conn.sendCmd("VER?\\n", RspType.RSP_STRING)
        daemons(receive, 2)
        until(lambda: len(silent.commands) >= 2)
    """,
}

ENDINGS = {
    "return": ("", 0),
    "uncaught exception": ("raise RuntimeError('the script gives up')", 1),
    "sys.exit(3)": ("sys.exit(3)", 3),
}

FAILURE_SIGNS = ("terminate called", "Fatal Python error", "Segmentation fault")


@pytest.mark.timeout(120)
@pytest.mark.parametrize("ending", ENDINGS)
@pytest.mark.parametrize("case", CASES)
def test_the_script_ends_with_its_own_status(case, ending, request):
    env = {"QUELVOR_LEAK_WARNINGS": "0"}
    if "SCAN_FROM" in CASES[case]:
        # Broadcasts from a loopback address, in a network of the test's own where it can.
        env["SCAN_FROM"] = request.getfixturevalue("scan_from")
        request.getfixturevalue("private_network")
    end, status = ENDINGS[ending]
    script = textwrap.dedent(SETUP) + textwrap.dedent(CASES[case]) + end + "\n"
    for run in run_children(script, 3, env=env):
        assert "never ready" not in run.out, run.err[-3000:]
        assert run.code == status, run.err[-3000:]
        assert not [sign for sign in FAILURE_SIGNS if sign in run.err], run.err[-3000:]
        if status == 1:
            assert "RuntimeError: the script gives up" in run.err, run.err[-3000:]
        if "ANSWER" in CASES[case]:
            assert "ANSWER 1.0" in run.out, run.out + run.err[-3000:]


# A logging handler of the service's records that calls the same device from a helper thread,
# while other threads call it through the service: at the end some thread is always inside the
# handler, inside the service's forwarding of a call.
HANDLER_CALLS_DEVICE = """
    fd, sim = served_box()
    device = fd._FrontDesk__deviceList["RIS-EXIT"]
    class Calling(logging.Handler):
        def __init__(self):
            super().__init__(logging.DEBUG)
            self.count = 0
        def emit(self, record):
            self.count += 1
            helper = threading.Thread(target=device.getMemoryPointer, args=(1,), daemon=True)
            helper.start()
            helper.join(0.01)
    handler = Calling()
    logging.getLogger("FrontDesk").addHandler(handler)
    logging.getLogger("FrontDesk").setLevel(logging.DEBUG)
    daemons(forever(lambda: fd.getMemoryPointer("RIS-EXIT", 1)), 2)
    until(lambda: handler.count >= 20)
"""


@pytest.mark.timeout(300)
def test_a_log_handler_that_calls_the_device_from_a_helper_thread():
    script = textwrap.dedent(SETUP) + textwrap.dedent(HANDLER_CALLS_DEVICE)
    for _ in range(3):
        for run in run_children(script, 5, env={"QUELVOR_LEAK_WARNINGS": "0"}):
            assert "never ready" not in run.out, run.err[-3000:]
            assert run.code == 0, run.err[-3000:]
            assert not [sign for sign in FAILURE_SIGNS if sign in run.err], run.err[-3000:]


# A process forked while the library's threads wait for the interpreter: in the child only the
# forking thread goes on, and the child's own end waits for none of the others.
FORKS = """
    import signal, warnings
    from quelvor.linkhub import _LANScanner
    handler = Counted("Comm")
    _testing.set_network_interfaces([("lo", os.environ["SCAN_FROM"], True)])
    _testing.set_time_scale(0.001)
    daemons(forever(_LANScanner().scan), 4)
    until(lambda: handler.count >= 100)
    warnings.simplefilter("ignore", DeprecationWarning)  # fork() with threads running
    ends = []
    for _ in range(40):
        pid = os.fork()
        if pid == 0:
            sys.exit(7)
        give_up = time.monotonic() + 5
        while (done := os.waitpid(pid, os.WNOHANG))[0] == 0 and time.monotonic() < give_up:
            time.sleep(0.01)
        if done[0] == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            ends.append("hung")
        else:
            ends.append(os.waitstatus_to_exitcode(done[1]))
    print("ENDS", ends, flush=True)
"""


@pytest.mark.timeout(120)
def test_a_forked_child_ends_with_its_own_status(scan_from, private_network):
    (run,) = run_children(
        textwrap.dedent(SETUP) + textwrap.dedent(FORKS),
        1,
        env={"SCAN_FROM": scan_from, "QUELVOR_LEAK_WARNINGS": "0"},
    )
    assert run.code == 0, run.err[-3000:]
    assert "ENDS " + str([7] * 40) in run.out, run.out + run.err[-3000:]


def bound_functions():
    """Every function the library binds in C++: in its modules and classes, the accessors of
    properties, static and class methods included; by qualified name."""
    import quelvor._native as native

    found, seen = {}, set()

    def walk(namespace, prefix):
        for name, value in list(vars(namespace).items()):
            if id(value) in seen:
                continue
            seen.add(id(value))
            where = f"{prefix}.{name}"
            if isinstance(value, (staticmethod, classmethod)):
                value = value.__func__
            if type(value).__name__ in ("nb_func", "nb_method"):
                found[where] = value
            elif isinstance(value, property):
                found.update(
                    {f"{where}.{a}": f for a in ("fget", "fset") if (f := getattr(value, a))}
                )
            elif isinstance(value, type) or getattr(value, "__name__", "").startswith("quelvor."):
                walk(value, where)

    walk(native, "quelvor")
    return found


# The methods of the package's log handler and formatter, which logging calls at any time (the
# exit's included): kept outside the door, so that a record logged once the exit began still
# reaches the file.
OUTSIDE_THE_DOOR = {
    "quelvor.QRNLogging._LogFileHandler._open",
    "quelvor.QRNLogging._LogFileHandler.shouldRollover",
    "quelvor.QRNLogging._LogFileHandler.close",
    "quelvor.QRNLogging._LogFileHandler.doRollover",
    "quelvor.QRNLogging._LogFormatter.formatMessage",
    "quelvor.QRNLogging._ToolFormatter.formatMessage",
}
# The opener that _open hands to open(), called inside _open's body.
OPENER = "quelvor.QRNLogging._LogFileHandler._open.<locals>.opener"


def test_every_bound_function_passes_the_exit_door():
    # The door counts a call among those the exit waits for, and refuses it once the exit began.
    functions = bound_functions()
    assert len(functions) > 900
    assert OUTSIDE_THE_DOOR <= functions.keys()
    assert [
        name
        for name, fn in functions.items()
        if _testing.passes_door(fn) == (name in OUTSIDE_THE_DOOR)
    ] == []
    # So does every function of the library the process holds that no namespace holds (the
    # fast-beam mix-in's own operations, a static __new__, the weak references' callbacks, the
    # exit hooks), found among the collector's objects.
    walked = {id(fn) for fn in functions.values()}
    apart = {
        f"{fn.__module__}.{fn.__qualname__}": fn
        for fn in gc.get_objects()
        if type(fn).__name__ in ("nb_func", "nb_method") and id(fn) not in walked
    }
    assert {
        "quelvor.qrndev.quicksteer.QuickSteer.getFastParallelMode",
        "quelvor.qrndev.quicksteer.QuickSteer.__new__",
        "quelvor.qrndev.freqshift._LiveMap._forget",
        "quelvor._native._hold_exit_mark",
        "quelvor._native._register_exit_mark",
        OPENER,
    } <= apart.keys()
    assert [
        name for name, fn in apart.items() if _testing.passes_door(fn) == (name == OPENER)
    ] == []


# A daemon thread logs through a handler that calls a device, so it holds that handler's lock
# while the device's exchange runs; there the library's own "[CMD][SEND]" line meets a root
# handler that sleeps past the library's drain (1 s), and the main thread returns. logging's
# own exit hook takes every handler's lock: the thread lets go of them, and the script ends.
HANDLER_LOCK = """
    from sim.tcp_device import TcpDevice
    conn = connected(TcpDevice({"VER?": "1.0\\n"}).start().host)
    sleeping = threading.Event()
    class SleepyRoot(logging.Handler):
        def emit(self, record):
            if (threading.current_thread() is not threading.main_thread()
                    and "[CMD][SEND]" in record.getMessage() and not sleeping.is_set()):
                sleeping.set()
                time.sleep(2.5)
    class Calling(logging.Handler):
        def emit(self, record):
            conn.sendCmd("VER?\\n", RspType.RSP_STRING)
    logging.getLogger().setLevel(logging.DEBUG)
    logging.getLogger().addHandler(SleepyRoot())
    app = logging.getLogger("app")
    app.propagate = False
    app.addHandler(Calling())
    threading.Thread(target=app.info, args=("hello",), daemon=True).start()
    until(sleeping.is_set)
"""


@pytest.mark.timeout(150)
def test_a_thread_holding_a_handlers_lock_lets_it_go_at_the_exit():
    script = textwrap.dedent(SETUP) + textwrap.dedent(HANDLER_LOCK)
    for run in run_children(script, 3, env={"QUELVOR_LEAK_WARNINGS": "0"}):
        assert "never ready" not in run.out, run.err[-3000:]
        assert run.code == 0, run.err[-3000:]
        assert not [sign for sign in FAILURE_SIGNS if sign in run.err], run.err[-3000:]


# A script's exit hook registered before the library was imported (atexit runs it after any
# hook registered later) stops a worker and joins it; the worker's last call puts the device
# into a safe state. The device gets that command, and the worker its answer.
EARLY_EXIT_HOOK = """
    import atexit, threading
    stop = threading.Event()
    late = {}
    def stop_worker():
        stop.set()
        late["worker"].join(20)
        print("SAFE SEEN", late["device"].commands.count(b"SAFE\\n"), flush=True)
    atexit.register(stop_worker)
"""
WORKER_UNTIL_STOPPED = """
    from sim.tcp_device import TcpDevice
    late["device"] = dev = TcpDevice({"VER?": "1.0\\n", "SAFE": "OK\\n"}).start()
    conn = connected(dev.host)
    def work():
        while not stop.is_set():
            conn.sendCmd("VER?\\n", RspType.RSP_STRING)
            time.sleep(0.01)
        print("SAFE ANSWER", conn.sendCmd("SAFE\\n", RspType.RSP_STRING).RetData, flush=True)
    late["worker"] = threading.Thread(target=work, daemon=True)
    late["worker"].start()
    until(lambda: len(dev.commands) >= 3)
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("ending", ENDINGS)
def test_an_exit_hook_registered_before_the_import_still_uses_the_devices(ending):
    end, status = ENDINGS[ending]
    script = (
        textwrap.dedent(EARLY_EXIT_HOOK)
        + textwrap.dedent(SETUP)
        + textwrap.dedent(WORKER_UNTIL_STOPPED)
        + end
        + "\n"
    )
    for run in run_children(script, 2, env={"QUELVOR_LEAK_WARNINGS": "0"}):
        assert run.code == status, run.err[-3000:]
        assert "SAFE ANSWER OK" in run.out, run.out + run.err[-3000:]
        assert "SAFE SEEN 1" in run.out, run.out + run.err[-3000:]


# Sixteen devices of a service, each held for good by a thread in a script's override when the
# main thread returns: the service's teardown at finalization passes each over once its lock
# wait gives up, and those waits, together, take half a second (one after another they took
# eight). The bound is half of that sum, the library's one-second drain and the interpreter's
# own end included. The override lives in a module of its own: a daemon thread with a frame of
# __main__ keeps __main__, and so the service, from being dropped at finalization.
HELD_DEVICES = 16
HELD_AT_TEARDOWN = """
    import types
    from quelvor.qrndev.device import QRNDevType
    held = types.ModuleType("held")
    exec(
        "import threading, time\\n"
        "from quelvor.qrndev.surfacectl import RISController\\n"
        "entered = threading.Semaphore(0)\\n"
        "class Sleepy(RISController):\\n"
        "    def applyMemoryPatternToAnt(self, index, module_number=None):\\n"
        "        entered.release()\\n"
        "        time.sleep(60)\\n",
        held.__dict__,
    )
    sys.modules["held"] = held
    _testing.register_dev_class(QRNDevType.DEV_RIS.value, "held", "Sleepy")
    serials = ["RIS-%d" % i for i in range(int(os.environ["HELD_DEVICES"]))]
    fd, *sims = served_box(*serials)
    for sn in serials:
        device = fd._FrontDesk__deviceList[sn]
        threading.Thread(target=device.LoadPatternFromMemory, args=(5, 1), daemon=True).start()
    del device
    for _ in serials:
        held.entered.acquire()
    print("RETURNS", time.monotonic(), flush=True)
"""


@pytest.mark.timeout(120)
def test_the_teardown_of_devices_held_for_good_waits_once():
    (run,) = run_children(
        textwrap.dedent(SETUP) + textwrap.dedent(HELD_AT_TEARDOWN),
        1,
        env={"QUELVOR_LEAK_WARNINGS": "0", "HELD_DEVICES": str(HELD_DEVICES)},
    )
    ended = time.monotonic()
    assert run.code == 0, run.err[-3000:]
    returned = float(re.search(r"RETURNS (\S+)", run.out).group(1))
    assert ended - returned < HELD_DEVICES * 0.5 / 2, (ended - returned, run.err[-3000:])


# The package's log file and the script's console handler at INFO or DEBUG; one daemon thread in
# an exchange its device never answers (a long time-out), three polling a device that answers,
# logging every exchange at DEBUG; a handler of the script's that calls the library for every
# record (refused once the exit began). At the end the exit refuses the threads' calls: the
# unanswered one resets its link and logs that, through the package's rotating handler (whose
# size check is a function of the library) and the script's handlers.
LOGGING_AT_THE_EXIT = """
    from quelvor.commonkit import RetType
    from quelvor.frontdesk import FrontDesk
    from sim.tcp_device import TcpDevice
    logging.basicConfig(level=getattr(logging, os.environ["LEVEL"]))
    class CallsTheLibrary(logging.Handler):
        def emit(self, record):
            RetType()
    logging.getLogger().addHandler(CallsTheLibrary())
    root = tempfile.mkdtemp(dir=os.environ["ROOTS"])
    print("ROOT", root, flush=True)
    fd = FrontDesk(working_root=root)
    silent = TcpDevice().start()
    unanswered = connected(silent.host, 300)
    print("SILENT", silent.host, flush=True)
    daemons(lambda: unanswered.sendCmd("VER?\\n", RspType.RSP_STRING), 1)
    answering = TcpDevice({"VER?": "1.0\\n"}).start()
    for conn in [connected(answering.host) for _ in range(3)]:
        daemons(forever(lambda conn=conn: conn.sendCmd("VER?\\n", RspType.RSP_STRING)), 1)
    until(lambda: len(silent.commands) == 1 and len(answering.commands) >= 30)
"""

LOG_LINE = re.compile(r"^(DEBUG|INFO|WARNING|ERROR|CRITICAL):[^:]+:")


@pytest.mark.timeout(240)
@pytest.mark.parametrize("level", ["INFO", "DEBUG"])
def test_records_logged_at_the_exit_reach_the_log_file_and_the_scripts_handlers(level, tmp_path):
    script = textwrap.dedent(SETUP) + textwrap.dedent(LOGGING_AT_THE_EXIT)
    env = {"QUELVOR_LEAK_WARNINGS": "0", "LEVEL": level, "ROOTS": str(tmp_path)}
    for _ in range(2):
        for run in run_children(script, 4, env=env):
            assert "never ready" not in run.out, run.err[-3000:]
            assert run.code == 0, run.err[-3000:]
            assert [line for line in run.err.splitlines() if not LOG_LINE.match(line)] == []
            host = re.search(r"SILENT (\S+)", run.out).group(1)
            reset = f"Resetting the link to {host}:5025: an exchange was interrupted"
            assert f"INFO:Comm:{reset}" in run.err.splitlines(), run.err[-3000:]
            root = re.search(r"ROOT (\S+)", run.out).group(1)
            logged = open(os.path.join(root, "quelvor_log", "quelvor.log")).read()
            assert f" - Comm [INFO] {reset}\n" in logged, logged[-3000:]


# A daemon thread logs through a handler of the script's that calls a device, which never
# answers within its time-out (three tries, of 5 s or 300 s): the thread holds the handler's
# lock, which logging's shutdown takes at the exit to close the handler. The exit ends the
# device's call first, so the script ends before the time-out could have ended the call, with
# the one command sent and the handler closed.
HANDLER_CALLS_A_SILENT_DEVICE = """
    from sim.tcp_device import TcpDevice
    silent = TcpDevice().start()
    conn = connected(silent.host, float(os.environ["TIMEOUT"]))
    class Calling(logging.Handler):
        def emit(self, record):
            conn.sendCmd("VER?\\n", RspType.RSP_STRING)
        def close(self):
            print("CLOSED", flush=True)
            super().close()
    app = logging.getLogger("app")
    app.propagate = False
    app.addHandler(Calling())
    daemons(lambda: app.warning("hello"), 1)
    until(lambda: len(silent.commands) == 1)
    at_exit_start(lambda: print("SENT", len(silent.commands), time.monotonic(), flush=True))
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("timeout", [5, 300])
def test_a_log_handlers_device_call_does_not_hold_up_the_exit(timeout):
    script = textwrap.dedent(SETUP) + textwrap.dedent(HANDLER_CALLS_A_SILENT_DEVICE)
    env = {"QUELVOR_LEAK_WARNINGS": "0", "TIMEOUT": str(timeout)}
    runs = run_children(script, 3, env=env)
    ended = time.monotonic()  # no earlier than any child's end
    for run in runs:
        assert not run.hung, run.err[-3000:]
        assert "never ready" not in run.out, run.err[-3000:]
        assert run.code == 0, run.err[-3000:]
        assert run.err == ""
        sent, exit_began = re.search(r"SENT (\d+) (\S+)", run.out).groups()
        assert sent == "1"
        assert run.out.count("CLOSED") == 1, run.out
        assert ended - float(exit_began) < timeout, run.out


# A record that a MemoryHandler keeps until logging's shutdown flushes it to its file, the
# handler's close() saying so on standard output. The library runs that shutdown at the end of
# the exit, once the core is loaded, as often as atexit would have run it for the script's
# registrations: once, also where a worker ran the exit hooks before the end, and not at all
# where the script took it out of atexit's hooks itself (before the import or after it) or
# cleared them; whatever the script loaded of the library, a daemon thread in a device call the
# device never answers included.
BUFFERED_RECORD = """
    import atexit, logging.handlers, tempfile, threading
    {before}
    import quelvor
    {load}
    class Buffered(logging.handlers.MemoryHandler):
        def close(self):
            print("CLOSED", flush=True)
            super().close()
    target = logging.FileHandler({log!r})
    logging.getLogger("app").addHandler(Buffered(1000, target=target))
    logging.getLogger("app").warning("kept until the shutdown")
    {after}
"""
# (what the script does before the import, after the record, how often the record is written)
SHUTDOWNS = {
    "at the exit": ("", "", 1),
    "a worker ran the exit hooks first": (
        "",
        "worker = threading.Thread(target=atexit._run_exitfuncs); worker.start(); worker.join()",
        1,
    ),
    "taken out of the hooks by the script": ("atexit.unregister(logging.shutdown)", "", 0),
    "taken out by the script after the import": ("", "atexit.unregister(logging.shutdown)", 0),
    "taken out and registered again after the import": (
        "",
        "atexit.unregister(logging.shutdown); atexit.register(logging.shutdown)",
        1,
    ),
    "the hooks cleared by the script after the import": ("", "atexit._clear()", 0),
}
# What the script loads of the library before it puts its handler in place.
LOADS = {
    "the package alone": "",
    "the service's module": "import quelvor.frontdesk",
    "a service made": """
        from quelvor.frontdesk import FrontDesk
        fd = FrontDesk(working_root=tempfile.mkdtemp())
    """,
    "a daemon thread in an unanswered device call": """
        from quelvor.commonkit import _RspType
        from quelvor.linkhub import _TCPConn
        from sim.tcp_device import TcpDevice
        silent = TcpDevice().start()
        conn = _TCPConn(silent.host)
        assert conn.initConnection()
        conn.setConnTimeout(300)
        threading.Thread(
            target=conn.sendCmd, args=("VER?\\n", _RspType.RSP_STRING), daemon=True
        ).start()
        while len(silent.commands) < 1:
            time.sleep(0.005)
    """,
}


@pytest.mark.timeout(120)
@pytest.mark.parametrize("load", LOADS)
@pytest.mark.parametrize("case", SHUTDOWNS)
def test_loggings_shutdown_runs_at_the_exit_as_atexit_would_run_it(case, load, tmp_path):
    before, after, written = SHUTDOWNS[case]
    log = tmp_path / "buffered.log"
    load = textwrap.dedent(LOADS[load]).strip()
    script = textwrap.dedent(BUFFERED_RECORD).format(
        before=before, after=after, load=load, log=str(log)
    )
    env = {"QUELVOR_LEAK_WARNINGS": "0", "MONGO_DB_API_URL": "http://127.0.0.1:9/api/db"}
    (run,) = run_children(script, 1, env=env)
    assert not run.hung and run.code == 0, run.err[-3000:]
    assert run.err == ""
    assert run.out.count("CLOSED") == written, run.out
    assert log.read_text().count("kept until the shutdown") == written


# A script's thread is inside a slow handler's emit (longer than the drain's second) when the
# main thread returns: logging's shutdown waits for it, as in plain Python, so the record is
# handled to its end before the handler is closed, whatever the script loaded of the library.
BUSY_HANDLER = """
    import logging, tempfile, threading, time
    {load}
    entered = threading.Event()
    class Slow(logging.Handler):
        def emit(self, record):
            entered.set()
            time.sleep(2)
            print("EMITTED", flush=True)
        def close(self):
            print("CLOSED", flush=True)
            super().close()
    logging.getLogger("app").addHandler(Slow())
    threading.Thread(target=logging.getLogger("app").warning, args=("slow",), daemon=True).start()
    entered.wait()
"""


@pytest.mark.timeout(120)
@pytest.mark.parametrize("load", ["without the library", *LOADS])
def test_loggings_shutdown_waits_for_a_busy_handler_as_without_the_library(load):
    code = "" if load == "without the library" else textwrap.dedent(LOADS[load]).strip()
    script = textwrap.dedent(BUSY_HANDLER).format(load=code)
    env = {"QUELVOR_LEAK_WARNINGS": "0", "MONGO_DB_API_URL": "http://127.0.0.1:9/api/db"}
    (run,) = run_children(script, 1, env=env)
    assert not run.hung and run.code == 0, run.err[-3000:]
    assert run.err == ""
    assert run.out == "EMITTED\nCLOSED\n"
