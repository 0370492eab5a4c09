// The surface controller's pure code: definite-length blocks of 32-bit rows, pattern packing
// and scaling to the driver grid, the controller's hexadecimal pattern text, module records and
// their checks, the network texts, the module-record reply with single quotes, and the checks
// of steering by angle. Tables of cases, no I/O.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framing/definite_block.h"
#include "qrndev/surfacectl/model.h"
#include "qrndev/surfacectl/numeric.h"
#include "qrndev/surfacectl/wire.h"
#include "support/json.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace {

using namespace quelvor;
using namespace quelvor::surfacectl;
using namespace std::string_literals;
using support::Value;

// A pattern of rows x cols whose element (i, j) is f(i, j).
template <class F>
Pattern patternOf(std::int64_t r, std::int64_t c, F f) {
    // Builds r rows of c zeros first and then writes 1 wherever f holds and 0 elsewhere, so any
    // truthy result from f becomes a single bit. An r or c of zero gives an empty pattern or empty
    // rows.
    Pattern p(static_cast<std::size_t>(r), std::vector<std::uint8_t>(static_cast<std::size_t>(c)));
    for (std::int64_t i = 0; i < r; ++i)
        for (std::int64_t j = 0; j < c; ++j)
            p[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = f(i, j) ? 1 : 0;
    return p;
}

// Writes each word as exactly eight upper-case, zero-padded hexadecimal digits with no separator.
// For example {0x2D333C0F, 1} gives "2D333C0F00000001", the form patternFromHex reads below.
std::string hexOfWords(const std::vector<std::uint32_t>& words) {
    std::string s;
    // Eight digits plus the terminating zero that snprintf always writes, so no word can be cut
    // short.
    char buf[9];
    for (std::uint32_t w : words) {
        std::snprintf(buf, sizeof buf, "%08X", w);
        s += buf;
    }
    return s;
}

// ---- blocks ------------------------------------------------------------------------------------

TEST(SurfacectlBlocks, HeaderDeclaresTheLengthItsDigitsCount) {
    // A header is '#', then how many digits the length has, then the digits: 128 has 3 digits, so
    // "#3128", and 0 has 1 digit, so "#10".
    struct Case {
        std::size_t length;
        std::string header;
    };
    for (const Case& c :
         {Case{0, "#10"}, Case{4, "#14"}, Case{9, "#19"}, Case{10, "#210"}, Case{128, "#3128"},
          Case{1000, "#41000"}, Case{123456789, "#9123456789"}}) {
        EXPECT_EQ(framing::blockHeader(c.length), c.header);
        // What a device reads of it: the header, the data and the reply's line end.
        const std::string block =
            framing::definiteBlock(std::string(c.length < 2000 ? c.length : 0, 'x'));
        if (c.length < 2000) {
            // blockNeed reads the header alone to learn the full size of the reply, which is the
            // block plus the line end the device sends after it.
            auto need = framing::blockNeed(block);
            ASSERT_EQ(need.state, framing::BlockNeed::State::Known);
            EXPECT_EQ(need.total, block.size() + framing::kBlockLineEnd.size());
        }
    }
    // One billion has ten digits, which a single count digit cannot state, so the header must
    // throw; 123456789, with nine digits, is the largest length in the table.
    EXPECT_THROW(framing::blockHeader(1000000000), std::length_error);
}

TEST(SurfacectlBlocks, RowsAreLittleEndianWords) {
    // The low byte of each word comes first: 2147483648 is 0x80000000, so its 0x80 is the fourth
    // byte, and 0x12345678 is sent as 78 56 34 12.
    const std::vector<std::uint32_t> words = {1, 2147483648u, 0x12345678, 0xFFFFFFFF, 0};
    EXPECT_EQ(framing::littleEndianWords(words),
              "\x01\x00\x00\x00"
              "\x00\x00\x00\x80"
              "\x78\x56\x34\x12"
              "\xff\xff\xff\xff"
              "\x00\x00\x00\x00"s);
}

// A direct frame is the header word, a space, the definite-block header for rows * 4 bytes, the
// little-endian words and the given line end; for example 250 rows are 1000 bytes, so " #41000".
TEST(SurfacectlBlocks, DirectBlockOfRowCounts) {
    struct Case {
        std::size_t rows;
        std::string head;  // what follows the header word
    };
    for (const Case& c :
         {Case{0, " #10"}, Case{1, " #14"}, Case{32, " #3128"}, Case{250, " #41000"}}) {
        std::vector<std::uint32_t> words(c.rows);
        for (std::size_t i = 0; i < c.rows; ++i)
            words[i] = static_cast<std::uint32_t>(i * 2654435761u);
        const std::string frame = directBlock(kDirectPatternHeader, words, "\r\n");
        const std::string prefix = std::string(kDirectPatternHeader) + c.head;
        ASSERT_TRUE(frame.starts_with(prefix)) << c.rows;
        EXPECT_EQ(frame.substr(prefix.size(), c.rows * 4), framing::littleEndianWords(words));
        // Prefix, four bytes a row and the two line-end bytes, with nothing between or after them.
        EXPECT_EQ(frame.size(), prefix.size() + c.rows * 4 + 2);
        EXPECT_TRUE(frame.ends_with("\r\n"));
    }
}

TEST(SurfacectlBlocks, MemoryBlockCarriesItsRealCount) {
    // Every data byte here is a newline, so the block's end can only come from the count in
    // "#3128", never from scanning for a line end.
    const std::string pattern(128, '\n');  // data bytes may be line ends
    EXPECT_EQ(memoryBlock(pattern, "\r\n"), "#3128" + pattern + "\r\n");
    // Four raw bytes give the header "#14", and the given line end follows the data.
    EXPECT_EQ(memoryBlock("\x2d\x33\x3c\x0f", "\r\n"), "#14\x2d\x33\x3c\x0f\r\n");
}

// ---- packing and scaling ------------------------------------------------------------------------

TEST(SurfacectlPacking, FirstElementIsTheMostSignificantBit) {
    // packRow puts element 0 in bit 31 of the word. A row shorter than 32 is not padded at the
    // top: {1, 0, 1} folds to binary 101, which is 5.
    struct Case {
        std::vector<std::uint8_t> row;
        std::uint32_t word;
    };
    std::vector<std::uint8_t> first(32, 0), ones(32, 1), last(32, 0), alternate(32, 0);
    first[0] = 1;
    last[31] = 1;
    for (std::size_t i = 0; i < 32; i += 2) alternate[i] = 1;
    // Forty ones still pack to 32 ones; elements past the 32nd are dropped.
    std::vector<std::uint8_t> longer(40, 1);  // only the first 32 count
    for (const Case& c :
         {Case{first, 0x80000000u}, Case{ones, 0xFFFFFFFFu}, Case{last, 1u},
          Case{alternate, 0xAAAAAAAAu}, Case{longer, 0xFFFFFFFFu}, Case{{1, 0, 1}, 5u}}) {
        EXPECT_EQ(packRow(c.row), c.word);
    }
    // The word list is written as a bracketed list of quoted lower-case hexadecimal without
    // padding, so zero is '0x0' and 0xAB is '0xab'.
    EXPECT_EQ(hexWordsText(std::vector<std::uint32_t>{0x80000000u, 0, 0xABu}),
              "['0x80000000', '0x0', '0xab']");
}

TEST(SurfacectlPacking, EveryLengthAndByteAsTheBitwiseFold) {
    // Rows of every length up to 40 with bytes of every value: the low bit of each of the first
    // 32 elements, folded in order (the packing reads eight elements at a time).
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t len = 0; len <= 40; ++len) {
        for (int round = 0; round < 50; ++round) {
            std::vector<std::uint8_t> row(len);
            for (auto& e : row)
                e = static_cast<std::uint8_t>(round < 25 ? byte(rng) & 1 : byte(rng));
            std::uint32_t want = 0;
            // The expected word shifts left once per element over the first min(len, 32) elements,
            // so a row of length 0 packs to 0.
            for (std::size_t i = 0; i < std::min<std::size_t>(len, 32); ++i)
                want = (want << 1) | (row[i] & 1u);
            ASSERT_EQ(packRow(row), want) << "length " << len << ", round " << round;
        }
    }
}

