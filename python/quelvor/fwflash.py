"""Firmware update of LAN devices: FwFlash, the host firewall query and the command-line updater.

Loading the module puts the package root on the module search path, sets up the tool logging
(level INFO on standard output, unless the process already configured logging) and binds the
names of the module; run as a program (python -m quelvor.fwflash) it is the updater. An image
file larger than 256 MiB is refused before it is read, as an image fetched by URL is; a whole
TFTP upload is bounded by the setting _TFTP_UPLOAD_TIME_LIMIT.
"""

import hashlib  # noqa: F401 -- the standard facilities the module offers by name
import hmac  # noqa: F401
import io  # noqa: F401
import json  # noqa: F401
import logging
import os
import platform  # noqa: F401
import re  # noqa: F401
import subprocess  # noqa: F401
import sys
import time  # noqa: F401
import traceback
from enum import Enum, auto  # noqa: F401
from pathlib import Path  # noqa: F401
from struct import pack, unpack  # noqa: F401
from urllib.parse import urlparse  # noqa: F401

_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__))).replace("\\", "/")
if _root not in sys.path:
    sys.path.insert(0, _root)

try:
    from .commonkit import VER, RetCode, RetType  # noqa: F401 -- names of the module
    from .commonkit import _RspType as RspType  # noqa: F401
    from .linkhub import LinkHub, _TCPConn  # noqa: F401
    from .QRNPublic import DevInterface  # noqa: F401
except Exception:
    traceback.print_exc()
    os._exit(-1)

from ._native.QRNLogging import _ToolFormatter  # noqa: E402

# The tool's handler writes a script's own records as logging's basic set-up writes them, and
# the package's records in the package's log form: a control character in them (a device's
# reply in a serial number, say) is written as its backslash escape.
_tool_handler = logging.StreamHandler(sys.stdout)
_tool_handler.setFormatter(_ToolFormatter("%(asctime)s - %(name)s [%(levelname)s] %(message)s"))
logging.basicConfig(level=logging.INFO, handlers=[_tool_handler])
del _tool_handler, _ToolFormatter
logger = logging.getLogger("DFU")

from quelvor._native import fwflash as _native  # noqa: E402

__parseScanedResult = getattr(_native, "__parseScanedResult")
__findTargetDevice = getattr(_native, "__findTargetDevice")
__get_linux_distribution = getattr(_native, "__get_linux_distribution")
getCurrentFirewall = _native.getCurrentFirewall
_DFU_TYPE = _native._DFU_TYPE
_DFU_HEADER = _native._DFU_HEADER
_DFUH = _native._DFUH
# The 8-digit key of the image containers: a setting, from the environment or its default.
_IMAGE_KEY_BASE = _native._IMAGE_KEY_BASE
# Seconds a whole TFTP upload may take (the TFTP time-out bounds the wait for each block).
_TFTP_UPLOAD_TIME_LIMIT = _native._TFTP_UPLOAD_TIME_LIMIT

__all__ = ["FwFlash", "getCurrentFirewall"]

FwFlash = _native.FwFlash
__postDFUCheck = getattr(_native, "__postDFUCheck")

if __name__ == "__main__":
    sys.exit(_native.main(sys.argv))
