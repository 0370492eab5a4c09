"""Pauses as a script gives them, type-checked with `mypy --strict` against the package's stubs
by the test command (not run): numpy scalars, `Decimal` and `Fraction` for the TCP and serial
links' sendCmd, the link service's sendDevice and a command entry's user_delay, all of which
the library reads by their value; a numpy integer for setToDFUMode's reboot time, which is
slept as time.sleep takes a length. The same script with a text for a pause (made from it by
the test command) must be rejected."""

from decimal import Decimal
from fractions import Fraction

import numpy as np
from quelvor.commonkit import VER, RetType, _RspType
from quelvor.fwflash import FwFlash
from quelvor.linkhub import LinkHub, _ComPortConn, _TCPConn
from quelvor.qrndev.powerprobe import PD


def link_pauses(tcp: _TCPConn, serial: _ComPortConn, hub: LinkHub) -> list[RetType]:
    return [
        tcp.sendCmd("ID?\r\n", _RspType.RSP_STRING, np.float32(0.01)),
        tcp.sendCmd(["A\r\n", "B\r\n"], _RspType.RSP_STRING, user_delay=Decimal("0.01")),
        tcp.sendCmd(b"ID?\r\n", _RspType.RSP_LIST, np.float64(0.01)),
        serial.sendCmd("ID?\n", _RspType.RSP_INT, Fraction(1, 100)),
        serial.sendCmd("ID?\n", user_delay=np.float16(0.01)),
        hub.sendDevice("SN1", "ID?\r\n", _RspType.RSP_STRING, np.uint8(0)),
        hub.sendDevice("SN1", "ID?\r\n", _RspType.RSP_STRING, Decimal("0.01")),
    ]


def entry_pauses(dev: PD) -> list[RetType]:
    return [
        dev.initPdDev(user_delay=np.float32(0.5)),
        dev.initPdDev("7", user_delay=Fraction(1, 2)),
        dev.initPdDev(user_delay=Decimal("0.5")),
    ]


def reboot_waits(fw: FwFlash) -> list[VER | str | None]:
    return [
        fw.setToDFUMode(["QUERY_FW_VERSION \n\r"], np.int64(8)),
        fw.setToDFUMode([], reboot_time=0.5),
    ]