TEST(SurfacectlScaling, ToTheDriverGrid) {
    // 32 x 32: unchanged.
    Pattern full = patternOf(32, 32, [](auto i, auto j) { return (i * 7 + j) % 3 == 0; });
    // A 32 x 32 pattern on a 32-column driver is marked as skipped, and rowsOf then hands back the
    // caller's own pattern, the same object, as the address check shows.
    auto s = scalePattern(full, 32);
    EXPECT_TRUE(s.skipped);
    EXPECT_EQ(&rowsOf(s, full), &full);

    struct Case {
        std::int64_t rows, cols, driverCols, ratio;
    };
    // Each ratio in the table equals driverCols divided by cols, rounded down: 32 / 16 = 2, 20 /
    // 10 = 2, 32 / 10 = 3 and 16 / 20 = 0.
    for (const Case& c : {Case{16, 16, 32, 2}, Case{10, 10, 20, 2}, Case{4, 8, 8, 1},
                          Case{16, 32, 32, 1}, Case{8, 10, 32, 3}, Case{4, 20, 16, 0}}) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        Pattern p = patternOf(c.rows, c.cols, [](auto i, auto j) { return (i + 2 * j) % 5 < 2; });
        auto scaled = scalePattern(p, c.driverCols);
        EXPECT_FALSE(scaled.skipped);
        EXPECT_EQ(scaled.ratio, c.ratio);
        // The scaled grid is always 32 rows of 32 columns, whatever the pattern size or
        // driverCols.
        ASSERT_EQ(scaled.rows.size(), 32u);
        for (std::size_t i = 0; i < 32; ++i) {
            ASSERT_EQ(scaled.rows[i].size(), 32u);
            for (std::size_t j = 0; j < 32; ++j) {
                // Element (i, j / ratio) repeated across; with ratio 0 or 1 the row is cut; zero
                // below and to the right of the pattern.
                const std::size_t r = std::max<std::int64_t>(c.ratio, 1);
                std::uint8_t want = 0;
                // A worked case: 8 x 10 at ratio 3 gives columns 0 to 29 as p[i][j / 3] and zeros
                // in columns 30 and 31. For 4 x 20 at ratio 0, the first 20 columns are copied
                // straight and the rest are zero. Rows at or past the pattern's row count are all
                // zero.
                if (i < p.size() && j / r < p[i].size() && (c.ratio > 1 || j < p[i].size()))
                    want = c.ratio > 1 ? p[i][j / r] : p[i][j];
                if (c.ratio > 1 && j >= p[0].size() * r) want = 0;
                EXPECT_EQ(scaled.rows[i][j], want) << i << "," << j;
            }
        }
    }
}

