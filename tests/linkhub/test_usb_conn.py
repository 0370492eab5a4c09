"""The USB-to-SPI connection: opening the bridge, the SPI frame exchange, closing."""

import gc
import logging
import math
import threading

import pytest
from quelvor.commonkit import RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import DevConnection, _SPIRet, _SPITracSeq, _USBConn, _USBScanner
from sim.fake_ft4222 import LIBRARY_ENV, fake_bridge  # noqa: F401
from sim.hostile_numbers import unreadable_pauses

SERIAL = "ABC"
READ_HDR = b"\x00\x2f"
WRONG_ACK = "Wrong ACK, please check USB connection and your device is powered on."
MISSING_FIRST_LINE = "[Import_Exception] USB scan failed due to FT4222 module not found!\r\n"


def comm(caplog, level=None):
    return [
        (r.levelno, r.getMessage())
        for r in caplog.records
        if r.name == "Comm" and (level is None or r.levelno == level)
    ]


def frame_lines(caplog):
    return [m for lvl, m in comm(caplog, logging.INFO) if m.startswith("[SEQ_")]


@pytest.fixture
def module(fake_bridge, fast_clock):
    """The fake with one converter module behind the bridge "ABC"."""
    fake_bridge.add_device(b"Pikar-4410", SERIAL.encode(), 17)
    return fake_bridge


@pytest.fixture
def conn(module):
    """An open connection to the module; the journal starts empty."""
    c = _USBConn(SERIAL + "-4410")
    assert c.initConnection() is True
    module.clear_journal()
    yield c
    c.closeConnection()


# ---- enumerations ----------------------------------------------------------------------------


def test_enumerations_are_plain_enums_with_their_descriptions():
    assert [(m.name, m.value) for m in _SPITracSeq] == [
        ("SEQ_ORIGINAL", 0),
        ("SEQ_WRITE_SEND", 1),
        ("SEQ_WRITE_ACK", 2),
        ("SEQ_READ_SEND", 3),
        ("SEQ_READ_ACK", 4),
    ]
    assert [(m.name, m.value) for m in _SPIRet] == [
        ("SPI_RET_OK", 0),
        ("SPI_RET_ERROR_PAYLOAD", 1),
        ("SPI_RET_ERROR_OPERATION", 2),
        ("SPI_RET_ERROR", 3),
    ]
    assert _SPITracSeq.__doc__ == "SPI tranaction flow."
    assert _SPIRet.__doc__ == "SPI return code from device."
    assert str(_SPIRet.SPI_RET_ERROR_PAYLOAD) == "_SPIRet.SPI_RET_ERROR_PAYLOAD"
    assert _SPIRet.SPI_RET_OK != 0  # not an IntEnum
    with pytest.raises(ValueError):
        _SPIRet(7)


# ---- construction ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "sn, serial",
    [
        ("ABC-4410", "ABC"),
        ("A-4410B-4410", "AB"),
        ("-4410-4410", ""),
        ("", ""),
        ("ABC", "ABC"),
        ("X-441", "X-441"),
        ("ab-4410cd", "abcd"),
        # one pass from the left: a suffix that the removal itself brings together stays
        ("-44-441010", "-4410"),
    ],
)
def test_serial_number_loses_every_model_suffix(sn, serial, fake_bridge):
    c = _USBConn(sn)
    assert c._usb_serial == serial
    assert isinstance(c, DevConnection)
    assert c.getConnAvailable() is None and c._USBConn__UsbReady is None
    assert fake_bridge.journal() == []  # the constructor opens nothing


def test_default_serial_is_empty(fake_bridge):
    assert _USBConn()._usb_serial == ""


