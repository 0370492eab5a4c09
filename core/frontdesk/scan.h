// Scan records, the system-wide text form in which scanners report a device:
// "SN,address,dev_type" with ",DFU" added for a device in its boot loader. This file parses and
// normalises them and builds and filters the service's scan information (serial number ->
// (address, device type, in boot-loader mode)). Pure code: no I/O, no interpreter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QRNPublic.h"
#include "support/value.h"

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

// True when a device of this type must never be reported in boot-loader mode (the serial-port
// power detector, whose identification reply may carry a fourth field).
bool neverInBootLoader(std::int64_t devType);

// The scan-information entry of a record: the tuple (address, type, in boot-loader mode).
support::Value scanEntry(const ScanRecord& r);

// Refuses a scan information that is no map (a script replaced it): TypeError.
[[noreturn]] void refuseScanInfo(const support::Value& info);

// Keeps the entries of a scan-information map that a filter passes: NONE none, NORMAL those
// not in boot-loader mode, DFU those in it; ALL, or no member (an integer given instead of a
// member, say), all of them. The mode is the third item of an entry.
support::Map filterScanInfo(support::Map info, std::optional<qrnpublic::ScanFilter> filter);

}  // namespace quelvor::frontdesk
