// The wire of the text-command converters: the command table as data, the texts the family
// builds, and the readers of the limit and range replies. Pure text work.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commonkit.h"
#include "qrndev/entry_spec.h"

namespace quelvor::freqshift {

// The entries the converters add to the device base's table, in table order.
inline constexpr std::array<qrndev::EntrySpec<>, 11> kCommandTable{{
    {"_queryDevType", "GET_DEVICE_TYPE", commonkit::RspType::RSP_INT},
    {"_getLOCapability", "GET_LO_CAPABILITY"},
    {"_getLORange", "GET_LO_RANGE"},
    {"_setLOFreq", "SET_LO_FREQ"},
    {"_setLOFreqNS", "SET_LO_FREQ_NOSAVE"},
    {"_queryFreq", "GET_LO_FREQ"},
    {"_getAllStatus", "GET_ALL_STATUS"},
    {"_getSysStatus", "GET_SYS_STATUS"},
    {"_getLOStatus", "GET_LO_STATUS"},
    {"_getRefStatus", "GET_REF_STATUS"},
    {"_getRefConfig", "GET_REF_CONFIG"},
}};

// The reference configuration write, sent through the device's send routine (not an entry).
inline constexpr std::string_view kSetRefConfig = "SET_REF_CONFIG ";
std::string setRefConfigCommand(std::int64_t index);

// The limits of a GET_LO_CAPABILITY or GET_LO_RANGE reply: "min,max[,...]" in Hz (blanks around
// each field allowed; further fields read and not used), as kHz (real numbers, each the float
// nearest the exact quotient). ValueError for a field that is no integer, IndexError for a reply
// of one field, OverflowError for a limit whose kHz are beyond the float range.
struct LimitReply {
    double minKHz = 0.0;
    double maxKHz = 0.0;
};
LimitReply parseLimitReply(std::string_view reply);

// The LO frequency of a GET_LO_FREQ reply (Hz, white space around it allowed) in kHz; nothing
// when it is no integer, OverflowError when its kHz are beyond the float range. An empty reply
// is no frequency at all (the caller keeps 0).
std::optional<double> parseFrequencyHz(std::string_view reply);

}  // namespace quelvor::freqshift
