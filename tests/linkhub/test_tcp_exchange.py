"""The TCP command exchange: sendCmd with its batches, replies by kind, retries and link errors,
and the bare send, receive and raw byte operations."""

import codecs
import math
import random
import select
import threading
import time
import warnings

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import LinkHub, _TCPConn
from quelvor.QRNPublic import DevInterface
from sim.hostile_numbers import (
    pauses_by_value,
    raising,
    reading_failure,
    too_large_pauses,
    unreadable_pauses,
    unsleepable_pauses,
)
from sim.received import received
from sim.tcp_device import (
    CLOSE,
    GARBAGE,
    REJECT,
    RESET,
    SILENT,
    chunks,
    long_reply,
    split,
    tcp_device,  # noqa: F401  (fixture)
)


@pytest.fixture
def log(named_log):
    return named_log("Comm")


def connect(dev, timeout=None):
    """An open connection to the device, once the device has accepted it."""
    accepted = dev.connections
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    assert dev.wait_for(lambda d: d.connections > accepted)
    if timeout is not None:
        conn.setConnTimeout(timeout)
    return conn


def ok(r, data):
    assert (r.RetCode, r.RetMsg) == (RetCode.OK, None)
    assert r.RetData == data and type(r.RetData) is type(data)


# ---- replies by kind -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "rsp, reply, data",
    [
        (RspType.RSP_INT, b"\x00\x01", 1),
        (RspType.RSP_INT, b"\x01\x00", 256),
        (RspType.RSP_INT, b"\xff\x00", 65280),
        (RspType.RSP_INT, b"\x00\x00\x00", 0),
        (RspType.RSP_INT, b"\xff" * 8, 2**64 - 1),
        (RspType.RSP_INT, b"\x01" + b"\x00" * 8, 2**64),
        (RspType.RSP_INT, b"\x12" * 20, int.from_bytes(b"\x12" * 20, "big")),
        (RspType.RSP_BOOL, b"\x00", False),
        (RspType.RSP_BOOL, b"\x00\x01", False),
        (RspType.RSP_BOOL, b"\x01\x00", True),
        (RspType.RSP_BOOL, b"\x02", True),
        (RspType.RSP_BOOL, b"\xff\x00", True),
        (RspType.RSP_STRING, b" 1.2.3\r\n", "1.2.3"),
        (RspType.RSP_STRING, "\u2003caf\u00e9 ok\u2028\r\n".encode(), "caf\u00e9 ok"),
        (RspType.RSP_STRING, b"\x00\x00A", "\x00\x00A"),
        # A value that is no reply kind reads as RSP_INT.
        (1, b"\x00\x05", 5),
        ("RSP_STRING", b"\x01\x00", 256),
        (None, b"\x07", 7),
    ],
    ids=repr,
)
def test_reply_is_converted_by_kind(tcp_device, rsp, reply, data):
    dev = tcp_device({"Q": reply})
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", rsp), data)
    assert received(dev.commands, device=dev) == [b"Q\r\n"]


def test_list_kind_sends_bytes_unchanged_and_gives_text(tcp_device):
    dev = tcp_device({b"\x01\x02RD": b" a,b \r\n"})
    conn = connect(dev)
    ok(conn.sendCmd(b"\x01\x02RD\r\n", RspType.RSP_LIST), "a,b")
    assert received(dev.chunks, device=dev) == [b"\x01\x02RD\r\n"]


def test_bytearray_command_goes_out_with_list_kind(tcp_device):
    dev = tcp_device({"RD": "x\r\n"})
    conn = connect(dev)
    ok(conn.sendCmd(bytearray(b"RD\r\n"), RspType.RSP_LIST), "x")


def test_no_reply_kind_returns_after_the_send_and_reads_nothing(tcp_device, log):
    dev = tcp_device({"SET": "late\r\n", "NEXT": "fresh\r\n"})
    conn = connect(dev)
    for r in (conn.sendCmd("SET 1\r\n"), conn.sendCmd("SET\r\n", RspType.RSP_NONE)):
        ok(r, None)
    assert dev.wait_commands(2)
    # The reply that the exchange left unread is dropped before the next command goes out.
    fd = conn._TCPConn__TCPsocket.fileno()
    assert select.select([fd], [], [], 5)[0] == [fd]
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")
    assert received(dev.commands, device=dev) == [b"SET 1\r\n", b"SET\r\n", b"NEXT\r\n"]
    assert "[CMD][STALE] b'late\\r\\n'" in log.messages("DEBUG")


def test_exchange_log_lines(tcp_device, log):
    dev = tcp_device({"Q": " v1 \r\n"})
    conn = connect(dev)
    log.clear()
    conn.sendCmd(" Q \r\n", RspType.RSP_STRING)
    conn.sendCmd(b"Q\r\n\t", RspType.RSP_LIST)
    assert log.messages() == [
        '[CMD][SEND] " Q"',
        "[CMD][RECV] b' v1 \\r\\n'",
        "[CMD][SEND] \"b'Q'\"",
        "[CMD][RECV] b' v1 \\r\\n'",
    ]


# ---- rejection -----------------------------------------------------------------------------

WRONG = "Wrong response(0xFF), please check cmd:QUERY_FW_VERSION is valid or not"


@pytest.mark.parametrize("reply", [REJECT, b"\x00\xff", b"\x00\x00\x00\xff"], ids=repr)
@pytest.mark.parametrize("rsp", [RspType.RSP_STRING, RspType.RSP_INT, RspType.RSP_BOOL])
def test_reply_255_is_a_rejection_without_retry(tcp_device, log, reply, rsp):
    dev = tcp_device({"QUERY_FW_VERSION": reply})
    conn = connect(dev)
    r = conn.sendCmd("QUERY_FW_VERSION \r\n", rsp)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, WRONG, None)
    assert log.messages("ERROR") == [WRONG]
    assert (
        received(dev.commands, device=dev) == [b"QUERY_FW_VERSION \r\n"]
        and received(lambda: dev.connections, device=dev) == 1
    )
    assert conn._TCPConn__TcpReady is True


def test_rejection_of_a_byte_command_shows_its_display_form(tcp_device):
    dev = tcp_device({b"RD'": REJECT})
    conn = connect(dev)
    r = conn.sendCmd(b"  RD'\r\n", RspType.RSP_LIST)
    assert r.RetMsg == 'Wrong response(0xFF), please check cmd:b"RD\'" is valid or not'


# ---- empty text replies --------------------------------------------------------------------


