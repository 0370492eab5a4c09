"""The serial-port connection, against a pseudo-terminal power detector speaking result JSON."""

import gc
import logging
import math
import threading
import time

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import DevConnection, LinkHub, _ComPortConn
from sim.hostile_numbers import (
    pauses_by_value,
    raising,
    reading_failure,
    too_large_pauses,
    unreadable_pauses,
    unsleepable_pauses,
)
from sim.received import received
from sim.timeouts import ANSWER, SILENCE

CMD = '{"cmd": "getPower"}\n'
UNKNOWN = "ComPort unknown exception for: "
NO_REPLY = "No valid reply from ComPort for: "
AB = {"A": '{"RetCode": 0, "RetData": [1]}', "B": '{"RetCode": 0, "RetData": [2]}'}
KEY = CMD.strip()  # what the device sees as the line
SCALE = 0.1  # of the library's clock


@pytest.fixture(autouse=True)
def serial_clock(time_scale):
    # The 1 s read time-out becomes 0.1 s and the pauses a few milliseconds.
    time_scale(SCALE)


@pytest.fixture
def comm(named_log):
    return named_log("Comm")


@pytest.fixture
def connect():
    made = []

    def open_conn(dev, **kwargs):
        c = _ComPortConn(dev.port)
        assert c.initConnection(**kwargs) is True
        made.append(c)
        return c

    yield open_conn
    for c in made:
        c.closeConnection()


def result(r):
    return (r.RetCode, r.RetMsg, r.RetData)


# ---- construction and state ---------------------------------------------------------------------


def test_new_object_has_its_fields_and_opens_nothing(pty_devices):
    dev = pty_devices()
    c = _ComPortConn(dev.port)
    assert isinstance(c, DevConnection)
    assert (c._DEVPORT, c._BAUDRATE) == (dev.port, 115200)
    assert c._ComPortConn__TIMEOUT == 1
    assert c._ComPortConn__ComPortReady is None
    assert (c.delay, c.win_min_delay, c.worst_perf_time, c.BUF_SIZE) == (True, 0.015, 0, 256)
    assert (_ComPortConn.delay, _ComPortConn.BUF_SIZE) == (True, 256)
    assert _ComPortConn()._DEVPORT is None
    assert dev.opens == 0


@pytest.mark.parametrize("how", ["never initialised", "initialisation failed"])
def test_send_before_a_successful_init_is_refused(tmp_path, comm, how):
    c = _ComPortConn(str(tmp_path / "missing"))
    if how == "initialisation failed":
        assert c.initConnection() is False
        assert c.initConnection(reboot=True) is False
    r = c.sendCmd(CMD, RspType.RSP_INT)
    msg = "ComPort connection not ready, please check ComPort status"
    assert result(r) == (RetCode.ERROR_COMM_NOT_INIT, msg, None)
    assert comm()[-1] == (logging.ERROR, msg)
    assert c.getConnAvailable() is None


def test_ready_flag_through_its_states(pty_devices, comm):
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [1]}'})
    c = _ComPortConn(dev.port)
    assert c.getConnAvailable() is None
    assert c.closeConnection() is True
    assert comm() == [(logging.DEBUG, "ComPort connection not init, skip closing")]
    assert c.getConnAvailable() is None

    assert c.initConnection() is True
    assert c.getConnAvailable() is True
    assert (logging.INFO, f"ComPort connected to {dev.port}") in comm()

    comm.clear()
    assert c.closeConnection() is True and c.closeConnection() is True
    assert comm() == [(logging.INFO, "closeComPortConn")] * 2
    assert c.getConnAvailable() is False
    assert dev.wait_until(lambda d: not d.is_open)

    assert c.sendCmd(CMD, RspType.RSP_INT).RetData == 1
    assert c.getConnAvailable() is True


@pytest.mark.parametrize(
    "port, shown",
    [
        ("missing", "could not open port {port}: [Errno 2] No such file or directory"),
        (None, "serial port has no name"),
    ],
)
def test_init_failure_logs_the_serial_error(tmp_path, caplog, port, shown):
    caplog.set_level(logging.DEBUG, logger="Comm")
    path = str(tmp_path / port) if port else None
    c = _ComPortConn(path)
    assert c.initConnection() is False
    errors = [r for r in caplog.records if r.levelno == logging.ERROR]
    assert [e.getMessage() for e in errors] == [
        f"ComPort exception while connecting to {path}: " + shown.format(port=path)
    ]
    assert errors[0].exc_info is not None
    assert c._ComPortConn__ComPortReady is None


