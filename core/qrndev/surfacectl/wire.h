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
    {"_querySN", "GET_SN", commonkit::RspType::RSP_STRING},
    {"_qFWVer", "GET_FW_VER", commonkit::RspType::RSP_STRING},
    {"_qHWVer", "GET_HW_VER", commonkit::RspType::RSP_STRING},
    {"_qIPMode", "GET_IP_MODE", commonkit::RspType::RSP_STRING},
    {"_setIPMode", "SET_IP_MODE", commonkit::RspType::RSP_STRING},
    {"_qSubnetMsk", "GET_SUBNET_MASK", commonkit::RspType::RSP_STRING},
    {"_setSubnetMsk", "SET_SUBNET_MASK", commonkit::RspType::RSP_STRING},
    {"_qGateway", "GET_GATEWAY", commonkit::RspType::RSP_STRING},
    {"_setGateway", "SET_GATEWAY", commonkit::RspType::RSP_INT},
    {"_getModuleInfo", "GET_FE_INFO", commonkit::RspType::RSP_STRING},
    {"_getRISchannel", "GET_RIS_CHANNEL", commonkit::RspType::RSP_STRING},
    {"_setRISchannel", "SET_RIS_CHANNEL", commonkit::RspType::RSP_STRING},
    {"_getPatternDirect", "GET_PATTERN", commonkit::RspType::RSP_STRING},
    {"_setPatternDirect", "SET_PATTERN", commonkit::RspType::RSP_STRING},
    {"_getPatternIdPtr", "GET_PATTERN_ID_PTR", commonkit::RspType::RSP_STRING},
    {"_setPatternIdPtr", "SET_PATTERN_ID_PTR", commonkit::RspType::RSP_STRING},
    {"_getPatternIdData", "GET_PATTERN_ID_DATA", commonkit::RspType::RSP_STRING},
    {"_setPatternIdData", "SET_PATTERN_ID_DATA", commonkit::RspType::RSP_LIST, true},
    {"_getLoadedId", "GET_LOADED_ID", commonkit::RspType::RSP_STRING},
    {"_loadPatternId", "LOAD_PATTERN_ID", commonkit::RspType::RSP_STRING},
    {"_eraseAllPattern", "ERASE_PATTERN_ROM", commonkit::RspType::RSP_STRING},
    {"_getExtSpi", "GET_EXT_SPI", commonkit::RspType::RSP_STRING},
    {"_setExtSpi", "SET_EXT_SPI", commonkit::RspType::RSP_STRING},
    {"_setFindMe", "SET_MODULE_FIND_ME", commonkit::RspType::RSP_STRING},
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
