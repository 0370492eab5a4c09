"""LAN discovery (_LANScanner) against the UDP responder, on loopback addresses only.

Every test replaces the network-interface list with loopback addresses 127.X.Y.n, X.Y taken from
the process id, so that two runs of this module on one machine do not hear each other. A socket
bound to a loopback address sends the limited broadcast 255.255.255.255 out of the loopback
device: the kernel chooses the device of a limited broadcast by the source address. The module
checks this with `ip route get 255.255.255.255 from <address>` before any test runs and is
skipped if the route does not name "lo", so no datagram of these tests leaves the machine. The
responder answers only queries from these loopback addresses. Each test runs in a network
namespace of its own (`private_network`), so that a discovery responder of another program on the
machine's loopback (a simulator a user left running) neither answers its scans nor takes them.
"""

import json
import logging
import os
import re
import shutil
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, ScanMode
from quelvor.linkhub import DevScanner, _LANScanner
from sim.child import interrupt_child, run_child
from sim.received import received
from sim.udp_responder import QUERY, UdpResponder, route_device

NET = f"127.{100 + os.getpid() % 60}.{os.getpid() // 60 % 250}"  # never "127.0.0.1" or "169.254"
NIC1, NIC2, NIC3 = f"{NET}.1", f"{NET}.2", f"{NET}.3"
DEVICE = f"{NET}.101"  # the address replies come from
BIND_HINT = ", please check RJ45 cable or network settings"


@pytest.fixture(scope="module", autouse=True)
def broadcasts_stay_on_loopback():
    if shutil.which("ip") is None:
        pytest.skip("iproute2 missing: cannot check that loopback broadcasts stay on lo")
    for src in (NIC1, NIC2, NIC3):
        if route_device(src) != "lo":
            pytest.skip(f"a broadcast from {src} would not stay on the loopback device")


@pytest.fixture(autouse=True)
def interfaces(private_network):
    """Sets the interface list; starts empty, so no test ever scans the real interfaces."""
    _testing.set_network_interfaces([])
    yield lambda entries: _testing.set_network_interfaces(entries)
    _testing.set_network_interfaces(None)


@pytest.fixture
def comm_log(named_log):
    return named_log("Comm")


@pytest.fixture
def responder():
    """Starts a responder that answers the test's loopback interfaces from DEVICE."""
    started = []

    def start(replies=(), **kw):
        kw.setdefault("reply_from", DEVICE)
        kw.setdefault("answer_to", (f"{NET}.0/24",))
        r = UdpResponder(replies, **kw).start()
        started.append(r)
        return r

    yield start
    for r in started:
        r.stop()


@pytest.fixture
def listen_clock():
    """Listening windows of 0.5 s (normal) / 0.125 s (fast): long enough for a reply to arrive."""
    _testing.set_time_scale(0.25)
    yield
    _testing.set_time_scale(1.0)


@pytest.fixture
def blocker():
    """Binds a local port beforehand, so that the scanner's bind fails."""
    socks = []

    def bind(addr, port, *opts):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for opt in opts:
            s.setsockopt(socket.SOL_SOCKET, opt, 1)
        s.bind((addr, port))
        socks.append(s)
        return s

    yield bind
    for s in socks:
        s.close()


def bind_error(addr, port):
    return f"UDP bind error with {addr}:{port}{BIND_HINT}"


# ---- the class and its interface map -------------------------------------------------------


def test_constants_and_fresh_scanner():
    s = _LANScanner()
    assert isinstance(s, DevScanner)
    assert (s.SRC_PORT, s.BUF_SIZE, s.cmd) == (7025, 256, "IP? \n\r")
    assert _LANScanner.RECV_TIMEOUT == (2, 0.6) and type(_LANScanner.RECV_TIMEOUT[0]) is int
    assert _LANScanner.broadcast_addr == ("255.255.255.255", 5025)
    assert s._LANScanner__slice == 0.1
    assert s._recv_queue == []
    assert s._logger is logging.getLogger("Comm")


@pytest.mark.parametrize(
    "entries, expected",
    [
        ([], {}),
        ([("lo", "127.0.0.1", True), ("lo", "::1", True)], {}),
        # substring filters, not prefix tests
        ([("a", "127.0.0.10", True), ("a", "127.0.0.2", True)], {"127.0.0.2": True}),
        (
            [("b", "169.254.7.1", True), ("b", "127.169.254.1", True), ("b", NIC1, False)],
            {NIC1: False},
        ),
        (
            [("c", "fe80::1", True), ("c", NIC2, True), ("d", NIC1, False)],
            {NIC2: True, NIC1: False},
        ),
        # an address listed twice keeps its first place and takes the later state
        ([("e", NIC1, True), ("f", NIC2, True), ("g", NIC1, False)], {NIC1: False, NIC2: True}),
    ],
    ids=[
        "empty",
        "loopback-and-ipv6",
        "127.0.0.1-substring",
        "169.254-substring",
        "order-kept",
        "duplicate-address",
    ],
)
def test_interface_map(interfaces, comm_log, entries, expected):
    interfaces(entries)
    nics = _LANScanner()._LANScanner__getNICs()
    assert nics == expected
    assert list(nics) == list(expected)
    assert len(comm_log.messages(logging.DEBUG)) == sum(
        1 for _, a, _ in entries if ":" not in a and "127.0.0.1" not in a and "169.254" not in a
    )


def test_interface_map_debug_lines(interfaces, comm_log):
    interfaces([("qa", NIC1, True), ("qb", NIC2, False)])
    _LANScanner()._LANScanner__getNICs()
    assert comm_log.messages(logging.DEBUG) == [f"[UP] qa inet {NIC1}", f"[DOWN] qb inet {NIC2}"]