def test_empty_line_is_the_empty_reply_at_once(tcp_device, log):
    """An empty line is read once, and again after each pause for a short grace: the command is
    sent once and no read waits for the time-out."""
    dev = tcp_device({"Q": b"\r\n", "NEXT": "fresh\r\n"})
    conn = connect(dev, timeout=30)
    for _ in range(3):
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "")
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")
    assert log.messages("DEBUG").count("retry due to zero size of recv_data: b'\\r\\n'") == 3
    assert (
        received(dev.commands, device=dev) == [b"Q\r\n"] * 3 + [b"NEXT\r\n"]
        and received(lambda: dev.connections, device=dev) == 1
    )


def blank_receives(*blanks: bytes, then: bytes = b"") -> bytes:
    """Replies of white space that each fill a receive (1024 bytes), then `then`: all of it is
    on the link when the first receive returns."""
    return b"".join(b.rjust(1024) for b in blanks) + then


def test_white_space_already_waiting_is_read_three_times_then_ok_empty(tcp_device, log):
    dev = tcp_device({"Q": blank_receives(b"\r\n", b"\r\n", b"\r\n", then=b"x\r\n")})
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "")
    zero = [m for m in log.messages("DEBUG") if m.startswith("retry due to zero size")]
    assert len(zero) == 3 and all(m.endswith("\\r\\n'") for m in zero)
    assert received(dev.commands, device=dev) == [b"Q\r\n"]


@pytest.mark.parametrize(
    "answer",
    [
        blank_receives(b" \t\r\n", then=b"ok\r\n"),  # the text already waiting
        chunks(b" \t\r\n", b"ok\r\n"),  # the text sent once the blank line was read
    ],
    ids=["waiting", "after-the-read"],
)
def test_text_after_white_space_is_the_reply(tcp_device, log, answer):
    dev = tcp_device({"Q": answer})
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING, 0), "ok")
    assert len([m for m in log.messages("DEBUG") if m.startswith("retry due to zero size")]) == 1
    assert received(dev.commands, device=dev) == [b"Q\r\n"]


def test_empty_line_then_the_peer_closes(tcp_device, log):
    """A peer that closed gives empty reads at once: they cost nothing, as the pauses allow."""
    dev = tcp_device({"Q": chunks(b"\r\n", then=CLOSE), "NEXT": "fresh\r\n"})
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "")
    assert dev.wait_for(lambda d: d.closed_connections == 1)
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")
    assert received(dev.commands, device=dev) == [b"Q\r\n", b"NEXT\r\n"]


@pytest.mark.parametrize("delay", [-1, "0.1", float("nan")], ids=repr)
def test_pause_that_cannot_be_slept_fails_before_the_send(tcp_device, log, delay):
    """A device whose empty reply would be read again after the pause: the pause is found
    unsleepable before the command goes out, so the device never gets it."""
    dev = tcp_device({"Q": b"\r\n", "NEXT": b"ok\r\n"})
    conn = connect(dev)
    log.clear()
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING, delay)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: Q\r\n")
    assert log.messages("ERROR") == ["TCP cmd exception: Q\r\n"] * 3
    # Nothing was sent, and the link stays open.
    assert conn._TCPConn__TcpReady is True
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "ok")
    assert (
        received(dev.commands, device=dev) == [b"NEXT\r\n"]
        and received(lambda: dev.connections, device=dev) == 1
    )


# ---- failures that leave the link as it is -------------------------------------------------


def test_reply_that_is_not_utf8_fails_without_a_new_send(tcp_device, log):
    dev = tcp_device({"Q": GARBAGE + b"\r\n"})
    conn = connect(dev)
    log.clear()
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: Q\r\n")
    errors = log.records("ERROR")
    assert [e.getMessage() for e in errors] == ["TCP cmd exception: Q\r\n"]
    assert isinstance(errors[0].exc_info[1], ValueError)
    assert (
        received(dev.commands, device=dev) == [b"Q\r\n"]
        and received(lambda: dev.connections, device=dev) == 1
    )


@pytest.mark.parametrize(
    "cmd, rsp, shown",
    [
        ("Q\r\n", RspType.RSP_LIST, "Q\r\n"),
        (b"Q\r\n", RspType.RSP_STRING, "b'Q\\r\\n'"),
        (b"Q\r\n", RspType.RSP_NONE, "b'Q\\r\\n'"),
        (5, RspType.RSP_STRING, "5"),
        (("Q",), RspType.RSP_STRING, "('Q',)"),
        (None, RspType.RSP_INT, "None"),
    ],
    ids=repr,
)
def test_command_form_against_reply_kind_sends_nothing(tcp_device, log, cmd, rsp, shown):
    dev = tcp_device()
    conn = connect(dev)
    log.clear()
    r = conn.sendCmd(cmd, rsp)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: " + shown)
    assert log.messages("ERROR") == ["TCP cmd exception: " + shown] * 3
    assert received(dev.chunks, device=dev) == [] and conn._TCPConn__TcpReady is True


# ---- link errors ---------------------------------------------------------------------------


def test_silent_device_costs_three_sends_and_three_connections(tcp_device, log):
    dev = tcp_device(default=SILENT)
    conn = connect(dev, timeout=0.1)
    log.clear()
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: timed out")
    errors = log.records("ERROR")
    reconnect = "timed out, trying to disconnect then reconnnect"
    assert [e.getMessage() for e in errors] == [reconnect] * 3
    assert all(isinstance(e.exc_info[1], TimeoutError) for e in errors)
    assert log.messages("INFO").count("Socket disconnected, reconnecting") == 2
    assert dev.wait_commands(3)
    assert (
        received(dev.commands, device=dev) == [b"Q\r\n"] * 3
        and received(lambda: dev.connections, device=dev) == 3
    )
    assert conn._TCPConn__TcpReady is False
    assert _testing.tcp_socket_state(conn) == "closed"


@pytest.mark.parametrize(
    "drop, text",
    [
        (CLOSE, "connection closed by peer"),
        (RESET, "[Errno 104] Connection reset by peer"),
    ],
)
@pytest.mark.parametrize(
    "rsp, cmd",
    [
        (RspType.RSP_STRING, "Q\r\n"),
        (RspType.RSP_INT, "Q\r\n"),
        (RspType.RSP_BOOL, "Q\r\n"),
        (RspType.RSP_LIST, b"Q\r\n"),
    ],
)
def test_link_dropped_on_every_try_is_an_error_then_the_next_call_reconnects(
    tcp_device, log, drop, text, rsp, cmd
):
    dev = tcp_device({"Q": b"\x01"})
    conn = connect(dev)
    dev.next(drop, count=3)
    r = conn.sendCmd(cmd, rsp)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: " + text)
    assert log.messages("ERROR")[-1] == text + ", trying to disconnect then reconnnect"
    assert received(lambda: dev.connections, device=dev) == 3 and conn._TCPConn__TcpReady is False
    r = conn.sendCmd(cmd, rsp)
    assert r.RetCode is RetCode.OK
    assert (
        received(lambda: dev.connections, device=dev) == 4
        and len(received(dev.commands, device=dev)) == 4
    )


