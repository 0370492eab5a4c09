"""The converter box against the simulated box: construction (local and web mode), its command
table and delta-frequency table, the firmware gates of the static IP and of the two frequency
generations, the state text read with its PLO wait and written with checked digits, and the
inherited operations a box cannot serve."""

import json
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
from sim.received import received

LOCKED = {"PLO_LOCK": 1, "CH1": 1, "CH2": 0, "OUT_10M": 0, "OUT_100M": 0, "SOURCE_100M": 0,
          "LED_100M": 0, "PWR_5V": 1, "PWR_9V": 1}  # fmt: skip


def test_construction_reopens_the_link_and_reads_the_box(box, named_log):
    log = named_log("Wendle")
    b = box()
    assert b.sent() == ["QUERYFWV?", "QUERYHWV?", "UDGETSTATE"]
    assert (
        received(lambda: b.sim.device.connections, device=b.sim.device) == 2
    )  # the link was closed and opened again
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
    other = box(sn="UD-BOX-1", devtype=QRNDevType.DEV_SORVU.value).dev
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
    # The reset gives the query's message.
    for r in (query, reset):
        assert (r.RetCode, r.RetMsg) == (
            RetCode.ERROR_FW_NOT_SUPPORT,
            f"This FW ver: v{fw} not support query Static IP, please upgrade to v3.1.0 or later.",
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


class AnsweringLink:
    """A script's connection object: answers each command text by its word from ``answers``
    (a RetType), else with an OK result of data "0"; records the texts."""

    def __init__(self, answers):
        self.answers, self.sent = answers, []

    def closeConnection(self):
        return True

    def initConnection(self):
        return True

    def sendCmd(self, cmd, rspType=None, user_delay=0.01):
        self.sent.append(cmd.strip())
        word = cmd.strip()
        return self.answers.get(word, RetType(data="1000000000" if word == "UDGETSTATE" else "0"))


@pytest.mark.parametrize(
    "reset, rebooted",
    [
        (RetType(data="OK"), True),
        (RetType(RetCode.ERROR_CMD, "busy", 0), True),  # a failure with data 0 counts as done
        (RetType(RetCode.ERROR_CMD, "busy", 0.0), True),
        (RetType(RetCode.ERROR_CMD, "busy", False), True),
        (RetType(RetCode.ERROR_CMD, "busy", "0"), False),
        (RetType(RetCode.ERROR_CMD, "busy", 1), False),
        (RetType(RetCode.ERROR_CMD, "busy"), False),
    ],
)
def test_a_reset_is_followed_by_the_reboot_unless_it_failed_with_data_other_than_0(
    files, fast_clock, reset, rebooted
):
    link = AnsweringLink({"QUERYFWV?": RetType(data="3.1.0"), "RESET_STATIC_IP": reset,
                          "REBOOT": RetType(data="rebooting")})  # fmt: skip
    dev = Wendle("UD-BOX-5", "127.0.0.9", QRNDevType.DEV_UD_00F.value, link)
    link.sent.clear()
    r = dev.resetStaticIP()
    if rebooted:
        assert link.sent == ["RESET_STATIC_IP", "REBOOT"]
        assert (r.RetCode, r.RetData) == (RetCode.OK, "rebooting")
    else:
        assert link.sent == ["RESET_STATIC_IP"]
        assert r is reset or (r.RetCode, r.RetMsg, r.RetData) == (
            reset.RetCode,
            reset.RetMsg,
            reset.RetData,
        )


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
        assert isinstance(r.RetData, dict) and json.loads(json.dumps(r.RetData)) == LOCKED
        assert json.loads(r.toJson())["RetData"] == LOCKED


@pytest.mark.parametrize(
    "reread, message, kept",
    [
        # A re-read is taken as it comes: a failed one has no text to read.
        (REJECT, "UD state checking exception", "010000011"),
        # Nor is its length checked: the digits it has are read, then the missing one fails.
        ("1111", "UD state checking exception", "111100011"),
        ("11000001183", "Unknown UD state:110000011(83)", "110000011"),
    ],
)
def test_a_re_read_of_the_wait_is_read_as_it_comes(box, named_log, reread, message, kept):
    log = named_log("Wendle")
    b = box()
    b.sim.queue("UDGETSTATE", "010000011" + "0", reread)
    b.clear()
    r = b.dev.getUDState()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, message)
    assert b.sent() == ["UDGETSTATE", "UDGETSTATE"]
    assert "".join(str(v) for v in b.dev._Wendle__state.values()) == kept
    if message == "UD state checking exception":
        assert f"[UD-BOX-1] {message}" in log.messages(logging.ERROR)


