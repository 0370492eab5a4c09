"""A simulated power detector: a stateful model (sim.model.Model) of the serial-port detector,
served on a pseudo-terminal by the shared transport (sim.pty_device.PtyDevice).

The detector reads JSON commands {"CmdId": id, "Data": [argument]} with nothing after them, so
the model cuts the received stream by balanced braces (quoted braces do not count); a line that
does not start with "{" ("IDN?" of the serial scan) ends at its line feed. Every answer is one
JSON result line {"RetCode": .., "RetMsg": .., "RetData": [..]}.

What the model keeps and answers:

  ====  ======================================================================================
  IDN?  the identification line "SN,HWver,type" (type 40, the detector's device type)
  0     initialisation: marks the detector initialised, data [0]
  1..3  hardware version, firmware version, serial number
  4     the raw voltage (V) at the frequency: 0 while no signal source is connected there
  5     the power (dBm) at the frequency, from the voltage through the calibration of its
        key ("28GHz" for 28 or 28.0); -1000 when that key has no calibration
  6     takes a calibration map {key: {lowPower, lowVolt, highPower, highVolt}}; a key in
        ``reject_calibration`` or an entry without the four numbers is refused (code 101)
  ====  ======================================================================================

Opening the port restarts the detector, as a DTR pulse does: it forgets its initialisation and
its calibration and writes its ready line ("PD ready"). A pseudo-terminal has no DTR line, so
every opening counts as one (``boots`` counts them).

Faults come from the one fault map of sim.model, set per command id (or "IDN?" for the
identification query) with :meth:`Model.fail` (for the next ``count`` commands of that id, or
every time). Every answer of the detector is a
line, so ``reject``, ``garble`` and ``oversize`` come as lines; on the pseudo-terminal CLOSE
unplugs the detector and RESET unplugs it and plugs it in again behind the same name. The JSON
words apply here: ``malformed=True`` is a line that starts with "{" but is no JSON,
``data=value`` the usual code with this data (a text, a truth value, ...); ``refuse=code`` is
{"RetCode": code, "RetMsg": "refused"}; ``late=seconds`` is the usual answer that many seconds
late, the detector busy meanwhile.

:meth:`Model.inject` answers the next commands whatever their id; the transport's
``stop_reading()`` makes the detector stop reading, ``send()`` writes chatter unasked. Every
command received is in ``commands`` (bytes) and, parsed, in :meth:`received`.

On its own, for trying the library without hardware::

    python -m sim.powerprobe_sim --source 28=-17.4      (from the tests folder)

prints the port name and the scan record, and serves until interrupted; with ``--tables ROOT``
the port is ROOT/ttyPD0.
"""

from __future__ import annotations

import argparse
import json
import re
import tempfile
from typing import Optional

from sim.model import Model, serve_until_interrupted

__all__ = ["DEV_TYPE", "PowerDetectorSim", "calibration", "freq_key"]

#: The detector's device type (DEV_PD_COMPORT).
DEV_TYPE = 40
#: Result codes the detector answers with (those of the library's RetCode).
OK, ERROR_CMD, ERROR_PD_CALI = 0, 19, 101
CALIBRATION_FIELDS = ("lowPower", "lowVolt", "highPower", "highVolt")
_KEY = re.compile(r"^\d+(\.\d+)?GHz$")


def freq_key(freq) -> str:
    """The calibration key of a frequency: 28 and 28.0 give "28GHz", 28.5 gives "28.5GHz"."""
    return f"{float(freq):g}GHz"


def calibration(low_power, low_volt, high_power, high_volt) -> dict:
    """One frequency's calibration map, in the order the detector documents it."""
    return dict(zip(CALIBRATION_FIELDS, (low_power, low_volt, high_power, high_volt)))


def _line(code: int, data=None, msg: Optional[str] = None) -> str:
    reply = {"RetCode": code, "RetMsg": msg if msg is not None else ("OK" if code == OK else "")}
    if data is not None:
        reply["RetData"] = [data]
    return json.dumps(reply) + "\n"


