// The converter box's state text, without I/O: one digit per state item in the order of the
// UDState values (PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V, PWR_9V),
// then a reply code of one to three characters that is a RetCode value (OK's value: success).
// A state text is read whole before anything of it is kept, and the digits of a state to set are
// checked before anything is sent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "QRNPublic_converter.h"
#include "support/value.h"

namespace quelvor::freqcase {

// The members of UDState (NO_SET included) and the digits of a state text.
inline constexpr std::size_t kStateMembers = 10;
inline constexpr std::size_t kStateDigits = kStateMembers - 1;
using StateDigits = std::array<std::int64_t, kStateDigits>;

// The member name of the digit at position v.
const char* stateItemName(std::size_t v);

// A state text read: its digits, the characters of the digits and of the reply code, and the
// code.
struct StateText {
    StateDigits digits{};
    std::string digitText;
    std::string codeText;
    std::int64_t code = 0;
};
// Why a text is no state text: a length outside 10..12 characters; a character in a digit's
// place that is no decimal digit, or a reply code that is no integer or no RetCode value.
enum class StateTextFault { Length, Content };
using StateTextRead = std::variant<StateText, StateTextFault>;
StateTextRead readStateText(std::string_view text);

// The length check alone (characters, not bytes).
bool stateTextLengthFits(std::string_view text);

// The nine digits of a state to set, from the value of every item (a map from member name to
// value); nothing with `why` set when an item is missing or its value is not what the item
// takes: PLO_LOCK a digit 0-9 (the box reports it, and does not take it as a setting),
// SOURCE_100M the value of UD_REF.INTERNAL or UD_REF.EXTERNAL (or the member), every switch 0
// or 1 (a truth value counts as 0 or 1).
std::optional<std::string> stateDigitsToSet(const support::Map& values, std::string& why);

}  // namespace quelvor::freqcase
