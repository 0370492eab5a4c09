// The wire of the dual-polarisation box: its command table as data and the argument texts of its
// commands, and the reading of its text replies. Pure functions, no I/O.
//
// A command is its word, a blank and one argument text of decimal fields joined by "," without
// blanks ("SETBEAM 3,8,30,315,1,180"); a query is its word alone. Every reply is a text line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qrndev/entry_spec.h"
#include "support/pyint.h"

namespace quelvor::arraydual {

// The FPGA image version query: the version source of the fast-beam support check (the device
// base's firmware query is "FW_VER?").
inline constexpr qrndev::EntrySpec<> kFpgaVersionCommand{"_qFPGAVer", "FPGA_VER?"};
// The box's entries of the command table (reply kind RSP_STRING for all), in order: the FPGA
// version query, then the box's eighteen commands.
inline constexpr std::array<qrndev::EntrySpec<>, 19> kCommandTable{{
    kFpgaVersionCommand,
    {"_getSysStatus", "GET_SYS_STATUS"},
    {"_setLoFreq", "SET_LO_FREQ"},
    {"_getLoFreq", "GET_LO_FREQ"},
    {"_getLoStatus", "GET_LO_STATUS"},
    {"_setRFFreq", "SET_RF_FREQ"},
    {"_getRFFreq", "GET_RF_FREQ"},
    {"_setRefSource", "SET_REF_CONFIG"},
    {"_getRefSource", "GET_REF_CONFIG"},
    {"_getRefStatus", "GET_REF_STATUS"},
    {"_setBeam", "SETBEAM"},
    {"_setTRx", "TDD"},
    {"_getTRx", "TDD?"},
    {"_setBficConfig", "SET_BFIC_CONFIG"},
    {"_setAllBficEnable", "SET_BEAM_ENABLE"},
    {"_setUdicAtt", "SET_UDIC_ATT"},
    {"_getBficPdet", "GET_BFIC_PDET"},
    {"_getBeamAngle", "GET_BEAM_ANGLE"},
    {"_getAntEleEirp", "GET_ANT_ELE_EIRP"},
}};

// The text of a command with its argument: "<word> <argument>", or the word alone.
std::string commandText(std::string_view word, std::optional<std::string_view> argument);

// Decimal fields joined by ",".
std::string joinFields(const std::vector<std::int64_t>& fields);

// SETBEAM's six fields, in the firmware's order: from 1.0.0.3 the attenuations, theta, phi,
// channel set, offset; before it the channel set first.
std::string setBeamArgument(bool channelSetLast, std::int64_t firstAtt, std::int64_t secondAtt,
                            std::int64_t theta, std::int64_t phi, std::int64_t channelSet,
                            const support::Whole& offset);

// SET_BFIC_CONFIG of one IC: channel set, IC (its key's text), the element switches (0 on, 1
// off), the common attenuation, the element attenuations, the element phases.
std::string bficConfigArgument(std::int64_t channelSet, std::string_view ic,
                               const std::vector<bool>& elementOn, std::int64_t comAtt,
                               const std::vector<std::int64_t>& eleAtt,
                               const std::vector<std::int64_t>& phase);

// ---- replies
// --------------------------------------------------------------------------------------

// A power-detect reply: the status field before the first "," and one value per element or
// beam after it. Status "1", "2", "3" (compared as text) report the detector; any other status
// is followed by the values. A reply without "," or with a value that is not a number raises
// ValueError as unpacking and float() do.
struct PowerStatus {
    int status;  // 1 low, 2 high, 3 unknown
};
struct PowerValues {
    std::vector<double> values;
};
using PowerReply = std::variant<PowerStatus, PowerValues>;
PowerReply parsePowerReply(std::string_view text);

// A beam-angle reply: exactly "theta,phi", two numbers; ValueError otherwise (unpacking's and
// float()'s).
std::pair<double, double> parseBeamAngleReply(std::string_view text);

}  // namespace quelvor::arraydual
