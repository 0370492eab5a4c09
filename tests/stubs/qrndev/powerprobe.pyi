import quelvor.commonkit
import quelvor.qrndev.device


class PD(quelvor.qrndev.device.Device):
    """
    Power detector on a serial port: voltage and power readings at a frequency, calibration configurations kept and sent again after the link recovers. Made by the service as PD(sn, address, devtype, connection).
    """

    def __init__(self, *args) -> None: ...

    def _initDevCmd(self) -> None: ...

    def _instanceInit(self, is_custom_calibration: object | None = False) -> quelvor.commonkit.RetType: ...

    def getVoltageValue(self, freq: object | None) -> quelvor.commonkit.RetType:
        """The voltage (mV) at the frequency (GHz)."""

    def getPowerValue(self, freq: object | None) -> quelvor.commonkit.RetType:
        """The power (dBm) at the frequency (GHz)."""

    def setCaliConfig(self, config: object | None) -> quelvor.commonkit.RetType:
        """
        Sends a calibration configuration: frequency key ("20GHz") to its lowPower, lowVolt, highPower and highVolt.
        """

    def _reboot(self) -> quelvor.commonkit.RetType: ...

    def _PD__genCmd(self, cmdId: object | None, data: object | None = '') -> str: ...

    def _PD__getPDValue(self, cmd_id: object | None, freq: object | None) -> quelvor.commonkit.RetType: ...

    def _PD__recoverInitAndCali(self) -> quelvor.commonkit.RetType: ...

    def _PD__reCaliConfig(self) -> quelvor.commonkit.RetType: ...

    @property
    def _PD__cali_cache(self) -> object: ...

    @_PD__cali_cache.setter
    def _PD__cali_cache(self, arg: object, /) -> None: ...
