"""The link service LinkHub against simulated devices: TCP devices on 127.0.0.N:5025, LAN
discovery on loopback addresses, the fake USB-to-SPI bridge."""

import json
import logging
import os

import pytest
from quelvor._native import _testing
from quelvor.commonkit import RetCode, RetType, ScanMode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _QNC_STAT, LinkHub, _TCPConn, _USBConn
from quelvor.QRNPublic import DevInterface
from sim.received import received
from sim.tcp_device import REJECT
from sim.udp_responder import UdpResponder

STATUS = "2,4,4,3,2,3,3,4,73,0,1784,8,14,1800,398,716"


@pytest.fixture
def comm(named_log):
    return named_log("Comm").at_least


@pytest.fixture
def hub():
    return LinkHub()


def test_version_and_banner(comm):
    hub = LinkHub()
    r = hub.queryVer()
    assert r.RetCode is RetCode.OK and r.RetData == "1.1.5"
    assert "========= LinkHub v1.1.5 =========" in comm(logging.INFO)
    assert LinkHub._LinkHub__version == "1.1.5"
    assert list(hub._LinkHub__scanner) == [DevInterface.LAN, DevInterface.COMPORT, DevInterface.USB]


def test_connect_send_and_share_the_connection(hub, tcp_device):
    dev = tcp_device({"VER?": " 1.2.3\r\n", "NUM?": b"\x01\x00", "BAD": REJECT})
    assert hub.connectDevice("S1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
    r = hub.sendDevice("S1", "VER?\r\n", RspType.RSP_STRING)
    assert r.RetCode is RetCode.OK and r.RetData == "1.2.3"
    assert hub.sendDevice("S1", "NUM?\r\n", RspType.RSP_INT, 0.05).RetData == 256
    assert hub.sendDevice("S1", "BAD\r\n", RspType.RSP_STRING).RetCode is RetCode.ERROR_SEND_CMD
    assert hub.sendDevice("S1", "SET 1\r\n").RetData is None  # RSP_NONE by default
    conn = hub.getDeviceConn("S1").RetData
    assert isinstance(conn, _TCPConn) and conn.HOST == dev.host and conn.PORT == 5025
    assert hub.getDeviceConn("S1").RetData is conn
    assert hub._LinkHub__devConn["S1"] is conn
    assert hub.getCommState("S1").RetData is True
    assert hub.setConnParam("S1", 1).RetCode is RetCode.OK
    assert dev.wait_commands(4)
    assert received(dev.commands, device=dev)[-1] == b"SET 1\r\n"


def test_send_device_takes_no_keywords_after_sn(hub, tcp_device):
    dev = tcp_device({"Q": "x\r\n"})
    hub.connectDevice("S1", dev.host, DevInterface.LAN)
    with pytest.raises(TypeError):
        hub.sendDevice("S1", "Q\r\n", user_delay=1)
    with pytest.raises(TypeError):
        hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING, 0.01, "extra")
    with pytest.raises(TypeError):
        hub.sendDevice(sn="S1")  # the command is required
    assert hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING).RetData == "x"


def test_unknown_serial_number(hub, comm):
    for call in (
        hub.getCommState,
        hub.getDeviceConn,
        hub._getQNCStat,
        hub._reInitPD,
        lambda sn: hub.sendDevice(sn, "x"),
        lambda sn: hub.setConnParam(sn, 3),
        lambda sn: hub._sendQNCCmd(sn, "x"),
        lambda sn: hub._sendPD(sn, "x"),
    ):
        r = call("nope")
        assert r.RetCode is RetCode.ERROR_GET_SN
        assert r.RetMsg == "Fail to get SN from connection list"
    assert comm(logging.ERROR).count("Fail to get SN from connection list") == 8
    before = len(comm())
    assert hub.disConnDevice("nope").RetCode is RetCode.OK
    assert len(comm()) == before


def test_failed_second_connect_leaves_the_first_connection_closed(hub, tcp_device, comm):
    dev = tcp_device({"Q": "1\r\n"})
    assert hub.connectDevice("S1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
    first = hub.getDeviceConn("S1").RetData
    dead = tcp_device()
    dead.set_offline()
    r = hub.connectDevice("S1", dead.host, DevInterface.LAN)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_COMM_INIT, "Init connection failed")
    assert "Create new connection to replace current one" in comm(logging.INFO)
    assert hub.getDeviceConn("S1").RetData is first
    assert first._TCPConn__TcpReady is False
    # The closed link is still used: the exchange reconnects on its own.
    assert hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING).RetData == "1"


