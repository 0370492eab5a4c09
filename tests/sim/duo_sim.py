"""A simulated dual-polarisation beamformer box (StrellDuo): a stateful model (sim.model.Model)
served over TCP on 127.0.0.N:5025 by the shared transport (sim.tcp_device.TcpDevice), answering
the LAN discovery query on its own address (sim.udp_responder.UdpResponder), so that a scan
restricted to loopback finds it.

The model keeps what the box keeps and checks what a box would refuse:

* the converter: LO and RF frequency (kHz), LO lock status, system status, reference source and
  its lock status, the attenuation word of each channel set ("SET_UDIC_ATT", 80..200);
* the beamformer ICs: the RF mode ("TDD", IC mode 0..3), the last beam of each channel set
  ("SETBEAM", read in the field order of the firmware it reports: an attenuation outside the
  IC's word 3..13 is refused, as a beam sent in the other order would be; phi -180..359, as a
  converted direction or a reduced one comes), the per-IC configuration ("SET_BFIC_CONFIG": an
  IC by its number, one value per element in each list, attenuations 3..13 and phases 0..63),
  the beam switch of each channel set;
* read-back: the power detectors per channel set ("GET_BFIC_PDET", "GET_ANT_ELE_EIRP") and the
  beam angle (theta,phi of the last beam, or a scripted one);
* fast beam steering: external control ("ExtCtrl_EN"), the pattern memory: storage enable,
  erase, FBS pairs (slot, pair 0..255) and TDBS pairs per mode (1 TX, 2 RX; pair 0..31) with
  their start/end flags checked, storing only while storage is enabled, and apply, which puts
  the memory into force (``applied``) only while storage is disabled;
* firmware ("FW_VER?") and FPGA ("FPGA_VER?") versions, settable, and the device base's
  queries (hardware version, MAC, static address, loader version) and restarts ("REBOOT",
  "DFU_MODE 1").

Every reply is a text line; a command the box accepts is answered "0". A refusal is the box's
0xFF (REJECT). Faults of the one fault map of sim.model are set per command word (the text
before the first blank) with :meth:`Model.fail`, for the next ``count`` commands of the word (or
every time), optionally after ``after`` of them went through normally; the box refuses with its
0xFF whatever the code of ``refuse``. :meth:`DuoSim.reply` scripts the answer of a word. Every command received is kept in ``commands`` as text, without its line end.

On its own, for trying the library without hardware (from the tests folder)::

    python -m sim.duo_sim --fw 1.0.0.3 --fpga 0.2.4.4

prints the address it listens on and its discovery record, and serves until interrupted.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

from sim.lan_model import LanModel
from sim.model import REJECT, CommandTexts, Model

__all__ = ["DuoSim", "DEV_TYPE", "version_tuple"]

#: Device type of the discovery record (QRNDevType.DEV_STRELL_DUO).
DEV_TYPE = 16

_OK = b"0\r\n"


def version_tuple(text: str) -> tuple:
    """A version's numbers ("v1.0.0.3" -> (1, 0, 0, 3)); a piece that is no number reads 0."""
    out = []
    for piece in text.replace("v", "").split("."):
        try:
            out.append(int(piece))
        except ValueError:
            out.append(0)
    return tuple(out)


