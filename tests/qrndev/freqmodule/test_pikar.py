"""The USB converter module against the fake USB-to-SPI bridge: its frames byte for byte, the
set-up over them, identification, limits, tuning with the range check, the reference and state
hooks, and the bridge's faults (NAK, wrong echo, device return code, short read)."""

import pytest
from quelvor.commonkit import VER, RetCode
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _USBConn
from quelvor.qrndev.freqmodule import Pikar, _ExtRef_Type, _IntRef_Type
from quelvor.QRNPublic import PIKAR_SYS, UD_PLO, UD_REF, DevInterface, PikarState, QRNDevType
from sim.pikar_model import u32

READ = b"\x00\x2f"
CMD_TABLE = {
    "_reboot": b"\x50\x00",
    "_queryDevType": b"\x00\x10" + bytes(1),
    "_qSN": b"\x01\x10" + bytes(16),
    "_qHWVer": b"\x10\x10" + bytes(2),
    "_qFWVer": b"\x20\x10" + bytes(4),
    "_getLOCapability": b"\x30\x10" + bytes(8),
    "_getLORange": b"\x31\x10" + bytes(8),
    "_getAllStatus": b"\x40\x10" + bytes(4),
    "_getSysStatus": b"\x41\x10" + bytes(1),
    "_getLOStatus": b"\x42\x10" + bytes(1),
    "_getRefStatus": b"\x43\x10" + bytes(1),
    "_queryFreq": b"\x00\x11" + bytes(4),
    "_getRefConfig": b"\x00\x12" + bytes(2),
}


def test_construction_reads_the_module_over_its_frames(pikar, module):
    dev = pikar(keep_journal=True)
    # Each query writes its id alone, then a read request sized by its place-holders.
    assert module.bridge.transfers() == [
        b"\x20\x10", READ + bytes(8),
        b"\x10\x10", READ + bytes(6),
        b"\x30\x10", READ + bytes(12),
        b"\x31\x10", READ + bytes(12),
        b"\x40\x10", READ + bytes(8),
    ]  # fmt: skip
    assert dev._dev_interface is DevInterface.USB and dev._endian == "little"
    assert dev._fw_ver == VER("1.2.3")
    assert dict(dev._cmd_list.items()) == {k: (v, RspType.RSP_LIST) for k, v in CMD_TABLE.items()}
    assert list(dev._cmd_list) == list(CMD_TABLE)
    for limits in (dev._ud_limit_dict, dev._ud_range_dict):
        assert limits["IFFreq"] == {"min": 1000000, "max": 10000000}
    assert dev._ud_range_dict["UDFreq"] == {"min": 6000000, "max": 45000000}
    assert dev._ref["source"] is UD_REF.INTERNAL


@pytest.mark.parametrize("extra", [(DevInterface.USB,), (DevInterface.LAN,), (None, None)])
def test_the_module_takes_exactly_four_values(module, extra):
    # The module adds the USB interface itself: a fifth value is one too many (refused in
    # Python's words for its constructor, self counted).
    with pytest.raises(TypeError) as e:
        Pikar(module.sn_text, "17", QRNDevType.DEV_PIKAR_USB.value, None, *extra)
    given = 5 + len(extra)
    assert str(e.value) == f"Pikar.__init__() takes 5 positional arguments but {given} were given"
    with pytest.raises(TypeError) as e:
        Pikar(module.sn_text, "17", QRNDevType.DEV_PIKAR_USB.value)
    assert str(e.value) == "Pikar.__init__() missing 1 required positional argument: 'connection'"


def test_construction_goes_on_when_every_read_fails(pikar, module):
    module.bridge.set(module.serial, ret_code=3)
    dev = pikar()
    assert dev._fw_ver == VER("0.0.0")
    assert dev._ud_range_dict == {"IFFreq": {"min": 1000000, "max": 10000000}}
    assert dev._ud_limit_dict == {"IFFreq": {"min": 1000000, "max": 10000000}}


@pytest.mark.parametrize(
    "header, payload, frame",
    [
        (0x1001, [0] * 16, b"\x01\x10" + bytes(16)),
        (0x0050, None, b"\x50\x00"),
        (0x0200, [0, 1], b"\x00\x02\x00\x01"),
        (4096.9, [], b"\x00\x10"),
        (True, [255], b"\x01\x00\xff"),
    ],
)
def test_frames_byte_for_byte(pikar, header, payload, frame):
    dev = pikar()
    args = (header,) if payload is None else (header, payload)
    assert dev._Pikar__genCMD(*args) == frame


@pytest.mark.parametrize(
    "header, payload, error",
    [
        ("0x10", [], TypeError),
        (0x1000, (0, 0), TypeError),
        (0x1000, [256], ValueError),
        (0x1000, [-1], ValueError),
        (0x10000, [], OverflowError),
    ],
)
def test_frames_refused(pikar, module, header, payload, error):
    dev = pikar()
    with pytest.raises(error):
        dev._Pikar__genCMD(header, payload)
    with pytest.raises(error):
        dev._Pikar__sendCMDBytes(header, payload)
    assert module.bridge.transfers() == []