def test_one_dropped_link_is_mended_within_the_exchange(tcp_device, log):
    dev = tcp_device({"Q": "1.0\r\n"})
    conn = connect(dev)
    dev.next(CLOSE)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "1.0")
    assert received(lambda: dev.connections, device=dev) == 2
    assert "Socket disconnected, reconnecting" in log.messages("INFO")


def test_device_that_resets_right_after_accepting_is_reconnected(tcp_device, log):
    dev = tcp_device({"Q": "ok\r\n"})
    dev.reset_connections(1)
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "ok")
    assert received(lambda: dev.connections, device=dev) == 2
    assert len(log.messages("ERROR")) == 1  # the first try's link error


def test_device_switched_off_ends_after_three_tries(tcp_device, log):
    dev = tcp_device()
    conn = connect(dev, timeout=0.5)
    dev.set_offline()
    dev.close_connections()
    log.clear()
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    # Try 1: the link is found closed by the device. Try 2: the reconnection fails, and counts.
    # Try 3: the send on the socket left unconnected fails.
    assert r.RetCode is RetCode.ERROR_SEND_CMD_TIMEOUT
    assert r.RetMsg == "TCP cmd exception: [Errno 32] Broken pipe"
    assert log.messages("INFO").count("Socket disconnected, reconnecting") == 1
    assert log.messages("ERROR").count(f"TCP exception while connecting to {dev.host}:5025") == 3
    assert conn._TCPConn__TcpReady is False


def test_reconnection_that_never_succeeds_still_ends(tcp_device, log):
    dev = tcp_device()
    conn = connect(dev)
    conn.closeConnection()
    dev.set_offline()
    log.clear()
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    # Tries 1 and 3 are failed reconnections; try 2 fails at the send.
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_SEND_CMD_TIMEOUT,
        "TCP cmd exception: [Errno 111] Connection refused",
    )
    assert log.messages("INFO").count("Socket disconnected, reconnecting") == 2
    assert received(lambda: dev.connections, device=dev) == 1


# ---- ready flag ----------------------------------------------------------------------------


def test_never_connected_object_refuses_without_touching_the_network(tcp_device, log):
    dev = tcp_device()
    conn = _TCPConn(dev.host)
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    msg = "TCP connection not init, please init network first"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, msg)
    assert [(x.levelname, x.getMessage()) for x in log.records()] == [("ERROR", msg)]
    assert received(lambda: dev.connections, device=dev) == 0


def test_closed_object_reconnects_on_the_next_command(tcp_device, log):
    dev = tcp_device({"Q": "ok\r\n"})
    conn = connect(dev)
    conn.closeConnection()
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "ok")
    assert "Socket disconnected, reconnecting" in log.messages("INFO")
    assert received(lambda: dev.connections, device=dev) == 2 and conn._TCPConn__TcpReady is True


# ---- batches -------------------------------------------------------------------------------


def test_batch_stops_at_the_first_failure(tcp_device, log):
    dev = tcp_device({"a": "A\r\n", "b": REJECT, "c": "C\r\n"})
    conn = connect(dev)
    r = conn.sendCmd(["a\r\n", "b\r\n", "c\r\n"], RspType.RSP_STRING)
    wrong = "Wrong response(0xFF), please check cmd:b is valid or not"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, wrong)
    assert log.messages("ERROR") == [wrong, "[BatchCmd]: " + wrong]
    assert received(dev.commands, device=dev) == [b"a\r\n", b"b\r\n"]


def test_batch_gives_the_last_result(tcp_device):
    dev = tcp_device({"a": "A\r\n", "b": "B\r\n"})
    conn = connect(dev)
    ok(conn.sendCmd(["a\r\n", "b\r\n"], RspType.RSP_STRING), "B")
    dev.on("b", "B2\r\n")
    ok(conn.sendCmd([b"a\r\n", b"b\r\n"], RspType.RSP_LIST, 0.01), "B2")
    assert len(received(dev.commands, device=dev)) == 4


def test_empty_batch_sends_nothing(tcp_device):
    dev = tcp_device()
    conn = connect(dev)
    ok(conn.sendCmd([], RspType.RSP_STRING), None)
    assert received(dev.chunks, device=dev) == []


def test_byte_command_is_one_command_not_a_batch(tcp_device):
    dev = tcp_device({"abc": "x\r\n"}, framing="line")
    conn = connect(dev)
    ok(conn._TCPConn__sendOneCmd(b"abc\r\n", RspType.RSP_LIST, 0.01), "x")
    ok(conn.sendCmd(b"abc\r\n", RspType.RSP_LIST), "x")
    assert received(dev.commands, device=dev) == [b"abc\r\n"] * 2


# ---- a text reply is read to its line end -------------------------------------------------

REPLY = b"1.2.3\r\n"


@pytest.mark.parametrize(
    "answer",
    [split(REPLY, at=at) for at in (1, 3, 5, 6)]
    + [chunks(b"1", b".2", b".3\r", b"\n"), chunks(b" 1.2", b".3\r\n")],
    ids=["at-1", "at-3", "before-cr", "between-cr-and-lf", "four-segments", "blank-first"],
)
@pytest.mark.parametrize(
    "rsp, cmd", [(RspType.RSP_STRING, "VER?\r\n"), (RspType.RSP_LIST, b"VER?\r\n")]
)
def test_split_text_reply_belongs_to_its_command(tcp_device, answer, rsp, cmd):
    dev = tcp_device({"VER?": answer, "MAC?": "00:a1:b2\r\n"})
    conn = connect(dev)
    mac = "MAC?\r\n" if rsp is RspType.RSP_STRING else b"MAC?\r\n"
    for _ in range(3):
        ok(conn.sendCmd(cmd, rsp), "1.2.3")
        ok(conn.sendCmd(mac, rsp), "00:a1:b2")
    assert received(lambda: dev.connections, device=dev) == 1


def test_long_reply_is_read_whole(tcp_device, log):
    dev = tcp_device({"BIG": split(long_reply(3000), at=1024), "NEXT": "fresh\r\n"})
    conn = connect(dev)
    ok(conn.sendCmd("BIG\r\n", RspType.RSP_STRING), long_reply(3000).decode().strip())
    log.clear()
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")
    assert not [m for m in log.messages("DEBUG") if m.startswith("[CMD][STALE]")]


ESCAPES = b"\x1b" * 2998 + b"\r\n"