@pytest.mark.parametrize(
    "reply, message, kept",
    [
        ("01111111", "Invalid state: 01111111", "110000011"),  # nothing read
        ("011111111x", "UD state checking exception", "011111111"),
        ("01111111199", "UD state checking exception", "011111111"),  # 99: no RetCode value
        ("01011111183", "Unknown UD state:010111111(83)", "010111111"),
        ("0a11111110", "UD state checking exception", "010000011"),  # up to the bad character
    ],
)
def test_each_digit_is_kept_as_it_is_read(box, reply, message, kept):
    b = box()
    b.sim.fail("UDGETSTATE", reply=reply)
    r = b.dev.getUDState()
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, message)
    assert "".join(str(v) for v in b.dev._Wendle__state.values()) == kept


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
        (dict(LOCKED, OUT_10M=1, LED_100M="1"), UDState.NO_SET, "UDSETSTATE110100111"),
        # Any digit goes out as it is; the box's PLO digit too.
        (2, UDState.CH1, "UDSETSTATE120000011"),
        (0, UDState.PLO_LOCK, "UDSETSTATE010000011"),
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
    # The box reports its own PLO digit whatever was sent for it.
    assert r.RetData == {name: int(d) for name, d in zip(STATE_ITEMS, "1" + sent[-8:])}


@pytest.mark.parametrize(
    "new_state, item",
    [
        (10, UDState.OUT_100M),
        (-1, UDState.PWR_5V),
        (True, UDState.CH1),
        (1.0, UDState.CH2),
        (UD_REF.UNLOCK, UDState.SOURCE_100M),
        (dict(LOCKED, SOURCE_100M=UD_REF.EXTERNAL), UDState.NO_SET),
        (dict(LOCKED, PLO_LOCK=12), UDState.NO_SET),
    ],
)
def test_values_that_do_not_write_as_one_digit_send_nothing(box, named_log, new_state, item):
    # A value of more than one character would shift every later item in the box's text.
    log = named_log("Wendle")
    b = box()
    b.clear()
    r = b.dev.setUDState(new_state, item)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")
    assert b.sent() == []
    assert b.dev._Wendle__state == LOCKED
    assert "[UD-BOX-1] SetUDState exception" in log.messages(logging.ERROR)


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


def test_a_write_the_box_does_not_answer_gives_no_state_text_to_check(box):
    b = box()
    b.sim.fail("UDSETSTATE", reject=True)
    r = b.dev.setUDState(1, UDState.CH2)
    assert (r.RetCode, r.RetMsg) == (RetCode.ERROR_UD_STATE, "SetUDState exception")


@pytest.mark.parametrize("call", [lambda d: d.getUDFreqLimit(), lambda d: d.getUDFreqRange()])
def test_a_box_reads_no_limits(box, call):
    b = box()
    b.clear()
    r = call(b.dev)
    assert r.RetCode is RetCode.ERROR_METHOD_NOT_SUPPORT
    assert r.RetMsg.endswith("is not supported by Wendle")
    assert b.sent() == []


@pytest.mark.parametrize(
    "call, missing, sent",
    [
        (lambda d: d.getRefConfig(), "_ref_internal", ["GET_REF_CONFIG"]),
        (lambda d: d.getFullRefSourceStatus(), "_ref_internal", ["GET_REF_CONFIG"]),
        (lambda d: d.getOutputReference(), "_ref", []),
        (lambda d: d.setOutputReference(True, 10000), "_ref", []),
        (lambda d: d.setRefSource(UD_REF.EXTERNAL, 10000), "_ref", []),
        (lambda d: d.getRefFrequencyList(UD_REF.INTERNAL), "_ref", []),
    ],
)
def test_reference_operations_fail_where_a_box_has_no_map(box, call, missing, sent):
    b = box()
    b.sim.fail("GET_REF_CONFIG", reply="1")
    b.clear()
    with pytest.raises(AttributeError, match=f"'Wendle' object has no attribute '{missing}'"):
        call(b.dev)
    assert b.sent() == sent


def test_reference_operations_that_need_no_map_run_on_a_box(box):
    b = box()
    b.sim.fail("GET_REF_CONFIG", reply="0")
    b.clear()
    assert b.dev.getRefConfig().RetData == {"source": UD_REF.INTERNAL, "freq": 0}
    # The box has no such command: the write goes out and the link's failure comes back.
    assert b.dev.setRefSource(UD_REF.INTERNAL).RetCode is RetCode.ERROR_SEND_CMD
    assert b.sent() == ["GET_REF_CONFIG", "SET_REF_CONFIG 0"]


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
