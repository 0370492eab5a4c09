"""Serial-port discovery of power detectors, against pseudo-terminal devices."""

import logging

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType, ScanMode
from quelvor.linkhub import DevScanner, LinkHub, _ComPortScanner, _LANScanner, _USBScanner
from quelvor.QRNPublic import DevInterface
from sim.fake_ft4222 import LIBRARY_ENV
from sim.received import received

BRIDGE = "USB VID:PID=1A86:7523 SER=A1 LOCATION=1-4"
BOARD = "USB VID:PID=2341:0043 SER=B2 LOCATION=1-5"
OTHER = "USB VID:PID=0403:6001 SER=C3 LOCATION=1-6"


@pytest.fixture(autouse=True)
def serial_clock(time_scale):
    # The scan's 0.5 s read time-out becomes 0.1 s: long enough for the simulator to answer.
    time_scale(0.2)


@pytest.fixture
def ports():
    """Sets the port list: ports([(device, description, hwid), ...])."""
    yield _testing.set_serial_ports
    _testing.set_serial_ports(None)


@pytest.fixture
def comm(named_log):
    return named_log("Comm")


def test_scanner_is_a_dev_scanner_with_an_empty_queue():
    s = _ComPortScanner()
    assert isinstance(s, DevScanner)
    assert s._recv_queue == []
    with pytest.raises(TypeError):
        s.scan(ScanMode.SCAN_NORMAL)


@pytest.mark.parametrize("listed", ["none", "unknown ids"])
def test_nothing_to_probe_gives_ok_and_empty_data(ports, pty_devices, comm, listed):
    dev = pty_devices(name="ttyOther")
    entries = []
    if listed == "unknown ids":
        # A port that does not exist would fail if it were opened; neither is touched.
        entries = [(dev.port, "FT232R", OTHER), ("/nonexistent/ttyS0", "n/a", "n/a")]
    ports(entries)
    r = _ComPortScanner().scan()
    assert isinstance(r, RetType)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [])
    shown = sorted(entries)
    assert comm() == [(logging.INFO, "Scan ComPort")] + [
        (logging.DEBUG, f"{d}: {desc} [{hwid}]") for d, desc, hwid in shown
    ]
    assert dev.opens == 0 and received(dev.received, device=dev) == []


def test_silent_device_costs_three_queries_and_is_closed(ports, pty_devices, comm):
    dev = pty_devices(ident=None)
    ports([(dev.port, "USB-SERIAL CH340", BRIDGE)])
    s = _ComPortScanner()
    r = s.scan()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [])
    assert comm(logging.WARNING) == [(logging.WARNING, f"retry:{n}") for n in (1, 2, 3)]
    assert (logging.DEBUG, "Close ComPort") in comm()
    assert received(dev.received, 3, device=dev) == ["IDN?"] * 3
    assert dev.wait_until(lambda d: not d.is_open)


@pytest.mark.parametrize(
    "first_reply, first_log",
    [
        (None, (logging.WARNING, "retry:1")),
        ("garbage", (logging.WARNING, "Abnormal device: garbage, retry again")),
        ("PD-1,1.0,20", (logging.WARNING, "Invalid SN: PD-1, retry again")),
    ],
    ids=["silent", "abnormal", "invalid-sn"],
)
def test_answer_on_second_query_is_counted_two(ports, pty_devices, comm, first_reply, first_log):
    dev = pty_devices(ident="PD-00000007,2.1,20", idn_failures=1, idn_failure_reply=first_reply)
    ports([(dev.port, "USB-SERIAL CH340", BRIDGE)])
    s = _ComPortScanner()
    r = s.scan()
    record = f"PD-00000007,{dev.port},20"
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [record])
    assert s._recv_queue == [record]
    msgs = comm()
    found = (logging.INFO, "2)Found PD: PD-00000007 with HW ver: v2.1")
    assert first_log in msgs and found in msgs
    assert msgs.index(first_log) < msgs.index(found)
    assert received(dev.received, 2, device=dev) == ["IDN?", "IDN?"]


WARN = logging.WARNING

