import enum

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.qrndev.steerbank


class StartEndEnum(enum.IntEnum):
    """Enum for start and end states."""

    __str__ = __repr__

    OTHER = 0

    START = 1

    END = 2

    START_END = 3

class _AbstractOperation:
    """
    An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.
    """

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _MixinOperation:
    """An operation of the fast-beam mix-in."""

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _require_beam_pattern_setup:
    """
    Brackets a device operation with the device's pattern-storage commands: storage enable "1", erase, the operation, then storage enable "0" and apply in every case.
    """

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class _FbsCmdDict:
    """The fast-beam entries of the command table, as a new map."""

    def __call__(self, arg: object, /) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class QuickSteer:
    """Abstract base class for managing fast beam operations."""

    external_control_enabled: bool = False

    _beam_pattern_mgr: None = None

    def _create_beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    def getFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode, beam_id: int) -> quelvor.commonkit.RetType:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    def getFastBeamPattern(self, beam_id: int) -> quelvor.commonkit.RetType:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    def setFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode, beam_id: int, enable: bool, com_gain: int = 0, ele_gain: int = 0) -> quelvor.commonkit.RetType:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> quelvor.commonkit.RetType:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) -> quelvor.commonkit.RetType:
        'An operation each fast-beam device class supplies (the dual-polarisation box: StrellDuo); called on the mix-in itself it raises NotImplementedError.'

    _fbs_cmd_dict: _FbsCmdDict = ...

    @property
    def beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank:
        """
        The device's pattern store, made by _create_beam_pattern_mgr on the first read and the same store from then on.
        """

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        'Whether fast parallel mode is on (the entry _getExtCtrl). RetData (OK): a truth value. A failed entry gives its result as it is.'

    def setFastParallelMode(self, toEnable: bool, fbs_mode: quelvor.QRNPublic.FBSMode | int = quelvor.QRNPublic.FBSMode.FULL_GAIN_PHASE) -> quelvor.commonkit.RetType:
        'Switches fast parallel mode on or off (toEnable by its truth value) in a fast-beam-steering mode (the entry _setExtCtrl); on success external_control_enabled follows. Returns OK; a failed entry gives its result as it is.'

    def eraseFastBeamConfig(self) -> quelvor.commonkit.RetType:
        "Erases the fast-beam configuration stored on the device (the pattern-storage sequence around nothing). Returns OK, or the failing step's result."

    def syncFastBeamConfig(self) -> quelvor.commonkit.RetType:
        "The mix-in's own upload: the device reboots (the entry _reboot) inside the pattern-storage sequence. Returns the reboot's result, or the failing step's."

    @classmethod
    def __init_subclass__(cls, /, **kwargs) -> None: ...

    __abstractmethods__: frozenset = ...

# Names the module takes from other modules.
import quelvor.commonkit
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.qrndev.steerbank import SteerBank as SteerBank
from quelvor.QRNPublic import FBSMode as FBSMode
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import RFMode as RFMode