def test_failed_first_connect_stores_nothing(hub, tcp_device):
    dead = tcp_device()
    dead.set_offline()
    assert hub.connectDevice("S9", dead.host, DevInterface.LAN).RetCode is RetCode.ERROR_COMM_INIT
    assert hub.getDeviceConn("S9").RetCode is RetCode.ERROR_GET_SN


def test_disconnect_keeps_the_closed_connection(hub, tcp_device, comm):
    dev = tcp_device({"Q": "1\r\n"})
    hub.connectDevice("S1", dev.host, DevInterface.LAN)
    conn = hub.getDeviceConn("S1").RetData
    assert hub.disConnDevice("S1").RetCode is RetCode.OK
    assert "Close connection for S1" in comm(logging.INFO)
    assert hub.getDeviceConn("S1").RetData is conn
    assert hub.getCommState("S1").RetData is False


@pytest.mark.parametrize("interface", [DevInterface.LAN | DevInterface.USB, 0, 8, "LAN", None])
def test_connect_with_an_interface_that_is_no_single_member(hub, tcp_device, interface):
    dev = tcp_device()
    hub.connectDevice("S1", dev.host, DevInterface.LAN)
    conn = hub.getDeviceConn("S1").RetData
    r = hub.connectDevice("S1", dev.host, interface)
    assert r.RetCode is RetCode.ERROR_INVALID_PARAMETER
    assert hub.getDeviceConn("S1").RetData is conn and conn._TCPConn__TcpReady is True


def test_connect_accepts_the_integer_of_a_member(hub, tcp_device):
    dev = tcp_device({"Q": "ok\r\n"})
    assert hub.connectDevice("S1", dev.host, DevInterface.LAN.value).RetCode is RetCode.OK
    assert hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING).RetData == "ok"


def test_usb_connection_opens_the_bridge_by_serial_number(hub, fake_bridge):
    fake_bridge.add_device(b"Pikar-4410", b"BR01", 0x1234)
    r = hub.connectDevice("BR01-4410", "ignored address", DevInterface.USB)
    assert r.RetCode is RetCode.OK
    conn = hub.getDeviceConn("BR01-4410").RetData
    assert isinstance(conn, _USBConn) and conn._usb_serial == "BR01"
    assert ("open", "BR01") in fake_bridge.journal()


def test_get_device_interface_argument_and_miss(hub, comm):
    with pytest.raises(TypeError, match="sn"):
        hub.getDeviceInterface(5)
    with pytest.raises(ValueError, match="^Fail to get device interface for SN: zzz$"):
        hub.getDeviceInterface("zzz")
    assert "Fail to get device interface for SN: zzz" in comm(logging.ERROR)


def test_scan_defaults_to_lan_only_and_reports_nothing_found(hub, fake_bridge, comm):
    fake_bridge.add_device(b"Pikar-4410", b"BR01", 1)
    r = hub.scanDevices()
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_SCAN, "Can not found any device", [])
    assert "Scan LAN" in comm(logging.INFO) and "Scan USB" not in comm(logging.INFO)
    assert fake_bridge.journal() == []


def test_scan_finds_usb_and_lan_devices_in_order(hub, fake_bridge, comm, private_network):
    # A network of its own: the whole list of answers, in order, is this test's.
    net = f"127.{160 + os.getpid() % 60}.{os.getpid() // 60 % 250}"
    nic, device = f"{net}.1", f"{net}.77"
    _testing.set_network_interfaces([("lo", nic, True)])
    fake_bridge.add_device(b" Pikar-4410 ", b"BR01", 4660)
    record = f"SN-LAN-1,{device},5"
    with UdpResponder([record + "\x00"], reply_from=device, answer_to=(f"{net}.0/24",)):
        r = hub.scanDevices(ScanMode.SCAN_FAST, DevInterface.LAN | DevInterface.USB)
    assert r.RetCode is RetCode.OK, r
    assert r.RetData == ["BR01-4410,4660,23", record]
    assert (
        comm(logging.INFO)[comm(logging.INFO).index("Scan device via: DevInterface.LAN|USB") + 1]
        == "Scan USB"
    )
    assert hub.getDeviceInterface("SN-LAN-1") is DevInterface.LAN
    assert hub.getDeviceInterface("BR01") is DevInterface.USB
    assert hub.getDeviceInterface("4660") is DevInterface.USB  # a substring of any field matches
    r.RetData.append("mine")  # the list belongs to the result
    assert hub._LinkHub__scanner[DevInterface.LAN]._recv_queue == [record]


