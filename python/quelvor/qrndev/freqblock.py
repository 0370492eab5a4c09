"""The small up/down-converter box Sorvu, with every public name of freqshift."""

from quelvor._native.qrndev.freqblock import Sorvu  # noqa: F401 -- re-exported name
from quelvor.qrndev.freqshift import *  # noqa: F401,F403 -- every public name of the base
from quelvor.qrndev.freqshift import __all__ as _base_names
from quelvor.QRNPublic import UD_LO_CONFIG, UD_SN_TYPE  # noqa: F401

__all__ = ["Sorvu", *_base_names]