# (identification line as the device sends it, record or None, the line logged on each refusal)
REPLIES = [
    ("PD-00000001,1.2,20", "PD-00000001,{port},20", None),
    ("XPD-0000001,1.2,20", "XPD-0000001,{port},20", None),
    ("PD-0000000\u00e9,1.2,20", "PD-0000000\u00e9,{port},20", None),
    ("  PD-00000001,1.2,20 \t\r", "PD-00000001,{port},20", None),
    ("PD-00000001,1.2, 20", "PD-00000001,{port}, 20", None),
    ("PD-00000001,1.2", None, (logging.WARNING, "Abnormal device: PD-00000001,1.2, retry again")),
    ("PD-00000001,1,2,3", None, (WARN, "Abnormal device: PD-00000001,1,2,3, retry again")),
    ("RetCode-PD-1,1.2,20", None, (WARN, "Abnormal device: RetCode-PD-1,1.2,20, retry again")),
    ("", None, (logging.WARNING, "Abnormal device: , retry again")),
    ("PD-0000001,1.2,20", None, (logging.WARNING, "Invalid SN: PD-0000001, retry again")),
    ("PD-000000001,1.2,20", None, (logging.WARNING, "Invalid SN: PD-000000001, retry again")),
    ("AB-00000001,1.2,20", None, (logging.WARNING, "Invalid SN: AB-00000001, retry again")),
    ("PD-00000001 ,1.2,20", None, (logging.WARNING, "Invalid SN: PD-00000001 , retry again")),
    (b"\xffPD-0000001,1.2,20\n", None, (logging.ERROR, "Exception while decode()")),
]


@pytest.mark.parametrize("reply, record, refusal", REPLIES)
def test_identification_replies(ports, pty_devices, comm, time_scale, reply, record, refusal):
    # Each query's answer is awaited up to a generous read time-out: a read that ran out before
    # a paused simulator answered would log a retry in place of the refusal and leave the late
    # answer to be dropped. The device sends a byte when the port opens, so the opening read
    # (one byte, dropped) ends at once rather than waiting out that time-out.
    time_scale(60)
    dev = pty_devices(ident=reply, ready_line=b"\n")
    ports([(dev.port, "USB-SERIAL CH340", BRIDGE)])
    s = _ComPortScanner()
    r = s.scan()
    assert r.RetCode is RetCode.OK and r.RetMsg is None
    if record is None:
        assert r.RetData == []
        assert [m for m in comm() if m == refusal] == [refusal] * 3
        assert received(dev.received, 3, device=dev) == ["IDN?"] * 3
    else:
        assert r.RetData == [record.format(port=dev.port)]
        assert received(dev.received, 1, device=dev) == ["IDN?"]
    assert r.RetData == s._recv_queue


