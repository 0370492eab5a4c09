// The wire of the small up/down-converter box: the entries it adds to the converters' command
// table, as data.
#pragma once

#include <array>

#include "qrndev/entry_spec.h"

namespace quelvor::freqblock {

// The box's serial-number, LO and static-IP words, every one read as text.
inline constexpr std::array<qrndev::EntrySpec<>, 5> kCommandTable{{
    {"_qSN", "GET_WENDLE_SN"},
    {"_qModSN", "GET_MODULE_SN"},
    {"_getLOConfig", "GET_LO_CONFIG"},
    {"_setLOConfig", "SET_LO_CONFIG"},
    {"_queryStaticIP", "GET_STATIC_IP"},
}};

}  // namespace quelvor::freqblock
