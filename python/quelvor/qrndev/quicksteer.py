"""The fast-beam mix-in: QuickSteer, the set-up wrapper _require_beam_pattern_setup and
StartEndEnum."""

from quelvor._native.qrndev.quicksteer import (  # noqa: F401 -- re-exported names
    QuickSteer,
    StartEndEnum,
    _AbstractOperation,
    _FbsCmdDict,
    _MixinOperation,
    _require_beam_pattern_setup,
)
from quelvor.commonkit import RetType  # noqa: F401 -- the names the module works with
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev.steerbank import SteerBank  # noqa: F401
from quelvor.QRNPublic import FBSMode, RetCode, RFMode  # noqa: F401

__all__ = ["QuickSteer", "StartEndEnum", "_require_beam_pattern_setup"]
