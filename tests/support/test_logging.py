"""Records logged by the C++ core reach Python's logging."""

import errno
import logging

from quelvor._native import _testing
from sim.child import run_children


class Loud:
    """An argument that counts how often it is turned into text."""

    def __init__(self):
        self.calls = 0

    def __str__(self):
        self.calls += 1
        return "loud"


def test_record_reaches_caplog_with_name_level_and_text(caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    _testing.log("Comm", logging.INFO, "%d) TCP connected to %s:%d", 0, "127.0.0.1", 5025)
    _testing.log("Comm", logging.DEBUG, "[%-14s](%02d): %s", "SEQ_ORIGINAL", 3, b"\x00/")
    rec = [r for r in caplog.records if r.name == "Comm"]
    assert [(r.levelno, r.getMessage()) for r in rec] == [
        (logging.INFO, "0) TCP connected to 127.0.0.1:5025"),
        (logging.DEBUG, "[SEQ_ORIGINAL  ](03): b'\\x00/'"),
    ]


def test_records_keep_their_order_across_loggers(caplog):
    caplog.set_level(logging.DEBUG)
    for i in range(50):
        _testing.log("Comm" if i % 2 else "FrontDesk", logging.WARNING, "n=%d", i)
    ours = [r for r in caplog.records if r.name in ("Comm", "FrontDesk")]
    assert [r.getMessage() for r in ours] == [f"n={i}" for i in range(50)]
    assert [r.name for r in ours][:2] == ["FrontDesk", "Comm"]


def test_nothing_is_formatted_when_level_is_disabled(caplog):
    caplog.set_level(logging.WARNING, logger="Comm")
    arg = Loud()
    _testing.log("Comm", logging.DEBUG, "%s", arg)
    assert arg.calls == 0
    _testing.log("Comm", logging.ERROR, "%s", arg)
    assert arg.calls == 1
    assert caplog.records[-1].getMessage() == "loud"


def test_text_without_arguments_is_used_as_is(caplog):
    caplog.set_level(logging.INFO, logger="Comm")
    _testing.log("Comm", logging.INFO, "100% done")
    assert caplog.records[-1].getMessage() == "100% done"


def test_record_logged_with_stack_trace_carries_exception(caplog):
    caplog.set_level(logging.ERROR, logger="Comm")
    _testing.log_os_error("Comm", errno.ECONNREFUSED, "TCP exception while connecting to x")
    record = caplog.records[-1]
    assert record.levelno == logging.ERROR
    assert record.getMessage() == "TCP exception while connecting to x"
    exc_type, exc, _ = record.exc_info
    assert issubclass(exc_type, ConnectionRefusedError) and exc.errno == errno.ECONNREFUSED
    assert "ConnectionRefusedError" in caplog.text


def test_disabled_logger_gets_nothing(caplog):
    caplog.set_level(logging.DEBUG)
    logger = logging.getLogger("Quiet")
    logger.disabled = True
    try:
        _testing.log("Quiet", logging.ERROR, "x")
    finally:
        logger.disabled = False
    assert not [r for r in caplog.records if r.name == "Quiet"]


# Threads whose exchanges a device never answers log the library's lines while they have let
# the interpreter go, and other threads run Python meanwhile: each record reaches the handler
# with the interpreter taken by the thread that logs, never beside the thread that holds it.
LOGGING_BESIDE_RUNNING_THREADS = """
    import logging, sys, threading
    from quelvor.commonkit import _RspType as RspType
    from quelvor.linkhub import _TCPConn
    from sim.tcp_device import TcpDevice
    sys.setswitchinterval(1e-5)

    class ByThread(logging.Handler):
        def __init__(self):
            super().__init__(logging.DEBUG)
            self.threads = set()

        def emit(self, record):
            self.threads.add(threading.get_ident())

    handler = ByThread()
    logging.getLogger("Comm").addHandler(handler)
    logging.getLogger("Comm").setLevel(logging.DEBUG)
    dev = TcpDevice().start()
    stop = threading.Event()
    codes, pollers = [], set()

    def spin():
        while not stop.is_set():
            pass

    def poll():
        pollers.add(threading.get_ident())
        conn = _TCPConn(dev.host)
        assert conn.initConnection()
        conn.setConnTimeout(0.01)
        for _ in range(20):
            codes.append(conn.sendCmd("VER?\\n", RspType.RSP_STRING).RetCode.name)

    spinning = [threading.Thread(target=spin) for _ in range(2)]
    polling = [threading.Thread(target=poll) for _ in range(3)]
    for t in spinning + polling:
        t.start()
    for t in polling:
        t.join()
    stop.set()
    for t in spinning:
        t.join()
    print("calls", len(codes), sorted(set(codes)), flush=True)
    print("logging pollers", len(pollers & handler.threads), flush=True)
"""


def test_threads_that_let_the_interpreter_go_log_while_others_run_python():
    for run in run_children(LOGGING_BESIDE_RUNNING_THREADS, 3):
        assert run.code == 0 and not run.hung, run.err[-3000:]
        assert "Fatal Python error" not in run.err, run.err[-3000:]
        assert "calls 60 ['ERROR_SEND_CMD_TIMEOUT']" in run.out, run.out + run.err[-3000:]
        assert "logging pollers 3" in run.out, run.out + run.err[-3000:]