def test_sending_a_frame_returns_the_reply_bytes(pikar, module):
    dev = pikar()
    r = dev._Pikar__sendCMDBytes(0x1010, [0, 0])
    assert (r.RetCode, r.RetData) == (RetCode.OK, [3, 1])
    assert module.bridge.transfers() == [b"\x10\x10", READ + bytes(6)]


@pytest.mark.parametrize(
    "fw, text",
    [
        ((1, 2, 3, 0), "v1.2.3"),
        ((1, 2, 3, 4), "v1.2.3.4"),
        ((0, 0, 0, 0), "v0.0.0"),
        ((9, 0, 0, 0), "v9.0.0"),
    ],
)
def test_firmware_version(pikar, module, fw, text):
    dev = pikar()
    module.reply("fw", bytes(fw))
    assert dev.queryFWVer().RetData == text


def test_identification(pikar, module, named_log):
    log = named_log("Pikar")
    dev = pikar()
    module.reply("sn", b"PK-\xe9" + bytes(12))
    sn = dev.querySN().RetData
    assert sn == "PK-\xe9" + "\x00" * 12 and len(sn) == 16
    assert dev.queryHWVer().RetData == "3.1"
    r = dev.queryDevType()
    assert (r.RetCode, r.RetData) == (RetCode.OK, 7)
    assert "[PKR01-4410] queryDevType: 7" in log.messages()


def test_limits_and_ranges_from_the_module(pikar, module):
    dev = pikar()
    module.reply("capability", bytes([0x40, 0x4B, 0x4C, 0x00, 0x80, 0xF0, 0xFA, 0x02]))
    r = dev.getUDFreqLimit()
    assert r.RetData is dev._ud_limit_dict
    assert r.RetData == {
        "IFFreq": {"min": 1000000, "max": 10000000},
        "UDFreq": {"min": 5000000, "max": 50000000},
        "RFFreq": {"min": 5000000, "max": 50000000},
    }
    assert dev._ud_limit_dict["UDFreq"] is not dev._ud_limit_dict["RFFreq"]
    module.reply("freq", bytes([0x80, 0xC3, 0xC9, 0x01]))
    assert dev.getUDFreq().RetData == {"UDFreq": 30000000, "RFFreq": 0, "IFFreq": 0}


@pytest.mark.parametrize(
    "args, code, message, payload",
    [
        ((6000000, 0, 0, 100000, True), RetCode.OK, None, u32(6000000)),
        ((45000000, 0, 0, 100000, True), RetCode.OK, None, u32(45000000)),
        ((45000001, 0, 0, 100000, True), RetCode.ERROR_FREQ_RANGE,
         "Set freq failed due to UDFreq(45000001) not in available range", None),
        ((5999999.5, 0, 0, 100000, True), RetCode.ERROR_FREQ_RANGE,
         "Set freq failed due to UDFreq(5999999) not in available range", None),
        # Forced: only the LO is checked.
        ((28000000, 99000000, 20000000, 100000, True), RetCode.OK, None, u32(28000000)),
        ((28000000.75, 0, 0, 100000, True), RetCode.OK, None, bytes([0x00, 0x3F, 0xAB, 0x01])),
        ((20000000, 30500000, 10500000), RetCode.ERROR_FREQ_RANGE,
         "Set freq failed due to IFFreq(10500000) not in available range", None),
        ((25000000, 28000000, 3000000), RetCode.OK, None, u32(25000000)),
        ((24000000, 27000000, 3000000), RetCode.WARNING_HARMONIC,
         "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)",
         u32(24000000)),
    ],
)  # fmt: skip
def test_frequency_setting(pikar, module, named_log, args, code, message, payload):
    log = named_log("Pikar")
    dev = pikar()
    r = dev.setUDFreq(*args)
    assert (r.RetCode, r.RetMsg) == (code, message)
    if payload is None:
        assert module.frames() == []
        assert f"[PKR01-4410] {message}" in log.messages()
        return
    assert module.frames() == [b"\x00\x01" + payload]
    assert module.current("freq") == payload  # the module took it
    assert "[PKR01-4410] Set freq to FW: OK" in log.messages()


def test_no_range_no_setting(pikar, module):
    dev = pikar()
    del dev._ud_range_dict["UDFreq"]
    r = dev._sendUDFreqCmd(28000000, 0, 0, True)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR, "CAN NOT get UDFreq in Pikar available range")
    assert module.frames() == []