def test_usb_failure_and_lan_failure_keep_both_messages(hub, monkeypatch, comm):
    monkeypatch.setenv("QUELVOR_FT4222_LIBRARY", "/nonexistent/libquelvor_ft4222.so")
    r = hub.scanDevices(ScanMode.SCAN_NORMAL, DevInterface.USB | DevInterface.LAN)
    assert r.RetCode is RetCode.ERROR_SCAN
    assert r.RetMsg.startswith(
        "Can not found any device -> [Import_Exception] USB scan failed due to "
        "FT4222 module not found!\r\n"
    )
    assert r.RetMsg.endswith("\r\n") and r.RetData == []


def test_operating_status_record(hub, tcp_device):
    dev = tcp_device({"STAT:OPER?": STATUS + "\r\n"})
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    r = hub._getQNCStat("Q1")
    assert r.RetCode is RetCode.OK
    assert r.RetData == {
        "pdet": {"horizon": [2, 4, 4, 3], "vertical": [2, 3, 3, 4]},
        "temperature": 80.84,
        "power": {"vddPa": {"V": 1784, "I": 8, "P": 14}, "vdd1v8": {"V": 1800, "I": 398, "P": 716}},
    }
    assert json.dumps(r.RetData) == json.dumps(
        {
            "pdet": {"horizon": [2, 4, 4, 3], "vertical": [2, 3, 3, 4]},
            "temperature": 80.84,
            "power": {
                "vddPa": {"V": 1784, "I": 8, "P": 14},
                "vdd1v8": {"V": 1800, "I": 398, "P": 716},
            },
        }
    )
    assert received(dev.commands, device=dev) == [b"STAT:OPER?\r\n"]


@pytest.mark.parametrize(
    "reply, temperature",
    [(STATUS.replace(",73,", ",161,"), -0.12), (" , ".join(STATUS.split(",")), 80.84)],
)
def test_operating_status_temperature_and_blanks(hub, tcp_device, reply, temperature):
    dev = tcp_device({"STAT:OPER?": reply + "\r\n"})
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    assert hub._getQNCStat("Q1").RetData["temperature"] == temperature


@pytest.mark.parametrize("fields", [15, 17])
def test_operating_status_with_wrong_field_count(hub, tcp_device, comm, fields):
    dev = tcp_device({"STAT:OPER?": ",".join(["1"] * fields) + "\r\n"})
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    r = hub._getQNCStat("Q1")
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_BF_STATE,
        "FW returns the wrong numbers of operating status",
    )
    assert "FW returns the wrong numbers of operating status" in comm(logging.ERROR)


def test_operating_status_exchange_failure_and_bad_field(hub, tcp_device):
    dev = tcp_device({"STAT:OPER?": REJECT})
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    assert hub._getQNCStat("Q1").RetCode is RetCode.ERROR_SEND_CMD
    dev.on("STAT:OPER?", STATUS.replace(",0,", ",,") + "\r\n")
    with pytest.raises(ValueError):
        hub._getQNCStat("Q1")


def test_text_and_detector_commands_pass_results_through(hub, tcp_device):
    dev = tcp_device({"A": "text\r\n", "B": b"\x00\x2a"})
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    assert hub._sendQNCCmd("Q1", "A\r\n").RetData == "text"
    assert hub._sendPD("Q1", "B\r\n").RetData == 42
    with pytest.raises(TypeError):
        hub._reInitPD("Q1")  # a TCP link takes no reboot flag


def test_status_enumeration():
    assert [(str(m), m.value) for m in _QNC_STAT] == [
        ("product_id", 0),
        ("product_ver", 1),
        ("pdet", 2),
        ("temperature", 3),
        ("power", 4),
    ]


def test_logging_configuration_file(tmp_path):
    existing = logging.getLogger("AlreadyThere")
    log_file = tmp_path / "comm.log"
    cfg = {
        "version": 1,
        "formatters": {"plain": {"format": "%(name)s %(message)s"}},
        "handlers": {
            "file": {
                "class": "logging.FileHandler",
                "filename": str(log_file),
                "formatter": "plain",
                "level": "INFO",
            }
        },
        "loggers": {"CommTest": {"handlers": ["file"], "level": "INFO", "propagate": False}},
    }
    path = tmp_path / "logging.json"
    path.write_text(json.dumps(cfg))
    LinkHub(log_path=str(path))
    logging.getLogger("CommTest").info("hello")
    for h in logging.getLogger("CommTest").handlers:
        h.flush()
    assert log_file.read_text() == "CommTest hello\n"
    assert existing.disabled is False
    for h in list(logging.getLogger("CommTest").handlers):
        logging.getLogger("CommTest").removeHandler(h)
        h.close()