@pytest.mark.parametrize(
    "answer, reply, shown",
    [
        # At most 1 KiB is quoted whole, as ever.
        (long_reply(1024), long_reply(1024), repr(long_reply(1024))),
        # Longer: its first 512 bytes, escaped, and its length.
        (
            split(long_reply(3000), at=1024),
            long_reply(3000),
            repr(long_reply(3000)[:512]) + "... (3000 bytes in all)",
        ),
        (split(ESCAPES, at=1024), ESCAPES, repr(ESCAPES[:512]) + "... (3000 bytes in all)"),
        (
            long_reply(300_000),
            long_reply(300_000),
            repr(long_reply(300_000)[:512]) + "... (300000 bytes in all)",
        ),
    ],
    ids=["1 KiB", "3 kB", "escapes", "300 kB"],
)
def test_a_long_reply_is_quoted_by_its_head_and_length(tcp_device, log, answer, reply, shown):
    dev = tcp_device({"BIG": answer, "NEXT": "fresh\r\n"})
    conn = connect(dev)
    log.clear()
    ok(conn.sendCmd("BIG\r\n", RspType.RSP_STRING), reply.decode().strip())
    assert f"[CMD][RECV] {shown}" in log.messages("DEBUG")
    assert max(len(m) for m in log.messages()) < 4096
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")


def test_numbers_and_truth_values_stay_one_receive(tcp_device):
    """Binary replies have no line end: their one receive is the reply, at once."""
    dev = tcp_device({"N": b"\x01\x00", "B": b"\x02"})
    conn = connect(dev, timeout=30)
    ok(conn.sendCmd("N\r\n", RspType.RSP_INT), 256)
    ok(conn.sendCmd("B\r\n", RspType.RSP_BOOL), True)
    assert received(lambda: dev.connections, device=dev) == 1


def learns_line_ends(dev, conn):
    """The device answers HELLO with line-ended replies: two in a row, so that a command not
    seen yet is read on to its line end."""
    dev.on("HELLO", "hi\r\n")
    for _ in range(2):
        ok(conn.sendCmd("HELLO\r\n", RspType.RSP_STRING), "hi")


NO_LINE_END = "A reply of {host}:5025 stayed without a line end for a quiet gap: taken as it came"
NO_LINE_END_IN_TIME = "No line end came from {host}:5025 in time"
LEFT_OVER = (
    "Bytes were left over from a reply of {host}:5025: replies without a line end wait for a "
    "quiet gap again"
)


@pytest.mark.parametrize(
    "answer",
    [
        b"abc",  # a reply that never gets its line end
        chunks(b"ab", b"c\r\n", pause=0.8),  # the rest comes after the time-out
        b" \t",  # only blanks, and no line end
    ],
    ids=["no-line-end", "late-rest", "blanks-only"],
)
def test_reply_without_its_line_end_fails_without_a_new_send(tcp_device, log, answer):
    dev = tcp_device({"Q": answer, "NEXT": "fresh\r\n"})
    conn = connect(dev, timeout=0.3)
    learns_line_ends(dev, conn)
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD_TIMEOUT, "TCP cmd exception: timed out")
    assert log.messages("INFO").count(NO_LINE_END_IN_TIME.format(host=dev.host)) == 1
    # The try closed its link: whatever the device still sends went to a closed one, and the
    # next command, on a link of its own, has its own reply.
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "fresh")
    assert (
        received(dev.commands, device=dev).count(b"Q\r\n") == 1
        and received(lambda: dev.connections, device=dev) == 2
    )
    assert conn._TCPConn__TIMEOUT == 0.3 and conn._TCPConn__TCPsocket.gettimeout() == 0.3
    # Q now waits a quiet gap for its line end: a split reply whose rest comes within it is
    # read whole.
    dev.on("Q", split(b"q1\r\n", at=1, pause=0.05))
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q1")


