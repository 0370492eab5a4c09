import quelvor.commonkit
import quelvor.qrndev.device


class PD(quelvor.qrndev.device.Device):
    """
    Power detector on a serial port: voltage and power readings at a frequency, calibration configurations kept and sent again after the link recovers. Made by the service as PD(sn, address, devtype, connection).
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def getVoltageValue(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Reads the voltage at a frequency (freq in GHz, int or float, sent as given). RetData (OK): the voltage in mV. ERROR_PD_SOURCE ("Please connect the signal source") when the detector reads 0 (no signal); ERROR_COMM_INIT when the serial link is down and cannot be reopened; ERROR_PD_CALI when the link was reopened and re-sending the kept calibration fails; ERROR_SEND_CMD when the detector does not answer ("Empty data from ComPort!") or its reply cannot be read; another code of the detector's reply as it is.
        """

    def getPowerValue(self, freq: float) -> quelvor.commonkit.RetType:
        """
        Reads the power at a frequency (freq in GHz, int or float, sent as given). RetData (OK): the power in dBm. ERROR_PD_CALI ("Please calibrate PD") when the detector has no calibration for the frequency (setCaliConfig), also when the link was reopened and re-sending the kept calibration fails; ERROR_COMM_INIT when the serial link is down and cannot be reopened; ERROR_SEND_CMD when the detector does not answer ("Empty data from ComPort!") or its reply cannot be read; another code of the detector's reply as it is.
        """

    def setCaliConfig(self, config: dict[str, dict[str, float]]) -> quelvor.commonkit.RetType:
        """
        Sends a calibration configuration and keeps it, to be sent again after the link recovers: a dict from frequency key ("20GHz") to its lowPower and highPower (dBm) and lowVolt and highVolt (mV). Another kind than a dict raises TypeError (through FrontDesk: ERROR). RetData None; the code is the detector's reply code: OK, ERROR_PD_CALI when it refuses the calibration; ERROR_SEND_CMD when it does not answer or its reply cannot be read.
        """

    def _reboot(self) -> quelvor.commonkit.RetType: ...

    def _PD__genCmd(self, cmdId: object | None, data: object | None = '') -> str: ...

    def _PD__getPDValue(self, cmd_id: object | None, freq: object | None) -> quelvor.commonkit.RetType: ...

    def _PD__recoverInitAndCali(self) -> quelvor.commonkit.RetType: ...

    def _PD__reCaliConfig(self) -> quelvor.commonkit.RetType: ...

    @property
    def _PD__cali_cache(self) -> object: ...

    @_PD__cali_cache.setter
    def _PD__cali_cache(self, value: object | None) -> None: ...

# Names the module takes from other modules.
import quelvor.commonkit
import quelvor.qrndev.device
from quelvor.commonkit import RetType as RetType
RspType = quelvor.commonkit._RspType
from quelvor.qrndev.device import Device as Device
State = quelvor.qrndev.device.DevInitState
from quelvor.QRNPublic import DevInterface as DevInterface
from quelvor.QRNPublic import RetCode as RetCode