MARKER = "{marker}"


@pytest.mark.parametrize(
    "config, error, message",
    [
        ("not json", json.JSONDecodeError, "Expecting value"),
        ([1, 2], ValueError, "logging configuration must be a JSON object"),
        # A factory that would create the marker file, were it run.
        (
            {"version": 1, "handlers": {"h": {"()": "builtins.open", "file": MARKER, "mode": "w"}}},
            ValueError,
            r"factories are not allowed \(config\.handlers\.h\)",
        ),
        (
            {
                "version": 1,
                "handlers": {"h": {"class": "subprocess.Popen", "args": ["touch", MARKER]}},
            },
            ValueError,
            r"class not allowed: subprocess\.Popen \(handlers\.h\)",
        ),
        (
            {"version": 1, "formatters": {"f": {"class": "os.system"}}},
            ValueError,
            r"class not allowed: os\.system \(formatters\.f\)",
        ),
        (
            {
                "version": 1,
                "handlers": {"h": {"class": "logging.StreamHandler", "stream": "ext://os.environ"}},
            },
            ValueError,
            r"reference not allowed: ext://os\.environ",
        ),
    ],
    ids=["not json", "not an object", "factory", "handler class", "formatter class", "reference"],
)
def test_bad_or_unsafe_logging_configuration_is_refused(tmp_path, config, error, message):
    marker = tmp_path / "marker"
    text = config if isinstance(config, str) else json.dumps(config)
    path = tmp_path / "logging.json"
    path.write_text(text.replace(MARKER, str(marker)))
    handlers = list(logging.getLogger().handlers)
    with pytest.raises(error, match=message):
        LinkHub(str(path))
    # Refused before anything of it ran or was installed.
    assert not marker.exists()
    assert logging.getLogger().handlers == handlers


def test_missing_logging_configuration_file(tmp_path):
    with pytest.raises(OSError):
        LinkHub(log_path=str(tmp_path / "absent.json"))


def test_merge_of_one_scanner_result():
    overall, devices = RetType(), []
    LinkHub._LinkHub__updateScanResult(overall, RetType(RetCode.OK, "down", []), devices)
    LinkHub._LinkHub__updateScanResult(overall, RetType(RetCode.OK, "dropped", ["a,1,2"]), devices)
    LinkHub._LinkHub__updateScanResult(overall, RetType(RetCode.ERROR_USB, "u", []), devices)
    assert (overall.RetCode, overall.RetMsg, devices) == (
        RetCode.ERROR_USB,
        "down\r\nu\r\n",
        ["a,1,2"],
    )


# ---- serial devices (power detectors on pseudo-terminals) -----------------------------------------


@pytest.fixture
def serial_devices(pty_devices):
    _testing.set_time_scale(0.1)  # the serial read time-outs become a tenth
    yield pty_devices
    _testing.set_serial_ports(None)
    _testing.set_time_scale(1.0)


def test_serial_scan_connect_and_detector_commands(hub, serial_devices):
    dev = serial_devices(
        ident="PD-00000042,1.1,20", table={'{"cmd":"pwr"}': '{"RetCode": 0, "RetData": [7]}'}
    )
    _testing.set_serial_ports(
        [(dev.port, "USB serial", "USB VID:PID=1A86:7523 SER=1 LOCATION=1-1")]
    )
    r = hub.scanDevices(ScanMode.SCAN_NORMAL, DevInterface.COMPORT)
    assert r.RetCode is RetCode.OK and r.RetData == [f"PD-00000042,{dev.port},20"]
    assert hub.getDeviceInterface("PD-00000042") is DevInterface.COMPORT
    assert hub.connectDevice("PD-00000042", dev.port, DevInterface.COMPORT).RetCode is RetCode.OK
    r = hub._sendPD("PD-00000042", '{"cmd":"pwr"}\n')
    assert (r.RetCode, r.RetData) == (RetCode.OK, 7)
    assert hub.getCommState("PD-00000042").RetData is True
    assert hub._reInitPD("PD-00000042").RetCode is RetCode.OK