@pytest.mark.parametrize(
    "source, freq, member",
    [
        (UD_REF.INTERNAL, 0, _IntRef_Type.INTERNAL),
        (UD_REF.INTERNAL, 10000.0, _IntRef_Type.INTERNAL_OUT_10M),
        (UD_REF.INTERNAL, 100000, _IntRef_Type.INTERNAL_OUT_100M),
        (UD_REF.INTERNAL, 5000, None),
        (UD_REF.EXTERNAL, 12345, _ExtRef_Type.EXTERNAL),
        (0, 0, _ExtRef_Type.EXTERNAL),  # only the member counts as internal
    ],
)
def test_reference_index_of_a_source(pikar, source, freq, member):
    assert pikar()._convertToRefEnum(source, freq) is member


def test_reference_writes_and_reads(pikar, module):
    dev = pikar()
    assert dev._setRefConfig(UD_REF.INTERNAL, 1).RetCode is RetCode.OK
    assert module.frames() == [b"\x00\x02\x00\x01"]
    module.bridge.clear_journal()
    assert dev.setOutputReference(True, 100000).RetCode is RetCode.OK
    assert module.frames() == [b"\x00\x02\x00\x02"]
    assert dev.getRefConfig().RetData == {"source": UD_REF.INTERNAL, "freq": 100000}
    assert dev._getRefConfigList().RetData == [0, 2]
    module.bridge.clear_journal()
    assert dev.setRefSource(UD_REF.EXTERNAL, 10000, 1).RetCode is RetCode.OK
    assert module.frames() == [b"\x00\x02\x01\x00", b"\x43\x10", b"\x43\x10"]
    assert dev.getFullRefSourceStatus().RetData == {
        "source": UD_REF.EXTERNAL,
        "output": False,
        "freq": 10000,
    }


def test_state_from_the_module(pikar, module):
    dev = pikar()
    module.state = (0, 17, 1)
    module.install()
    assert dev.getUDState().RetData == {
        "SYSTEM": PIKAR_SYS.NORMAL,
        "PLO_LOCK": UD_PLO.UNLOCK,
        "REF_LOCK": UD_REF.EXTERNAL,
    }
    assert dev.getUDState(PikarState.PLO_LOCK, True).RetData == {"PLO_LOCK": -1}
    assert dev._convertUDState([17]) == -1
    assert dev._convertUDState([0, 17, 1, 0]) == [0, -1, 1, 0]


WRONG_ACK = "Wrong ACK, please check USB connection and your device is powered on."


@pytest.mark.parametrize(
    "settings, code, message",
    [
        (dict(bad_read_ack=-1, wrong_header=0x0F0F), RetCode.ERROR_SEND_CMD, WRONG_ACK),
        (dict(wrong_echo=-1), RetCode.ERROR_SEND_CMD,
         "cmd_id(0x1001) of READ ACK is NOT equal to previous WRITE SEND(0x1100)"),
        (dict(ret_code=2), RetCode.ERROR, "FW return error: 2:_SPIRet.SPI_RET_ERROR_OPERATION"),
        (dict(short_frames=-1, short_length=8), RetCode.ERROR_SEND_CMD,
         "_queryFreq reply of 2 bytes, 4 expected: [128, 120]"),
    ],
)  # fmt: skip
def test_bridge_faults_are_the_links_results(pikar, module, settings, code, message):
    dev = pikar()
    module.freq = 0x01787880  # the reply bytes 80 78 78 01
    module.install()
    module.bridge.set(module.serial, **settings)
    r = dev.getUDFreq()
    assert (r.RetCode, r.RetMsg) == (code, message)
    # The link's failure passes through; the next command works again.
    module.bridge.set(module.serial, bad_read_ack=0, wrong_echo=0, ret_code=0, short_frames=0)
    assert dev.getUDFreq().RetCode is RetCode.OK


def test_a_scripts_subclass_replaces_the_modules_hooks_and_super_reaches_them(module):
    calls = []

    class Traced(Pikar):
        def getUDFreqRange(self):
            calls.append("getUDFreqRange")
            return super().getUDFreqRange()

        def _sendUDFreqCmd(self, freq_ud, freq_rf, freq_if, forceSend=False):
            calls.append(("_sendUDFreqCmd", freq_ud, forceSend))
            return super()._sendUDFreqCmd(freq_ud, freq_rf, freq_if, forceSend)

    conn = _USBConn(module.sn_text)
    assert conn.initConnection()
    try:
        dev = Traced(module.sn_text, "17", QRNDevType.DEV_PIKAR_USB.value, conn)
        assert calls == ["getUDFreqRange"]
        assert dev._ud_range_dict["UDFreq"] == {"min": 6000000, "max": 45000000}
        assert dev.setUDFreq(25000000, 28000000, 3000000).RetCode is RetCode.OK
        assert calls[-1] == ("_sendUDFreqCmd", 25000000, False)
        assert module.current("freq") == (25000000).to_bytes(4, "little")
    finally:
        conn.closeConnection()
