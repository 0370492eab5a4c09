"""LinkHub.sendDevice to a TCP device takes its common case (a plain text command, a reply kind
that is an RspType member, the pause given or not) without making library values of the
arguments; any other form of the arguments (a str subclass, a kind that is no member) goes the
general way through the connection's sendCmd. Both ways must give the same results, log the
same lines and send the same bytes. The debug lines of an exchange follow the "Comm" logger's
level as it is at each exchange."""

import logging

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import LinkHub, _TCPConn
from quelvor.QRNPublic import DevInterface
from sim.received import received


class Text(str):
    """A command that is no plain str: sendDevice takes the general way for it."""


def exchange(tcp_device, named_log, replies, cmd, *args):
    """The result fields, the log lines and the bytes the device got, for one sendDevice."""
    dev = tcp_device(replies)
    hub = LinkHub()
    assert hub.connectDevice("S1", dev.host, DevInterface.LAN).RetCode is RetCode.OK
    log = named_log("Comm")
    start = len(log())
    r = hub.sendDevice("S1", cmd, *args)
    hub.disConnDevice("S1")
    # The device may not even have accepted the link yet: wait until it saw the link end, so
    # every byte sent has arrived.
    assert dev.wait_for(lambda d: d.connections >= 1 and d.closed_connections == d.connections)
    lines = [line for line in log()[start:] if "TCP" not in line[1] and "socket" not in line[1]]
    return (r.RetCode, r.RetMsg, r.RetData, type(r.RetData)), lines, dev.commands


@pytest.mark.parametrize(
    "reply, args",
    [
        (" 1.2.3\r\n", (RspType.RSP_STRING,)),
        (b"\x01\x00", (RspType.RSP_INT,)),
        (b"\x00", (RspType.RSP_BOOL,)),
        (b"\xff", (RspType.RSP_STRING,)),  # the device's rejection
        ("x\r\n", (RspType.RSP_LIST,)),  # RSP_LIST wants bytes: every try fails
        ("x\r\n", ()),  # RSP_NONE when left out
        ("x\r\n", (RspType.RSP_NONE, 0.5)),
        # an empty reply that fills a receive, then text already waiting
        (b" \r\n".rjust(1024) + b"ok\r\n", (RspType.RSP_STRING, 0)),
        (" \r\n", (RspType.RSP_STRING, "soon")),  # an empty reply, a pause that is no number
        (b"\x02", (2,)),  # a kind that is no member reads a number
    ],
)
def test_both_ways_give_the_same_exchange(tcp_device, named_log, fast_clock, reply, args):
    plain = exchange(tcp_device, named_log, {"Q": reply}, "Q \r\n", *args)
    general = exchange(tcp_device, named_log, {"Q": reply}, Text("Q \r\n"), *args)
    assert plain == general


def test_common_case_results(tcp_device, fast_clock):
    dev = tcp_device({"Q": " 1.2.3\r\n", "N": b"\x01\x00", "E": b"\r\n".rjust(1024) + b"ok\r\n"})
    hub = LinkHub()
    hub.connectDevice("S1", dev.host, DevInterface.LAN)
    r = hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, "1.2.3")
    assert hub.sendDevice("S1", "N\r\n", RspType.RSP_INT).RetData == 256
    assert hub.sendDevice("S1", "E\r\n", RspType.RSP_STRING, 0.01).RetData == "ok"
    assert hub.sendDevice("S1", "é\r\n").RetData is None
    assert dev.wait_commands(4)
    assert received(dev.commands, device=dev)[-1] == "é\r\n".encode()


def test_text_with_a_lone_surrogate_is_refused_as_the_general_way_refuses_it(tcp_device, named_log):
    """Text with no UTF-8 form never goes out, a str and a str subclass alike: the exchange
    fails with the command named, and the device gets nothing."""
    replies = {"Q\ud800".encode("utf-8", "surrogatepass"): "x\r\n"}
    plain = exchange(tcp_device, named_log, replies, "Q\ud800\r\n", RspType.RSP_STRING)
    general = exchange(tcp_device, named_log, replies, Text("Q\ud800\r\n"), RspType.RSP_STRING)
    assert plain == general
    assert plain[0][:3] == (RetCode.ERROR_SEND_CMD, "TCP cmd exception: Q\ud800\r\n", None)
    assert plain[2] == []


def test_subclass_of_the_tcp_connection_in_the_table(tcp_device):
    """A script's subclass of _TCPConn put in the table is used as the library's class."""

    class Mine(_TCPConn):
        pass

    dev = tcp_device({"Q": "x\r\n"})
    conn = Mine(dev.host)
    assert conn.initConnection() is True
    hub = LinkHub()
    hub._LinkHub__devConn["S1"] = conn
    assert hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING).RetData == "x"
    conn.closeConnection()


def test_debug_lines_follow_the_logger_as_it_is_at_each_exchange(
    tcp_device, named_log, monkeypatch
):
    dev = tcp_device({"Q": "x\r\n"})
    hub = LinkHub()
    hub.connectDevice("S1", dev.host, DevInterface.LAN)
    log = named_log("Comm")
    comm = logging.getLogger("Comm")

    def sends():
        start = len(log())
        assert hub.sendDevice("S1", "Q\r\n", RspType.RSP_STRING).RetData == "x"
        return [m for _, m in log()[start:] if m.startswith("[CMD][SEND]")]

    assert sends() == ['[CMD][SEND] "Q"']
    comm.setLevel(logging.INFO)
    assert sends() == []
    comm.setLevel(logging.DEBUG)
    assert sends() == ['[CMD][SEND] "Q"']
    logging.disable(logging.DEBUG)
    try:
        assert sends() == []
    finally:
        logging.disable(logging.NOTSET)
    assert sends() == ['[CMD][SEND] "Q"']
    monkeypatch.setattr(comm, "disabled", True)
    assert sends() == []
    monkeypatch.setattr(comm, "disabled", False)
    # A logger's own isEnabledFor answers, on the logger or on its class.
    monkeypatch.setattr(comm, "isEnabledFor", lambda level: level > logging.DEBUG)
    assert sends() == []
    monkeypatch.delattr(comm, "isEnabledFor")
    assert sends() == ['[CMD][SEND] "Q"']

    class Quiet(logging.Logger):
        def isEnabledFor(self, level):
            return False

    monkeypatch.setattr(comm, "__class__", Quiet)
    assert sends() == []
    monkeypatch.setattr(comm, "__class__", logging.Logger)
    assert sends() == ['[CMD][SEND] "Q"']
    comm.level = logging.INFO  # set without clearing the logger's cache: Python keeps its answer
    assert sends() == ['[CMD][SEND] "Q"'] and comm.isEnabledFor(logging.DEBUG)
    comm.setLevel(logging.DEBUG)
    monkeypatch.setattr(logging.Logger, "isEnabledFor", lambda self, level: False)
    assert sends() == []
