// The Windows serial layer's own pieces (serial_port_win.cpp): the COM port class and the
// readings of the device records that give a port's USB ids. Only Windows builds include it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/serial_port.h"

namespace quelvor::io {

// A Win32 COM port, closed, with 9600 baud, no time-outs and DTR asserted.
SerialPortPtr makeComPort();

// The device path that opens a port name: "COM3" gives "\\.\COM3" (which COM10 and above need);
// a name that already is a device path stays as it is.
std::wstring comPortDevicePath(std::string_view name);

// The USB ids and serial number in a device instance id: "USB\VID_1A86&PID_7523\5&2A6B&0&2"
// (a serial number that Windows made up, with "&" in it, is left out), or the FTDI driver's
// "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000". Nothing for an id without both.
struct UsbIds {
    int vid = 0;
    int pid = 0;
    std::string serial;
};
std::optional<UsbIds> usbIdsOfInstance(std::string_view instanceId);

// The bus and port numbers of a device's location path, as the hardware-id text gives them:
// "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)" gives "1-2.3"; "" without a USB root.
std::string usbLocationOfPath(std::string_view locationPath);

}  // namespace quelvor::io