class PowerDetectorSim(Model):
    """The detector's state and vocabulary; serve it with ``pty_devices(model=sim)``."""

    line_end = b"\n"
    line_replies = True
    not_applicable = ()

    def __init__(
        self,
        sn: str = "PD-00000001",
        hw: str = "1.0",
        fw: str = "2.3.1",
        dev_type: int = DEV_TYPE,
        ready_line: Optional[str] = "PD ready",
        reject_calibration=(),
    ):
        super().__init__()
        self.sn, self.hw, self.fw, self.dev_type = sn, hw, fw, dev_type
        self.ready_line = ready_line
        #: Calibration keys the detector refuses.
        self.reject_calibration = set(reject_calibration)
        #: Signal level (dBm) at each connected frequency key; none connected at first.
        self.sources: dict[str, float] = {}
        self.initialised = False
        self.calibrations: dict[str, dict] = {}
        self.boots = 0

    # ---- scripting ----

    def connect_source(self, freq, dbm: float) -> None:
        """A signal source of ``dbm`` at ``freq`` (GHz)."""
        self.sources[freq_key(freq)] = dbm

    def received(self) -> list:
        """The commands received as (CmdId, argument) pairs; a command of another form as its
        text."""
        out = []
        for c in list(self.commands):
            try:
                cmd = json.loads(c)
                cmd_id, (arg,) = cmd["CmdId"], cmd["Data"]
                out.append((cmd_id, arg))
            except (ValueError, KeyError, TypeError):
                out.append(c.decode("utf-8", "replace").strip())
        return out

    # ---- the wire ----

    def cut(self, buffer: bytes) -> tuple:
        """Commands by balanced braces; a text line ("IDN?") by its line feed."""
        out = []
        while True:
            buffer = buffer.lstrip(b" \t\r\n")
            if not buffer:
                return out, b""
            end = _json_end(buffer) if buffer[:1] == b"{" else _line_end(buffer)
            if end is None:
                return out, buffer
            out.append(buffer[:end])
            buffer = buffer[end:]

    def opened(self):
        self.boots += 1
        self.initialised = False
        self.calibrations.clear()
        return None if self.ready_line is None else self.ready_line + "\n"

    def handle(self, command: bytes):
        text = command.decode("utf-8", "replace").strip()
        if text == "IDN?":
            return self.answer("IDN?", lambda: f"{self.sn},{self.hw},{self.dev_type}\n")
        try:
            cmd = json.loads(text)
            cmd_id, (arg,) = cmd["CmdId"], cmd["Data"]
        except (ValueError, KeyError, TypeError):
            return _line(ERROR_CMD, msg="Invalid command")
        # The detector acts on the command whatever its answer becomes.
        reply = _line(*self._answer(cmd_id, arg))
        return self.answer(cmd_id, lambda: reply)

    def applies(self, action: str, key) -> bool:
        # The identification line is no JSON result: the JSON words cannot apply to it.
        return not (key == "IDN?" and action in ("data", "malformed"))

    def refusal(self, code: int, key):
        return _line(code, msg="refused")

    def with_data(self, data, usual):
        result = json.loads(usual())
        return _line(result["RetCode"], data, result["RetMsg"])

    def malformed(self):
        return '{"RetCode": 0, "RetData": [5]\n'

    # ---- the device ----

    def _answer(self, cmd_id, arg):
        if cmd_id == 0:
            self.initialised = True
            return OK, 0, None
        if cmd_id in (1, 2, 3):
            return OK, {1: self.hw, 2: self.fw, 3: self.sn}[cmd_id], None
        if cmd_id == 4:
            return OK, round(self._millivolts(arg) / 1000, 6), None
        if cmd_id == 5:
            return OK, self._power(arg), None
        if cmd_id == 6:
            return self._calibrate(arg)
        return ERROR_CMD, None, f"Unknown command {cmd_id}"

    def _millivolts(self, freq) -> float:
        """The detector's response: linear in dBm, 40.46 mV at -36 dBm, 936.36 mV at -5 dBm."""
        try:
            dbm = self.sources.get(freq_key(freq))
        except (TypeError, ValueError):
            return 0.0
        if dbm is None:
            return 0.0
        return 40.46 + (dbm + 36) * (936.36 - 40.46) / 31

    def _power(self, freq):
        try:
            cal = self.calibrations.get(freq_key(freq))
        except (TypeError, ValueError):
            cal = None
        if cal is None:
            return -1000
        mv = self._millivolts(freq)
        slope = (cal["highPower"] - cal["lowPower"]) / (cal["highVolt"] - cal["lowVolt"])
        return round(cal["lowPower"] + (mv - cal["lowVolt"]) * slope, 2)

    def _calibrate(self, config):
        if not isinstance(config, dict):
            return ERROR_PD_CALI, None, "Calibration must be a map"
        for key, cal in config.items():
            if key in self.reject_calibration or not _valid_calibration(key, cal):
                return ERROR_PD_CALI, None, f"Invalid calibration for {key}"
        self.calibrations.update(config)
        return OK, 0, None


