// The readers of device replies that every family uses. A reader named reply... takes the typed
// reply of an exchange, one named text... a reply's text; a reader whose name ends in "Of" raises
// as Python's conversion does (ValueError, TypeError with Python's messages), the others give
// nothing for what they cannot read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linkhub/reply.h"
#include "support/value.h"

namespace quelvor::qrndev {

// ---- numeric replies --------------------------------------------------------------------------

// The one rule for "the device accepted the command": the exchange succeeded and the reply is the
// integer 0. A refusal, a failed exchange, and a garbled, oversized or non-numeric reply are not.
bool accepted(const linkhub::Reply& reply);
// The integer a successful exchange replied with: a number within 64 bits (from the wire, or a
// script's connection object), or nothing for a failed exchange, a reply of another kind or a
// number beyond 64 bits (a garbled or oversized reply).
std::optional<std::int64_t> replyInteger(const linkhub::Reply& reply);

// ---- text replies ----------------------------------------------------------------------------

// The reply's data as str() shows it: a text as it is, a number in decimal, "None" for none.
std::string replyStr(const linkhub::Reply& reply);
// The text of a reply: a text reply, or text a script's connection answered; nothing for any
// other payload.
std::optional<std::string> replyText(const linkhub::Reply& reply);
// The same where the text is read by a text operation: AttributeError naming that operation
// (as Python's "'NoneType' object has no attribute 'split'") for any other payload.
std::string replyTextOf(const linkhub::Reply& reply, std::string_view operation);
// int() of a reply: of its text (any size; ValueError for one that is no integer), or the
// integer a script's connection answered (TypeError for another payload).
support::Value replyIntOf(const linkhub::Reply& reply);

// int(text) within 64 bits (white space around it, a sign, underscores as int() takes them), or
// nothing for a text that is no integer or one beyond 64 bits.
std::optional<std::int64_t> textInteger(std::string_view text);
// The integers of a text of fields separated by "," (each read as textInteger reads it); nothing
// when a field is no integer within 64 bits, or the text holds none. With skipEmpty, fields of
// white space alone are left out first.
std::optional<std::vector<std::int64_t>> textIntegers(std::string_view text,
                                                      bool skipEmpty = false);

}  // namespace quelvor::qrndev
