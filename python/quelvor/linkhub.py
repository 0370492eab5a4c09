"""Device discovery and connections: the link service LinkHub, its scanners and connections."""

from quelvor._native.linkhub import (  # noqa: F401 -- re-exported names
    _QNC_STAT,
    DevConnection,
    DevScanner,
    LinkHub,
    QRNWebCommService,
    _BridgeDeviceView,
    _BridgeLibraryView,
    _ComPortConn,
    _ComPortScanner,
    _ConnectionTable,
    _LANScanner,
    _ScannerTable,
    _SerialPortView,
    _SPIRet,
    _SPITracSeq,
    _TCPConn,
    _TCPSocketView,
    _USBConn,
    _USBScanner,
    _webConn,
)

__all__ = ["DevConnection", "DevScanner", "LinkHub"]
