"""The power detector on a serial port: PD, with the names its module imports."""

import json  # noqa: F401 -- the module imports the standard JSON encoder

from quelvor._native.qrndev.powerprobe import PD  # noqa: F401 -- re-exported name
from quelvor.commonkit import RetType  # noqa: F401
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev.device import Device  # noqa: F401
from quelvor.qrndev.device import DevInitState as State  # noqa: F401
from quelvor.QRNPublic import DevInterface, RetCode  # noqa: F401

__all__ = ["PD"]