def test_decode_failure_is_logged_with_the_exception(ports, pty_devices, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    dev = pty_devices(ident=b"\xfe\n", idn_failures=0)
    ports([(dev.port, "x", BRIDGE)])
    _ComPortScanner().scan()
    failures = [r for r in caplog.records if r.getMessage() == "Exception while decode()"]
    assert len(failures) == 3
    # The record carries the decoding failure (a ValueError, as UnicodeDecodeError is).
    assert all(f.exc_info and issubclass(f.exc_info[0], ValueError) for f in failures)
    assert all("decode" in str(f.exc_info[1]) for f in failures)


def test_opening_read_discards_one_byte(ports, pty_devices):
    # The detector's first byte after the port opens is dropped unread; the rest of what it
    # sends stays in front of the first reply.
    dev = pty_devices(ready_line=b"Z")
    ports([(dev.port, "x", BRIDGE)])
    r = _ComPortScanner().scan()
    assert r.RetData == [f"PD-00000001,{dev.port},20"]
    assert received(dev.received, 1, device=dev) == ["IDN?"]


def test_output_waiting_before_a_query_is_dropped(ports, pty_devices, comm):
    # Boot output after the opening byte: dropped before the query, so the first query's answer
    # is the first line read.
    dev = pty_devices(ready_line="booting v2\nPD ready")
    ports([(dev.port, "x", BRIDGE)])
    r = _ComPortScanner().scan()
    assert r.RetData == [f"PD-00000001,{dev.port},20"]
    assert (logging.INFO, "1)Found PD: PD-00000001 with HW ver: v1.0") in comm()
    assert (logging.DEBUG, "Dropped unread input: b'ooting v2\\nPD ready\\n'") in comm()
    assert received(dev.received, 1, device=dev) == ["IDN?"]


def test_both_bridges_probed_in_device_name_order_and_rescan_replaces(ports, pty_devices, comm):
    b = pty_devices(name="ttyB", ident="PD-0000000B,1.0,21")
    a = pty_devices(name="ttyA", ident="PD-0000000A,1.0,20")
    skipped = pty_devices(name="ttyC")
    ports([(b.port, "Uno", BOARD), (skipped.port, "FTDI", OTHER), (a.port, "CH340", BRIDGE)])
    s = _ComPortScanner()
    r = s.scan()
    assert r.RetCode is RetCode.OK
    assert r.RetData == [f"PD-0000000A,{a.port},20", f"PD-0000000B,{b.port},21"]
    assert received(skipped.received, device=skipped) == [] and skipped.opens == 0
    debug_ports = [m for lvl, m in comm() if lvl == logging.DEBUG and m.endswith("]")]
    assert debug_ports == [
        f"{a.port}: CH340 [{BRIDGE}]",
        f"{b.port}: Uno [{BOARD}]",
        f"{skipped.port}: FTDI [{OTHER}]",
    ]

    a.unplug()
    r2 = s.scan()
    assert r2.RetCode is RetCode.ERROR_COMPORT  # the vanished port cannot be opened
    assert r2.RetData == [f"PD-0000000B,{b.port},21"] == s._recv_queue
    assert r.RetData == [f"PD-0000000A,{a.port},20", f"PD-0000000B,{b.port},21"]


def test_port_error_marks_result_and_scan_goes_on(ports, pty_devices, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    good = pty_devices(name="ttyZ")
    ports([("/nonexistent/ttyA", "CH340", BRIDGE), (good.port, "CH340", BRIDGE)])
    r = _ComPortScanner().scan()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMPORT, "ComPort exception")
    assert r.RetData == [f"PD-00000001,{good.port},20"]
    errors = [x for x in caplog.records if x.levelno == logging.ERROR]
    assert [e.getMessage() for e in errors] == ["ComPort exception"]
    assert errors[0].exc_info is not None and issubclass(errors[0].exc_info[0], OSError)
    # The port object that failed to open is still closed, as every probed port is.
    closes = [x for x in caplog.records if x.getMessage() == "Close ComPort"]
    assert len(closes) == 2


# ---- records seeded by a script -----------------------------------------------------------------


@pytest.mark.parametrize(
    "make, interface",
    [
        (_LANScanner, DevInterface.LAN),
        (_ComPortScanner, DevInterface.COMPORT),
        (_USBScanner, DevInterface.USB),
    ],
)
def test_seeded_records_are_found_by_the_link_service_until_the_next_scan(
    make, interface, ports, monkeypatch, tmp_path
):
    ports([])
    monkeypatch.setenv(LIBRARY_ENV, str(tmp_path / "missing.so"))
    hub = LinkHub()
    scanner = hub._LinkHub__scanner[interface]
    assert type(scanner) is make
    scanner._recv_queue = ["SEED-1,10.0.0.5,5", "SEED-2,10.0.0.6,5,DFU"]
    assert scanner._recv_queue == ["SEED-1,10.0.0.5,5", "SEED-2,10.0.0.6,5,DFU"]
    assert hub.getDeviceInterface("SEED-2") is interface
    scanner._recv_queue = ("SEED-3,x,1",)  # any sequence of texts; read back as a list
    assert scanner._recv_queue == ["SEED-3,x,1"]
    with pytest.raises(ValueError):
        hub.getDeviceInterface("SEED-1")
    scanner.scan()  # a scan starts from an empty list
    assert scanner._recv_queue == []
    with pytest.raises(ValueError):
        hub.getDeviceInterface("SEED-3")


@pytest.mark.parametrize("make", [_LANScanner, _ComPortScanner, _USBScanner])
@pytest.mark.parametrize(
    "bad",
    ["SEED-1,x,1", [1], ["ok", None], None, b"SEED"],
    ids=["text", "number", "none-inside", "none", "bytes"],
)
def test_records_must_be_a_sequence_of_texts(make, bad):
    s = make()
    s._recv_queue = ["kept"]
    with pytest.raises(TypeError):
        s._recv_queue = bad
    assert s._recv_queue == ["kept"]
