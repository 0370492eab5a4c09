"""The up/down-converter box Wendle, with every public name of freqshift."""

from quelvor._native.qrndev.freqcase import Wendle  # noqa: F401 -- re-exported name
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager  # noqa: F401
from quelvor.qrndev.freqshift import *  # noqa: F401,F403 -- every public name of the base
from quelvor.qrndev.freqshift import __all__ as _base_names

__all__ = ["Wendle", *_base_names]
