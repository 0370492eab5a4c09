"""KeyboardInterrupt is never swallowed, and an interrupted exchange never leaves its reply for
the next command: Ctrl-C during a TCP exchange resets the link; a KeyboardInterrupt raised by
Python code that the core calls (the log level check, a log handler, console output, a script's
connection, an argument's conversion method) reaches the caller; any other exception of such
code keeps its own type."""

import textwrap

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import DevConnection, _TCPConn
from quelvor.qrndev.arraybase import Strell
from sim.child import interrupt_child, run_child
from sim.received import received
from sim.tcp_device import chunks, tcp_device  # noqa: F401  (fixture)

# What the device sends, and what the exchange was waiting for when Ctrl-C came: the rest comes
# after the interruption and must not answer the next command.
INTERRUPTED = {
    # the whole reply, late
    "reply": ({"SLOW": chunks(b"", b"late\r\n", pause=1.5)}, ""),
    # the line end of a reply of a device known to end its replies
    "line end": (
        {"HI": "hi\r\n", "SLOW": chunks(b"half", b" rest\r\n", pause=1.5)},
        # two line-ended replies teach the habit
        'assert [conn.sendCmd("HI\\r\\n", RspType.RSP_STRING).RetData for _ in range(2)] == ["hi"] * 2',
    ),
}


@pytest.mark.parametrize("waiting_for", list(INTERRUPTED))
def test_ctrl_c_during_an_exchange_resets_the_link(tcp_device, waiting_for):
    replies, before = INTERRUPTED[waiting_for]
    dev = tcp_device(dict(replies, NEXT="fresh\r\n"))
    run = interrupt_child(
        f"""
        from quelvor.commonkit import _RspType as RspType
        from quelvor.linkhub import _TCPConn
        conn = _TCPConn("{dev.host}")
        assert conn.initConnection()
        conn.setConnTimeout(30)
        {before}
        if not blocked(lambda: conn.sendCmd("SLOW\\r\\n", RspType.RSP_STRING)):
            sys.exit(3)
        time.sleep(2)  # the rest has been sent by now
        for _ in range(2):
            r = conn.sendCmd("NEXT\\r\\n", RspType.RSP_STRING)
            print("next:", r.RetCode.name, r.RetData, flush=True)
        """,
        settle=0.3,
    )
    assert run.code == 0 and run.interrupted, (run.out, run.err)
    assert run.out.count("next: OK fresh") == 2, run.out
    assert received(lambda: dev.connections, device=dev) == 2


LOGGING_CASES = {
    # The level check of a logger of another class is asked each time.
    "level check": """
        class Grumpy(logging.Logger):
            def isEnabledFor(self, level):
                raise KeyboardInterrupt
        logging.setLoggerClass(Grumpy)
    """,
    # A handler that Ctrl-C reaches while it writes the record.
    "log handler": """
        class Handler(logging.Handler):
            def emit(self, record):
                raise KeyboardInterrupt
        logging.getLogger("Comm").addHandler(Handler())
        logging.getLogger("Comm").setLevel(logging.DEBUG)
    """,
}


@pytest.mark.parametrize("case", list(LOGGING_CASES))
def test_keyboard_interrupt_in_logging_reaches_the_caller(case):
    run = run_child(
        "import logging\n"
        + textwrap.dedent(LOGGING_CASES[case])
        + textwrap.dedent("""
        from quelvor.linkhub import _TCPConn
        conn = _TCPConn("127.0.0.1", 9)
        sys.exit(0 if blocked(conn.closeConnection) else 3)  # logs at debug level
        """)
    )
    assert run.code == 0 and run.interrupted, (run.out, run.err)
    assert "Exception ignored" not in run.err, run.err


class RaisingLink(DevConnection):
    """A script's connection that answers the firmware query and raises on anything else."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout):
        pass

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, third=0.01):
        from quelvor.commonkit import RetType

        if "VER" in str(cmd):
            return RetType(RetCode.OK, None, "1.2.10")
        raise self.error

    def closeConnection(self):
        return True


def box_on(link):
    dev = Strell("SN1", "127.0.0.1", 1, link)
    dev._num_board, dev._chain_ic_map, dev._ic_order = 1, [1], [0]
    dev._constructDefaultTC([8, 6, 2, 11])
    dev._TC_config = dev._TC_config_defalut
    return dev


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)], ids=repr)
def test_interrupt_raised_by_a_scripts_connection_passes_every_handler(error):
    dev = box_on(RaisingLink(error))
    # The TC write turns every failure of its exchange into ERROR_BF_TC; an interrupt passes.
    with pytest.raises(type(error)) as raised:
        dev._setTCChainConfig(0)
    assert raised.value is error


def test_other_exceptions_of_a_scripts_connection_stay_results():
    dev = box_on(RaisingLink(ValueError("nope")))
    r = dev._setTCChainConfig(0)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_TC, "SetTC exception")


# ---- arguments whose conversion method raises ------------------------------------------------


def raising(exc, method):
    class Arg:
        pass

    def fail(self):
        raise exc

    setattr(Arg, method, fail)
    return Arg()


CALLS = {
    "_TCPConn port": lambda a: _TCPConn("127.0.0.9", a),
    "_TCPConn port by name": lambda a: _TCPConn(port=a),
    "initConnection retry": lambda a: _TCPConn("127.0.0.9").initConnection(a),
    "setConnTimeout timeout": lambda a: _TCPConn("127.0.0.9").setConnTimeout(a),
}


@pytest.mark.parametrize(
    "exc", [KeyboardInterrupt(), ZeroDivisionError("index"), LookupError("x")], ids=repr
)
@pytest.mark.parametrize("call", list(CALLS))
def test_exception_of_an_arguments_index_reaches_the_caller(call, exc):
    with pytest.raises(type(exc)) as raised:
        CALLS[call](raising(exc, "__index__"))
    assert raised.value is exc


@pytest.mark.parametrize("call", list(CALLS))
def test_argument_without_an_index_is_a_type_error(call):
    with pytest.raises(TypeError, match="'object' object cannot be interpreted as an integer"):
        CALLS[call](object())


def test_index_of_an_argument_is_taken():
    class Two:
        def __index__(self):
            return 2

    conn = _TCPConn("127.0.0.9", Two())
    assert conn.PORT == 2
    with pytest.raises(AttributeError):  # no socket yet: the value was read, then refused
        conn.setConnTimeout(Two())


def test_interrupt_raised_by_a_scripts_function_passes_a_device_operation():
    dev = box_on(RaisingLink(ValueError("unused")))
    config = [[[1, 2, 3, 4]]]

    def func(value):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        dev._Strell__convertDictToList(config, func)
    # Any other failure of the function stays the operation's error result.
    r = dev._Strell__convertDictToList(config, lambda v: 1 / 0)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_BF_BEAM, "exception")
