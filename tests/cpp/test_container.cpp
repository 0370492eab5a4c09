// Pure pieces of the image container: field reads, header decoding, the device-type text of
// the key with Python's ordering and formatting rules.
#include <gtest/gtest.h>

#include "fwflash/container.h"
#include "fwflash/digest.h"
#include "support/errors.h"

namespace quelvor::fwflash {
namespace {

using support::List;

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

struct DevtypeCase {
    Value types;
    DevTypeDigits digits;
    std::string text;  // empty with throws set: an error
    bool throws = false;
};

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
    Value list(List{Value(40), Value(32.5), Value(true)});
    devtypeText(list, DevTypeDigits::IntFirst);
    EXPECT_EQ(list.asList()[0], Value(true));  // sorted in place: True == 1 sorts first
}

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

}  // namespace
}  // namespace quelvor::fwflash
