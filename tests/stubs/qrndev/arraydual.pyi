import enum
import typing
from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.device
import quelvor.qrndev.quicksteer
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

    def __call__(self, value: str | int | None = None, /, *, user_delay: float | typing.SupportsFloat = 0) -> quelvor.commonkit.RetType: ...

    @property
    def name(self) -> str: ...

class _check_FBS_support:
    """
    Runs the wrapped box operation only on firmware (1.0.0.2) and FPGA images (0.2.4.4) with fast beam steering; otherwise gives the failed check's result.
    """

    def __init__(self, func: object | None) -> None: ...

    def __call__(self, /, *args, **kwargs) -> object: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

class StrellDuo(quelvor.qrndev.device.Device, quelvor.qrndev.quicksteer.QuickSteer):
    """
    Dual-polarisation 8x8 beamformer box: two polarisations, two beamformer ICs per polarisation, a built-in up/down converter (kHz) and fast beam steering.
    """

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

    def queryFWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the device for its firmware version and keeps it for the version checks. RetData (OK): the version text. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when a device on a TCP link does not answer, ERROR_SEND_CMD when the command is rejected, its reply cannot be read or a serial or USB transfer fails.
        """

    def __getattr__(self, name: str, /) -> _BoxEntry: ...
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

    def getSysStatus(self) -> quelvor.commonkit.RetType:
        """
        Reads the box's system state. RetData (OK): the DUT_SYSTEM_STATE member (web mode: {"status": name}); ERROR for an unknown value. A failed exchange gives the link's result as it is.
        """

    def setLoFreq(self, lo_freq: int = 21000000) -> quelvor.commonkit.RetType:
        """
        Sets the local-oscillator frequency in kHz (within the box's LO range, 16000000 to 25000000). Returns OK (RetData: the box's reply text, "0" when it took the frequency; getLoFreq reads the frequency back), or ERROR_UD_FREQ outside the range (nothing is sent). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def getLoFreq(self) -> quelvor.commonkit.RetType:
        """
        Reads the local-oscillator frequency. RetData (OK): the reply text (kHz). A failed exchange gives the link's result as it is.
        """

    def getLoStatus(self) -> quelvor.commonkit.RetType:
        """
        Reads the local oscillator's lock state. RetData (OK): the UD_PLO member; ERROR for a value that names no state. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def setRFFreq(self, rf_freq: int = 28000000) -> quelvor.commonkit.RetType:
        """
        Sets the RF frequency in kHz (the whole part is sent; 26000000 to 29000000). Returns OK (RetData: the box's reply text, "0" when it took the frequency; getRFFreq reads the frequency back), or ERROR_UD_FREQ outside the range (nothing is sent). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def getRFFreq(self) -> quelvor.commonkit.RetType:
        """
        Reads the RF frequency. RetData (OK): the reply text (kHz). A failed exchange gives the link's result as it is.
        """

    def setRefSource(self, source: int = 0) -> quelvor.commonkit.RetType:
        """
        Selects the reference-clock source (0, 1 or 2). Returns OK (RetData: the box's reply text, "0" when it took the source), or ERROR_INVALID_PARAMETER for another value. A failed exchange gives the link's result as it is.
        """

    def getRefSource(self) -> quelvor.commonkit.RetType:
        """
        Reads the reference-clock source and its lock state. RetData (OK): {"source": name, "status": name}. A failed exchange gives the link's result as it is.
        """

    def getUdRange(self) -> quelvor.commonkit.RetType:
        """
        The frequency ranges of the converter. RetData (OK): the IF and LO ranges (kHz) of the box's firmware.
        """

    def setUdGain(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: quelvor.QRNPublic.CellRFMode | int, gain_db: float) -> quelvor.commonkit.RetType:
        """
        Sets the up/down-converter gain (dB) of one polarisation in an RF mode. Returns OK, or ERROR_INVALID_PARAMETER for values out of range; ERROR when the command fails (the message gives the link's code).
        """

    def checkHarmonic(self, lo_freq: int, if_freq: int, bandwidth: int) -> quelvor.commonkit.RetType:
        """
        Whether an IF band (if_freq and bandwidth, kHz) meets a harmonic of the LO (lo_freq, kHz). RetData (OK): True when it does (the message names the window), else False.
        """

    def _setAzElBeam(self, tmode: object | None, azimuth: object | None, elevation: object | None, gain_db: object | None, offset: object | None = None) -> quelvor.commonkit.RetType: ...

    def _setThetaPhiBeam(self, tmode: object | None, theta: object | None, phi: object | None, gain_db: object | None, offset: object | None = None) -> quelvor.commonkit.RetType: ...

    def setRFMode(self, rf_mode: quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType:
        """
        Switches the box to an RF mode (CellRFMode member or value: STANDBY, TX, RX). Returns OK (RetData: the box's reply text, "0" when it took the mode; getRFMode reads the mode back), or ERROR_INVALID_PARAMETER ("Invalid RF mode value: N.") for another value (nothing is sent). A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def getRFMode(self) -> quelvor.commonkit.RetType:
        """
        Reads the RF mode. RetData (OK): the CellRFMode member (web mode: {"mode": name}). A failed exchange gives the link's result as it is.
        """

    def setBeamAngle(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: quelvor.QRNPublic.CellRFMode | int, angle: quelvor.QRNPublic.AzElAngle | quelvor.QRNPublic.ThetaPhiAngle, gain_db: float = 0.0) -> quelvor.commonkit.RetType:
        """
        Steers the beam of one polarisation in an RF mode: angle as AzElAngle (azimuth, elevation) or ThetaPhiAngle (theta, phi) in degrees, gain_db in dB (0 to 40, shared between the converter and the beamformer ICs). The box steers theta from 0 (never negative) to at most 60 at phi 0, less at other phi (azimuth within -60 to 60, elevation within -30 to 30). Returns OK (RetData: the box's reply text, "0" when it took the beam; getBeamAngle reads the direction back); ERROR_INVALID_PARAMETER for a polarisation, an RF mode other than TX or RX, a gain out of range or an angle of another type (nothing is sent); ERROR_BF_BEAM for a direction beyond the box's steering range; ERROR_METHOD_NOT_SUPPORT while external control is on (setFastParallelMode); ERROR ("Failed to set UD gain: ...") when the converter gain command fails. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def setBficConfig(self, config: quelvor.QRNPublic.BFICConfig | dict[str, Any]) -> quelvor.commonkit.RetType:
        """
        Writes raw beamformer-IC configurations (per RF mode and polarisation: element switches, a common gain and per-element gains in dB and phases in degrees), one command per IC, stopping at the first failure; each list goes out with as many fields as it holds (an empty one with none). Returns OK, or ERROR_INVALID_PARAMETER ("Invalid config format"; lists of unequal length, a negative gain, an IC key that is no integer). A failed exchange gives the link's result as it is.
        """

    def setAllBficEnable(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: quelvor.QRNPublic.CellRFMode | int, enable: bool) -> quelvor.commonkit.RetType:
        """
        Switches all beams of one polarisation in an RF mode on or off (enable by its truth value). Returns OK. A failed exchange gives the link's result as it is.
        """

    def getAntEleEirpList(self, tmode: _TMode) -> quelvor.commonkit.RetType:
        """
        Reads the power detected at each antenna element of a channel set. RetData (OK): list of values; WARNING_BF_PDET_LOW, _HIGH or _UNKNOWN for a detector status reply; ERROR when the reading fails (the message gives the link's code).
        """

    def getBficPdetList(self, tmode: _TMode) -> quelvor.commonkit.RetType:
        """
        Reads the power detected at each beam of the channel set's ICs. RetData (OK): list of values; WARNING_BF_PDET_LOW, _HIGH or _UNKNOWN for a detector status reply; ERROR when the reading fails (the message gives the link's code).
        """

    def getBeamAngle(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int, rf_mode: quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType:
        """
        Reads the direction a polarisation is steered to in an RF mode. RetData (OK): an AzElAngle (degrees) of absolute values: both fields are never negative, and a beam steered to azimuth -10 reads back as azimuth 10. polar: POL_1 or POL_2 (another polarisation raises ValueError; through FrontDesk: ERROR). ERROR_BF_PHASE when the direction cannot be read (the message gives the link's code); ERROR_METHOD_NOT_SUPPORT while external control is on.
        """

    def estimateEIRP(self, polar: quelvor.QRNPublic.POLARIZATION_TYPE | int) -> quelvor.commonkit.RetType:
        """
        Estimates the EIRP of a polarisation from the detected powers. RetData (OK): the estimate in dBm. ERROR_INVALID_PARAMETER for a polarisation other than POL_1 or POL_2; ERROR_BF_STATE outside TX mode; ERROR_METHOD_NOT_SUPPORT while external control is on; ERROR when the RF mode or the detected powers cannot be read, ERROR_UD_FREQ when the LO frequency cannot be read (the message gives the link's code); WARNING_BF_PDET_LOW, WARNING_BF_PDET_HIGH or WARNING_BF_PDET_UNKNOWN when the detector reports its status instead of powers.
        """

    def _create_beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def _beam_pattern_mgr(self) -> quelvor.qrndev.steerbank.SteerBank: ...

    @property
    def external_control_enabled(self) -> bool: ...

    @external_control_enabled.setter
    def external_control_enabled(self, value: bool, /) -> None: ...

    def _fbs_cmd_dict(self) -> object: ...

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """
        Whether fast parallel mode is on. RetData (OK): a truth value. A failed exchange gives the link's result as it is.
        """

    def setFastParallelMode(self, toEnable: bool, fbs_mode: quelvor.QRNPublic.FBSMode | int = quelvor.QRNPublic.FBSMode.FULL_GAIN_PHASE) -> quelvor.commonkit.RetType:
        """
        Switches fast parallel mode on or off (toEnable by its truth value) in a fast-beam-steering mode (an FBSMode member or any integer the box knows). Returns OK. A failed exchange gives the link's result as it is.
        """

    def eraseFastBeamConfig(self) -> quelvor.commonkit.RetType:
        """
        Erases the fast-beam configuration stored on the box. Returns OK, or the failing step's result.
        """

    def getFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode | int, beam_id: int) -> quelvor.commonkit.RetType:
        """
        A fast-beam gain record of the host copy (RFMode member or value; beam_id from 0). RetData (OK): the StrellDuoTDBSPattern record; ERROR_BF_GAIN for a wrong id.
        """

    def getFastBeamPattern(self, beam_id: int) -> quelvor.commonkit.RetType:
        """
        A fast-beam pattern record of the host copy (beam_id from 0). RetData (OK): the StrellDuoFBSPattern record; ERROR_BF_BEAM for a wrong id. ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4 (as every fast-beam operation).
        """

    def setFastBeamGain(self, rf_mode: quelvor.QRNPublic.RFMode | int, beam_id: int, enable: bool, com_gain: int = 0, ele_gain: int = 0) -> quelvor.commonkit.RetType:
        """
        Sets a fast-beam gain record of the host copy: enable, common and element gain in whole dB (a fraction is dropped: 2.7 sets 2); the record keeps the common gain as a real number (2 reads back as 2.0) and the element gain as an integer. syncFastBeamConfig uploads it. Returns OK; ERROR_BF_GAIN for a wrong id or gain; ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4. rf_mode: an RFMode member or its value (CellRFMode.TX counts as 0); an integer that names no RFMode raises ValueError, an unhashable value TypeError (through FrontDesk: ERROR); any other value keys a gain table of its own, which no upload sends.
        """

    def setFastBeamPatternThetaPhi(self, beam_id: int, rf_freq: float, theta: float, phi: float) -> quelvor.commonkit.RetType:
        """
        Sets a fast-beam pattern record of the host copy: rf_freq in kHz, theta and phi in degrees. Returns OK; ERROR_BF_BEAM for an id, a frequency or an angle out of range; ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4.
        """

    def setFastBeamPatternAzEl(self, beam_id: int, rf_freq: float, azimuth: float, elevation: float) -> quelvor.commonkit.RetType:
        """
        Sets a fast-beam pattern record of the host copy: rf_freq in kHz, azimuth and elevation in degrees. Returns OK, or ERROR_BF_BEAM for a wrong id.
        """

    def _syncFastBeamPattern(self) -> quelvor.commonkit.RetType: ...

    def _syncFastBeamGain(self) -> quelvor.commonkit.RetType: ...

    def syncFastBeamConfig(self) -> quelvor.commonkit.RetType:
        """
        Uploads the host copy of the fast-beam tables into the box's pattern memory and applies it. Returns OK; ERROR_METHOD_NOT_SUPPORT while external control is on; ERROR_FW_NOT_SUPPORT on firmware below 1.0.0.2 or FPGA below 0.2.4.4; else the failing command's result. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def _setFastBeamPattern(self, fbs_id: object | None, fbs_cfg: object | None) -> quelvor.commonkit.RetType: ...

    def _setFastBeamGainForMode(self, rf_mode: object | None, key: object | None, data: object | None) -> quelvor.commonkit.RetType: ...

    def setFastBeamConfig(self, data: dict[str, Any]) -> quelvor.commonkit.RetType:
        """
        Fills the host copy of the fast-beam tables from one configuration map and uploads it (syncFastBeamConfig). Returns OK, or ERROR_INVALID_PARAMETER for a malformed map, or the upload's result.
        """

    def _convert_azel_to_thetaphi(self, azimuth: object | None, elevation: object | None) -> tuple: ...

    def _convert_thetaphi_to_azel(self, theta: object | None, phi: object | None) -> tuple: ...

    def _get_max_theta_at_phi(self, az_max: object | None, el_max: object | None, phi: object | None) -> float: ...

    def queryFPGAVer(self) -> quelvor.commonkit.RetType:
        """
        Reads the box's FPGA version. RetData (OK): the version text. A failed exchange gives the link's result as it is.
        """

    def checkFPGAVersion(self, check_version: quelvor.commonkit.VER) -> quelvor.commonkit.RetType:
        """
        Whether the box's FPGA version is at least check_version. Returns OK, or ERROR_FW_NOT_SUPPORT.
        """

    class _check_FBS_support:
        """
        Runs the wrapped box operation only on firmware (1.0.0.2) and FPGA images (0.2.4.4) with fast beam steering; otherwise gives the failed check's result.
        """

        def __init__(self, func: object | None) -> None: ...

        def __call__(self, /, *args, **kwargs) -> object: ...

        def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

# Names the module takes from other modules.
import quelvor.QRNPublic
import quelvor.commonkit
from quelvor.commonkit import VER as VER
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.qrndev.arraybase import _ICMode as _ICMode
from quelvor.qrndev.constants import STRELLDUO_AZ_MAX_DEG as STRELLDUO_AZ_MAX_DEG
from quelvor.qrndev.constants import STRELLDUO_COM_GAIN_MIN_MAX_DB as STRELLDUO_COM_GAIN_MIN_MAX_DB
from quelvor.qrndev.constants import STRELLDUO_EL_MAX_DEG as STRELLDUO_EL_MAX_DEG
from quelvor.qrndev.constants import STRELLDUO_ELE_GAIN_MIN_MAX_DB as STRELLDUO_ELE_GAIN_MIN_MAX_DB
from quelvor.qrndev.constants import STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB as STRELLDUO_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB
from quelvor.qrndev.constants import STRELLDUO_RF_FREQ_MAX_KHZ as STRELLDUO_RF_FREQ_MAX_KHZ
from quelvor.qrndev.constants import STRELLDUO_RF_FREQ_MIN_KHZ as STRELLDUO_RF_FREQ_MIN_KHZ
from quelvor.qrndev.device import Device as Device
from quelvor.qrndev.modules.steershapes import BeamMode as BeamMode
from quelvor.qrndev.quicksteer import QuickSteer as QuickSteer
from quelvor.qrndev.quicksteer import StartEndEnum as StartEndEnum
from quelvor.qrndev.quicksteer import _require_beam_pattern_setup as _require_beam_pattern_setup
from quelvor.qrndev.steerbank import SteerBank as SteerBank
from quelvor.qrndev.steerbank import StrellDuoSteerBank as StrellDuoSteerBank
from quelvor.QRNPublic import DUT_SYSTEM_STATE as DUT_SYSTEM_STATE
from quelvor.QRNPublic import UD_PLO as UD_PLO
from quelvor.QRNPublic import AzElAngle as AzElAngle
from quelvor.QRNPublic import BFICConfig as BFICConfig
from quelvor.QRNPublic import BFICICConfig as BFICICConfig
from quelvor.QRNPublic import CellRFMode as CellRFMode
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import RFMode as RFMode
from quelvor.QRNPublic import ThetaPhiAngle as ThetaPhiAngle
from quelvor.QRNPublic import POL_SYN as POL_SYN
POL = quelvor.QRNPublic.POLARIZATION_TYPE