// ---- the controller's hexadecimal pattern text --------------------------------------------

TEST(SurfacectlHex, WrittenPatternsReadBack) {
    // What a write packs (scaled, one word a driver row) and the controller reports as
    // 8 hexadecimal digits a row reads back as the module's pattern.
    struct Case {
        std::int64_t rows, cols, driverCols;
    };
    // Each case writes a pattern the way a write packs it, renders the 32 words as 256 hexadecimal
    // digits, and requires patternFromHex, given the module size and driver columns, to give back
    // the original.
    for (const Case& c : {Case{32, 32, 32}, Case{16, 16, 32}, Case{10, 10, 20}, Case{4, 8, 8}}) {
        Pattern p =
            patternOf(c.rows, c.cols, [](auto i, auto j) { return (i * 3 + j * j) % 4 == 1; });
        const auto scaled = scalePattern(p, c.driverCols);
        // Packing the scaled rows, or the original rows when scaling was skipped, gives one word
        // for each of the 32 driver rows.
        const std::string hex = hexOfWords(packRows(rowsOf(scaled, p)));
        // 32 words of eight digits each.
        EXPECT_EQ(hex.size(), 256u);
        auto back = patternFromHex(hex, c.rows, c.cols, c.driverCols);
        ASSERT_TRUE(std::holds_alternative<Pattern>(back));
        EXPECT_EQ(std::get<Pattern>(back), p);
        // Lower-case digits are the same digits.
        std::string lower = hex;
        // The cast to unsigned char keeps tolower defined for every char value.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(std::get<Pattern>(patternFromHex(lower, c.rows, c.cols, c.driverCols)), p);
    }
}

TEST(SurfacectlHex, OnlyTheFirstDriverColumnOfAnElementCounts) {
    // Ratio 2: element (i, j) is bit i * 32 + 2 * j; the odd bits do not matter.
    const std::string hex = "55555555" + std::string(248, '0');  // bits 1, 3, 5, ... set
    auto p = patternFromHex(hex, 16, 16, 32);
    ASSERT_TRUE(std::holds_alternative<Pattern>(p));
    EXPECT_EQ(std::get<Pattern>(p), zeroPattern(16, 16));
    // The top bit of the first word is element (0, 0) when the ratio is 1.
    auto first = patternFromHex("80000000" + std::string(248, '0'), 32, 32, 32);
    Pattern want = zeroPattern(32, 32);
    want[0][0] = 1;
    EXPECT_EQ(std::get<Pattern>(first), want);
}

