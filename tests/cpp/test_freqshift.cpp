// The converter family without I/O: the USB module's frames from byte strings, the frequency
// equation and harmonic windows, the Hz text, the reply codes of a frequency setting, the
// reference index and its pair, firmware state decoding, the limit and state replies, the box's
// state text, and the exact sum of the reference wait.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QRNPublic.h"
#include "framing/spi_frame.h"
#include "qrndev/freqcase/state_text.h"
#include "qrndev/freqmodule/pikar.h"
#include "qrndev/freqshift/numeric.h"
#include "qrndev/freqshift/wire.h"
#include "support/decimal.h"
#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
namespace spi = framing::spi;
using freqshift::Number;
using support::Value;

// Each int becomes one byte through a cast to char, so values up to 0xFF give the raw byte.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Short builders for integer and floating Numbers, so the tables below mix both kinds the way
// replies and settings do.
Number I(long long v) {
    return Number::ofInt(v);
}
Number F(double v) {
    return Number::ofFloat(v);
}

// ---- frames
// ---------------------------------------------------------------------------------------

TEST(ConverterFrames, CommandFramesByteForByte) {
    struct Case {
        std::int64_t header;
        std::vector<std::int64_t> payload;
        spi::ByteOrder order;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {0x1001, std::vector<std::int64_t>(16, 0), spi::ByteOrder::Little,
         bytes({0x01, 0x10}) + std::string(16, '\0')},
        {0x0050, {}, spi::ByteOrder::Little, bytes({0x50, 0x00})},
        {0x0100,
         {0x00, 0x3F, 0xAB, 0x01},
         spi::ByteOrder::Little,
         bytes({0x00, 0x01, 0x00, 0x3F, 0xAB, 0x01})},
        {0x0200, {0, 1}, spi::ByteOrder::Little, bytes({0x00, 0x02, 0x00, 0x01})},
        {0x1234, {255}, spi::ByteOrder::Big, bytes({0x12, 0x34, 0xFF})},
        {0xFFFF, {}, spi::ByteOrder::Little, bytes({0xFF, 0xFF})},
    };
    // The 2-byte header goes in the given byte order and is followed by one byte per payload
    // value. For example, 0x0100 little-endian gives 00 01, and 0x1234 big-endian with 255 gives
    // 12 34 FF.
    for (const Case& c : cases)
        EXPECT_EQ(spi::commandFrame(c.header, c.payload, c.order), c.expected) << c.header;
}

TEST(ConverterFrames, EveryQueryOfTheTableIsItsHeaderAndPlaceHolders) {
    // A query is its header followed by `replyLength` zero bytes that reserve room for the reply.
    for (const auto& [key, c, kind, bytes] : freqmodule::kCommandTable) {
        const std::string frame = spi::queryFrame(c.header, c.replyLength, spi::ByteOrder::Little);
        ASSERT_EQ(frame.size(), 2 + c.replyLength) << key;
        EXPECT_EQ(spi::commandId(frame), c.header) << key;
        EXPECT_EQ(frame.substr(2), std::string(c.replyLength, '\0')) << key;
        // Every query but the reboot carries the query bit, so only its id is written.
        EXPECT_EQ(spi::isQuery(c.header), std::string_view(key) != "_reboot") << key;
        // `writeFrame` sends only the 2-byte id of a query. The reboot entry is written whole.
        EXPECT_EQ(spi::writeFrame(frame).size(), spi::isQuery(c.header) ? 2u : frame.size());
    }
}

