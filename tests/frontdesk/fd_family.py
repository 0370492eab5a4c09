"""Device classes of the service tests, in a module of their own so that saved services that
hold them can be loaded again (also in a child interpreter)."""

from quelvor.commonkit import RetCode, RetType, _RspType
from quelvor.qrndev.device import Device


class EchoDevice(Device):
    """Echoes its arguments; its command table adds one text entry."""

    def _initDevCmd(self):
        super()._initDevCmd()
        self._cmd_list["_ping"] = ("PING", _RspType.RSP_STRING)

    def echo(self, *args, **kwargs):
        return RetType(data=(args, kwargs))

    def boom(self):
        raise RuntimeError("device failure")

    def raiseOnDeInit(self):
        return RetType()


class BrokenCtor(Device):
    def __init__(self, *args):
        raise RuntimeError("cannot build")


class FailingInit(EchoDevice):
    def _instanceInit(self, is_custom_calibration=False):
        return RetType(RetCode.ERROR_INVALID_PARAMETER, "init refused")
