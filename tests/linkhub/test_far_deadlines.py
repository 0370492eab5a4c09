"""A link time-out far beyond any real wait: one the clock's nanoseconds still hold lets the
exchange wait without a deadline and answer (no time-out is ever turned into a clock value out
of range; the sanitizer build checks the conversion); one they do not hold is refused as a
Python socket's settimeout refuses it, and the remembered time-out stays."""

import math
import socket
from decimal import Decimal
from fractions import Fraction

import numpy as np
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


@pytest.fixture
def conn(tcp_device):
    """A link to a device that answers "Q?", with a time-out of 0.5 s."""
    dev = tcp_device({"Q?": "v1.2.3\r\n"})
    c = _TCPConn(dev.host)
    assert c.initConnection() is True
    c.setConnTimeout(0.5)
    yield c
    c.closeConnection()


def _answers(c):
    r = c.sendCmd("Q?\r\n", _RspType.RSP_STRING)
    return (r.RetCode, r.RetData) == (RetCode.OK, "v1.2.3")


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
def test_a_time_out_a_socket_cannot_hold_is_refused_as_settimeout_refuses_it(conn, timeout):
    kind, text = _socket_refusal(timeout)
    with pytest.raises(kind) as info:
        conn.setConnTimeout(timeout)
    assert str(info.value) == text
    assert conn._TCPConn__TIMEOUT == 0.5
    assert _answers(conn)


class OnlyIndex:
    def __index__(self):
        return 2


class OnlyFloat:
    def __float__(self):
        return 2.0


def _socket_takes(timeout):
    with socket.socket() as s:
        try:
            s.settimeout(timeout)
        except Exception as e:
            return type(e), str(e)
    return None


@pytest.mark.parametrize(
    "timeout",
    [
        np.float64(0.25),
        np.float32(0.25),
        np.int64(2),
        OnlyIndex(),
        Fraction(1, 4),
        Decimal("0.25"),
        OnlyFloat(),
        "0.25",
    ],
    ids=lambda v: type(v).__name__,
)
def test_a_time_out_of_another_kind_is_taken_as_settimeout_takes_it(conn, timeout):
    # A float (a subclass too) or an integer by its __index__; an object that converts by
    # __float__ alone is refused, as the socket refuses it.
    refusal = _socket_takes(timeout)
    if refusal is None:
        conn.setConnTimeout(timeout)
        assert conn._TCPConn__TIMEOUT == float(timeout)
    else:
        with pytest.raises(refusal[0]) as info:
            conn.setConnTimeout(timeout)
        # The interpreter names the type of an extension module with its module ("numpy."),
        # the library without it.
        assert refusal[1].endswith(str(info.value).lstrip("'"))
        assert conn._TCPConn__TIMEOUT == 0.5
    assert _answers(conn)
