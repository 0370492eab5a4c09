"""The converter box against the simulated box: construction (local and web mode), its command
table and delta-frequency table, the firmware gates of the static IP and of the two frequency
generations, the state text read with its PLO wait and written with checked digits, and the
inherited operations a box cannot serve."""

import logging

import pytest
from quelvor.commonkit import RetCode, RetType
from quelvor.commonkit import _RspType as RspType
from quelvor.linkhub import _TCPConn, _webConn
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager
from quelvor.qrndev.freqcase import Wendle
from quelvor.QRNPublic import UD_REF, DevInterface, QRNDevType, UDState
from sim.converter_sim import STATE_ITEMS
from sim.model import REJECT

LOCKED = {"PLO_LOCK": 1, "CH1": 1, "CH2": 0, "OUT_10M": 0, "OUT_100M": 0, "SOURCE_100M": 0,
          "LED_100M": 0, "PWR_5V": 1, "PWR_9V": 1}  # fmt: skip


def test_construction_reopens_the_link_and_reads_the_box(box, named_log):
    log = named_log("Wendle")
    b = box()
    assert b.sent() == ["QUERYFWV?", "QUERYHWV?", "UDGETSTATE"]
    assert b.sim.device.connections == 2  # the link was closed and opened again
    assert b.dev._cmd_ending == "\n"
    assert log.messages() == [
        "[UD-BOX-1] freqshift init",
        "[UD-BOX-1] freqcase init",
        "[UD-BOX-1] DEV_UD_00E: 2.0, FW: v3.1.0",
        f"[UD-BOX-1] Current state: {LOCKED}",
    ]
    # No limit or reference maps for a box type.
    for field in ("_ud_limit_dict", "_ud_range_dict", "_ref", "_ref_internal"):
        with pytest.raises(AttributeError):
            getattr(b.dev, field)


def test_the_command_table(box):
    table = dict(box().dev._cmd_list.items())
    words = {k: v[0] for k, v in table.items()}
    assert {k: words[k] for k in ("_querySN", "_qHWVer", "_qFWVer", "_qMAC")} == {
        "_querySN": "QUERYSN?",
        "_qHWVer": "QUERYHWV?",
        "_qFWVer": "QUERYFWV?",
        "_qMAC": "QUERYMAC?",
    }
    assert words["_setLOFreq"] == "FREQ" and words["_setLOFreqNS"] == "FREQ:NOSAVE"
    assert words["_getState"] == "UDGETSTATE" and words["_setState"] == "UDSETSTATE"
    assert words["_resetIPReboot"] == "RESET_STATIC_IP_REBOOT"
    assert "_qLoaderVer" not in table and "_setDFUMode" not in table
    assert words["_getLOCapability"] == "GET_LO_CAPABILITY"  # the base's other entries stay
    assert table["_getState"][1] is RspType.RSP_STRING
    assert table["_reboot"] == ("REBOOT", RspType.RSP_INT)


def test_web_mode_sends_the_connect_text_only(files, fast_clock):
    calls = []

    def callback(sn, cmd, rsp):
        calls.append((sn, cmd, rsp))
        return RetType(RetCode.ERROR, "no box behind the front end")

    conn = _webConn("WEB-1", callback, "client")
    dev = Wendle("WEB-1", "10.1.2.3", QRNDevType.DEV_UD_00F.value, conn)
    assert calls[0][:2] == ("WEB-1", "connect:10.1.2.3:1")
    assert [c[1] for c in calls[1:]] == ["QUERYFWV?\n", "QUERYHWV?\n", "UDGETSTATE\n"]
    assert dev.is_web_mode and dev._dev_interface is DevInterface.LAN


def test_the_delta_table_of_the_two_unit_types(box, files):
    (files / "UD-BOX-1.csv").write_text("# delta\n1500\n")
    b = box()
    assert isinstance(b.dev._delta_mgt, UDDeltaFreqTableManager)
    assert b.dev._delta_mgt.getUDDeltaFreq().RetData == 1500
    assert box(sn="UD-BOX-2", devtype=QRNDevType.DEV_UD_00F.value).dev._delta_mgt is not None
    other = box(sn="UD-BOX-1", devtype=QRNDevType.DEV_UD_SORVU.value).dev
    assert other._delta_mgt is None


def test_a_serial_number_cannot_lead_the_table_out_of_its_folder(box, files, named_log):
    log = named_log("UDDeltaTbl")
    (files.parent / "evil.csv").write_text("7777\n")
    b = box(sn="../evil")
    assert b.dev._delta_mgt.getUDDeltaFreq().RetData == 0
    assert any("cannot be part of a file name" in m for m in log.messages(logging.ERROR))