def test_constructor_takes_text_or_none():
    with pytest.raises(TypeError):
        _ComPortConn(5)


# ---- replies ------------------------------------------------------------------------------------

OK_REPLIES = [
    ('{"RetCode": 0, "RetData": [5]}', (RetCode.OK, None, 5)),
    ('{"RetCode": 0, "RetData": [1, 2]}', (RetCode.OK, None, [1, 2])),
    ('{"RetCode": 0, "RetData": [[7]]}', (RetCode.OK, None, [7])),
    ('{"RetCode": 0, "RetData": []}', (RetCode.OK, None, [])),
    ('{"RetCode": 0, "RetData": "abc"}', (RetCode.OK, None, "abc")),
    ('{"RetCode": 0, "RetData": "a"}', (RetCode.OK, None, "a")),
    ('{"RetCode": 0, "RetData": "\\u00e9"}', (RetCode.OK, None, "\u00e9")),
    ('{"RetCode": 0, "RetData": {"a": 1, "b": 2}}', (RetCode.OK, None, {"a": 1, "b": 2})),
    ('{"RetCode": 0}', (RetCode.OK, None, None)),
    ('{"RetCode": 0, "RetMsg": null, "RetData": null}', (RetCode.OK, None, None)),
    (
        '{"RetCode": 101, "RetMsg": "no cali", "RetData": [2.5]}',
        (RetCode.ERROR_PD_CALI, "no cali", 2.5),
    ),
    (' \t{"RetCode": 0, "RetData": [5]}  \r', (RetCode.OK, None, 5)),
]


@pytest.mark.parametrize("reply, expected", OK_REPLIES)
def test_reply_table(pty_devices, connect, comm, reply, expected):
    dev = pty_devices(table={KEY: reply})
    c = connect(dev)
    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert isinstance(r, RetType)
    assert result(r) == expected
    assert dev.received == [KEY]
    assert (logging.INFO, "Read ComPort: " + reply.strip()) in comm()


@pytest.mark.parametrize(
    "reply",
    [
        '{"RetCode": 0, "RetData": 7}',
        '{"RetCode": 0, "RetData": 2.5}',
        '{"RetCode": 0, "RetData": true}',
        '{"RetCode": 0, "RetData": {"a": 1}}',
        '{"RetData": [1]}',
        '{"RetCode": 999}',
        '{"RetCode": 0, "RetData": [5]',
        "{RetCode: 0}",
        b'{"RetCode": 0, "RetData": "\xff"}\n',
    ],
)
def test_replies_that_fail_end_the_call_after_one_write(pty_devices, connect, caplog, reply):
    caplog.set_level(logging.DEBUG, logger="Comm")
    dev = pty_devices(table={KEY: reply})
    c = connect(dev)
    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert result(r) == (RetCode.ERROR_SEND_CMD, UNKNOWN + CMD, None)
    assert dev.received == [KEY]
    errors = [x for x in caplog.records if x.levelno == logging.ERROR]
    # Logged stripped, with the failure attached; the result keeps the line end.
    assert [e.getMessage() for e in errors] == [UNKNOWN + KEY]
    assert errors[0].exc_info is not None
    assert c.getConnAvailable() is True


@pytest.mark.parametrize(
    "kind", [RspType.RSP_STRING, RspType.RSP_INT, RspType.RSP_BOOL, RspType.RSP_LIST, 0]
)
def test_every_kind_but_none_reads_the_json_reply(pty_devices, connect, kind):
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": ["on"]}'})
    r = connect(dev).sendCmd(CMD, kind)
    assert result(r) == (RetCode.OK, None, "on")


@pytest.mark.parametrize("first", ["", None], ids=["empty line", "nothing"])
def test_empty_reply_then_json_keeps_the_message(pty_devices, connect, comm, first):
    dev = pty_devices(table={KEY: [first, '{"RetCode": 0, "RetData": [3]}']})
    r = connect(dev).sendCmd(CMD, RspType.RSP_INT)
    assert result(r) == (RetCode.OK, "Empty data from ComPort!", 3)
    assert dev.received == [KEY, KEY]
    reads = [m for m in comm() if m[1].startswith("Read ComPort") or m[0] == logging.ERROR]
    assert reads == [
        (logging.INFO, "Read ComPort: "),
        (logging.ERROR, "Empty data from ComPort!"),
        (logging.INFO, 'Read ComPort: {"RetCode": 0, "RetData": [3]}'),
    ]


