// The wire of the surface controller: its command table as data, the binary blocks it takes
// (the direct pattern block and the memory data block), and the reader of the module records,
// written with single or double quotes.
// Pure text work: the device class sends what these build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "commonkit.h"
#include "qrndev/entry_spec.h"
#include "support/value.h"

namespace quelvor::surfacectl {

// The entries the controller puts into the device base's command table, in table order (three of
// them replace the base's identity queries).
inline constexpr std::array<qrndev::EntrySpec<>, 24> kCommandTable{{
    {"_querySN", "GET_SN"},
    {"_qFWVer", "GET_FW_VER"},
    {"_qHWVer", "GET_HW_VER"},
    {"_qIPMode", "GET_IP_MODE"},
    {"_setIPMode", "SET_IP_MODE"},
    {"_qSubnetMsk", "GET_SUBNET_MASK"},
    {"_setSubnetMsk", "SET_SUBNET_MASK"},
    {"_qGateway", "GET_GATEWAY"},
    {"_setGateway", "SET_GATEWAY", commonkit::RspType::RSP_INT},
    {"_getModuleInfo", "GET_FE_INFO"},
    {"_getRISchannel", "GET_RIS_CHANNEL"},
    {"_setRISchannel", "SET_RIS_CHANNEL"},
    {"_getPatternDirect", "GET_PATTERN"},
    {"_setPatternDirect", "SET_PATTERN"},
    {"_getPatternIdPtr", "GET_PATTERN_ID_PTR"},
    {"_setPatternIdPtr", "SET_PATTERN_ID_PTR"},
    {"_getPatternIdData", "GET_PATTERN_ID_DATA"},
    {"_setPatternIdData", "SET_PATTERN_ID_DATA", commonkit::RspType::RSP_LIST, true},
    {"_getLoadedId", "GET_LOADED_ID"},
    {"_loadPatternId", "LOAD_PATTERN_ID"},
    {"_eraseAllPattern", "ERASE_PATTERN_ROM"},
    {"_getExtSpi", "GET_EXT_SPI"},
    {"_setExtSpi", "SET_EXT_SPI"},
    {"_setFindMe", "SET_MODULE_FIND_ME"},
}};

// The header of the direct pattern block (firmware before 1.0.0).
inline constexpr std::string_view kDirectPatternHeader = "SET_PATTERN_DIRECT";

// The direct pattern block: header, " ", the definite-length block of the words as unsigned
// 32-bit little-endian integers, then the command ending.
std::string directBlock(std::string_view header, std::span<const std::uint32_t> words,
                        std::string_view ending);
// The argument of the memory data command: the definite-length block of one stored pattern's
// bytes, then the command ending (the command word goes in front of it).
std::string memoryBlock(std::string_view pattern, std::string_view ending);

// The module records of a "GET_FE_INFO" reply: a map from module key to record, written as JSON
// or with single quotes where JSON has double quotes (quotes of the other kind inside a text are
// taken as they are). The map, or the reason the text is none.
std::variant<support::Map, std::string> parseModuleInfo(std::string_view reply);
// The reply text with every single-quoted text written as a JSON text (what the reader above
// parses); other characters are kept.
std::string jsonQuoted(std::string_view reply);

}  // namespace quelvor::surfacectl