@pytest.mark.parametrize(
    "fw, allowed",
    [("3.0.2.2", True), ("3.1.0", True), ("3.0.2.1", False), ("2.1.3", False)],
)
def test_static_ip_gate(box, fw, allowed):
    b = box(fw=fw)
    b.clear()
    query, reset = b.dev.queryStaticIP(), b.dev.resetStaticIP()
    if allowed:
        assert (query.RetCode, query.RetData) == (RetCode.OK, "192.168.100.111")
        assert reset.RetCode is RetCode.OK
        assert b.sent() == ["STATIC_IP?", "RESET_STATIC_IP", "REBOOT"]
        return
    for r, what in ((query, "query"), (reset, "reset")):
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_FW_NOT_SUPPORT,
            f"This FW ver: v{fw} not support {what} Static IP, please upgrade to v3.0.2.2 or later.",
        )
    assert b.sent() == []


def test_static_ip_reset(box):
    b = box()
    b.clear()
    assert b.dev.resetStaticIP(reboot=True).RetCode is RetCode.OK
    assert b.sent() == ["RESET_STATIC_IP_REBOOT"]
    b.clear()
    # A reset the box refuses is returned as it is: no reboot follows.
    b.sim.fail("RESET_STATIC_IP", reject=True)
    r = b.dev.resetStaticIP()
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert b.sent() == ["RESET_STATIC_IP"]


@pytest.mark.parametrize(
    "fw, args, sent",
    [
        ("2.1.3", (25000000, 28000000, 3000000), "UDFREQ 25000000 RFFREQ 28000000 IFFREQ 3000000"),
        ("2.1.3", (25000000.9, 28000000.9, 3000000), "UDFREQ 25000000 RFFREQ 28000000 IFFREQ 3000000"),
        ("2.1.4", (25000000, 28000000, 3000000), "FREQ25000000"),
        ("3.1.0", (25000000.9, 28000000.9, 3000000), "FREQ25000000"),
    ],
)  # fmt: skip
def test_the_two_frequency_generations(box, named_log, fw, args, sent):
    log = named_log("Wendle")
    b = box(fw=fw, lo_freq=24000000)
    b.clear()
    r = b.dev.setUDFreq(*args)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert b.sent() == [sent]
    b.clear()
    r = b.dev.getUDFreq()
    if fw == "2.1.3":
        assert r.RetData == {"UDFreq": 0, "RFFreq": 0, "IFFreq": 0} and b.sent() == []
        assert "[UD-BOX-1] This FW ver not support query current frequency from UD" in (
            log.messages(logging.WARNING)
        )
    else:
        assert r.RetData == {"UDFreq": 25000000, "RFFreq": 0, "IFFreq": 0}
        assert b.sent() == ["QUERYFREQ?"]


def test_a_frequency_reply_that_is_no_number(box):
    b = box()
    b.sim.fail("QUERYFREQ?", reply="28 GHz")
    r = b.dev.getUDFreq()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_CMD, "Exception")


@pytest.mark.parametrize(
    "lock_after, reads, code, message",
    [
        (0, 1, RetCode.OK, None),
        (5, 6, RetCode.OK, None),  # locks on the fifth re-read
        (None, 12, RetCode.ERROR_PLO_UNLOCK, "PLO unlock for 3.3s"),
    ],
)
def test_the_state_read_waits_for_the_plo(box, lock_after, reads, code, message):
    b = box()
    b.sim.lock_after = lock_after
    b.sim.state_reads = 0
    b.clear()
    r = b.dev.getUDState()
    assert (r.RetCode, r.RetMsg) == (code, message)
    assert b.sent() == ["UDGETSTATE"] * reads
    if code is RetCode.OK:
        assert r.RetData is b.dev._Wendle__state and r.RetData == LOCKED


def test_a_failing_re_read_ends_the_wait_with_its_failure(box):
    b = box()
    b.sim.queue("UDGETSTATE", "010000011" + "0", REJECT)
    b.clear()
    r = b.dev.getUDState()
    assert r.RetCode is RetCode.ERROR_SEND_CMD
    assert b.sent() == ["UDGETSTATE", "UDGETSTATE"]
    # The complete, OK text read before was kept.
    assert b.dev._Wendle__state["PLO_LOCK"] == 0


@pytest.mark.parametrize(
    "item, data",
    [(UDState.CH1, 1), (UDState.CH2, 0), (8, 1), (UDState.NO_SET, LOCKED)],
)
def test_reading_one_item(box, item, data):
    assert box().dev.getUDState(item).RetData == data


def test_an_item_of_no_member_raises(box):
    b = box()
    b.clear()
    with pytest.raises(ValueError):
        b.dev.getUDState(10)
    assert b.sent() == []