def test_missing_library_leaves_a_connection_that_cannot_open(monkeypatch, tmp_path, caplog):
    monkeypatch.setenv(LIBRARY_ENV, str(tmp_path / "missing.so"))
    caplog.set_level(logging.DEBUG, logger="Comm")
    c = _USBConn("ABC-4410")
    (ctor,) = [r for r in caplog.records if r.name == "Comm"]
    assert ctor.levelno == logging.ERROR and ctor.exc_info is not None
    first, second = ctor.getMessage().split("\r\n")
    assert first + "\r\n" == MISSING_FIRST_LINE and "ft4222" in second
    caplog.clear()
    assert c.initConnection() is False
    (init, missing) = [r for r in caplog.records if r.name == "Comm"]
    assert (init.levelno, init.getMessage()) == (logging.INFO, "initUSBConnection")
    assert missing.levelno == logging.ERROR and missing.exc_info is None
    first, second = missing.getMessage().split("\r\n")
    assert first + "\r\n" == MISSING_FIRST_LINE and "ft4222" in second and "1.8.1" in second
    assert c.getConnAvailable() is None


def test_library_that_does_not_load_fails_the_constructor(monkeypatch, tmp_path):
    junk = tmp_path / "libquelvor_ft4222.so"
    junk.write_bytes(b"\x7fELF but not really")
    monkeypatch.setenv(LIBRARY_ENV, str(junk))
    with pytest.raises(RuntimeError):
        _USBConn("ABC-4410")


# ---- initConnection --------------------------------------------------------------------------


def test_init_opens_sets_up_and_probes(module, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    c = _USBConn("ABC-4410")
    assert c.initConnection() is True
    assert module.journal() == [
        ("open", "ABC"),
        ("init", "ABC", 1, 4, 0, 0, 0),  # one data line, clock / 4, leading edge, idle low, SS0
        ("transfer", "ABC", READ_HDR, 1),
    ]
    assert comm(caplog) == [
        (logging.INFO, "initUSBConnection"),
        (logging.INFO, "[SEQ_ORIGINAL  ](02): 0xF0 0xF0 "),
        (logging.DEBUG, "initUSBConnection for USB/SPI OK"),
    ]
    assert c.getConnAvailable() is True and c._USBConn__UsbReady is True
    assert module.open_handles == 1


@pytest.mark.parametrize("fault", ["open", "init", "transfer", "unknown serial"])
def test_failed_init_keeps_the_flag_and_releases_the_handle(fault, module, caplog):
    c = _USBConn("XYZ-4410" if fault == "unknown serial" else "ABC-4410")
    if fault != "unknown serial":
        module.fail(fault)
    caplog.set_level(logging.DEBUG, logger="Comm")
    before = module.open_handles
    assert c.initConnection() is False
    assert c.getConnAvailable() is None
    assert module.open_handles == before
    last = [r for r in caplog.records if r.name == "Comm"][-1]
    assert last.getMessage() == f"USB exception while connecting to {c._usb_serial}"
    assert last.levelno == logging.ERROR and last.exc_info is not None
    assert c.sendCmd(b"\x10\x10\x00\x00").RetCode is RetCode.ERROR_COMM_NOT_INIT
    assert c._USBConn__comm is None


def test_failed_reinit_keeps_the_open_link(conn, module):
    module.fail("init")
    assert conn.initConnection() is False
    assert conn.getConnAvailable() is True
    module.answer(SERIAL, b"\x05")
    assert conn.sendCmd(b"\x00\x10\x00").RetData == [5]
    assert module.open_handles == 1


def test_init_on_an_open_link_opens_again(conn, module):
    assert conn.initConnection() is True
    assert [c[0] for c in module.journal()] == ["open", "init", "transfer", "close"]
    assert module.open_handles == 1  # the earlier handle was released


def test_init_after_close_reopens(conn, module):
    assert conn.closeConnection() is True
    assert conn.getConnAvailable() is False
    assert conn.initConnection() is True
    assert conn.getConnAvailable() is True
    assert conn.sendCmd(b"\x00\x02").RetCode is RetCode.OK


# ---- sendCmd: the frame exchange -----------------------------------------------------------


def test_query_with_two_byte_answer(conn, module, caplog):
    module.answer(SERIAL, b"\x01\x02")
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(b"\x10\x10\x00\x00", RspType.RSP_LIST)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [1, 2])
    assert module.transfers() == [b"\x10\x10", READ_HDR + bytes(6)]
    assert comm(caplog) == [
        (logging.INFO, line)
        for line in [
            "[SEQ_ORIGINAL  ](04): 0x10 0x10 0x00 0x00 ",
            "[SEQ_WRITE_SEND](02): 0x1010 []",
            "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
            "[SEQ_READ_SEND ](08): 0x2F00 [00 00 00 00 00 00]",
            "[SEQ_READ_ACK  ](08): 0xF0F0 0x1010 0x00 0x00 [01 02]",
        ]
    ]


