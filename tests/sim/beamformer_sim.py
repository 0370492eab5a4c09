"""A simulated beamformer box: a stateful model (sim.model.Model) of the device, served over TCP
on 127.0.0.N:5025 by the shared transport (sim.tcp_device.TcpDevice), and answering the LAN
discovery query on its own address (sim.udp_responder.UdpResponder), so that a scan restricted to
loopback finds it.

The model keeps what a real box keeps: the IC RF mode set by "TDD", the live configuration of
every IC (disable flags, phase steps, element gain steps, common step) written by the chain
commands, the temperature-compensation switch and values per IC, a module read-back per IC
(temperature ADC and four power detectors), the beam memory (TDBS and FBS slots per mode and
chain), the fast-beam-mode and external-SPI flags and a device log that "DUMP_LOG" streams.
It answers with the reply kinds of the wire: integers and flags as binary bytes (0 = accepted),
texts as UTF-8 lines.

Faults come from the one fault map of sim.model (``refuse=N`` is the integer reply N), set per
command word (the text before the first blank, e.g. "MODULE_CTRL_", "TDD", "QUERY_TC_PARAMS";
"MODULE_READBACK:M" for every chain's read-back) with :meth:`Model.fail`.

A fault holds for the next ``count`` commands of that word, or every time. :meth:`Model.inject`
answers the next commands whatever their word; :meth:`BeamformerSim.on` gives one command its
own answer. Every command received is kept in ``commands`` as text, without its line end.

Typical use in tests::

    sim = BeamformerSim(chains=[4], fw="1.2.10").start()
    sim.fail("MODULE_CTRL_", refuse=3)          # every chain command gets 3
    ... drive the library against sim.host ...
    assert sim.commands[-1].startswith("MODULE_CTRL_ 4,1,0")
    sim.stop()

On its own, for trying the library without hardware::

    python -m sim.beamformer_sim --chains 4 --fw 1.2.11      (from the tests folder)

prints the address it listens on and serves until interrupted.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import Callable, Optional

from sim.lan_model import LanModel
from sim.model import SILENT, CommandTexts, Model, chunks, int_reply

__all__ = ["BeamformerSim", "command_word"]

#: Device type of the discovery record (a light box at 28 GHz).
DEV_TYPE = 1


def command_word(text: str) -> str:
    """The command word that faults are keyed by: up to the first blank, or up to a trailing
    chain index of the read-back ("MODULE_READBACK:M0" -> "MODULE_READBACK:M")."""
    word = text.split(" ", 1)[0]
    if word.startswith("MODULE_READBACK:M"):
        return "MODULE_READBACK:M"
    for prefix in ("FAST_BEAM_MODE_", "ExternalSPI:EN_"):
        if word.startswith(prefix):
            return prefix
    return word


@dataclass(eq=False)
class BeamformerSim(LanModel):
    chains: list = field(default_factory=lambda: [1])
    channels: int = 4
    fw: str = "1.2.10"
    hw: str = "HW-01"
    mac: str = "02:00:00:00:00:01"
    static_ip: str = "192.168.100.121"
    loader: str = "0.1.0"
    sn: str = "D2252E058-28"
    polarizations: int = 1
    beam_slots: int = 32
    log_text: bytes = b"boot ok\\nself test passed\\n"
    #: IC position written at each place of a chain command (the family's write order).
    ic_order: Optional[list] = None
    host: Optional[str] = None
    #: The device type its discovery record names; None answers no discovery query.
    dev_type: Optional[int] = DEV_TYPE

    def __post_init__(self):
        Model.__init__(self)
        self.commands = CommandTexts()
        self.answers: dict[str, object] = {}
        self.ic_mode = 0
        self.slot_bits = None
        self.live = [self._blank_chain(n) for n in self.chains]
        self.tc_switch = 0
        self.tc = [[[8, 6, 2, 11] for _ in range(n)] for n in self.chains]
        self.readback = [[[25 + i, 700, 701, 702, 703] for i in range(n)] for n in self.chains]
        self.tdbs = {}  # (mode, chain, slot) -> list of values
        self.fbs = {}
        self.tdbs_switch = False
        self.fbs_switch = False
        self.fast_beam = False
        self.ext_spi = False
        self.initialised = False
        self.plane_ctrl = None  # the values of the last two-polarisation chain command
        #: What "DUMP_LOG" gets: None streams log_text once; any other answer otherwise.
        self.dump_answer = None
        self.serve_on_lan()

    # ---- scripting ----

    def on(self, command: str, answer):
        """The answer to one command (compared without its line end): bytes, text, a fault
        action, or a callable of the command's text giving one."""
        with self._lock:
            self.answers[command.strip()] = answer

    def sent(self, word: str) -> list:
        """The commands received whose word is ``word``."""
        with self._lock:
            return [c for c in self.commands if command_word(c) == word]

    # ---- model ----

    def handle(self, command: bytes):
        text = command.decode("utf-8", "replace").strip()
        word = command_word(text)
        return self.answer(word, lambda: self._usual(word, text))

    def applies(self, action: str, key) -> bool:
        # The device log streams in pieces as it is read: no one reply to split or delay.
        return super().applies(action, key) and not (
            key == "DUMP_LOG" and action in ("split", "late")
        )

    def _usual(self, word: str, text: str):
        with self._lock:
            own = self.answers.get(text)
        reply = own(text) if callable(own) else own
        return self._answer(word, text) if reply is None else reply

    def _blank_chain(self, n: int) -> list:
        c = self.channels
        return [{"dis": [0] * c, "ph": [0] * c, "ga": [0] * c, "com": 0} for _ in range(n)]

    def _fields(self, text: str) -> list:
        _, _, rest = text.partition(" ")
        return [int(v) for v in rest.split(",")] if rest else []

    def _answer(self, word: str, text: str):
        ok = int_reply(0)
        bad = int_reply(1)
        simple = {
            "FW_VER?": (self.fw + "\r\n").encode(),
            "HW_VER?": (self.hw + "\r\n").encode(),
            "MAC?": (self.mac + "\r\n").encode(),
            "SN?": (self.sn + "\r\n").encode(),
            "STATIC_IP?": (self.static_ip + "\r\n").encode(),
            "LOADER_VER?": (self.loader + "\r\n").encode(),
            "QUERY_TC_SWITCH": int_reply(self.tc_switch),
            "QUERY_TDBS_SWITCH": int_reply(int(self.tdbs_switch)),
            "QUERY_FBS_SWITCH": int_reply(int(self.fbs_switch)),
            "QUERY_ExternalSPI?": int_reply(int(self.ext_spi)),
        }
        if word in simple:
            return simple[word]
        if text == "INIT 0":
            self.initialised = True
            return ok
        if text in ("REBOOT", "IAPEnable 1"):  # a restart, into the loader for the second
            self.initialised = False
            return ok
        if word in ("QUERY_TC_PARAMS", "QUERY_TC_CONFIG"):  # the cell's word for the same
            values = [
                v for chain in self.tc for p in range(len(chain)) for v in chain[self._position(p)]
            ]
            return (",".join(str(v) for v in values) + "\r\n").encode()
        if word == "MODULE_READBACK:M":
            chain = int(text[len("MODULE_READBACK:M") :])
            if chain >= len(self.readback):
                return bad
            values = [v for ic in self.readback[chain] for v in ic]
            return (",".join(str(v) for v in values) + "\r\n").encode()
        if word == "DUMP_LOG":
            if self.dump_answer is not None:
                return self.dump_answer
            return chunks(self.log_text) if self.log_text else SILENT
        try:
            fields = self._fields(text)
        except ValueError:
            return bad
        handler: Optional[Callable[[list], bool]] = {
            "TDD": self._tdd,
            "MODULE_CTRL_": self._module_ctrl,
            "CH_MODULE_CTRL": self._ch_module_ctrl,
            "TC_MODULE_CTRL_": self._tc_ctrl,
            "BEAM_PATTERN_STORE_TDBS_": self._store_tdbs,
            "BEAM_PATTERN_STORE_FBS_": self._store_fbs,
        }.get(word)
        if handler is not None:
            return ok if handler(fields) else bad
        if word == "FAST_BEAM_MODE_":
            self.fast_beam = self.tdbs_switch = self.fbs_switch = text.endswith("1")
            return ok
        if word == "ExternalSPI:EN_":
            self.ext_spi = text.endswith("1")
            return ok
        return int_reply(0xFF)

    def _position(self, p: int) -> int:
        return self.ic_order[p] if self.ic_order else p

    def _tdd(self, f: list) -> bool:
        if len(f) not in (1, 3) or f[0] not in (0, 1, 2, 3):
            return False
        self.ic_mode = f[0]
        self.slot_bits = f[2] if len(f) == 3 else None
        return True

    def _module_ctrl(self, f: list) -> bool:
        if len(f) < 3:
            return False
        count, mode, chain = f[:3]
        per_ic = 3 * self.channels + 1
        if chain >= len(self.chains) or count != self.chains[chain] or mode not in (1, 2):
            return False
        body = f[3:]
        if not body or len(body) % (per_ic * count) != 0:
            return False
        c = self.channels
        for p in range(count):
            v = body[p * per_ic : (p + 1) * per_ic]
            ic = self.live[chain][self._position(p)]
            ic.update(dis=v[:c], ph=v[c : 2 * c], ga=v[2 * c : 3 * c], com=v[3 * c])
        return True

    def _ch_module_ctrl(self, f: list) -> bool:
        """The two-polarisation chain command: mode, then per IC position and plane (HORIZON,
        VERTICAL) the disable flags, gain steps, common step and phase steps."""
        per_plane = 3 * self.channels + 1
        if not f or f[0] not in (1, 2) or len(f) == 1 or (len(f) - 1) % (2 * per_plane):
            return False
        self.plane_ctrl = f[1:]
        return True

    def _tc_ctrl(self, f: list) -> bool:
        if len(f) < 2:
            return False
        count, chain = f[:2]
        if chain >= len(self.chains) or count != self.chains[chain] or len(f) != 2 + 4 * count:
            return False
        if any(not 0 <= v <= 31 for v in f[2:]):
            return False
        for p in range(count):
            self.tc[chain][self._position(p)] = f[2 + 4 * p : 6 + 4 * p]
        return True

    def _store(self, memory: dict, f: list) -> bool:
        if len(f) < 3:
            return False
        mode, chain, slot = f[:3]
        if mode not in (1, 2) or chain >= len(self.chains) or not 0 <= slot < self.beam_slots:
            return False
        memory[(mode, chain, slot)] = f[3:]
        return True

    def _store_tdbs(self, f: list) -> bool:
        return self._store(self.tdbs, f)

    def _store_fbs(self, f: list) -> bool:
        return self._store(self.fbs, f)


