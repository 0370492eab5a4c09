"""A simulated multi-panel beamformer cell (the cell, its evaluation board, the elite cell or the
slot cell): a stateful model on the beamformer box's simulator (sim.beamformer_sim), so it is
served over TCP on 127.0.0.N:5025, answers LAN discovery on its own address and takes the
per-word faults of the one fault map of sim.model (``fail(word, garble=True)``, ...).

What it keeps:

* the IC mode per slot ("TDD v" or "TDD v,v,mask"; "QUERY_TDD" answers "<n>,<NAME>" on the
  cell and one integer per slot of the mask on the slot cell, or ``tdd_reply`` when set);
* per RF mode the 26-integer configuration block of every IC (13 per plane: four disable flags,
  four gain steps, the common step, four phase steps), written by "CH_MODULE_CTRL", the common
  gain commands and read by "QUERY_MODULE_CH_CONFIG";
* the 16-integer operating status ("STAT:OPER?", ``status``);
* the elite's and slot cell's beams ("SETBEAM"), LO ("PLO_FREQ_CTRL"), power ICs, all-channel
  switches, the external-TR flag ("Rel_TR", "QUERY_TR_Rel_STatus?");
* the slot cell's INIT (answering ``init_failed``, the mask of failed slots), amplifier and
  converter attenuation, slot groups, and a scripted LO lock sequence (``lo_states``: each
  "GET_LO_STATUS" takes the next; the last repeats) and reference source;
* the cell's words that no operation sends, taken as the device takes them: the automatic
  temperature compensation switch ("ATC_EN 0|1", read by "QUERY_TC_SWITCH"), the single
  channel, IC and all-channel commands ("VIRTUAL_CH_CTRL", "CH_IC_CTRL", "ALL_VIRTUAL_CH_CTRL":
  integer fields, kept in ``channel_commands``) and the slot cell's "GET_CALI_TABLE" (its
  ``cali_text``); "QUERY_TC_CONFIG" reads the temperature-compensation values.

On its own, for trying the library without hardware::

    python -m sim.quadpanel_sim --kind xelt        (from the tests folder)
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import Optional

from quelvor.QRNPublic import UD_PLO

from sim.beamformer_sim import BeamformerSim
from sim.model import int_reply

__all__ = ["QuinselSim", "DEV_TYPES", "IC_MODES"]

#: Discovery device types per kind.
DEV_TYPES = {"cell": 12, "evb": 13, "elite": 14, "xelt": 15}
IC_MODES = ["STANDBY", "TX", "RX", "SLEEP"]

_OK = int_reply(0)
_BAD = int_reply(1)


def _line(text: str) -> bytes:
    return (text + "\r\n").encode()


@dataclass(eq=False)
class QuinselSim(BeamformerSim):
    kind: str = "cell"
    sn: str = "Q2250A00001-28"
    polarizations: int = 2
    status: list = field(
        default_factory=lambda: [2, 4, 4, 3, 2, 3, 3, 4, 73, 0, 1784, 8, 14, 1800, 398, 716]
    )
    #: The failed-slot mask INIT answers.
    init_failed: int = 0
    #: GET_LO_STATUS answers in turn (the last one repeats): "LOCK" or "UNLOCK" (sent as the
    #: member's value, as the device reports it), or any other text as it stands.
    lo_states: list = field(default_factory=lambda: ["LOCK"])
    ref_source: int = 0
    #: A fixed answer to QUERY_TDD (text), or None for the modes kept.
    tdd_reply: Optional[str] = None
    #: What the slot cell answers to GET_CALI_TABLE.
    cali_text: str = "theta_max,60"

    def __post_init__(self):
        if self.dev_type == 1:
            self.dev_type = DEV_TYPES[self.kind]
        super().__post_init__()
        self.slot_modes = [0, 0, 0, 0]
        self.config = {m: [[0] * 26 for _ in range(sum(self.chains))] for m in (1, 2)}
        self.beams = []
        self.lo_freq = None
        self.pwr_ic = {}
        self.all_channels = []
        self.ext_tr = False
        self.amp = {}
        self.ud_att = {}
        self.disabled_slots = []
        self.lo_polls = 0
        self.channel_commands = []

    def _answer(self, word: str, text: str):
        _, _, rest = text.partition(" ")
        if word == "QUERY_TDD":
            return _line(self._tdd_text(rest))
        if word == "STAT:OPER?":
            return _line(",".join(str(v) for v in self.status))
        if word == "QUERY_MODULE_CH_CONFIG":
            mode = int(rest) if rest.strip().isdigit() else -1
            if mode not in self.config:
                return _line("")
            return _line(",".join(str(v) for ic in self.config[mode] for v in ic))
        if word == "QUERY_TR_Rel_STatus?":
            return int_reply(int(self.ext_tr))
        if word == "GET_LO_STATUS":
            i = min(self.lo_polls, len(self.lo_states) - 1)
            self.lo_polls += 1
            state = self.lo_states[i]
            if state in ("LOCK", "UNLOCK"):
                state = UD_PLO[state].value
            return _line(str(state))
        if word == "GET_REF_CONFIG":
            return _line(str(self.ref_source))
        if word == "GET_CALI_TABLE" and self.kind == "xelt":
            return _line(self.cali_text)
        if word == "DISable_SLOT":
            f = rest.split(",")
            if len(f) != 3 or f[0] not in ("True", "False"):
                return _BAD
            self.disabled_slots.append((f[0] == "True", int(f[1]), int(f[2])))
            return _OK
        handler = {
            "TDD": self._slot_tdd,
            "COM_CH_IC_CTRL": self._com_ic,
            "ALL_COM_CH_CTRL": self._com_all,
            "SETBEAM": self._setbeam,
            "SWITCH_TR_POLAR_CHS": self._switch_all,
            "TEST_PWRIC_ALL": self._pwr_ic,
            "PLO_FREQ_CTRL": self._plo,
            "Rel_TR": self._ext_tr,
            "INIT": self._init,
            "AMP_IC_CTRL": self._amp,
            "TX_USER_ATT": self._ud_tx,
            "RX_USER_ATT": self._ud_rx,
            "SET_REF_CONFIG": self._ref,
            "ATC_EN": self._atc,
            "VIRTUAL_CH_CTRL": self._channel_command(word),
            "CH_IC_CTRL": self._channel_command(word),
            "ALL_VIRTUAL_CH_CTRL": self._channel_command(word),
        }.get(word)
        if handler is not None:
            try:
                fields = [float(v) if "." in v else int(v) for v in rest.split(",")] if rest else []
            except ValueError:
                return _BAD
            reply = handler(fields)
            if isinstance(reply, bytes):
                return reply
            return _OK if reply else _BAD
        reply = super()._answer(word, text)
        if word == "CH_MODULE_CTRL" and reply == _OK:
            self._store_config(self.plane_ctrl, int(text.split(" ", 1)[1].split(",")[0]))
        return reply

    # ---- RF mode ----

    def _tdd_text(self, rest: str) -> str:
        if self.tdd_reply is not None:
            return self.tdd_reply
        if not rest:
            m = self.slot_modes[0]
            return f"{m},{IC_MODES[m]}"
        mask = int(rest)
        return ",".join(str(self.slot_modes[s]) for s in range(4) if mask >> s & 1)

    def _slot_tdd(self, f: list) -> bool:
        if not self._tdd(f):
            return False
        mask = f[2] if len(f) == 3 else 15
        for s in range(4):
            if mask >> s & 1:
                self.slot_modes[s] = f[0]
        return True

    # ---- configuration ----

    def _store_config(self, values: list, mode: int) -> None:
        if mode in self.config:
            for ic in range(len(self.config[mode])):
                self.config[mode][ic] = list(values[ic * 26 : (ic + 1) * 26])

    def _com_ic(self, f: list) -> bool:
        if len(f) != 4 or f[1] not in self.config or f[2] not in (0, 1):
            return False
        self.config[f[1]][f[0]][f[2] * 13 + 8] = f[3]
        return True

    def _com_all(self, f: list) -> bool:
        # A/B index 0 or 1 is one plane, 2 both
        if len(f) != 3 or f[0] not in self.config or f[1] not in (0, 1, 2):
            return False
        planes = (0, 1) if f[1] == 2 else (f[1],)
        for ic in self.config[f[0]]:
            for plane in planes:
                ic[plane * 13 + 8] = f[2]
        return True

    # ---- elite and slot cell ----

    def _setbeam(self, f: list) -> bool:
        if len(f) not in (4, 5, 8) or f[3] not in (0, 1, 2, 3):
            return False
        self.beams.append(f)
        return True

    def _switch_all(self, f: list) -> bool:
        if len(f) != 3:
            return False
        self.all_channels.append(tuple(f))
        return True

    def _pwr_ic(self, f: list) -> bool:
        if len(f) != 2 or not 1 <= f[0] <= 16:
            return False
        self.pwr_ic[f[0]] = f[1]
        return True

    def _plo(self, f: list) -> bool:
        if len(f) != 1:
            return False
        self.lo_freq = f[0]
        return True

    def _ext_tr(self, f: list) -> bool:
        if f not in ([0], [1]):
            return False
        self.ext_tr = bool(f[0])
        return True

    def _init(self, f: list):
        if len(f) != 1:
            return False
        return int_reply(self.init_failed)

    def _amp(self, f: list) -> bool:
        if len(f) != 12:
            return False
        self.amp[f[0]] = f[1:]
        return True

    def _ud_tx(self, f: list) -> bool:
        if len(f) != 3:
            return False
        self.ud_att[("TX", f[0])] = f[1:]
        return True

    def _ud_rx(self, f: list) -> bool:
        if len(f) != 2:
            return False
        self.ud_att[("RX", f[0])] = f[1:]
        return True

    def _atc(self, f: list) -> bool:
        if f not in ([0], [1]):
            return False
        self.tc_switch = f[0]
        return True

    def _channel_command(self, word: str):
        def keep(f: list) -> bool:
            if not f:
                return False
            self.channel_commands.append((word, f))
            return True

        return keep

    def _ref(self, f: list) -> bool:
        if f not in ([0], [1]):
            return False
        self.ref_source = f[0]
        return True


def main(argv=None):
    from sim.sample_tables import add_tables_option, prepare_root

    p = argparse.ArgumentParser(description="Serve a simulated multi-panel cell on 127.0.0.N:5025.")
    p.add_argument("--kind", choices=sorted(DEV_TYPES), default="cell", help="cell variant")
    p.add_argument("--sn", default="Q2250A00001-28", help="serial number the cell reports")
    p.add_argument("--host", default=None, help="loopback address (default: a free 127.0.0.N)")
    add_tables_option(p, "no table file: a cell carries its calibration table and antenna kit")
    args = p.parse_args(argv)
    if args.tables:
        prepare_root(args.tables)
    QuinselSim(kind=args.kind, sn=args.sn, host=args.host).serve_until_interrupted(
        f"multi-panel {args.kind} simulator"
    )


if __name__ == "__main__":
    main()