def test_silent_device_gives_empty_data_after_three_tries(pty_devices, connect):
    dev = pty_devices(silent=True)
    c = connect(dev)
    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert result(r) == (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!", None)
    # The third write gets no answer: the device may not have read it yet.
    assert received(dev.received, 3) == [KEY] * 3
    assert c.getConnAvailable() is True


J9 = '{"RetCode": 0, "RetData": [9]}'


# The read time-out that gives a device's answer seconds on this file's clock (a tenth).
ANSWER_TIMEOUT = ANSWER / SCALE


def answers_then_quiet(replies, quiet_after):
    """A device's handler: its answers to the command's writes in turn (the last one repeating).
    The link's reads get seconds (a read time-out of :data:`ANSWER_TIMEOUT`) while the device has
    something to say; once it has written its answer to write ``quiet_after`` (0: never), it has
    said all it will before the silence that the test is about, and the library's clock runs the
    reads that start from then on at :data:`SILENCE`. A read that started before waits its
    seconds: that only costs time, and only where a loaded machine held the device back."""

    def handler(dev, line):
        writes = len(dev.received)
        dev.send(_encode_line(replies[min(writes, len(replies)) - 1]))
        if writes == quiet_after:
            _testing.set_time_scale(SCALE * SILENCE / ANSWER)
        return None

    return handler


def _encode_line(reply):
    if isinstance(reply, bytes):
        return reply
    return (reply if reply.endswith("\n") else reply + "\n").encode()


@pytest.mark.parametrize(
    "replies, quiet_after, expected, writes",
    [
        # Chatter ahead of the answer is read past; the command went out once, so the device's
        # one answer is the reply and nothing is left behind for the next command.
        ([b"booting\nready\n" + J9.encode() + b"\n"], 0, (RetCode.OK, None, 9), 1),
        ([b"hello\nworld\nagain\n"], 0, (RetCode.ERROR_SEND_CMD, NO_REPLY + CMD, None), 1),
        ([b"hello\n{\nx\n"], 0, None, 1),  # '{' alone is no JSON: the call ends there
        # Chatter with no answer after it: the read that finds nothing counts as an empty
        # line, and the try after it writes again.
        (["booting", "hello"], 1, (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!", None), 2),
        (["", "hello"], 2, (RetCode.ERROR_SEND_CMD, "Empty data from ComPort!", None), 2),
        (["", "booting\n" + J9], 0, (RetCode.OK, "Empty data from ComPort!", 9), 2),
    ],
    ids=[
        "chatter-then-json",
        "never-json",
        "brace",
        "chatter-then-silence",
        "empty-then-chatter",
        "empty-then-chatter-and-json",
    ],
)
def test_lines_that_are_not_json_are_read_past(
    pty_devices, connect, comm, replies, quiet_after, expected, writes
):
    dev = pty_devices(handler=answers_then_quiet(replies, quiet_after))
    c = connect(dev)
    c.setConnTimeout(ANSWER_TIMEOUT)
    r = c.sendCmd(CMD, RspType.RSP_STRING)
    assert received(dev.received, writes) == [KEY] * writes
    if expected is None:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, UNKNOWN + CMD)
        return
    assert result(r) == expected
    shown = [m for lvl, m in comm() if m.startswith("Read ComPort: ")]
    skipped = [m for m in shown if m != "Read ComPort: " and not m.startswith("Read ComPort: {")]
    assert comm().count((logging.DEBUG, "Not json format -> retry")) == len(skipped)


def test_chatter_before_a_reply_leaves_nothing_for_the_next_command(pty_devices, connect):
    # Each answer starts with a line of chatter; every reply still belongs to its own command.
    dev = pty_devices(table={k: "dbg: adc busy\n" + v for k, v in AB.items()})
    c = connect(dev)
    assert [c.sendCmd(k + "\n", RspType.RSP_INT).RetData for k in "ABBA"] == [1, 2, 2, 1]
    assert dev.received == list("ABBA")


@pytest.mark.parametrize("arrived", [True, False], ids=["waited-for", "not-waited-for"])
def test_rsp_none_reads_nothing_and_its_reply_never_answers_the_next_command(
    pty_devices, connect, comm, arrived
):
    dev = pty_devices(table=AB)
    c = connect(dev)
    r = c.sendCmd("A\n")
    assert result(r) == (RetCode.OK, None, None)
    if arrived:
        assert dev.wait_until(lambda d: d.received == ["A"])
    # The reply to A is owed to A: dropped, whether it waits already or comes after B's write.
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    dropped = [m for lvl, m in comm() if lvl == logging.WARNING and "Dropped" in m]
    assert len(dropped) == 1 and dropped[0].endswith(AB["A"])


def test_a_brace_line_before_a_reply_fails_its_call_and_the_reply_is_dropped(
    pty_devices, connect, comm
):
    dev = pty_devices(table={"A": "{junk\n" + AB["A"], "B": AB["B"]})
    c = connect(dev)
    r = c.sendCmd("A\n", RspType.RSP_INT)
    assert result(r) == (RetCode.ERROR_SEND_CMD, UNKNOWN + "A\n", None)
    # A's own reply came after the line that failed the call: it is not B's.
    assert [c.sendCmd("B\n", RspType.RSP_INT).RetData for _ in range(2)] == [2, 2]
    assert any(
        "Dropped" in m and m.endswith(AB["A"]) for lvl, m in comm() if lvl == logging.WARNING
    )


def test_output_waiting_before_a_write_is_dropped(pty_devices, connect, comm):
    dev = pty_devices(table=AB)
    c = connect(dev)
    # Chatter and a reply that no command of this link asked for, before the command goes out.
    waiting = b'dbg: adc busy\n{"RetCode": 0, "RetData": [7]}\n'
    dev.send(waiting)
    assert dev.wait_delivered(len(waiting))
    r = c.sendCmd("B\n", RspType.RSP_INT)
    assert result(r) == (RetCode.OK, None, 2)
    lines = comm()
    assert (logging.DEBUG, "Dropped unread input: b'dbg: adc busy\\n'") in lines
    assert (logging.WARNING, 'Dropped a late reply: {"RetCode": 0, "RetData": [7]}') in lines
    assert c.sendCmd("A\n", RspType.RSP_INT).RetData == 1


def test_command_is_written_as_given(pty_devices, connect):
    dev = pty_devices(silent=True)
    c = connect(dev)
    c.sendCmd("p\u00e9ak?", RspType.RSP_NONE)
    c.sendCmd("\r\n", RspType.RSP_NONE)
    assert dev.wait_until(lambda d: bytes(d.raw) == "p\u00e9ak?\r\n".encode())


@pytest.mark.parametrize(
    "delay, cmd, rsp, shown, exc",
    [
        pytest.param(0.01, b"A\n", RspType.RSP_INT, "b'A\\n'", TypeError, id="bytes"),
        pytest.param(0.01, None, RspType.RSP_INT, "None", TypeError, id="none"),
        pytest.param(-1, "A\n", RspType.RSP_INT, "A\n", ValueError, id="negative-pause"),
        pytest.param(math.nan, "A\n", RspType.RSP_INT, "A\n", ValueError, id="nan-pause"),
        pytest.param("x", "A\n", RspType.RSP_INT, "A\n", TypeError, id="text-pause"),
        # The pause doubles from try to try: the third try's must fit as well.
        pytest.param(3e9, "A\n", RspType.RSP_INT, "A\n", OverflowError, id="third-pause"),
        *unsleepable_pauses(
            "A\n",
            RspType.RSP_STRING,
            "A\n",
            OverflowError,
        ),
        # Read by its value, a pause too large fails as on the TCP link.
        *too_large_pauses("A\n", RspType.RSP_INT, "A\n", OverflowError),
        # Text with no UTF-8 form, whether a reply is read or not.
        pytest.param(
            0.01, "A\ud800\n", RspType.RSP_INT, "A\ud800\n", UnicodeEncodeError, id="surrogate"
        ),
        pytest.param(
            0.01,
            "\udcff\udc80\n",
            RspType.RSP_NONE,
            "\udcff\udc80\n",
            UnicodeEncodeError,
            id="surrogates-no-reply",
        ),
    ],
)
def test_other_failures_return_at_once_before_the_write(
    pty_devices, connect, caplog, time_scale, delay, cmd, rsp, shown, exc
):
    caplog.set_level(logging.DEBUG, logger="Comm")
    dev = pty_devices(table=AB)
    c = connect(dev)
    r = c.sendCmd(cmd, rsp, delay)
    assert result(r) == (RetCode.ERROR_SEND_CMD, UNKNOWN + shown, None)
    errors = [x for x in caplog.records if x.levelno == logging.ERROR]
    assert len(errors) == 1 and type(errors[0].exc_info[1]) is exc
    if exc is UnicodeEncodeError:
        with pytest.raises(UnicodeEncodeError) as encoding:
            cmd.encode()
        assert str(errors[0].exc_info[1]) == str(encoding.value)
    if isinstance(delay, str):
        # A pause that is no number is refused in time.sleep's words, as on the TCP link.
        with pytest.raises(TypeError) as slept:
            time.sleep(delay)
        assert str(errors[0].exc_info[1]) == str(slept.value)
    # Nothing is written, and the link stays usable: the next command's reply is its own, and it
    # is the only command the device got. The next command reads at the unscaled read time-out
    # (1 s), not this file's tenth of it.
    time_scale(1.0)
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert dev.wait_until(lambda d: len(d.received) >= 1)
    assert dev.received == ["B"]
    assert c.getConnAvailable() is True


@pytest.mark.parametrize("delay", [math.inf, -1, "x"], ids=repr)
def test_pause_is_not_read_when_no_reply_is(pty_devices, connect, time_scale, delay):
    """A command that wants no reply sleeps no pause: any pause goes with it."""
    dev = pty_devices(table=AB)
    c = connect(dev)
    assert result(c.sendCmd("A\n", RspType.RSP_NONE, delay)) == (RetCode.OK, None, None)
    time_scale(1.0)  # the reading waits for A's reply, owed, at the unscaled read time-out
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert dev.wait_until(lambda d: len(d.received) >= 2)
    assert dev.received == ["A", "B"]


@pytest.mark.parametrize("delay, logged", unreadable_pauses())
@pytest.mark.parametrize("rsp", [RspType.RSP_INT, RspType.RSP_STRING], ids=str)
@pytest.mark.parametrize("op", ["sendCmd", "sendDevice"])
def test_pause_whose_reading_raises_fails_as_nan_before_the_write(
    pty_devices, connect, caplog, time_scale, op, rsp, delay, logged
):
    """A pause whose float() raises is a pause that cannot be slept: the call returns the unknown
    failure at once, as for NaN, with the reading's exception logged; nothing is written or
    raised, and the link stays usable."""
    caplog.set_level(logging.DEBUG, logger="Comm")
    dev = pty_devices(table=AB)
    c = connect(dev)
    if op == "sendCmd":
        r = c.sendCmd("A\n", rsp, delay)
    else:
        hub = LinkHub()
        hub._LinkHub__devConn["P1"] = c
        r = hub.sendDevice("P1", "A\n", rsp, delay)
    assert result(r) == (RetCode.ERROR_SEND_CMD, UNKNOWN + "A\n", None)
    errors = [x for x in caplog.records if x.levelno == logging.ERROR]
    assert [e.getMessage() for e in errors] == [UNKNOWN + "A"]
    assert type(errors[0].exc_info[1]) is logged
    assert str(errors[0].exc_info[1]) == reading_failure(delay)
    time_scale(1.0)
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert dev.wait_until(lambda d: len(d.received) >= 1)
    assert dev.received == ["B"]


@pytest.mark.parametrize("delay, logged", unreadable_pauses())
def test_pause_whose_reading_raises_is_not_read_without_a_reply_or_a_link(
    pty_devices, connect, time_scale, delay, logged
):
    """As with NaN: a command that wants no reply is written, and a link never opened refuses
    first."""
    dev = pty_devices(table=AB)
    never = _ComPortConn(dev.port).sendCmd("A\n", RspType.RSP_INT, delay)
    assert result(never) == (
        RetCode.ERROR_COMM_NOT_INIT,
        "ComPort connection not ready, please check ComPort status",
        None,
    )
    c = connect(dev)
    assert result(c.sendCmd("A\n", RspType.RSP_NONE, delay)) == (RetCode.OK, None, None)
    time_scale(1.0)  # the reading waits for A's reply, owed, at the unscaled read time-out
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert dev.wait_until(lambda d: len(d.received) >= 2)
    assert dev.received == ["A", "B"]


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)], ids=repr)
def test_interrupt_raised_while_a_pause_is_read_reaches_the_caller(
    pty_devices, connect, time_scale, error
):
    dev = pty_devices(table=AB)
    c = connect(dev)
    with pytest.raises(type(error)) as raised:
        c.sendCmd("A\n", RspType.RSP_INT, raising("__float__", error))
    assert raised.value is error
    time_scale(1.0)
    assert c.sendCmd("B\n", RspType.RSP_INT).RetData == 2
    assert dev.wait_until(lambda d: len(d.received) >= 1)
    assert dev.received == ["B"]