def send_device_on(dev):
    """sendDevice of a link service holding a connection to dev (the service's own path)."""
    hub = LinkHub()
    assert hub.connectDevice("Q1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
    return lambda cmd, rsp: hub.sendDevice("Q1", cmd, rsp), hub._LinkHub__devConn["Q1"]


@pytest.mark.parametrize("entry", ["sendCmd", "sendDevice"])
def test_device_without_line_ends_pays_the_gap_and_a_reconnection_twice(tcp_device, log, entry):
    dev = tcp_device({"Q?": b"v1.2.3"})
    if entry == "sendCmd":
        conn = connect(dev, timeout=1)
        send = conn.sendCmd
    else:
        send, conn = send_device_on(dev)
        conn.setConnTimeout(1)
    for _ in range(20):
        ok(send("Q?\r\n", RspType.RSP_STRING), "v1.2.3")
    # Only the command's first two replies waited (a quiet gap) for a line end, and the link was
    # closed behind each of them; the later ones were taken at once.
    infos = log.messages("INFO")
    assert infos.count(NO_LINE_END.format(host=dev.host)) == 2
    assert len([m for m in infos if m.startswith("Resetting the link")]) == 2
    assert (
        received(lambda: dev.connections, device=dev) == 3
        and len(received(dev.commands, device=dev)) == 20
    )


def test_split_replies_of_a_line_ending_device_stay_with_their_commands(tcp_device, log):
    # Every version reply comes in two segments with a pause between them, the first one too.
    dev = tcp_device({"VER?": split(REPLY, at=3, pause=0.02), "MAC?": "00:a1:b2\r\n"})
    conn = connect(dev)
    wrong = []
    for i in range(150):
        cmd, want = ("VER?\r\n", "1.2.3") if i % 2 == 0 else ("MAC?\r\n", "00:a1:b2")
        r = conn.sendCmd(cmd, RspType.RSP_STRING)
        if (r.RetCode, r.RetData) != (RetCode.OK, want):
            wrong.append((i, r.RetCode, r.RetData))
    assert wrong == []
    assert received(lambda: dev.connections, device=dev) == 1
    assert not [m for m in log.messages("DEBUG") if m.startswith("[CMD][STALE]")]


def test_first_reply_that_is_no_text_fails_and_its_rest_answers_nothing(tcp_device, log):
    """The link's first reply is garbled and its rest comes after the quiet gap: the garbled
    head is the reply, which fails to decode as any reply that is no text; the command is not
    sent again, and the link closed behind it keeps its rest from any later command."""
    dev = tcp_device({"Q": "q\r\n"})
    dev.next(chunks(GARBAGE, b"yy\r\n", pause=0.4))
    conn = connect(dev, timeout=2)
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: Q\r\n")
    assert received(dev.commands, device=dev) == [b"Q\r\n"]
    for _ in range(3):
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q")
    assert received(lambda: dev.connections, device=dev) == 2
    infos = log.messages("INFO")
    assert NO_LINE_END.format(host=dev.host) in infos
    assert NO_LINE_END_IN_TIME.format(host=dev.host) not in infos


def test_commands_that_end_and_that_end_none_in_turn_get_each_reply_as_it_came(tcp_device, log):
    """A command whose replies end with a line end (in two segments) and one whose replies end
    none, in turn: the split ones are read on to their line end; the other's first two replies
    wait the quiet gap, with the link closed behind each, and the later ones are taken at once,
    whatever the first command's replies did meanwhile."""
    dev = tcp_device({"A": split(b"a1\r\n", at=1, pause=0.02), "B": b"b"})
    conn = connect(dev, timeout=1)
    for _ in range(4):
        ok(conn.sendCmd("A\r\n", RspType.RSP_STRING), "a1")
        ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b")
    assert (
        len(received(dev.commands, device=dev)) == 8
        and received(lambda: dev.connections, device=dev) == 3
    )
    assert log.messages("INFO").count(NO_LINE_END.format(host=dev.host)) == 2


def test_line_ends_are_learned_from_replies_that_agree(tcp_device, log):
    dev = tcp_device({"A": b"a", "B": "b\r\n", "C": split(b"c1\r\n", at=1, pause=0.5)})
    conn = connect(dev, timeout=2)
    ok(conn.sendCmd("A\r\n", RspType.RSP_STRING), "a")
    # Line-ended replies after one without are taken as they came, each sent once.
    for _ in range(3):
        ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b")
    assert received(dev.commands, device=dev) == [b"A\r\n"] + [b"B\r\n"] * 3
    # The device's last two replies ended: a new command's split reply is waited for beyond the
    # quiet gap.
    ok(conn.sendCmd("C\r\n", RspType.RSP_STRING), "c1")
    ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b")
    assert log.messages("INFO").count(NO_LINE_END.format(host=dev.host)) == 1
    # The link was closed behind A's reply, taken after the gap.
    assert received(lambda: dev.connections, device=dev) == 2


def test_bytes_left_over_end_the_taking_at_once(tcp_device, log):
    """Two replies of a command stayed without a line end through the quiet gap, so its next is
    taken at once (one receive, as devices that end none are read): a split reply gives its head.
    Its rest, left over before the next command, ends that: later replies without a line end
    wait the gap again."""
    dev = tcp_device({"B": b"b", "C": "c\r\n"})
    conn = connect(dev, timeout=2)
    ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b")
    ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b")
    dev.on("B", split(b"b1\r\n", at=1, pause=0.05))
    r = conn.sendCmd("B\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetData) == (RetCode.OK, "b")  # one receive: its head
    fd = conn._TCPConn__TCPsocket.fileno()
    assert select.select([fd], [], [], 5)[0] == [fd]  # its rest waits on the link
    ok(conn.sendCmd("C\r\n", RspType.RSP_STRING), "c")
    assert LEFT_OVER.format(host=dev.host) in log.messages("INFO")
    ok(conn.sendCmd("B\r\n", RspType.RSP_STRING), "b1")
    # The link was closed behind B's first two replies, taken after the gap.
    assert received(lambda: dev.connections, device=dev) == 3


def test_greeting_of_a_new_connection_teaches_nothing(tcp_device, log):
    """A device without line ends that greets each connection with a line: the greeting is
    dropped before the first command and is no rest of a reply taken on the old connection."""
    dev = tcp_device({"Q": b"q"})
    conn = connect(dev, timeout=2)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q")
    conn.closeConnection()
    assert conn.initConnection()
    assert dev.wait_for(lambda d: d.connections == 2 and d.open_connections == 1)
    dev.push("Welcome\r\n")
    fd = conn._TCPConn__TCPsocket.fileno()
    assert select.select([fd], [], [], 5)[0] == [fd]
    for _ in range(5):
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q")
    infos = log.messages("INFO")
    assert LEFT_OVER.format(host=dev.host) not in infos
    # Q's count of quiet replies went on over the greeting: its second reply was the last to
    # wait the gap (and to have the link closed behind it).
    assert infos.count(NO_LINE_END.format(host=dev.host)) == 2
    assert received(lambda: dev.connections, device=dev) == 3


@pytest.mark.parametrize("ends", [True, False], ids=["line-ending", "no-line-ends"])
def test_what_a_link_learned_is_kept_across_reconnections(tcp_device, log, ends):
    late = split(b"late\r\n", at=2, pause=0.5)
    dev = tcp_device({"Q": b"q\r\n" if ends else b"q", "LATE": late if ends else b"late"})
    conn = connect(dev, timeout=2)
    for _ in range(3):
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q")
    conn.closeConnection()
    # The next command reconnects: where Q's replies ended, a new command's reply split beyond
    # the quiet gap is read whole (the device's last two replies ended); where they ended none,
    # Q's reply is taken at once (its two quiet replies are kept), and a new command's waits the
    # gap.
    if not ends:
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING), "q")
    ok(conn.sendCmd("LATE\r\n", RspType.RSP_STRING), "late")
    # Without line ends, the link was also closed behind each reply taken after the gap.
    assert received(lambda: dev.connections, device=dev) == (2 if ends else 4)
    assert log.messages("INFO").count(NO_LINE_END.format(host=dev.host)) == (0 if ends else 3)


@pytest.mark.parametrize(
    "rsp, cmd, reply, result",
    [
        (RspType.RSP_INT, "N\r\n", b"\x00\x01", (RetCode.OK, 1)),
        (RspType.RSP_BOOL, "N\r\n", b"\x02", (RetCode.OK, True)),
        (RspType.RSP_STRING, "N\r\n", b"\xff", (RetCode.ERROR_SEND_CMD, None)),
        (RspType.RSP_LIST, b"N\r\n", b"\x00\xff", (RetCode.ERROR_SEND_CMD, None)),
    ],
    ids=["int", "bool", "rejection", "rejection-list"],
)
def test_binary_replies_of_a_line_ending_device_stay_one_receive(
    tcp_device, rsp, cmd, reply, result
):
    """Numbers, truth values and the rejection byte have no line end to wait for."""
    dev = tcp_device({"N": reply})
    conn = connect(dev, timeout=30)
    learns_line_ends(dev, conn)
    r = conn.sendCmd(cmd, rsp)
    assert (r.RetCode, r.RetData) == result
    assert received(lambda: dev.connections, device=dev) == 1


def test_endless_reply_without_a_line_end_is_a_link_failure(tcp_device):
    dev = tcp_device({"Q": chunks(*[b"x" * 65536] * 20, pause=0)})
    conn = connect(dev)
    r = conn.sendCmd("Q\r\n", RspType.RSP_STRING)
    assert r.RetCode is RetCode.ERROR_SEND_CMD_TIMEOUT
    assert r.RetMsg == "TCP cmd exception: reply too long: more than 1048576 bytes"


# ---- bare send and receive -----------------------------------------------------------------

NOT_READY = "TCP connection not ready, please check network status"


