// Scan records, the system-wide text form in which scanners report a device:
// "SN,address,dev_type" with ",DFU" added for a device in its boot loader. This file parses and
// normalises them for the service's scan information, and decides the interface of a device
// type. Pure code: no I/O, no interpreter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "QRNPublic.h"

namespace quelvor::frontdesk {

struct ScanRecord {
    std::string sn;
    std::string address;
    std::int64_t devType = 0;
    bool dfu = false;
    // The record rebuilt from the parsed values: "sn,address,type" and ",DFU" when in DFU.
    std::string normalised() const;
};

// Splits at every ","; serial number and address are fields 1 and 2, stripped. With exactly 3
// or 4 fields the type is field 3 read as Python's int() reads it; field 4 sets DFU when it is
// exactly "DFU" after stripping. Any other field count gives type 0 and no DFU.
// Throws IndexError for a record of one field, ValueError for a type that is not an integer.
ScanRecord parseScanRecord(std::string_view record);

// The interface a device type is reached through: the serial-port power detector on COMPORT,
// the USB converter module on USB, every other device type on LAN; nothing for a number that
// is no device type.
std::optional<qrnpublic::DevInterface> interfaceForDevType(std::int64_t devType);

// True when a device of this type must never be reported in boot-loader mode (the serial-port
// power detector, whose identification reply may carry a fourth field).
bool neverInBootLoader(std::int64_t devType);

}  // namespace quelvor::frontdesk
