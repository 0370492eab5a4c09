from collections.abc import Sequence
import enum

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.arraybase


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

    _all_bits_: int = 15

    _inverted_: None = None

    NO_SET = 0

    SLOT_1 = 1

    SLOT_2 = 2

    SLOT_3 = 4

    SLOT_4 = 8

    ALL = 15

class _STAT(enum.Enum):
    """Parts of the operating status."""

    def __str__(self) -> str: ...

    PRODUCT_ID = 0

    PRODUCT_VER = 1

    PDET = 2

    TEMPERATURE = 3

    POWER = 4

class QuinselCell(quelvor.qrndev.arraybase.Strell):
    """Multi-panel beamformer cell: two polarisations, four channels each."""

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def getRFMode(self) -> quelvor.commonkit.RetType:
        """
        Asks the cell for its RF mode. RetData (OK): the CellRFMode member (TX, RX, STANDBY). A failed exchange gives the link's result as it is.
        """

    def _getICRFMode(self, mode: object | None = None, slot_bit: object | None = None) -> object: ...

    def _getABValue(self, pol: object | None) -> int: ...

    def _constructDefaultAAKit(self) -> quelvor.commonkit.RetType: ...

    def getOperatingConfig(self, mode: quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType:
        """
        The stored configuration of an RF mode. RetData (OK): {"HORIZON": ..., "VERTICAL": ...} with each plane's channel settings. ERROR_BF_RFMODE for STANDBY; ERROR_SEND_CMD for a reply of another length. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def getOperatingStatus(self) -> quelvor.commonkit.RetType:
        """
        Reads the cell's operating status. RetData (OK): the status record, keyed by the STAT parts (lower-case names). ERROR_BF_STATE when the reply does not hold the 16 status numbers. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def switchChannel(self, channel: int = 0, disable: bool = False, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType:
        """
        Switches a channel (1-based; 0: every channel) on or off in one plane or both (polar); a number above the channel count is reduced. The flags are stored (in _ui_config and _dev_config) before the chain command is sent and stay stored when it fails, so the next chain command sends them again. Returns OK; ERROR_CMD_PARAM for a negative channel; ERROR_BF_BEAM when the cell refuses the chain command or it fails. Before setRFMode (in STANDBY) it raises KeyError (through FrontDesk: ERROR).
        """

    def setIcComGain(self, polar: quelvor.QRNPublic.POLARIZATION | int, board: int, common_gain: float) -> quelvor.commonkit.RetType:
        """
        Sets the common gain (dB, as a common step) of one board (1-based; 0 for all boards) in one plane or both (polar). The step is stored in _dev_config before its command is sent and stays stored when the cell refuses it, so the next chain command sends it again. Returns OK; ERROR_CMD in STANDBY (also before setRFMode) and when the cell refuses the command or it fails (the message gives the cell's answer or the link's code); ERROR_BF_GAIN for a gain outside the board's range (getCOMDR).
        """

    def setAllGainPhase(self, polar: quelvor.QRNPublic.POLARIZATION | int, common_gain: float | None = None, gain_db: float | list[float] | None = None, phase_deg: float | list[float] | None = None, applySetting: bool = True) -> quelvor.commonkit.RetType:
        """
        Accepted for compatibility: polar a POLARIZATION member or its value; the gains (dB) and phases (degrees) are accepted and ignored. Changes nothing, sends nothing and returns OK with no data.
        """

    def setOperatingFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Sets the operating frequency in GHz (int or float), one of getFrequencyList: the cell's fixed list 26.5 to 29.5 GHz in steps of 0.5. The cell's built-in calibration table serves every frequency of the list: no file is read and no beam table is loaded. Returns OK; ERROR_FREQ_RANGE ("Freq: F is invalid, available frequency range is [...]") for another frequency; ERROR_METHOD_NOT_SUPPORT on custom calibration.
        """

    def _setPolarSynthesis(self, delta_phase: object | None) -> quelvor.commonkit.RetType: ...

    def _getPolarSynthesis(self) -> quelvor.commonkit.RetType: ...

    def _getPolarSynthesisName(self) -> quelvor.commonkit.RetType: ...

    def _setDeviceControl(self, mode: object | None, beamID: object | None = 0, refConfigList: object | None = None) -> quelvor.commonkit.RetType: ...

    @property
    def _delta_polar_phase(self) -> object: ...

    @_delta_polar_phase.setter
    def _delta_polar_phase(self, value: object | None) -> None: ...

class QuinselCellEvb(QuinselCell):
    """EVB: 2x2 28GHz"""

class QuinselCellElite(QuinselCell):
    """Elite cell: a 32x32 panel at 29.5 GHz that steers beams itself."""

    def setLOFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Sets the local-oscillator frequency in kHz (sent as a whole number). Returns OK, or ERROR_UD_FREQ when the device refuses it or the exchange fails.
        """

    def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType:
        """
        Switches fast parallel mode on or off (any value by its truth). Returns OK when it is already so, else the switch's result: OK with the device's reply, ERROR_CMD when the device refuses. A failed exchange gives the link's result as it is.
        """

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """
        Whether fast parallel mode is on. RetData (OK): a truth value. A failed exchange gives the link's result as it is.
        """

    def getOperatingConfig(self, mode: quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType:
        """
        Accepted for compatibility: mode is not used. Sends nothing and returns OK with no data.
        """

    def switchChannel(self, channel: int = 0, disable: bool = False, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType:
        """
        Switches every channel of one plane or both (polar) on or off; channel is not used. Returns OK, or ERROR_CMD when the device refuses or the exchange fails.
        """

    def setPwrIC(self, pwr_ic: int, disable: bool = False) -> quelvor.commonkit.RetType:
        """
        Switches a power IC (1 to 16) on or off. RetData (OK): the device's reply; ERROR_CMD_PARAM for another number, ERROR_CMD when the device refuses. A failed exchange gives its code (ERROR_SEND_CMD, ...).
        """

    def setBeamAngle(self, gain_db: float = 0, theta: float = 0, phi: float = 0, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType:
        """
        Steers the panel's beam in one plane: gain_db (dB), theta and phi (degrees); the cell computes the element settings. Returns OK, ERROR_BF_BEAM for DUAL ("Not allow dual setting") or when the device refuses or the exchange fails, ERROR_BF_RFMODE for a cell in STANDBY, ERROR_CMD_PARAM for a value whose text form holds a control character or a comma (nothing is sent); a failed RF-mode read gives its own result.
        """

class QuinselCellXelt(QuinselCell):
    """Slot cell: one, two or four slots of 16 x 16 elements."""

    def setLOFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Sets the local-oscillator frequency in kHz (sent as a whole number). Returns OK, or ERROR_UD_FREQ when the device refuses it or the exchange fails.
        """

    def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType:
        """
        Switches fast parallel mode on or off (any value by its truth). Returns OK when it is already so, else the switch's result: OK with the device's reply, ERROR_CMD when the device refuses. A failed exchange gives the link's result as it is.
        """

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """
        Whether fast parallel mode is on. RetData (OK): a truth value. A failed exchange gives the link's result as it is.
        """

    def getOperatingConfig(self, mode: quelvor.QRNPublic.CellRFMode | int) -> quelvor.commonkit.RetType:
        """
        Accepted for compatibility: mode is not used. Sends nothing and returns OK with no data.
        """

    def _convertDictToList(self, slots: object | None) -> int: ...

    def _initBF(self, slots: object | None = [1, 2, 3, 4]) -> quelvor.commonkit.RetType: ...

    def getInitStatus(self) -> quelvor.commonkit.RetType:
        """
        The slots initialised by the last start-up. RetData (OK): list of slot numbers.
        """

    def getRFMode(self, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Asks the slots for their RF mode. RetData (OK): dict of slot text to CellRFMode value, paired with the reply's modes by position (a slot past the reply's last mode takes the first); ERROR_BF_RFMODE for a reply that names no mode. A failed exchange gives its code (ERROR_SEND_CMD, ...).
        """

    def setRFMode(self, mode: quelvor.QRNPublic.CellRFMode | int, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Switches the given slots (default: all) to an RF mode (CellRFMode member or value). Returns OK, or ERROR_BF_RFMODE for a refused command or mode.
        """

    def getFrequencyList(self) -> quelvor.commonkit.RetType:
        """
        The frequencies the slot cell supports. RetData (OK): list of frequencies in GHz.
        """

    def setOperatingFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Checks an operating frequency in GHz against getFrequencyList. Returns OK (nothing is stored or sent), or ERROR_FREQ_RANGE for another frequency.
        """

    def getCaliTable(self, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        The calibration placeholder; nothing is asked of the cell. RetData (OK): the stored table itself (the same object on every call), with "theta_max" and one entry per slot asked for so far (by slot text).
        """

    def setBeamAngle(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, mode: quelvor.QRNPublic.CellRFMode | int = quelvor.QRNPublic.CellRFMode.STANDBY, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Steers the beam of the given slots: gain_att_step (attenuation steps), theta and phi (degrees), in an RF mode and plane. Returns OK, ERROR_BF_BEAM for DUAL or when the device refuses or the exchange fails, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value whose text form holds a control character or a comma (nothing is sent).
        """

    def setFlexibleBeam(self, gain_att_step: int = 0, theta: float = 0, phi: float = 0, mode: quelvor.QRNPublic.CellRFMode | int = quelvor.QRNPublic.CellRFMode.STANDBY, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, beam_range: list[Sequence[int]] = [(0, 0), (15, 15)]) -> quelvor.commonkit.RetType:
        """
        Steers the beam of a range of elements: beam_range is two [row, column] pairs (first and last element); gain_att_step (attenuation steps), theta and phi (degrees). Returns OK, ERROR_BF_BEAM for DUAL or when the device refuses or the exchange fails, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value whose text form holds a control character or a comma (nothing is sent).
        """

    def _setBeamBase(self, gain_att_step: object | None, theta: object | None, phi: object | None, mode: object | None, polar: object | None, beam_range: object | None) -> quelvor.commonkit.RetType: ...

    def setAmpAttenuation(self, mode: quelvor.QRNPublic.CellRFMode | int, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, att_com: int = 15, att_ele: int = 15, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Sets the common and element attenuation steps of the amplifiers of the given slots in an RF mode and plane. Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value whose text form holds a control character or a comma (nothing is sent), ERROR_CMD when the device refuses or the exchange fails.
        """

    def setUdAttenuation(self, mode: quelvor.QRNPublic.CellRFMode | int, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, ud_att_step: int | Sequence[int] = 15, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Sets the up/down-converter attenuation steps: a pair of steps in TX, one step in RX. Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD_PARAM for a value of the wrong form or whose text form holds a control character or a comma (nothing is sent), ERROR_CMD when the device refuses or the exchange fails.
        """

    def disableSlot(self, disable: bool = False, mode: quelvor.QRNPublic.CellRFMode | int = quelvor.QRNPublic.CellRFMode.STANDBY, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, slots: list[int] = [1, 2, 3, 4]) -> quelvor.commonkit.RetType:
        """
        Switches the given slots off (disable True) or on, in an RF mode and one plane. Returns OK, ERROR_BF_RFMODE for STANDBY, ERROR_CMD for DUAL or when the device refuses or the exchange fails.
        """

    def getUDState(self, returnIntState: bool = False) -> quelvor.commonkit.RetType:
        """
        The up/down converter's LO lock state. RetData (OK): the UD_PLO member (its integer with returnIntState); ERROR_UD_STATE for a reply naming no state. A failed exchange gives its code (ERROR_SEND_CMD, ...).
        """

    def getRefConfig(self, returnIntSource: bool = False) -> quelvor.commonkit.RetType:
        """
        The reference-clock source. RetData (OK): the UD_REF member (its integer with returnIntSource); ERROR_UD_STATE for a reply naming no source. A failed exchange gives its code (ERROR_SEND_CMD, ...).
        """

    def _setRefConfig(self, source: object | None) -> quelvor.commonkit.RetType: ...

    def setRefSource(self, source: quelvor.QRNPublic.UD_REF, ext_ref_freq: float = 100000.0, timeout: float = 0) -> quelvor.commonkit.RetType:
        """
        Selects the reference-clock source (a UD_REF member); ext_ref_freq: the external reference in kHz (logged); timeout: seconds to wait for the oscillator to lock (0: no wait). RetData (OK, no wait): the device's reply; ERROR_REF_CHANGE when the device refuses or the oscillator does not lock in time, ERROR_UD_STATE for a status reply naming no state. A failed exchange gives the link's result as it is.
        """

    @property
    @staticmethod
    def _supported_freq(arg: QuinselCell, /) -> object: ...

    @property
    @staticmethod
    def _cali_tbl(arg: QuinselCell, /) -> object: ...

    @property
    @staticmethod
    def _cali_tbl_L2(arg: QuinselCell, /) -> object: ...

# Names the module takes from other modules.
import quelvor.commonkit
import quelvor.qrndev.device
from quelvor.commonkit import RetType as RetType
from quelvor.commonkit import _Utils as _Utils
RspType = quelvor.commonkit._RspType
fromLib: bool
from quelvor.qrndev.arraybase import Strell as Strell
from quelvor.qrndev.arraybase import _ChField as _ChField
from quelvor.qrndev.arraybase import _ICMode as _ICMode
State = quelvor.qrndev.device.DevInitState
from quelvor.QRNPublic import QRNDevType as QRNDevType
from quelvor.QRNPublic import POL as POL
from quelvor.QRNPublic import POL_SYN as POL_SYN
from quelvor.QRNPublic import UD_PLO as UD_PLO
from quelvor.QRNPublic import UD_REF as UD_REF
from quelvor.QRNPublic import CellRFMode as CellRFMode
from quelvor.QRNPublic import RetCode as RetCode
