// Pure pieces of the image container: field reads, header decoding, the device-type text of
// the key with Python's ordering and formatting rules.
#include <gtest/gtest.h>

#include <fstream>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "fwflash/fwflash.h"
#include "fwflash/image_file.h"
#include "support/errors.h"

namespace quelvor::fwflash {
namespace {

using support::List;
using support::Map;

// readBe32 reads four bytes most-significant first: 00 00 01 02 gives 0x0102. At offset 5 of 8
// bytes only 3 remain, so it throws. sliceAt stops at the end of the data: from 6 it yields the
// last 2 bytes, and from a start past the end it yields an empty string.
TEST(Container, Be32AndSlices) {
    std::string d("\x00\x00\x01\x02\xff\xff\xff\xff", 8);
    EXPECT_EQ(readBe32(d, 0), 0x0102u);
    EXPECT_EQ(readBe32(d, 4), 0xFFFFFFFFu);
    EXPECT_THROW(readBe32(d, 5), Error);
    EXPECT_EQ(sliceAt(d, 6, 10), std::string("\xff\xff", 2));
    EXPECT_EQ(sliceAt(d, 100, 4), "");
}

TEST(Container, HeaderAreaLosesOnlyOuterPadding) {
    Value h = decodeHeaderArea(std::string("\0\0{\"a\": \"x\\u0000\"}\0\0", 21));
    EXPECT_EQ(h.asMap().find(Value("a"))->asText(), std::string("x\0", 2));
    EXPECT_THROW(decodeHeaderArea(std::string(5, '\0')), JSONDecodeError);
    EXPECT_THROW(decodeHeaderArea("{\"a\": \"\xff\"}"), UnicodeDecodeError);
}

// One case for devtypeText. When throws is set, text is left empty and only an Error is expected.
struct DevtypeCase {
    Value types;
    DevTypeDigits digits;
    std::string text;  // empty with throws set: an error
    bool throws = false;
};

// With FormatOnly, integers are zero-padded to three digits (7 gives 007, 1234 stays as it is),
// lists are sorted ascending and concatenated ([40, 32] gives 032040), and True is written as 001.
// Floats and strings are refused. With IntFirst, strings and floats are converted to integers
// first (32.9 gives 032), but None is still refused.
TEST(Container, DevtypeText) {
    std::vector<DevtypeCase> cases = {
        {Value(32), DevTypeDigits::FormatOnly, "032"},
        {Value(7), DevTypeDigits::FormatOnly, "007"},
        {Value(1234), DevTypeDigits::FormatOnly, "1234"},
        {Value(List{Value(40), Value(32)}), DevTypeDigits::FormatOnly, "032040"},
        {Value(List{}), DevTypeDigits::FormatOnly, ""},
        {Value(true), DevTypeDigits::FormatOnly, "001"},
        {Value(32.0), DevTypeDigits::FormatOnly, "", true},
        {Value("32"), DevTypeDigits::FormatOnly, "", true},
        {Value(List{Value(1), Value("2")}), DevTypeDigits::FormatOnly, "", true},
        {Value("32"), DevTypeDigits::IntFirst, "032"},
        {Value(32.9), DevTypeDigits::IntFirst, "032"},
        {Value(List{Value("40"), Value("32")}), DevTypeDigits::IntFirst, "032040"},
        {Value(), DevTypeDigits::IntFirst, "", true},
    };
    for (auto& c : cases) {
        Value v = c.types;
        if (c.throws) {
            EXPECT_THROW(devtypeText(v, c.digits), Error);
        } else {
            EXPECT_EQ(devtypeText(v, c.digits), c.text);
        }
    }
    // The caller's own list is sorted in place. True compares equal to 1, which is below 32.5 and
    // 40, so it ends up first.
    Value list(List{Value(40), Value(32.5), Value(true)});
    devtypeText(list, DevTypeDigits::IntFirst);
    EXPECT_EQ(list.asList()[0], Value(true));  // sorted in place: True == 1 sorts first
}

// Published test vectors for MD5, HMAC-SHA256 and SHA-256, where SHA-256 is fed in two updates.
// digestsEqual is false for a different length as well as for a different byte. An image key base
// must be exactly eight digits: seven characters, or a letter among the eight, are refused.
TEST(Digest, KnownValuesAndConstantTimeCompare) {
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hexText(hmacSha256("key", "The quick brown fox jumps over the lazy dog")),
              "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
    Sha256 s;
    s.update("ab");
    s.update("c");
    EXPECT_EQ(s.hexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(digestsEqual("abc", "abc"));
    EXPECT_FALSE(digestsEqual("abc", "abd"));
    EXPECT_FALSE(digestsEqual("abc", "ab"));
    EXPECT_NO_THROW(checkImageKeyBase("01234567"));
    EXPECT_THROW(checkImageKeyBase("1234567"), ValueError);
    EXPECT_THROW(checkImageKeyBase("1234567a"), ValueError);
}

// Splitting the message at its start, after one byte, in the middle and at its end (43) must give
// the one-shot digest each time. An empty key with no data must match as well.
TEST(Digest, HmacInPiecesEqualsTheWholeDigest) {
    const std::string data = "The quick brown fox jumps over the lazy dog";
    for (std::size_t cut : {0u, 1u, 20u, 43u}) {
        HmacSha256 h("key");
        h.update(std::string_view(data).substr(0, cut));
        h.update(std::string_view(data).substr(cut));
        EXPECT_EQ(h.digest(), hmacSha256("key", data)) << cut;
    }
    HmacSha256 empty("");
    EXPECT_EQ(empty.digest(), hmacSha256("", ""));
}

// Writes the data in binary mode into gtest's temporary directory. The unnamed ofstream is
// destroyed at the end of the statement, which flushes and closes the file before its path is
// returned.
std::string tempFile(const std::string& name, const std::string& data) {
    std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << data;
    return path;
}

// read(offset, length) stops at the end of the file: from 8 it gives 2 bytes, and from 10 or from
// an offset beyond 32 bits it gives nothing. forEachPiece(start, length, size) splits 8 bytes from
// offset 1 into pieces of 3, so the last piece is short: 123, 456, 78. A missing file throws
// OSError from the constructor.
TEST(ImageFile, RangesFollowSliceRules) {
    ImageFile f(tempFile("slices.bin", "0123456789"));
    EXPECT_EQ(f.size(), 10u);
    EXPECT_EQ(f.read(2, 3), "234");
    EXPECT_EQ(f.read(8, 100), "89");
    EXPECT_EQ(f.read(10, 1), "");
    EXPECT_EQ(f.read(4'000'000'000ull, 4), "");
    std::string pieces;
    f.forEachPiece(1, 8, 3, [&](std::string_view p) { pieces += std::string(p) + "|"; });
    EXPECT_EQ(pieces, "123|456|78|");
    EXPECT_THROW(ImageFile(::testing::TempDir() + "missing.bin"), OSError);
}

// Three big-endian words at offsets 0, 4 and 8, bytes 16 to 79 holding their own offsets, then a
// padded "{}" header area and "payload" after byte 80. The streaming reader and the whole-buffer
// view must agree on every field. Reading the image range from the file must equal the view's
// payload even though that range runs past the end. An 11-byte file is too short for the word at
// offset 8.
TEST(ImageFile, ContainerHeadMatchesTheWholeFileView) {
    // A prologue pointing at a header area and at a payload that runs past the end of the file.
    std::string file(80, '\0');
    // Writes v most-significant byte first, shifting by 24, 16, 8 and 0.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(0, 6);
    put32(4, 50);
    put32(8, 86);
    for (std::size_t i = 16; i < 80; ++i) file[i] = static_cast<char>(i);
    file += std::string("{}\0\0\0\0", 6) + "payload";
    ImageFile f(tempFile("head.tbin", file));
    ContainerHead head = readContainerHead(f);
    ContainerView view = viewContainer(file);
    EXPECT_EQ(head.headerLength, view.headerLength);
    EXPECT_EQ(head.imageLength, view.imageLength);
    EXPECT_EQ(head.imageStartAddr, view.imageStartAddr);
    EXPECT_EQ(head.headerHash, view.headerHash);
    EXPECT_EQ(head.imageHash, view.imageHash);
    EXPECT_EQ(head.headerArea, view.headerArea);
    EXPECT_EQ(f.read(head.imageStartAddr, head.imageLength), view.payload);
    ImageFile shortFile(tempFile("short.tbin", std::string(11, '\0')));
    EXPECT_THROW(readContainerHead(shortFile), StructError);
}

TEST(VersionCheck, WhatAVersionReplyNames) {
    // Builds the longest reply still accepted: "1." is repeated while two more characters fit,
    // then the text is padded with '9' to exactly kMaxVersionReply. One more '9' makes it
    // oversized.
    std::string longest;
    while (longest.size() + 2 <= kMaxVersionReply) longest += "1.";
    longest.resize(kMaxVersionReply, '9');
    struct Case {
        linkhub::Reply reply;
        bool named;
    };
    const Case cases[] = {
        {linkhub::Reply::ok(std::string("2.1.0")), true},
        {linkhub::Reply::ok(std::string("v1.0")), true},
        {linkhub::Reply::ok(longest), true},
        {linkhub::Reply::ok(std::string()), false},  // empty
        {linkhub::Reply::ok(longest + "9"), false},  // oversized
        {linkhub::Reply(qrnpublic::RetCode::ERROR_SEND_CMD, "garbled"), false},
        {linkhub::Reply(qrnpublic::RetCode::ERROR_SEND_CMD_TIMEOUT, "timed out"), false},
        {linkhub::Reply::ok(true), false},  // not a text reply
    };
    // A null result means the reply names no version: an empty or oversized text, an error code,
    // or a reply that is not text. Otherwise the version must equal VER parsed from the reply's
    // own text.
    for (const Case& c : cases) {
        std::shared_ptr<VER> v = versionOfReply(c.reply);
        ASSERT_EQ(v != nullptr, c.named);
        if (v) {
            EXPECT_EQ(*v, VER(*c.reply.text()));
        }
    }
}

// fw_ver may hold a VER object or a raw string, both giving a version. A None fw_ver, or a parsed
// image with no header entry, gives null.
TEST(VersionCheck, TheVersionAnImageNames) {
    Map header;
    header.set(Value("fw_ver"), Value(std::make_shared<VER>("2.1.0")));
    Map parsed;
    parsed.set(Value("header"), Value(header));
    std::shared_ptr<VER> v = imageFwVersion(mapEntry(Value(parsed), "header"));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, VER("2.1.0"));
    header.set(Value("fw_ver"), Value("3.0"));  // as read, before the header check converts it
    parsed.set(Value("header"), Value(header));
    EXPECT_EQ(*imageFwVersion(mapEntry(Value(parsed), "header")), VER("3.0"));
    header.set(Value("fw_ver"), Value());
    parsed.set(Value("header"), Value(header));
    EXPECT_FALSE(imageFwVersion(mapEntry(Value(parsed), "header")));
    EXPECT_FALSE(imageFwVersion(mapEntry(Value(Map{}), "header")));  // a raw image: no header
    // comparedParts keeps the fourth part of zero, which toText drops, so two versions that print
    // alike can still be told apart.
    EXPECT_EQ(comparedParts(VER("2.1.0.0")), "v2.1.0.0");
    EXPECT_EQ(VER("2.1.0.0").toText(), "v2.1.0");
}

}  // namespace
}  // namespace quelvor::fwflash
