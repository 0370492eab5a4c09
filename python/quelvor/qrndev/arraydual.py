"""The dual-polarisation beamformer box StrellDuo, its channel-set enumeration _TMode and the
module's status enumerations, maps and constants. Loading it loads the modules it takes names
from (the table below is the module's own namespace)."""

from quelvor._native.qrndev.arraydual import (  # noqa: F401 -- re-exported names
    _LO_STATUS,
    _MAX_BF_GAIN_DB,
    _MAX_BF_GAIN_STEP_PER_IC,
    _MAX_BF_GAIN_STEPS,
    _MAX_UD_GAIN_DB,
    _MAX_UD_GAIN_STEPS,
    _MIN_BF_GAIN_STEPS,
    _MIN_UD_GAIN_STEPS,
    _POL_MAP,
    _REF_SOURCE,
    _REF_STATUS,
    _RF_MODE_MAP,
    _SYNTHESIS_OFFSET,
    _SYS_STATUS,
    _TMODE_LOOKUP,
    StrellDuo,
    _BoxEntry,
    _check_FBS_support,
    _PolTRx2TMode,
    _TMode,
)
from quelvor.commonkit import VER, RetType  # noqa: F401 -- the names the module works with
from quelvor.commonkit import _RspType as RspType  # noqa: F401
from quelvor.qrndev.arraybase import _ICMode  # noqa: F401
from quelvor.qrndev.constants import (  # noqa: F401
    STRELLDUO_AZ_MAX_DEG,
    STRELLDUO_COM_GAIN_MIN_MAX_DB,
    STRELLDUO_EL_MAX_DEG,
    STRELLDUO_ELE_GAIN_MIN_MAX_DB,
    STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB,
    STRELLDUO_RF_FREQ_MAX_KHZ,
    STRELLDUO_RF_FREQ_MIN_KHZ,
)
from quelvor.qrndev.device import Device  # noqa: F401
from quelvor.qrndev.modules.steershapes import BeamMode  # noqa: F401
from quelvor.qrndev.quicksteer import (  # noqa: F401
    QuickSteer,
    StartEndEnum,
    _require_beam_pattern_setup,
)
from quelvor.qrndev.steerbank import SteerBank, StrellDuoSteerBank  # noqa: F401
from quelvor.QRNPublic import (  # noqa: F401
    DUT_SYSTEM_STATE,
    UD_PLO,
    AzElAngle,
    BFICConfig,
    BFICICConfig,
    CellRFMode,
    RetCode,
    RFMode,
    ThetaPhiAngle,
)
from quelvor.QRNPublic import POLAR_SYNTHESIS as POL_SYN  # noqa: F401
from quelvor.QRNPublic import POLARIZATION_TYPE as POL  # noqa: F401

__all__ = ["StrellDuo", "_TMode", "_PolTRx2TMode"]
