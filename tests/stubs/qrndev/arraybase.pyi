import enum
import os
import typing
from typing import Any

import quelvor.QRNPublic
import quelvor.commonkit
import quelvor.linkhub
import quelvor.qrndev.calibstore
import quelvor.qrndev.device


class _ICMode(enum.Enum):
    """The RF mode of a beamformer IC as the chain commands carry it."""

    STANDBY = 0

    TX = 1

    RX = 2

    SLEEP = 3

class TCField(enum.Enum):
    """The four temperature-compensation values of one IC."""

    TXC = 0

    TXQ = 1

    RXC = 2

    RXQ = 3

class _ChField(enum.Enum):
    """The fields of a channel configuration."""

    def __str__(self) -> object: ...

    DISABLE = 0

    PHASE = 1

    GAIN = 2

    COM_STEP = 3

class Strell(quelvor.qrndev.device.Device):
    """Beamformer-box device core."""

    def __init__(self, sn: str, address: str, devtype: quelvor.QRNPublic.QRNDevType | int, connection: quelvor.linkhub.DevConnection | quelvor.linkhub._webConn | None, devinterface: quelvor.QRNPublic.DevInterface | None = None, /) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def _getRFLayout(self) -> tuple[int, int, int]: ...

    def queryHWVer(self) -> quelvor.commonkit.RetType:
        """
        Asks the box for its hardware version. RetData (OK): the version text. A failed exchange gives the link's result as it is.
        """

    def queryMAC(self) -> quelvor.commonkit.RetType:
        """
        Asks the box for its MAC address. RetData (OK): the address text. A failed exchange gives the link's result as it is.
        """

    def setRFMode(self, mode: quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int, slots: list[int] | None = None) -> quelvor.commonkit.RetType:
        """
        Switches the box to an RF mode and applies the mode's stored beam configuration.

        mode: an RFMode or CellRFMode member (TX, RX, STANDBY where the box has it) or its integer value.
        slots: None, or a list of slot numbers (slot boxes only).
        Returns OK (no RetData), or ERROR_BF_RFMODE for a value that is no RF mode, a mode the box refuses or a failed exchange (the message gives the box's answer or the link's code).
        """

    def getRFMode(self) -> quelvor.commonkit.RetType:
        """
        The RF mode set last. RetData (OK): the RFMode (or CellRFMode) member; ERROR_BF_RFMODE when none is set.
        """

    def _getICRFMode(self, mode: object | None = None) -> object: ...

    def _phaseDegShift(self, deg: object | None, step: object | None = 5, divide: object | None = True) -> object: ...

    def _convertChainICCh(self, channel: object | None, board: object | None) -> tuple[int, int, int]: ...

    def _convertBoard(self, board: object | None) -> tuple[int, int]: ...

    def getBoardCount(self) -> quelvor.commonkit.RetType:
        """The number of boards (ICs) of the box. RetData (OK): an integer."""

    def getChannelCount(self, inBoard: bool = False) -> quelvor.commonkit.RetType:
        """
        The number of channels. RetData (OK): the channels of one board with inBoard, else of the whole box (an integer).
        """

    def _setChainConfig(self, mode: object | None, chain_idx: object | None, beamId: object | None = 0, config_list: object | None = []) -> quelvor.commonkit.RetType: ...

    def _setDevConfig(self, board: object | None, channel: object | None, field: object | None, value: object | None) -> quelvor.commonkit.RetType: ...

    def switchChannel(self, channel: int, disable: bool, board: int = -1) -> quelvor.commonkit.RetType:
        """
        Switches channels on or off in the current RF mode.

        channel: 1-based channel number, 0 for all channels.
        disable: True switches the channel off.
        board: 1-based board number; -1 (default): channel counts over the whole box.
        Returns OK, or ERROR_BF_BEAM (no RF mode set, channel or board out of range, refused command).
        """

    def getChannelSwitch(self, mode: quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int, polar: quelvor.QRNPublic.POLARIZATION | int | None = None, chain: int = 1) -> quelvor.commonkit.RetType:
        """
        The channel switch states stored for an RF mode.

        mode: RFMode or CellRFMode member or its value; polar: the plane (required on a dual-polarisation box); chain: 1-based chain number.
        RetData (OK): the switch states of the chain's channels (1: off). ERROR_CMD on a dual-polarisation box without polar.
        """

    def setChannelPhaseStep(self, channel: int, phase_step: int, board: int = -1) -> quelvor.commonkit.RetType:
        """
        Writes a raw phase step (an exact int) to a channel in the current RF mode. channel: 1-based, 0 for all; board: 1-based, -1 for the whole box. Returns OK, or ERROR_BF_BEAM for a step out of range, a wrong channel or board, or no RF mode.
        """

    def setChannelGainStep(self, channel: int, gain_step: int, board: int = -1) -> quelvor.commonkit.RetType:
        """
        Writes a raw element-gain step (an exact int) to a channel in the current RF mode. channel: 1-based, 0 for all; board: 1-based, -1 for the whole box. Returns OK, or ERROR_BF_BEAM for a step out of range, a wrong channel or board, or no RF mode.
        """

    def setComGainStep(self, gain_step: int, board: int = -1) -> quelvor.commonkit.RetType:
        """
        Writes a raw common-gain step (an exact int) to a board in the current RF mode; board: 1-based, -1 for every board. Returns OK, or ERROR_BF_BEAM for a step out of range, a wrong board, or no RF mode.
        """

    def _setDeviceControl(self, mode: object | None, beamID: object | None = 0, refConfigList: object | None = None) -> quelvor.commonkit.RetType: ...

    def setChannelGainPhase(self, channel: int, gain_db: float | list[float], phase_deg: float | list[float], polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, board: int = -1, applySetting: bool = True) -> quelvor.commonkit.RetType:
        """
        Sets the gain (dB) and phase (degrees) of channels in the current RF mode.

        channel: 1-based channel number (over the box, or within board); 0 for all channels, and then gain_db and phase_deg are lists with one value per channel.
        polar: the plane (POLARIZATION member or value), used on dual-polarisation boxes.
        board: 1-based board number, -1 when channel counts over the whole box.
        applySetting: False only edits the stored configuration; a later call writes it.
        Returns OK, or ERROR_BF_GAIN for a gain outside the calibrated range, a wrong channel or board, no RF mode or a refused write; ERROR_METHOD_NOT_SUPPORT on custom calibration.
        """

    def setIcChannelGain(self, board: int, ch_gain: list[float] | list[list[float]], common_gain: float | list[float] | None = None, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, applySetting: bool = True) -> quelvor.commonkit.RetType:
        """
        Sets the channel gains (dB) of a board, or of every board, in the current RF mode.

        board: 1-based board number; 0 for all boards, and then ch_gain holds one list per board.
        ch_gain: one gain per channel of the board.
        common_gain: the common gain (dB), one number or one per board; None picks one from the calibration table.
        polar: the plane; applySetting: False only edits the stored configuration.
        Returns OK, or ERROR_BF_GAIN for a gain outside the calibrated range, a wrong board, no RF mode or a refused write.
        """

    def getBeamGainList(self, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType:
        """
        The channel gains (dB) of the current RF mode. RetData (OK): one list per board of its channel gains. ERROR_BF_RFMODE ("Please call setRFMode() first") before setRFMode (a multi-panel cell: ERROR_BF_BEAM, it has no configuration in STANDBY); ERROR_CMD for a missing or DUAL plane on a two-plane device.
        """

    def getBeamPhaseList(self, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL) -> quelvor.commonkit.RetType:
        """
        The channel phases (degrees, as set on the device's phase steps) of the current RF mode. RetData (OK): one list per board of its channel phases. ERROR_BF_RFMODE ("Please call setRFMode() first") before setRFMode (a multi-panel cell: ERROR_BF_BEAM, it has no configuration in STANDBY); ERROR_CMD for a missing or DUAL plane on a two-plane device.
        """

    def _Strell__checkELEDR(self, ele_limit: object | None, gain: object | None, com_gain: object | None = None) -> quelvor.commonkit.RetType: ...

    def _Strell__getBeamAttr(self, attr_name: object | None, polar: object | None, func: object | None = None) -> quelvor.commonkit.RetType: ...

    def _Strell__convertDictToList(self, config: object | None, func: object | None) -> quelvor.commonkit.RetType: ...

    def _Strell__fillConfigData(self, config: object | None, data: object | None) -> None: ...

    def _Strell__setChannelParam(self, polar: object | None) -> quelvor.commonkit.RetType: ...

    def _Strell__showErrorMsg(self, ret: quelvor.commonkit.RetType, func_msg: str) -> object: ...

    def _checkIcChannelGain(self, mode: object | None, board_idx: object | None, gain: object | None, user_com_gain: object | None = None, polar: object | None = None) -> quelvor.commonkit.RetType: ...

    def _checkCommonGain(self, mode: object | None, board_idx: object | None, user_com_gain: object | None, polar: object | None = None) -> quelvor.commonkit.RetType: ...

    def _checkDR(self, mode: object | None, gain: object | None, polar: object | None = None) -> quelvor.commonkit.RetType: ...

    def setBeamAngle(self, gain_db: float, theta: float, phi: float, polar: quelvor.QRNPublic.POLARIZATION | int = quelvor.QRNPublic.POLARIZATION.DUAL, mode: quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int | None = None) -> quelvor.commonkit.RetType:
        """
        Steers the beam of the current RF mode to a direction with one gain for every channel.

        gain_db: the channel gain in dB (within the calibrated range of the frequency).
        theta: the angle from the array's normal, degrees (within the kit's steering range).
        phi: the angle around the normal, degrees.
        polar: the plane (POLARIZATION member or value); mode: the RF mode (None: the current one).
        A box needs, in this order, setRFMode, setOperatingFreq and selectAAKit (a multi-panel cell, which carries its table and kit, setRFMode).
        Returns OK; ERROR_BF_RFMODE ("Please call setRFMode() first") before setRFMode (a multi-panel cell: ERROR_BF_BEAM "No channel configuration in RF mode STANDBY"); ERROR_BF_AAKIT ("Fail to getAAKitInfo, please call selectAAKit() first") before selectAAKit; ERROR_BF_GAIN for a gain off the 0.5 dB grid or outside getDR; ERROR_BF_BEAM for a theta beyond the kit's steering range, gains that no common step of the calibration table serves, or a chain command the box refuses or that fails; ERROR_METHOD_NOT_SUPPORT on custom calibration.
        """

    def _checkBeam(self, mode: object | None, gain_db: object | None, theta: object | None, phi: object | None, polar: object | None) -> quelvor.commonkit.RetType: ...

    def _convertAngleToPhaseMatrix(self, theta: object | None, phi: object | None) -> quelvor.commonkit.RetType: ...

    def _syncBeamPatternTable(self, mode: object | None, beamId: object | None, step: object | None) -> quelvor.commonkit.RetType: ...

    def _constructDefaultTC(self, per_IC_config: object | None) -> None: ...

    def queryTCEnable(self) -> quelvor.commonkit.RetType:
        """
        Reads the box's dynamic temperature-compensation switch. RetData (OK): 1 on, 0 off; ERROR_BF_TC for an unreadable reply. A failed exchange gives the link's result as it is.
        """

    def queryTCConfig(self) -> quelvor.commonkit.RetType:
        """
        The temperature-compensation values in force: read from the box when its dynamic compensation is on, else the stored ones. RetData (OK): the per-chain, per-IC lists of values; ERROR_BF_TC for an unreadable reply, ERROR_METHOD_NOT_SUPPORT when the box lacks the query.
        """

    def _checkTCConfig(self) -> quelvor.commonkit.RetType: ...

    def _setTCChainConfig(self, chain_idx: object | None) -> quelvor.commonkit.RetType: ...

    def getTemperatureADC(self) -> quelvor.commonkit.RetType:
        """
        Reads the temperature ADC value of every IC. RetData (OK): one integer per IC; ERROR_METHOD_NOT_SUPPORT when the reply does not have the expected fields. A failed exchange gives the link's result as it is.
        """

    def setFastParallelMode(self, toEnable: bool) -> quelvor.commonkit.RetType:
        """
        Switches fast parallel mode on or off. Switching it on writes the stored beam table into the box's beam memory first (and saves the beam table file), so stored beams can be selected by id. Returns OK; ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older; ERROR_METHOD_NOT_SUPPORT on custom calibration; ERROR_BF_BEAM when a beam cannot be written into the beam memory or a switch command is refused or fails. On a box whose calibration comes from files it raises KeyError before setOperatingFreq (through FrontDesk: ERROR "Exception from calling: setFastParallelMode").
        """

    def getFastParallelMode(self) -> quelvor.commonkit.RetType:
        """
        Whether fast parallel mode is on. RetData (OK): a truth value. ERROR_FW_NOT_SUPPORT on firmware 1.2.9 or older, ERROR_METHOD_NOT_SUPPORT on custom calibration. A failed exchange gives the link's code: ERROR_SEND_CMD_TIMEOUT when the device does not answer, ERROR_SEND_CMD when it rejects the command or its reply cannot be read.
        """

    def exportDevLog(self, export_folder: str | os.PathLike[str] = '.') -> quelvor.commonkit.RetType:
        """
        Reads the box's own log over its TCP link and writes it to a time-stamped file in export_folder (made when missing). Returns OK; WARNING when the dump stopped at its limit while the box was still sending; ERROR_EXPORT_LOG when the box ended the link during the dump or the file cannot be written.
        """

    def getOperatingFreq(self) -> quelvor.commonkit.RetType:
        """
        The operating frequency set last. RetData (OK): the frequency in GHz (as given), or None.
        """

    @property
    def _num_board(self) -> int: ...

    @_num_board.setter
    def _num_board(self, arg: int, /) -> None: ...

    @property
    def _num_ic_per_board(self) -> int: ...

    @_num_ic_per_board.setter
    def _num_ic_per_board(self, arg: int, /) -> None: ...

    @property
    def _num_channel_per_ic(self) -> int: ...

    @_num_channel_per_ic.setter
    def _num_channel_per_ic(self, arg: int, /) -> None: ...

    @property
    def _num_channel_per_row(self) -> int: ...

    @_num_channel_per_row.setter
    def _num_channel_per_row(self, arg: int, /) -> None: ...

    @property
    def _num_polarization(self) -> int: ...

    @_num_polarization.setter
    def _num_polarization(self, arg: int, /) -> None: ...

    @property
    def _beam_storage_limit(self) -> int: ...

    @_beam_storage_limit.setter
    def _beam_storage_limit(self, arg: int, /) -> None: ...

    @property
    def _beam_saving_count(self) -> int: ...

    @_beam_saving_count.setter
    def _beam_saving_count(self, arg: int, /) -> None: ...

    @property
    def _chain_ic_map(self) -> list[int]: ...

    @_chain_ic_map.setter
    def _chain_ic_map(self, value: object | None) -> None: ...

    @property
    def _ic_order(self) -> list[int]: ...

    @_ic_order.setter
    def _ic_order(self, value: object | None) -> None: ...

    @property
    def _TC_config_defalut(self) -> list: ...

    @_TC_config_defalut.setter
    def _TC_config_defalut(self, value: object | None) -> None: ...

    @property
    def _TC_config(self) -> list: ...

    @_TC_config.setter
    def _TC_config(self, value: object | None) -> None: ...

    @property
    def _dev_config(self) -> dict: ...

    @_dev_config.setter
    def _dev_config(self, value: object | None) -> None: ...

    @property
    def _ui_config(self) -> dict: ...

    @_ui_config.setter
    def _ui_config(self, value: object | None) -> None: ...

    @property
    def _freq(self) -> object: ...

    @_freq.setter
    def _freq(self, value: object | None) -> None: ...

    @property
    def _aakit_name(self) -> str: ...

    @_aakit_name.setter
    def _aakit_name(self, arg: str, /) -> None: ...

    @property
    def _rf_mode(self) -> object: ...

    @_rf_mode.setter
    def _rf_mode(self, value: object | None) -> None: ...

    @property
    def _cali_mgt(self) -> object: ...

    @_cali_mgt.setter
    def _cali_mgt(self, value: object | None) -> None: ...

    @property
    def _aakit_mgt(self) -> object: ...

    @_aakit_mgt.setter
    def _aakit_mgt(self, value: object | None) -> None: ...

    @property
    def _beam_mgt(self) -> object: ...

    @_beam_mgt.setter
    def _beam_mgt(self, value: object | None) -> None: ...

    def _loadCalibrationTable(self, forceLoad: object | None = False) -> quelvor.commonkit.RetType: ...

    def _loadAAKitTable(self, preLoad: object | None = False) -> quelvor.commonkit.RetType: ...

    def _loadBeamPatternTable(self, forceLoad: object | None = False, syncToDev: object | None = False) -> quelvor.commonkit.RetType: ...

    def setOperatingFreq(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Sets the operating frequency in GHz (int or float): loads the calibration table of that frequency and the beam table of the frequency and kit.
        The frequency must be one of getFrequencyList (a calibration file whose name begins with the serial number and ends in "<freq>GHz.csv", in the files folder). Returns OK; ERROR_FREQ_RANGE ("Freq: F is invalid, available frequency range is [...]") for a frequency without a calibration file; ERROR_BF_CALI_PARSE ("cali file is broken") for a file without its END row; ERROR_BF_CALI_INCOMPLTE ("Wrong SN!", "Wrong Freq", an old version) for a file of another box or frequency; ERROR_METHOD_NOT_SUPPORT on custom calibration.
        """

    def selectAAKit(self, kitName: str) -> quelvor.commonkit.RetType:
        """
        Selects the antenna kit for beam steering: a name from getAAKitList (a kit file AAKIT_<name>.csv). Loads the beam table of the frequency and kit. Returns OK; ERROR_BF_NO_AAKIT ("There is NOT matched AAKit name: ...") for a name that is not a kit of getAAKitList, also before getAAKitList has read the kit files; ERROR_BF_BEAM when the beam table of the frequency and kit cannot be loaded; ERROR_METHOD_NOT_SUPPORT on custom calibration.
        """

    @property
    def _supportDevTypes(self) -> dict: ...

    @_supportDevTypes.setter
    def _supportDevTypes(self, value: object | None) -> None: ...

    @property
    def _pre_load_table(self) -> bool: ...

    @_pre_load_table.setter
    def _pre_load_table(self, value: object | None) -> None: ...

    @property
    def _load_beam_table(self) -> bool: ...

    @_load_beam_table.setter
    def _load_beam_table(self, value: object | None) -> None: ...

    @property
    def _dump_max_bytes(self) -> int: ...

    @_dump_max_bytes.setter
    def _dump_max_bytes(self, arg: int, /) -> None: ...

    @property
    def _dump_max_seconds(self) -> float: ...

    @_dump_max_seconds.setter
    def _dump_max_seconds(self, arg: float, /) -> None: ...

    def getFrequencyList(self, force_refresh: bool = False) -> quelvor.commonkit.RetType:
        "The frequencies that have calibration. RetData (OK): list of frequencies in GHz, from the calibration files found (force_refresh scans the folder again), the fixed list of a dual-polarisation device, or the table database's in web mode; a table-database failure gives its result. On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT."

    def checkCaliTableLocation(self) -> quelvor.commonkit.RetType:
        'Whether a calibration file of the device exists. RetData (OK): a truth value (always True in web mode).'

    def queryCaliTableVer(self) -> quelvor.commonkit.RetType:
        'The version of the parsed calibration table. RetData (OK): the version text; ERROR_BF_CALI_INCOMPLTE ("Can not found any calibration table") before a table is parsed.'

    def getDR(self, rf_mode: quelvor.QRNPublic.RFMode | quelvor.QRNPublic.CellRFMode | int | None = None) -> quelvor.commonkit.RetType:
        'The calibrated gain range (dB). RetData (OK): without rf_mode a dict RF-mode name -> [min, max] (on a polarised table: RF-mode name -> plane name -> [min, max]); with rf_mode that mode\'s entry. STANDBY gives OK with a message and no data. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getDR"). On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT.'

    def getCOMDR(self) -> quelvor.commonkit.RetType:
        'The common-gain ranges. RetData (OK): a list indexed by RF-mode value, [TX entry, RX entry], each one [min, max] in dB per board in board order: [[[0.0, 3.5]], [[0.0, 3.5]]] for one board. On a polarised table each board\'s entry is a dict plane name -> [min, max]. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getCOMDR").'

    def getELEDR(self) -> quelvor.commonkit.RetType:
        'The element-gain limits. RetData (OK): a list indexed by RF-mode value, [TX entry, RX entry], each one limit in dB per board in board order: [[3.5], [3.5]] for one board. On a polarised table each board\'s entry is a dict plane name -> limit. Before a calibration table is read (on a box: before setOperatingFreq) it raises KeyError (through FrontDesk: ERROR "Exception from calling: getELEDR").'

    def getAAKitList(self, force_refresh: bool = False, callback: typing.Callable[..., quelvor.commonkit.RetType] | None = None) -> quelvor.commonkit.RetType:
        'The antenna kits. RetData (OK): the list of kit names (a kit file AAKIT_<name>.csv), read again with force_refresh; with a callback (web mode) the kits are the callback\'s. No kit file gives OK with an empty list (an error line of "AAKitTbl" says so). On a device running on custom calibration: ERROR_METHOD_NOT_SUPPORT.'

    def getAAKitInfo(self, kitName: str | None = None, local: bool = False) -> quelvor.commonkit.RetType:
        "A kit's information (the selected kit without kitName). RetData (OK): dict keyed by AAKitField names: SPACING [x, y] in mm, STEERING_H / STEERING_V [lower, upper] in degrees, OFFSET_TX / OFFSET_RX one phase offset in degrees per channel, TYPE, DEV_TYPE. ERROR_BF_AAKIT when no kit is selected or the kit is unknown."

    def setAAKitInfo(self, kitName: str, spacing: list[float], steeringH: list[float], steeringV: list[float], offsetTx: list[float], offsetRx: list[float], custom: int = 1, callback: typing.Callable[..., quelvor.commonkit.RetType] | None = None, dev_type: int | None = None, newKitName: str | None = None) -> quelvor.commonkit.RetType:
        'Adds or changes a kit in memory (saveAAKitFile writes it): spacing [x, y] in mm, steeringH / steeringV [lower, upper] in degrees, offsetTx / offsetRx one phase offset in degrees per channel, custom 1 for a user kit; newKitName renames it. Returns OK, or ERROR_BF_AAKIT for values of the wrong form or length.'

    def deleteAAKitInfo(self, kitName: str, callback: typing.Callable[..., quelvor.commonkit.RetType] | None = None, check: bool = True) -> quelvor.commonkit.RetType:
        'Removes a custom kit and its file. Returns OK, or ERROR_BF_AAKIT when the kit is unknown, not a custom kit, or its file cannot be removed.'

    def saveAAKitFile(self, kitName: str | None = None, callback: typing.Callable[..., quelvor.commonkit.RetType] | None = None, check: bool = True, context: typing.Any = None) -> quelvor.commonkit.RetType:
        'Writes a kit (the selected one without kitName) to its file AAKIT_<name>.csv. Returns OK, or ERROR_BF_AAKIT when no kit is named or selected or the file cannot be written.'

    def getBeamIdStorage(self) -> quelvor.commonkit.RetType:
        'The number of beam ids per RF mode. RetData (OK): an integer.'

    def getBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int) -> quelvor.commonkit.RetType:
        'A stored beam. mode: RFMode member or value; beamId: 1 to getBeamIdStorage. RetData (OK): the beam record, a dict with "beam_description", "beam_type" (BeamType value) and "beam_config" {"db", "theta", "phi"} (dB, degrees) for a steered beam or "channel_config" {"board_<n>": {"common_db", "channel_<n>": {"sw", "db", "deg"}}} for a channel beam; a default channel beam when none is stored. ERROR_BF_BEAM ("Invaid beam id: N") for an id outside 1 to getBeamIdStorage. On a device: before setOperatingFreq has loaded a beam table it raises (through FrontDesk: ERROR "Exception from calling: getBeamPattern"); on custom calibration ERROR_METHOD_NOT_SUPPORT.'

    def setBeamPattern(self, mode: quelvor.QRNPublic.RFMode | int, beamId: int, beamType: quelvor.QRNPublic.BeamType | int, config: dict[str, typing.Any] | None = None, description: str | None = None, save: bool = True) -> quelvor.commonkit.RetType:
        'Stores a beam: mode (RFMode), beamId (1 to getBeamIdStorage), beamType (BeamType.BEAM: config {"db", "theta", "phi"} in dB and degrees; BeamType.CHANNEL: config as "channel_config" of getBeamPattern), description text; save writes the beam-table file. The gains and angles are checked as setBeamAngle and setIcChannelGain check them. Returns OK; ERROR_BF_BEAM for an id outside 1 to getBeamIdStorage, a mode that is no RFMode or a theta beyond the kit\'s steering range; ERROR_BF_GAIN for a gain off the 0.5 dB grid or outside getDR; ERROR_BF_BEAM_FILE when the table file cannot be written. On a device: before setOperatingFreq has loaded a beam table it raises (through FrontDesk: ERROR); on custom calibration ERROR_METHOD_NOT_SUPPORT.'

class _forwarded_operation:
    """
    A table manager's operation offered on the device: it calls the manager the device holds at call time.
    """

    def __call__(self, /, *args: Any, **kwargs: Any) -> Any: ...

    def __get__(self, obj: object | None, owner: object | None = None) -> object: ...

def _proxy_method(src_class: type, method_name: str, attr_name: str) -> _forwarded_operation:
    """
    Makes the operation that forwards method_name of the class src_class: called with a device and further arguments, it calls method_name on the device's attribute attr_name as it is at call time, with exactly those arguments, and returns that call's result. AttributeError at once when src_class has no such operation.
    """

proxy_methods: list = ...

# Names the module takes from other modules.
import quelvor.commonkit
import quelvor.qrndev.device
from quelvor.commonkit import VER as VER
from quelvor.commonkit import RetType as RetType
from quelvor.commonkit import _Utils as _Utils
RspType = quelvor.commonkit._RspType
from quelvor.QRNPublic import POL as POL
from quelvor.qrndev.calibstore import AAKitField as AAKitField
from quelvor.qrndev.calibstore import AAKitTableManager as AAKitTableManager
from quelvor.qrndev.calibstore import BeamPatternTableManager as BeamPatternTableManager
from quelvor.QRNPublic import BeamType as BeamType
from quelvor.qrndev.calibstore import BTBeamField as BTBeamField
from quelvor.qrndev.calibstore import BTField as BTField
from quelvor.qrndev.calibstore import BTModeFilter as BTModeFilter
from quelvor.qrndev.calibstore import BTSetOption as BTSetOption
from quelvor.qrndev.calibstore import CalibrationTableManager as CalibrationTableManager
from quelvor.qrndev.calibstore import QRNTableDBError as QRNTableDBError
from quelvor.qrndev.calibstore import UDDeltaFreqTableManager as UDDeltaFreqTableManager
from quelvor.qrndev.calibstore import fake_check as fake_check
from quelvor.qrndev.calibstore import fake_ic_check as fake_ic_check
from quelvor.qrndev.calibstore import fake_rf_layout as fake_rf_layout
from quelvor.qrndev.calibstore import quinsel_cali as quinsel_cali
from quelvor.qrndev.device import Device as Device
from quelvor.qrndev.device import deny_when_custom_calibration as deny_when_custom_calibration
State = quelvor.qrndev.device.DevInitState
from quelvor.QRNPublic import CellRFMode as CellRFMode
from quelvor.QRNPublic import RetCode as RetCode
from quelvor.QRNPublic import RFMode as RFMode
