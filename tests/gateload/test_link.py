"""The FPGA command link: construction with an own or a borrowed link, the command framing
(text and raw mode, the definite-length program block) against the simulated device."""

import pytest
from quelvor import gateload
from quelvor.commonkit import RetCode, RetType
from quelvor.linkhub import _TCPConn
from sim.model import GARBAGE, REJECT, chunks
from sim.received import received
from sim.tcp_device import long_reply


class FakeConnection:
    """A script's own connection object: records what it is asked and answers from a list."""

    def __init__(self, replies=(), raw=b""):
        self.replies = list(replies)
        self.raw = raw
        self.sent = []
        self.closed = 0

    def sendCmd(self, cmd, rsp):
        self.sent.append(("cmd", cmd, rsp.name))
        return RetType(RetCode.OK, None, self.replies.pop(0) if self.replies else None)

    def sendRawBytes(self, data):
        self.sent.append(("raw", data))
        return True

    def recvRawBytes(self, size):
        self.sent.append(("recv", size))
        return self.raw

    def closeConnection(self):
        self.closed += 1


def test_construction_rules(fpga_device):
    with pytest.raises(ValueError, match="^Either connection or address must be provided$"):
        gateload.FpgaTool()
    with pytest.raises(TypeError, match="port"):
        gateload.FpgaTool(address="127.0.0.1", port="5025")
    with pytest.raises(TypeError, match="address"):
        gateload.FpgaTool(address=5)
    fake = FakeConnection()
    t = gateload.FpgaTool(fake, "127.0.0.1")
    assert t._conn is fake and t._owns_conn is False and t.progress_callback is None
    dev = fpga_device()
    own = gateload.FpgaTool(address=dev.host)
    assert isinstance(own._conn, _TCPConn) and own._owns_conn is True
    own.disconnect()


def test_own_link_that_cannot_connect(fpga_device):
    dev = fpga_device()
    dev.set_offline(True)
    with pytest.raises(ConnectionError, match=f"^Cannot connect to {dev.host}:5025$"):
        gateload.FpgaTool(address=dev.host)


COMMANDS = [
    ("_fpgaCtrlInit", (), b"FPGA_CTRL_INIT\r\n"),
    ("_fpgaGetId", (), b"FPGA_GET_ID\r\n"),
    ("_fpgaGetVersion", (), b"GET_FPGA_VER\r\n"),
    ("_fpgaCfgMode", ("TRANS",), b"FPGA_CFG_MODE TRANS\r\n"),
    ("_fpgaErase", (14,), b"FPGA_ERASE 14\r\n"),
    ("_fpgaErase", ("14",), b"FPGA_ERASE 14\r\n"),
    ("_fpgaErase", (b"14",), b"FPGA_ERASE 14\r\n"),
    ("_fpgaRstPagePtr", ("CFG",), b"FPGA_RST_PAGE_PTR CFG\r\n"),
    ("_fpgaDone", (), b"FPGA_DONE\r\n"),
    ("_fpgaRefresh", (), b"FPGA_REFRESH\r\n"),
    ("_fpgaReinit", (), b"REINIT_RF_MODULE\r\n"),
    ("_fpgaGetInfo", (), b"GET_FE_INFO\r\n"),
    ("_fpgaGetControlFwVer", (), b"GET_FW_VER\r\n"),
    ("_fpgaGetSerialNumber", (), b"GET_SN\r\n"),
]


@pytest.mark.parametrize("op,args,wire", COMMANDS)
def test_command_words_on_the_wire(tool, op, args, wire):
    t, dev = tool
    reply = getattr(t, op)(*args)
    assert received(dev.commands, device=dev)[-1] == wire
    assert isinstance(reply, str)


def test_text_replies(tool):
    t, dev = tool
    assert t._fpgaGetId() == "FPGA-7A35T"
    assert t._fpgaGetVersion() == "0.2.3.4"
    fake = FakeConnection(replies=[None, "", 0])
    quiet = gateload.FpgaTool(fake)
    # No usable reply: the empty text, never none.
    assert [quiet._fpgaGetSerialNumber() for _ in range(3)] == ["", "", ""]


