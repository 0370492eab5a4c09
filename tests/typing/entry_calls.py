"""Calls of a device's command entries by name as a script writes them, type-checked with
`mypy --strict` against the package's stubs by the test command (not run): the entry's argument
by position, its settling time by name; the dual-polarisation box's entries, which take a text or
an integer. The same script with two arguments for an entry, and with a float for a box entry
(each made from it by the test command), must be rejected."""

from quelvor.commonkit import RetType
from quelvor.qrndev.arraydual import StrellDuo
from quelvor.qrndev.powerprobe import PD


def entries(dev: PD) -> list[RetType]:
    return [
        dev.initPdDev(),
        dev.initPdDev(user_delay=0.5),
        dev.initPdDev("7", user_delay=0),
        dev.initPdDev("7"),
    ]


def box_entries(d: StrellDuo) -> list[RetType]:
    return [
        d._getExtCtrl(),
        d._getExtCtrl("7"),
        d._getExtCtrl(7),
        d._getExtCtrl(user_delay=0.5),
        d._getExtCtrl(None, user_delay=1),
    ]
