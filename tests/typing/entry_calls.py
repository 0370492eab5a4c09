"""Calls of a device's command entries by name as a script writes them, type-checked with
`mypy --strict` against the package's stubs by the test command (not run): the entry's argument
by position, its settling time by name. The same script with two arguments for an entry (made
from it by the test command) must be rejected."""

from quelvor.commonkit import RetType
from quelvor.qrndev.powerprobe import PD


def entries(dev: PD) -> list[RetType]:
    return [
        dev.initPdDev(),
        dev.initPdDev(user_delay=0.5),
        dev.initPdDev("7", user_delay=0),
        dev.initPdDev("7"),
    ]
