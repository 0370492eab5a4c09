// The converter box's state text, without I/O: one digit per state item in the order of the
// UDState values (PLO_LOCK, CH1, CH2, OUT_10M, OUT_100M, SOURCE_100M, LED_100M, PWR_5V, PWR_9V),
// then a reply code of one to three characters that is a RetCode value (OK's value: success).
// Here: the item names, the length rule, the reading of one digit and of the reply code, and the
// digits of a state to set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/value.h"

namespace quelvor::freqcase {

// The members of UDState (NO_SET included) and the digits of a state text.
inline constexpr std::size_t kStateMembers = 10;
inline constexpr std::size_t kStateDigits = kStateMembers - 1;

// The member name of the digit at position v.
const char* stateItemName(std::size_t v);

// Whether a state text has 10 to 12 characters (characters, not bytes).
bool stateTextLengthFits(std::string_view text);

// int() of one character of a state text: its digit; ValueError for a character that is no
// decimal digit.
int stateDigit(char32_t c);
// The reply code of a state text, from its characters after the digits: int() of them (white
// space around allowed; ValueError for no integer), which must be a RetCode value (ValueError
// for another integer).
std::int64_t stateReplyCode(std::string_view codeText);

// The nine characters of a state to set: the text form of every item's value, in item order
// (values a map from member name to value). KeyError for a missing item; ValueError for a value
// whose text form is not one digit 0-9, which would shift every later item in the box's text.
std::string stateDigitsToSet(const support::Map& values);

}  // namespace quelvor::freqcase