TEST(ConverterFrames, RefusesWhatDoesNotFit) {
    const std::vector<std::int64_t> none;
    // The header must fit in 16 unsigned bits and each payload value in one byte. Too large a
    // header is an `OverflowError`, a bad payload byte a `ValueError`. 2^32 does not fit in 4
    // bytes, and 9 bytes exceed 64 bits.
    EXPECT_THROW(spi::commandFrame(0x10000, none, spi::ByteOrder::Little), OverflowError);
    EXPECT_THROW(spi::commandFrame(-1, none, spi::ByteOrder::Little), OverflowError);
    const std::vector<std::int64_t> big{1, 256};
    EXPECT_THROW(spi::commandFrame(0x0200, big, spi::ByteOrder::Little), ValueError);
    const std::vector<std::int64_t> negative{-1};
    EXPECT_THROW(spi::commandFrame(0x0200, negative, spi::ByteOrder::Little), ValueError);
    EXPECT_THROW(spi::unsignedBytes(1LL << 32, 4, spi::ByteOrder::Little), OverflowError);
    EXPECT_THROW(spi::unsignedValue(std::string(9, '\1'), spi::ByteOrder::Little), OverflowError);
}

TEST(ConverterFrames, ReadsUnsignedIntegersOfReplies) {
    struct Case {
        std::string bytes;
        spi::ByteOrder order;
        std::uint64_t value;
    };
    // Little-endian puts the low byte first: 40 4B 4C 00 reads as 0x004C4B40 = 5000000. An empty
    // string reads as 0.
    const std::vector<Case> cases = {
        {bytes({0x40, 0x4B, 0x4C, 0x00}), spi::ByteOrder::Little, 5000000},
        {bytes({0x80, 0xF0, 0xFA, 0x02}), spi::ByteOrder::Little, 50000000},
        {bytes({0x80, 0xC3, 0xC9, 0x01}), spi::ByteOrder::Little, 30000000},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF}), spi::ByteOrder::Little, 0xFFFFFFFFu},
        {bytes({0x01, 0x02}), spi::ByteOrder::Big, 0x0102},
        {"", spi::ByteOrder::Little, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(spi::unsignedValue(c.bytes, c.order), c.value);
    // 28000000 is 0x01AB3F00, written low byte first for little-endian and high byte first for
    // big-endian.
    EXPECT_EQ(spi::unsignedBytes(28000000, 4, spi::ByteOrder::Little),
              bytes({0x00, 0x3F, 0xAB, 0x01}));
    EXPECT_EQ(spi::unsignedBytes(28000000, 4, spi::ByteOrder::Big),
              bytes({0x01, 0xAB, 0x3F, 0x00}));
}

TEST(ConverterFrames, ReplyTextsOfTheModule) {
    // Each byte is written as its decimal value, and the values are joined with dots.
    EXPECT_EQ(freqmodule::dottedVersion(bytes({3, 1})), "3.1");
    EXPECT_EQ(freqmodule::dottedVersion(bytes({1, 2, 3, 0})), "1.2.3.0");
    // Every byte a character of its code, zero bytes and bytes above 0x7F included.
    EXPECT_EQ(freqmodule::latin1Text(bytes({'A', 0xE9, 0})), std::string("A\xC3\xA9\0", 4));
}

// ---- numbers ------------------------------------------------------------------------------------

TEST(ConverterNumbers, CompareAcrossIntegersAndRealsExactly) {
    // Comparison is exact across kinds, not done by converting the integer to double.
    EXPECT_TRUE(I(10000) == F(10000.0));
    EXPECT_FALSE(I(10000) == F(10000.5));
    EXPECT_TRUE(F(10000.5) > I(10000));
    EXPECT_TRUE(I(-1) < F(-0.5));
    // 2**53 + 1 is no double: the integer is above the double nearest it.
    const long long big = (1LL << 53) + 1;
    // (double)(2^53 + 1) rounds to 2^53, so an exact comparison finds the integer one above it.
    EXPECT_FALSE(I(big) == F(static_cast<double>(big)));
    EXPECT_TRUE(I(big) > F(static_cast<double>(big)));
    // NaN is unordered, so `<=` and `>=` are both false.
    EXPECT_FALSE(I(0) <= F(std::nan("")));
    EXPECT_FALSE(I(0) >= F(std::nan("")));
    EXPECT_TRUE(F(INFINITY) > I(1LL << 62));
}

