"""Signatures that the generated interface shows for operations whose parameter types or
defaults are fixed: each shows the types the operation is declared with, and no default that
the operation does not apply."""

import pytest
from quelvor.commonkit import _Utils
from quelvor.gateload import FpgaTool
from quelvor.linkhub import LinkHub
from quelvor.qrndev import arraybase
from quelvor.qrndev.arraybase import Strell


def shown(func):
    """The signature text with its defaults written in, as the stubs show it: a default's given
    text ("\\=0"), else its repr ("\\0")."""
    text, _doc, defaults = func.__nb_signature__[0]
    for i, value in enumerate(defaults or ()):
        given = f"\\={i}"
        text = text.replace(given, value) if given in text else text.replace(f"\\{i}", repr(value))
    return text


SIGNATURES = [
    (FpgaTool._getRecv, "log_print: bool = False, size: object = 1024, isdecode: bool = True)"),
    (FpgaTool._sendCmd, "log_print: bool = False, size: object = 1024, isdecode: bool = True)"),
    (FpgaTool._fpgaCfgMode, "def _fpgaCfgMode(self, mode: bytes | str) ->"),
    (FpgaTool._fpgaErase, "def _fpgaErase(self, erase_bits: bytes | str) ->"),
    (FpgaTool._fpgaRstPagePtr, "def _fpgaRstPagePtr(self, section: bytes | str) ->"),
    (
        FpgaTool._fpgaProgramFile,
        "def _fpgaProgramFile(self, image_path: str, device_type: int = 32) -> bool",
    ),
    (FpgaTool._checkUpdateFile, "def _checkUpdateFile(self, image_path: str) -> bool"),
    (FpgaTool._checkFileHeader, "def _checkFileHeader(self, image_path: str) -> bool"),
    (_Utils._initRoot, "def _initRoot(path: str, files_dir: str, log_dir: str) -> None"),
    (LinkHub.sendDevice, "def sendDevice(self, sn: str, *args:"),
    (Strell._setChainConfig, "beamId: object | None = 0, config_list: object | None = [])"),
    (
        arraybase._proxy_method,
        "def _proxy_method(src_class: type, method_name: str, attr_name: str) ->",
    ),
]


@pytest.mark.parametrize("func, text", SIGNATURES, ids=lambda v: getattr(v, "__name__", "sig"))
def test_the_signature_shown(func, text):
    assert text in shown(func)


def test_send_device_shows_no_default_of_its_own():
    # What the caller leaves out takes the defaults of the connection's own sendCmd, which
    # differ between connection kinds.
    sig = shown(LinkHub.sendDevice)
    assert "=" not in sig and "RSP_NONE" not in sig
