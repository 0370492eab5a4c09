// Reply framing from byte strings alone: each reply kind, the rejection, JSON result lines and
// the frames of the USB-to-SPI converter module.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "framing/json_line.h"
#include "framing/reply.h"
#include "framing/spi_frame.h"
#include "support/errors.h"
#include "support/pytext.h"

using namespace quelvor;
using framing::ReplyKind;
using support::Value;

namespace {

using namespace std::string_literals;

// The decoded reply in one comparable text: "closed", "rejected", "bool:1", "int:258",
// "text:'ab'".
std::string show(const framing::Decoded& d) {
    if (std::holds_alternative<framing::PeerClosed>(d)) return "closed";
    if (std::holds_alternative<framing::Rejected>(d)) return "rejected";
    if (const bool* b = std::get_if<bool>(&d)) return "bool:" + std::to_string(*b);
    if (const auto* n = std::get_if<framing::Number>(&d))
        return "int:" + support::str(framing::numberValue(*n));
    return "text:" + support::strRepr(std::get<std::string>(d));
}

TEST(ReplyFraming, DecodesEveryKind) {
    struct Case {
        std::string reply;
        ReplyKind kind;
        std::string want;
    };
    const Case cases[] = {
        // An empty receive is the closed link, whatever the kind.
        {"", ReplyKind::Text, "closed"},
        {"", ReplyKind::Number, "closed"},
        // The rejection: 0xFF alone, after leading zero bytes too, for every kind.
        {"\xff", ReplyKind::Text, "rejected"},
        {"\0\0\xff"s, ReplyKind::Bool, "rejected"},
        {"\0\xff"s, ReplyKind::Number, "rejected"},
        // Not a rejection: 0xFF with more after it, or a zero after it.
        {"\xff\x01", ReplyKind::Number, "int:65281"},
        {"\xff\0"s, ReplyKind::Number, "int:65280"},
        // Truth values: the first byte decides.
        {"\x01", ReplyKind::Bool, "bool:1"},
        {"\0\x01"s, ReplyKind::Bool, "bool:0"},
        {"\x02\0"s, ReplyKind::Bool, "bool:1"},
        // Big-endian numbers of any length; all zeros is 0.
        {"\0"s, ReplyKind::Number, "int:0"},
        {"\x01\x02", ReplyKind::Number, "int:258"},
        {"\xff\xff\xff\xff\xff\xff\xff\xfe", ReplyKind::Number, "int:18446744073709551614"},
        {"\x01\0\0\0\0\0\0\0\0"s, ReplyKind::Number, "int:18446744073709551616"},
        {"\0\0\x01\0\0\0\0\0\0\0\0"s, ReplyKind::Number, "int:18446744073709551616"},
        // Text is stripped at both ends, Unicode white space included.
        {"  OK\r\n", ReplyKind::Text, "text:'OK'"},
        {"\xc2\xa0v1.2\xe3\x80\x80", ReplyKind::Text, "text:'v1.2'"},
        {"\r\n", ReplyKind::Text, "text:''"},
        {"\0"s, ReplyKind::Text, "text:'\\x00'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(show(framing::decodeReply(c.reply, c.kind)), c.want)
            << support::bytesRepr(c.reply);
        // Decoded in the received bytes' own storage: the same answer.
        std::string owned = c.reply;
        EXPECT_EQ(show(framing::decodeReply(std::move(owned), c.kind)), c.want)
            << support::bytesRepr(c.reply);
    }
    std::string longText = " \t" + std::string(40, 'x') + "\xe3\x80\x80 y\r\n";
    EXPECT_EQ(show(framing::decodeReply(std::move(longText), ReplyKind::Text)),
              "text:'" + std::string(40, 'x') + "\\u3000 y'");
}

TEST(ReplyFraming, TextThatIsNotUtf8IsRefused) {
    for (std::string bad : {"\xc3"s, "ok\xff\xfe"s, "\xed\xa0\x80"s}) {
        EXPECT_THROW(framing::decodeReply(bad, ReplyKind::Text), UnicodeDecodeError)
            << support::bytesRepr(bad);
        EXPECT_THROW(framing::decodeReply(std::string(bad), ReplyKind::Text), UnicodeDecodeError)
            << support::bytesRepr(bad);
    }
}

TEST(ReplyFraming, BackslashEscapes) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"a\\tb", "a\tb"},    {"\\x41\\101", "AA"}, {"\\u00e9", "\xc3\xa9"},
                          {"\xe9", "\xc3\xa9"}, {"\\q", "\\q"},       {"line\\\ncont", "linecont"}};
    for (const Case& c : cases) EXPECT_EQ(framing::unicodeEscapeDecode(c.in), c.out) << c.in;
    for (std::string bad : {"\\", "\\x4", "\\U00110000", "\\N{NOPE}"})
        EXPECT_THROW(framing::unicodeEscapeDecode(bad), ValueError) << bad;
}