TEST(SurfacectlHex, AnyLengthIsReadButNotOtherCharacters) {
    // Bits beyond the text read as 0; digits beyond what the module's rows read do not matter.
    struct Read {
        std::string hex;
        std::int64_t rows, cols, driverCols;
        Pattern want;
    };
    for (const Read& c : {
             // Row i starts at bit i * 32. With eight columns, row 0 is the top byte 0x2D, binary
             // 00101101; rows 1 to 3 start past the eight given digits and read as zeros.
             Read{"2D333C0F", 4, 8, 8,
                  Pattern{{0, 0, 1, 0, 1, 1, 0, 1},
                          Pattern::value_type(8, 0),
                          Pattern::value_type(8, 0),
                          Pattern::value_type(8, 0)}},
             Read{"", 2, 3, 3, zeroPattern(2, 3)},
             Read{"F", 1, 8, 8, Pattern{{1, 1, 1, 1, 0, 0, 0, 0}}},
             Read{std::string(300, 'f'), 1, 2, 2, Pattern{{1, 1}}},
             Read{"80000000" + std::string(1000, '0'), 2, 32, 32,
                  Pattern{[] {
                              Pattern::value_type r(32, 0);
                              r[0] = 1;
                              return r;
                          }(),
                          Pattern::value_type(32, 0)}},
         }) {
        auto p = patternFromHex(c.hex, c.rows, c.cols, c.driverCols);
        ASSERT_TRUE(std::holds_alternative<Pattern>(p)) << c.hex.size();
        EXPECT_EQ(std::get<Pattern>(p), c.want) << c.hex.size();
    }
    struct Case {
        std::string hex;
        std::int64_t rows, cols, driverCols;
        const char* reason;
    };
    for (const Case& c : {
             // The reason gives the zero-based position of the first character that is not a
             // hexadecimal digit: 'x' at 1, and the space at 8.
             Case{"0x" + std::string(254, '0'), 32, 32, 32,
                  "the pattern text holds 'x' at 1, not a hexadecimal digit"},
             Case{std::string(8, '0') + " " + std::string(247, '0'), 32, 32, 32,
                  "the pattern text holds ' ' at 8, not a hexadecimal digit"},
         }) {
        auto p = patternFromHex(c.hex, c.rows, c.cols, c.driverCols);
        ASSERT_TRUE(std::holds_alternative<std::string>(p)) << c.hex;
        EXPECT_EQ(std::get<std::string>(p), c.reason);
    }
}

TEST(SurfacectlHex, BytesFromHexAsTheScriptingSideReadsThem) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    // Bytes are pairs of digits. Whitespace may stand between pairs but not inside one, so "2 D"
    // is refused. An odd count of digits, a non-digit or a "0x" prefix gives no bytes, and empty
    // text gives no bytes but still succeeds.
    for (const Case& c :
         {Case{"2D333C0F", "\x2d\x33\x3c\x0f"s}, Case{"2d 33\t3c\n0F ", "\x2d\x33\x3c\x0f"s},
          Case{"", ""s}, Case{"2", std::nullopt}, Case{"2 D", std::nullopt},
          Case{"zz", std::nullopt}, Case{"0x00", std::nullopt}}) {
        EXPECT_EQ(bytesFromHex(c.text), c.bytes) << c.text;
    }
}

// ---- caller's patterns ------------------------------------------------------------------------

Value listOf(std::initializer_list<Value> items) {
    // Wraps the given items as a list value.
    return Value(support::List(items));
}

// A list of n copies of item, which is the integer zero unless given.
Value rowValue(std::size_t n, Value item = Value(std::int64_t{0})) {
    return Value(support::List(n, item));
}

