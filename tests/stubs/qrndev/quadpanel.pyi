import enum
import functools

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.arraybase
import quelvor.qrndev.arraycard


class _OPType(enum.Enum):
    """A beam operation by RF mode and plane."""

    TX_HORIZON = 0

    TX_VERTICAL = 1

    RX_HORIZON = 2

    RX_VERTICAL = 3

class Slots(enum.Flag):
    """The slot"""

    _boundary_: enum.FlagBoundary = enum.FlagBoundary.STRICT

    _flag_mask_: int = 15

    _singles_mask_: int = 15

    _all_bits_: int = 31

    _inverted_: None = None

    NO_SET = 0

    SLOT_1 = 1

    SLOT_2 = 2

    SLOT_3 = 4

    SLOT_4 = 8

    ALL = 15

class _STAT(enum.Enum):
    """Parts of the operating status."""

    __str__: functools.partialmethod = ...

    PRODUCT_ID = 0

    PRODUCT_VER = 1

    PDET = 2

    TEMPERATURE = 3

    POWER = 4

class QuinselCell(quelvor.qrndev.arraybase.Strell):
    """Multi-panel beamformer cell: two polarisations, four channels each."""

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def getRFMode(self) -> quelvor.commonkit.RetType: ...

    def _getICRFMode(self, mode: object | None = None, slot_bit: object | None = None) -> object: ...

    def _getABValue(self, pol: object | None) -> int: ...

    def _constructDefaultAAKit(self) -> quelvor.commonkit.RetType: ...

    def getOperatingConfig(self, mode: object | None) -> quelvor.commonkit.RetType: ...

    def getOperatingStatus(self) -> quelvor.commonkit.RetType: ...

    def switchChannel(self, channel: object | None = 0, disable: object | None = False, polar: object | None = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType: ...

    def setIcComGain(self, polar: object | None, board: object | None, common_gain: object | None) -> quelvor.commonkit.RetType: ...

    def setAllGainPhase(self, polar: object | None, common_gain: object | None = None, gain_db: object | None = None, phase_deg: object | None = None, applySetting: object | None = True) -> quelvor.commonkit.RetType: ...

    def _setPolarSynthesis(self, delta_phase: object | None) -> quelvor.commonkit.RetType: ...

    def _getPolarSynthesis(self) -> quelvor.commonkit.RetType: ...

    def _getPolarSynthesisName(self) -> quelvor.commonkit.RetType: ...

    def _setDeviceControl(self, mode: object | None, beamID: object | None = 0, refConfigList: object | None = None) -> quelvor.commonkit.RetType: ...

    @property
    def _delta_polar_phase(self) -> object: ...

    @_delta_polar_phase.setter
    def _delta_polar_phase(self, arg: object, /) -> None: ...

    @property
    def _TC_config_defalut(self) -> object: ...

    @_TC_config_defalut.setter
    def _TC_config_defalut(self, arg: object, /) -> None: ...

class QuinselCellEvb(QuinselCell):
    """EVB: 2x2 28GHz"""

class QuinselCellElite(QuinselCell):
    """Elite cell: a 32x32 panel at 29.5 GHz that steers beams itself."""

    setLOFreq = _variant_method_setLOFreq

    setFastParallelMode = _variant_method_setFastParallelMode

    getFastParallelMode = _variant_method_getFastParallelMode

    getOperatingConfig = _variant_method_getOperatingConfig

    switchChannel = _variant_method_switchChannel

    setPwrIC = _variant_method_setPwrIC

    setBeamAngle = _variant_method_setBeamAngle

class QuinselCellXelt(QuinselCell):
    """Slot cell: one, two or four slots of 16 x 16 elements."""

    setLOFreq = _variant_method_setLOFreq

    setFastParallelMode = _variant_method_setFastParallelMode

    getFastParallelMode = _variant_method_getFastParallelMode

    getOperatingConfig = _variant_method_getOperatingConfig

    _convertDictToList = _variant_method__convertDictToList

    _initBF = _variant_method__initBF

    getInitStatus = _variant_method_getInitStatus

    getRFMode = _variant_method_getRFMode

    setRFMode = _variant_method_setRFMode

    getFrequencyList = _variant_method_getFrequencyList

    setOperatingFreq = _variant_method_setOperatingFreq

    getCaliTable = _variant_method_getCaliTable

    setBeamAngle = _variant_method_setBeamAngle

    setFlexibleBeam = _variant_method_setFlexibleBeam

    _setBeamBase = _variant_method__setBeamBase

    setAmpAttenuation = _variant_method_setAmpAttenuation

    setUdAttenuation = _variant_method_setUdAttenuation

    disableSlot = _variant_method_disableSlot

    getUDState = _variant_method_getUDState

    getRefConfig = _variant_method_getRefConfig

    _setRefConfig = _variant_method__setRefConfig

    setRefSource = _variant_method_setRefSource

    @property
    @staticmethod
    def _supported_freq(arg: QuinselCell, /) -> object: ...

    @property
    @staticmethod
    def _cali_tbl(arg: QuinselCell, /) -> object: ...

    switchChannel: quelvor.qrndev.arraycard.disabled_method = ...

    setIcComGain: quelvor.qrndev.arraycard.disabled_method = ...

    setChannelGainPhase: quelvor.qrndev.arraycard.disabled_method = ...

    setIcChannelGain: quelvor.qrndev.arraycard.disabled_method = ...
