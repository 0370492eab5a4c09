"""The surface controller: RISController drives the controller box of a reconfigurable
intelligent surface (up to four modules on its ports 1 to 4); RISRdtool is its bench variant."""

# ruff: noqa: I001 -- the names are bound in the order the module's interface gives them
import importlib
import json
import struct
from typing import Optional, Union

from quelvor.commonkit import RetType, VER, _RspType as RspType
from quelvor.QRNPublic import RetCode, IPMode, RIS_Dir, RIS_ModuleConfig
from quelvor.qrndev.device import Device
from quelvor.qrndev import surfacemath as ris_cal
from quelvor._native.qrndev.surfacectl import (
    MAX_MEMORY_PATTERNS_INDEX,
    RISController,
    RISRdtool,
)

__all__ = ["MAX_MEMORY_PATTERNS_INDEX", "RISController", "RISRdtool"]