TEST(SurfacectlPatterns, TheSizeByTheFirstRowAndEveryElementChecked) {
    // Two rows of three zeros fit a module key "1" with 2 rows and 3 columns, the argument order
    // used throughout.
    const Value ok = Value(support::List(2, rowValue(3)));
    auto good = readPattern(ok, "1", 2, 3);
    ASSERT_TRUE(std::holds_alternative<Pattern>(good));
    EXPECT_EQ(std::get<Pattern>(good), zeroPattern(2, 3));
    // Truth values are 0 and 1.
    auto truths = readPattern(listOf({listOf({true, false, true}), rowValue(3)}), "1", 2, 3);
    EXPECT_EQ(std::get<Pattern>(truths)[0], (std::vector<std::uint8_t>{1, 0, 1}));
    // Only the first row is measured: a later row may be shorter or longer.
    for (std::size_t n : {0u, 2u, 4u, 40u}) {
        // A later row of any length passes and is stored at its own length, so a Pattern read here
        // can be ragged.
        auto ragged = readPattern(listOf({rowValue(3), rowValue(n, Value(1))}), "1", 2, 3);
        ASSERT_TRUE(std::holds_alternative<Pattern>(ragged)) << n;
        EXPECT_EQ(std::get<Pattern>(ragged)[1], std::vector<std::uint8_t>(n, 1));
    }

    struct Case {
        Value pattern;
        std::string reason;
    };
    // Sizes in the reasons are columns x rows: the pattern's width comes from its first row, and
    // the antenna is written 3 x 2. Positions are counted from 1. The float 1.0 is refused
    // although it equals 1, and an empty list measures 0 x 0.
    for (const Case& c : {
             Case{Value(support::List(3, rowValue(3))),
                  "Module 1's Pattern size: 3 x 3 is NOT equal to antenna size: 3 x 2"},
             Case{listOf({rowValue(4), rowValue(3)}),
                  "Module 1's Pattern size: 4 x 2 is NOT equal to antenna size: 3 x 2"},
             Case{listOf({rowValue(3), listOf({0, 2, 0})}),
                  "Module 1's Pattern holds 2 at row 2, column 2: elements are 0 or 1"},
             Case{listOf({listOf({-1, 0, 0}), rowValue(3)}),
                  "Module 1's Pattern holds -1 at row 1, column 1: elements are 0 or 1"},
             Case{listOf({listOf({0, 0, 1.0}), rowValue(3)}),
                  "Module 1's Pattern holds 1.0 at row 1, column 3: elements are 0 or 1"},
             Case{Value(support::List{}),
                  "Module 1's Pattern size: 0 x 0 is NOT equal to antenna size: 3 x 2"},
             Case{Value("0101"), "Module 1's Pattern must be a list of rows, not str"},
             Case{listOf({rowValue(3), Value(7)}),
                  "Module 1's Pattern must be a list of rows, not of int"},
         }) {
        auto r = readPattern(c.pattern, "1", 2, 3);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.reason;
        EXPECT_EQ(std::get<std::string>(r), c.reason);
    }
}

// ---- module records -----------------------------------------------------------------------------

Value record(std::function<void(support::Map&)> change = {}) {
    // Starts from the built-in 28000 MHz record as a map and applies the optional change before
    // wrapping it, so each bad case differs from a good record in one key.
    support::Map m = recordMap(*builtInRecord(28000));
    if (change) change(m);
    return Value(std::move(m));
}

TEST(SurfacectlRecords, BuiltInRecordsAndTheirConfigurations) {
    struct Case {
        double mhz;
        const char* sn;
        std::array<double, 2> spacing;
        std::array<std::int64_t, 2> antenna, driver;
        std::array<double, 4> gaps;
    };
    // For 4700 and 3500 MHz the driver has twice the antenna's columns, which is what gives the
    // scaling ratio of 2 tested above.
    for (const Case& c : {Case{28000,
                               "RIS-8800100-0001",
                               {5.4, 5.4},
                               {32, 32},
                               {32, 32},
                               {49.1, 50.5, 49.76, 49.84}},
                          Case{4700,
                               "RIS-8800100-0002",
                               {27.0, 27.0},
                               {16, 16},
                               {16, 32},
                               {50.18, 51.82, 51.59, 50.41}},
                          Case{3500,
                               "RIS-8800100-0003",
                               {42.0, 42.0},
                               {10, 10},
                               {10, 20},
                               {63.8, 65.2, 64.39, 64.61}}}) {
        auto r = builtInRecord(c.mhz);
        ASSERT_TRUE(r);
        ModuleConfig cfg = configOf(*r);
        EXPECT_EQ(cfg.moduleSn, c.sn);
        // The configuration holds the frequency in Hz, while the record is looked up in MHz.
        EXPECT_EQ(cfg.freqHz, c.mhz * 1e6);
        EXPECT_EQ(cfg.hwVer, "v0");
        EXPECT_EQ(cfg.fpgaVer, "v0.0.0.0");
        EXPECT_EQ(cfg.elementSpacing, c.spacing);
        EXPECT_EQ(cfg.antennaSize, c.antenna);
        EXPECT_EQ(cfg.driverSize, c.driver);
        EXPECT_EQ(cfg.edgeGapSize, c.gaps);  // 50410 * 0.001 rounded to five places is 50.41
        // The record as a map reads back to itself.
        auto again = readRecord(Value(recordMap(*r)));
        ASSERT_TRUE(std::holds_alternative<ModuleRecord>(again));
        EXPECT_EQ(configOf(std::get<ModuleRecord>(again)).edgeGapSize, cfg.edgeGapSize);
    }
    // Only the known frequencies give a record: a fractional or zero MHz gives none.
    EXPECT_FALSE(builtInRecord(28000.5));
    EXPECT_FALSE(builtInRecord(0));
}

