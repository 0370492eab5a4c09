"""A simulated surface controller's FPGA: page memory behind the FPGA command vocabulary, as a
model (sim.model) for the TCP transport (``tcp_device(model=FpgaModel())``, port 5025).

The program command carries its data as an IEEE 488.2 definite-length block
("FPGA_PROGRAM #" + digit count + length + data + CR LF): the model cuts the stream by the block's
declared length (:meth:`FpgaModel.cut`), never at a line break inside the data. Writes go to the
page pointer, which "FPGA_RST_PAGE_PTR" resets; "FPGA_READ" answers the next page as "#2" +
two-digit length + data + CR LF (a 4-byte prefix and a 2-byte suffix) and moves the pointer on.

The device's own behaviour: ``refuse`` maps a page number to how often its program command is
refused ("1"), ``refuse_all`` refuses every page, ``corrupt_at`` flips one stored byte,
``pad_reads`` answers every read with a full 16-byte page. Faults come from the one fault map of
sim.model, set per command word (the text before the first blank: "FPGA_READ", "FPGA_PROGRAM",
"GET_FE_INFO", ...) with :meth:`Model.fail`: ``model.fail("FPGA_READ", split=5)``. Every reply
of the device is a line (CR LF), so ``reject`` and ``garble`` come as lines; ``refuse=N`` is the
line "N", as the device refuses a page. :meth:`Model.inject` answers the next commands whatever
their word. Every command is recorded in ``commands`` (bytes, with their CR LF).
"""

from __future__ import annotations

import json
from typing import Optional

from sim.model import Model

PROGRAM = b"FPGA_PROGRAM #"


def _block_end(buffer: bytes) -> Optional[int]:
    """The end of a complete program command at the start of buffer (header, data, CR LF);
    None while incomplete; -1 when the bytes cannot be one (then it is a plain line)."""
    head = len(PROGRAM) + 1
    if len(buffer) < head:
        return None
    digits = buffer[len(PROGRAM) : head]
    if not digits.isdigit() or digits == b"0":
        return -1
    end_of_length = head + int(digits)
    if len(buffer) < end_of_length:
        return None
    length = buffer[head:end_of_length]
    if not length.isdigit():
        return -1
    total = end_of_length + int(length) + 2
    return total if len(buffer) >= total else None


class FpgaModel(Model):
    line_replies = True

    def __init__(self, version="0.2.3.4", fpga_id="FPGA-7A35T", fw_ver="0.1.0.6", fe_info=None):
        super().__init__()
        self.version = version
        self.fpga_id = fpga_id
        self.fw_ver = fw_ver
        self.fe_info = fe_info if fe_info is not None else {"1": {"fpga_ver": "1.1.0.2"}}
        self.memory = bytearray()
        self.pointer = 0
        self.page_writes = 0
        self.refuse: dict = {}
        self.refuse_all = False
        self.corrupt_at: Optional[int] = None
        self.pad_reads = False

    def words(self):
        """The command words received, in order (program commands as "FPGA_PROGRAM")."""
        return [
            c.split(b" #")[0].strip().decode() if c.startswith(PROGRAM) else c.strip().decode()
            for c in self.commands
        ]

    def cut(self, buffer: bytes) -> tuple:
        out = []
        while buffer:
            if buffer.startswith(PROGRAM) or PROGRAM.startswith(buffer):
                end = _block_end(buffer)
                if end is None:
                    break
                if end > 0:
                    out.append(buffer[:end])
                    buffer = buffer[end:]
                    continue
            cut = buffer.find(b"\n")
            if cut < 0:
                break
            out.append(buffer[: cut + 1])
            buffer = buffer[cut + 1 :]
        return out, buffer

    def _program(self, command: bytes):
        head = len(PROGRAM) + 1 + int(command[len(PROGRAM) : len(PROGRAM) + 1])
        data = command[head:-2]
        page = self.pointer // 16
        if self.refuse_all or self.refuse.get(page, 0) > 0:
            if not self.refuse_all:
                self.refuse[page] -= 1
            return "1\r\n"
        end = self.pointer + len(data)
        if len(self.memory) < end:
            self.memory.extend(bytes(end - len(self.memory)))
        self.memory[self.pointer : end] = data
        if self.corrupt_at is not None and self.pointer <= self.corrupt_at < end:
            self.memory[self.corrupt_at] ^= 0x5A
        self.pointer = end
        self.page_writes += 1
        return "0\r\n"

    def _read(self):
        page = bytes(self.memory[self.pointer : self.pointer + 16])
        self.pointer += len(page)
        if self.pad_reads:
            page = page.ljust(16, b"\x00")
        return b"#2%02d" % len(page) + page + b"\r\n"

    def handle(self, command: bytes):
        if command.startswith(PROGRAM) and _block_end(command) == len(command):
            return self.answer("FPGA_PROGRAM", lambda: self._program(command))
        text = command.strip()
        return self.answer(
            text.split(b" ", 1)[0].decode("utf-8", "replace"), lambda: self._answer(text)
        )

    def refusal(self, code: int, key):
        return f"{code}\r\n"

    def _answer(self, word: bytes):
        if word == b"FPGA_READ":
            return self._read()
        if word.startswith(b"FPGA_ERASE"):
            self.memory = bytearray()
            return "OK\r\n"
        if word.startswith(b"FPGA_RST_PAGE_PTR"):
            self.pointer = 0
            return "OK\r\n"
        answers = {
            b"FPGA_GET_ID": self.fpga_id,
            b"GET_FPGA_VER": self.version,
            b"GET_FW_VER": self.fw_ver,
            b"GET_SN": "RIS-SN-1",
            b"GET_FE_INFO": self.fe_info
            if isinstance(self.fe_info, str)
            else json.dumps(self.fe_info),
        }
        if word in answers:
            return f"{answers[word]}\r\n"
        return "OK\r\n"