@pytest.mark.parametrize(
    "cmd, write_frame, request_length, answer",
    [
        # a query: the id alone goes out, the zero bytes size the answer
        (b"\x01\x10" + bytes(16), b"\x01\x10", 22, bytes(range(16))),
        # a setting: the whole command goes out
        (b"\x00\x01\x0a\x0b\x0c\x0d", b"\x00\x01\x0a\x0b\x0c\x0d", 10, b"\x0a\x0b\x0c\x0d"),
        # the id alone: an empty answer is an empty list
        (b"\x00\x02", b"\x00\x02", 6, b""),
        (bytearray(b"\x20\x10\x00"), b"\x20\x10", 7, b"\xff"),
    ],
    ids=["query 0x1001", "command 0x0100", "id alone", "bytearray query"],
)
def test_frame_sizes_follow_the_command(cmd, write_frame, request_length, answer, conn, module):
    module.answer(SERIAL, answer + b"\xee" * 4)  # more than fits: only n - 2 bytes come back
    r = conn.sendCmd(cmd, RspType.RSP_LIST)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, list(answer))
    assert module.transfers() == [write_frame, READ_HDR + bytes(request_length - 2)]
    assert all(end == 1 for *_, end in module.journal())


def test_reply_kind_does_not_change_the_answer(conn, module):
    module.answer(SERIAL, b"\x00\x01")
    assert conn.sendCmd(b"\x00\x10\x00\x00", RspType.RSP_INT).RetData == [0, 1]
    assert conn.sendCmd(b"\x00\x10\x00\x00", rspType=RspType.RSP_STRING).RetData == [0, 1]


def test_reboot_ends_after_a_good_write_ack(conn, module, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(b"\x50\x00")
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert module.transfers() == [b"\x50\x00"]
    assert len(frame_lines(caplog)) == 3


def test_reboot_with_a_wrong_write_ack_reads_as_any_command(conn, module):
    module.set(SERIAL, bad_write_ack=1)
    module.answer(SERIAL, b"\x00\x00")
    r = conn.sendCmd(b"\x50\x00\x01\x02")
    assert (r.RetCode, r.RetData) == (RetCode.OK, [0, 0])
    assert module.transfers() == [b"\x50\x00\x01\x02", READ_HDR + bytes(6)]


@pytest.mark.parametrize(
    "settings",
    [
        {"bad_write_ack": 1},
        {"short_frames": 1, "short_length": 1},  # one byte cannot be the F0 F0 header
    ],
    ids=["wrong header", "one-byte ack"],
)
def test_wrong_write_ack_is_not_retried(settings, conn, module, caplog):
    module.set(SERIAL, **settings)
    module.answer(SERIAL, b"\x07\x08")
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(b"\x00\x01\x00\x00")
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, [7, 8])
    assert module.transfers() == [b"\x00\x01\x00\x00", READ_HDR + bytes(6)]
    assert comm(caplog, logging.ERROR) == [(logging.ERROR, WRONG_ACK)]


