// Golden cases of the Python-compatible text forms and arithmetic; each expected string is what
// CPython 3.12 gives. The random comparison with the interpreter is in
// tests/support/test_pyforms.py; these cases cover what Python cannot hand in directly (objects,
// enumerations of the core, BigInt, exception details).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::support::pytext_test {

// Each X-macro lists name and value pairs, and the declare and define macros below expand it, so
// the members of each enumeration are written once. Perm's values are distinct powers of two, so a
// combined value such as 3 stands for R and W together, as the repr test expects.
#define PYTEXT_COLOR_MEMBERS(X) X(RED, 1) X(GREEN, 2)
#define PYTEXT_LEVEL_MEMBERS(X) X(LOW, 1) X(HIGH, 2)
#define PYTEXT_PERM_MEMBERS(X) X(R, 1) X(W, 2) X(X, 4)
// The three enumerations differ in the kind passed to the define macro: Enum, IntEnum or Flag. The
// repr, str, int() and %-format tests below show what that changes. An IntEnum member prints as
// its bare value under str and converts with int(); a plain Enum member does neither.
QUELVOR_DECLARE_ENUM(Color, int, PYTEXT_COLOR_MEMBERS)
QUELVOR_DEFINE_ENUM(Color, "Color", "testing", Enum, PYTEXT_COLOR_MEMBERS)
QUELVOR_DECLARE_ENUM(Level, int, PYTEXT_LEVEL_MEMBERS)
QUELVOR_DEFINE_ENUM(Level, "Level", "testing", IntEnum, PYTEXT_LEVEL_MEMBERS)
QUELVOR_DECLARE_ENUM(Perm, int, PYTEXT_PERM_MEMBERS)
QUELVOR_DEFINE_ENUM(Perm, "Perm", "testing", Flag, PYTEXT_PERM_MEMBERS)