TEST(JsonLineFraming, ClassifiesLines) {
    using K = framing::JsonLine::Kind;
    struct Case {
        std::string raw;
        K kind;
        std::string text;
    };
    const Case cases[] = {
        {"", K::Empty, ""},
        {"  \r\n", K::Empty, ""},
        {"boot v2\r\n", K::NotJson, "boot v2"},
        {"[1]\n", K::NotJson, "[1]"},
        {" {\"RetCode\": 0}\r\n", K::Json, "{\"RetCode\": 0}"},
    };
    for (const Case& c : cases) {
        framing::JsonLine line = framing::classifyJsonLine(c.raw);
        EXPECT_EQ(line.kind, c.kind) << c.raw;
        EXPECT_EQ(line.text, c.text) << c.raw;
    }
    EXPECT_THROW(framing::classifyJsonLine("{\xff}"), UnicodeDecodeError);
}

TEST(JsonLineFraming, UnwrapsOneElementPayloads) {
    struct Case {
        Value in;
        std::string want;  // repr after unwrapping
    };
    const Case cases[] = {
        {Value(), "None"},
        {Value(support::List{Value(7)}), "7"},
        {Value(support::List{Value(1), Value(2)}), "[1, 2]"},
        {Value(support::List{}), "[]"},
        {Value("x"), "'x'"},
        {Value("xy"), "'xy'"},
    };
    for (const Case& c : cases) {
        Value v = c.in;
        framing::unwrapPayload(v);
        EXPECT_EQ(support::repr(v), c.want);
    }
    Value number(5), oneEntry(support::Map{});
    oneEntry.asMap().set(Value("k"), Value(1));
    EXPECT_THROW(framing::unwrapPayload(number), TypeError);
    EXPECT_THROW(framing::unwrapPayload(oneEntry), KeyError);
}

TEST(SpiFraming, BuildsWriteFramesAndReadRequests) {
    namespace spi = framing::spi;
    const std::string set = "\x20\x00\x05\x06"s;  // id 0x0020: written whole
    const std::string query = "\x21\x10\0\0\0"s;  // id 0x1021: a query, written as its id
    EXPECT_EQ(spi::commandId(set), 0x0020u);
    EXPECT_FALSE(spi::isQuery(spi::commandId(set)));
    EXPECT_EQ(spi::writeFrame(set), set);
    EXPECT_EQ(spi::commandId(query), 0x1021u);
    EXPECT_EQ(spi::writeFrame(query), "\x21\x10");
    EXPECT_EQ(spi::readRequest(query), "\x00\x2f"s + std::string(7, '\0'));
    EXPECT_EQ(spi::commandId("\x05"), 5u);  // a one-byte command: the missing byte is zero
}

TEST(SpiFraming, ParsesAcknowledges) {
    namespace spi = framing::spi;
    spi::Frame w = spi::parseFrame("\xf0\xf0\x01\x02", false);
    EXPECT_EQ(w.header, 0xF0F0u);
    EXPECT_FALSE(w.cmdId.has_value());
    EXPECT_EQ(w.payload, "\x01\x02");
    EXPECT_EQ(spi::frameText(w), "0xF0F0 [01 02]");

    spi::Frame r = spi::parseFrame("\xf0\xf0\x21\x10\x03\x00\xab"s, true);
    EXPECT_EQ(*r.cmdId, 0x1021u);
    EXPECT_EQ(*r.retCode, 3u);
    EXPECT_EQ(*r.reserved, 0u);
    EXPECT_EQ(r.payload, "\xab");
    EXPECT_EQ(spi::frameText(r), "0xF0F0 0x1021 0x03 0x00 [AB]");
    EXPECT_EQ(spi::frameText(spi::parseFrame("\xf0\xf0\x21\x10\0\0"s, true)),
              "0xF0F0 0x1021 0x00 0x00 []");
    EXPECT_THROW(spi::parseFrame("\xf0\xf0\x21\x10\0"s, true), IndexError);
    EXPECT_EQ(spi::rawText("\x01\xab"), "0x01 0xAB ");
}

}  // namespace