def main(argv=None):
    p = argparse.ArgumentParser(description="Serve a simulated beamformer box on 127.0.0.N:5025.")
    p.add_argument("--chains", type=int, nargs="+", default=[1], help="ICs per SPI chain")
    p.add_argument("--fw", default="1.2.10", help="firmware version the box reports")
    p.add_argument("--sn", default="D2252E058-28", help="serial number the box reports")
    p.add_argument(
        "--dev-type", type=int, default=DEV_TYPE, help="device type of its discovery record"
    )
    p.add_argument("--host", default=None, help="loopback address (default: a free 127.0.0.N)")
    p.add_argument(
        "--tables",
        metavar="ROOT",
        default=None,
        help="write sample calibration, antenna-kit and beam tables of this box into the "
        "working root ROOT (its folder files)",
    )
    args = p.parse_args(argv)
    if args.tables:
        from sim.sample_tables import write_beamformer_tables

        written = write_beamformer_tables(
            args.tables, args.sn, args.dev_type, boards=sum(args.chains), channels=4
        )
        print(
            f"sample tables of {args.sn}: {len(written)} files in {args.tables}/files", flush=True
        )
    BeamformerSim(
        chains=args.chains, fw=args.fw, sn=args.sn, host=args.host, dev_type=args.dev_type
    ).serve_until_interrupted("beamformer simulator")


if __name__ == "__main__":
    main()