def test_address_without_interface_state_raises_after_emptying_queue(
    interfaces, responder, listen_clock
):
    responder(["SN1,127.0.70.101,5"])
    interfaces([("qa", NIC1, True)])
    s = _LANScanner()
    assert s.scan().RetData == ["SN1,127.0.70.101,5"]
    interfaces([("qa", NIC1, True), ("ghost", NIC2, None)])
    with pytest.raises(KeyError, match="ghost"):
        s.scan()
    assert s._recv_queue == []


# ---- results of a scan ----------------------------------------------------------------------


def test_no_qualifying_interface(interfaces, responder, comm_log, fast_clock):
    r = responder()
    interfaces([("lo", "127.0.0.1", True), ("x", "169.254.1.1", True)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, [])
    assert comm_log.messages(logging.INFO) == ["Scan LAN"]
    assert received(r.queries, device=r) == []


def test_all_interfaces_down_sends_nothing(interfaces, responder, fast_clock):
    r = responder(["SN1,127.0.70.101,5"])
    interfaces([("qa", NIC1, False), ("qb", NIC2, False)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert ret.RetMsg == f"Down interfaces: ['{NIC1}', '{NIC2}']"
    assert received(r.queries, device=r) == []


def test_up_interfaces_without_replies_name_the_down_ones(
    interfaces, responder, comm_log, fast_clock
):
    r = responder(silent=True)
    interfaces([("qa", NIC1, True), ("qb", NIC2, False)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert ret.RetMsg == f"Down interfaces: ['{NIC2}']"
    assert len(received(r.queries, 1)) >= 1
    assert f"[{NIC1}] Found nothing" in comm_log.messages(logging.DEBUG)


def test_records_ports_and_query(interfaces, responder, comm_log, listen_clock):
    """A down address ahead of up ones moves their source ports; every datagram is a record."""
    r = responder([b"SN1,127.0.70.101,5\x00\x00", "SN2,127.0.70.101,5,DFU\r\n"])
    interfaces([("qa", NIC1, False), ("qb", NIC2, True), ("qc", NIC3, True)])
    s = _LANScanner()
    ret = s.scan()
    assert ret.RetCode is RetCode.OK and ret.RetMsg is None
    expected = ["SN1,127.0.70.101,5", "SN2,127.0.70.101,5,DFU\r\n"] * 2
    assert sorted(ret.RetData) == sorted(expected)
    assert s._recv_queue == ret.RetData
    assert sorted(received(r.queries, 2, device=r)) == [
        (QUERY, (NIC2, 7026)),
        (QUERY, (NIC3, 7027)),
    ]
    info = comm_log.messages(logging.INFO)
    assert info[0] == "Scan LAN"
    assert sorted(info[1:]) == sorted(
        [f"[{nic}] Recv info from: {DEVICE}" for nic in (NIC2, NIC3) for _ in range(2)]
    )


@pytest.mark.parametrize(
    "reply, record",
    [
        (b"SN1,127.0.70.101,5\x00\x00\x00", "SN1,127.0.70.101,5"),
        (b"SN1,127.0.70.101,5\r\n", "SN1,127.0.70.101,5\r\n"),
        (b" SN1 , 127.0.70.101 , 5 \x00", " SN1 , 127.0.70.101 , 5 "),
        (b"\x00SN1,127.0.70.101,5\x00", "\x00SN1,127.0.70.101,5"),
        ("SN\u00e9,127.0.70.101,+7,DFU".encode(), "SN\u00e9,127.0.70.101,+7,DFU"),
        (b"SN1,127.0.70.101,5,".ljust(256, b"x"), "SN1,127.0.70.101,5,".ljust(256, "x")),
    ],
    ids=[
        "trailing-nuls",
        "line-end-kept",
        "blanks-kept",
        "leading-nul-kept",
        "utf8",
        "full-buffer",
    ],
)
def test_reply_decoding(interfaces, responder, listen_clock, reply, record):
    responder([reply])
    interfaces([("qa", NIC1, True)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [record])


GOOD = "SN1,127.0.70.101,5"


@pytest.mark.parametrize(
    "bad",
    [
        b"",  # an empty datagram
        b"\x00\x00",  # nothing but NULs
        b"SN2,127.0.70.101,5,".ljust(300, b"x"),  # longer than a record may be
        b"SN2,\xff\xfe,5",  # not UTF-8
        b"a" * 255 + "\u00e9".encode(),  # 257 bytes: the cut would split a character
        b"S,N2,127.0.70.101,5",  # a comma in the serial number
        b"SN2,127.0.70.101",  # no type
        b"SN2,127.0.70.101,x5",  # a type that is no number
        b" ,127.0.70.101,5",  # no serial number
        b"SN2,127.0.70.101,5,DFU,x",  # five fields
    ],
    ids=repr,
)
def test_a_bad_reply_is_skipped_and_the_others_kept(
    interfaces, responder, comm_log, listen_clock, bad
):
    responder([GOOD, bad, "SN3,127.0.70.101,5,DFU"])
    interfaces([("qa", NIC1, True)])
    s = _LANScanner()
    ret = s.scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData == [GOOD, "SN3,127.0.70.101,5,DFU"] == s._recv_queue
    warnings = [r.getMessage() for r in comm_log.records() if r.levelno == logging.WARNING]
    # A reply longer than a record shows as far as it was read (one byte past the limit).
    assert warnings == [f"[{NIC1}] Skipped a malformed reply from {DEVICE}: {bad[:257]!r}"]
    assert not [r for r in comm_log.records() if r.levelno >= logging.ERROR]


def test_taken_port_gives_bind_error_and_keeps_other_records(
    interfaces, responder, blocker, comm_log, listen_clock
):
    blocker(NIC1, 7025)
    responder(["SN1,127.0.70.101,5"])
    interfaces([("qa", NIC1, True), ("qb", NIC2, True)])
    s = _LANScanner()
    ret = s.scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SOCKET, bind_error(NIC1, 7025))
    assert ret.RetData == ["SN1,127.0.70.101,5"] == s._recv_queue
    errors = [rec for rec in comm_log.records() if rec.levelno == logging.ERROR]
    assert [e.getMessage() for e in errors] == [bind_error(NIC1, 7025)]
    assert isinstance(errors[0].exc_info[1], OSError)


def test_a_bad_reply_is_no_failure_of_its_interface(interfaces, responder, blocker, listen_clock):
    """Index 0 hears a bad reply and a good one, index 1 cannot bind: the bind error is the
    result, and index 0's good record stays."""
    blocker(NIC2, 7026)
    responder([b"\xff", GOOD], answer_to=(NIC1,))
    interfaces([("qa", NIC1, True), ("qb", NIC2, True)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SOCKET, bind_error(NIC2, 7026))
    assert ret.RetData == [GOOD]


def test_two_bind_errors_lower_index_wins(interfaces, blocker, fast_clock):
    blocker(NIC2, 7026)
    blocker(NIC3, 7027)
    interfaces([("qa", NIC1, False), ("qb", NIC2, True), ("qc", NIC3, True)])
    ret = _LANScanner().scan()
    assert (ret.RetCode, ret.RetMsg) == (RetCode.ERROR_SOCKET, bind_error(NIC2, 7026))


@pytest.mark.parametrize(
    "system, blocker_opts, ok",
    [
        ("Linux", (socket.SO_REUSEPORT,), True),
        ("Windows", (socket.SO_REUSEPORT,), False),
        ("Darwin", (socket.SO_REUSEPORT,), False),
        ("Windows", (socket.SO_REUSEADDR,), True),
        ("Linux", (), False),
    ],
)
def test_port_reuse_follows_system_name(interfaces, blocker, fast_clock, system, blocker_opts, ok):
    """Port reuse (SO_REUSEPORT) is asked for only on "Linux"; SO_REUSEADDR always."""
    blocker(NIC1, 7025, *blocker_opts)
    interfaces([("qa", NIC1, True)])
    _testing.set_system_name(system)
    try:
        ret = _LANScanner().scan(ScanMode.SCAN_FAST)
    finally:
        _testing.set_system_name(None)
    assert ret.RetMsg == (None if ok else bind_error(NIC1, 7025))


def test_more_addresses_than_pool_workers_all_query(interfaces, responder, fast_clock):
    """More addresses than a pool of at most 32 workers: every one is queried, from its own port
    (one thread listens on all of them)."""
    addrs = [f"{NET}.{i}" for i in range(1, 41)]
    r = responder(silent=True)
    interfaces([(f"q{i}", a, True) for i, a in enumerate(addrs)])
    ret = _LANScanner().scan(ScanMode.SCAN_FAST)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, [])
    assert len(received(r.queries, len(addrs))) >= len(addrs)
    assert sorted(r.sources()) == sorted((a, 7025 + i) for i, a in enumerate(addrs))


def test_second_scan_replaces_records(interfaces, responder, listen_clock):
    r = responder(["SN1,127.0.70.101,5"])
    interfaces([("qa", NIC1, True)])
    s = _LANScanner()
    first = s.scan()
    r.set_replies(["SN2,127.0.70.101,5"])
    second = s.scan()
    assert first.RetData == ["SN1,127.0.70.101,5"]
    assert second.RetData == ["SN2,127.0.70.101,5"] == s._recv_queue


# ---- scan modes and listening -----------------------------------------------------------------


@pytest.mark.parametrize(
    "args, last",
    [
        ((), 19),
        ((None,), 19),
        ((ScanMode.SCAN_NORMAL,), 19),
        ((0,), 19),
        ((ScanMode.SCAN_FAST,), 4),
        ((1,), 4),
    ],
    ids=["default", "none", "normal", "normal-int", "fast", "fast-int"],
)
def test_slice_count_per_mode(interfaces, responder, comm_log, fast_clock, args, last):
    responder(silent=True)
    interfaces([("qa", NIC1, True)])
    ret = _LANScanner().scan(*args)
    assert ret.RetCode is RetCode.OK
    assert comm_log.messages(logging.DEBUG)[1:] == [
        f"[{NIC1}] UDP Timeout at the count:  0",
        f"[{NIC1}] UDP Timeout at the count: {last:2d}",
        f"[{NIC1}] Found nothing",
    ]


@pytest.mark.parametrize("mode, count", [(ScanMode.SCAN_NORMAL, 25), (ScanMode.SCAN_FAST, 8)])
def test_every_reply_within_the_listening_time_is_read(interfaces, responder, mode, count):
    """More replies than slices on one interface: none is lost."""
    _testing.set_time_scale(1.0 if mode is ScanMode.SCAN_FAST else 0.25)
    replies = [f"SN{i:02d},127.0.70.101,5" for i in range(count)]
    responder(replies)
    interfaces([("qa", NIC1, True)])
    try:
        ret = _LANScanner().scan(mode)
    finally:
        _testing.set_time_scale(1.0)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == replies


@pytest.mark.parametrize("mode", [ScanMode.SCAN_COMM_SKIP, 2])
def test_mode_without_listening_time(interfaces, responder, listen_clock, mode):
    r = responder(["SN1,127.0.70.101,5"])
    s = _LANScanner()
    interfaces([("qa", NIC1, False)])
    ret = s.scan(mode)  # no up address: the mode is never looked at
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, f"Down interfaces: ['{NIC1}']")
    interfaces([("qa", NIC1, False), ("qb", NIC2, True)])
    assert s.scan().RetData == ["SN1,127.0.70.101,5"]
    sent = len(r.sources())
    with pytest.raises(IndexError, match="tuple index out of range"):
        s.scan(mode)
    assert s._recv_queue == []  # emptied before the mode was looked at
    assert len(r.sources()) == sent


@pytest.mark.parametrize(
    "mode, error",
    [(3, ValueError), (-1, ValueError), ("SCAN_FAST", TypeError), (1.0, TypeError)],
)
def test_mode_must_be_a_scan_mode(mode, error):
    with pytest.raises(error):
        _LANScanner().scan(mode)


# ---- one interface task -------------------------------------------------------------------------


def test_task_with_no_slices_sends_and_finds_nothing(responder, comm_log):
    r = responder(silent=True)
    ret = _LANScanner()._LANScanner__UdpScanning(NIC1, 7031, 0)
    assert (ret.RetCode, ret.RetMsg, ret.RetData) == (RetCode.OK, None, None)
    assert received(r.queries, 1, device=r) == [(QUERY, (NIC1, 7031))]
    assert comm_log.messages(logging.DEBUG) == [f"[{NIC1}] Found nothing"]


def test_task_records_replies_and_gives_no_data(responder, listen_clock):
    responder(["SN1,127.0.70.101,5"])
    s = _LANScanner()
    ret = s._LANScanner__UdpScanning(NIC2, 7032, 20)
    assert (ret.RetCode, ret.RetData) == (RetCode.OK, None)
    assert s._recv_queue == ["SN1,127.0.70.101,5"]


def test_task_creation_error(comm_log):
    ret = _LANScanner()._LANScanner__UdpScanning(NIC1, 70000, 1)
    assert (ret.RetCode, ret.RetMsg) == (
        RetCode.ERROR_SOCKET,
        f"UDP creation error with {NIC1}:70000",
    )
    errors = [rec for rec in comm_log.records() if rec.levelno == logging.ERROR]
    assert [e.getMessage() for e in errors] == [ret.RetMsg]
    assert errors[0].exc_info is not None


# ---- floods and busy labs -----------------------------------------------------------------------

FLOOD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sim", "udp_flood.py")
FLOODERS = (f"{NET}.201", f"{NET}.202")


@pytest.fixture
def flooders():
    """Starts a forged-reply flood at (address, port) from each FLOODERS address; gives once all
    of them sent their first datagram. Each sender stops by itself after 3 s or 2,000,000
    datagrams; teardown waits for them."""
    procs = []

    def start(address, port):
        for i, source in enumerate(FLOODERS):
            procs.append(
                subprocess.Popen(
                    [sys.executable, FLOOD, "--source", source, "--to", f"{address}:{port}"]
                    + ["--tag", f"F{i}", "--seconds", "3", "--count", "2000000"],
                    stdout=subprocess.PIPE,
                    text=True,
                )
            )
        for p in procs:
            assert p.stdout.readline().strip() == "ready"

    yield start
    for p in procs:
        out, _ = p.communicate(timeout=30)
        assert p.returncode == 0 and int(out.split()[-1]) > 0


@pytest.mark.parametrize("level", [logging.INFO, logging.WARNING], ids=["info", "warning"])
def test_a_flood_of_forged_replies_is_bounded_in_records_and_time(
    interfaces, flooders, comm_log, caplog, level
):
    """Two hosts send distinct forged records without pause, before and past the listening time:
    the interface keeps a bounded number of them, drops the rest with one warning, and its
    listening ends within its listening time plus 1 s, whatever the logging level: the
    interface's first record, logged once the listening ended, comes no later (its log, whose
    cost is the handlers', follows)."""
    caplog.set_level(level, logger="Comm")
    interfaces([("qa", NIC1, True)])
    s = _LANScanner()
    listening = int(_LANScanner.RECV_TIMEOUT[ScanMode.SCAN_FAST.value] / 0.1) * 0.1
    flooders(NIC1, _LANScanner.SRC_PORT)
    start = time.time()
    ret = s.scan(ScanMode.SCAN_FAST)
    assert ret.RetCode is RetCode.OK
    kept = ret.RetData
    assert 1024 <= len(kept) <= 4096
    assert len(set(kept)) == len(kept)
    assert all(re.fullmatch(rf"F[01]-\d+,{re.escape(NET)}\.20[12],5", r) for r in kept)
    warnings = comm_log.messages(logging.WARNING)
    assert len(warnings) == 1
    past, _ = drop_counts(warnings)
    assert len(kept) == 2048 and past > 0
    taken = comm_log.messages(logging.INFO)[1:]
    assert len(taken) == (len(kept) if level == logging.INFO else 0)
    heard = next(r.created for r in comm_log.records() if r.getMessage().startswith(f"[{NIC1}]"))
    assert heard - start <= listening + 1.0, f"{heard - start:.2f} s"


def test_a_busy_lab_answering_in_bursts_is_found_whole(interfaces, responder, comm_log):
    """300 devices answer in bursts of 30 every 20 ms, each reply logged as it is read: none is
    lost."""
    replies = [f"DEV{i:03d},{DEVICE},5" for i in range(300)]
    responder(replies, burst=(30, 0.02))
    interfaces([("qa", NIC1, True)])
    ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == replies
    assert comm_log.messages(logging.WARNING) == []


class _SlowHandler(logging.Handler):
    """Takes `cost` seconds for each record, as a handler that posts each record to a collector
    does, and keeps the messages it was given, in order."""

    def __init__(self, cost):
        super().__init__(logging.INFO)
        self.cost = cost
        self.messages = []

    def emit(self, record):
        time.sleep(self.cost)
        self.messages.append(record.getMessage())


@pytest.fixture
def slow_log():
    """``slow_log(cost)``: a _SlowHandler on the "Comm" logger, which logs from INFO up."""
    comm = logging.getLogger("Comm")
    level, added = comm.level, []

    def attach(cost):
        comm.setLevel(logging.INFO)
        added.append(_SlowHandler(cost))
        comm.addHandler(added[-1])
        return added[-1]

    yield attach
    for h in added:
        comm.removeHandler(h)
    comm.setLevel(level)


def received_line():
    return f"[{NIC1}] Recv info from: {DEVICE}"


@pytest.mark.parametrize(
    "devices, burst, cost",
    [(300, (30, 0.02), 0.010), (1000, (50, 0.02), 0.002)],
    ids=["300-devices-10ms-log", "1000-devices-2ms-log"],
)
def test_a_slow_log_loses_no_reply(interfaces, responder, slow_log, devices, burst, cost):
    """Devices answer in bursts while every record costs the log handler milliseconds: every
    reply is a record and logged, in the order the replies came, and nothing is dropped."""
    replies = [f"DEV{i:04d},{DEVICE},5" for i in range(devices)]
    responder(replies, burst=burst)
    interfaces([("qa", NIC1, True)])
    log = slow_log(cost)
    ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == replies
    assert log.messages == ["Scan LAN"] + [received_line()] * devices


DROP_FORMS = [
    # (the words, the two counts read from a match: past the bound, dropped by the system)
    (
        r"Dropped (\d+) replies past the 2048 one interface keeps in a scan",
        lambda m: (int(m[1]), 0),
    ),
    (
        r"The system dropped (\d+) replies before the scan could read them \(receive buffer full\)",
        lambda m: (0, int(m[1])),
    ),
    (
        r"Dropped (\d+) replies past the 2048 one interface keeps in a scan; the system dropped "
        r"(\d+) more before the scan could read them \(receive buffer full\)",
        lambda m: (int(m[1]), int(m[2])),
    ),
]


def drop_counts(warnings, nic=NIC1):
    """The two counts of `nic`'s one drop warning among warnings: the replies read past the
    scan's bound and those the system dropped; (0, 0) without a warning. A count of 0 has no
    clause of its own."""
    found = [
        read(m)
        for w in warnings
        for words, read in DROP_FORMS
        if (m := re.fullmatch(rf"\[{re.escape(nic)}\] {words}", w))
    ]
    assert len(found) <= 1, warnings
    return found[0] if found else (0, 0)


def dropped_count(warnings):
    """The replies read past the scan's bound that the one drop warning among warnings counts
    (None without one), where the system dropped none."""
    past, system = drop_counts(warnings)
    assert system == 0, warnings
    return past or None


def test_every_reply_read_is_a_record_or_counted_as_dropped(
    interfaces, responder, slow_log, comm_log
):
    """2,300 distinct replies come in bursts within 0.3 s or so, well inside a listening of 2 s
    (the receive buffer holds them all even while the scan's thread waits for a processor), and
    each record costs the log 2 ms, so that logging the 2,048 taken takes twice the listening
    time: the first 2,048 are the records, each logged, and the drop warning counts the other
    252."""
    sent = [f"F{i:04d},{DEVICE},5" for i in range(2300)]
    responder(sent, burst=(100, 0.01))
    interfaces([("qa", NIC1, True)])
    log = slow_log(0.002)
    ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    assert ret.RetCode is RetCode.OK
    assert ret.RetData == sent[:2048]
    warnings = comm_log.messages(logging.WARNING)
    assert dropped_count(warnings) == len(sent) - 2048
    assert log.messages == ["Scan LAN"] + [received_line()] * 2048 + warnings


@pytest.mark.parametrize(
    "bad, good",
    [(b"x", 300), (b"SN2,127.0.70.101,5,".ljust(300, b"x"), 20)],
    ids=["one-byte", "oversize"],
)
def test_malformed_replies_take_no_records_place(interfaces, responder, comm_log, bad, good):
    """2,100 malformed replies ahead of the devices' own: every device is a record; the first
    2,048 malformed replies are logged as skipped and the other 52 counted as dropped."""
    replies = [f"DEV{i:03d},{DEVICE},5" for i in range(good)]
    responder([bad] * 2100 + replies, burst=(100, 0.01))
    interfaces([("qa", NIC1, True)])
    ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    assert ret.RetData == replies
    warnings = comm_log.messages(logging.WARNING)
    skipped = f"[{NIC1}] Skipped a malformed reply from {DEVICE}: {bad[:257]!r}"
    assert warnings[:-1] == [skipped] * 2048
    assert dropped_count(warnings[-1:]) == 52
    assert comm_log.messages(logging.INFO) == ["Scan LAN"] + [received_line()] * (2048 + good)


def test_the_log_tells_the_listening_in_order(interfaces, responder, comm_log):
    """The replies come 0.2 s after the query, within a listening of 2 s: the interface's records
    tell what it heard in order, the first slice's time-out first, each reply's receipt (a
    malformed one's warning after its own) and the last slice's time-out."""
    r = responder(silent=True)
    interfaces([("qa", NIC1, True)])
    bad = b"\xff"

    def answer_late():
        assert r.wait_queries(1, timeout=10)
        time.sleep(0.2)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((DEVICE, 0))
            for reply in (GOOD.encode(), bad, b"SN3,127.0.70.101,5"):
                s.sendto(reply, (NIC1, _LANScanner.SRC_PORT))

    sender = threading.Thread(target=answer_late)
    sender.start()
    try:
        ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    finally:
        sender.join()
    assert ret.RetData == [GOOD, "SN3,127.0.70.101,5"]
    assert comm_log.named() == [
        ("INFO", "Scan LAN"),
        ("DEBUG", f"[UP] qa inet {NIC1}"),
        ("DEBUG", f"[{NIC1}] UDP Timeout at the count:  0"),
        ("INFO", received_line()),
        ("INFO", received_line()),
        ("WARNING", f"[{NIC1}] Skipped a malformed reply from {DEVICE}: {bad!r}"),
        ("INFO", received_line()),
        ("DEBUG", f"[{NIC1}] UDP Timeout at the count: 19"),
    ]


def test_replies_the_system_dropped_are_counted(interfaces, responder, comm_log):
    """600 replies come at once into a receive buffer of the system's least size, which holds a
    few of them: the system drops the rest, and the drop warning counts them, so that every
    reply sent is a record or counted (where the system tells: Linux)."""
    if not sys.platform.startswith("linux"):
        pytest.skip("only Linux tells the drops of a socket")
    sent = [f"B{i:04d},{DEVICE},5" for i in range(600)]
    responder(sent)
    interfaces([("qa", NIC1, True)])
    _testing.set_lan_receive_buffer(1)
    try:
        ret = _LANScanner().scan(ScanMode.SCAN_FAST)
    finally:
        _testing.set_lan_receive_buffer(None)
    assert (ret.RetCode, ret.RetMsg) == (RetCode.OK, None)
    kept = set(ret.RetData)
    assert ret.RetData == [r for r in sent if r in kept]  # in the order sent
    warnings = comm_log.messages(logging.WARNING)
    past, dropped = drop_counts(warnings)
    assert dropped, "a buffer of a few replies took all 600"
    # Fewer records than the scan keeps: the words name the system, not the scan's bound.
    assert past == 0 and "past the" not in warnings[0]
    assert len(ret.RetData) + dropped == len(sent)
    assert comm_log.messages(logging.INFO)[1:] == [received_line()] * len(ret.RetData)


# ---- Ctrl-C and the script's log handlers -------------------------------------------------------

FIVE = [f"DEV{i},{DEVICE},5" for i in range(5)]


def scan_script(
    handler, call="_LANScanner().scan(ScanMode.SCAN_NORMAL)", level="INFO", nics=(NIC1,)
):
    """A child script (sim.child's prelude) that scans from `nics` with a handler on "Comm" whose
    emit body is `handler` (the record's text in `message`), each record's text printed first."""
    listed = [(f"q{i}", nic, True) for i, nic in enumerate(nics)]
    return (
        textwrap.dedent(f"""
        import json, logging
        from quelvor._native import _testing
        from quelvor.commonkit import ScanMode
        from quelvor.linkhub import LinkHub, _LANScanner
        from quelvor.QRNPublic import DevInterface
        _testing.set_network_interfaces({listed!r})
        seen = []

        class Handler(logging.Handler):
            def emit(self, record):
                message = record.getMessage()
                seen.append(message)
                print("record:", message, flush=True)
        """)
        + textwrap.indent(textwrap.dedent(handler), " " * 8)
        + textwrap.dedent(f"""
        comm = logging.getLogger("Comm")
        comm.setLevel(logging.{level})
        comm.addHandler(Handler())

        def scan():
            return {call}
        """)
    )


@pytest.mark.parametrize("during", ["listening", "log"])
def test_ctrl_c_ends_a_scan_whose_handler_takes_seconds(interfaces, responder, during):
    """Five devices answer and the handler takes 8 s a receipt. Ctrl-C during the listening (1 s
    into it), or during the log (while the first receipt is written): KeyboardInterrupt comes at
    once, no later receipt is handed over (none at all after a listening cut short), and the
    script ends when the receipt then written ends, not after all five (40 s)."""
    responder(FIVE)
    ready_at_receipt = during == "log"
    script = scan_script(f"""
        if "Recv info from" in message:
            if {ready_at_receipt}:
                print("ready", flush=True)
            time.sleep(8)
            print("receipt ended", flush=True)
        """) + textwrap.dedent(f"""
        if not {ready_at_receipt}:
            print("ready", flush=True)
        try:
            scan()
        except KeyboardInterrupt:
            print("raised at %.3f" % time.monotonic(), flush=True)
            sys.exit(0)
        sys.exit(3)
        """)
    run = interrupt_child(script, settle=1.0 if during == "listening" else 0.3)
    assert run.code == 0, (run.out, run.err)
    raised = float(re.search(r"raised at ([\d.]+)", run.out).group(1))
    assert raised - run.sent < 1.5, f"{raised - run.sent:.2f} s"
    receipts = run.out.count("Recv info from")
    assert receipts == (1 if during == "log" else 0), run.out
    assert run.out.count("receipt ended") <= 1, run.out
    # The receipt in hand ends at most 8 s after the signal; one more would end at 16 s.
    assert run.took < 13, f"{run.took:.2f} s"


@pytest.mark.parametrize(
    "raise_at, call",
    [
        ("Scan LAN", "_LANScanner().scan(ScanMode.SCAN_FAST)"),
        ("Scan device via", "LinkHub().scanDevices(ScanMode.SCAN_FAST, DevInterface.LAN)"),
        (f"[{NIC1}] Recv info from", "_LANScanner().scan(ScanMode.SCAN_FAST)"),
        (f"[{NIC1}] Recv info from", f"_LANScanner()._LANScanner__UdpScanning('{NIC1}', 7025, 5)"),
    ],
    ids=["caller-record", "service-record", "task-record", "task-called-directly"],
)
def test_a_keyboard_interrupt_of_a_handler_ends_the_scan(interfaces, responder, raise_at, call):
    """A handler raises KeyboardInterrupt on one record (logged by the caller's thread or by an
    interface's task): the scan raises it, no later record of the scan is handed to a handler,
    and no second KeyboardInterrupt comes later (it is raised once, not requested again)."""
    responder(FIVE)
    script = scan_script(
        f"""
        if message.startswith({raise_at!r}):
            raise KeyboardInterrupt
        """,
        call=call,
        level="DEBUG",
    ) + textwrap.dedent("""
        try:
            scan()
            print("completed", flush=True)
        except KeyboardInterrupt:
            print("raised", flush=True)
        try:
            time.sleep(1)  # a KeyboardInterrupt requested again would come here
        except KeyboardInterrupt:
            print("raised again", flush=True)
        print(json.dumps(seen))
        """)
    run = run_child(script)
    assert run.code == 0, (run.out, run.err)
    lines = run.out.splitlines()
    assert "raised" in lines and "raised again" not in lines, run.out
    seen = json.loads(lines[-1])
    assert seen[-1].startswith(raise_at), seen
    assert sum(m.startswith(raise_at) for m in seen) == 1, seen
    assert "Exception ignored" not in run.err, run.err


def test_ctrl_c_during_the_log_of_two_interfaces_hands_over_no_later_record(interfaces, responder):
    """Two interfaces hear five devices each, and the handler takes 6 s a receipt. Ctrl-C 0.5 s
    into the first receipt: KeyboardInterrupt comes at once, no handler call begins after the
    signal (no receipt of the other interface waits for the handler's lock, to be written once
    it is free), and the script ends when the receipt then written ends, not after a second."""
    responder(FIVE)
    script = scan_script(
        """
        if "Recv info from" in message:
            print("begins at %.3f" % time.monotonic(), flush=True)
            print("ready", flush=True)
            time.sleep(6)
        """,
        nics=(NIC1, NIC2),
    ) + textwrap.dedent("""
        try:
            scan()
        except KeyboardInterrupt:
            print("raised at %.3f" % time.monotonic(), flush=True)
            sys.exit(0)
        sys.exit(3)
        """)
    run = interrupt_child(script, settle=0.5)
    assert run.code == 0, (run.out, run.err)
    raised = float(re.search(r"raised at ([\d.]+)", run.out).group(1))
    assert raised - run.sent < 1.5, f"{raised - run.sent:.2f} s"
    begins = [float(t) for t in re.findall(r"begins at ([\d.]+)", run.out)]
    assert len(begins) == 1 and begins[0] < run.sent, (run.sent, run.out)
    # The receipt in hand ends about 5.5 s after the signal; a second would end at 11.5 s.
    assert run.took < 10, f"{run.took:.2f} s"


HUNDREDS = [f"DEV{i:03d},{DEVICE},5" for i in range(300)]


@pytest.mark.parametrize("nics", [(NIC1,), (NIC1, NIC2)], ids=["one-interface", "two-interfaces"])
def test_a_scan_at_once_after_ctrl_c_hears_every_device(interfaces, responder, nics):
    """300 devices answer every query at once. Five rounds: a scan is interrupted 0.35 s into its
    listening, and the script scans again at once: every such scan hears all 300 on each
    interface (the interrupted scan leaves no socket bound to take a share of their replies,
    which the shared port would give it), and each Ctrl-C ends its scan at once."""
    responder(HUNDREDS)
    listed = [(f"q{i}", nic, True) for i, nic in enumerate(nics)]
    script = textwrap.dedent(f"""
        import json, logging, threading
        from quelvor._native import _testing
        from quelvor.commonkit import ScanMode
        from quelvor.linkhub import _LANScanner
        _testing.set_network_interfaces({listed!r})
        listening = threading.Event()

        class BeforeListening(logging.Handler):
            # The interface lines are the scan's last records before it listens.
            def emit(self, record):
                if record.getMessage().startswith("[UP]"):
                    listening.set()

        comm = logging.getLogger("Comm")
        comm.setLevel(logging.DEBUG)
        comm.addHandler(BeforeListening())

        def ctrl_c(sent):
            listening.wait(30)
            time.sleep(0.35)
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)

        scanner = _LANScanner()
        rounds = []
        for _ in range(5):
            listening.clear()
            sent = []
            timer = threading.Thread(target=ctrl_c, args=(sent,))
            timer.start()
            try:
                scanner.scan(ScanMode.SCAN_NORMAL)
                latency = None
            except KeyboardInterrupt:
                latency = time.monotonic() - sent[0]
            timer.join()
            records = scanner.scan(ScanMode.SCAN_FAST).RetData
            rounds.append([latency, sorted(set(records)) == sorted(set({HUNDREDS!r})), len(records)])
        print(json.dumps(rounds))
        """)
    run = run_child(script)
    assert run.code == 0, (run.out, run.err)
    rounds = json.loads(run.out.splitlines()[-1])
    assert [(every, count) for _, every, count in rounds] == [(True, 300 * len(nics))] * 5
    assert all(latency is not None and latency < 1.0 for latency, _, _ in rounds), rounds


def test_the_scan_runs_no_more_threads_than_the_pool(interfaces, responder):
    """More up addresses than the pool has workers (the smaller of 32 and the processors plus 4):
    the scan never runs more threads than that, and still queries every address from its own
    port and takes every reply of each."""
    if not os.path.isdir("/proc/self/task"):
        pytest.skip("counts the process's threads through /proc")
    pool = min(32, (os.cpu_count() or 1) + 4)
    addrs = [f"{NET}.{i}" for i in range(1, pool + 9)]
    replies = [f"DEV{i},{DEVICE},5" for i in range(3)]
    r = responder(replies)
    interfaces([(f"q{i}", a, True) for i, a in enumerate(addrs)])
    done = threading.Event()
    counts = []

    def sample():
        while not done.is_set():
            counts.append(len(os.listdir("/proc/self/task")))
            time.sleep(0.002)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        time.sleep(0.05)
        before = len(counts)
        baseline = max(counts)
        ret = _LANScanner().scan(ScanMode.SCAN_FAST)
        during = counts[before:]
    finally:
        done.set()
        sampler.join()
    assert ret.RetCode is RetCode.OK
    assert len(during) >= 20, "the sampler hardly ran during the scan"
    assert max(during) - baseline <= pool, (max(during), baseline, pool)
    assert sorted(ret.RetData) == sorted(replies * len(addrs))
    assert sorted(r.sources()) == sorted((a, 7025 + i) for i, a in enumerate(addrs))


def test_a_flood_into_a_small_buffer_gives_both_drop_counts(interfaces, flooders, comm_log):
    """Two hosts flood the interface for longer than its listening while its receive buffer holds
    a few replies: the scan keeps its 2,048 records, reads more and drops them, and the system
    drops others before they are read (whenever a datagram comes to a full buffer). The one
    warning gives the two counts apart, each in its own words."""
    if not sys.platform.startswith("linux"):
        pytest.skip("only Linux tells the drops of a socket")
    interfaces([("qa", NIC1, True)])
    _testing.set_lan_receive_buffer(1)  # the system's least
    try:
        flooders(NIC1, _LANScanner.SRC_PORT)
        ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    finally:
        _testing.set_lan_receive_buffer(None)
    assert (ret.RetCode, len(ret.RetData)) == (RetCode.OK, 2048)
    warnings = comm_log.messages(logging.WARNING)
    past, system = drop_counts(warnings)
    assert past > 0 and system > 0, warnings


def test_two_interfaces_log_their_receipts_in_the_order_the_records_came(
    interfaces, responder, comm_log
):
    """Devices answer on two interfaces in interleaved bursts: the log hands the receipts over in
    one sequence, each interface's in the order it heard them, and both interleaved as the record
    list has them (the order the replies were read)."""
    first = [f"A{i:03d},{DEVICE},5" for i in range(120)]
    second = [f"B{i:03d},{DEVICE},5" for i in range(120)]
    responder(first, answer_to=(NIC1,), burst=(10, 0.02))
    responder(second, answer_to=(NIC2,), burst=(10, 0.02))
    interfaces([("qa", NIC1, True), ("qb", NIC2, True)])
    ret = _LANScanner().scan(ScanMode.SCAN_NORMAL)
    assert ret.RetCode is RetCode.OK
    assert [r for r in ret.RetData if r[0] == "A"] == first
    assert [r for r in ret.RetData if r[0] == "B"] == second
    heard_on = {NIC1: "A", NIC2: "B"}
    receipts = [
        heard_on[m.group(1)]
        for m in map(
            re.compile(r"\[(.*)\] Recv info from: ").match, comm_log.messages(logging.INFO)
        )
        if m
    ]
    assert receipts == [r[0] for r in ret.RetData]
    assert "A" in receipts[: len(receipts) // 2] and "B" in receipts[: len(receipts) // 2]


def test_a_scan_right_after_ctrl_c_hands_nothing_to_a_handler_still_writing(interfaces, responder):
    """The handler takes 6 s a receipt. Ctrl-C during the first scan's first receipt; the script
    scans again at once, and Ctrl-C comes again once that scan's listening ended, while the first
    receipt is still being written: the second scan hands none of its receipts to the log (none
    waits for the handler to be free, to be written after the Ctrl-C), and the script ends when
    the first receipt ends. (The handler takes the receipts only, so the second scan's own
    records before its listening pass it by.)"""
    responder(FIVE)
    script = scan_script(
        """
        if "Recv info from" in message:
            print("begins at %.3f" % time.monotonic(), flush=True)
            if len(seen) == 1:
                print("ready", flush=True)
            time.sleep(6)
        """,
        call="_LANScanner().scan(ScanMode.SCAN_FAST)",
    ) + textwrap.dedent("""
        import threading
        # Only the receipts wait for the handler: the caller's own records pass it by.
        comm.handlers[-1].addFilter(lambda record: "Recv info from" in record.getMessage())
        try:
            scan()
            sys.exit(3)
        except KeyboardInterrupt:
            print("first raised", flush=True)
        again = threading.Timer(1.5, os.kill, (os.getpid(), signal.SIGINT))
        again.start()
        try:
            scan()
            sys.exit(4)
        except KeyboardInterrupt:
            print("second raised at %.3f" % time.monotonic(), flush=True)
        again.join()
        sys.exit(0)
        """)
    run = interrupt_child(script, settle=0.3)
    assert run.code == 0, (run.out, run.err)
    assert "first raised" in run.out and "second raised" in run.out, run.out
    assert len(re.findall(r"begins at", run.out)) == 1, run.out
    # The first receipt ends about 5.7 s after the first signal; another would end 6 s later.
    assert run.took < 10, f"{run.took:.2f} s"
