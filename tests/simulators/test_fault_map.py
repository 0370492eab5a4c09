"""The one fault map of sim.model: what each word makes of a command's answer, and that every
family's simulator takes every word that can apply to its device (the others are refused when
set, never ignored)."""

import json

import pytest
from sim.beamformer_sim import BeamformerSim
from sim.converter_sim import ConverterSim
from sim.duo_sim import DuoSim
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
    (TextModel, "N?", dict(split=True), int_reply(7), True),  # one byte cannot be split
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


# ---- every family's simulator takes every word ----------------------------------------------

PD_FW = b'{"CmdId": 2, "Data": [""]}'
# the simulator, the key faults are set on, a command of that key
SIMULATORS = [
    (lambda: BeamformerSim(dev_type=None), "FW_VER?", b"FW_VER?\r\n"),
    (lambda: QuinselSim(kind="xelt", dev_type=None), "STAT:OPER?", b"STAT:OPER?\r\n"),
    (lambda: ConverterSim(kind="converter", discovery=False), "FW_VER?", b"FW_VER?\r\n"),
    (lambda: ConverterSim(kind="box", discovery=False), "QUERYFWV?", b"QUERYFWV?\r\n"),
    (lambda: SurfaceSim(dev_type=None), "GET_FW_VER", b"GET_FW_VER\r\n"),
    (lambda: DuoSim(dev_type=None), "FW_VER?", b"FW_VER?\r\n"),
    (lambda: PowerDetectorSim(), 2, PD_FW),
]
SIM_IDS = ["beamformer", "quadpanel", "converter", "converter-box", "surface", "duo", "pd"]
VALUES = dict(refuse=19, reply="1.0", chatter=["boot"], data="9.9", late=0.01)


@pytest.mark.parametrize("make, key, command", SIMULATORS, ids=SIM_IDS)
@pytest.mark.parametrize("word", sorted(FAULTS))
def test_every_simulator_takes_every_word_or_refuses_it_when_set(make, key, command, word):
    sim = make()
    usual = as_wire(sim.handle(command))
    fault = {word: VALUES.get(word, True)}
    if word in sim.not_applicable:
        with pytest.raises(ValueError, match="does not apply"):
            sim.fail(key, count=1, **fault)
        return
    sim.fail(key, count=1, **fault)
    got = sim.handle(command)
    assert (as_wire(got) if not isinstance(got, list) else [as_wire(a) for a in got]) != usual
    assert as_wire(sim.handle(command)) == usual


def test_only_the_json_words_cannot_apply_to_a_text_device():
    for make, _, _ in SIMULATORS:
        sim = make()
        expected = () if isinstance(sim, PowerDetectorSim) else ("data", "malformed")
        assert tuple(sim.not_applicable) == expected, type(sim).__name__