def test_zero_pause_and_keyword_arguments(pty_devices, connect):
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [4]}'})
    c = connect(dev)
    assert c.sendCmd(cmd=CMD, rspType=RspType.RSP_INT, user_delay=0).RetData == 4


def test_numpy_pauses_are_read_as_numbers(pty_devices, connect):
    """A pause given as a numpy scalar is the number it holds: the reading command is sent and
    answered."""
    np = pytest.importorskip("numpy")
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [4]}'})
    c = connect(dev)
    for pause in (np.int64(0), np.float32(0.01), np.float64(0.01)):
        assert c.sendCmd(CMD, RspType.RSP_INT, pause).RetData == 4


@pytest.mark.parametrize("pause", pauses_by_value())
@pytest.mark.parametrize("op", ["sendCmd", "sendDevice"])
def test_pauses_are_read_by_their_value(pty_devices, connect, op, pause):
    """A pause of any number kind is read by its value, as the TCP link reads it: the reading
    command is written once and answered, through the link and through the link service."""
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [4]}'})
    c = connect(dev)
    if op == "sendCmd":
        r = c.sendCmd(CMD, RspType.RSP_INT, pause)
    else:
        hub = LinkHub()
        hub._LinkHub__devConn["P1"] = c
        r = hub.sendDevice("P1", CMD, RspType.RSP_INT, pause)
    assert result(r) == (RetCode.OK, None, 4)
    assert dev.wait_until(lambda d: len(d.received) >= 1)
    assert dev.received == [KEY]