TEST(SurfacectlRecords, BadRecordsAreRefusedWithTheirReason) {
    using M = support::Map;
    struct Case {
        Value rec;
        std::string reason;
    };
    // set replaces one key's value in an otherwise good record; drop removes every item whose key
    // text is k.
    const auto set = [](const char* k, Value v) { return record([=](M& m) { m.set(k, v); }); };
    const auto drop = [](const char* k) {
        return record([=](M& m) {
            std::erase_if(m.items, [&](const support::MapItem& i) { return i.key.asText() == k; });
        });
    };
    // Sizes must be two integers from 1 to 32, so a float 32.0 is refused, and the wrong value is
    // echoed in its quoted form, as with '32x32'. The frequency must match a known module, and
    // text that reads as one is still refused.
    for (const Case& c : {
             Case{set("antenna_size", listOf({100000, 100000})),
                  "antenna_size must be [rows, columns] of 1 to 32, not [100000, 100000]"},
             Case{set("antenna_size", listOf({0, 32})),
                  "antenna_size must be [rows, columns] of 1 to 32, not [0, 32]"},
             Case{set("antenna_size", listOf({-1, 32})),
                  "antenna_size must be [rows, columns] of 1 to 32, not [-1, 32]"},
             Case{set("antenna_size", listOf({32.0, 32})),
                  "antenna_size must be [rows, columns] of 1 to 32, not [32.0, 32]"},
             Case{set("antenna_size", listOf({32})),
                  "antenna_size must be [rows, columns] of 1 to 32, not [32]"},
             Case{set("driver_size", listOf({32, 33})),
                  "driver_size must be [rows, columns] of 1 to 32, not [32, 33]"},
             Case{set("driver_size", Value("32x32")),
                  "driver_size must be [rows, columns] of 1 to 32, not '32x32'"},
             Case{set("freq", 28001), "unknown module frequency 28001 MHz"},
             Case{set("freq", "28000"), "unknown module frequency '28000' MHz"},
             Case{set("element_spacing", listOf({5400})),
                  "element_spacing must be a list of 2 numbers"},
             Case{set("edge_gap_size", listOf({1, 2, 3, Value("4")})),
                  "edge_gap_size must be a list of 4 numbers"},
             Case{set("module_sn", 5), "module_sn must be text"},
             Case{set("hw_ver", listOf({1, 0})), "hw_ver must be text or a number"},
             Case{drop("fpga_ver"), "the record has no fpga_ver"},
             Case{Value("record"), "a module record must be a map, not str"},
         }) {
        auto r = readRecord(c.rec);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.reason;
        EXPECT_EQ(std::get<std::string>(r), c.reason);
    }
    // A frequency given as a real number of a known module, and a float spacing, are fine.
    EXPECT_TRUE(std::holds_alternative<ModuleRecord>(readRecord(set("freq", 4700.0))));
    EXPECT_TRUE(std::holds_alternative<ModuleRecord>(
        readRecord(set("element_spacing", listOf({5400.5, 5400})))));
}