def _valid_calibration(key, cal) -> bool:
    if not isinstance(key, str) or not _KEY.match(key) or not isinstance(cal, dict):
        return False
    values = [cal.get(f) for f in CALIBRATION_FIELDS]
    if not all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
        return False
    return values[1] != values[3]


def _json_end(buffer: bytes) -> Optional[int]:
    """The end of the JSON object that starts the buffer, or None while it is incomplete."""
    depth, in_text, escaped = 0, False, False
    for i, byte in enumerate(buffer):
        if in_text:
            if escaped:
                escaped = False
            elif byte == 0x5C:  # backslash
                escaped = True
            elif byte == 0x22:  # quote
                in_text = False
        elif byte == 0x22:
            in_text = True
        elif byte == 0x7B:  # {
            depth += 1
        elif byte == 0x7D:  # }
            depth -= 1
            if depth == 0:
                return i + 1
    return None


def _line_end(buffer: bytes) -> Optional[int]:
    cut = buffer.find(b"\n")
    return None if cut < 0 else cut + 1


def main(argv=None):
    from sim.pty_device import PtyDevice
    from sim.sample_tables import add_tables_option, prepare_root

    p = argparse.ArgumentParser(description="Serve a simulated power detector on a pty.")
    p.add_argument("--sn", default="PD-00000001", help="serial number it reports")
    p.add_argument("--hw", default="1.0", help="hardware version it reports")
    p.add_argument("--fw", default="2.3.1", help="firmware version it reports")
    p.add_argument(
        "--source",
        action="append",
        default=[],
        metavar="GHZ=DBM",
        help="a signal source at a frequency (repeatable), e.g. 28=-17.4",
    )
    add_tables_option(
        p,
        "no table file: the detector's calibration is sent by the script; the serial port is "
        "then ROOT/ttyPD0 (else a link in a temporary folder)",
    )
    args = p.parse_args(argv)
    sim = PowerDetectorSim(sn=args.sn, hw=args.hw, fw=args.fw)
    for source in args.source:
        freq, dbm = source.split("=", 1)
        sim.connect_source(float(freq), float(dbm))
    with tempfile.TemporaryDirectory() as folder:
        if args.tables:
            # The port's link in the working root, where a script finds it by a fixed name.
            folder = str(prepare_root(args.tables).parent.absolute())
        dev = PtyDevice(folder, "ttyPD0", model=sim)
        print(
            f"power detector simulator {args.sn} on {dev.port}, scan record "
            f"{args.sn},{dev.port},{DEV_TYPE} (Ctrl-C ends)",
            flush=True,
        )
        serve_until_interrupted(dev.close)


if __name__ == "__main__":
    main()
