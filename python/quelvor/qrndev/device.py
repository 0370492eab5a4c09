"""The device base: Device, its start-up states, the custom-calibration guard and the
device-type registry."""

from quelvor._native.qrndev.device import (  # noqa: F401 -- re-exported names
    Device,
    DevInitState,
    QRNDevType,
    _CommandEntry,
    _CommandKey,
    _CommandTable,
    _DeviceLogger,
    deny_when_custom_calibration,
    getDevClassInfo,
)

__all__ = [
    "Device",
    "DevInitState",
    "QRNDevType",
    "deny_when_custom_calibration",
    "getDevClassInfo",
]
