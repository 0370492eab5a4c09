"""A link time-out far beyond any real wait (more seconds than the clock's nanoseconds hold):
the exchange waits without a deadline and answers; no time-out is ever turned into a clock value
out of range (the sanitizer build checks the conversion)."""

import pytest
from quelvor.commonkit import RetCode, _RspType
from quelvor.linkhub import _TCPConn
from sim.tcp_device import tcp_device  # noqa: F401  (fixture)


@pytest.mark.parametrize("timeout", [9.2e9, 9.3e9, 1e10, 1e300], ids=repr)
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
