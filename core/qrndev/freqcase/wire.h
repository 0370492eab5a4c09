// The wire of the up/down-converter box: its command table as data.
#pragma once

#include <array>

#include "qrndev/entry_spec.h"

namespace quelvor::freqcase {

// The box's entries, every one read as text.
inline constexpr std::array<qrndev::EntrySpec<>, 11> kCommandTable{{
    {"_querySN", "QUERYSN?"},
    {"_qHWVer", "QUERYHWV?"},
    {"_qFWVer", "QUERYFWV?"},
    {"_qMAC", "QUERYMAC?"},
    {"_resetIP", "RESET_STATIC_IP"},
    {"_resetIPReboot", "RESET_STATIC_IP_REBOOT"},
    {"_setLOFreq", "FREQ"},
    {"_setLOFreqNS", "FREQ:NOSAVE"},
    {"_queryFreq", "QUERYFREQ?"},
    {"_getState", "UDGETSTATE"},
    {"_setState", "UDSETSTATE"},
}};

}  // namespace quelvor::freqcase
