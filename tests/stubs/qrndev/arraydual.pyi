import enum

import quelvor.commonkit
import quelvor.qrndev.device
import quelvor.qrndev.steerbank


class _TMode(enum.IntEnum):
    """POLARIZATION and TRx mode enumeration."""

    __str__ = __repr__

    TX_A = 0

    TX_B = 1

    RX_A = 2

    RX_B = 3

class _SYS_STATUS(enum.IntEnum):
    """System status enumeration."""

    __str__ = __repr__

    SYS_NORMAL = 0

    SYS_ERROR = 17

class _LO_STATUS(enum.IntEnum):
    """LO status enumeration."""

    __str__ = __repr__

    LO_LOCKED = 0

    LO_UNLOCKED = 17

class _REF_STATUS(enum.IntEnum):
    """Reference status enumeration."""

    __str__ = __repr__

    REF_LOCKED_IN = 0

    REF_LOCKED_EXT = 1

    REF_UNLOCKED = 17

class _REF_SOURCE(enum.IntEnum):
    """Reference source enumeration."""

    __str__ = __repr__

    INTERNAL = 0

    EXTERNAL_10M = 1

    EXTERNAL_100M = 2

_MAX_UD_GAIN_DB: int = 30

_MAX_UD_GAIN_STEPS: int = 200

_MIN_UD_GAIN_STEPS: int = 80

_MAX_BF_GAIN_DB: int = 10

_MAX_BF_GAIN_STEPS: int = 13

_MIN_BF_GAIN_STEPS: int = 3

_MAX_BF_GAIN_STEP_PER_IC: int = 10

_TMODE_LOOKUP: dict = ...

_SYNTHESIS_OFFSET: dict = {2 : 0, 3 : 180, 4 : 90, 5 : 270}

_RF_MODE_MAP: dict = {'tx' : 0, 'rx' : 1}

_POL_MAP: dict = {'pol_1' : 0, 'pol_2' : 1}

def _PolTRx2TMode(pol: object | None, rf_mode: object | None) -> object:
    """
    The channel set (_TMode) of a polarisation (POL_1, POL_2) and an RF mode (TX, RX).
    """

class _BoxEntry:
    """An entry of the box's command table, called by its key."""

    def __call__(self, *args, **kwargs) -> quelvor.commonkit.RetType: ...

    @property
    def name(self) -> str: ...

