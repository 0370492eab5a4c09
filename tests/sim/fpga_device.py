"""A simulated surface controller's FPGA on (host, 5025): page memory behind the FPGA command
vocabulary.

The program command carries its data as an IEEE 488.2 definite-length block
("FPGA_PROGRAM #" + digit count + length + data + CR LF): the stream is cut by the block's
declared length, never at a line break inside the data. Writes go to the page pointer, which
"FPGA_RST_PAGE_PTR" resets; "FPGA_READ" answers the next page as "#2" + two-digit length +
data + CR LF (a 4-byte prefix and a 2-byte suffix) and moves the pointer on.

Switches: `refuse` maps a page number to how often its program command is refused ("1"), or
`refuse_all`; `corrupt_at` flips one stored byte; `pad_reads` answers every read with a full
16-byte page; `split_reads` sends each read reply in two segments; `silent` answers nothing.
Every command is recorded in `commands` (bytes, with their CR LF).
"""

from __future__ import annotations

import json
import types

from sim.tcp_device import SILENT, TcpDevice, split

PROGRAM = b"FPGA_PROGRAM #"


def _frame(self, link, data: bytes) -> list:
    link.buffer += data
    out = []
    while link.buffer:
        buf = link.buffer
        if buf.startswith(PROGRAM) or PROGRAM.startswith(buf):
            if len(buf) < len(PROGRAM) + 1:
                break
            digits = int(buf[len(PROGRAM) : len(PROGRAM) + 1])
            head = len(PROGRAM) + 1 + digits
            if len(buf) < head:
                break
            total = head + int(buf[len(PROGRAM) + 1 : head]) + 2
            if len(buf) < total:
                break
            out.append(buf[:total])
            link.buffer = buf[total:]
            continue
        cut = buf.find(b"\n")
        if cut < 0:
            break
        out.append(buf[: cut + 1])
        link.buffer = buf[cut + 1 :]
    return out


class FpgaDevice:
    def __init__(self, version="0.2.3.4", fpga_id="FPGA-7A35T", fw_ver="0.1.0.6", fe_info=None):
        self.version = version
        self.fpga_id = fpga_id
        self.fw_ver = fw_ver
        self.fe_info = fe_info if fe_info is not None else {"1": {"fpga_ver": "1.1.0.2"}}
        self.memory = bytearray()
        self.pointer = 0
        self.page_writes = 0
        self.refuse: dict = {}
        self.refuse_all = False
        self.corrupt_at = None
        self.pad_reads = False
        self.split_reads = False
        self.silent = False
        self.tcp = TcpDevice(handler=self._handle)
        self.tcp._frame = types.MethodType(_frame, self.tcp)
        self.tcp.start()
        self.host = self.tcp.host

    @property
    def commands(self):
        return self.tcp.commands

    def words(self):
        """The command words received, in order (program commands as "FPGA_PROGRAM")."""
        return [
            c.split(b" #")[0].strip().decode() if c.startswith(PROGRAM) else c.strip().decode()
            for c in self.commands
        ]

    def _handle(self, dev, command: bytes):
        if self.silent:
            return SILENT
        if command.startswith(PROGRAM):
            digits = int(command[len(PROGRAM) : len(PROGRAM) + 1])
            head = len(PROGRAM) + 1 + digits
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
        word = command.strip()
        if word == b"FPGA_READ":
            page = bytes(self.memory[self.pointer : self.pointer + 16])
            self.pointer += len(page)
            if self.pad_reads:
                page = page.ljust(16, b"\x00")
            reply = b"#2%02d" % len(page) + page + b"\r\n"
            return split(reply) if self.split_reads else reply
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

    def stop(self):
        self.tcp.stop()
