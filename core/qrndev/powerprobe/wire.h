// The wire of the power detector: its commands are JSON objects {"CmdId": id, "Data": [argument]}
// written exactly as Python's json.dumps writes them and sent with nothing after them (the
// detector frames a command by its braces); each answer is one JSON result line, which the serial
// link turns into a typed reply. Here: the command ids, the command table as data, the command
// text, and the reading of replies. Pure code, no I/O.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "commonkit.h"
#include "linkhub/reply.h"
#include "qrndev/entry_spec.h"
#include "support/value.h"

namespace quelvor::powerprobe {

using commonkit::RspType;
using support::Value;

// The detector's command ids.
enum class CommandId : std::int64_t {
    Init = 0,
    HardwareVersion = 1,
    FirmwareVersion = 2,
    SerialNumber = 3,
    Voltage = 4,
    Power = 5,
    Calibration = 6,
};

// The id as the value a command carries.
inline Value idValue(CommandId id) {
    return Value(static_cast<std::int64_t>(id));
}

// The detector's command table, in table order; each entry's argument is the empty text. The
// version and serial-number entries carry the keys under which the device base keeps those
// queries.
inline constexpr std::array<qrndev::EntrySpec<CommandId>, 4> kCommandTable{{
    {"initPdDev", CommandId::Init, RspType::RSP_INT},
    {"_querySN", CommandId::SerialNumber},
    {"_qHWVer", CommandId::HardwareVersion},
    {"_qFWVer", CommandId::FirmwareVersion},
}};

// json.dumps({"CmdId": cmdId, "Data": [data]}) with surrounding white space stripped. Throws
// TypeError for a value without a JSON form.
std::string commandText(const Value& cmdId, const Value& data = Value(std::string()));
std::string commandText(CommandId id, const Value& data = Value(std::string()));

// Whether the device took the initialisation: its code is OK, or its payload equals 0 (0, 0.0,
// false) whatever the code (the detector's protocol counts that as done). A reply without a
// payload, or with any other one, is a refusal unless its code is OK.
bool initAccepted(const linkhub::Reply& reply);

}  // namespace quelvor::powerprobe