ECHO_MSG = "cmd_id(0x1111) of READ ACK is NOT equal to previous WRITE SEND(0x1010)"
REQUEST_TEXT = "bytearray(b'\\x00/\\x00\\x00\\x00\\x00\\x00\\x00')"


@pytest.mark.parametrize(
    "settings, code, msg, transfers, errors",
    [
        ({"ret_code": 1}, RetCode.ERROR, "FW return error: 1:_SPIRet.SPI_RET_ERROR_PAYLOAD", 2, 1),
        (
            {"ret_code": 2},
            RetCode.ERROR,
            "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION",
            2,
            1,
        ),
        ({"ret_code": 3}, RetCode.ERROR, "FW return error: 3:_SPIRet.SPI_RET_ERROR", 2, 1),
        ({"wrong_echo": -1}, RetCode.ERROR_SEND_CMD, ECHO_MSG, 4, 3),
        ({"bad_read_ack": -1}, RetCode.ERROR_SEND_CMD, WRONG_ACK, 4, 3),
        # the third try decides when the tries fail in different ways
        ({"bad_read_ack": 2, "wrong_echo": -1}, RetCode.ERROR_SEND_CMD, ECHO_MSG, 4, 3),
        ({"wrong_echo": 2, "bad_read_ack": 0}, RetCode.OK, None, 4, 2),
        # a wrong echo, then the device's error code: the error ends the tries
        (
            {"wrong_echo": 1, "ret_code": 2},
            RetCode.ERROR,
            "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION",
            3,
            2,
        ),
        # no member for the code, or a frame too short to read: the failure path, at once
        ({"ret_code": 7}, RetCode.ERROR_SEND_CMD, "USB/SPI cmd exception: " + REQUEST_TEXT, 2, 1),
        (
            {"short_frames": -1, "short_length": 5},
            RetCode.ERROR_SEND_CMD,
            "USB/SPI cmd exception: " + REQUEST_TEXT,
            2,
            1,
        ),
    ],
    ids=[
        "code 1",
        "code 2",
        "code 3",
        "wrong echo x3",
        "wrong header x3",
        "header, header, echo",
        "echo twice then good",
        "echo then code",
        "code 7",
        "short frame",
    ],
)
def test_read_phase(settings, code, msg, transfers, errors, conn, module, caplog):
    # (a short frame delivers 5 bytes: the 4-byte write acknowledge stays whole)
    module.set(SERIAL, **settings)
    module.answer(SERIAL, b"\x01\x02")
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(b"\x10\x10\x00\x00")
    assert (r.RetCode, r.RetMsg) == (code, msg)
    assert r.RetData == ([1, 2] if code is RetCode.OK else None)
    assert len(module.transfers()) == transfers
    assert module.transfers()[1:] == [READ_HDR + bytes(6)] * (transfers - 1)
    error_records = [r for r in caplog.records if r.name == "Comm" and r.levelno == logging.ERROR]
    assert len(error_records) == errors
    if msg and msg.startswith("USB/SPI cmd exception: "):
        assert error_records[-1].getMessage() == msg and error_records[-1].exc_info is not None


@pytest.mark.parametrize(
    "cmd, skip, text",
    [
        # the write transfer fails: the frame in hand is the write frame
        (b"\x10\x10\x00\x00", 0, "bytearray(b'\\x10\\x10')"),
        (b"\x00\x01\x05", 0, "b'\\x00\\x01\\x05'"),
        (bytearray(b"\x00\x01\x05"), 0, "bytearray(b'\\x00\\x01\\x05')"),
        # the read transfer fails: the read request
        (b"\x00\x01\x05", 1, "bytearray(b'\\x00/\\x00\\x00\\x00\\x00\\x00')"),
    ],
    ids=["query write", "command write", "bytearray write", "read"],
)
def test_failing_transfer_names_the_frame_in_hand(cmd, skip, text, conn, module, caplog):
    module.fail("transfer", skip=skip, times=-1)
    caplog.set_level(logging.ERROR, logger="Comm")
    r = conn.sendCmd(cmd)
    assert (r.RetCode, r.RetMsg, r.RetData) == (
        RetCode.ERROR_SEND_CMD,
        "USB/SPI cmd exception: " + text,
        None,
    )
    assert len(module.transfers()) == skip + 1  # no further try after a failure
    (record,) = [r for r in caplog.records if r.name == "Comm"]
    assert record.getMessage() == r.RetMsg and record.exc_info is not None