@dataclass(eq=False)
class DuoSim(LanModel):
    fw: str = "1.0.0.3"
    fpga: str = "0.2.4.4"
    hw: str = "2.1"
    mac: str = "02:00:00:00:00:16"
    static_ip: str = "192.168.100.116"
    loader: str = "0.1.0"
    sn: str = "DUO-0001"
    host: Optional[str] = None
    #: The device type its discovery record names; None answers no discovery query.
    dev_type: Optional[int] = DEV_TYPE
    #: Replies of the power detectors per channel set.
    pdet: dict = field(default_factory=dict)
    eirp: dict = field(default_factory=dict)

    def __post_init__(self):
        Model.__init__(self)
        self.commands = CommandTexts()
        self.replies: dict[str, Union[str, bytes, Callable[[str], object]]] = {}
        self.lo_freq = 21000000
        self.rf_freq = 28000000
        self.lo_status = 0
        self.sys_status = 0
        self.ref_source = 0
        self.ref_locked = True
        self.ic_mode = 0
        self.ud_att: dict[int, int] = {}
        self.beams: dict[int, dict] = {}
        self.bfic: dict[tuple, dict] = {}
        self.beam_enable: dict[int, int] = {}
        self.beam_angle: dict[int, str] = {}
        self.ext_ctrl = (0, 0)
        self.store_en = False
        self.fbs_memory: dict[tuple, tuple] = {}
        self.tdbs_memory: dict[tuple, tuple] = {}
        self.applied: Optional[dict] = None
        self.erases = 0
        self.serve_on_lan()

    # ---- scripting ----

    def reply(self, word: str, answer):
        """The answer to every command of a word: text (a line end is added), bytes, or a
        callable of the command's text giving either."""
        with self._lock:
            self.replies[word] = answer

    def sent(self, word: str) -> list:
        """The commands received with this word."""
        with self._lock:
            return [c for c in self.commands if c.split(" ", 1)[0] == word]

    def clear(self):
        """Forgets the commands received."""
        with self._lock:
            self.commands.clear()

    def memory(self) -> dict:
        """The pattern memory as it stands: {"fbs": {pair: fields}, "tdbs": {(mode, pair):
        fields}} (slot 0)."""
        with self._lock:
            return {
                "fbs": {p: f for (s, p), f in self.fbs_memory.items()},
                "tdbs": {(m, p): f for (s, m, p), f in self.tdbs_memory.items()},
            }

    # ---- model ----

    def handle(self, command: bytes):
        text = command.decode("utf-8", "replace").strip()
        word, _, arg = text.partition(" ")
        return self.answer(word, lambda: self._usual(word, arg, text))

    def refusal(self, code: int, key):
        return REJECT

    def _usual(self, word: str, arg: str, text: str):
        with self._lock:
            own = self.replies.get(word)
        if own is None:
            return self._answer(word, arg)
        reply = own(text) if callable(own) else own
        return (reply + "\r\n").encode() if isinstance(reply, str) else reply

    def _answer(self, word: str, arg: str):
        queries = {
            "FW_VER?": self.fw,
            "FPGA_VER?": self.fpga,
            "SN?": self.sn,
            "HW_VER?": self.hw,
            "MAC?": self.mac,
            "STATIC_IP?": self.static_ip,
            "LOADER_VER?": self.loader,
            "GET_SYS_STATUS": self.sys_status,
            "GET_LO_FREQ": self.lo_freq,
            "GET_RF_FREQ": self.rf_freq,
            "GET_LO_STATUS": self.lo_status,
            "GET_REF_CONFIG": self.ref_source,
            "GET_REF_STATUS": (0 if self.ref_source == 0 else 1) if self.ref_locked else 17,
            "TDD?": self.ic_mode,
            "ExtCtrl_EN?": self.ext_ctrl[0],
            "BEAM_PATTERN_STORE_EN?": int(self.store_en),
        }
        if word in queries and not arg:
            return f"{queries[word]}\r\n".encode()
        if word == "REBOOT" or (word, arg) == ("DFU_MODE", "1"):
            self.ext_ctrl = (0, 0)
            self.store_en = False
            return b"\x00"
        try:
            fields = [int(v) for v in arg.split(",")] if arg else []
        except ValueError:
            return REJECT
        if word in ("GET_BFIC_PDET", "GET_ANT_ELE_EIRP", "GET_BEAM_ANGLE"):
            if len(fields) != 1 or not 0 <= fields[0] <= 3:
                return REJECT
            return self._readback(word, fields[0]).encode() + b"\r\n"
        handler = {
            "SET_LO_FREQ": self._set_lo,
            "SET_RF_FREQ": self._set_rf,
            "SET_REF_CONFIG": self._set_ref,
            "TDD": self._tdd,
            "SET_UDIC_ATT": self._ud_att,
            "SETBEAM": self._set_beam,
            "SET_BFIC_CONFIG": self._bfic_config,
            "SET_BEAM_ENABLE": self._beam_enable,
            "ExtCtrl_EN": self._ext_ctrl,
            "BEAM_PATTERN_STORE_EN": self._store_en,
            "BEAM_PATTERN_ERASE": self._erase,
            "BEAM_PATTERN_STORE_FBS_BEAM": self._store_fbs,
            "BEAM_PATTERN_STORE_TDBS_BEAM": self._store_tdbs,
            "BEAM_PATTERN_APPLY_BFIC": self._apply,
        }.get(word)
        if handler is None:
            return REJECT
        with self._lock:
            return _OK if handler(fields) else REJECT

    def _readback(self, word: str, tmode: int) -> str:
        if word == "GET_BFIC_PDET":
            return self.pdet.get(tmode, "0,-10.0,-9.5,-9.0,-8.5")
        if word == "GET_ANT_ELE_EIRP":
            return self.eirp.get(tmode, "0,-10.0,-9.5,-9.0,-8.5")
        if tmode in self.beam_angle:
            return self.beam_angle[tmode]
        beam = self.beams.get(tmode)
        return f"{beam['theta']},{beam['phi']}" if beam else "0,0"

    # ---- converter ----

    def _set_lo(self, f: list) -> bool:
        if len(f) != 1:
            return False
        self.lo_freq = f[0]
        return True

    def _set_rf(self, f: list) -> bool:
        if len(f) != 1:
            return False
        self.rf_freq = f[0]
        return True

    def _set_ref(self, f: list) -> bool:
        if len(f) != 1 or f[0] not in (0, 1, 2):
            return False
        self.ref_source = f[0]
        return True

    def _ud_att(self, f: list) -> bool:
        if len(f) != 2 or not 0 <= f[0] <= 3 or not 80 <= f[1] <= 200:
            return False
        self.ud_att[f[0]] = f[1]
        return True

    # ---- beamformer ICs ----

    def _tdd(self, f: list) -> bool:
        if len(f) != 1 or f[0] not in (0, 1, 2, 3):
            return False
        self.ic_mode = f[0]
        return True

    def _set_beam(self, f: list) -> bool:
        if len(f) != 6:
            return False
        if version_tuple(self.fw) >= (1, 0, 0, 3):
            att1, att2, theta, phi, tmode, offset = f
        else:
            tmode, att1, att2, theta, phi, offset = f
        if not 0 <= tmode <= 3 or not (3 <= att1 <= 13 and 3 <= att2 <= 13):
            return False
        if not 0 <= theta <= 90 or not -180 <= phi <= 359:
            return False
        self.beams[tmode] = dict(att1=att1, att2=att2, theta=theta, phi=phi, offset=offset)
        return True

    def _bfic_config(self, f: list) -> bool:
        # Channel set, IC and the common attenuation at least: the element lists may be empty.
        if len(f) < 3 or not 0 <= f[0] <= 3:
            return False
        tmode, ic, body = f[0], f[1], f[2:]
        if (len(body) - 1) % 3:
            return False
        n = (len(body) - 1) // 3
        enable, com, ele, phase = body[:n], body[n], body[n + 1 : 2 * n + 1], body[2 * n + 1 :]
        if any(e not in (0, 1) for e in enable) or not all(3 <= a <= 13 for a in [com, *ele]):
            return False
        if not all(0 <= p <= 63 for p in phase):
            return False
        self.bfic[(tmode, ic)] = dict(off=enable, com=com, ele=ele, phase=phase)
        return True

    def _beam_enable(self, f: list) -> bool:
        if len(f) != 2 or not 0 <= f[0] <= 3 or f[1] not in (0, 1):
            return False
        self.beam_enable[f[0]] = f[1]
        return True

    # ---- fast beam steering ----

    def _ext_ctrl(self, f: list) -> bool:
        if len(f) != 2 or f[0] not in (0, 1):
            return False
        self.ext_ctrl = (f[0], f[1])
        return True

    def _store_en(self, f: list) -> bool:
        if len(f) != 1 or f[0] not in (0, 1):
            return False
        self.store_en = f[0] == 1
        return True

    def _erase(self, f: list) -> bool:
        if f or not self.store_en:
            return False
        self.fbs_memory.clear()
        self.tdbs_memory.clear()
        self.erases += 1
        return True

    @staticmethod
    def _start_end_ok(pair: int, flag: int, last: int) -> bool:
        return flag == (1 if pair == 0 else 2 if pair == last else 0)

    def _store_fbs(self, f: list) -> bool:
        if not self.store_en or len(f) != 9:
            return False
        slot, pair, flag = f[:3]
        if not 0 <= pair <= 255 or not self._start_end_ok(pair, flag, 255):
            return False
        self.fbs_memory[(slot, pair)] = tuple(f[3:])
        return True

    def _store_tdbs(self, f: list) -> bool:
        if not self.store_en or len(f) != 10:
            return False
        slot, mode, pair, flag = f[:4]
        if mode not in (1, 2) or not 0 <= pair <= 31 or not self._start_end_ok(pair, flag, 31):
            return False
        if any(d not in (0, 1) for d in (f[4], f[7])):
            return False
        self.tdbs_memory[(slot, mode, pair)] = tuple(f[4:])
        return True

    def _apply(self, f: list) -> bool:
        if f or self.store_en:
            return False
        self.applied = {"fbs": dict(self.fbs_memory), "tdbs": dict(self.tdbs_memory)}
        return True


def main(argv=None):
    from sim.sample_tables import add_tables_option, prepare_root

    p = argparse.ArgumentParser(
        description="Serve a simulated dual-polarisation box on 127.0.0.N:5025."
    )
    p.add_argument("--fw", default="1.0.0.3", help="firmware version the box reports")
    p.add_argument("--fpga", default="0.2.4.4", help="FPGA image version the box reports")
    p.add_argument("--sn", default="DUO-0001", help="serial number the box reports")
    p.add_argument("--host", default=None, help="loopback address (default: a free 127.0.0.N)")
    p.add_argument(
        "--delay", type=float, default=0.0, help="seconds the box takes before each answer"
    )
    add_tables_option(p, "no table file: the box reads none")
    args = p.parse_args(argv)
    if args.tables:
        prepare_root(args.tables)
    sim = DuoSim(fw=args.fw, fpga=args.fpga, sn=args.sn, host=args.host)
    sim.reply_delay = args.delay
    sim.serve_until_interrupted("dual-polarisation box")


if __name__ == "__main__":
    main()
