"""The TCP link: construction, connecting with retries, keep-alive per system, time-outs, the
liveness check, closing and the destructor."""

import errno
import gc
import os
import socket

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType
from quelvor.linkhub import DevConnection, _TCPConn
from sim.received import received
from sim.tcp_device import TcpDevice, tcp_device  # noqa: F401  (fixture)


@pytest.fixture
def log(named_log):
    """The "Comm" records from DEBUG up."""
    return named_log("Comm")


@pytest.fixture
def system_name():
    """Pretends another operating system for the keep-alive branch; restored afterwards."""
    yield _testing.set_system_name
    _testing.set_system_name(None)


@pytest.fixture
def offline_host():
    """A loopback address where nothing listens on 5025."""
    dev = TcpDevice().start()
    dev.set_offline()
    yield dev.host
    dev.stop()


def open_conn(dev):
    """An open connection to the device, once the device has accepted it."""
    accepted = dev.connections
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    assert dev.wait_for(lambda d: d.connections > accepted)
    return conn


# ---- construction --------------------------------------------------------------------------


def test_new_object_holds_its_address_and_opens_nothing():
    conn = _TCPConn("127.0.0.9")
    assert isinstance(conn, DevConnection)
    assert (conn.HOST, conn.PORT) == ("127.0.0.9", 5025)
    assert conn._TCPConn__TcpReady is None
    assert conn._TCPConn__TIMEOUT == 3
    assert _testing.tcp_socket_state(conn) == "none"
    assert _TCPConn("127.0.0.9", port=6000).PORT == 6000
    default = _TCPConn()
    assert default.HOST == "192.168.1.10" and default.PORT == 5025


def test_class_attributes():
    values = (_TCPConn.delay, _TCPConn.win_min_delay, _TCPConn.worst_perf_time, _TCPConn.BUF_SIZE)
    assert values == (True, 0.015, 0, 1024)
    assert _TCPConn("127.0.0.9").BUF_SIZE == 1024


def test_closing_a_never_connected_object_is_skipped(log):
    conn = _TCPConn("127.0.0.9")
    assert conn.closeConnection() is True
    assert log.named() == [("DEBUG", "Socket not init, skip closing")]
    assert conn._TCPConn__TcpReady is None


# ---- connecting ----------------------------------------------------------------------------


def test_connect_logs_try_timeout_and_linux_keepalive(tcp_device, log, system_name):
    system_name("Linux")
    dev = tcp_device()
    conn = _TCPConn(dev.host)
    assert conn.initConnection() is True
    assert conn._TCPConn__TcpReady is True
    assert _testing.tcp_socket_state(conn) == "connected"
    assert dev.wait_for(lambda d: d.connections == 1)
    assert log.named() == [
        ("DEBUG", "Setting timeout to 3 sec"),
        ("INFO", f"0) TCP connected to {dev.host}:5025"),
        ("INFO", "Enable keepalive"),
        ("DEBUG", "[Linux] Setting TCP keepalive: idle=10s, interval=5s"),
    ]


def test_connect_where_nothing_listens_fails_three_times(offline_host, log):
    conn = _TCPConn(offline_host)
    assert conn.initConnection() is False
    errors = [r for r in log.records() if r.levelname == "ERROR"]
    assert [r.getMessage() for r in errors] == [
        f"TCP exception while connecting to {offline_host}:5025"
    ] * 3
    assert all(isinstance(r.exc_info[1], ConnectionRefusedError) for r in errors)
    assert conn._TCPConn__TcpReady is None
    # The socket of the last try stays, unconnected.
    assert _testing.tcp_socket_state(conn) == "unconnected"


@pytest.mark.parametrize("retry", [0, -2])
def test_no_tries_means_nothing_happens(tcp_device, log, retry):
    dev = tcp_device()
    conn = _TCPConn(dev.host)
    assert conn.initConnection(retry) is False
    assert conn.initConnection(retry=retry) is False
    assert log.named() == []
    assert _testing.tcp_socket_state(conn) == "none"
    assert received(lambda: dev.connections, device=dev) == 0