# ---- link loss and recovery ---------------------------------------------------------------------


@pytest.mark.parametrize("ready", [None, "READY"])
def test_send_after_close_reconnects_and_waits_for_the_ready_line(
    pty_devices, connect, comm, ready
):
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [6]}'}, ready_line=ready)
    c = connect(dev)
    c.closeConnection()
    comm.clear()
    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert result(r) == (RetCode.OK, None, 6)
    msgs = comm()
    assert msgs[0] == (logging.INFO, "ComPort disconnected, reconnecting")
    assert (logging.INFO, f"ComPort connected to {dev.port}") in msgs
    timeouts = msgs.count((logging.DEBUG, "Timedout, retry for reboot ready msg"))
    if ready is None:
        assert timeouts == 5
    else:
        assert timeouts == 0
        assert (logging.INFO, "Re-plugin then read: b'READY\\n'") in msgs
    assert c.getConnAvailable() is True


def test_unplugged_device_fails_with_the_serial_error_then_recovers(pty_devices, connect, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [8]}'}, ready_line="PD ready")
    c = connect(dev)
    assert c.sendCmd(CMD, RspType.RSP_INT).RetData == 8
    dev.unplug()
    caplog.clear()

    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg.startswith("ComPort exception(") and r.RetMsg.endswith(") for: " + CMD)
    assert "Input/output error" in r.RetMsg
    msgs = [(x.levelno, x.getMessage()) for x in caplog.records]
    assert msgs.count((logging.INFO, "ComPort disconnected, reconnecting")) == 2
    assert msgs.count((logging.INFO, "closeComPortConn")) == 1
    failed = [m for lvl, m in msgs if m.startswith("ComPort exception while connecting to ")]
    assert (
        failed
        == [
            f"ComPort exception while connecting to {dev.port}: could not open port {dev.port}: "
            "[Errno 2] No such file or directory"
        ]
        * 2
    )
    assert c.getConnAvailable() is False

    dev.replug()
    caplog.clear()
    assert c.sendCmd(CMD, RspType.RSP_INT).RetData == 8
    msgs = [(x.levelno, x.getMessage()) for x in caplog.records]
    assert (logging.INFO, "Re-plugin then read: b'PD ready\\n'") in msgs
    assert c.getConnAvailable() is True


