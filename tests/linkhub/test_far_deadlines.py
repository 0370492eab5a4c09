"""A link time-out far beyond any real wait: one the clock's nanoseconds still hold lets the
exchange wait without a deadline and answer (no time-out is ever turned into a clock value out
of range; the sanitizer build checks the conversion); one they do not hold is refused as a
Python socket's settimeout refuses it, and the remembered time-out stays."""

import math
import socket

import pytest
from quelvor.commonkit import RetCode, _RspType
from quelvor.linkhub import _TCPConn
from sim.tcp_device import tcp_device  # noqa: F401  (fixture)


@pytest.mark.parametrize("timeout", [9.2e9, 9223372036, 9223372036.85], ids=repr)
def test_an_exchange_under_a_far_time_out_answers(tcp_device, timeout):
    dev = tcp_device({"Q?": "v1.2.3\r\n"})
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    try:
        conn.setConnTimeout(timeout)
        r = conn.sendCmd("Q?\r\n", _RspType.RSP_STRING)
        assert (r.RetCode, r.RetData) == (RetCode.OK, "v1.2.3")
    finally:
        conn.closeConnection()


def _socket_refusal(timeout):
    with socket.socket() as s:
        with pytest.raises(Exception) as info:
            s.settimeout(timeout)
    return type(info.value), str(info.value)


@pytest.mark.parametrize(
    "timeout",
    [
        9.3e9,
        1e10,
        1e300,
        math.inf,
        -math.inf,
        math.nan,
        -1,
        -0.5,
        9223372037,
        10**10,
        2**70,
        -(2**70),
    ],
    ids=repr,
)
def test_a_time_out_a_socket_cannot_hold_is_refused_as_settimeout_refuses_it(tcp_device, timeout):
    dev = tcp_device({"Q?": "v1.2.3\r\n"})
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    try:
        conn.setConnTimeout(0.5)
        kind, text = _socket_refusal(timeout)
        with pytest.raises(kind) as info:
            conn.setConnTimeout(timeout)
        assert str(info.value) == text
        assert conn._TCPConn__TIMEOUT == 0.5
        r = conn.sendCmd("Q?\r\n", _RspType.RSP_STRING)
        assert (r.RetCode, r.RetData) == (RetCode.OK, "v1.2.3")
    finally:
        conn.closeConnection()
