// Reply decoding by kind and backslash-escape decoding.
#include "framing/reply.h"

#include <algorithm>
#include <atomic>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::framing {

namespace {

// Set through setUnicodeNameLookup and read at each \N escape; while it is null, every \N escape
// fails as an unknown name. Being atomic, it can be set while other threads decode.
std::atomic<UnicodeNameLookup> g_nameLookup{nullptr};

}  // namespace

std::string_view significantBytes(std::string_view reply) {
    std::size_t first = reply.find_first_not_of('\0');
    // Leading zero bytes are dropped; a reply made only of zero bytes gives the empty view.
    return first == std::string_view::npos ? std::string_view() : reply.substr(first);
}

bool isRejection(std::string_view reply) {
    // A lone 0xFF byte after any leading zeros, such as "\0\0\xff", marks a rejection.
    return significantBytes(reply) == "\xff";
}

Number decodeNumber(std::string_view reply) {
    std::string_view significant = significantBytes(reply);
    // Up to eight significant bytes fit a uint64; more go to a BigInt.
    if (significant.size() > 8) return support::BigInt::fromBytesBigEndian(significant);
    std::uint64_t n = 0;
    // Big-endian: the bytes 01 02 give 258, and an all-zero reply gives 0.
    for (unsigned char c : significant) n = (n << 8) | c;
    return n;
}

support::Value numberValue(const Number& n) {
    if (const auto* small = std::get_if<std::uint64_t>(&n)) return support::Value(*small);
    return support::Value(std::get<support::BigInt>(n));
}

bool decodeBool(std::string_view reply) {
    // Only the first byte decides, so a zero byte followed by 01 is false.
    return !reply.empty() && reply.front() != '\0';
}

std::string decodeText(std::string_view reply) {
    support::requireUtf8(reply);
    return support::pyStrip(reply);
}

Decoded decodeReply(std::string_view reply, ReplyKind kind) {
    // An empty reply is checked before the rejection byte and before the kind, so it always means
    // the peer closed.
    if (reply.empty()) return PeerClosed{};
    if (isRejection(reply)) return Rejected{};
    switch (kind) {
        case ReplyKind::Bool:
            return decodeBool(reply);
        case ReplyKind::Number:
            return decodeNumber(reply);
        case ReplyKind::Text:
            break;
    }
    return decodeText(reply);
}

Decoded decodeReply(std::string&& reply, ReplyKind kind) {
    // Only a non-empty, non-rejected text reply takes the in-place path, which strips the moved
    // string instead of copying it; its result matches the view overload.
    if (kind != ReplyKind::Text || reply.empty() || isRejection(reply))
        return decodeReply(std::string_view(reply), kind);
    support::requireUtf8(reply);
    support::pyStripInPlace(reply);
    return std::move(reply);
}

void setUnicodeNameLookup(UnicodeNameLookup lookup) {
    g_nameLookup.store(lookup);
}

namespace {

// The letters of the one-character escapes and what they stand for.
constexpr std::string_view kEscapeLetters = "\\'\"abfnrtv";
// The two strings run in parallel: the letter at index k in kEscapeLetters maps to the character
// at index k here, so both must keep the same order and length.
constexpr std::string_view kEscapeChars = "\\'\"\a\b\f\n\r\t\v";

[[noreturn]] void escapeError(std::size_t start, std::size_t end, const std::string& reason) {
    // Positions count from the backslash (start) up to end, which is exclusive; a one-byte span
    // uses the singular wording.
    std::string where = end - start > 1 ? "bytes in position " + std::to_string(start) + "-" +
                                              std::to_string(end - 1)
                                        : "byte in position " + std::to_string(start);
    throw ValueError("'unicodeescape' codec can't decode " + where + ": " + reason);
}

int hexValue(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// \xXX, \uXXXX, \UXXXXXXXX: the escape letter at in[i - 1], its digits from in[i].
char32_t hexEscape(std::string_view in, std::size_t start, std::size_t& i, char letter) {
    const int digits = letter == 'x' ? 2 : letter == 'u' ? 4 : 8;
    const std::string truncated = std::string("truncated \\") + letter +
                                  std::string(static_cast<std::size_t>(digits), 'X') + " escape";
    std::uint32_t cp = 0;
    for (int n = 0; n < digits; ++n, ++i) {
        int h = i < in.size() ? hexValue(in[i]) : -1;
        // Example: "\x4" ends after one digit, with start 0 and i 3, giving "bytes in position
        // 0-2: truncated \xXX escape".
        if (h < 0) escapeError(start, i, truncated);
        cp = cp * 16 + static_cast<std::uint32_t>(h);
    }
    // Only \U can pass the largest code point, 0x10FFFF, since its eight digits reach 0xFFFFFFFF.
    if (cp > 0x10FFFF) escapeError(start, i, "illegal Unicode character");
    return cp;
}

// \N{name}: the name between the braces from in[i].
char32_t nameEscape(std::string_view in, std::size_t start, std::size_t& i) {
    std::size_t close =
        i < in.size() && in[i] == '{' ? in.find('}', i + 1) : std::string_view::npos;
    // A missing "{", a missing "}" or an empty name between them are all malformed.
    if (close == std::string_view::npos || close == i + 1)
        escapeError(start, close == std::string_view::npos ? in.size() : close + 1,
                    "malformed \\N character escape");
    std::string_view name = in.substr(i + 1, close - i - 1);
    bool ascii = std::all_of(name.begin(), name.end(),
                             [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    UnicodeNameLookup lookup = g_nameLookup.load();
    // Non-ASCII names are never looked up, so they always fail as unknown.
    std::optional<char32_t> cp = lookup && ascii ? lookup(name) : std::nullopt;
    if (!cp) escapeError(start, close + 1, "unknown Unicode character name");
    i = close + 1;
    return *cp;
}

}  // namespace

std::string unicodeEscapeDecode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i++];
        if (c != '\\') {
            // A byte outside an escape is taken as the code point of the same value and written as
            // UTF-8, so the byte 0xE9 becomes two bytes.
            support::appendUtf8(out, static_cast<unsigned char>(c));
            continue;
        }
        const std::size_t start = i - 1;
        if (i >= in.size()) escapeError(start, in.size(), "\\ at end of string");
        const char e = in[i++];
        if (e == '\n') continue;  // a line continuation
        if (std::size_t k = kEscapeLetters.find(e); k != std::string_view::npos) {
            out += kEscapeChars[k];
        } else if (isOctal(e)) {
            char32_t cp = static_cast<char32_t>(e - '0');
            // At most three octal digits are read: "\101" gives 'A' (65), and "\1018" gives 'A'
            // followed by '8'.
            for (int n = 1; n < 3 && i < in.size() && isOctal(in[i]); ++n)
                cp = cp * 8 + static_cast<char32_t>(in[i++] - '0');
            support::appendUtf8(out, cp);
        } else if (e == 'x' || e == 'u' || e == 'U') {
            support::appendUtf8(out, hexEscape(in, start, i, e));
        } else if (e == 'N') {
            support::appendUtf8(out, nameEscape(in, start, i));
        } else {
            // Any other character after a backslash: both stay.
            out += '\\';
            support::appendUtf8(out, static_cast<unsigned char>(e));
        }
    }
    return out;
}

}  // namespace quelvor::framing