@pytest.mark.parametrize(
    "reboot, shown",
    [(True, True), (1, True), ("yes", True), (False, False), (0, False), ("", False)],
)
def test_reboot_is_taken_by_truth(pty_devices, comm, reboot, shown):
    dev = pty_devices(ready_line="booted")
    c = _ComPortConn(dev.port)
    try:
        assert c.initConnection(reboot) is True
        suffix = " with rebooting" if shown else ""
        msgs = comm()
        assert (logging.INFO, f"ComPort connected to {dev.port}{suffix}") in msgs
        assert (logging.DEBUG, f"FlowCtl:0, RTS/CTS:0, DSR:0/DTR:{int(shown)}") in msgs
        waited = [m for m in msgs if m[1].startswith(("Got reboot", "Timedout"))]
        assert waited == ([(logging.DEBUG, "Got reboot ready msg: b'booted\\n'")] if shown else [])
    finally:
        c.closeConnection()


def test_reboot_without_ready_line_waits_five_reads_and_succeeds(pty_devices, comm):
    dev = pty_devices()
    c = _ComPortConn(dev.port)
    assert c.initConnection(reboot=True) is True
    msgs = comm()
    assert msgs.count((logging.DEBUG, "Timedout, retry for reboot ready msg")) == 5
    assert msgs[-1] == (logging.INFO, f"ComPort connected to {dev.port} with rebooting")
    assert c.getConnAvailable() is True
    c.closeConnection()