TEST(SurfacectlRecords, ModuleKeysAndVersions) {
    // Keys are decimal digits without a leading zero, and "0" itself counts. Spaces, signs,
    // letters and a key carrying a line end and further text are refused, as is a ten-digit key.
    for (const char* key : {"1", "4", "0", "12"}) EXPECT_TRUE(isModuleKey(key)) << key;
    for (const char* key : {"", "01", "-1", "1 ", "1\r\nERASE_PATTERN_ROM", "x", "1234567890"})
        EXPECT_FALSE(isModuleKey(key)) << key;
    struct Case {
        Value hw;
        const char* text;
        bool findMe;
    };
    for (const Case& c :
         {Case{Value(std::int64_t{0}), "v0", false}, Case{"1.0", "v1.0", true},
          Case{1.0, "v1.0", true}, Case{"1", "v1", false}, Case{"1.0.0", "v1.0.0", false},
          Case{"v1.0", "v1.0", true}, Case{"1.0.0.0", "v1.0.0", false}}) {
        EXPECT_EQ(hwVersionText(c.hw), c.text) << support::repr(c.hw);
        EXPECT_EQ(findMeSupported(c.hw), c.findMe) << support::repr(c.hw);
    }
    // The FPGA text keeps every part, four or three, and only gains the 'v'.
    EXPECT_EQ(fpgaVersionText("0.0.0.0"), "v0.0.0.0");
    EXPECT_EQ(fpgaVersionText("1.0.0"), "v1.0.0");
}

TEST(SurfacectlRecords, CentreFrequenciesOnTheModulesGrid) {
    struct Case {
        double module, centre;
        bool allowed;
    };
    // Each module's table checks both ends of its allowed range, a value just beyond an end, and a
    // value inside the range that is refused, such as 28050.
    for (const Case& c :
         {Case{28000, 26000, true}, Case{28000, 28000, true}, Case{28000, 30000, true},
          Case{28000, 30100, false}, Case{28000, 28050, false}, Case{28000, 25900, false},
          Case{28000, 28000.0, true}, Case{28000, 28000.5, false}, Case{3500, 3300, true},
          Case{3500, 3600, true}, Case{3500, 3700, false}, Case{4700, 4200, true},
          Case{4700, 5200, true}, Case{4700, 4150, false}}) {
        // freqRangeOf gives null for an unknown module frequency. The loop after this one feeds it
        // MHz that went through Hz and back by floating-point multiplication, which need not
        // return the exact value, and the lookup must still succeed.
        const FreqRange* r = freqRangeOf(c.module);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(allowsCentreFreq(*r, c.centre), c.allowed) << c.module << " " << c.centre;
    }
    // The module frequency as steering computes it from the configuration: Hz times 1e-6.
    for (double mhz : {28000.0, 4700.0, 3500.0})
        EXPECT_NE(freqRangeOf(mhz * 1000000.0 * 0.000001), nullptr);
}

// ---- wire texts and replies ---------------------------------------------------------------------

TEST(SurfacectlWire, ModuleRecordsWithEitherQuotes) {
    struct Case {
        std::string reply;
        std::string json;  // the same records written as JSON
    };
    for (const Case& c : {
             Case{"{'1': {'module_sn': 'A', 'freq': 28000}}",
                  R"({"1": {"module_sn": "A", "freq": 28000}})"},
             Case{R"({"1": {"module_sn": "O'Brien"}})", R"({"1": {"module_sn": "O'Brien"}})"},
             Case{R"({'1': {'module_sn': 'O\'Brien'}})", R"({"1": {"module_sn": "O'Brien"}})"},
             Case{R"({'1': {'module_sn': 'say "hi"'}})", R"({"1": {"module_sn": "say \"hi\""}})"},
             Case{R"({'1': {'module_sn': 'a\\b'}})", R"({"1": {"module_sn": "a\\b"}})"},
             Case{"{}", "{}"},
         }) {
        auto parsed = parseModuleInfo(c.reply);
        ASSERT_TRUE(std::holds_alternative<support::Map>(parsed)) << c.reply;
        EXPECT_EQ(support::repr(Value(std::get<support::Map>(parsed))),
                  support::repr(support::jsonLoads(c.json)));
    }
    // Refused replies: empty or non-parsing text, a missing value, a top level that is a list or a
    // string rather than a map, an unclosed map, and bytes that are not valid text.
    for (const char* bad :
         {"", "not json", "{'1': }", "[1, 2]", "'text'", "{'1': 'x'", "\xff\xfe"}) {
        auto parsed = parseModuleInfo(bad);
        EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << bad;
    }
}

