// The wire of the beamformer boxes: the command table as data, and the texts of the RF-mode,
// chain-control, beam-memory and temperature-compensation commands with the parsers of their
// replies. Pure text work: the device class sends what these build.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonkit.h"
#include "qrndev/arraybase/config.h"
#include "qrndev/arraybase/layout.h"
#include "qrndev/entry_spec.h"

namespace quelvor::arraybase {

// The entries the beamformer boxes add to the device base's command table, in table order.
inline constexpr std::array<qrndev::EntrySpec<>, 9> kCommandTable{{
    {"_initBF", "INIT 0", commonkit::RspType::RSP_INT},
    {"_setDFUMode", "IAPEnable 1", commonkit::RspType::RSP_INT},
    {"_queryTCEnable", "QUERY_TC_SWITCH", commonkit::RspType::RSP_INT},
    {"_queryTCConfig", "QUERY_TC_PARAMS"},
    {"_queryTDBS", "QUERY_TDBS_SWITCH", commonkit::RspType::RSP_BOOL},
    {"_queryFBS", "QUERY_FBS_SWITCH", commonkit::RspType::RSP_BOOL},
    {"_queryExtSPI", "QUERY_ExternalSPI?", commonkit::RspType::RSP_BOOL},
    {"_setExtSPI", "ExternalSPI:EN_", commonkit::RspType::RSP_INT},
    {"_setFastBeamMode", "FAST_BEAM_MODE_", commonkit::RspType::RSP_INT},
}};

const qrndev::EntrySpec<>* findCommand(std::string_view key);

// "TDD v", or "TDD v,v,bits" with slots.
std::string tddCommand(ICMode mode, std::optional<std::int64_t> slotBits = std::nullopt);

// One text of a chain-control or beam-memory write; deferred texts may be batched by the link
// until the next text that is not.
struct WireCommand {
    std::string text;
    bool deferred = false;
};

// Why a beam id is not a place in the beam memory, or nothing: 0 is the live configuration;
// store writes start at 1, 1 + saving count, ... and the group must fit the memory.
std::optional<std::string> checkBeamId(const Layout& layout, std::int64_t beamId);
std::int64_t beamSlot(const Layout& layout, std::int64_t beamId);

// The texts that write chain `chain` (beamId 0: one live text; above 0: TDBS then FBS, the FBS
// one closing the batch after the last group). `configs` holds, per configuration, its planes
// (one, or HORIZON then VERTICAL). Throws std::out_of_range when a configuration does not hold
// the chain or its ICs; the beam id must have passed checkBeamId.
std::vector<WireCommand> chainCommands(const Layout& layout, ICMode mode, int chain,
                                       std::int64_t beamId,
                                       const std::vector<const ModeConfig*>& configs);
// The same into `out`, whose strings keep their storage from call to call.
void chainCommandsInto(const Layout& layout, ICMode mode, int chain, std::int64_t beamId,
                       const std::vector<const ModeConfig*>& configs,
                       std::vector<WireCommand>& out);

// ---- temperature compensation -----------------------------------------------------------------

std::string tcCommand(const Layout& layout, const TcConfig& tc, int chain);
std::string readbackCommand(int chain);
// The TC values of a "QUERY_TC_PARAMS" reply laid into a copy of `current`, or nothing when the
// reply holds fewer values than the layout needs, or a value that is no integer in 0..31.
std::optional<TcConfig> parseTcParams(const Layout& layout, const TcConfig& current,
                                      std::string_view reply);
// Whether the reply holds values at all (an empty reply means the device lacks the command).
bool hasTcValues(std::string_view reply);

struct ReadbackIc {
    std::int64_t temperature = 0;
    std::array<std::int64_t, 4> pdet{};
};
// The read-back of one chain, per IC in the order i = 0 .. n-1 (taken from IC position
// icOrder[i]); nothing when the field count is not 5 x n or a field is no integer.
enum class ReadbackStatus { Ok, BadCount, BadField };
struct Readback {
    ReadbackStatus status = ReadbackStatus::Ok;
    std::vector<ReadbackIc> ics;
};
Readback parseReadback(const Layout& layout, int chain, std::string_view reply);

}  // namespace quelvor::arraybase