def test_reinit_with_reboot_on_an_open_port_reopens_it(pty_devices, connect, comm):
    dev = pty_devices(table={KEY: '{"RetCode": 0, "RetData": [2]}'})
    c = connect(dev)
    comm.clear()
    assert c.initConnection(reboot=True) is True
    assert not [m for m in comm() if m[0] >= logging.ERROR]
    assert comm()[-1] == (logging.INFO, f"ComPort connected to {dev.port} with rebooting")
    assert c.sendCmd(CMD, RspType.RSP_INT).RetData == 2


# ---- read time-out ------------------------------------------------------------------------------


@pytest.fixture
def split_clock(time_scale):
    # The default read time-out of 1 s becomes 0.4 s, a line's total limit of 10 s 4 s.
    time_scale(0.4)


def split_reply(device, line):
    # Half the reply, a pause of 1.5 s, then the rest: whole under a long read time-out (100 s,
    # within the line's limit of 4 s), cut under the default one (0.4 s). Both margins are wide,
    # for a machine that pauses the device's thread or the reader's (split_clock).
    device.send(b'{"RetCode": 0, ')
    time.sleep(1.5)
    return '"RetData": [1]}'


@pytest.mark.parametrize(
    "settings, whole",
    [
        ([], False),
        ([100], True),
        ([100, 0], False),
        ([100, None], False),
        ([100, False], False),
    ],
    ids=["default", "hundred", "hundred-then-zero", "hundred-then-none", "hundred-then-false"],
)
def test_set_conn_timeout(pty_devices, connect, split_clock, settings, whole):
    dev = pty_devices(handler=split_reply)
    c = connect(dev)
    for t in settings:
        c.setConnTimeout(t)
    r = c.sendCmd(CMD, RspType.RSP_INT)
    if whole:
        assert result(r) == (RetCode.OK, None, 1)
    else:
        assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, UNKNOWN + CMD)
    assert c._ComPortConn__TIMEOUT == 1


def test_set_conn_timeout_without_argument_restores_the_default(pty_devices, connect, split_clock):
    dev = pty_devices(handler=split_reply)
    c = connect(dev)
    c.setConnTimeout(100)
    c.setConnTimeout()
    assert c.sendCmd(CMD, RspType.RSP_INT).RetCode is RetCode.ERROR_SEND_CMD


def test_new_port_after_reconnect_starts_with_the_default_timeout(
    pty_devices, connect, split_clock
):
    dev = pty_devices(handler=split_reply, ready_line="up")
    c = connect(dev)
    c.setConnTimeout(100)
    c.closeConnection()
    r = c.sendCmd(CMD, RspType.RSP_INT)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, UNKNOWN + CMD)


def test_set_conn_timeout_errors(pty_devices, connect):
    with pytest.raises(AttributeError):
        _ComPortConn("/nowhere").setConnTimeout(5)
    c = connect(pty_devices())
    with pytest.raises(ValueError):
        c.setConnTimeout(-1)
    with pytest.raises(TypeError):
        c.setConnTimeout("10")


