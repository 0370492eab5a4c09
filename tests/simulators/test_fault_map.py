"""The one fault map of sim.model: what each word makes of a command's answer, and that every
family's simulator takes every word that can apply to its device (the others are refused when
set, never ignored)."""

import json

import pytest
from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.dfu_device import DfuModel
from sim.duo_sim import DuoSim
from sim.echo_port import EchoModel
from sim.fpga_device import FpgaModel
from sim.model import (
    CLOSE,
    FAULTS,
    GARBAGE,
    REJECT,
    RESET,
    SILENT,
    Action,
    Model,
    int_reply,
    long_reply,
)
from sim.pikar_model import QUERY_IDS, PikarModule
from sim.powerprobe_sim import PowerDetectorSim
from sim.quadpanel_sim import QuinselSim
from sim.surface_sim import SurfaceSim


class TextModel(Model):
    """A LAN box in small: "V?" answers a text line, "N?" the integer 7, "LOG" a streamed
    answer; every answer counts in ``usual_calls``."""

    def __init__(self):
        super().__init__()
        self.usual_calls = 0

    def handle(self, command):
        text = command.decode().strip()
        return self.answer(text, lambda: self._usual(text))

    def _usual(self, text):
        self.usual_calls += 1
        return {"V?": b"1.2.3\r\n", "N?": int_reply(7), "LOG": Action("chunks", (b"a", b"b"))}[text]


class LineModel(TextModel):
    """The same as a device whose every answer is a line ended by a line feed (a JSON result
    line, say)."""

    line_end = b"\n"
    line_replies = True
    not_applicable = ()

    def _usual(self, text):
        self.usual_calls += 1
        return json.dumps({"RetCode": 0, "RetMsg": "OK", "RetData": [text]}) + "\n"

    def with_data(self, data, usual):
        result = json.loads(usual())
        return json.dumps({"RetCode": result["RetCode"], "RetMsg": "OK", "RetData": [data]}) + "\n"

    def malformed(self):
        return '{"RetCode": 0\n'


def as_wire(answer):
    """An answer as comparable values: bytes for texts, the parts of a split, other actions."""
    if isinstance(answer, str):
        return answer.encode()
    if isinstance(answer, Action) and answer.kind == "chunks":
        return ("chunks", answer.parts)
    return answer


V_LINE = b"1.2.3\r\n"
JSON_V = b'{"RetCode": 0, "RetMsg": "OK", "RetData": ["V?"]}\n'

# model, command, fault, the answer, whether the usual answer was made (the device acted)
CASES = [
    (TextModel, "V?", dict(silent=True), SILENT, False),
    (TextModel, "V?", dict(close=True), CLOSE, False),
    (TextModel, "V?", dict(reset=True), RESET, False),
    (TextModel, "V?", dict(reject=True), REJECT, False),
    (TextModel, "V?", dict(garble=True), GARBAGE, False),
    (TextModel, "V?", dict(oversize=True), long_reply(1500), False),
    (TextModel, "V?", dict(empty=True), b"\r\n", True),  # a text: its line end alone
    (TextModel, "N?", dict(empty=True), CLOSE, True),  # a number has no empty form
    (TextModel, "LOG", dict(empty=True), CLOSE, True),
    (TextModel, "V?", dict(split=True), ("chunks", (V_LINE[:3], V_LINE[3:])), True),
    (TextModel, "V?", dict(late=0.5), ("chunks", (b"", V_LINE)), True),
    (TextModel, "V?", dict(refuse=3), b"\x03", False),
    (TextModel, "V?", dict(reply="x,y"), b"x,y\r\n", False),
    (TextModel, "V?", dict(chatter=["boot", "ok"]), [b"boot\r\nok\r\n", V_LINE], True),
    (LineModel, "V?", dict(reject=True), REJECT + b"\n", False),
    (LineModel, "V?", dict(garble=True), GARBAGE + b"\n", False),
    (LineModel, "V?", dict(oversize=True), long_reply(1500, b"\n"), False),
    (LineModel, "V?", dict(empty=True), b"\n", True),
    (LineModel, "V?", dict(reply="text"), b"text\n", False),
    (LineModel, "V?", dict(chatter=["boot"]), [b"boot\n", JSON_V], True),
    (LineModel, "V?", dict(data=5), b'{"RetCode": 0, "RetMsg": "OK", "RetData": [5]}\n', True),
    (LineModel, "V?", dict(malformed=True), b'{"RetCode": 0\n', False),
]


