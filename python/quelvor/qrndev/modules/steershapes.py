"""The records of the fast-beam tables of the dual-polarisation box: phase beams of fast beam
steering (StrellDuoFBSPattern), gain entries of time-division beam switching
(StrellDuoTDBSPattern), their protocol BasePattern and the direction form BeamMode."""

from quelvor._native.qrndev.modules.steershapes import (  # noqa: F401 -- re-exported names
    BasePattern,
    BeamMode,
    StrellDuoFBSPattern,
    StrellDuoTDBSPattern,
)
from quelvor.qrndev.constants import (  # noqa: F401 -- the limits the records check
    PHI_MAX_DEG,
    STRELLDUO_AZ_MAX_DEG,
    STRELLDUO_COM_GAIN_MIN_MAX_DB,
    STRELLDUO_EL_MAX_DEG,
    STRELLDUO_ELE_GAIN_MIN_MAX_DB,
    STRELLDUO_RF_FREQ_MAX_KHZ,
    STRELLDUO_RF_FREQ_MIN_KHZ,
    STRELLDUO_THETA_MAX_DEG,
)
from quelvor.QRNPublic import AzElAngle, ThetaPhiAngle  # noqa: F401

__all__ = ["BeamMode", "BasePattern", "StrellDuoFBSPattern", "StrellDuoTDBSPattern"]