class _check_FBS_support:
    """
    Runs the wrapped box operation only on firmware (1.0.0.2) and FPGA images (0.2.4.4) with fast beam steering; otherwise gives the failed check's result.
    """

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class StrellDuo(quelvor.qrndev.device.Device):
    """
    Dual-polarisation 8x8 beamformer box: two polarisations, two beamformer ICs per polarisation, a built-in up/down converter (kHz) and fast beam steering.
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def queryFWVer(self) -> quelvor.commonkit.RetType: ...

    def __getattr__(self, name: str) -> object: ...

    @staticmethod
    def _dB2Step(dB: object | None, ic: object | None) -> int: ...

    @staticmethod
    def _Deg2Step(deg: object | None) -> int: ...

    def _validate_not_external_control(self) -> quelvor.commonkit.RetType: ...

    @property
    def _fpga_support(self) -> bool: ...

    @property
    def _az_max(self) -> int: ...

    @property
    def _el_max(self) -> int: ...

    @property
    def _array_gain(self) -> float: ...

    @property
    def _element_pattern(self) -> float: ...

    @property
    def _rf_freq_max(self) -> int: ...

    @property
    def _rf_freq_min(self) -> int: ...

    @property
    def _if_freq_max(self) -> int: ...

    @property
    def _if_freq_min(self) -> int: ...

    @property
    def _lo_freq_max(self) -> int: ...

    @property
    def _lo_freq_min(self) -> int: ...

    @property
    def _slot(self) -> int: ...

    @property
    def _fw_ver(self) -> object: ...

    def getSysStatus(self) -> quelvor.commonkit.RetType: ...

    def setLoFreq(self, lo_freq: object | None = 21000000) -> quelvor.commonkit.RetType: ...

    def getLoFreq(self) -> quelvor.commonkit.RetType: ...

    def getLoStatus(self) -> quelvor.commonkit.RetType: ...

    def setRFFreq(self, rf_freq: object | None = 28000000) -> quelvor.commonkit.RetType: ...

    def getRFFreq(self) -> quelvor.commonkit.RetType: ...

    def setRefSource(self, source: object | None = 0) -> quelvor.commonkit.RetType: ...

    def getRefSource(self) -> quelvor.commonkit.RetType: ...

    def getUdRange(self) -> quelvor.commonkit.RetType: ...

    def setUdGain(self, polar: object | None, rf_mode: object | None, gain_db: object | None) -> quelvor.commonkit.RetType: ...

    def checkHarmonic(self, lo_freq: object | None, if_freq: object | None, bandwidth: object | None) -> quelvor.commonkit.RetType: ...

    def _setAzElBeam(self, tmode: object | None, azimuth: object | None, elevation: object | None, gain_db: object | None, offset: object | None = None) -> quelvor.commonkit.RetType: ...

    def _setThetaPhiBeam(self, tmode: object | None, theta: object | None, phi: object | None, gain_db: object | None, offset: object | None = None) -> quelvor.commonkit.RetType: ...

    def setRFMode(self, rf_mode: object | None) -> quelvor.commonkit.RetType: ...

    def getRFMode(self) -> quelvor.commonkit.RetType: ...

    def setBeamAngle(self, polar: object | None, rf_mode: object | None, angle: object | None, gain_db: object | None = 0.0) -> quelvor.commonkit.RetType: ...

    def setBficConfig(self, config: object | None) -> object: ...

    def setAllBficEnable(self, polar: object | None, rf_mode: object | None, enable: object | None) -> quelvor.commonkit.RetType: ...

    def getAntEleEirpList(self, tmode: object | None) -> quelvor.commonkit.RetType: ...

    def getBficPdetList(self, tmode: object | None) -> quelvor.commonkit.RetType: ...

    def getBeamAngle(self, polar: object | None, rf_mode: object | None) -> quelvor.commonkit.RetType: ...

    def estimateEIRP(self, polar: object | None) -> quelvor.commonkit.RetType: ...

    def _create_beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def _beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def external_control_enabled(self) -> bool: ...

    @external_control_enabled.setter
    def external_control_enabled(self, value: object | None) -> None: ...

    def _fbs_cmd_dict(self) -> object: ...

    def getFastParallelMode(self) -> quelvor.commonkit.RetType: ...

    def setFastParallelMode(self, toEnable: object | None, fbs_mode: object | None = ...) -> quelvor.commonkit.RetType: ...

    def eraseFastBeamConfig(self) -> quelvor.commonkit.RetType: ...

    def getFastBeamGain(self, rf_mode: object | None, beam_id: object | None) -> object: ...

    def getFastBeamPattern(self, beam_id: object | None) -> object: ...

    def setFastBeamGain(self, rf_mode: object | None, beam_id: object | None, enable: object | None, com_gain: object | None = 0, ele_gain: object | None = 0) -> object: ...

    def setFastBeamPatternThetaPhi(self, beam_id: object | None, rf_freq: object | None, theta: object | None, phi: object | None) -> object: ...

    def setFastBeamPatternAzEl(self, beam_id: object | None, rf_freq: object | None, azimuth: object | None, elevation: object | None) -> object: ...

    def _syncFastBeamPattern(self) -> quelvor.commonkit.RetType: ...

    def _syncFastBeamGain(self) -> quelvor.commonkit.RetType: ...

    def syncFastBeamConfig(self) -> object: ...

    def _setFastBeamPattern(self, fbs_id: object | None, fbs_cfg: object | None) -> quelvor.commonkit.RetType: ...

    def _setFastBeamGainForMode(self, rf_mode: object | None, key: object | None, data: object | None) -> quelvor.commonkit.RetType: ...

    def setFastBeamConfig(self, data: object | None) -> object: ...

    def _convert_azel_to_thetaphi(self, azimuth: object | None, elevation: object | None) -> tuple: ...

    def _convert_thetaphi_to_azel(self, theta: object | None, phi: object | None) -> tuple: ...

    def _get_max_theta_at_phi(self, az_max: object | None, el_max: object | None, phi: object | None) -> float: ...

    def queryFPGAVer(self) -> quelvor.commonkit.RetType: ...

    def checkFPGAVersion(self, check_version: quelvor.commonkit.VER) -> quelvor.commonkit.RetType: ...

    class _check_FBS_support:
        """
        Runs the wrapped box operation only on firmware (1.0.0.2) and FPGA images (0.2.4.4) with fast beam steering; otherwise gives the failed check's result.
        """

        def __init__(self, func: object | None) -> None: ...

        def __call__(self, *args, **kwargs) -> object: ...

        def __get__(self, obj: object | None, owner: object | None = None) -> object: ...
