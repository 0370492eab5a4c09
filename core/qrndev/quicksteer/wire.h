// The wire of the fast-beam mix-in: the entries it adds to its device's command table, as data.
#pragma once

#include <array>

#include "qrndev/entry_spec.h"

namespace quelvor::quicksteer {

// The fast-beam entries of the command table, in order; every reply kind is RSP_STRING.
inline constexpr std::array<qrndev::EntrySpec<>, 8> kCommandTable{{
    {"_getExtCtrl", "ExtCtrl_EN?"},
    {"_setExtCtrl", "ExtCtrl_EN"},
    {"_setBeamPatternEnable", "BEAM_PATTERN_STORE_EN"},
    {"_getBeamPatternEnable", "BEAM_PATTERN_STORE_EN?"},
    {"_eraseBeamPattern", "BEAM_PATTERN_ERASE"},
    {"_setBeamPatternStoreTDBS", "BEAM_PATTERN_STORE_TDBS_BEAM"},
    {"_setBeamPatternStoreFBS", "BEAM_PATTERN_STORE_FBS_BEAM"},
    {"_applyBeamPatternToBFIC", "BEAM_PATTERN_APPLY_BFIC"},
}};

}  // namespace quelvor::quicksteer
