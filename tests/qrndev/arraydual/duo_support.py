"""Helpers of the dual-polarisation box tests, importable by this unique name."""

from quelvor.commonkit import RetCode, RetType
from sim.model import REJECT


class WebBridge:
    """A web callback that hands each command to a box model and answers with its reply text as
    a result (the device's 0xFF as a failed one)."""

    def __init__(self, model):
        self.model = model

    def __call__(self, sn, cmd, rsp):
        (answer,) = self.model.respond(cmd.encode())
        if answer == REJECT or not isinstance(answer, bytes):
            return RetType(RetCode.ERROR_SEND_CMD, f"refused: {cmd.strip()}")
        return RetType(data=answer.decode().strip())