@pytest.mark.parametrize("op", ["pureSendTcpCmd", "pureRecvTcp"])
@pytest.mark.parametrize("state", ["new", "closed"])
def test_bare_operations_need_an_open_link(tcp_device, log, op, state):
    dev = tcp_device()
    if state == "new":
        conn = _TCPConn(dev.host)
    else:
        conn = connect(dev)
        conn.closeConnection()
    log.clear()
    r = conn.pureSendTcpCmd("X\n") if op == "pureSendTcpCmd" else conn.pureRecvTcp()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_NOT_INIT, NOT_READY)
    assert log.messages() == [NOT_READY]
    assert received(dev.chunks, device=dev) == [] and received(
        lambda: dev.connections, device=dev
    ) == (0 if state == "new" else 1)


def test_pure_send_gives_nothing_on_success(tcp_device):
    dev = tcp_device()
    conn = connect(dev)
    assert conn.pureSendTcpCmd("LOG\r\n") is None
    assert received(dev.commands, 1, device=dev) == [b"LOG\r\n"]


def test_pure_send_of_bytes_fails_and_keeps_the_link(tcp_device, log):
    dev = tcp_device()
    conn = connect(dev)
    log.clear()
    r = conn.pureSendTcpCmd(b"LOG\n")
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: b'LOG\\n'")
    assert log.messages("ERROR") == ["TCP cmd exception: b'LOG\\n'"]
    assert conn._TCPConn__TcpReady is True and received(dev.chunks, device=dev) == []


@pytest.mark.parametrize(
    "data, text",
    [
        (b"\\n\xe9", "\n\xe9"),
        (b"plain \x01", "plain \x01"),
        (b"\\x41\\u00e9\\U0001f600\\101", "A\u00e9\U0001f600A"),
        (b"\\N{DEGREE SIGN}\\N{latin small letter a}\\N{LF}", "\u00b0a\n"),
        (b"\\q\\\\\\'", "\\q\\'"),
        (b"a\\\nb", "ab"),
    ],
    ids=repr,
)
def test_pure_receive_decodes_backslash_escapes(tcp_device, data, text):
    dev = tcp_device()
    conn = connect(dev)
    dev.push(data)
    ok(conn.pureRecvTcp(), text)


@pytest.mark.parametrize(
    "data",
    [
        b"end\\",
        b"\\x4",
        b"\\u12zz",
        b"\\U00110000",
        b"\\N{NO SUCH CHARACTER}",
        b"\\N{}",
        b"\\N{DEGREE SIGN",
        b"\\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}",
    ],
    ids=repr,
)
def test_pure_receive_of_a_malformed_escape_fails(tcp_device, log, data):
    dev = tcp_device()
    conn = connect(dev)
    dev.push(data)
    log.clear()
    r = conn.pureRecvTcp()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv exception")
    errors = log.records("ERROR")
    assert [e.getMessage() for e in errors] == ["TCP recv exception"] and errors[0].exc_info


def test_pure_receive_time_out_is_an_info_line(tcp_device, log):
    conn = connect(tcp_device(), timeout=0.1)
    log.clear()
    r = conn.pureRecvTcp(1024)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv timeout")
    assert [(x.levelname, x.getMessage()) for x in log.records()] == [("INFO", "TCP recv timeout")]


def test_pure_receive_takes_at_most_buf_size(tcp_device):
    dev = tcp_device()
    conn = connect(dev)
    dev.push(b"abcdef")
    ok(conn.pureRecvTcp(4), "abcd")
    ok(conn.pureRecvTcp(bufSize=10), "ef")


@pytest.mark.parametrize("size", ["4", -1, 1.5], ids=repr)
def test_pure_receive_with_a_bad_size_is_a_result(tcp_device, size):
    conn = connect(tcp_device())
    r = conn.pureRecvTcp(size)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP recv exception")


def test_log_dump_loop_ends_when_the_device_closes(tcp_device, log):
    dev = tcp_device({"DUMP": chunks(b"boot ok\\n", b"temp=41\\n", b"C:\\\\dir\\n", then=CLOSE)})
    conn = connect(dev, timeout=2)
    assert conn.pureSendTcpCmd("DUMP\r\n") is None
    texts = []
    r = conn.pureRecvTcp(1024)
    while r.RetCode is RetCode.OK:
        texts.append(r.RetData)
        r = conn.pureRecvTcp(1024)
    assert texts == ["boot ok\n", "temp=41\n", "C:\\dir\n"]
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_DISCONNECT, "TCP connection closed by peer")
    assert log.messages("ERROR") == ["TCP connection closed by peer"]


def test_escape_decoding_matches_the_interpreters_codec():
    rng = random.Random(20240611)
    alphabet = [
        b"\\",
        b"x",
        b"u",
        b"U",
        b"N",
        b"{",
        b"}",
        b"0",
        b"7",
        b"8",
        b"a",
        b"F",
        b"n",
        b"'",
        b"\n",
        b"\xe9",
        b"\x00",
        b"z",
        b"DEGREE SIGN",
        b"SPACE",
        b"1",
        b"f",
    ]
    checked = 0
    for _ in range(4000):
        data = b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            try:
                want = codecs.decode(data, "unicode_escape")
            except UnicodeDecodeError:
                want = None
        if want is not None and any(0xD800 <= ord(ch) <= 0xDFFF for ch in want):
            continue  # lone surrogates have no UTF-8 form in the core's text
        if want is None:
            with pytest.raises(ValueError):
                _testing.unicode_escape_decode(data)
        else:
            assert _testing.unicode_escape_decode(data) == want, data
        checked += 1
    assert checked > 3000


# ---- raw bytes -----------------------------------------------------------------------------


@pytest.mark.parametrize("data", ["text", bytearray(b"x"), memoryview(b"x"), None, 5], ids=repr)
def test_send_raw_bytes_refuses_other_types_before_anything(tcp_device, log, data):
    dev = tcp_device()
    conn = connect(dev)
    log.clear()
    with pytest.raises(TypeError):
        conn.sendRawBytes(data)
    assert log.records() == [] and received(dev.chunks, device=dev) == []


def test_raw_bytes_go_and_come_unchanged(tcp_device):
    dev = tcp_device(framing="raw")
    conn = connect(dev)
    payload = bytes(range(256))
    assert conn.sendRawBytes(payload) is True
    assert dev.wait_for(lambda d: b"".join(d.chunks) == payload)
    dev.push(b"\x00\xff\r\n\\n")
    assert conn.recvRawBytes() == b"\x00\xff\r\n\\n"


def test_raw_operations_need_an_open_link(tcp_device, log):
    conn = _TCPConn(tcp_device().host)
    assert conn.sendRawBytes(b"x") is False
    assert conn.recvRawBytes() == b""
    assert log.messages() == [
        "TCP connection not ready for sendRawBytes",
        "TCP connection not ready for recvRawBytes",
    ]


