"""The service module: FrontDesk, the object a script creates to reach the system.

Loading puts the package root on the module search path (as a path value) and imports what the
service needs; when one of those modules cannot be found the process ends with a message, the
stack trace and exit status -1 (255), after flushing both output streams so that nothing is
lost when they are pipes.
"""

import logging  # noqa: F401 -- the service's standard facilities
import logging.config  # noqa: F401
import os
import sys
import traceback
from pathlib import Path

root = Path(__file__).absolute().parent.parent
if Path(__file__).suffix != ".py":
    root = root.parent
if root not in sys.path:
    sys.path.insert(0, root)

try:
    # In this order: a missing module is reported by the first import that needs it.
    # isort: off
    from . import __version__
    from .linkhub import LinkHub, QRNWebCommService
    from .qrndev.device import Device, QRNDevType, getDevClassInfo
    from .QRNLogging import QRNLogging
    from .QRNPublic import DevInterface, RetCode, ScanFilter
    from .commonkit import RetType, ScanMode, _Utils

    # isort: on
except ModuleNotFoundError:
    print(
        "[FrontDesk] lib exist but some packages loading failed, please check pip install -r "
        "requirements.txt"
    )
    traceback.print_exc()
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(-1)

from quelvor._native.frontdesk import FrontDesk, _Forwarder  # noqa: E402, F401

__all__ = ["FrontDesk"]