TEST(SurfacectlWire, CommandTableIsTheControllersVocabulary) {
    // The table has 24 entries, from the serial-number query to SET_MODULE_FIND_ME.
    ASSERT_EQ(kCommandTable.size(), 24u);
    EXPECT_STREQ(kCommandTable.front().key, "_querySN");
    EXPECT_STREQ(kCommandTable.back().command, "SET_MODULE_FIND_ME");
    int bytes = 0, ints = 0;
    for (const qrndev::EntrySpec<>& e : kCommandTable) {
        bytes += e.bytes;
        ints += e.kind == commonkit::RspType::RSP_INT;
        // Exactly one entry sends raw bytes, it is the pattern-data setter, and its reply is a
        // list.
        if (e.bytes) {
            EXPECT_STREQ(e.key, "_setPatternIdData");
            EXPECT_EQ(e.kind, commonkit::RspType::RSP_LIST);
        }
    }
    EXPECT_EQ(bytes, 1);
    EXPECT_EQ(ints, 1);  // SET_GATEWAY alone answers an integer
}

// ---- steering checks ---------------------------------------------------------------------------

TEST(SurfacectlSteering, Layouts) {
    using L = std::vector<std::vector<std::int64_t>>;
    struct Case {
        Value module;
        L rows;
    };
    // A bare integer is one module in one row, a flat list is one row, and a list of lists gives
    // rows that may differ in length.
    for (const Case& c : {Case{Value(std::int64_t{1}), {{1}}}, Case{listOf({1}), {{1}}},
                          Case{listOf({listOf({1})}), {{1}}}, Case{listOf({1, 2}), {{1, 2}}},
                          Case{listOf({listOf({1, 2}), listOf({3, 4})}), {{1, 2}, {3, 4}}},
                          Case{listOf({listOf({1}), listOf({2})}), {{1}, {2}}},
                          Case{listOf({listOf({1, 2}), listOf({3})}), {{1, 2}, {3}}}}) {
        auto l = readLayout(c.module);
        ASSERT_TRUE(std::holds_alternative<ModuleLayout>(l)) << support::repr(c.module);
        EXPECT_EQ(std::get<ModuleLayout>(l).rows, c.rows);
    }
    // Refused layouts include true, even though truth values pass as elements elsewhere, a tuple,
    // empty lists or rows, integers mixed with lists, three levels of nesting and a float. Each
    // reason starts with the value's repr.
    for (const Value& bad :
         {Value(true), Value("1"), Value(support::Tuple{{Value(1)}}), listOf({}),
          listOf({listOf({})}), listOf({1, listOf({2})}), listOf({listOf({1}), 2}),
          listOf({listOf({listOf({1})})}), listOf({1.0})}) {
        auto l = readLayout(bad);
        ASSERT_TRUE(std::holds_alternative<std::string>(l)) << support::repr(bad);
        EXPECT_TRUE(
            std::get<std::string>(l).starts_with("Invalid module layout: " + support::repr(bad)));
    }
}

TEST(SurfacectlSteering, QuarterTurns) {
    struct Case {
        Value degrees;
        std::variant<std::int64_t, std::string> turns;
    };
    using V = std::variant<std::int64_t, std::string>;
    // The result is 0 to 3 quarter turns. A float is cut toward zero first, so 90.7 counts as 90,
    // -0.5 as 0 and -45.9 as -45. Negative angles wrap upward, so -90 gives 3. True counts as the
    // integer 1. Text, None and infinity are refused as not numbers.
    for (const Case& c : {
             Case{Value(std::int64_t{90}), V(std::int64_t{1})},
             Case{Value(std::int64_t{450}), V(std::int64_t{1})},
             Case{90.7, V(std::int64_t{1})},
             Case{Value(std::int64_t{-90}), V(std::int64_t{3})},
             Case{Value(std::int64_t{0}), V(std::int64_t{0})},
             Case{Value(std::int64_t{360}), V(std::int64_t{0})},
             Case{-0.5, V(std::int64_t{0})},
             Case{Value(std::int64_t{270}), V(std::int64_t{3})},
             Case{Value(std::int64_t{45}), V("Invalid rotate degree: 45, must be multiple of 90")},
             Case{-45.9, V("Invalid rotate degree: -45, must be multiple of 90")},
             Case{true, V("Invalid rotate degree: 1, must be multiple of 90")},
             Case{"90", V("Invalid rotate degree: 90, please use number")},
             Case{Value(), V("Invalid rotate degree: None, please use number")},
             Case{std::numeric_limits<double>::infinity(),
                  V("Invalid rotate degree: inf, please use number")},
             Case{*support::pyInt("900000000000000000000000000090"), V(std::int64_t{1})},
             Case{*support::pyInt("-900000000000000000000000000090"), V(std::int64_t{3})},
         }) {
        EXPECT_EQ(quarterTurns(c.degrees), c.turns) << support::repr(c.degrees);
    }
}

}  // namespace