@pytest.mark.parametrize("case", ["time-out", "peer closed", "bad size"])
def test_receive_raw_bytes_gives_empty_bytes_on_failure(tcp_device, log, case):
    dev = tcp_device()
    conn = connect(dev, timeout=0.1)
    log.clear()
    size = 1024
    if case == "peer closed":
        dev.close_connections()
    elif case == "bad size":
        size = -5
    assert conn.recvRawBytes(size) == b""
    expected = {
        "time-out": ["recvRawBytes exception: timed out"],
        "peer closed": [],
        "bad size": ["recvRawBytes exception: negative buffersize in recv"],
    }[case]
    assert log.messages("ERROR") == expected


def test_send_raw_bytes_failure_is_false(tcp_device, log):
    dev = tcp_device()
    conn = connect(dev, timeout=1)
    dev.close_connections(reset=True)
    assert conn.recvRawBytes() == b""  # takes the reset
    log.clear()
    assert conn.sendRawBytes(b"x") is False
    errors = log.records("ERROR")
    assert [e.getMessage() for e in errors] == ["sendRawBytes exception: [Errno 32] Broken pipe"]
    assert isinstance(errors[0].exc_info[1], BrokenPipeError)


# ---- threads -------------------------------------------------------------------------------


def test_two_threads_share_one_link_without_mixing_replies(tcp_device):
    dev = tcp_device(handler=lambda d, cmd: cmd.strip() + b"!\r\n")
    conn = connect(dev)
    results = {}

    def run(name):
        results[name] = [
            conn.sendCmd(f"{name}{i}\r\n", RspType.RSP_STRING).RetData for i in range(100)
        ]

    threads = [threading.Thread(target=run, args=(n,)) for n in ("a", "b", "c")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for name in ("a", "b", "c"):
        assert results[name] == [f"{name}{i}!" for i in range(100)]


# ---- commands and pauses that cannot go out ----------------------------------------------------

# Texts with no UTF-8 form: a lone surrogate, a run of them (as os.fsdecode leaves bytes that are
# no UTF-8), one after characters beyond ASCII and the BMP.
NO_UTF8 = ["ID? \ud800\n", "\udcff\udc80X\r\n", "caf\u00e9 \U0001f600\udfff\r\n"]


def encode_error(text):
    """What str.encode() raises for text."""
    with pytest.raises(UnicodeEncodeError) as info:
        text.encode()
    return info.value


def only_next_received(dev, conn):
    """A good command after the refused one is the first and only one the device received: the
    refused command never went out (asked of the device once it has read the good one)."""
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "ok")
    assert received(dev.commands, device=dev) == [b"NEXT\r\n"]


@pytest.mark.parametrize(
    "rsp", [RspType.RSP_NONE, RspType.RSP_STRING, RspType.RSP_INT, RspType.RSP_BOOL], ids=str
)
@pytest.mark.parametrize("cmd", NO_UTF8, ids=ascii)
@pytest.mark.parametrize("op", ["sendCmd", "_TCPConn__sendOneCmd"])
def test_text_without_utf8_form_is_never_sent(tcp_device, log, op, cmd, rsp):
    dev = tcp_device({"NEXT": b"ok\r\n"})
    conn = connect(dev)
    log.clear()
    r = getattr(conn, op)(cmd, rsp, 0.01)
    msg = "TCP cmd exception: " + cmd
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, msg, None)
    # Three counted tries, none of which sends; the link stays open.
    errors = log.records("ERROR")
    assert [e.getMessage() for e in errors] == [msg] * 3
    expected = encode_error(cmd)
    for e in errors:
        got = e.exc_info[1]
        assert type(got) is UnicodeEncodeError and str(got) == str(expected)
        assert (got.object, got.start, got.end) == (cmd, expected.start, expected.end)
    assert conn._TCPConn__TcpReady is True and _testing.tcp_socket_state(conn) == "connected"
    only_next_received(dev, conn)


@pytest.mark.parametrize("cmd", NO_UTF8, ids=ascii)
def test_bare_send_of_text_without_utf8_form_sends_nothing(tcp_device, log, cmd):
    dev = tcp_device({"NEXT": b"ok\r\n"})
    conn = connect(dev)
    log.clear()
    r = conn.pureSendTcpCmd(cmd)
    msg = "TCP cmd exception: " + cmd
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, msg)
    assert log.messages("ERROR") == [msg]
    assert type(log.records("ERROR")[0].exc_info[1]) is UnicodeEncodeError
    only_next_received(dev, conn)


def test_batch_stops_before_a_text_without_utf8_form(tcp_device, log):
    dev = tcp_device({"a": b"A\r\n", "c": b"C\r\n"})
    conn = connect(dev)
    r = conn.sendCmd(["a\r\n", "b\udc00\r\n", "c\r\n"], RspType.RSP_STRING)
    msg = "TCP cmd exception: b\udc00\r\n"
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, msg)
    assert log.messages("ERROR") == [msg] * 3 + ["[BatchCmd]: " + msg]
    assert received(dev.commands, device=dev) == [b"a\r\n"]


def test_link_service_refuses_text_without_utf8_form(tcp_device, log):
    dev = tcp_device({"NEXT": b"ok\r\n"})
    send, _ = send_device_on(dev)
    r = send("ID? \ud800\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: ID? \ud800\n")
    ok(send("NEXT\r\n", RspType.RSP_STRING), "ok")
    assert received(dev.commands, device=dev) == [b"NEXT\r\n"]


@pytest.mark.parametrize(
    "delay, exc",
    unsleepable_pauses(OverflowError)
    + too_large_pauses(OverflowError)
    + [(-1, ValueError), (-0.5, ValueError), (math.nan, ValueError), ("x", TypeError)],
    ids=repr,
)
@pytest.mark.parametrize(
    "cmd, rsp", [("Q\r\n", RspType.RSP_STRING), (b"Q\r\n", RspType.RSP_LIST)], ids=repr
)
def test_text_reply_pause_that_cannot_be_slept_sends_nothing(tcp_device, log, cmd, rsp, delay, exc):
    """The pause after an empty text reply is read before the command goes out: a device that
    would answer at once is sent nothing all the same."""
    dev = tcp_device({"Q": b"1\r\n", "NEXT": b"ok\r\n"})
    conn = connect(dev)
    log.clear()
    r = conn.sendCmd(cmd, rsp, delay)
    msg = "TCP cmd exception: " + (cmd if isinstance(cmd, str) else repr(cmd))
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SEND_CMD, msg, None)
    errors = log.records("ERROR")
    assert [e.getMessage() for e in errors] == [msg] * 3
    assert all(type(e.exc_info[1]) is exc for e in errors)
    if isinstance(delay, str):
        # A pause that is no number is refused in time.sleep's words, as on the serial link.
        with pytest.raises(TypeError) as slept:
            time.sleep(delay)
        assert all(str(e.exc_info[1]) == str(slept.value) for e in errors)
    only_next_received(dev, conn)


