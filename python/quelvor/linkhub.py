"""Device discovery and connections: the link service LinkHub, its scanners and connections."""

from quelvor._native.linkhub import (  # noqa: F401 -- re-exported names
    _QNC_STAT,
    DevConnection,
    DevScanner,
    LinkHub,
    QRNWebCommService,
    _ComPortConn,
    _ComPortScanner,
    _LANScanner,
    _SPIRet,
    _SPITracSeq,
    _TCPConn,
    _USBConn,
    _USBScanner,
    _webConn,
)

__all__ = ["DevConnection", "DevScanner", "LinkHub"]
