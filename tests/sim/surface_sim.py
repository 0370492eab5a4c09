"""A simulated surface controller box: a stateful model (sim.model.Model) of the device, served
over TCP on 127.0.0.N:5025 by the shared transport (sim.tcp_device.TcpDevice), and answering the
LAN discovery query on its own address (sim.udp_responder.UdpResponder), so that a scan
restricted to loopback finds it.

The model keeps what a real box keeps: its identity and versions, its network settings (IP
mode, static address, subnet mask, gateway), the module records it reports ("GET_FE_INFO",
written with single quotes as the box does, or any text a test sets, hostile ones included),
the selected port, and per module the pattern on its antenna (written as the text command
"SET_PATTERN" or as the binary block "SET_PATTERN_DIRECT", read back as hexadecimal text), its
pattern memory (indexes 0 to 32767, 128 bytes each: pointer, store, read, load, erase) and the
index last loaded; the external-SPI flag and the module whose find-me is on.

A command is its word with the argument joined directly to it ("SET_RIS_CHANNEL2"), ended by
CR LF. Two commands carry a definite-length block: "SET_PATTERN_DIRECT #<d><count><data>" and
"SET_PATTERN_ID_DATA#<d><count><data>". The model cuts the stream itself: a block is read by its
declared count, and the command ending must follow the data; a block whose count disagrees with
the bytes that follow is recorded in ``block_errors`` (and refused). Texts are answered as
UTF-8 lines, the gateway setting and the restarts ("REBOOT", "DFU_MODE 1"; integer replies) as a
byte.

Faults come from the one fault map of sim.model, set per command word with :meth:`Model.fail`;
``refuse=N`` is the byte N for "SET_GATEWAY" (the box's one integer reply), else the rejection
0xFF.

A fault holds for the next ``count`` commands of that word, or every time; :meth:`Model.inject`
answers the next commands whatever their word; :meth:`SurfaceSim.on` gives one word its own
answer. ``commands`` holds each command as text without its line end (a block command up to
its header), ``received`` the raw bytes of each.

Typical use in tests::

    sim = SurfaceSim(fw="1.0.0", modules={"1": 28000, "2": 28000}).start()
    sim.fail("SET_PATTERN", reject=True, count=1)
    ... drive the library against sim.host ...
    assert sim.sent("SET_RIS_CHANNEL") == ["SET_RIS_CHANNEL1", "SET_RIS_CHANNEL2"]
    sim.stop()

On its own, for trying the library without hardware::

    python -m sim.surface_sim --fw 1.0.0 --modules 28000 28000      (from the tests folder)

prints the address it listens on and serves until interrupted.
"""

from __future__ import annotations

import argparse
import json
import struct
from dataclasses import dataclass, field
from typing import Optional

from sim.lan_model import LanModel
from sim.model import REJECT, Model

__all__ = ["SurfaceSim", "module_record", "command_word", "WORDS", "MEMORY_SIZE"]

#: Device type of the discovery record (the controller box).
DEV_TYPE = 30
#: Indexes of a module's pattern memory, and bytes of one stored pattern.
MEMORY_SIZE = 32768
PATTERN_BYTES = 128
ENDING = b"\r\n"

#: Geometry of the modules of each frequency (MHz): spacing and gaps in micrometres.
GEOMETRY = {
    28000: dict(element_spacing=[5400, 5400], antenna_size=[32, 32], driver_size=[32, 32],
                edge_gap_size=[49100, 50500, 49760, 49840]),
    4700: dict(element_spacing=[27000, 27000], antenna_size=[16, 16], driver_size=[16, 32],
               edge_gap_size=[50180, 51820, 51590, 50410]),
    3500: dict(element_spacing=[42000, 42000], antenna_size=[10, 10], driver_size=[10, 20],
               edge_gap_size=[63800, 65200, 64390, 64610]),
}  # fmt: skip