@pytest.mark.parametrize(
    "model, command, fault, answer, acted",
    CASES,
    ids=[f"{m.__name__}-{c}-{next(iter(f))}" for m, c, f, _, _ in CASES],
)
def test_each_word_answers_in_place_of_the_usual_reply(model, command, fault, answer, acted):
    m = model()
    m.fail(command, count=1, **fault)
    got = m.handle(command.encode() + b"\n")
    want = [as_wire(a) for a in answer] if isinstance(answer, list) else as_wire(answer)
    assert ([as_wire(a) for a in got] if isinstance(got, list) else as_wire(got)) == want
    assert m.usual_calls == int(acted)
    # The fault held for one command; the next gets the usual answer.
    assert as_wire(m.handle(command.encode() + b"\n")) == as_wire(m._usual(command))


def test_every_word_of_the_map_has_a_case():
    assert {next(iter(f)) for _, _, f, _, _ in CASES} == set(FAULTS)


@pytest.mark.parametrize(
    "fault, message",
    [
        (dict(explode=True), "unknown fault 'explode'"),
        (dict(data=1), "fault 'data' does not apply to TextModel"),
        (dict(malformed=True), "fault 'malformed' does not apply to TextModel"),
        (dict(silent=False), "fault silent=False"),
        (dict(refuse="3"), "fault refuse='3'"),
        (dict(reply=5), "fault reply=5"),
        (dict(chatter="boot"), "fault chatter='boot'"),
        (dict(late=-1), "fault late=-1"),
    ],
)
def test_a_word_that_is_unknown_or_cannot_apply_is_refused_when_set(fault, message):
    m = TextModel()
    with pytest.raises(ValueError, match=message):
        m.fail("V?", **fault)
    assert m.take_fault("V?") is None


# ---- every simulator model takes every word that can apply to it -----------------------------

PD_FW = b'{"CmdId": 2, "Data": [""]}'
#: The words a text device cannot take: its replies are no JSON results.
TEXT = {"data", "malformed"}
# the simulator, the key faults are set on, a command of that key, the words it refuses there
SIMULATORS = [
    ("beamformer", lambda: BeamformerSim(dev_type=None), "FW_VER?", b"FW_VER?\r\n", TEXT),
    # the device log streams in pieces: no one reply to split or delay
    ("beamformer-log", lambda: BeamformerSim(dev_type=None), "DUMP_LOG", b"DUMP_LOG\r\n",
     TEXT | {"split", "late"}),
    ("quadpanel", lambda: QuinselSim(kind="xelt", dev_type=None), "STAT:OPER?",
     b"STAT:OPER?\r\n", TEXT),
    ("converter", lambda: ConverterSim(kind="converter", discovery=False), "FW_VER?",
     b"FW_VER?\r\n", TEXT),
    ("converter-box", lambda: ConverterSim(kind="box", discovery=False), "QUERYFWV?",
     b"QUERYFWV?\r\n", TEXT),
    ("surface", lambda: SurfaceSim(dev_type=None), "GET_FW_VER", b"GET_FW_VER\r\n", TEXT),
    ("duo", lambda: DuoSim(dev_type=None), "FW_VER?", b"FW_VER?\r\n", TEXT),
    ("pd", lambda: PowerDetectorSim(), 2, PD_FW, set()),
    # the identification line of the serial scan is no JSON result
    ("pd-idn", lambda: PowerDetectorSim(), "IDN?", b"IDN?\n", TEXT),
    ("fpga", lambda: FpgaModel(), "GET_FPGA_VER", b"GET_FPGA_VER\r\n", TEXT),
    ("fpga-read", lambda: FpgaModel(), "FPGA_READ", b"FPGA_READ\r\n", TEXT),
    ("dfu", lambda: DfuModel(), "QUERY_FW_VERSION", b"QUERY_FW_VERSION \n\r", TEXT),
    # the reboot's answer is the end of the link
    ("dfu-reboot", lambda: DfuModel(), "SystemReboot", b"SystemReboot \n\r",
     TEXT | {"split", "late", "empty", "close"}),
    # an echo has no refusal of its own
    ("echo", lambda: EchoModel(), "V?", b"V?\n", TEXT | {"reject", "refuse"}),
]  # fmt: skip
VALUES = dict(refuse=19, reply="1.0", chatter=["boot"], data="9.9", late=0.01, split=True)


def wire(answer):
    return [as_wire(a) for a in answer] if isinstance(answer, list) else as_wire(answer)


