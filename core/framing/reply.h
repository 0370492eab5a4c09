// Decoding of a device's reply by reply kind, from the bytes of one receive: the device's
// rejection (a lone 0xFF after leading zero bytes), a truth value (the first byte), an unsigned
// big-endian number (any length), or text (UTF-8, stripped). Pure functions: no pipe, no
// logging, so every kind is tested from byte strings alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/value.h"

namespace quelvor::framing {

// How a reply is read. Text covers the string and list kinds (a list command is sent as bytes,
// its reply is text all the same); Number covers every other kind that waits for a reply.
enum class ReplyKind { Bool, Number, Text };

// The reply without its leading zero bytes: the digits of its big-endian number.
std::string_view significantBytes(std::string_view reply);
// True for the device's "wrong command" answer: 0xFF after any number of zero bytes.
bool isRejection(std::string_view reply);

// An unsigned big-endian number: 64 bits where it fits, else arbitrary length.
using Number = std::variant<std::uint64_t, support::BigInt>;
Number decodeNumber(std::string_view reply);
// The number as a library value (an int, or a big int beyond 64 bits).
support::Value numberValue(const Number& n);

// The first byte read as a truth value; false for an empty reply.
bool decodeBool(std::string_view reply);
// The reply as UTF-8 text stripped at both ends as str.strip() does. Throws
// UnicodeDecodeError for bytes that are not UTF-8.
std::string decodeText(std::string_view reply);

// One decoded reply: the closed link (an empty receive), the rejection, or the reply's value.
// A Text reply may be empty after stripping; the caller decides whether to read again.
struct PeerClosed {};
struct Rejected {};
using Decoded = std::variant<PeerClosed, Rejected, bool, Number, std::string>;
Decoded decodeReply(std::string_view reply, ReplyKind kind);
// The same, a text reply decoded in the received bytes' own storage.
Decoded decodeReply(std::string&& reply, ReplyKind kind);

// Backslash-escape decoding of bytes, as the "unicode_escape" codec does it: each byte is the
// character of its number, and a backslash starts an escape. Gives UTF-8 text; throws
// ValueError for a malformed escape.
std::string unicodeEscapeDecode(std::string_view bytes);

// Resolves \N{name} escapes: the code point of a Unicode character name (aliases included),
// or nothing. The host interpreter installs the lookup; without one every name is unknown.
using UnicodeNameLookup = std::optional<char32_t> (*)(std::string_view name);
void setUnicodeNameLookup(UnicodeNameLookup lookup);

}  // namespace quelvor::framing