namespace {

// NaN compares unequal to itself, so NaN results are checked with std::isnan or signbit rather
// than EXPECT_EQ.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// An object with its own text forms, optionally standing for plain data.
class Thing : public Object {
public:
    // materialize hands back data unchanged, so a default-constructed Thing materializes to
    // nothing.
    explicit Thing(std::optional<Value> data = std::nullopt) : data_(std::move(data)) {}
    std::string typeName() const override { return "Thing"; }
    // repr and str give different texts, so a test can tell which one a caller used. For example,
    // %s gives "thing", while a list holding the same object shows "<Thing>".
    std::string repr() const override { return "<Thing>"; }
    std::string str() const override { return "thing"; }
    std::optional<Value> materialize() const override { return data_; }

private:
    std::optional<Value> data_;
};

// array selects bytearray over bytes; the repr tests show it as bytearray(b'a').
Value bytesValue(std::string data, bool array = false) {
    return Value(Bytes{std::move(data), array});
}

Value tuple(std::vector<Value> items) {
    return Value(Tuple{std::move(items)});
}

// Items keep the order given, and repr prints them in that order, e.g. {'a': 1, 2: [0.5]}.
Value dict(std::vector<MapItem> items) {
    return Value(Map{std::move(items)});
}

// The magnitude comes as decimal digits and the sign as a separate flag. It is used for values
// past the int64 range.
BigInt big(std::string_view digits, bool negative = false) {
    return BigInt::fromDecimal(digits, negative);
}

// ---- UTF-8 ------------------------------------------------------------------------------

TEST(PytextUtf8, ValidityAndLength) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The valid cases hold sequences of one to four bytes and the highest code points named in the
    // comment. The invalid ones cover overlong forms, a surrogate, a value above U+10FFFF, a lead
    // byte that can never start a sequence, a lone continuation byte and a truncated sequence.
    const std::vector<Case> cases = {
        {"", true},
        {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", true},  // U+FFFF, U+10FFFF
        {"\xc0\x80", false},                     // overlong NUL
        {"\xe0\x9f\xbf", false},                 // overlong three-byte form
        {"\xf0\x8f\xbf\xbf", false},             // overlong four-byte form
        {"\xed\xa0\x80", false},                 // surrogate U+D800
        {"\xf4\x90\x80\x80", false},             // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\x80", false},
        {"\xe2\x82", false},
    };
    // Streaming the raw bytes into the failure message names the failing case.
    for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.bytes;
    // utf8Length counts code points, not bytes: ten bytes holding characters of one, two, three
    // and four bytes give 4, as the encode check below confirms.
    EXPECT_EQ(utf8Length("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 4u);
    EXPECT_EQ(decodeUtf8("a\xc3\xa9\xf0\x9f\x98\x80"), U"a\u00e9\U0001F600");
    EXPECT_EQ(encodeUtf8(U"a\u00e9\u20ac\U0001F600"), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(PytextUtf8, DecodeErrorsReportTheCodecsRange) {
    struct Case {
        std::string bytes;
        std::size_t start, end;
        const char* reason;
    };
    // The range follows CPython's decoder: it covers the good prefix of the broken sequence. For
    // example, in "\xf0\x90\x28" the lead and first continuation are fine and the third byte is
    // bad, so the range is 0..2. A sequence cut off by the end of input spans to that end, 1..4.
    const std::vector<Case> cases = {
        {"ab\x80", 2, 3, "invalid start byte"},
        {"\xc1\xbf", 0, 1, "invalid start byte"},
        {"\xe2\x28\xa1", 0, 1, "invalid continuation byte"},
        {"\xf0\x90\x28", 0, 2, "invalid continuation byte"},
        {"\xed\xa0\x80", 0, 1, "invalid continuation byte"},
        {"x\xf0\x90\x80", 1, 4, "unexpected end of data"},
    };
    for (const auto& c : cases) {
        try {
            decodeUtf8(c.bytes);
            // This is reached only if decodeUtf8 returns without throwing, so a missing error
            // fails the case rather than passing silently.
            ADD_FAILURE() << "no error for " << c.bytes;
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(e.start(), c.start) << c.bytes;
            EXPECT_EQ(e.end(), c.end) << c.bytes;
            EXPECT_EQ(e.reason(), c.reason) << c.bytes;
        }
        // checkedUtf8 refuses the same inputs; the check after the loop shows it returns valid
        // text unchanged.
        EXPECT_THROW(checkedUtf8(c.bytes), UnicodeDecodeError);
    }
    EXPECT_EQ(checkedUtf8("ok\xc3\xa9"), "ok\xc3\xa9");
}

// ---- character classes and stripping -------------------------------------------------------

TEST(PytextClasses, SpacesPrintablesAndDigits) {
    // Python's white space is wider than C's isspace: the information separator 0x1c, NEL and
    // Unicode spaces count. Zero width space and the byte order mark do not.
    for (char32_t cp : {U'\t', U'\x1c', U' ', U'\x85', U'\xa0', U'\u2028', U'\u3000'})
        EXPECT_TRUE(isPySpace(cp)) << static_cast<unsigned>(cp);
    for (char32_t cp : {U'\x1b', U'\u200b', U'\ufeff', U'a'})
        EXPECT_FALSE(isPySpace(cp)) << static_cast<unsigned>(cp);
    // Printability decides what repr escapes: 0xa0 is white space but not printable, so strRepr
    // escapes it.
    for (char32_t cp : {U' ', U'~', U'\xa1', U'\u00e9', U'\U0001F600'})
        EXPECT_TRUE(isPyPrintable(cp)) << static_cast<unsigned>(cp);
    for (char32_t cp : {U'\x7f', U'\xa0', U'\xad', U'\u2028', U'\ue000', U'\U000E0001'})
        EXPECT_FALSE(isPyPrintable(cp)) << static_cast<unsigned>(cp);
    // pyDecimalValue gives the value of any Unicode decimal digit and -1 for anything else. The
    // int() and float() parsers below accept such digits.
    EXPECT_EQ(pyDecimalValue(U'7'), 7);
    EXPECT_EQ(pyDecimalValue(U'\u0669'), 9);      // ARABIC-INDIC DIGIT NINE
    EXPECT_EQ(pyDecimalValue(U'\U0001D7CE'), 0);  // MATHEMATICAL BOLD DIGIT ZERO
    EXPECT_EQ(pyDecimalValue(U'\u00b2'), -1);     // superscript two: a digit, not decimal
    EXPECT_EQ(pyDecimalValue(U'a'), -1);
}

// ASCII bytes are stripped without decoding and checked with a scan: each of the 128 agrees with
// its character class, next to encoded white space and after a broken sequence, where the
// decoding path takes over.
TEST(PytextStrip, AsciiBytesAgreeWithTheirCharacterClass) {
    // Every ASCII value is made into a one-byte string c and placed around "x c y". Stripping must
    // then stop at the inner x, whether or not c is white space.
    for (int b = 0; b < 0x80; ++b) {
        const std::string c(1, static_cast<char>(b));
        const bool space = isPySpace(static_cast<char32_t>(b));
        const std::string inner = "x" + c + "y";
        SCOPED_TRACE(b);
        // Only white space is removed; for any other byte the text comes back whole.
        EXPECT_EQ(pyStrip(c + inner + c), space ? inner : c + inner + c);
        // Multibyte white space at both ends sends the text down the decoding path, which must
        // agree with the byte scan on the ASCII around it.
        EXPECT_EQ(pyStrip("\xe3\x80\x80" + c + inner + c + "\xc2\x85"),
                  space ? inner : c + inner + c);
        EXPECT_EQ(pyLStrip(c + "\xc2\xa0" + c + "z"), space ? "z" : c + "\xc2\xa0" + c + "z");
        EXPECT_EQ(pyRStrip("z" + c + "\xe2\x80\xa8" + c),
                  space ? "z" : "z" + c + "\xe2\x80\xa8" + c);
        // A valid two-byte character after the ASCII must not be mistaken for a broken one by the
        // fast scan.
        EXPECT_EQ(checkedUtf8(inner + "\xc3\xa9" + c), inner + "\xc3\xa9" + c);
        EXPECT_NO_THROW(requireUtf8(c + inner));
    }
    // A broken sequence after ASCII: the same error position as from the decoder.
    try {
        // The four ASCII bytes pass the fast scan, so the error start, 4, is where the broken
        // sequence begins.
        requireUtf8("abc \xe2\x28");
        ADD_FAILURE() << "no error";
    } catch (const UnicodeDecodeError& e) {
        EXPECT_EQ(e.start(), 4u);
    }
    EXPECT_EQ(pyStrip(" \xe3\x80 "), "\xe3\x80");  // a cut character is no white space
    // Long ASCII runs are checked eight bytes at a time: a stray byte at any place of a long
    // run, before and after a whole word, is found where it stands; a valid character there
    // passes.
    for (std::size_t at = 0; at < 40; ++at) {
        // Forty bytes span five eight-byte words, so the stray byte lands at the start, middle and
        // end of words, including the last one.
        SCOPED_TRACE(at);
        std::string text(40, 'a');
        text[at] = '\x80';
        try {
            requireUtf8(text);
            ADD_FAILURE() << "no error";
        } catch (const UnicodeDecodeError& e) {
            EXPECT_EQ(e.start(), at);
        }
        // The valid character starts at at and has 17 bytes after it, so across the loop it
        // straddles word boundaries at every offset.
        EXPECT_NO_THROW(requireUtf8(std::string(at, 'b') + "\xc3\xa9" + std::string(17, 'c')));
    }
}

// Text with no UTF-8 form (lone surrogates kept in their three-byte form, or a stray byte,
// which Python reads as U+DC80..U+DCFF) is refused as str.encode() refuses it: the first run of
// such characters, counted in characters, at any place of a long ASCII run.
TEST(PytextEncodable, RefusesTheFirstRunOfSurrogatesInCharacters) {
    // Empty text and text with valid multibyte characters are encodable.
    EXPECT_NO_THROW(requireEncodable(""));
    EXPECT_NO_THROW(requireEncodable("caf\xc3\xa9 \xf0\x9f\x98\x80 " + std::string(20, 'a')));
    struct Case {
        std::string text;
        std::size_t start, end;
        const char* message;
    };
    // Positions count characters, not bytes. In the third case two multibyte characters come
    // before the stray byte, so it stands at position 2 even though six bytes precede it. In the
    // second case two adjacent surrogates form one run, 0..2, reported in the plural "position
    // 0-1"; the later surrogate after X is not reported.
    const std::vector<Case> cases = {
        {"ID? \xed\xa0\x80\n", 4, 5,
         "'utf-8' codec can't encode character '\\ud800' in position 4: surrogates not allowed"},
        {"\xed\xbf\xbf\xed\xb2\x80X\xed\xa0\x80", 0, 2,
         "'utf-8' codec can't encode characters in position 0-1: surrogates not allowed"},
        {"\xc3\xa9\xf0\x9f\x98\x80\xff", 2, 3,
         "'utf-8' codec can't encode character '\\udcff' in position 2: surrogates not allowed"},
        {std::string(17, 'a') + "\xed\xb0\x80", 17, 18,
         "'utf-8' codec can't encode character '\\udc00' in position 17: surrogates not allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            requireEncodable(c.text);
            ADD_FAILURE() << "no error";
        } catch (const UnicodeEncodeError& e) {
            // Comparing the two ends as one pair shows both in a single failure message.
            EXPECT_EQ(std::make_pair(e.start(), e.end()), std::make_pair(c.start, c.end));
            // The exception carries the whole input text, not just the offending run.
            EXPECT_EQ(e.object(), c.text);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(PytextStrip, UnicodeAndByteWhiteSpace) {
    // str stripping removes Unicode white space, such as the leading no-break space and the
    // trailing 0x1c, but keeps the inner space between a and b.
    EXPECT_EQ(pyStrip("\xc2\xa0\t a b \xe3\x80\x80\x1c"), "a b");
    EXPECT_EQ(pyLStrip(" \xe2\x80\xa8x "), "x ");
    EXPECT_EQ(pyRStrip(" x\xc2\x85"), " x");
    EXPECT_EQ(pyStrip("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // zero width space stays
    EXPECT_EQ(pyStrip(" \t "), "");
    // The characters act as a set, not a suffix: any mix of \r and \n at the end is removed. An
    // empty set removes nothing.
    EXPECT_EQ(pyRStripChars("value\r\n\r\n", "\r\n"), "value");
    EXPECT_EQ(pyRStripChars("abc", ""), "abc");
    // Byte stripping uses only ASCII white space, so 0x1c and 0xa0 stay here even though str
    // stripping removes them.
    EXPECT_EQ(bytesStrip(" \t\n\r\v\fx\x1c\xa0 "), "x\x1c\xa0");
    EXPECT_EQ(bytesRStrip(" x \n"), " x");
}

// ---- repr and str -------------------------------------------------------------------------

TEST(PytextSplit, EveryFieldAsStrSplitGivesIt) {
    using Fields = std::vector<std::string>;
    // Each separator adds one field, so n separators give n+1 fields, empty ones included. Empty
    // text gives one empty field, not none.
    const std::pair<const char*, Fields> cases[] = {
        {"a,b,c", {"a", "b", "c"}},
        {"", {""}},
        {",", {"", ""}},
        {"a,,b,", {"a", "", "b", ""}},
        {"no separator", {"no separator"}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(support::pySplit(text, ','), fields) << text;
}

TEST(PytextRepr, BytesAndText) {
    struct Case {
        std::string in, bytes, bytearray, text;
    };
    // Quotes follow Python: single quotes unless the text holds ' and no ", in which case double
    // quotes are used; with both present, single quotes are used and the ' is escaped. bytearray
    // picks double quotes like bytes but still escapes the apostrophe, as the second case expects.
    const std::vector<Case> cases = {
        {"", "b''", "bytearray(b'')", "''"},
        {"it's", "b\"it's\"", "bytearray(b\"it\\'s\")", "\"it's\""},
        {"'\"", "b'\\'\"'", "bytearray(b'\\'\"')", "'\\'\"'"},
        {"\\\t\n\r", "b'\\\\\\t\\n\\r'", "bytearray(b'\\\\\\t\\n\\r')", "'\\\\\\t\\n\\r'"},
        {std::string("\0\x1f\x7f", 3), "b'\\x00\\x1f\\x7f'", "bytearray(b'\\x00\\x1f\\x7f')",
         "'\\x00\\x1f\\x7f'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesRepr(c.in), c.bytes);
        EXPECT_EQ(bytearrayRepr(c.in), c.bytearray);
        EXPECT_EQ(strRepr(c.in), c.text);
    }
    EXPECT_EQ(bytesRepr("\xc3\xa9"), "b'\\xc3\\xa9'");
    EXPECT_EQ(strRepr("\xc3\xa9\xc2\xa0\xe2\x80\x8b\xf0\x9f\x98\x80\xf3\xa0\x80\x81"),
              "'\xc3\xa9\\xa0\\u200b\xf0\x9f\x98\x80\\U000e0001'");
}

TEST(PytextRepr, Floats) {
    struct Case {
        double x;
        const char* text;
    };
    // repr gives the shortest digits that read back to the same double. It uses fixed form for
    // decimal exponents from -4 to 15 and exponent form otherwise, with at least two exponent
    // digits. So 9999999999999998.0 stays fixed while 1e16 switches, and 0.0001 stays fixed while
    // 0.00001 becomes 1e-05. A NaN's sign is never shown.
    const std::vector<Case> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {INF, "inf"},
        {-INF, "-inf"},
        {NaN, "nan"},
        {-NaN, "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(floatRepr(c.x), c.text) << c.text;
}

TEST(PytextRepr, EveryValueKind) {
    // One shared object is used both alone and inside a list.
    auto thing = std::make_shared<Thing>();
    struct Case {
        Value v;
        const char* repr;
        const char* str;
    };
    // str differs from repr only for strings, enumeration members and objects with their own
    // forms. Containers print their items with repr even under str, so the list holding thing
    // shows <Thing> both ways. The Perm value 3 matches no single member, so it is built directly
    // and named by its flags, R|W.
    const std::vector<Case> cases = {
        {Value(), "None", "None"},
        {Value(true), "True", "True"},
        {Value(-5), "-5", "-5"},
        {Value(big("123456789012345678901234567890", true)), "-123456789012345678901234567890",
         "-123456789012345678901234567890"},
        {Value(2.5), "2.5", "2.5"},
        {Value("it's"), "\"it's\"", "it's"},
        {bytesValue("a'"), "b\"a'\"", "b\"a'\""},
        {bytesValue("a", true), "bytearray(b'a')", "bytearray(b'a')"},
        {Value(makeList(1, "a", Value())), "[1, 'a', None]", "[1, 'a', None]"},
        {Value(List{}), "[]", "[]"},
        {tuple({}), "()", "()"},
        {tuple({Value(1)}), "(1,)", "(1,)"},
        {tuple({Value(1), Value("b")}), "(1, 'b')", "(1, 'b')"},
        {dict({{Value("a"), Value(1)}, {Value(2), Value(makeList(0.5))}}), "{'a': 1, 2: [0.5]}",
         "{'a': 1, 2: [0.5]}"},
        {Value(Map{}), "{}", "{}"},
        {Value(Color::RED), "<Color.RED: 1>", "Color.RED"},
        {Value(Level::HIGH), "<Level.HIGH: 2>", "2"},
        {Value(EnumMember{&infoOf<Perm>(), 3}), "<Perm.R|W: 3>", "Perm.R|W"},
        {Value(thing), "<Thing>", "thing"},
        {Value(makeList(Value(thing), Value(Color::GREEN), Value("x"))),
         "[<Thing>, <Color.GREEN: 2>, 'x']", "[<Thing>, <Color.GREEN: 2>, 'x']"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repr(c.v), c.repr);
        EXPECT_EQ(str(c.v), c.str);
    }
}

// ---- arithmetic ---------------------------------------------------------------------------

TEST(PytextRound, NdigitsIsCorrectlyRoundedHalfEven) {
    struct Case {
        double x;
        int n;
        double want;
    };
    // Ties go to the even decimal digit. 0.125 is exact in binary and gives 0.12 at 2 places,
    // while 0.375 gives 0.38. At -2 places, 1250 is 12.5 hundreds and gives 1200, 1350 gives 1400,
    // and 1250.0001 is past the tie and gives 1300. Places far beyond the value give zero with the
    // sign kept. Places beyond a double's precision return x unchanged.
    const std::vector<Case> cases = {
        {2.675, 2, 2.67},  // 2.67499999... in binary
        {0.125, 2, 0.12},     {0.375, 2, 0.38},        {2.5, 0, 2.0},
        {3.5, 0, 4.0},        {-0.5, 0, -0.0},         {1250.0, -2, 1200.0},
        {1350.0, -2, 1400.0}, {1250.0001, -2, 1300.0}, {-1250.0, -2, -1200.0},
        {5e-324, 323, 0.0},   {5e-324, 324, 5e-324},   {123.456, 400, 123.456},
        {123.0, -400, 0.0},   {-123.0, -400, -0.0},    {49.0, -2, 0.0},
        {50.0, -2, 0.0},      {51.0, -2, 100.0},       {INF, 2, INF},
    };
    for (const auto& c : cases) {
        const double got = pyRound(c.x, c.n);
        EXPECT_EQ(got, c.want) << c.x << " " << c.n;
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared separately; for example,
        // -0.5 rounded to 0 places must give -0.0.
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.x << " " << c.n;
    }
    EXPECT_TRUE(std::isnan(pyRound(NaN, 1)));
    // The largest double rounded to 10^308 becomes 2e308, which is outside the double range, so
    // OverflowError is raised rather than inf returned.
    EXPECT_THROW(pyRound(1.7976931348623157e308, -308), OverflowError);
}

// Rounding to places agrees with the exact decimal rounding of the double (its fixed text with
// that many places, ties to even) read back: across magnitudes, near ties and on them.
TEST(PytextRound, PlacesAgreeWithTheExactDecimalRounding) {
    // to_chars in fixed form with n places prints the double's exact binary value correctly
    // rounded, and reading that text back gives the nearest double. The sign is handled apart with
    // fabs and copysign, so a negative value that rounds to zero, such as -0.004 at 2 places,
    // yields -0.0.
    const auto exact = [](double x, int n) {
        char buf[512];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::fixed, n);
        double v = 0;
        std::from_chars(buf, r.ptr, v);
        return std::copysign(v, x);
    };
    // The hand-picked values include decimal ties that are not ties in binary (2.675, 1.005),
    // results of inexact arithmetic, and large values with fractions.
    std::vector<double> xs = {
        0.0,   -0.0,  0.004, -0.004,           0.005,      0.015,       0.025,
        1.005, 2.675, 80.84, -0.92 * 73 + 148, 1e11 + 0.5, 1e12 + 0.25, 123456.785};
    // A xorshift generator with a fixed seed makes every run test the same values.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        // The top 53 bits, scaled by 2^-53, give a uniform double in [0, 1).
        const double unit = static_cast<double>(next() >> 11) * 0x1p-53;
        // The exponent runs from -6 to 9, spreading the values across sixteen magnitudes.
        const double magnitude = std::pow(10.0, static_cast<int>(next() % 16) - 6);
        xs.push_back((next() & 1 ? -1 : 1) * unit * magnitude);
        // On and beside a tie at some place.
        const int place = static_cast<int>(next() % 8);
        // (m + 0.5) / 10^place is a decimal tie at place+1 digits; for example, m = 1234 and place
        // = 2 give 12.345. Its double lies slightly above or below the tie, and the two nextafter
        // neighbours cover both sides.
        const double tie = (static_cast<double>(next() % 100000) + 0.5) / std::pow(10.0, place);
        xs.push_back(tie);
        xs.push_back(std::nextafter(tie, 0.0));
        xs.push_back(std::nextafter(tie, 1e300));
    }
    // The inexact products -0.92 * raw + 148 land close to decimal ties.
    for (int raw = -200; raw < 600; ++raw) xs.push_back(-0.92 * raw + 148);
    for (double x : xs)
        for (int n = 0; n <= 16; ++n) {
            const double got = pyRound(x, n), want = exact(x, n);
            // ASSERT stops at the first mismatch, so a systematic error does not flood the output
            // over this many values and places.
            ASSERT_EQ(got, want) << x << " " << n;
            ASSERT_EQ(std::signbit(got), std::signbit(want)) << x << " " << n;
        }
}

TEST(PytextRound, ToIntegerTiesToEven) {
    // Ties go to even: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2.
    EXPECT_EQ(pyRoundToInt(2.5), Value(2));
    EXPECT_EQ(pyRoundToInt(3.5), Value(4));
    EXPECT_EQ(pyRoundToInt(-2.5), Value(-2));
    // This is the largest double below 0.5. Adding 0.5 in double arithmetic would round up to 1.0,
    // but the result must be 0.
    EXPECT_EQ(pyRoundToInt(0.49999999999999994), Value(0));
    // 2^52 + 1 is an odd whole double; it must come back exactly, not moved to an even neighbour.
    EXPECT_EQ(pyRoundToInt(4503599627370497.0), Value(4503599627370497LL));
    // -1e20 is beyond int64, so the result is a BigInt holding the exact value.
    const Value huge = pyRoundToInt(-1e20);
    ASSERT_EQ(huge.kind(), Kind::BigInt);
    EXPECT_EQ(huge.asBigInt().toDecimal(), "-100000000000000000000");
    // -2^63 still fits int64 exactly, so it stays a plain int rather than a BigInt.
    EXPECT_EQ(pyRoundToInt(-9223372036854775808.0), Value(INT64_MIN));
    EXPECT_THROW(pyRoundToInt(NaN), ValueError);
    EXPECT_THROW(pyRoundToInt(INF), OverflowError);
}

// The quotient rounds toward minus infinity and the remainder takes the divisor's sign. For
// example, -7 // 2 is -4 and -7 % 2 is 1, since -4 * 2 + 1 = -7.
TEST(PytextFloorDivMod, PythonSignRules) {
    struct Case {
        std::int64_t a, b, q, r;
    };
    // For INT64_MAX % INT64_MIN the floored quotient of -0.99... is -1, so the remainder is
    // INT64_MAX + INT64_MIN = -1.
    const std::vector<Case> cases = {
        {7, 2, 3, 1},
        {-7, 2, -4, 1},
        {7, -2, -4, -1},
        {-7, -2, 3, -1},
        {6, -3, -2, 0},
        {0, -5, 0, 0},
        {INT64_MIN, 1, INT64_MIN, 0},
        {INT64_MIN, -1, 0, 0},  // quotient checked below
        {INT64_MAX, INT64_MIN, -1, -1},
    };
    for (const auto& c : cases) {
        // Only the INT64_MIN case has divisor -1. Its quotient, 2^63, does not fit int64 and is
        // checked for OverflowError afterwards, while its remainder, 0, is still checked here.
        if (c.b != -1) {
            EXPECT_EQ(floorDiv(c.a, c.b), c.q) << c.a << " // " << c.b;
        }
        EXPECT_EQ(floorMod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    EXPECT_THROW(floorDiv(INT64_MIN, -1), OverflowError);
    EXPECT_THROW(floorDiv(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
    EXPECT_THROW(floorMod(std::int64_t{1}, std::int64_t{0}), ZeroDivisionError);
}

TEST(PytextFloorDivMod, FloatModulo) {
    struct Case {
        double a, b, want;
    };
    // The result takes the divisor's sign, zero included: 4 % -2 is -0.0 and -0.0 % 3 is 0.0. With
    // an infinite divisor of the opposite sign, the result is that infinity (-1 % inf is inf). A
    // dividend of the same sign comes back unchanged.
    const std::vector<Case> cases = {
        {5.5, 2.0, 1.5},  {-5.5, 2.0, 0.5}, {5.5, -2.0, -0.5}, {-4.0, 2.0, 0.0}, {4.0, -2.0, -0.0},
        {-1.0, INF, INF}, {1.0, INF, 1.0},  {1.0, -INF, -INF}, {-0.0, 3.0, 0.0},
    };
    for (const auto& c : cases) {
        const double got = floorMod(c.a, c.b);
        EXPECT_EQ(got, c.want) << c.a << " % " << c.b;
        EXPECT_EQ(std::signbit(got), std::signbit(c.want)) << c.a << " % " << c.b;
    }
    // An infinite dividend gives NaN, and a zero divisor raises even when it is -0.0.
    EXPECT_TRUE(std::isnan(floorMod(INF, 2.0)));
    EXPECT_THROW(floorMod(1.0, -0.0), ZeroDivisionError);
}

TEST(PytextFormatFixed, CorrectlyRounded) {
    struct Case {
        double x;
        int precision;
        const char* text;
    };
    // formatFixed rounds the exact binary value half to even: 2.5 gives "2", and 0.125 is exact so
    // it gives "0.12". 0.1 at 20 places shows the stored binary value's digits. A negative value
    // that rounds to zero keeps its minus sign. Infinities and NaN ignore the precision.
    const std::vector<Case> cases = {
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {0.125, 2, "0.12"},
        {-0.001, 2, "-0.00"},
        {1e22, 1, "10000000000000000000000.0"},
        {0.1, 20, "0.10000000000000000555"},
        {INF, 3, "inf"},
        {-INF, 3, "-inf"},
        {NaN, 3, "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatFixed(c.x, c.precision), c.text);
}

// ---- parsing ------------------------------------------------------------------------------

TEST(PytextInt, AcceptsWhatIntAccepts) {
    struct Case {
        std::string text;
        int base;
        std::optional<Value> want;
    };
    // Base 0 takes the base from the prefix. It refuses a leading zero on a nonzero decimal
    // ("012") and "0_7", but allows "000" and "0_0". One underscore may follow a prefix ("0x_Ff"
    // gives 255), but two may not. Results beyond int64 become BigInt; for example, "1" followed
    // by 65 zeros in base 2 is 2^65. 0x1c passes isPySpace above, yet int() does not strip it.
    const std::vector<Case> cases = {
        {"42", 10, Value(42)},
        {" \t-42\n", 10, Value(-42)},
        {"+1_000_000", 10, Value(1000000)},
        {"\xd9\xa1\xd9\xa2", 10, Value(12)},         // Arabic-Indic digits
        {"\xe2\x80\x83\x37\xc2\xa0", 10, Value(7)},  // EM SPACE, NO-BREAK SPACE
        {"0x_Ff", 0, Value(255)},
        {"0o17", 0, Value(15)},
        {"0B101", 0, Value(5)},
        {"0_0", 0, Value(0)},
        {"000", 0, Value(0)},
        {"0x1f", 16, Value(31)},
        {"z", 36, Value(35)},
        {"-9223372036854775808", 10, Value(INT64_MIN)},
        {"9223372036854775808", 10, Value(big("9223372036854775808"))},
        {"-ffffffffffffffffffff", 16, Value(big("1208925819614629174706175", true))},
        {"1" + std::string(65, '0'), 2, Value(big("36893488147419103232"))},
        {"", 10, std::nullopt},
        {"_1", 10, std::nullopt},
        {"1_", 10, std::nullopt},
        {"1__0", 10, std::nullopt},
        {"0x", 16, std::nullopt},
        {"0x__1", 0, std::nullopt},
        {"0_7", 0, std::nullopt},
        {"012", 0, std::nullopt},
        {"12", 2, std::nullopt},
        {"1 2", 10, std::nullopt},
        {"\x1c\x35", 10, std::nullopt},  // "\x1c" is a Python space, not a C space
        {std::string("5\0", 2), 10, std::nullopt},
        {"\xc2\xbd", 10, std::nullopt},  // VULGAR FRACTION ONE HALF
        {"--1", 10, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = pyInt(c.text, c.base);
        // ASSERT is used because the dereference below would be undefined if want were empty while
        // got was not.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text << " base " << c.base;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.text << " base " << c.base;
            // The kind is compared as well, so a small value must not come back as BigInt nor a
            // large one as int: INT64_MIN stays int and 2^63 is BigInt.
            EXPECT_EQ(got->kind(), c.want->kind()) << c.text << " base " << c.base;
        }
    }
}

TEST(PytextInt, DigitLimitAndBases) {
    // 4300 digits is Python's default limit for decimal text, and one more digit is refused as bad
    // text, an empty result rather than an exception.
    EXPECT_TRUE(pyInt(std::string(4300, '1')).has_value());
    EXPECT_FALSE(pyInt(std::string(4301, '1')).has_value());
    EXPECT_TRUE(pyInt(std::string(5000, '1'), 16).has_value());  // powers of two have no limit
    // A base outside 2..36, other than 0, throws ValueError, whereas bad text only yields an empty
    // result.
    EXPECT_THROW(pyInt("1", 1), ValueError);
    EXPECT_THROW(pyInt("1", 37), ValueError);
}

TEST(PytextFloat, AcceptsWhatFloatAccepts) {
    struct Case {
        const char* text;
        std::optional<double> want;
    };
    // Underscores are allowed only between digits. Overflow to inf and underflow to a signed zero
    // are results, not errors, and "4.9e-324" rounds to the smallest subnormal. Hex floats and NaN
    // payloads are refused, since Python's float() takes neither.
    const std::vector<Case> cases = {
        {"1.5", 1.5},
        {"  -2e3 ", -2000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"1_0.2_5", 10.25},
        {"+inf", INF},
        {"-Infinity", -INF},
        {"1e400", INF},
        {"-1e-400", -0.0},
        {"4.9e-324", 5e-324},
        {"\xd9\xa1.\xd9\xa5", 1.5},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"1._5", std::nullopt},
        {"1e_5", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"0x1p3", std::nullopt},
        {"", std::nullopt},
        {"1 e5", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = pyFloat(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (got) {
            EXPECT_EQ(*got, *c.want) << c.text;
            // The sign check separates -0.0 from 0.0 for the underflow case.
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.want)) << c.text;
        }
    }
    // NaN cannot be compared with EXPECT_EQ, so "-nan" is checked separately: it must be NaN with
    // the sign bit set.
    const auto nan = pyFloat("-nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_TRUE(std::signbit(*nan));
}

// int(x) and float(text) where the reading must succeed: the number, or Python's exception and
// message.
TEST(PytextIntOf, NumbersOrPythonsErrors) {
    struct Case {
        Value given;
        std::optional<Value> want;  // nothing: raises
        const char* message;
    };
    // 1e20 is expected as the text of its integer because results are compared through str. A
    // string given to int() is parsed, while a float is truncated toward zero (-2.9 gives -2).
    const Case cases[] = {
        {Value(" 17 "), Value(17), ""},
        {Value("-0"), Value(0), ""},
        {Value(true), Value(1), ""},
        {Value(-2.9), Value(-2), ""},
        {Value(1e20), Value("100000000000000000000"), ""},  // compared below by its text
        {Value(Value::bytes("12")), Value(12), ""},
        {Value(Level::HIGH), Value(2), ""},  // an integer enumeration's member is an int
        {Value("1.0"), std::nullopt, "invalid literal for int() with base 10: '1.0'"},
        {Value("on"), std::nullopt, "invalid literal for int() with base 10: 'on'"},
        {Value(), std::nullopt,
         "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"},
    };
    for (const Case& c : cases) {
        if (c.want) {
            const Value got = pyIntOf(c.given);
            // Comparing str forms lets an int or BigInt result match the same text; the next check
            // makes sure an integer, not a string, was returned.
            EXPECT_EQ(str(got), str(*c.want)) << repr(c.given);
            EXPECT_TRUE(got.isInteger()) << repr(c.given);
            continue;
        }
        try {
            pyIntOf(c.given);
            ADD_FAILURE() << repr(c.given);
        } catch (const Error& e) {
            EXPECT_EQ(e.text(), c.message);
        }
    }
    // NaN raises ValueError, infinity raises OverflowError, bad text raises ValueError, and types
    // int() does not take raise TypeError.
    EXPECT_THROW(pyIntOf(Value(std::nan(""))), ValueError);
    EXPECT_THROW(pyIntOf(Value(INF)), OverflowError);
    EXPECT_THROW(pyIntOf(Value("x")), ValueError);
    EXPECT_THROW(pyIntOf(Value(List{})), TypeError);
    EXPECT_THROW(pyIntOf(Value(Color::RED)), TypeError);  // a plain enumeration's is not
    EXPECT_EQ(pyFloatOf(" -7.5 "), -7.5);
    try {
        pyFloatOf("abc");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_EQ(e.text(), "could not convert string to float: 'abc'");
    }
}

// ---- %-formatting -------------------------------------------------------------------------

TEST(PytextPercent, Conversions) {
    // args are consumed left to right, including the values taken by * widths and precisions.
    struct Case {
        const char* fmt;
        std::vector<Value> args;
        const char* text;
    };
    // %i and %u truncate floats toward zero, and %#o uses Python's 0o prefix. Zero padding goes
    // after sign and prefix inside the width, so -255 with %#010x gives "-0x" plus seven digits. A
    // negative * width left-justifies and a negative * precision counts as zero: -3 with 1.5 gives
    // "2" (half even), and %*s with -3 gives "a  ". Length modifiers are accepted and ignored.
    const std::vector<Case> cases = {
        {"%d|%5d|%-5d|%05d|%+d|% d", {42, 42, 42, -42, 42, 42}, "42|   42|42   |-0042|+42| 42"},
        {"%.3d|%i|%u", {7, Value(2.9), Value(-2.9)}, "007|2|-2"},
        {"%x|%X|%#x|%#X|%#o|%o", {255, 255, 255, 255, 8, -8}, "ff|FF|0xff|0XFF|0o10|-10"},
        {"%#010x|% #10x|%-#8x|", {-255, 255, 255}, "-0x00000ff|      0xff|0xff    |"},
        {"%x",
         {Value(big("340282366920938463463374607431768211456"))},
         "100000000000000000000000000000000"},
        {"%o",
         {Value(big("340282366920938463463374607431768211455", true))},
         "-3777777777777777777777777777777777777777777"},
        {"%d", {Value(1e20)}, "100000000000000000000"},
        {"%f|%.2f|%10.3f|%-10.1f|%+.0f|%#.0f",
         {1.5, 2.675, -3.14159, 2.25, 2.5, 2.0},
         "1.500000|2.67|    -3.142|2.2       |+2|2."},
        {"%e|%.2E|%#.0e", {12345.678, 0.000123, 1.0}, "1.234568e+04|1.23E-04|1.e+00"},
        {"%g|%g|%g|%G|%.3g|%#g|%#.3g",
         {1e16, 123456.0, 0.00001, 1e-10, 1234.5, 1.0, 1.0},
         "1e+16|123456|1e-05|1E-10|1.23e+03|1.00000|1.00"},
        {"%f|%F|%+f|%010f|%e", {INF, -INF, NaN, INF, -NaN}, "inf|-INF|+nan|0000000inf|nan"},
        {"%c%c%5c|%-3c|", {"\xc3\xa9", 65, "x", 0x1F600}, "\xc3\xa9\x41    x|\xf0\x9f\x98\x80  |"},
        {"%s|%r|%a|%.2s|%5s|%-5r|",
         {"\xc3\xa9", "\xc3\xa9", "\xc3\xa9", "abc", "ab", "a"},
         "\xc3\xa9|'\xc3\xa9'|'\\xe9'|ab|   ab|'a'  |"},
        {"%s %s %s %s",
         {Value(), true, Value(makeList(1, "a")), bytesValue("b")},
         "None True [1, 'a'] b'b'"},
        {"%s|%r|%d|%x|%s",
         {Level::HIGH, Level::HIGH, Level::HIGH, Level::HIGH, Color::RED},
         "2|<Level.HIGH: 2>|2|2|Color.RED"},
        {"%*d|%-*d|%.*f|%*.*f",
         {5, 1, -4, 2, 2, 3.14159, 8, 2, 3.14159},
         "    1|2   |3.14|    3.14"},
        {"%.*f|%*s|", {-3, 1.5, -3, "a"}, "2|a  |"},
        {"%ld %hd %Lf %%", {1, 2, 0.5}, "1 2 0.500000 %"},
    };
    // Streaming the format string names the failing case.
    for (const auto& c : cases) EXPECT_EQ(percentFormat(c.fmt, c.args), c.text) << c.fmt;
    // Text without conversions and without arguments comes back unchanged, and %s on an object
    // uses its str form.
    EXPECT_EQ(percentFormat("no conversions", {}), "no conversions");
    EXPECT_EQ(percentFormat("%s", {Value(std::make_shared<Thing>())}), "thing");
}

TEST(PytextPercent, ErrorsCarryPythonsMessages) {
    struct Case {
        const char* fmt;
        std::vector<Value> args;
        bool typeError;
        const char* message;
    };
    // The argument is fetched before the conversion character is checked, so "%y" with no
    // arguments reports the missing argument, while with one argument it reports the character.
    // Error positions count characters, not bytes. Type mismatches are TypeError; range problems
    // such as %c beyond 0x10ffff, infinities and oversized numbers are ValueError or
    // OverflowError.
    const std::vector<Case> cases = {
        {"%d %d", {1}, true, "not enough arguments for format string"},
        {"%y", {}, true, "not enough arguments for format string"},
        {"%d", {1, 2}, true, "not all arguments converted during string formatting"},
        {"x", {1}, true, "not all arguments converted during string formatting"},
        {"%d", {"a"}, true, "%d format: a real number is required, not str"},
        {"%i", {Value()}, true, "%i format: a real number is required, not NoneType"},
        {"%d", {Color::RED}, true, "%d format: a real number is required, not Color"},
        {"%x", {1.5}, true, "%x format: an integer is required, not float"},
        {"%o", {bytesValue("a")}, true, "%o format: an integer is required, not bytes"},
        {"%f", {"1"}, true, "must be real number, not str"},
        {"%c", {"ab"}, true, "%c requires int or char"},
        {"%c", {1.0}, true, "%c requires int or char"},
        {"%*d", {1.5, 1}, true, "* wants int"},
        {"%(a)s", {1}, true, "format requires a mapping"},
        {"%y", {1}, false, "unsupported format character 'y' (0x79) at index 1"},
        {"ab%5%", {1}, false, "unsupported format character '%' (0x25) at index 4"},
        {"\xc3\xa9%\xc3\xa9", {1}, false, "unsupported format character '?' (0xe9) at index 2"},
        {"abc%", {1}, false, "incomplete format"},
        {"%-", {1}, false, "incomplete format"},
        {"%.", {1}, false, "incomplete format"},
        {"%l", {1}, false, "incomplete format"},
        {"%c", {0x110000}, false, "%c arg not in range(0x110000)"},
        {"%c", {-1}, false, "%c arg not in range(0x110000)"},
        {"%d", {INF}, false, "cannot convert float infinity to integer"},
        {"%d", {NaN}, false, "cannot convert float NaN to integer"},
        {"%.*f",
         {Value(std::int64_t{1} << 40), 1.0},
         false,
         "Python int too large to convert to C int"},
        {"%f",
         {Value(big("1" + std::string(315, '0')))},
         false,
         "int too large to convert to float"},
    };
    for (const auto& c : cases) {
        try {
            percentFormat(c.fmt, c.args);
            ADD_FAILURE() << "no error for " << c.fmt;
        } catch (const Error& e) {
            // The exact kind (ValueError or OverflowError) is compared with CPython's by the
            // differential tests.
            if (c.typeError)
                EXPECT_EQ(e.kind(), PyErrorKind::TypeError) << c.fmt;
            else
                EXPECT_TRUE(e.kind() == PyErrorKind::ValueError ||
                            e.kind() == PyErrorKind::OverflowError)
                    << c.fmt;
            // what() must match CPython's message exactly, including quoting and the hex code of
            // the character.
            EXPECT_STREQ(e.what(), c.message) << c.fmt;
        }
    }
}

}  // namespace
}  // namespace quelvor::support::pytext_test
