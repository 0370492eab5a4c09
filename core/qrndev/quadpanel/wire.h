// The wire of the multi-panel beamformer family: the command tables of the cell and its variants
// as data, the argument texts of its commands and the parsers of its replies. Pure text work, no
// I/O: the device classes send what these build.
//
// A field a caller supplies reaches a command line in its text form: a number this file formats
// itself (an integer in decimal, a float in its shortest repr), any other value as the text the
// caller's value gives. Such a text holds no control character and no field separator, or the
// operation refuses it before anything is sent (Field::fault), so no caller value can split a
// command in two or shift its fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commonkit.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/entry_spec.h"
#include "support/value.h"

namespace quelvor::quadpanel {

using commonkit::RspType;

// The entries the cell adds to the beamformer core's table, in table order.
inline constexpr std::array<qrndev::EntrySpec<>, 12> kCommandTable{{
    {"queryTCEnable", "QUERY_TC_SWITCH"},
    {"_queryTCConfig", "QUERY_TC_CONFIG"},
    {"_setTCEnable", "ATC_EN", RspType::RSP_INT},
    {"_queryICMode", "QUERY_TDD"},
    {"_queryStat", "STAT:OPER?"},
    {"_queryModuleConfig", "QUERY_MODULE_CH_CONFIG"},
    {"_setChannel", "VIRTUAL_CH_CTRL", RspType::RSP_INT},
    {"_setIcComGain", "COM_CH_IC_CTRL", RspType::RSP_INT},
    {"_setIcConfig", "CH_IC_CTRL", RspType::RSP_INT},
    {"_setModuleConfig", "CH_MODULE_CTRL", RspType::RSP_INT},
    {"_setAllChannel", "ALL_VIRTUAL_CH_CTRL", RspType::RSP_INT},
    {"_setAllCom", "ALL_COM_CH_CTRL", RspType::RSP_INT},
}};

// The elite cell's entries after the cell's (one replaces the cell's _setAllChannel).
inline constexpr std::array<qrndev::EntrySpec<>, 6> kEliteCommands{{
    {"_setBeam", "SETBEAM", RspType::RSP_INT},
    {"_setAllChannel", "SWITCH_TR_POLAR_CHS", RspType::RSP_INT},
    {"_setPWRIC", "TEST_PWRIC_ALL", RspType::RSP_INT},
    {"_setPLOFreq", "PLO_FREQ_CTRL", RspType::RSP_INT},
    {"_setExtTR", "Rel_TR", RspType::RSP_INT},
    {"_queryExtTR", "QUERY_TR_Rel_STatus?", RspType::RSP_BOOL},
}};

// The slot cell's entries after the cell's.
inline constexpr std::array<qrndev::EntrySpec<>, 12> kXeltCommands{{
    {"_initBFRed", "INIT", RspType::RSP_INT},
    {"_getCali", "GET_CALI_TABLE"},
    {"_setBeam", "SETBEAM", RspType::RSP_INT},
    {"_disableSlot", "DISable_SLOT", RspType::RSP_INT},
    {"_setPLOFreq", "PLO_FREQ_CTRL", RspType::RSP_INT},
    {"_getLOStatus", "GET_LO_STATUS"},
    {"_getRefConfig", "GET_REF_CONFIG"},
    {"_setExtTR", "Rel_TR", RspType::RSP_INT},
    {"_queryExtTR", "QUERY_TR_Rel_STatus?", RspType::RSP_BOOL},
    {"_setAmpIC", "AMP_IC_CTRL", RspType::RSP_INT},
    {"_setUdicTXAtt", "TX_USER_ATT", RspType::RSP_INT},
    {"_setUdicRXAtt", "RX_USER_ATT", RspType::RSP_INT},
}};

// The reference source is set by this text and the source's value, without a table entry.
inline constexpr const char* kSetRefConfig = "SET_REF_CONFIG ";

// ---- fields ---------------------------------------------------------------------------------

// A field of a command as the caller gave it: an integer or a float, or another value's text form.
struct Field {
    bool isInt = true;
    std::int64_t i = 0;
    double d = 0;
    std::optional<std::string> given;  // the text form of a value that is no plain number
    // Why that text cannot be a field of a command (a control character, the separator), or
    // nothing: the operation refuses it with its parameter error before anything is sent.
    std::optional<std::string> fault;
    // The text form of a number whose own kind writes it otherwise than this file would (a
    // 32-bit float's "0.1"): sent in place of the digits of i or d.
    std::optional<std::string> written;

    static Field of(std::int64_t v) { return Field{true, v, static_cast<double>(v), {}, {}, {}}; }
    static Field real(double v) { return Field{false, 0, v, {}, {}, {}}; }
    bool isNumber() const { return !given; }
    double value() const { return isInt ? static_cast<double>(i) : d; }
    // Python's str() of the value: the number's own text form, decimal digits, the float's
    // shortest repr ("20.0"), or the text.
    std::string text() const;
};

// The field of a value that is no plain number, by its text form, with the fault (naming the
// operation's argument `what`) of a text that cannot be one field.
Field textField(std::string text, std::string_view what);
// The fault of the first of the fields that has one, or nothing. A copy: callers pass a
// temporary array of fields, which is gone by the time the fault is used.
std::optional<std::string> firstFault(std::span<const Field> fields);
// A number sent in its own text form (written), checked as textField checks a text.
Field writtenField(Field number, std::string text, std::string_view what);

// Appends the text of one field to a command's argument text.
void writeField(std::string& out, const Field& field);
// The fields joined by "," without blanks.
std::string joinFields(const std::vector<Field>& fields);
// The command word, a blank and the argument text (the word alone for an empty argument).
std::string commandText(std::string_view word, std::string_view args);

// (phi + 180) modulo 360, floored: the elite's beam azimuth field (an int stays an int).
Field eliteAzimuth(const Field& phi);

// ---- replies ----------------------------------------------------------------------------------

// The IC mode named by the last field of a "QUERY_TDD" reply, upper-cased; nothing when it names
// none.
std::optional<arraybase::ICMode> lastFieldMode(std::string_view reply);

// "STAT:OPER?": exactly this many integers.
inline constexpr std::size_t kStatusFields = 16;
// "QUERY_MODULE_CH_CONFIG": blocks of this many integers per plane, two planes per IC.
inline constexpr std::size_t kPlaneBlock = 13;
inline constexpr std::size_t kIcBlock = 2 * kPlaneBlock;

// The temperature of the status reply's sensor field: -0.92 x raw + 148, rounded to 2 decimals.
double temperatureOf(std::int64_t raw);
// The operating-status record of 16 status integers ("pdet", "temperature", "power").
support::Value statusRecord(const std::vector<std::int64_t>& v);

}  // namespace quelvor::quadpanel