@pytest.mark.parametrize(
    "size,header",
    [(16, b"FPGA_PROGRAM #216"), (8, b"FPGA_PROGRAM #18"), (100, b"FPGA_PROGRAM #3100")],
)
def test_program_block_is_framed_by_its_length(tool, size, header):
    t, dev = tool
    data = bytes([13, 10, 0, 35]) * (size // 4) + b"\r\n\x00"[: size % 4]
    assert t._fpgaProgram(data) is True
    assert received(dev.commands, device=dev)[-1] == header + data + b"\r\n"
    assert bytes(dev.model.memory) == data


def test_program_acknowledgement(fpga_device):
    fake = FakeConnection(replies=[" 0 ", "1", "", None])
    t = gateload.FpgaTool(fake)
    assert [t._fpgaProgram(b"x" * 16) for _ in range(4)] == [True, False, False, False]
    assert fake.sent[0] == ("cmd", b"FPGA_PROGRAM #216" + b"x" * 16 + b"\r\n", "RSP_LIST")
    with pytest.raises(TypeError, match="data_block"):
        t._fpgaProgram("text")


@pytest.mark.parametrize(
    "raw,expected",
    [(b"#216" + bytes(range(16)) + b"\r\n", bytes(range(16))), (b"#20\r\n", b""), (b"", b"")],
)
def test_raw_read(raw, expected):
    fake = FakeConnection(raw=raw)
    t = gateload.FpgaTool(fake)
    assert t._fpgaRead() == expected
    assert fake.sent == [("raw", b"FPGA_READ\r\n"), ("recv", 1024)]


def test_receive_modes():
    fake = FakeConnection(raw=b"hello\r\n")
    t = gateload.FpgaTool(fake)
    assert t._getRecv() == "hello\r\n"
    assert t._getRecv(isdecode=False) == b"o"
    assert t._sendCmd("X", isdecode=False, size=7) == b"o"
    assert fake.sent[-1] == ("recv", 7)
    fake.raw = b"\xff\xfe"
    with pytest.raises(UnicodeDecodeError):
        t._getRecv()


@pytest.mark.parametrize(
    "flag, expected",
    [(False, b"o"), (0, b"o"), ("", b"o"), (None, b"o"), (True, "hello\r\n"), ("no", "hello\r\n")],
)
def test_receive_mode_flags_are_taken_by_their_truth_value(flag, expected):
    fake = FakeConnection(raw=b"hello\r\n")
    t = gateload.FpgaTool(fake)
    assert t._getRecv(flag, 1024, flag) == expected
    assert t._sendCmd("X", flag, 1024, flag) == (expected if not flag else "")


# Replies that are not UTF-8: the error is the interpreter's own, field for field and word for
# word, as decoding the same bytes in Python gives it.
NOT_UTF8 = [
    b"\xff\xfe",
    b"ok\xc3",
    b"ok\xc3(",
    b"\xe2\x82",
    b"a\xf0\x9f\x98",
    b"\xed\xa0\x80",
    b"\xc0\xaf",
    b"fine\r\n\x80",
]


@pytest.mark.parametrize("raw", NOT_UTF8)
def test_reply_that_is_not_utf8_raises_the_decode_error(raw):
    with pytest.raises(UnicodeDecodeError) as expected:
        raw.decode("utf-8")
    t = gateload.FpgaTool(FakeConnection(raw=raw))
    with pytest.raises(UnicodeDecodeError) as got:
        t._getRecv()
    e, x = got.value, expected.value
    assert (str(e), e.object, e.start, e.end, e.reason) == (
        str(x),
        x.object,
        x.start,
        x.end,
        x.reason,
    )


def test_borrowed_link_is_never_closed(fpga_device, caplog):
    dev = fpga_device()
    conn = _TCPConn(dev.host)
    assert conn.initConnection()
    t = gateload.FpgaTool(connection=conn)
    assert t._fpgaGetId() == "FPGA-7A35T"
    t.disconnect()
    assert conn.getConnAvailable() is True
    assert "Disconnected from FPGA device." not in caplog.text
    fake = FakeConnection()
    gateload.FpgaTool(fake).disconnect()
    assert fake.closed == 0
    conn.closeConnection()


def test_own_link_is_closed_by_disconnect(tool, fpga_log):
    t, dev = tool
    t.disconnect()
    assert t._conn.getConnAvailable() is False
    assert "Disconnected from FPGA device." in fpga_log()
    t.disconnect()  # tolerated


def test_missing_operation_of_a_connection():
    class NoRaw:
        def sendCmd(self, cmd, rsp):
            return RetType()

    with pytest.raises(AttributeError):
        gateload.FpgaTool(NoRaw())._fpgaRead()


def test_a_subclass_of_the_tcp_link_is_called_through_its_overrides(fpga_device):
    dev = fpga_device()

    class Counting(_TCPConn):
        sent = 0

        def sendCmd(self, cmd, rspType=None, user_delay=0.01):
            Counting.sent += 1
            return super().sendCmd(cmd, rspType, user_delay)

    conn = Counting(dev.host)
    assert conn.initConnection()
    t = gateload.FpgaTool(conn)
    assert t._fpgaGetId() == "FPGA-7A35T" and Counting.sent == 1
    conn.closeConnection()


# ---- a script's connection that raises ----------------------------------------------------


class ScriptFault(Exception):
    """An exception type of a script's own."""


# Exceptions a script's connection may raise; each must reach the caller as that very object.
RAISED = [
    RuntimeError("link lost"),
    ValueError("bad frame"),
    KeyError("slot"),
    ConnectionResetError(104, "reset by peer"),
    TimeoutError("no answer"),
    ScriptFault("own fault"),
    UnicodeDecodeError("utf-8", b"\xff", 0, 1, "invalid start byte"),
]


class RaisingConnection(FakeConnection):
    """Answers like FakeConnection until told which of its operations raises what."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.fault = {}

    def _check(self, op):
        if op in self.fault:
            raise self.fault[op]

    def sendCmd(self, cmd, rsp):
        self._check("sendCmd")
        return super().sendCmd(cmd, rsp)

    def sendRawBytes(self, data):
        self._check("sendRawBytes")
        return super().sendRawBytes(data)

    def recvRawBytes(self, size):
        self._check("recvRawBytes")
        return super().recvRawBytes(size)

    def closeConnection(self):
        self._check("closeConnection")
        super().closeConnection()


# (the operation of the connection that raises, what the tool is asked to do)
PATHS = [
    ("sendCmd", lambda t, image: t._fpgaGetId()),
    ("sendCmd", lambda t, image: t._fpgaErase(14)),
    ("sendCmd", lambda t, image: t._checkControlFwVersion()),
    ("sendCmd", lambda t, image: t._fpgaProgramFile(image, 30)),
    ("sendCmd", lambda t, image: t.processFpgaUpdate(image, 30)),
    ("sendRawBytes", lambda t, image: t._fpgaRead()),
    ("recvRawBytes", lambda t, image: t._fpgaRead()),
    ("recvRawBytes", lambda t, image: t._getRecv()),
    ("closeConnection", lambda t, image: t.disconnect()),
]


@pytest.mark.parametrize("exc", RAISED, ids=lambda e: type(e).__name__)
@pytest.mark.parametrize("op,call", PATHS)
def test_a_scripts_exception_reaches_the_caller_unchanged(tmp_path, exc, op, call):
    conn = RaisingConnection(replies=["0"] * 10, raw=b"#216" + bytes(16) + b"\r\n")
    t = gateload.FpgaTool(conn)
    t._owns_conn = True  # so that disconnect closes it
    image = str(tmp_path / "fw.bin")
    with open(image, "wb") as f:
        f.write(bytes(16))
    conn.fault[op] = exc
    with pytest.raises(type(exc)) as got:
        call(t, image)
    assert got.value is exc


@pytest.mark.parametrize("exc", RAISED, ids=lambda e: type(e).__name__)
def test_init_turns_a_scripts_exception_into_its_failure_result(exc):
    conn = RaisingConnection()
    conn.fault["sendCmd"] = exc
    r = gateload.FpgaTool(conn).initFpga(32)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "FPGA initialization failed: " + str(exc))


@pytest.mark.parametrize("exc", [KeyboardInterrupt(), SystemExit(3)], ids=["interrupt", "exit"])
def test_interruptions_pass_through_every_operation(exc):
    conn = RaisingConnection()
    conn.fault["sendCmd"] = exc
    t = gateload.FpgaTool(conn)
    for call in (lambda: t.initFpga(32), t._fpgaGetId):
        with pytest.raises(type(exc)) as got:
            call()
        assert got.value is exc


# Replies the device garbles, streams or leaves empty: (the fault, how many commands get it: a
# garbled reply makes the link itself try three times). A garbled line still ends as a line does
# (a reply without its line end waits for the link's time-out: tests/linkhub covers that).
# A bad reply, and how many times the device gets it: each reply that came ends its exchange,
# so the command is sent once.
BAD_REPLIES = [
    (GARBAGE + b"\r\n", 1),
    (long_reply(1500), 1),
    (chunks("\r\n", "\r\n", "\r\n"), 1),  # an empty text (its extra lines are dropped)
    (REJECT, 1),
]


@pytest.mark.parametrize(
    "fault,count", BAD_REPLIES, ids=["garbage", "oversized", "empty", "reject"]
)
@pytest.mark.parametrize("op,args,wire", COMMANDS)
def test_a_bad_reply_is_text_and_the_next_command_works(tool, op, args, wire, fault, count):
    t, dev = tool
    dev.model.inject(fault, count=count)
    sent = len(dev.commands)
    reply = getattr(t, op)(*args)
    assert isinstance(reply, str)
    assert received(dev.commands, device=dev)[sent:] == [wire]
    assert t._fpgaGetId() == "FPGA-7A35T"


@pytest.mark.parametrize(
    "fault,count", BAD_REPLIES, ids=["garbage", "oversized", "empty", "reject"]
)
def test_a_bad_reply_to_a_page_is_no_acknowledgement(tool, fault, count):
    t, dev = tool
    dev.model.inject(fault, count=count)
    assert t._fpgaProgram(b"x" * 16) is False
    assert t._fpgaProgram(b"y" * 16) is True
    assert bytes(dev.model.memory) == b"y" * 16


def test_results_of_a_scripts_own_kind_are_read_by_their_data():
    class Result:
        def __init__(self, data):
            self.RetData = data

    class Duck(FakeConnection):
        def sendCmd(self, cmd, rsp):
            return Result(self.replies.pop(0))

    t = gateload.FpgaTool(Duck(replies=["0", "ID-1", None]))
    assert t._fpgaProgram(b"x" * 16) is True
    assert t._fpgaGetId() == "ID-1"
    assert t._fpgaGetSerialNumber() == ""

    class NoResult(FakeConnection):
        def sendCmd(self, cmd, rsp):
            return None

    with pytest.raises(AttributeError, match="RetData"):
        gateload.FpgaTool(NoResult())._fpgaGetId()