#: The command words of the box (base identity queries included), longest first, so that a
#: word with its argument joined to it is told apart from a shorter word it begins with.
WORDS = sorted(
    [
        "GET_SN", "GET_FW_VER", "GET_HW_VER", "MAC?", "STATIC_IP?", "LOADER_VER?", "REBOOT",
        "DFU_MODE", "GET_IP_MODE", "SET_IP_MODE", "GET_SUBNET_MASK", "SET_SUBNET_MASK",
        "GET_GATEWAY", "SET_GATEWAY", "GET_FE_INFO", "GET_RIS_CHANNEL", "SET_RIS_CHANNEL",
        "GET_PATTERN", "SET_PATTERN", "SET_PATTERN_DIRECT", "GET_PATTERN_ID_PTR",
        "SET_PATTERN_ID_PTR", "GET_PATTERN_ID_DATA", "SET_PATTERN_ID_DATA", "GET_LOADED_ID",
        "LOAD_PATTERN_ID", "ERASE_PATTERN_ROM", "GET_EXT_SPI", "SET_EXT_SPI",
        "SET_MODULE_FIND_ME",
    ],
    key=len,
    reverse=True,
)  # fmt: skip
BLOCK_WORDS = ("SET_PATTERN_DIRECT", "SET_PATTERN_ID_DATA")


def module_record(freq=28000, sn=None, hw_ver="1.0", fpga_ver="1.0.0", **fields) -> dict:
    """A module record as the box reports it, with the geometry of its frequency; ``fields``
    replace or add fields (a hostile size, say)."""
    record = {"module_sn": sn or f"RIS-SIM-{freq}", "hw_ver": hw_ver, "fpga_ver": fpga_ver}
    record.update(GEOMETRY.get(freq, GEOMETRY[28000]))
    record["freq"] = freq
    record.update(fields)
    return record


def command_word(text: str) -> str:
    """The command word of a command text: the longest word the text begins with, or the text
    up to its first blank for one the box does not know."""
    for word in WORDS:
        if text.startswith(word):
            return word
    return text.split(" ", 1)[0]


def _words_hex(words) -> str:
    return "".join(f"{w:08X}" for w in words)


class _CommandTexts(list):
    """The commands received, each kept as its text without the line end; a block command up to
    its header (its data is in ``received``)."""

    def append(self, command):
        if isinstance(command, bytes):
            if command.startswith(b"\x00BAD"):
                command = command[4:]
            block = SurfaceSim._block_start(command)
            if block is not None and block[1] is not None:
                command = command[: block[0]]
            command = command.decode("utf-8", "replace").strip()
        super().append(command)


