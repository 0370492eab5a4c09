"""Simulated up/down converters: a stateful model (sim.model.Model) of the text-command
converters, served over TCP on 127.0.0.N:5025 by the shared transport (sim.tcp_device.TcpDevice),
answering the LAN discovery query on its own address (sim.udp_responder.UdpResponder).

Three kinds share the model:

* ``"converter"``: the converter vocabulary (GET_LO_CAPABILITY, GET_LO_RANGE, SET_LO_FREQ,
  GET_LO_FREQ, the state queries, GET_REF_CONFIG / SET_REF_CONFIG) with frequencies in Hz, and
  the device base's words (SN?, FW_VER?, HW_VER?, STATIC_IP?, REBOOT, ...);
* ``"small"``: the same, plus the small box's GET_WENDLE_SN, GET_MODULE_SN, GET_LO_CONFIG,
  SET_LO_CONFIG and GET_STATIC_IP;
* ``"box"``: the converter box's vocabulary, frequencies in kHz: QUERYSN?, QUERYHWV?, QUERYFWV?,
  QUERYMAC?, STATIC_IP?, RESET_STATIC_IP(_REBOOT), REBOOT, FREQ / FREQ:NOSAVE / QUERYFREQ? (and
  the first generation's "UDFREQ u RFFREQ r IFFREQ i"), UDGETSTATE / UDSETSTATE with the state
  text: nine digits (PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V,
  PWR_9V) and a reply code; and the converter words its command table keeps from the converter
  base (GET_DEVICE_TYPE, GET_LO_CAPABILITY, GET_LO_RANGE, the state queries, GET_REF_CONFIG),
  answered as the converter kinds answer them (SET_REF_CONFIG, no entry of its table, it
  refuses).

It keeps what a converter keeps: the LO frequency, the reference configuration index and the
reference the PLO is locked to (which follows a configuration write unless ``ref_follows`` is
off), the system and PLO states (firmware values: 0 normal or locked, 17 a fault), the box's
digits (its PLO locks after ``lock_after`` state reads), serial numbers and the LO source. An
argument joins its word directly, as the device base sends it ("FREQ28000000"); only
SET_REF_CONFIG and the first-generation frequency command carry blanks. Integer replies (the
reference write, the device type, REBOOT) are big-endian bytes (0 = accepted), text replies UTF-8
lines.

Faults come from the one fault map of sim.model (``refuse=N`` is the integer reply N,
``reply="text"`` a text line), set per command word with :meth:`Model.fail`, for the next
``count`` commands of that word or every time. :meth:`ConverterSim.queue`
gives the next commands of a word their answers in turn (a poll sequence, say);
:meth:`Model.inject` answers the next commands whatever their word. Every command received is
kept in ``commands`` as text without its line end.

On its own, for trying the library without hardware (from the tests folder)::

    python -m sim.converter_sim --kind box --fw 3.1.0 --sn UD-BOX-1

prints the address it listens on and its discovery record, and serves until interrupted.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import Optional

import pytest

from sim.lan_model import LanModel
from sim.model import REJECT, CommandTexts, Model, int_reply

__all__ = ["ConverterSim", "command_word", "converter_sim", "STATE_ITEMS"]

#: The box's state items, in digit order.
STATE_ITEMS = (
    "PLO_LOCK",
    "CH1",
    "CH2",
    "OUT_10M",
    "OUT_100M",
    "SOURCE_100M",
    "LED_100M",
    "PWR_5V",
    "PWR_9V",
)

#: Device types of the discovery records, per kind.
DEV_TYPES = {"converter": 23, "small": 22, "box": 20}
#: The device types whose objects read a delta-frequency table (the converter boxes).
DELTA_TABLE_TYPES = (20, 21)

_BASE_WORDS = (
    "SN?",
    "FW_VER?",
    "HW_VER?",
    "MAC?",
    "STATIC_IP?",
    "LOADER_VER?",
    "REBOOT",
    "DFU_MODE",
)
_CONVERTER_WORDS = (
    "GET_DEVICE_TYPE",
    "GET_LO_CAPABILITY",
    "GET_LO_RANGE",
    "SET_LO_FREQ_NOSAVE",
    "SET_LO_FREQ",
    "GET_LO_FREQ",
    "GET_ALL_STATUS",
    "GET_SYS_STATUS",
    "GET_LO_STATUS",
    "GET_REF_STATUS",
    "GET_REF_CONFIG",
    "SET_REF_CONFIG",
)
_SMALL_WORDS = ("GET_WENDLE_SN", "GET_MODULE_SN", "GET_LO_CONFIG", "SET_LO_CONFIG", "GET_STATIC_IP")
_BOX_WORDS = (
    "QUERYSN?",
    "QUERYHWV?",
    "QUERYFWV?",
    "QUERYMAC?",
    "STATIC_IP?",
    "RESET_STATIC_IP_REBOOT",
    "RESET_STATIC_IP",
    "REBOOT",
    "FREQ:NOSAVE",
    "FREQ",
    "QUERYFREQ?",
    "UDFREQ",
    "UDGETSTATE",
    "UDSETSTATE",
)
#: The converter base's words that the box's command table keeps (the box's own frequency words
#: replace the others; the reference write is no entry of the table, and the box takes none).
_BOX_CONVERTER_WORDS = tuple(
    w
    for w in _CONVERTER_WORDS
    if w not in ("SET_LO_FREQ_NOSAVE", "SET_LO_FREQ", "GET_LO_FREQ", "SET_REF_CONFIG")
)
_WORDS = {
    "converter": _BASE_WORDS + _CONVERTER_WORDS,
    "small": _BASE_WORDS + _CONVERTER_WORDS + _SMALL_WORDS,
    "box": _BOX_WORDS + _BOX_CONVERTER_WORDS,
}


def _line(text) -> bytes:
    return f"{text}\r\n".encode()


def command_word(text: str, kind: str = "small") -> str:
    """The word of a command: the longest word of the kind's vocabulary it starts with, else the
    text up to the first blank."""
    best = ""
    for word in _WORDS[kind]:
        if text.startswith(word) and len(word) > len(best):
            best = word
    return best or text.split(" ", 1)[0]


@dataclass(eq=False)
class ConverterSim(LanModel):
    kind: str = "converter"
    sn: str = "UDC-0001"
    fw: str = "1.0.0"
    hw: str = "2.0"
    mac: str = "02:00:00:00:00:21"
    static_ip: str = "192.168.100.111"
    dev_type: Optional[int] = None  # the discovery record's type; None: the kind's
    discovery: bool = True
    #: LO capability and available range, in Hz (converter kinds).
    capability: tuple = (5_000_000_000, 50_000_000_000)
    lo_range: tuple = (6_000_000_000, 45_000_000_000)
    #: The LO frequency, Hz for the converter kinds, kHz for the box; None: an empty reply.
    lo_freq: Optional[int] = None
    #: The reply code a frequency setting ends with.
    freq_code: int = 0
    sys_state: int = 0
    plo_state: int = 0
    ref_state: int = 0
    ref_config: int = 0
    ref_follows: bool = True
    module_sn: str = "PIKAR-0001"
    lo_config: int = 0
    #: The box's digits and the code its state texts end with.
    digits: list = field(default_factory=lambda: [1, 1, 0, 0, 0, 0, 0, 1, 1])
    state_code: int = 0
    #: The box's PLO reads unlocked for this many state reads (then locked); None: never locks.
    lock_after: Optional[int] = 0
    host: Optional[str] = None

    def __post_init__(self):
        Model.__init__(self)
        if self.kind not in _WORDS:
            raise ValueError(f"unknown converter kind {self.kind!r}")
        if self.dev_type is None:
            self.dev_type = DEV_TYPES[self.kind]
        self.commands = CommandTexts()
        self.queued: dict[str, list] = {}
        self.answers: dict[str, object] = {}
        self.state_reads = 0
        self.serve_on_lan()

    # ---- scripting ----

    def answers_discovery(self) -> bool:
        return self.discovery

    def clear_faults(self, key=None):
        super().clear_faults(key)
        with self._lock:
            if key is None:
                self.queued.clear()
            else:
                self.queued.pop(key, None)

    def queue(self, word: str, *answers):
        """The next commands of ``word`` get these answers in turn (bytes, text lines, fault
        actions); the usual answer after them."""
        with self._lock:
            self.queued.setdefault(word, []).extend(answers)

    def on(self, command: str, answer):
        """The answer to one command (compared without its line end)."""
        with self._lock:
            self.answers[command.strip()] = answer

    def sent(self, word: str) -> list:
        """The commands received whose word is ``word``."""
        with self._lock:
            return [c for c in self.commands if command_word(c, self.kind) == word]

    # ---- model ----

    def handle(self, command: bytes):
        text = command.decode("utf-8", "replace").strip()
        word = command_word(text, self.kind)
        return self.answer(word, lambda: self._usual(word, text))

    def _usual(self, word: str, text: str):
        with self._lock:
            queued = self.queued.get(word)
            if queued:
                answer = queued.pop(0)
                return _line(answer) if isinstance(answer, (str, int)) else answer
            own = self.answers.get(text)
        reply = own(text) if callable(own) else own
        return self._answer(word, text[len(word) :]) if reply is None else reply

    def _answer(self, word: str, arg: str):
        if self.kind == "box" and word not in _BOX_CONVERTER_WORDS:
            return self._box(word, arg)
        simple = {
            "SN?": self.sn,
            "FW_VER?": self.fw,
            "HW_VER?": self.hw,
            "MAC?": self.mac,
            "STATIC_IP?": self.static_ip,
            "LOADER_VER?": "0.1.0",
            "GET_LO_CAPABILITY": "%d,%d" % self.capability,
            "GET_LO_RANGE": "%d,%d" % self.lo_range,
            "GET_LO_FREQ": "" if self.lo_freq is None else self.lo_freq,
            "GET_ALL_STATUS": f"{self.sys_state},{self.plo_state},{self.ref_state}",
            "GET_SYS_STATUS": self.sys_state,
            "GET_LO_STATUS": self.plo_state,
            "GET_REF_STATUS": self.ref_state,
            "GET_REF_CONFIG": self.ref_config,
        }
        if self.kind == "small":
            simple.update(
                {
                    "GET_WENDLE_SN": self.sn,
                    "GET_MODULE_SN": self.module_sn,
                    "GET_LO_CONFIG": self.lo_config,
                    "GET_STATIC_IP": self.static_ip,
                }
            )
        if word in simple:
            return _line(simple[word])
        if word in ("REBOOT", "DFU_MODE"):
            return int_reply(0)
        if word == "GET_DEVICE_TYPE":
            return int_reply(self.dev_type)
        if word in ("SET_LO_FREQ", "SET_LO_FREQ_NOSAVE"):
            if not arg.isdigit():
                return REJECT
            hz = int(arg)
            if word == "SET_LO_FREQ":
                self.lo_freq = hz
            return _line(f"{hz},{self.freq_code}")
        if word == "SET_REF_CONFIG":
            try:
                index = int(arg)
            except ValueError:
                return int_reply(1)
            if not 0 <= index <= 4:
                return int_reply(1)
            self.ref_config = index
            if self.ref_follows:
                self.ref_state = 1 if index >= 3 else 0
            return int_reply(0)
        if word == "SET_LO_CONFIG" and self.kind == "small":
            if arg not in ("0", "1", "2"):
                return _line("ERROR")
            self.lo_config = int(arg)
            return _line("OK")
        return REJECT

    def _box_state(self) -> str:
        """The state text; the PLO digit reads 1 once more than ``lock_after`` reads were made."""
        digits = list(self.digits)
        locked = self.lock_after is not None and self.state_reads > self.lock_after
        digits[0] = 1 if locked else 0
        return "".join(str(d) for d in digits) + str(self.state_code)

    def _box(self, word: str, arg: str):
        simple = {
            "QUERYSN?": self.sn,
            "QUERYHWV?": self.hw,
            "QUERYFWV?": self.fw,
            "QUERYMAC?": self.mac,
            "STATIC_IP?": self.static_ip,
            "RESET_STATIC_IP": "OK",
            "RESET_STATIC_IP_REBOOT": "OK",
            "QUERYFREQ?": "" if self.lo_freq is None else self.lo_freq,
        }
        if word in simple:
            return _line(simple[word])
        if word == "REBOOT":
            return int_reply(0)
        if word in ("FREQ", "FREQ:NOSAVE"):
            if not arg.isdigit():
                return REJECT
            if word == "FREQ":
                self.lo_freq = int(arg)
            return _line(f"{arg},{self.freq_code}")
        if word == "UDFREQ":
            parts = arg.split()
            if len(parts) != 5 or parts[1] != "RFFREQ" or parts[3] != "IFFREQ":
                return REJECT
            self.lo_freq = int(parts[0])
            return _line(f"{parts[0]},{self.freq_code}")
        if word == "UDGETSTATE":
            self.state_reads += 1
            return _line(self._box_state())
        if word == "UDSETSTATE":
            if len(arg) != len(STATE_ITEMS) or not arg.isdigit():
                return _line("".join(str(d) for d in self.digits) + "83")
            # The PLO digit is the box's own status, not a setting.
            self.digits[1:] = [int(c) for c in arg[1:]]
            self.state_reads += 1
            return _line(self._box_state())
        return REJECT


@pytest.fixture
def converter_sim():
    """Factory: ``converter_sim(kind="box", fw="3.1.0", ...)`` starts a simulated converter on a
    loopback address of its own (without answering discovery unless ``discovery=True``); every
    one started stops at teardown."""
    started = []

    def make(kind="converter", **fields):
        fields.setdefault("discovery", False)
        sim = ConverterSim(kind=kind, **fields).start()
        started.append(sim)
        return sim

    yield make
    for sim in started:
        sim.stop()


def main(argv=None):
    from sim.sample_tables import add_tables_option, prepare_root, write_converter_tables

    p = argparse.ArgumentParser(
        description="Serve a simulated up/down converter on 127.0.0.N:5025."
    )
    p.add_argument("--kind", choices=sorted(_WORDS), default="box", help="vocabulary to speak")
    p.add_argument("--fw", default="3.1.0", help="firmware version the converter reports")
    p.add_argument("--sn", default="UD-0001", help="serial number the converter reports")
    p.add_argument("--dev-type", type=int, default=None, help="device type of its discovery record")
    p.add_argument("--host", default=None, help="loopback address (default: a free 127.0.0.N)")
    add_tables_option(
        p, "the delta-frequency table <SN>.csv that a converter box (types 20, 21) reads"
    )
    args = p.parse_args(argv)
    if args.tables:
        dev_type = DEV_TYPES[args.kind] if args.dev_type is None else args.dev_type
        if dev_type in DELTA_TABLE_TYPES:
            write_converter_tables(args.tables, args.sn)
        else:
            prepare_root(args.tables)  # the other converters read no table file
    ConverterSim(
        kind=args.kind, fw=args.fw, sn=args.sn, host=args.host, dev_type=args.dev_type
    ).serve_until_interrupted(f"{args.kind} converter simulator")


if __name__ == "__main__":
    main()