@pytest.mark.parametrize(
    "rsp, reply", [(RspType.RSP_NONE, SILENT), (RspType.RSP_INT, b"\x05")], ids=repr
)
def test_pause_is_not_read_where_no_reply_is_read_again(tcp_device, rsp, reply):
    """Only a text reply is read again after the pause: other kinds never sleep it."""
    dev = tcp_device({"Q": reply, "NEXT": b"ok\r\n"})
    conn = connect(dev)
    r = conn.sendCmd("Q\r\n", rsp, math.inf)
    assert r.RetCode == RetCode.OK
    ok(conn.sendCmd("NEXT\r\n", RspType.RSP_STRING), "ok")
    assert received(dev.commands, device=dev) == [b"Q\r\n", b"NEXT\r\n"]


def test_numpy_pauses_are_read_as_numbers(tcp_device):
    """A pause given as a numpy scalar is the number it holds, as a socket's time-out reads it:
    the text reply's exchange sends its command and answers."""
    np = pytest.importorskip("numpy")
    dev = tcp_device({"Q": b"1\r\n"})
    conn = connect(dev)
    for pause in (np.int64(0), np.uint8(1), np.float64(0.01)):
        ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING, pause), "1")
    assert received(dev.commands, device=dev) == [b"Q\r\n"] * 3


@pytest.mark.parametrize("pause", pauses_by_value())
@pytest.mark.parametrize(
    "op", ["sendCmd", "_TCPConn__sendOneCmd", "sendDevice", "sendCmd-bytes", "sendCmd-batch"]
)
def test_pauses_are_read_by_their_value(tcp_device, op, pause):
    """A pause of any number kind is read by its value, as the serial link reads it: a device
    that answers at once gets its command once and the call is OK, on every way to the text
    exchange (the link service's, a batch, a bytes command)."""
    dev = tcp_device({"Q": b"1\r\n"})
    conn = connect(dev)
    calls = {
        "sendCmd": lambda: conn.sendCmd("Q\r\n", RspType.RSP_STRING, pause),
        "_TCPConn__sendOneCmd": lambda: conn._TCPConn__sendOneCmd(
            "Q\r\n", RspType.RSP_STRING, pause
        ),
        "sendCmd-bytes": lambda: conn.sendCmd(b"Q\r\n", RspType.RSP_LIST, pause),
        "sendCmd-batch": lambda: conn.sendCmd(["Q\r\n"], RspType.RSP_STRING, user_delay=pause),
    }
    if op == "sendDevice":
        hub = LinkHub()
        assert hub.connectDevice("Q1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
        calls[op] = lambda: hub.sendDevice("Q1", "Q\r\n", RspType.RSP_STRING, pause)
    ok(calls[op](), "1")
    assert received(dev.commands, device=dev) == [b"Q\r\n"]


def pause_call_outcome(tcp_device, log, way, rsp, delay):
    """One call with the pause `delay` on a device of its own: (code, message, data, the error
    lines, the commands the device received), and the error records."""
    dev = tcp_device({"Q": b"1\r\n"})
    cmd = b"Q\r\n" if rsp is RspType.RSP_LIST else "Q\r\n"
    if way == "link never opened":
        conn = _TCPConn(dev.host)
        call = lambda: conn.sendCmd(cmd, rsp, delay)  # noqa: E731
    elif way == "sendDevice":
        hub = LinkHub()
        assert hub.connectDevice("Q1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
        call = lambda: hub.sendDevice("Q1", cmd, rsp, delay)  # noqa: E731
    else:
        conn = connect(dev)
        given = [cmd, cmd] if way == "batch" else cmd
        call = lambda: conn.sendCmd(given, rsp, delay)  # noqa: E731
    log.clear()
    r = call()
    errors = log.records("ERROR")
    lines = [e.getMessage() for e in errors]
    return (r.RetCode, r.RetMsg, r.RetData, lines, received(dev.commands, device=dev)), errors


@pytest.mark.parametrize("delay, logged", unreadable_pauses())
@pytest.mark.parametrize(
    "rsp",
    [RspType.RSP_NONE, RspType.RSP_STRING, RspType.RSP_INT, RspType.RSP_LIST],
    ids=str,
)
@pytest.mark.parametrize("way", ["sendCmd", "batch", "sendDevice", "link never opened"])
def test_pause_whose_reading_raises_is_a_pause_that_cannot_be_slept(
    tcp_device, log, way, rsp, delay, logged
):
    """A pause whose float() raises gives what NaN gives, on every way in and with every reply
    kind: a text reply's exchange fails before its command is sent (its failure logged with the
    reading's exception), an exchange that sleeps no pause goes on, a link never opened refuses
    first; nothing is raised."""
    expected, _ = pause_call_outcome(tcp_device, log, way, rsp, math.nan)
    outcome, errors = pause_call_outcome(tcp_device, log, way, rsp, delay)
    assert outcome == expected
    code, _, _, _, sent = outcome
    if code is not RetCode.OK:
        assert sent == []
    failures = [e.exc_info[1] for e in errors if e.exc_info]
    if code is RetCode.ERROR_SEND_CMD:
        assert len(failures) == 3  # each try fails on it, as on NaN
    assert all(type(f) is logged for f in failures)
    assert all(str(f) == reading_failure(delay) for f in failures)


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3)], ids=repr)
@pytest.mark.parametrize("batch", [False, True], ids=["single", "batch"])
def test_interrupt_raised_while_a_pause_is_read_reaches_the_caller(tcp_device, batch, error):
    """An exception that is no Exception, raised by the pause's __float__, is never turned into a
    result: the caller gets that very object, and nothing is sent."""
    dev = tcp_device({"Q": b"1\r\n", "NEXT": b"ok\r\n"})
    conn = connect(dev)
    cmd = ["Q\r\n"] if batch else "Q\r\n"
    with pytest.raises(type(error)) as raised:
        conn.sendCmd(cmd, RspType.RSP_STRING, raising("__float__", error))
    assert raised.value is error
    only_next_received(dev, conn)


def test_float32_pause_is_slept_after_an_empty_reply(tcp_device, log):
    """A numpy float32 pause is slept as the number it holds: an empty reply is read again after
    it, the command sent once."""
    np = pytest.importorskip("numpy")
    dev = tcp_device({"Q": chunks(b"\r\n", b"late\r\n")})
    conn = connect(dev)
    ok(conn.sendCmd("Q\r\n", RspType.RSP_STRING, np.float32(0.01)), "late")
    assert log.messages("DEBUG").count("retry due to zero size of recv_data: b'\\r\\n'") == 1
    assert received(dev.commands, device=dev) == [b"Q\r\n"]
