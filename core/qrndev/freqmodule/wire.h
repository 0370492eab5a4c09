// The wire of the USB module: its command table as data (a frame's header and the length of its
// reply per key) and the headers of the writes it builds per call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "commonkit.h"
#include "qrndev/entry_spec.h"

namespace quelvor::freqmodule {

// What a query frame is made from.
struct FrameQuery {
    std::uint16_t header;
    std::size_t replyLength;  // zero place-holders, and the bytes of the reply
};

// The whole command table, in table order (no entry of the device base or of UDConverter).
inline constexpr std::array<qrndev::EntrySpec<FrameQuery>, 13> kCommandTable{{
    {"_reboot", {0x0050, 0}, commonkit::RspType::RSP_LIST},
    {"_queryDevType", {0x1000, 1}, commonkit::RspType::RSP_LIST},
    {"_qSN", {0x1001, 16}, commonkit::RspType::RSP_LIST},
    {"_qHWVer", {0x1010, 2}, commonkit::RspType::RSP_LIST},
    {"_qFWVer", {0x1020, 4}, commonkit::RspType::RSP_LIST},
    {"_getLOCapability", {0x1030, 8}, commonkit::RspType::RSP_LIST},
    {"_getLORange", {0x1031, 8}, commonkit::RspType::RSP_LIST},
    {"_getAllStatus", {0x1040, 4}, commonkit::RspType::RSP_LIST},
    {"_getSysStatus", {0x1041, 1}, commonkit::RspType::RSP_LIST},
    {"_getLOStatus", {0x1042, 1}, commonkit::RspType::RSP_LIST},
    {"_getRefStatus", {0x1043, 1}, commonkit::RspType::RSP_LIST},
    {"_queryFreq", {0x1100, 4}, commonkit::RspType::RSP_LIST},
    {"_getRefConfig", {0x1200, 2}, commonkit::RspType::RSP_LIST},
}};
// The writes built per call: the LO frequency (4 bytes, kHz) and the reference pair.
inline constexpr std::uint16_t kSetLOFreqHeader = 0x0100;
inline constexpr std::uint16_t kSetRefConfigHeader = 0x0200;

}  // namespace quelvor::freqmodule