def test_one_byte_command_cannot_be_answered(conn, module):
    # The read request of a one-byte command is 5 bytes: too short for the acknowledge's fields.
    r = conn.sendCmd(b"\x07")
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert r.RetMsg == "USB/SPI cmd exception: bytearray(b'\\x00/\\x00\\x00\\x00')"
    assert module.transfers() == [b"\x07", READ_HDR + bytes(3)]


@pytest.mark.parametrize(
    "cmd, text",
    [("\x10\x10", "\x10\x10"), ([16, 16, 0, 0], "[16, 16, 0, 0]"), (None, "None"), (5, "5")],
)
def test_command_that_is_no_byte_string_fails_unsent(cmd, text, conn, module, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(cmd)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_SEND_CMD, "USB/SPI cmd exception: " + text)
    assert module.transfers() == []
    assert frame_lines(caplog) == []


@pytest.mark.parametrize("cmd", [b"", bytearray(), "", []])
def test_empty_command_is_a_plain_ok(cmd, conn, module, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(cmd)
    assert (r.RetCode, r.RetMsg, r.RetData) == (RetCode.OK, None, None)
    assert module.transfers() == [] and comm(caplog) == []


def test_send_before_init_is_refused(module, caplog):
    c = _USBConn("ABC-4410")
    caplog.set_level(logging.DEBUG, logger="Comm")
    for cmd in (b"\x10\x10\x00\x00", b""):
        r = c.sendCmd(cmd)
        assert (r.RetCode, r.RetMsg, r.RetData) == (
            RetCode.ERROR_COMM_NOT_INIT,
            "USB connection not ready, please check USB status",
            None,
        )
    assert (
        comm(caplog) == [(logging.ERROR, "USB connection not ready, please check USB status")] * 2
    )
    assert module.journal() == []


@pytest.mark.parametrize(
    "cmd, text",
    [(b"\x00\x01\x05", "b'\\x00\\x01\\x05'"), (b"\x10\x10\x00\x00", "bytearray(b'\\x10\\x10')")],
)
def test_send_after_close_fails_in_the_exchange(cmd, text, conn, module, caplog):
    assert conn.closeConnection() is True
    module.clear_journal()
    caplog.set_level(logging.DEBUG, logger="Comm")
    r = conn.sendCmd(cmd)
    assert (r.RetCode, r.RetMsg, r.RetData) == (
        RetCode.ERROR_SEND_CMD,
        "USB/SPI cmd exception: " + text,
        None,
    )
    assert [m[1:15] for m in frame_lines(caplog)] == ["SEQ_ORIGINAL  ", "SEQ_WRITE_SEND"]
    assert module.journal() == []


def test_pause_before_each_transfer_is_user_delay(conn, module):
    # A pause that sleep refuses fails the exchange before the first transfer.
    r = conn.sendCmd(b"\x00\x01", RspType.RSP_NONE, -1)
    assert r.RetCode is RetCode.ERROR_SEND_CMD and module.transfers() == []
    r = conn.sendCmd(b"\x00\x01", user_delay="0.1")
    assert r.RetCode is RetCode.ERROR_SEND_CMD and module.transfers() == []
    assert conn.sendCmd(b"\x00\x01", RspType.RSP_NONE, 0).RetCode is RetCode.OK


@pytest.mark.parametrize("delay", [pytest.param(p.values[0], id=p.id) for p in unreadable_pauses()])
def test_pause_whose_reading_raises_fails_as_nan(conn, module, delay):
    """The link takes a pause as time.sleep takes it, so these are pauses it cannot sleep, as NaN
    is: the exchange fails with NaN's result before the first transfer, and nothing is raised."""
    nan = conn.sendCmd(b"\x00\x01", RspType.RSP_NONE, math.nan)
    r = conn.sendCmd(b"\x00\x01", RspType.RSP_NONE, delay)
    assert (r.RetCode, r.RetMsg, r.RetData) == (nan.RetCode, nan.RetMsg, nan.RetData)
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert module.transfers() == []


# ---- closing ---------------------------------------------------------------------------------


def test_close_twice(conn, module, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    assert conn.closeConnection() is True
    assert conn.closeConnection() is True
    assert comm(caplog) == [(logging.INFO, "closeUSBConn")] * 2
    assert module.journal() == [("close", SERIAL)]
    assert module.open_handles == 0
    assert conn.getConnAvailable() is False


def test_close_of_a_never_opened_connection(module, caplog):
    c = _USBConn("ABC-4410")
    caplog.set_level(logging.DEBUG, logger="Comm")
    assert c.closeConnection() is True
    assert comm(caplog) == [(logging.DEBUG, "USB connection not init, skip closing")]
    assert c.getConnAvailable() is None


def test_close_that_fails(conn, module, caplog):
    module.fail("close")
    caplog.set_level(logging.DEBUG, logger="Comm")
    assert conn.closeConnection() is False
    records = [r for r in caplog.records if r.name == "Comm"]
    assert [(r.levelno, r.getMessage()) for r in records] == [
        (logging.INFO, "closeUSBConn"),
        (logging.ERROR, "exception"),
    ]
    assert records[-1].exc_info is not None
    assert module.open_handles == 0  # the handle is gone all the same


def test_destruction_releases_an_open_bridge_silently(module, caplog):
    c = _USBConn("ABC-4410")
    assert c.initConnection() is True
    module.clear_journal()
    caplog.set_level(logging.DEBUG, logger="Comm")
    caplog.clear()  # only what the destruction logs (earlier tests may leave "Comm" at INFO)
    del c
    gc.collect()
    assert module.journal() == [("close", SERIAL)]
    assert module.open_handles == 0
    assert comm(caplog) == []


def test_destruction_after_close_closes_nothing_more(conn, module):
    conn.closeConnection()
    module.clear_journal()
    del conn
    gc.collect()
    assert module.journal() == []


@pytest.mark.parametrize("timeout", [None, 0, 5, "x", -1.5])
def test_set_timeout_is_ignored(timeout, conn, module):
    assert conn.setConnTimeout(timeout) is None
    assert conn.getConnAvailable() is True
    module.answer(SERIAL, b"\x09")
    assert conn.sendCmd(b"\x00\x10\x00").RetData == [9]


def test_ready_flag_is_read_only(conn):
    with pytest.raises(AttributeError):
        conn._USBConn__UsbReady = False


# ---- the frame parser and the acknowledge check ------------------------------------------------


@pytest.mark.parametrize(
    "frame, seq, parsed, line",
    [
        (b"\x10\x10\x00", _SPITracSeq.SEQ_ORIGINAL, {}, "[SEQ_ORIGINAL  ](03): 0x10 0x10 0x00 "),
        (b"", _SPITracSeq.SEQ_ORIGINAL, {}, "[SEQ_ORIGINAL  ](00): "),
        (
            b"\x00\x01\xab\x0c",
            _SPITracSeq.SEQ_WRITE_SEND,
            {"header": 0x0100, "payload": [0xAB, 0x0C]},
            "[SEQ_WRITE_SEND](04): 0x0100 [AB 0C]",
        ),
        (
            b"\xf0\xf0",
            _SPITracSeq.SEQ_WRITE_ACK,
            {"header": 0xF0F0, "payload": []},
            "[SEQ_WRITE_ACK ](02): 0xF0F0 []",
        ),
        (
            b"\xf0\xf0\x34\x12\x01\xee\x00\xff",
            _SPITracSeq.SEQ_READ_ACK,
            {
                "header": 0xF0F0,
                "cmd_id": 0x1234,
                "ret_code": 1,
                "reserved": 0xEE,
                "payload": [0, 255],
            },
            "[SEQ_READ_ACK  ](08): 0xF0F0 0x1234 0x01 0xEE [00 FF]",
        ),
        (
            b"\xf0\xf0\x34\x12\x00\x00",
            _SPITracSeq.SEQ_READ_ACK,
            {"header": 0xF0F0, "cmd_id": 0x1234, "ret_code": 0, "reserved": 0, "payload": []},
            "[SEQ_READ_ACK  ](06): 0xF0F0 0x1234 0x00 0x00 []",
        ),
        (
            bytes(12),
            _SPITracSeq.SEQ_READ_SEND,
            {"header": 0, "payload": [0] * 10},
            "[SEQ_READ_SEND ](12): 0x0000 [00 00 00 00 00 00 00 00 00 00]",
        ),
    ],
)
def test_dump_bytes_array(frame, seq, parsed, line, conn, caplog):
    caplog.set_level(logging.INFO, logger="Comm")
    assert conn._USBConn__dumpBytesArray(frame, seq) == parsed
    assert comm(caplog) == [(logging.INFO, line)]


def test_dump_defaults_to_the_original_step(conn, caplog):
    caplog.set_level(logging.INFO, logger="Comm")
    assert conn._USBConn__dumpBytesArray(b"\xff") == {}
    assert comm(caplog) == [(logging.INFO, "[SEQ_ORIGINAL  ](01): 0xFF ")]


def test_dump_of_a_short_read_ack_raises(conn):
    with pytest.raises(IndexError):
        conn._USBConn__dumpBytesArray(b"\xf0\xf0\x10\x10\x00", _SPITracSeq.SEQ_READ_ACK)


@pytest.mark.parametrize(
    "readback, cmd_id, code, msg",
    [
        ({"header": 0xF0F0, "payload": []}, None, RetCode.OK, None),
        ({"header": 0xF0F0, "payload": []}, 0x1010, "KeyError", None),  # a write ack has no echo
        ({"header": 0xF0F1, "payload": []}, None, RetCode.ERROR_SEND_CMD, WRONG_ACK),
        # the header decides first, then the echo, then the code
        ({"header": 0, "cmd_id": 1, "ret_code": 3}, 2, RetCode.ERROR_SEND_CMD, WRONG_ACK),
        (
            {"header": 0xF0F0, "cmd_id": 0x12345, "ret_code": 3},
            0xA,
            RetCode.ERROR_SEND_CMD,
            "cmd_id(0x12345) of READ ACK is NOT equal to previous WRITE SEND(0x000A)",
        ),
        (
            {"header": 0xF0F0, "cmd_id": 0xA, "ret_code": 3},
            0xA,
            RetCode.ERROR,
            "FW return error: 3:_SPIRet.SPI_RET_ERROR",
        ),
        (
            {"header": 0xF0F0, "cmd_id": 0xA, "ret_code": 3},
            None,
            RetCode.ERROR,
            "FW return error: 3:_SPIRet.SPI_RET_ERROR",
        ),
        ({"header": 0xF0F0, "cmd_id": 0xA, "ret_code": 0, "reserved": 9}, 0xA, RetCode.OK, None),
        ({"header": 0xF0F0, "cmd_id": 0xA, "ret_code": 7}, 0xA, "ValueError", None),
    ],
)
def test_check_readback(readback, cmd_id, code, msg, conn, caplog):
    caplog.set_level(logging.DEBUG, logger="Comm")
    if isinstance(code, str):
        with pytest.raises({"KeyError": KeyError, "ValueError": ValueError}[code]):
            conn._USBConn__checkReadback(readback, cmd_id)
        return
    r = conn._USBConn__checkReadback(readback, cmd_id=cmd_id)
    assert (r.RetCode, r.RetMsg, r.RetData) == (code, msg, None)
    assert comm(caplog) == ([] if msg is None else [(logging.ERROR, msg)])


def test_threads_sharing_a_connection_each_get_whole_exchanges(conn, module):
    module.answer(SERIAL, b"\x2a")
    results = []

    def worker():
        for _ in range(20):
            results.append(conn.sendCmd(b"\x00\x01\x00"))

    threads = [threading.Thread(target=worker) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [(r.RetCode, r.RetData) for r in results] == [(RetCode.OK, [42])] * 60
    # exchanges never interleave: each write frame is followed by its own read request
    assert module.transfers() == [b"\x00\x01\x00", READ_HDR + bytes(5)] * 60


# ---- the library and the bridge as a script sees them ------------------------------------------


def test_library_views_show_the_loaded_library(module, caplog):
    c = _USBConn("ABC-4410")
    lib = c._USBConn__ft4222
    assert lib is c._USBConn__module_path
    assert module.path in str(lib) and repr(lib) == str(lib)
    caplog.set_level(logging.DEBUG, logger="Comm")
    _USBScanner().scan()
    assert f"Importing: {lib}" in [m for _, m in comm(caplog, logging.DEBUG)]


def test_without_the_library_there_is_nothing_to_show(monkeypatch, tmp_path):
    monkeypatch.setenv(LIBRARY_ENV, str(tmp_path / "missing.so"))
    c = _USBConn("ABC-4410")
    assert c._USBConn__ft4222 is None and c._USBConn__comm is None
    with pytest.raises(AttributeError, match="_USBConn__module_path"):
        c._USBConn__module_path  # noqa: B018 -- never set
    assert getattr(c, "_USBConn__module_path", "unset") == "unset"


def test_bridge_view_follows_the_handle(module):
    c = _USBConn("ABC-4410")
    assert c._USBConn__comm is None
    assert c.initConnection() is True
    first = c._USBConn__comm
    assert (first.serial, first.is_open) == (SERIAL, True)
    assert first == c._USBConn__comm and hash(first) == hash(c._USBConn__comm)
    assert repr(first) == "<_BridgeDeviceView serial='ABC', open>"
    c._usb_serial = "XYZ"  # the view names the bridge it was opened by
    assert c._USBConn__comm.serial == SERIAL
    c._usb_serial = SERIAL

    assert c.initConnection() is True  # opens again and releases the earlier handle
    second = c._USBConn__comm
    assert second != first and second.is_open is True and first.is_open is False
    assert module.open_handles == 1

    assert c.closeConnection() is True
    assert c._USBConn__comm is None
    assert second.is_open is False and second.serial == SERIAL
    assert repr(second) == "<_BridgeDeviceView serial='ABC', closed>"


def test_bridge_view_keeps_no_bridge_open(module):
    c = _USBConn("ABC-4410")
    assert c.initConnection() is True
    bridge = c._USBConn__comm
    del c
    gc.collect()
    assert module.open_handles == 0
    assert (bridge.serial, bridge.is_open) == (SERIAL, False)


def test_library_and_bridge_views_are_read_only(conn):
    bridge, lib = conn._USBConn__comm, conn._USBConn__ft4222
    for obj, name in [
        (bridge, "serial"),
        (bridge, "is_open"),
        (conn, "_USBConn__comm"),
        (conn, "_USBConn__ft4222"),
        (conn, "_USBConn__module_path"),
    ]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
    for view in (bridge, lib):
        with pytest.raises(TypeError):
            type(view)()
    assert bridge.is_open is True and conn._USBConn__ft4222 is lib