def test_failed_connect_after_a_close_keeps_the_flag_false(tcp_device, log):
    dev = tcp_device()
    conn = open_conn(dev)
    conn.closeConnection()
    dev.set_offline()
    assert conn.initConnection(2) is False
    assert log.messages("ERROR")[-2:] == [f"TCP exception while connecting to {dev.host}:5025"] * 2
    assert conn._TCPConn__TcpReady is False
    dev.set_offline(False)
    assert conn.initConnection(1) is True
    assert conn._TCPConn__TcpReady is True


# ---- keep-alive per system -----------------------------------------------------------------

DARWIN_SO_KEEPALIVE = ("SOL_SOCKET", "SO_KEEPALIVE", 8, (1,))
LINUX = [
    ("SOL_SOCKET", "SO_KEEPALIVE", 9, (1,)),
    ("IPPROTO_TCP", "TCP_KEEPIDLE", 4, (10,)),
    ("IPPROTO_TCP", "TCP_KEEPINTVL", 5, (5,)),
    ("IPPROTO_TCP", "TCP_KEEPCNT", 6, (4,)),
]


@pytest.mark.parametrize(
    "system, settings, enable_line",
    [
        ("Linux", LINUX, True),
        ("Windows", [("ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, (1, 10000, 5000))], False),
        # The idle-time option gets interval_sec, not after_idle_sec.
        ("Darwin", [DARWIN_SO_KEEPALIVE, ("IPPROTO_TCP", "TCP_KEEPALIVE", 16, (5,))], True),
        ("SunOS", [("SOL_SOCKET", "SO_KEEPALIVE", 9, (1,))], True),
    ],
)
def test_keepalive_follows_the_system_name(
    tcp_device, log, system_name, system, settings, enable_line
):
    system_name(system)
    conn = open_conn(tcp_device())
    assert _testing.tcp_keepalive_settings(conn) == settings
    messages = log.messages()
    assert ("Enable keepalive" in messages) is enable_line
    assert messages[-1] == f"[{system}] Setting TCP keepalive: idle=10s, interval=5s"


@pytest.mark.parametrize(
    "system, settings",
    [
        (
            "Linux",
            [
                ("SOL_SOCKET", "SO_KEEPALIVE", 9, (1,)),
                ("IPPROTO_TCP", "TCP_KEEPIDLE", 4, (20,)),
                ("IPPROTO_TCP", "TCP_KEEPINTVL", 5, (7,)),
                ("IPPROTO_TCP", "TCP_KEEPCNT", 6, (2,)),
            ],
        ),
        ("Windows", [("ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, (1, 20000, 7000))]),
        ("Darwin", [DARWIN_SO_KEEPALIVE, ("IPPROTO_TCP", "TCP_KEEPALIVE", 16, (7,))]),
    ],
)
def test_keepalive_with_other_times(tcp_device, log, system_name, system, settings):
    system_name(system)
    conn = open_conn(tcp_device())
    log.clear()
    conn._set_tcp_keepalive(20, 7, max_fails=2)
    assert _testing.tcp_keepalive_settings(conn) == settings
    assert log.messages()[-1] == f"[{system}] Setting TCP keepalive: idle=20s, interval=7s"


def test_keepalive_without_a_socket_raises():
    with pytest.raises(AttributeError):
        _TCPConn("127.0.0.9")._set_tcp_keepalive()


# ---- time-outs -----------------------------------------------------------------------------


def test_timeout_is_remembered_for_every_new_socket(tcp_device, log):
    dev = tcp_device()
    conn = open_conn(dev)
    conn.setConnTimeout(10)
    assert conn._TCPConn__TIMEOUT == 10
    conn.closeConnection()
    log.clear()
    assert conn.initConnection() is True
    assert log.messages()[0] == "Setting timeout to 10 sec"


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.setConnTimeout(0),
        lambda c: c.setConnTimeout(),
        lambda c: c.setConnTimeout(None),
        lambda c: c.setConnTimeout(False),
    ],
    ids=["zero", "no argument", "None", "False"],
)
def test_a_false_timeout_reapplies_the_remembered_one(tcp_device, log, call):
    conn = open_conn(tcp_device())
    conn.setConnTimeout(7)
    log.clear()
    assert call(conn) is None
    assert log.named() == [("DEBUG", "Setting timeout to 7 sec")]
    assert conn._TCPConn__TIMEOUT == 7


@pytest.mark.parametrize("timeout, shown", [(0.5, "0"), (2.9, "2"), (True, "1"), (12, "12")])
def test_timeout_line_shows_whole_seconds(tcp_device, log, timeout, shown):
    conn = open_conn(tcp_device())
    log.clear()
    conn.setConnTimeout(timeout)
    assert log.messages() == [f"Setting timeout to {shown} sec"]
    assert conn._TCPConn__TIMEOUT == timeout


@pytest.mark.parametrize(
    "timeout, error", [(-1, ValueError), (float("nan"), ValueError), ("10", TypeError)]
)
def test_refused_timeout_raises_and_keeps_the_remembered_one(tcp_device, timeout, error):
    conn = open_conn(tcp_device())
    with pytest.raises(error):
        conn.setConnTimeout(timeout)
    assert conn._TCPConn__TIMEOUT == 3


@pytest.mark.parametrize(
    "timeout", [10**10, -(10**10), 2**63, 10**400], ids=["1e10", "-1e10", "2**63", "1e400"]
)
def test_whole_timeout_beyond_the_clock_is_refused_in_the_socket_words(tcp_device, timeout):
    # The words name the running interpreter's time type (its name changed in 3.13).
    with socket.socket() as sock, pytest.raises(OverflowError) as want:
        sock.settimeout(timeout)
    conn = open_conn(tcp_device())
    with pytest.raises(OverflowError) as got:
        conn.setConnTimeout(timeout)
    assert str(got.value) == str(want.value)
    assert conn._TCPConn__TIMEOUT == 3


def test_timeout_without_a_socket_raises():
    conn = _TCPConn("127.0.0.9")
    with pytest.raises(AttributeError):
        conn.setConnTimeout(5)
    assert conn._TCPConn__TIMEOUT == 3


def test_timeout_on_a_closed_socket_raises_an_os_error(tcp_device):
    conn = open_conn(tcp_device())
    conn.closeConnection()
    with pytest.raises(OSError):
        conn.setConnTimeout(5)
    assert conn._TCPConn__TIMEOUT == 3


# ---- closing -------------------------------------------------------------------------------


def test_closing_twice_logs_and_succeeds_both_times(tcp_device, log):
    dev = tcp_device()
    conn = open_conn(dev)
    log.clear()
    assert conn.closeConnection() is True
    assert conn.closeConnection() is True
    assert log.named() == [("DEBUG", "Closed socket")] * 2
    assert conn._TCPConn__TcpReady is False
    assert _testing.tcp_socket_state(conn) == "closed"
    assert dev.wait_for(lambda d: d.closed_connections == 1)


def test_reconnect_after_close(tcp_device, log):
    dev = tcp_device({"Q": "yes\r\n"})
    conn = open_conn(dev)
    conn.closeConnection()
    log.clear()
    assert conn.initConnection() is True
    assert f"0) TCP connected to {dev.host}:5025" in log.messages("INFO")
    assert conn._TCPConn__TcpReady is True
    assert dev.wait_for(lambda d: d.connections == 2)


def test_destructor_closes_the_socket_and_logs_nothing(tcp_device, log):
    dev = tcp_device()
    conn = open_conn(dev)
    log.clear()
    del conn
    gc.collect()
    assert dev.wait_for(lambda d: d.closed_connections == 1)
    assert log.named() == []


# ---- liveness check ------------------------------------------------------------------------


def test_live_link_is_available_and_logs_nothing(tcp_device, log):
    conn = open_conn(tcp_device())
    log.clear()
    assert conn.getConnAvailable() is True
    assert conn.getConnAvailable() is True
    assert log.named() == []


@pytest.mark.parametrize("reset", [False, True], ids=["closed", "reset"])
def test_link_dropped_by_the_device_is_reported_and_closed(tcp_device, log, reset):
    dev = tcp_device()
    conn = open_conn(dev)
    conn.setConnTimeout(2)
    dev.close_connections(reset=reset)
    # Reading until the end (or the reset) makes sure the device's close has arrived.
    assert conn.recvRawBytes() == b""
    log.clear()
    assert conn.getConnAvailable() is False
    messages = log.messages()
    assert messages[:2] == [f"Remote connection({dev.host}:5025) not found", "Closed socket"]
    assert log.named("ERROR") == [("ERROR", f"Remote connection({dev.host}:5025) not found")]
    assert len(messages) == 3  # and one debug line describing the socket
    assert conn._TCPConn__TcpReady is False


def test_only_this_objects_own_link_counts(tcp_device, log):
    dev = tcp_device()
    first = open_conn(dev)
    first.setConnTimeout(2)
    dev.close_connections()
    assert first.recvRawBytes() == b""
    # Another live connection to the same address and port does not make the dropped one live.
    second = open_conn(dev)
    assert first.getConnAvailable() is False
    assert second.getConnAvailable() is True


def test_never_connected_object_gives_none(log):
    conn = _TCPConn("127.0.0.9")
    assert conn.getConnAvailable() is None
    messages = log.messages()
    assert messages[:2] == [
        "Remote connection(127.0.0.9:5025) not found",
        "Socket not init, skip closing",
    ]
    assert conn._TCPConn__TcpReady is None


# ---- identity ------------------------------------------------------------------------------


def test_connection_inside_a_result_comes_back_as_the_same_object():
    conn = _TCPConn("127.0.0.9")
    r = RetType(RetCode.OK, None, conn)
    assert r.RetData is conn
    held = RetType(RetCode.OK, None, _TCPConn("127.0.0.10"))
    first = held.RetData
    assert type(first) is _TCPConn and first.HOST == "127.0.0.10"
    assert held.RetData is first


def test_connection_made_in_the_core_keeps_its_identity():
    r = _testing.tcp_conn_result("127.0.0.11")
    conn = r.RetData
    assert type(conn) is _TCPConn and conn.HOST == "127.0.0.11"
    assert r.RetData is conn
    assert RetType(RetCode.OK, None, conn).RetData is conn


# ---- the socket as a script sees it --------------------------------------------------------


def socket_view(conn):
    return conn._TCPConn__TCPsocket


def test_socket_view_follows_the_link_through_its_states(tcp_device):
    dev = tcp_device()
    conn = _TCPConn(dev.host)
    assert socket_view(conn) is None
    conn = open_conn(dev)
    sock = socket_view(conn)
    assert sock._closed is False and sock.gettimeout() == 3.0
    assert sock.getpeername() == (dev.host, 5025)
    # The number is the socket's own descriptor: a duplicate of it reaches the same peer.
    with socket.socket(fileno=os.dup(sock.fileno())) as dup:
        assert dup.getpeername() == (dev.host, 5025)
    assert f"fd={sock.fileno()}" in repr(sock) and dev.host in repr(sock)
    conn.setConnTimeout(7)
    assert sock.gettimeout() == 7.0
    assert sock == socket_view(conn) and hash(sock) == hash(socket_view(conn))

    assert conn.closeConnection() is True
    assert (sock.fileno(), sock._closed, sock.gettimeout()) == (-1, True, 7.0)
    with pytest.raises(OSError) as closed:
        sock.getpeername()
    assert closed.value.errno == errno.EBADF

    assert conn.initConnection() is True
    fresh = socket_view(conn)
    assert fresh != sock and fresh._closed is False and sock._closed is True
    assert fresh.gettimeout() == 7.0  # the remembered time-out


def test_failed_connect_leaves_an_unconnected_socket(offline_host):
    conn = _TCPConn(offline_host)
    assert conn.initConnection(1) is False
    sock = socket_view(conn)
    assert sock.fileno() >= 0 and sock._closed is False
    with pytest.raises(OSError) as unconnected:
        sock.getpeername()
    assert unconnected.value.errno == errno.ENOTCONN
    assert "not connected" in repr(sock)


def test_no_tries_make_no_socket():
    conn = _TCPConn("127.0.0.9")
    assert conn.initConnection(0) is False
    assert socket_view(conn) is None


def test_socket_view_keeps_no_link_open(tcp_device):
    dev = tcp_device()
    conn = open_conn(dev)
    sock = socket_view(conn)
    del conn
    gc.collect()
    assert dev.wait_for(lambda d: d.closed_connections == 1)
    assert (sock.fileno(), sock._closed, sock.gettimeout()) == (-1, True, 3.0)
    assert repr(sock) == "<TCP socket, closed>"


def test_socket_view_is_read_only(tcp_device):
    conn = open_conn(tcp_device())
    sock = socket_view(conn)
    with pytest.raises(AttributeError):
        sock._closed = True
    with pytest.raises(AttributeError):
        conn._TCPConn__TCPsocket = None
    with pytest.raises(TypeError):
        type(sock)()
    assert sock._closed is False and socket_view(conn) == sock