@pytest.mark.parametrize(
    "new_state, item, sent",
    [
        (1, UDState.CH2, "UDSETSTATE111000011"),
        (0, UDState.PWR_9V, "UDSETSTATE110000010"),
        (UD_REF.EXTERNAL, UDState.SOURCE_100M, "UDSETSTATE110001011"),
        (1, 5, "UDSETSTATE110001011"),
        (dict(LOCKED, OUT_10M=1, LED_100M=True), UDState.NO_SET, "UDSETSTATE110100111"),
    ],
)
def test_writing_the_state(box, new_state, item, sent):
    b = box()
    b.clear()
    r = b.dev.setUDState(new_state, item)
    assert r.RetCode is RetCode.OK, r.RetMsg
    assert b.sent() == [sent]
    # The whole map, as the box answered it.
    assert r.RetData is b.dev._Wendle__state
    assert r.RetData == {name: int(d) for name, d in zip(STATE_ITEMS, "1" + sent[-8:])}


@pytest.mark.parametrize(
    "new_state, item, message",
    [
        (2, UDState.CH1, "Invalid value for CH1: 2 (0 or 1)"),
        (10, UDState.OUT_100M, "Invalid value for OUT_100M: 10 (0 or 1)"),
        (-1, UDState.PWR_5V, "Invalid value for PWR_5V: -1 (0 or 1)"),
        (0, UDState.PLO_LOCK, "PLO_LOCK is a status of the box, not a setting"),
        (dict(LOCKED, CH2="1"), UDState.NO_SET, "Invalid value for CH2: '1' (0 or 1)"),
        (dict(LOCKED, SOURCE_100M=UD_REF.UNLOCK), UDState.NO_SET,
         "Invalid value for SOURCE_100M: <UD_REF.UNLOCK: -1> (UD_REF.INTERNAL or UD_REF.EXTERNAL)"),
        # The box reports its PLO digit; any digit is taken back, nothing more.
        (dict(LOCKED, PLO_LOCK=12), UDState.NO_SET, "Invalid value for PLO_LOCK: 12 (a digit 0 to 9)"),
    ],
)  # fmt: skip
def test_digits_that_do_not_fit_send_nothing(box, new_state, item, message):
    b = box()
    b.clear()
    r = b.dev.setUDState(new_state, item)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, message)
    assert b.sent() == []
    assert b.dev._Wendle__state == LOCKED


@pytest.mark.parametrize(
    "new_state, item",
    [
        ({k: v for k, v in LOCKED.items() if k != "CH2"}, UDState.NO_SET),
        (1, 12),
        (7, UDState.SOURCE_100M),
    ],
)
def test_states_that_cannot_be_built(box, named_log, new_state, item):
    log = named_log("Wendle")
    b = box()
    b.clear()
    r = b.dev.setUDState(new_state, item)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    assert b.sent() == []
    assert "[UD-BOX-1] SetUDState exception" in log.messages(logging.ERROR)


def test_a_single_item_needs_a_state_read_before(box):
    b = box()
    b.sim.fail("UDGETSTATE", count=1, reject=True)  # the construction's read is refused
    dev = Wendle("UD-BOX-1", b.sim.host, QRNDevType.DEV_UD_00E.value, b.conn)
    assert dev._Wendle__state == {}
    r = dev.setUDState(1, UDState.CH1)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    assert b.sim.sent("UDSETSTATE") == []


@pytest.mark.parametrize(
    "call",
    [
        lambda d: d.getUDFreqLimit(),
        lambda d: d.getUDFreqRange(),
        lambda d: d.getRefConfig(),
        lambda d: d.getFullRefSourceStatus(),
        lambda d: d.getOutputReference(),
        lambda d: d.setOutputReference(True, 10000),
        lambda d: d.setRefSource(UD_REF.EXTERNAL, 10000),
        lambda d: d.getRefFrequencyList(UD_REF.INTERNAL),
    ],
)
def test_inherited_operations_a_box_cannot_serve(box, call):
    b = box()
    b.clear()
    r = call(b.dev)
    assert r.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert r.RetMsg.endswith("is not supported by Wendle")
    assert b.sent() == []


def test_a_box_that_refuses_the_reopened_link_is_made_all_the_same(
    converter_sim, files, fast_clock
):
    sim = converter_sim("box", sn="UD-BOX-3", fw="3.1.0")
    conn = _TCPConn(sim.host)
    assert conn.initConnection()
    sim.device.set_offline(True)  # the box takes no new link: the reopening fails
    try:
        dev = Wendle("UD-BOX-3", sim.host, QRNDevType.DEV_UD_00E.value, conn)
        # Every start-up read failed with the link's result; the lowest version stands.
        assert str(dev._fw_ver) == "v0.0.0"
        assert dev._Wendle__state == {}
        assert dev.queryStaticIP().RetCode is RetCode.ERROR_FW_NOT_SUPPORT
        sim.device.set_offline(False)
        # The link is opened again for the next command.
        assert dev.getUDState().RetData == LOCKED
    finally:
        conn.closeConnection()
