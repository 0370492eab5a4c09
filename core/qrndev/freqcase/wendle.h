// Wendle: the up/down-converter box, on UDConverter. It talks to the box with short text commands
// ended by one newline, keeps the base's frequency model and checks, and replaces the identity,
// frequency and state commands: two firmware generations tune differently (a three-frequency
// command up to 2.1.3, the LO alone after), the static IP can be read and reset from 3.0.2.2 on,
// and the state is one text of digits (state_text.h) that the box returns to every state read
// and write, with a wait for the PLO lock.
//
// A box type reads no frequency limits and keeps no reference maps (the base's set-up): the
// inherited limit queries answer ERROR_METHOD_NOT_SUPPORT on it, and the reference operations
// fail where they reach for a map.
//
// The state map (Python: _Wendle__state) takes each digit of a state text as it is read, also
// from a text whose reply code is not OK. The value of each item of a state to set must write
// as one digit (a longer text would shift every later item); anything else is refused before
// the command is sent.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "qrndev/calibstore/delta_freq.h"
#include "qrndev/freqcase/state_text.h"
#include "qrndev/freqshift/udconverter.h"

namespace quelvor::freqcase {

using commonkit::RetPtr;
using freqshift::LiveMap;
using freqshift::UDConverter;
using qrnpublic::RetCode;
using qrnpublic::UDState;
using support::Value;

// Firmware gates: the static IP from this version on; the first frequency generation up to and
// including that one.
inline constexpr const char* kStaticIPMinVersion = "3.0.2.2";
inline constexpr const char* kFirstGenerationMax = "2.1.3";
// The PLO wait: pauses of 0.3 s, summed as doubles, until the sum is no longer below 3.0.
inline constexpr double kPloPause = 0.3;
inline constexpr double kPloWait = 3.0;
// The pause between closing the link and opening it again at construction (seconds).
inline constexpr double kReopenPause = 0.005;

// What a state text read gives besides the digits it stored.
struct StateTextRead {
    std::string digits;
    std::string codeText;
    std::int64_t code = 0;
};

class Wendle : public UDConverter {
public:
    Wendle(std::string sn, std::string address, std::int64_t devtype,
           std::shared_ptr<linkhub::CommandLink> connection,
           std::optional<qrnpublic::DevInterface> interface = std::nullopt);

    std::string typeName() const override { return "Wendle"; }
    // The base table without the boot-loader entries, and the box's eleven entries.
    void initDevCmd() override;
    // The link step (the web connect text, or the link closed and opened again), the set-up,
    // then the delta-frequency table of the two unit types that have one.
    void onCreated() override;
    // The box's line ending and an empty state map, then the base's set-up.
    void initDevStruct() override;

    RetPtr queryStaticIP();
    RetPtr resetStaticIP(bool reboot);
    RetPtr getUDFreq() override;
    RetPtr sendUDFreqCmd(const Value& freqUd, const Value& freqRf, const Value& freqIf,
                         bool forceSend) override;

    // The state map ({member name: digit}, the device's map itself) for NO_SET, else the digit of
    // the item; the item as a member or its integer (ValueError for one of no member).
    RetPtr getUDState(UDState item);
    // Writes a state: for NO_SET a map of every item, for SOURCE_100M a UD_REF member or value,
    // for another item its value; the item as a member or its integer. Data: the whole map.
    RetPtr setUDState(const Value& newState, const Value& item);
    // Reads a state text the box returned, waiting for the PLO lock. TypeError for a value that
    // is no text.
    RetPtr checkUDState(const Value& stateText, UDState itemGet);
    RetPtr startupState() override;

    const std::shared_ptr<LiveMap>& state() const { return state_; }
    const std::shared_ptr<qrndev::calibstore::UDDeltaFreqTableManager>& deltaManager() const {
        return delta_;
    }

protected:
    static constexpr const char* kModule = "freqcase";

private:
    bool firstGeneration() const;
    // The firmware gate of the static-IP operations: the refusal, or nullptr.
    RetPtr refuseStaticIP() const;
    // Reads a state text into the state map, digit by digit: its digit characters, its reply
    // code characters and the code. Raises for a text that cannot be read.
    StateTextRead readInto(const Value& stateText);
    void storeDigit(support::Map& state, std::size_t v, int digit);
    RetPtr stateResult(UDState itemGet) const;
    RetPtr invalidState(const Value& text) const;

    std::shared_ptr<LiveMap> state_ = std::make_shared<LiveMap>();
    std::shared_ptr<qrndev::calibstore::UDDeltaFreqTableManager> delta_;
};

// The web connect text of a box: "connect:<address>:<interface value>". Nothing when the address
// holds a line break or another control character, which would split the text.
std::optional<std::string> connectText(std::string_view address, qrnpublic::DevInterface iface);

void registerWendle();

}  // namespace quelvor::freqcase