# ---- threads ------------------------------------------------------------------------------------


def test_exchanges_from_two_threads_do_not_mix(pty_devices, connect):
    def echo(device, line):
        return '{"RetCode": 0, "RetData": [%s]}' % line

    dev = pty_devices(handler=echo)
    c = connect(dev)
    got = {0: [], 1: []}

    def run(k):
        # One thread pauses before each read, the other does not: unless each exchange holds
        # the port to itself, the quick one reads the slow one's reply.
        for i in range(15):
            n = k * 1000 + i
            got[k].append((n, c.sendCmd(f"{n}\n", RspType.RSP_INT, 0.05 * (1 - k)).RetData))

    threads = [threading.Thread(target=run, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    pairs = got[0] + got[1]
    assert len(pairs) == 30
    assert all(sent == answer for sent, answer in pairs)


def test_dropping_the_connection_closes_the_port_quietly(pty_devices, comm):
    dev = pty_devices()
    c = _ComPortConn(dev.port)
    assert c.initConnection() is True
    assert dev.wait_until(lambda d: d.is_open)
    comm.clear()
    del c
    gc.collect()
    assert dev.wait_until(lambda d: not d.is_open)
    assert comm() == []


# ---- the port object as a script sees it --------------------------------------------------------


def port_view(c):
    return c._ComPortConn__ComPortCom


def port_settings(view):
    return (view.port, view.baudrate, view.timeout, view.is_open, view.dtr)


def test_port_view_follows_the_port_through_its_states(pty_devices):
    dev = pty_devices()
    c = _ComPortConn(dev.port)
    assert port_view(c) is None
    assert c.initConnection() is True
    port = port_view(c)
    assert port_settings(port) == (dev.port, 115200, 1, True, False)
    assert (port.write_timeout, port.xonxoff, port.rtscts) == (1, False, False)
    assert dev.wait_until(lambda d: d.is_open)
    assert port == port_view(c) and hash(port) == hash(port_view(c))
    assert repr(port) == (
        f"<_SerialPortView port={dev.port!r}, open=True, baudrate=115200, timeout=1, dtr=False>"
    )
    for timeout, shown in [(0.25, 0.25), (3, 3), (0, 1), (None, 1)]:
        c.setConnTimeout(timeout)
        assert port.timeout == shown

    assert c.closeConnection() is True
    assert port.is_open is False and port.port == dev.port
    assert dev.wait_until(lambda d: not d.is_open)

    assert c.initConnection() is True  # a closed port object is replaced
    fresh = port_view(c)
    assert fresh != port and fresh.is_open is True and port.is_open is False
    c.closeConnection()


def test_reinit_with_reboot_keeps_the_open_port_object_and_raises_dtr(pty_devices, connect):
    dev = pty_devices(ready_line="booted")
    c = connect(dev)
    before = port_view(c)
    assert c.initConnection(reboot=True) is True
    assert port_view(c) == before
    assert (before.is_open, before.dtr) == (True, True)


def test_failed_open_leaves_a_closed_port_object(tmp_path):
    missing = str(tmp_path / "ttyGone")
    c = _ComPortConn(missing)
    assert c.initConnection() is False
    assert port_settings(port_view(c)) == (missing, 115200, 1, False, False)
    assert c._ComPortConn__ComPortReady is None


def test_port_view_keeps_no_port_open(pty_devices):
    dev = pty_devices()
    c = _ComPortConn(dev.port)
    assert c.initConnection() is True
    port = port_view(c)
    assert dev.wait_until(lambda d: d.is_open)
    del c
    gc.collect()
    assert dev.wait_until(lambda d: not d.is_open)
    assert port_settings(port) == (dev.port, 115200, 1, False, False)


def test_port_view_is_read_only(pty_devices, connect):
    c = connect(pty_devices())
    port = port_view(c)
    for name, value in [
        ("port", "/dev/null"),
        ("baudrate", 9600),
        ("timeout", 5),
        ("dtr", True),
        ("is_open", False),
    ]:
        with pytest.raises(AttributeError):
            setattr(port, name, value)
    with pytest.raises(AttributeError):
        c._ComPortConn__ComPortCom = None
    with pytest.raises(TypeError):
        type(port)()
    assert port_settings(port)[1:] == (115200, 1, True, False)