@pytest.mark.parametrize(
    "make, key, command, refused", [s[1:] for s in SIMULATORS], ids=[s[0] for s in SIMULATORS]
)
@pytest.mark.parametrize("word", sorted(FAULTS))
def test_every_simulator_takes_every_word_that_applies_and_refuses_the_others(
    make, key, command, refused, word
):
    sim = make()
    usual = wire(sim.handle(command))
    fault = {word: VALUES.get(word, True)}
    if word in refused:
        with pytest.raises(ValueError, match="does not apply"):
            sim.fail(key, count=1, **fault)
        assert sim.take_fault(key) is None
        assert wire(sim.handle(command)) == usual
        return
    sim.fail(key, count=1, **fault)
    assert wire(sim.handle(command)) != usual
    assert wire(sim.handle(command)) == usual


# The USB module's words, on the frames of the fake bridge (its model lives in the fake).
MODULE_REFUSED = TEXT | {"reset", "reject", "oversize", "split", "late", "chatter"}


@pytest.mark.parametrize("word", sorted(FAULTS))
def test_the_usb_module_takes_every_word_its_frames_carry_and_refuses_the_others(fake_bridge, word):
    module = PikarModule().attach(fake_bridge)
    usual = fake_bridge.query(module.serial, QUERY_IDS["fw"])
    assert usual[:6] == b"\xf0\xf0\x20\x10\x00\x00" and usual[6:10] == bytes(module.fw)
    fault = {word: VALUES.get(word, True)}
    if word in MODULE_REFUSED:
        with pytest.raises(ValueError, match="does not apply"):
            module.fail("fw", count=1, **fault)
        assert fake_bridge.query(module.serial, QUERY_IDS["fw"]) == usual
        return
    module.fail("fw", count=1, **fault)
    assert fake_bridge.query(module.serial, QUERY_IDS["fw"]) != usual
    assert fake_bridge.query(module.serial, QUERY_IDS["fw"]) == usual


def test_the_usb_modules_faults_count_per_query(fake_bridge):
    module = PikarModule().attach(fake_bridge)
    fw, sn = QUERY_IDS["fw"], QUERY_IDS["sn"]
    module.fail("fw", count=2, after=1, refuse=7)
    module.fail(sn, reply="X")
    codes = [fake_bridge.query(module.serial, fw)[4] for _ in range(4)]
    assert codes == [0, 7, 7, 0]
    assert fake_bridge.query(module.serial, sn)[6:8] == b"X\x00"
    assert fake_bridge.query(module.serial, sn)[6:8] == b"X\x00"  # every time
    module.clear_faults()
    assert fake_bridge.query(module.serial, sn)[6:18] == module.sn[:12]
    with pytest.raises(ValueError, match="no query 'nope'"):
        module.fail("nope", silent=True)


def test_a_key_given_as_bytes_is_its_word():
    sim = FpgaModel()
    sim.fail(b"GET_FPGA_VER", count=1, garble=True)
    assert sim.handle(b"GET_FPGA_VER\r\n") == GARBAGE + b"\r\n"
    assert sim.handle(b"GET_FPGA_VER\r\n") == "0.2.3.4\r\n"


@pytest.mark.parametrize(
    "make, key, command, fault",
    [
        # one byte has no two segments
        (TextModel, "N?", b"N?\n", dict(split=True)),
        # a streamed answer is no one reply to delay
        (TextModel, "LOG", b"LOG\n", dict(late=0.1)),
        # a device that closes the link for good has no empty or late form of that
        (
            lambda: BeamformerSim(dev_type=None, log_text=b""),
            "DUMP_LOG",
            b"DUMP_LOG\r\n",
            dict(empty=True),
        ),
    ],  # fmt: skip
    ids=["split-one-byte", "late-stream", "empty-silence"],
)
def test_a_word_that_cannot_change_the_answer_fails_when_the_command_comes(
    make, key, command, fault
):
    sim = make()
    sim.fail(key, **fault)
    with pytest.raises(ValueError, match="cannot apply to the answer"):
        sim.handle(command)


def test_a_failing_model_fails_its_transport(tcp_device):
    import socket

    dev = tcp_device(model=TextModel())
    dev.model.fail("N?", split=True)
    with socket.create_connection(dev.address, timeout=2) as sock:
        sock.sendall(b"N?\n")
        assert sock.recv(16) == b""  # the device ended the link
    with pytest.raises(RuntimeError, match="failed") as info:
        dev.stop()
    assert isinstance(info.value.__cause__, ValueError)
    dev.errors.clear()  # seen: the fixture's own stop passes