def test_reinit_of_a_detector_whose_port_is_gone(hub, serial_devices):
    dev = serial_devices()
    assert hub.connectDevice("PD-00000001", dev.port, DevInterface.COMPORT).RetCode is RetCode.OK
    conn = hub.getDeviceConn("PD-00000001").RetData
    dev.unplug()
    r = hub._reInitPD("PD-00000001")
    assert (r.RetCode, r.RetMsg) == (
        RetCode.ERROR_COMM_INIT,
        "ComPort connection init failed, please check ComPort status",
    )
    assert hub.getDeviceConn("PD-00000001").RetData is conn


def test_threads_sharing_one_hub(hub, tcp_device):
    import threading

    devices = [tcp_device({"Q": f"dev{i}\r\n"}) for i in range(4)]
    errors = []

    def work(i):
        sn = f"T{i}"
        try:
            for _ in range(20):
                assert (
                    hub.connectDevice(sn, devices[i].host, DevInterface.LAN).RetCode is RetCode.OK
                )
                for _ in range(5):
                    r = hub.sendDevice(sn, "Q\r\n", RspType.RSP_STRING)
                    assert (r.RetCode, r.RetData) == (RetCode.OK, f"dev{i}")
                hub.disConnDevice(sn)
        except Exception as e:  # reported below, with the thread that failed
            errors.append((i, e))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    assert errors == []
    assert sorted(hub._LinkHub__devConn) == ["T0", "T1", "T2", "T3"]


# ---- the service's tables, as a script sees them -------------------------------------------------


class FakeScanner:
    """A scanner of a script's own: any object with scan() and _recv_queue."""

    def __init__(self, records=(), result=None):
        self._recv_queue = list(records)
        self.result = result
        self.calls = []

    def scan(self, *mode):
        self.calls.append(mode)
        return self.result or RetType(RetCode.OK, None, list(self._recv_queue))


class FakeConnection:
    """A connection of a script's own: any object with the contract's operations."""

    def __init__(self):
        self.sent = []
        self.reboots = 0

    def initConnection(self, reboot=False):
        self.reboots += bool(reboot)
        return True

    def getConnAvailable(self):
        return None

    def setConnTimeout(self, timeout=None):
        self.timeout = timeout

    def sendCmd(self, cmd, rspType=RspType.RSP_NONE, user_delay=0.01):
        self.sent.append((cmd, rspType, user_delay))
        return RetType(RetCode.OK, None, "answer")

    def closeConnection(self):
        return True


def test_scanners_of_a_script_take_part_in_scans(hub):
    lan, serial = (
        FakeScanner(["SN1,10.1.1.1,5"]),
        FakeScanner(result=RetType(RetCode.ERROR_COMPORT, "x")),
    )
    hub._LinkHub__scanner[DevInterface.LAN] = lan
    hub._LinkHub__scanner[DevInterface.COMPORT] = serial
    assert hub._LinkHub__scanner[DevInterface.LAN] is lan
    r = hub.scanDevices(ScanMode.SCAN_FAST, DevInterface.LAN | DevInterface.COMPORT)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.ERROR_COMPORT, "x\r\n", ["SN1,10.1.1.1,5"])
    assert lan.calls == [(ScanMode.SCAN_FAST,)] and serial.calls == [()]
    assert hub.getDeviceInterface("SN1") is DevInterface.LAN
    assert len(hub._LinkHub__scanner) == 3 and DevInterface.USB in hub._LinkHub__scanner


def test_connections_of_a_script_are_used_by_serial_number(hub):
    conn = FakeConnection()
    hub._LinkHub__devConn["X1"] = conn
    assert "X1" in hub._LinkHub__devConn and hub._LinkHub__devConn["X1"] is conn
    assert hub.getDeviceConn("X1").RetData is conn
    assert hub.sendDevice("X1", "cmd").RetData == "answer"
    assert conn.sent == [("cmd", RspType.RSP_NONE, 0.01)]
    assert hub._reInitPD("X1").RetCode is RetCode.OK and conn.reboots == 1
    assert hub.getCommState("X1").RetData is None
    del hub._LinkHub__devConn["X1"]
    assert hub.getDeviceConn("X1").RetCode is RetCode.ERROR_GET_SN


def test_lookups_compare_serial_numbers_exactly(hub):
    hub._LinkHub__devConn["5"] = FakeConnection()
    for sn in (5, None, b"5", "5 "):
        assert hub.getDeviceConn(sn).RetCode is RetCode.ERROR_GET_SN
        assert hub.sendDevice(sn, "x").RetCode is RetCode.ERROR_GET_SN
    assert hub.disConnDevice(None).RetCode is RetCode.OK
    assert hub.sendDevice("unknown").RetCode is RetCode.ERROR_GET_SN  # the look-up comes first
