"""FPGA programming of the surface controller: FpgaTool over the controller's command link.

Loading the module sets up the tool logging (level INFO on standard output, unless the process
already configured logging) and binds the module's constants and its settings: the image key,
and the time limit of a whole programming run. An image file larger than 256 MiB is refused by
the file checks before it is read.
"""

import hashlib  # noqa: F401 -- the standard facilities the module offers by name
import hmac  # noqa: F401
import json  # noqa: F401
import logging
import sys
import time  # noqa: F401
from pathlib import Path  # noqa: F401
from struct import unpack  # noqa: F401

from ._native.QRNLogging import _ToolFormatter
from .commonkit import VER, RetType  # noqa: F401 -- names of the module
from .commonkit import _RspType as RspType  # noqa: F401
from .QRNPublic import RetCode  # noqa: F401

# The tool's handler writes a script's own records as logging's basic set-up writes them, and
# the package's records in the package's log form: a control character in them (a device's
# reply in a serial number, say) is written as its backslash escape.
_tool_handler = logging.StreamHandler(sys.stdout)
_tool_handler.setFormatter(_ToolFormatter("%(asctime)s - %(name)s [%(levelname)s] %(message)s"))
logging.basicConfig(level=logging.INFO, handlers=[_tool_handler])
del _tool_handler, _ToolFormatter
logger = logging.getLogger("FPGA")

from quelvor._native import gateload as _native  # noqa: E402

_RECV_SIZE = _native._RECV_SIZE
_FPGA_FW_VER_MIN = _native._FPGA_FW_VER_MIN
_FPGA_VER_MIN_DEV28 = _native._FPGA_VER_MIN_DEV28
_FPGA_VER_MIN_DEV32 = _native._FPGA_VER_MIN_DEV32
_DEVICE_WHITELIST = _native._DEVICE_WHITELIST
# Seconds a whole programming run (erase, writes, read-back, closing commands) may take; a run
# that reaches it stops, and processFpgaUpdate's result says so.
_FPGA_PROGRAM_TIME_LIMIT = _native._FPGA_PROGRAM_TIME_LIMIT
# The 8-digit key of the image containers, shared with quelvor.fwflash: a setting, from the
# environment or its default.
_IMAGE_KEY_BASE = _native._IMAGE_KEY_BASE

FpgaTool = _native.FpgaTool

__all__ = ["FpgaTool"]
