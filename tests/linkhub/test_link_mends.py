"""Mended faults of the link layer: an address with a NUL, status fields wider than 64 bits,
and LinkHub.sendDevice passing only the arguments a caller gave."""

import pytest
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import LinkHub, _TCPConn
from quelvor.QRNPublic import DevInterface
from sim.received import received

STATUS = "2,4,4,3,2,3,3,4,73,0,1784,8,14,1800,398,716"


def test_address_with_a_nul_is_refused_not_cut(tcp_device, named_log):
    log = named_log("Comm")
    dev = tcp_device()
    # The text before the NUL names a listening device: a cut name would reach it.
    conn = _TCPConn(dev.host + "\x00.example")
    assert conn.initConnection() is False
    assert received(lambda: dev.connections, device=dev) == 0
    assert "host name must not contain null character" in " ".join(
        str(r.exc_info[1]) for r in log.records() if r.exc_info
    )


@pytest.mark.parametrize(
    "index, field, key, value",
    [
        (0, "1180591620717411303424", ("pdet", "horizon", 0), 2**70),
        (7, "18446744073709551616", ("pdet", "vertical", 3), 2**64),
        (15, "-99999999999999999999", ("power", "vdd1v8", "P"), -99999999999999999999),
    ],
)
def test_status_fields_wider_than_64_bits_stay_exact(tcp_device, index, field, key, value):
    fields = STATUS.split(",")
    fields[index] = field
    dev = tcp_device({"STAT:OPER?": ",".join(fields) + "\r\n"})
    hub = LinkHub()
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    data = hub._getQNCStat("Q1").RetData
    for k in key:
        data = data[k]
    assert data == value


def test_status_temperature_beyond_float_range_raises_as_python(tcp_device):
    fields = STATUS.split(",")
    fields[8] = "9" * 400
    dev = tcp_device({"STAT:OPER?": ",".join(fields) + "\r\n"})
    hub = LinkHub()
    hub.connectDevice("Q1", dev.host, DevInterface.LAN)
    with pytest.raises(OverflowError):
        hub._getQNCStat("Q1")


class TwoParameterConn:
    """A script's own connection whose sendCmd has a default of its own and no third
    parameter."""

    def __init__(self):
        self.calls = []

    def initConnection(self):
        return True

    def getConnAvailable(self):
        return True

    def setConnTimeout(self, timeout):
        pass

    def closeConnection(self):
        return True

    def sendCmd(self, cmd, rspType="own default"):
        self.calls.append((cmd, rspType))
        return RetType(RetCode.OK, data=cmd)


@pytest.mark.parametrize(
    "args, seen",
    [
        (("A",), ("A", "own default")),
        (("A", RspType.RSP_STRING), ("A", RspType.RSP_STRING)),
    ],
)
def test_send_device_passes_only_the_given_arguments(args, seen):
    hub = LinkHub()
    conn = TwoParameterConn()
    hub._LinkHub__devConn["X1"] = conn
    r = hub.sendDevice("X1", *args)
    assert r.RetCode is RetCode.OK and r.RetData == "A"
    assert conn.calls == [seen]


def test_send_device_with_three_arguments_reaches_sendcmd_refusal():
    hub = LinkHub()
    hub._LinkHub__devConn["X1"] = TwoParameterConn()
    with pytest.raises(TypeError):
        hub.sendDevice("X1", "A", RspType.RSP_STRING, 0.5)


class KeptResultConn(TwoParameterConn):
    """Answers every command with one result object that it keeps."""

    def __init__(self):
        super().__init__()
        self.result = RetType(RetCode.OK, "kept", [1, 2])

    def sendCmd(self, cmd, rspType="own default"):
        return self.result


def test_a_result_from_a_script_connection_comes_back_as_that_object():
    hub = LinkHub()
    conn = KeptResultConn()
    hub._LinkHub__devConn["X1"] = conn
    first = hub.sendDevice("X1", "A", RspType.RSP_STRING)
    assert first is conn.result and hub.sendDevice("X1", "B") is conn.result
    assert (first.RetMsg, first.RetData) == ("kept", [1, 2])