@dataclass(eq=False)
class SurfaceSim(LanModel):
    fw: str = "1.0.0"
    hw: str = "1.0"
    sn: str = "RIS-BOX-01"
    mac: str = "02:00:00:00:00:30"
    #: Module key -> frequency (MHz) or a whole record (module_record); in the reply's order.
    modules: dict = field(default_factory=lambda: {"1": 28000})
    #: The reply to "GET_FE_INFO" as it stands, when a test wants a text of its own.
    fe_info: Optional[str] = None
    #: Module records written with single quotes (the box's way) or as JSON.
    single_quotes: bool = True
    ip_mode: int = 0
    static_ip: str = "192.168.100.111"
    subnet_mask: str = "255.255.255.0"
    gateway: str = "192.168.100.1"
    host: Optional[str] = None
    #: The device type its discovery record names; None answers no discovery query.
    dev_type: Optional[int] = DEV_TYPE

    def __post_init__(self):
        Model.__init__(self)
        self.commands = _CommandTexts()
        self.received: list[bytes] = []
        self.block_errors: list[str] = []
        self.answers: dict[str, object] = {}
        self.records = {
            k: (module_record(v) if isinstance(v, int) else dict(v))
            for k, v in self.modules.items()
        }
        self.port = int(next(iter(self.records), "1"))
        self.antenna = {int(k): [0] * 32 for k in self.records}  # driver rows as words
        self.memory = {int(k): {} for k in self.records}  # index -> 128 bytes
        self.pointer = {int(k): 0 for k in self.records}
        self.loaded = {int(k): 0 for k in self.records}
        self.ext_spi = 0
        self.find_me = 0
        self.serve_on_lan()

    # ---- scripting ----

    def on(self, word: str, answer):
        """The answer to every command of ``word``: bytes, text, a fault action, or a callable
        of the command's text giving one."""
        with self._lock:
            self.answers[word] = answer

    def sent(self, word: str) -> list:
        """The commands received whose word is ``word``, as texts."""
        with self._lock:
            return [c for c in self.commands if command_word(c) == word]

    def sent_bytes(self, word: str) -> list:
        """The same, as the raw bytes received (line end included)."""
        with self._lock:
            return [r for r in self.received if command_word(r.decode("latin-1")) == word]

    def fe_info_text(self) -> str:
        if self.fe_info is not None:
            return self.fe_info
        return repr(self.records) if self.single_quotes else json.dumps(self.records)

    def pattern_hex(self, module: int) -> str:
        return _words_hex(self.antenna[module])

    # ---- framing: lines, and the blocks read by their count ----

    def cut(self, buffer: bytes) -> tuple:
        out = []
        while buffer:
            block = self._block_start(buffer)
            if block is None:
                end = buffer.find(b"\n")
                if end < 0:
                    break
                out.append(buffer[: end + 1])
                buffer = buffer[end + 1 :]
                continue
            header_end, count = block
            if count is None:
                break  # the header is not complete yet
            need = header_end + count + len(ENDING)
            if len(buffer) < need:
                break
            command = buffer[:need]
            if command[header_end + count :] != ENDING:
                # The count disagrees with the data: what follows the declared bytes is no
                # command ending. The device takes the rest of the line as part of the command.
                self.block_errors.append(
                    f"{command[:header_end].decode('latin-1')}: declared {count} bytes, "
                    f"then {command[header_end + count :]!r} instead of the command ending"
                )
                end = buffer.find(b"\n", header_end + count)
                need = len(buffer) if end < 0 else end + 1
                command = b"\x00BAD" + buffer[:need]
            out.append(command)
            buffer = buffer[need:]
        return out, buffer

    @staticmethod
    def _block_start(buffer: bytes):
        """(header length, declared count) of a block command at the buffer's start, with a
        count of None while the header is incomplete; None for any other command."""
        for word in BLOCK_WORDS:
            w = word.encode()
            if not buffer.startswith(w):
                continue
            i = len(w)
            if buffer[i : i + 1] == b" ":
                i += 1
            if i >= len(buffer):
                return (0, None)
            if buffer[i : i + 1] != b"#":
                return None
            if i + 2 > len(buffer):
                return (0, None)
            digits = buffer[i + 1 : i + 2]
            if not digits.isdigit() or digits == b"0":
                return None
            n = int(digits)
            if i + 2 + n > len(buffer):
                return (0, None)
            count = buffer[i + 2 : i + 2 + n]
            if not count.isdigit():
                return None
            return (i + 2 + n, int(count))
        return None

    # ---- the model ----

    def handle(self, command: bytes):
        with self._lock:
            self.received.append(command)
        if command.startswith(b"\x00BAD"):
            return REJECT
        block = self._block_start(command)
        if block is not None:
            header_end, count = block
            text = command[:header_end].decode("latin-1")
            data = command[header_end : header_end + count]
        else:
            text = command.decode("utf-8", "replace").strip()
            data = None
        word = command_word(text)
        return self.answer(word, lambda: self._usual(word, text, data))

    def refusal(self, code: int, key):
        return bytes([code & 0xFF]) if key == "SET_GATEWAY" else REJECT

    def _usual(self, word: str, text: str, data: Optional[bytes]):
        with self._lock:
            own = self.answers.get(word)
        reply = own(text) if callable(own) else own
        if reply is None:
            reply = self._answer(word, text[len(word) :].strip(), data)
        return reply.encode() if isinstance(reply, str) else reply

    def _answer(self, word: str, arg: str, data: Optional[bytes]):
        ok = b"OK" + ENDING
        line = lambda value: f"{value}\r\n".encode()
        queries = {
            "GET_SN": lambda: line(self.sn),
            "GET_FW_VER": lambda: line(self.fw),
            "GET_HW_VER": lambda: line(self.hw),
            "MAC?": lambda: line(self.mac),
            "STATIC_IP?": lambda: line(self.static_ip),
            "LOADER_VER?": lambda: line("1.0.0"),
            "GET_IP_MODE": lambda: line(self.ip_mode),
            "GET_SUBNET_MASK": lambda: line(self.subnet_mask),
            "GET_GATEWAY": lambda: line(self.gateway),
            "GET_FE_INFO": lambda: line(self.fe_info_text()),
            "GET_RIS_CHANNEL": lambda: line(self.port),
            "GET_PATTERN_ID_PTR": lambda: line(self.pointer[self.port]),
            "GET_LOADED_ID": lambda: line(self.loaded[self.port]),
            "GET_EXT_SPI": lambda: line(self.ext_spi),
        }
        if word in queries and not arg:
            return queries[word]()
        if (word, arg) in (("REBOOT", ""), ("DFU_MODE", "1")):  # restarts, integer replies
            return b"\x00"
        try:
            if word == "SET_IP_MODE" and int(arg) in (0, 1):
                self.ip_mode = int(arg)
                return ok
            if word in ("SET_SUBNET_MASK", "SET_GATEWAY"):
                quad = self._quad(arg)
                if quad is None:
                    return b"\x01" if word == "SET_GATEWAY" else REJECT
                if word == "SET_GATEWAY":
                    self.gateway = quad
                    return b"\x00"
                self.subnet_mask = quad
                return ok
            if word == "SET_RIS_CHANNEL" and int(arg) in self.antenna:
                self.port = int(arg)
                return ok
            if word == "GET_PATTERN" and int(arg) in self.antenna:
                return line(self.pattern_hex(int(arg)))
            if word == "SET_PATTERN":
                words = [int(v) for v in arg.split(",")]
                if len(words) == 32 and all(0 <= w < 2**32 for w in words):
                    self.antenna[self.port] = words
                    return ok
            if word == "SET_PATTERN_DIRECT" and data is not None and len(data) == PATTERN_BYTES:
                self.antenna[self.port] = list(struct.unpack("<32I", data))
                return ok
            if word == "SET_PATTERN_ID_PTR" and 0 <= int(arg) < MEMORY_SIZE:
                self.pointer[self.port] = int(arg)
                return ok
            if word == "GET_PATTERN_ID_DATA" and not arg:
                stored = self.memory[self.port].get(self.pointer[self.port], bytes(PATTERN_BYTES))
                return line(stored.hex().upper())
            if word == "SET_PATTERN_ID_DATA" and data is not None and len(data) == PATTERN_BYTES:
                self.memory[self.port][self.pointer[self.port]] = bytes(data)
                return ok
            if word == "LOAD_PATTERN_ID" and 0 <= int(arg) < MEMORY_SIZE:
                index = int(arg)
                stored = self.memory[self.port].get(index, bytes(PATTERN_BYTES))
                self.loaded[self.port] = index
                self.antenna[self.port] = list(struct.unpack(">32I", stored))
                return ok
            if word == "ERASE_PATTERN_ROM" and not arg:
                self.memory[self.port].clear()
                return ok
            if word == "SET_EXT_SPI" and arg in ("0", "1"):
                self.ext_spi = int(arg)
                return ok
            if word == "SET_MODULE_FIND_ME" and (int(arg) == 0 or int(arg) in self.antenna):
                self.find_me = int(arg)
                return ok
        except ValueError:
            pass
        return REJECT

    @staticmethod
    def _quad(text: str) -> Optional[str]:
        parts = text.split(",")
        if len(parts) != 4 or not all(p.isdigit() and int(p) <= 255 for p in parts):
            return None
        return ".".join(parts)


def main(argv=None):
    from sim.sample_tables import add_tables_option, prepare_root

    p = argparse.ArgumentParser(
        description="Serve a simulated surface controller box on 127.0.0.N:5025."
    )
    p.add_argument("--fw", default="1.0.0", help="firmware version the box reports")
    p.add_argument("--hw", default="1.0", help="hardware version the box reports")
    p.add_argument("--sn", default="RIS-BOX-01", help="serial number the box reports")
    p.add_argument(
        "--modules", type=int, nargs="+", default=[28000], help="frequency (MHz) of each module"
    )
    p.add_argument(
        "--dev-type", type=int, default=DEV_TYPE, help="device type of its discovery record"
    )
    p.add_argument("--host", default=None, help="loopback address (default: a free 127.0.0.N)")
    add_tables_option(p, "no table file: the controller reads none")
    args = p.parse_args(argv)
    if args.tables:
        prepare_root(args.tables)
    modules = {str(i + 1): f for i, f in enumerate(args.modules)}
    SurfaceSim(
        fw=args.fw, hw=args.hw, sn=args.sn, modules=modules, host=args.host, dev_type=args.dev_type
    ).serve_until_interrupted("surface controller simulator")


if __name__ == "__main__":
    main()