TEST(ConverterNumbers, TruncationAndHertz) {
    // Hz text is the kHz value times 1000 with the fraction truncated. For example, 1000.0005 ×
    // 1000 is about 1000000.5, written "1000000".
    EXPECT_EQ(freqshift::hertzText(I(24000000)), "24000000000");
    EXPECT_EQ(freqshift::hertzText(F(2.5)), "2500");
    EXPECT_EQ(freqshift::hertzText(F(1000.0005)), "1000000");  // half a Hz above: dropped
    EXPECT_EQ(freqshift::hertzText(F(-2.5)), "-2500");
    EXPECT_EQ(freqshift::truncatedText(F(28000000.9)), "28000000");
    // Truncation follows `int()` on a float: NaN is a `ValueError` and infinity an
    // `OverflowError`.
    EXPECT_THROW(freqshift::truncated(F(std::nan(""))), ValueError);
    EXPECT_THROW(freqshift::truncated(F(INFINITY)), OverflowError);
}

// ---- frequency plan -----------------------------------------------------------------------------

TEST(ConverterPlan, FrequencyEquation) {
    struct Case {
        Number ud, rf, ifFreq;
        bool holds;
    };
    // The equation holds when RF equals UD + IF or UD - IF exactly. 24000000.5 + 3000000 matches
    // 27000000.5, while the integer 24000000 does not.
    const std::vector<Case> cases = {
        {I(25000000), I(28000000), I(3000000), true},  // RF = UD + IF
        {I(28000000), I(25000000), I(3000000), true},  // RF = UD - IF
        {I(26000000), I(0), I(0), false},
        {I(0), I(0), I(0), true},
        {F(24000000.5), F(27000000.5), I(3000000), true},
        {I(24000000), F(27000000.5), I(3000000), false},
        {I(24000000), F(27000000.0), I(3000000), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(freqshift::equationHolds(c.ud, c.rf, c.ifFreq), c.holds)
            << freqshift::truncatedText(c.ud) << " " << freqshift::truncatedText(c.rf);
}

TEST(ConverterPlan, HarmonicWindows) {
    struct Case {
        Number ud, ifFreq, bandwidth;
        int divisor;  // 0: no hit
        std::string message;
    };
    // The window is UD / divisor ± (bandwidth + 20000), with bounds included. For 24000000 and
    // bandwidth 100000 that is 3000000 ± 120000. When both 4 and 8 hold the IF, 8 is reported. The
    // message shows LO and IF truncated and the bounds as floats.
    const std::vector<Case> cases = {
        {I(24000000), I(3000000), I(100000), 8,
         "Harmonic warning <LO:24000000,IF:3000000> by IF range: (2880000.0, 3120000.0)"},
        // On the bound is a hit; bandwidth 0 leaves the 20 MHz margin.
        {I(24000000), I(2980000), I(0), 8,
         "Harmonic warning <LO:24000000,IF:2980000> by IF range: (2980000.0, 3020000.0)"},
        {I(24000000), I(2979999), I(0), 0, ""},
        {I(0), I(0), I(100000), 8,
         "Harmonic warning <LO:0,IF:0> by IF range: (-120000.0, 120000.0)"},
        // 6000000 lies in the window of 4 (5880000-6120000) and of 8 when the bandwidth is wide.
        {I(24000000), I(6000000), I(100000), 4,
         "Harmonic warning <LO:24000000,IF:6000000> by IF range: (5880000.0, 6120000.0)"},
        {I(24000000), I(6000000), I(3000000), 8,
         "Harmonic warning <LO:24000000,IF:6000000> by IF range: (-20000.0, 6020000.0)"},
        {I(25000000), I(3000000), I(100000), 0, ""},
        {F(24000000.7), F(12000000.9), I(100000), 2,
         "Harmonic warning <LO:24000000,IF:12000000> by IF range: (11880000.35, 12120000.35)"},
    };
    // A miss must give no value; a hit must name its divisor and build the expected message.
    for (const Case& c : cases) {
        const auto hit = freqshift::harmonicHit(c.ud, c.ifFreq, c.bandwidth);
        ASSERT_EQ(hit.has_value(), c.divisor != 0) << c.message;
        if (!hit) continue;
        EXPECT_EQ(hit->divisor, c.divisor);
        EXPECT_EQ(freqshift::harmonicMessage(c.ud, c.ifFreq, *hit), c.message);
    }
}

TEST(ConverterPlan, InjectionLO) {
    // LSI is RF - IF and HSI is RF + IF, so 28000000 ± 2000000 gives 26000000 and 30000000. A
    // larger IF makes LSI negative.
    const auto lo = freqshift::injectionLO(I(28000000), I(2000000));
    EXPECT_EQ(lo.lsi, 26000000.0);
    EXPECT_EQ(lo.hsi, 30000000.0);
    EXPECT_EQ(freqshift::injectionLO(I(1000), I(3000)).lsi, -2000.0);
}

TEST(ConverterPlan, ReplyCodesOfAFrequencySetting) {
    using Outcome = freqshift::ReplyCodeOutcome;
    struct Case {
        const char* reply;
        std::optional<std::int64_t> code;
        Outcome outcome;
    };
    // The code is the text after the last comma, or the whole text when there is none, stripped
    // and read as an int. 0 and 1 succeed, 254 is `PloCrc`, 19 and 84 are codes, and any other
    // code is unknown.
    const std::vector<Case> cases = {
        {"28000000000,0", 0, Outcome::Success},
        {"OK, 1", 1, Outcome::Success},  // WARNING's value
        {"x,y, 255 ", 255, Outcome::Success},
        {"254", 254, Outcome::PloCrc},  // no comma: the whole text
        {"1,19", 19, Outcome::Code},    // ERROR_CMD
        {"1,84", 84, Outcome::Code},
        {"1,253", 253, Outcome::Unknown},
        {"1,-3", -3, Outcome::Unknown},
        {"1,99999999999999999999", std::nullopt, Outcome::Unknown},  // beyond 64 bits
    };
    for (const Case& c : cases) {
        // A code beyond 64 bits comes back empty and is then classed as unknown.
        const auto code = freqshift::replyCode(c.reply);
        EXPECT_EQ(code, c.code) << c.reply;
        EXPECT_EQ(code ? freqshift::replyCodeOutcome(*code) : Outcome::Unknown, c.outcome)
            << c.reply;
    }
    // A code that is no integer cannot be read: int() raises.
    for (const char* bad : {"1,abc", "", "1,", "1,2.5"})
        EXPECT_THROW(freqshift::replyCode(bad), ValueError) << bad;
}

TEST(ConverterWire, LimitAndFrequencyReplies) {
    // Fields are Hz read as ints and divided by 1000 into kHz: 5000000000 becomes 5000000.0.
    // Fields are stripped, and a third field is parsed but unused.
    const auto limits = freqshift::parseLimitReply("5000000000,50000000000");
    EXPECT_EQ(limits.minKHz, 5000000.0);
    EXPECT_EQ(limits.maxKHz, 50000000.0);
    const auto spaced = freqshift::parseLimitReply(" 1500 , 2500 ,7");
    EXPECT_EQ(spaced.minKHz, 1.5);
    EXPECT_EQ(spaced.maxKHz, 2.5);
    // Every field is read as int() reads it; a reply of one field has no maximum.
    for (const char* bad : {"1000,", ",1000", "a,b", "1,2,x", ""})
        EXPECT_THROW(freqshift::parseLimitReply(bad), ValueError) << bad;
    // A single field has no maximum, which indexing reports as `IndexError` rather than
    // `ValueError`.
    EXPECT_THROW(freqshift::parseLimitReply("1000"), IndexError);
    // The reply is stripped and divided by 1000. Text that `int()` rejects, such as "24e9", gives
    // no value.
    EXPECT_EQ(freqshift::parseFrequencyHz(" 24000000000 "), 24000000.0);
    EXPECT_FALSE(freqshift::parseFrequencyHz("24e9"));
    EXPECT_EQ(freqshift::setRefConfigCommand(4), "SET_REF_CONFIG 4");
}

TEST(ConverterWire, HertzOfAnySizeDivideAsIntsDo) {
    // int / 1000 is the float nearest the exact quotient (not float(int) / 1000), within the
    // float range for any number of digits, OverflowError beyond it.
    EXPECT_EQ(freqshift::parseFrequencyHz("5267993464630784501"), 5267993464630785.0);
    EXPECT_EQ(freqshift::parseFrequencyHz("-5"), -0.005);
    EXPECT_EQ(freqshift::parseFrequencyHz("1" + std::string(310, '0')), 1e307);
    EXPECT_THROW(freqshift::parseFrequencyHz(std::string(400, '9')), OverflowError);
    const auto limits = freqshift::parseLimitReply("-1" + std::string(311, '0') + ",0," +
                                                   std::string(400, '9'));  // 3rd not divided
    // The first field is 10^311 / 1000 = 1e308 in range, and 0 stays 0.0.
    EXPECT_EQ(limits.minKHz, -1e308);
    EXPECT_EQ(limits.maxKHz, 0.0);
    for (const std::string& bad : {"0,-" + std::string(400, '9'), std::string(400, '9') + ",0"})
        EXPECT_THROW(freqshift::parseLimitReply(bad), OverflowError) << bad;
    // All fields are parsed before any division, so the bad text raises `ValueError` before the
    // overflow of the first field.
    EXPECT_THROW(freqshift::parseLimitReply(std::string(400, '9') + ",x"), ValueError);
}

// ---- reference clock ----------------------------------------------------------------------------

TEST(ConverterReference, IndexOfSourceAndFrequency) {
    using freqshift::RefIndex;
    struct Case {
        bool external;
        Number freq;
        RefIndex index;
        std::int64_t source, within;
    };
    const std::vector<Case> cases = {
        {false, I(0), RefIndex::Internal, 0, 0},
        {true, I(0), RefIndex::Internal, 0, 0},  // no frequency: internal, whatever the source
        {false, I(10000), RefIndex::InternalOut10M, 0, 1},
        {false, F(100000.0), RefIndex::InternalOut100M, 0, 2},
        {true, I(10000), RefIndex::ExternalIn10M, 1, 0},
        {true, I(100000), RefIndex::ExternalIn100M, 1, 1},
        {true, I(12345), RefIndex::ExternalIn10M, 1, 0},  // any other frequency counts as 10 MHz
    };
    // `refPairOf` splits the index into its source, 0 internal or 1 external, and the position
    // within that source's list.
    for (const Case& c : cases) {
        const RefIndex index = freqshift::refIndexFor(c.external, c.freq);
        EXPECT_EQ(index, c.index);
        const auto pair = freqshift::refPairOf(index);
        EXPECT_EQ(pair.source, c.source);
        EXPECT_EQ(pair.index, c.within);
    }
}

TEST(ConverterReference, FrequencyOfAPairWithinItsList) {
    // Internal index 0 means the output is off and index k picks entry k - 1. External index k
    // picks entry k. Any index outside the list gives no value.
    const std::vector<Value> internal{Value(10000), Value(100000)};
    const std::vector<Value> external{Value(10000)};
    EXPECT_FALSE(freqshift::refFrequency(false, 0, internal));  // output off
    EXPECT_EQ(freqshift::refFrequency(false, 1, internal), Value(10000));
    EXPECT_EQ(freqshift::refFrequency(false, 2, internal), Value(100000));
    EXPECT_FALSE(freqshift::refFrequency(false, 3, internal));
    EXPECT_EQ(freqshift::refFrequency(true, 0, external), Value(10000));
    EXPECT_FALSE(freqshift::refFrequency(true, 1, external));  // beyond the list
    EXPECT_FALSE(freqshift::refFrequency(true, -1, external));
}

TEST(ConverterReference, ElapsedTimeIsTheExactSumOfThePauses) {
    // The double nearest each sum of k exact pauses, as the wait compares and prints it.
    struct Case {
        int pauses;
        double seconds;
    };
    const std::vector<Case> cases = {
        {3, 0.8999999999999999}, {4, 1.2}, {6, 1.7999999999999998}, {7, 2.1}, {10, 3.0},
    };
    for (const Case& c : cases) {
        support::Decimal elapsed(0);
        for (int k = 0; k < c.pauses; ++k) elapsed = elapsed.add(support::Decimal(0.3), 200);
        EXPECT_EQ(elapsed.toDouble(), c.seconds) << c.pauses;
    }
    // A running double sum gives another count: ten of them stay below 3.
    double sum = 0;
    // A double sum rounds at each step, so ten steps end at 2.9999999999999996.
    for (int k = 0; k < 10; ++k) sum += 0.3;
    EXPECT_LT(sum, 3.0);
}

// ---- state --------------------------------------------------------------------------------------

TEST(ConverterState, FirmwareStateValues) {
    // The last three: bit 16 of a negative value is taken in two's complement.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {
        {0, 0},    {1, 1},   {15, 15},  {16, 0},  {17, -1},  {18, -2},
        {31, -15}, {32, 32}, {48, -32}, {-1, 17}, {-16, 32}, {-17, -17},
    };
    // When v & 16 is set the result is 16 - v, otherwise v: 17 gives -1, 48 gives -32, and -1,
    // with every bit set, gives 17.
    for (const auto& [fw, decoded] : cases)
        EXPECT_EQ(freqshift::decodeFWState(Value(fw)), Value(decoded)) << fw;
}

TEST(ConverterState, FirmwareStateValuesOfAnySizeDecodeExactly) {
    const auto big = [](const char* digits, bool negative = false) {
        return Value(support::BigInt::fromDecimal(digits, negative));
    };
    const Value twoTo100 = big("1267650600228229401496703205376");
    const Value twoTo100Plus1 = big("1267650600228229401496703205377");
    const Value twoTo100Plus16 = big("1267650600228229401496703205392");
    const Value twoTo100Plus17 = big("1267650600228229401496703205393");
    const auto negated = [](const Value& v) { return support::pyIntSub(Value(0), v); };
    const std::int64_t min64 = std::numeric_limits<std::int64_t>::min();
    // The same rule holds beyond 64 bits. 2^100 + 16 gives -2^100, and min64 + 16 gives 2^63,
    // which needs a big integer.
    const std::vector<std::pair<Value, Value>> cases = {
        {twoTo100Plus16, negated(twoTo100)},
        {twoTo100Plus17, negated(twoTo100Plus1)},
        {negated(twoTo100), negated(twoTo100)},  // bit 16 clear
        {negated(twoTo100Plus1), twoTo100Plus17},
        {Value(min64 + 16), big("9223372036854775808")},  // 16 - v is beyond 64 bits
        {Value(min64), Value(min64)},
    };
    for (const auto& [fw, decoded] : cases)
        EXPECT_EQ(freqshift::decodeFWState(fw), decoded) << support::str(fw);
}

TEST(ConverterState, TextStateReplies) {
    using V = std::vector<Value>;
    // The text is split at commas and each field is stripped and read by `int()`. Empty text, an
    // empty field, letters or a decimal point raise `ValueError`.
    EXPECT_EQ(freqshift::stateFields("17"), V{Value(17)});
    EXPECT_EQ(freqshift::stateFields(" 1"), V{Value(1)});
    EXPECT_EQ(freqshift::stateFields("0,17,1"), (V{Value(0), Value(17), Value(1)}));
    EXPECT_EQ(freqshift::stateFields("0, 17 ,1,5"), (V{Value(0), Value(17), Value(1), Value(5)}));
    for (const char* bad : {"", "a,0,0", "0,,1", "1.5"})
        EXPECT_THROW(freqshift::stateFields(bad), ValueError) << bad;
    // A field beyond 64 bits is read exactly.
    EXPECT_EQ(freqshift::stateFields("0,99999999999999999999"),
              (V{Value(0), Value(support::BigInt::fromDecimal("99999999999999999999"))}));
}

TEST(BoxStateText, DigitsAndReplyCodes) {
    // Ten characters fit while 9 and 13 do not. Length is counted in characters, so a two-byte
    // Arabic-Indic digit counts once.
    EXPECT_TRUE(freqcase::stateTextLengthFits("1100000110"));
    EXPECT_TRUE(freqcase::stateTextLengthFits("110000011 0 "));
    EXPECT_FALSE(freqcase::stateTextLengthFits("110000011"));
    EXPECT_FALSE(freqcase::stateTextLengthFits("1100000110000"));
    EXPECT_TRUE(freqcase::stateTextLengthFits("\u0661100000110"));  // characters, not bytes
    // Every Unicode decimal digit maps to its value; any other character is a `ValueError`.
    EXPECT_EQ(freqcase::stateDigit(U'7'), 7);
    EXPECT_EQ(freqcase::stateDigit(U'\u0663'), 3);  // int() takes every decimal digit
    for (char32_t bad : {U'x', U' ', U'-'}) EXPECT_THROW(freqcase::stateDigit(bad), ValueError);
    struct Case {
        const char* code;
        std::optional<std::int64_t> value;  // nothing: ValueError
    };
    const std::vector<Case> cases = {
        {"0", 0},
        {"00", 0},
        {" 0 ", 0},
        {"83", 83},
        {"999", std::nullopt},
        {"a", std::nullopt},
        {"", std::nullopt},
    };
    // The code is stripped and read as an int, so "00" and " 0 " give 0. "999", letters and empty
    // text raise `ValueError`.
    for (const Case& c : cases) {
        if (c.value)
            EXPECT_EQ(freqcase::stateReplyCode(c.code), *c.value) << c.code;
        else
            EXPECT_THROW(freqcase::stateReplyCode(c.code), ValueError) << c.code;
    }
}

TEST(BoxStateText, EachValueToSetWritesAsOneDigit) {
    // Every state item gets a value: item 0 is 1 and the rest are 0. The named item is then given
    // the value under test, so one digit changes.
    const auto full = [](const char* name, Value v) {
        support::Map m;
        for (std::size_t k = 0; k < freqcase::kStateDigits; ++k) {
            const char* item = freqcase::stateItemName(k);
            m.set(Value(item), std::string_view(item) == name ? v : Value(k == 0 ? 1 : 0));
        }
        return m;
    };
    struct Case {
        const char* item;
        Value value;
        std::optional<std::string> digits;  // nothing: ValueError, nothing to send
    };
    // A value writes only if it is an int 0 to 9 or a one-digit text. Ten, negative, bool, float,
    // enum and empty values are refused before anything is sent.
    const std::vector<Case> cases = {
        {"CH1", Value(1), "110000000"},
        {"CH1", Value(2), "120000000"},  // any digit: the box decides what it takes
        {"PLO_LOCK", Value(0), "000000000"},
        {"LED_100M", Value("1"), "100000100"},
        {"SOURCE_100M", Value(1), "100001000"},
        {"CH1", Value(10), std::nullopt},
        {"PWR_9V", Value(-1), std::nullopt},
        {"CH1", Value(true), std::nullopt},  // writes as True
        {"OUT_10M", Value(1.0), std::nullopt},
        {"SOURCE_100M", Value(qrnpublic::UD_REF::EXTERNAL), std::nullopt},
        {"CH2", Value(""), std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.digits)
            EXPECT_EQ(freqcase::stateDigitsToSet(full(c.item, c.value)), *c.digits) << c.item;
        else
            EXPECT_THROW(freqcase::stateDigitsToSet(full(c.item, c.value)), ValueError) << c.item;
    }
    // A map without all items is a `KeyError`, not a partial write.
    support::Map partial;
    partial.set(Value("PLO_LOCK"), Value(1));
    EXPECT_THROW(freqcase::stateDigitsToSet(partial), KeyError);
}

}  // namespace
