// Golden cases of the JSON writer and reader; expected text is what Python's json module gives
// with its default settings. Random comparison with the module is in
// tests/support/test_pyforms.py.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json.h"
#include "support/pytext.h"

namespace quelvor::support::json_test {

// Each X-macro hands every member's name and value to X, so the declare and define macros can
// expand one member list. Shade is defined as an Enum and Rank as an IntEnum: the writer turns a
// Rank into its integer but refuses a Shade, as a value and as a key.
#define JSON_SHADE_MEMBERS(X) X(DARK, 1) X(LIGHT, 2)
#define JSON_RANK_MEMBERS(X) X(FIRST, 1) X(SECOND, 2)
QUELVOR_DECLARE_ENUM(Shade, int, JSON_SHADE_MEMBERS)
QUELVOR_DEFINE_ENUM(Shade, "Shade", "testing", Enum, JSON_SHADE_MEMBERS)
QUELVOR_DECLARE_ENUM(Rank, int, JSON_RANK_MEMBERS)
QUELVOR_DEFINE_ENUM(Rank, "Rank", "testing", IntEnum, JSON_RANK_MEMBERS)

namespace {

// Used as values to be written and read back, since the writer puts NaN, Infinity and -Infinity as
// bare words.
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A host object that may stand for plain data.
class Foreign : public Object {
public:
    // With no data, materialize() gives nullopt and the writer refuses the object under its
    // typeName(), "Widget". With data, the data is written in the object's place.
    explicit Foreign(std::optional<Value> data = std::nullopt) : data_(std::move(data)) {}
    std::string typeName() const override { return "Widget"; }
    std::optional<Value> materialize() const override { return data_; }

private:
    std::optional<Value> data_;
};

// Builds a map from items in the order given; the written text keeps that order.
Value dict(std::vector<MapItem> items) {
    return Value(Map{std::move(items)});
}

TEST(JsonDumps, ValuesAsPythonWritesThem) {
    struct Case {
        Value v;
        const char* text;
    };
    const std::vector<Case> cases = {
        {Value(), "null"},
        {Value(true), "true"},
        {Value(false), "false"},
        {Value(-7), "-7"},
        {Value(BigInt::fromDecimal("123456789012345678901234567890", true)),
         "-123456789012345678901234567890"},
        {Value(0.1), "0.1"},
        {Value(1e16), "1e+16"},
        {Value(-0.0), "-0.0"},
        {Value(NaN), "NaN"},
        {Value(INF), "Infinity"},
        {Value(-INF), "-Infinity"},
        {Value(""), "\"\""},
        {Value("\"\\/\b\f\n\r\t\x01\x1f\x7f"), R"("\"\\/\b\f\n\r\t\u0001\u001f\u007f")"},
        {Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), R"("\u00e9\u20ac\ud83d\ude00")"},
        {Value(List{}), "[]"},
        {Value(makeList(1, "a", Value(), makeList())), R"([1, "a", null, []])"},
        {Value(Tuple{{Value(1), Value(2.5)}}), "[1, 2.5]"},
        {Value(Map{}), "{}"},
        {dict({{Value("a"), Value(1)}, {Value("b"), Value(makeList(true))}}),
         R"({"a": 1, "b": [true]})"},
        {Value(Rank::SECOND), "2"},
        {Value(makeList(Rank::FIRST)), "[1]"},
        {Value(std::make_shared<Foreign>(Value(makeList(1, "x")))), R"([1, "x"])"},
    };
    // The expected text follows a failure, naming the case that failed.
    for (const auto& c : cases) EXPECT_EQ(jsonDumps(c.v), c.text) << c.text;
}

TEST(JsonDumps, KeysTurnIntoStrings) {
    // Keys that are not str turn into the text their value would have: ints in decimal (big ones
    // too), floats as their repr or NaN/-Infinity, and booleans and None as true/false/null. An
    // IntEnum becomes its integer, and a non-ASCII key is escaped as values are.
    const Value v = dict({
        {Value("s"), Value(0)},
        {Value(-3), Value(1)},
        {Value(BigInt::fromDecimal("18446744073709551616")), Value(2)},
        {Value(2.5), Value(3)},
        {Value(NaN), Value(4)},
        {Value(-INF), Value(5)},
        {Value(true), Value(6)},
        {Value(false), Value(7)},
        {Value(), Value(8)},
        {Value(Rank::SECOND), Value(9)},
        {Value("\xc3\xa9"), Value(10)},
    });
    EXPECT_EQ(jsonDumps(v),
              R"({"s": 0, "-3": 1, "18446744073709551616": 2, "2.5": 3, "NaN": 4, )"
              R"("-Infinity": 5, "true": 6, "false": 7, "null": 8, "2": 9, "\u00e9": 10})");
}

// A value the writer cannot write and a key of a refused type give different messages. The key
// message lists the types that are allowed.
TEST(JsonDumps, UnserializableValuesAndKeys) {
    struct Case {
        Value v;
        const char* message;
    };
    const std::vector<Case> cases = {
        {Value::bytes("x"), "Object of type bytes is not JSON serializable"},
        {Value(Bytes{"x", true}), "Object of type bytearray is not JSON serializable"},
        {Value(makeList(1, Shade::DARK)), "Object of type Shade is not JSON serializable"},
        {Value(std::make_shared<Foreign>()), "Object of type Widget is not JSON serializable"},
        {dict({{Value(Shade::DARK), Value(1)}}),
         "keys must be str, int, float, bool or None, not Shade"},
        {dict({{Value(Tuple{{Value(1)}}), Value(1)}}),
         "keys must be str, int, float, bool or None, not tuple"},
        {dict({{Value::bytes("k"), Value(1)}}),
         "keys must be str, int, float, bool or None, not bytes"},
        {dict({{Value(std::make_shared<Foreign>()), Value(1)}}),
         "keys must be str, int, float, bool or None, not Widget"},
    };
    // Only TypeError is caught: a call that returns adds a failure, and any other exception leaves
    // the test as an error.
    for (const auto& c : cases) {
        try {
            jsonDumps(c.v);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const TypeError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(JsonLoads, ValuesAsPythonReadsThem) {
    struct Case {
        const char* text;
        const char* shown;  // repr() of Python's result
    };
    // "-0" reads as the int 0, and "1E2" as a float. Exponents beyond the double range become inf
    // or 0.0 instead of failing. For a duplicate key, the key stays where it first came and takes
    // its last value. That is why a nested duplicate's whole value is dropped when its outer key
    // repeats.
    const std::vector<Case> cases = {
        {"null", "None"},
        {" true ", "True"},
        {"-0", "0"},
        {"-0.0", "-0.0"},
        {"1E2", "100.0"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775809", "-9223372036854775809"},
        {"18446744073709551616", "18446744073709551616"},
        {"1e400", "inf"},
        {"-1e400", "-inf"},
        {"1e-400", "0.0"},
        {"[NaN, Infinity, -Infinity]", "[nan, inf, -inf]"},
        {R"({"a": NaN})", "{'a': nan}"},
        {R"("\u00e9\ud83d\ude00\n\/")", "'\xc3\xa9\xf0\x9f\x98\x80\\n/'"},
        {"\"\xc3\xa9\"", "'\xc3\xa9'"},
        {R"({"a": 1, "b": 2, "a": 3})", "{'a': 3, 'b': 2}"},
        {R"({"x": {"a": [1, {"a": 2, "a": {}}]}, "x": []})", "{'x': []}"},
        {" [ [ ] , { } ] ", "[[], {}]"},
        {R"(["NaN", "Infinity"])", "['NaN', 'Infinity']"},
    };
    for (const auto& c : cases) EXPECT_EQ(repr(jsonLoads(c.text)), c.shown) << c.text;
}

// 400 digits are far beyond 64 bits; both signs must come back as BigInt with every digit.
TEST(JsonLoads, HugeIntegersStayExact) {
    const std::string digits(400, '7');
    const Value v = jsonLoads("[" + digits + ", -" + digits + "]");
    ASSERT_EQ(v.asList().size(), 2u);
    EXPECT_EQ(v.asList()[0].asBigInt().toDecimal(), digits);
    EXPECT_EQ(v.asList()[1].asBigInt().toDecimal(), "-" + digits);
}

TEST(JsonLoads, ErrorsGiveMessageDocumentAndPosition) {
    struct Case {
        std::string text;
        const char* message;
        // In "[\"é\", x]", é is two bytes but one code point: [0 "1 é2 "3 ,4 space5 x6, so the
        // position is 6, not 7.
        std::size_t pos;  // in code points, as Python counts
    };
    const std::vector<Case> cases = {
        {"", "Expecting value", 0},
        {"  ", "Expecting value", 2},
        {"[1,]", "Expecting value", 3},
        {"[1", "Expecting ',' delimiter", 2},
        {"[1 2]", "Expecting ',' delimiter", 3},
        {R"({"a":1 "b"})", "Expecting ',' delimiter", 7},
        {R"({"a" 1})", "Expecting ':' delimiter", 5},
        {"{1: 2}", "Expecting property name enclosed in double quotes", 1},
        {R"({"a":1,})", "Expecting property name enclosed in double quotes", 7},
        {"1 2", "Extra data", 2},
        {"tru", "Expecting value", 0},
        {"-NaN", "Expecting value", 0},
        {"[1 NaN]", "Expecting ',' delimiter", 3},
        {"\"abc", "Unterminated string starting at", 0},
        {R"("\x")", "Invalid \\escape", 1},
        {R"("\u12")", "Invalid \\uXXXX escape", 2},
        {"\"a\x01\"", "Invalid control character at", 2},
        {"[\"\xc3\xa9\", x]", "Expecting value", 6},
        {"\xef\xbb\xbf\x31", "Unexpected UTF-8 BOM (decode using utf-8-sig)", 0},
    };
    // doc() must hold the whole input text, not the part read so far.
    for (const auto& c : cases) {
        try {
            jsonLoads(c.text);
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const JSONDecodeError& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
            EXPECT_EQ(e.pos(), c.pos) << c.text;
            EXPECT_EQ(e.doc(), c.text);
        }
    }
}

// The error's text is Python's str() of it: the message, then the line and the column (both from
// 1, in code points, after the last line feed before the position) and the position.
TEST(JsonLoads, ErrorTextNamesLineColumnAndPosition) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Expecting value: line 1 column 1 (char 0)"},
        {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
        {"[\n1,\n]", "Expecting value: line 3 column 1 (char 5)"},
        {"{\n  \"\xc3\xa9\": x}", "Expecting value: line 2 column 8 (char 9)"},
        {"\n\n\xe2\x82\xac\xe2\x82\xac x", "Expecting value: line 3 column 1 (char 2)"},
        {"[1]\n  \n x", "Extra data: line 3 column 2 (char 8)"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            jsonLoads(text);
            ADD_FAILURE() << "no error for " << text;
        } catch (const JSONDecodeError& e) {
            // text() is the full str() form, while what() holds only the message.
            EXPECT_EQ(e.text(), expected) << text;
        }
    }
}

// Message and position (in code points) of the JSONDecodeError that reading text throws.
std::pair<std::string, std::size_t> refusal(const std::string& text,
                                            JsonOrigin origin = JsonOrigin::Str) {
    // A text that reads without error gives ("accepted", 0), which no expected message equals, so
    // the comparison fails and shows it.
    try {
        jsonLoads(text, origin);
    } catch (const JSONDecodeError& e) {
        EXPECT_EQ(e.doc(), text);
        return {e.what(), e.pos()};
    }
    return {"accepted", 0};
}

TEST(JsonLoads, BytesThatAreNotUtf8StopTheTextWhereTheyStand) {
    // Text from a device or a server, which json.loads never sees undecoded: a string with bytes
    // that are not UTF-8 is refused at them, as a value (or a key) that cannot start there.
    struct Case {
        std::string text;
        const char* message;
        std::size_t pos;
    };
    // The position is where the bad bytes start, counted in code points. In "[\"a\xff\"]" that is
    // [0 "1 a2, then \xff at 3. Inside a key, the key message is given instead.
    const std::vector<Case> cases = {
        {"\"\xff\"", "Expecting value", 1},
        {"[\"a\xff\"]", "Expecting value", 3},
        {"[\"\xc3\xa9\xff\"]", "Expecting value", 3},
        {"\"\xc3\"", "Expecting value", 1},              // a lead byte without its continuation
        {"\"\xe2\x82\"", "Expecting value", 1},          // cut short
        {"\"\xc0\xaf\"", "Expecting value", 1},          // an overlong form
        {"\"\xf4\x90\x80\x80\"", "Expecting value", 1},  // beyond U+10FFFF
        {"{\"\xc3\xa9\xff\": 1}", "Expecting property name enclosed in double quotes", 3},
        {"\xff", "Expecting value", 0},
        {"[1, \xff]", "Expecting value", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), std::make_pair(std::string(c.message), c.pos)) << c.text;
    // A lone surrogate in its three-byte form is what a str holding one gives: read as it is.
    EXPECT_EQ(jsonLoads("\"\xed\xa0\x80\"").asText(), "\xed\xa0\x80");
}

TEST(JsonLoads, OnlyAStrIsRefusedForItsByteOrderMark) {
    // Read as a str, a leading byte order mark is refused by name at position 0.
    const std::string text = "\xef\xbb\xbf[1]";
    EXPECT_EQ(refusal(text), std::make_pair(std::string("Unexpected UTF-8 BOM (decode using "
                                                        "utf-8-sig)"),
                                            std::size_t{0}));
    // Decoded bytes keep a U+FEFF only where their encoding's own mark came before it: then it
    // is a character that no value starts with.
    EXPECT_EQ(refusal(text, JsonOrigin::Bytes),
              std::make_pair(std::string("Expecting value"), std::size_t{0}));
    // Read as decoded bytes, a U+FEFF after "[1, " is just a character at position 4 that no value
    // starts with.
    EXPECT_EQ(refusal("[1, \xef\xbb\xbf]", JsonOrigin::Bytes),
              std::make_pair(std::string("Expecting value"), std::size_t{4}));
}

TEST(JsonLoads, TrailingCommaInTheWordsOfTheHostInterpreter) {
    // What json.loads of Python 3.13 gives; earlier versions expect a value or a key.
    struct Case {
        std::string text;
        const char* message;
        std::size_t pos;
        const char* earlier;
        std::size_t earlierPos;
    };
    const char* array = "Illegal trailing comma before end of array";
    const char* object = "Illegal trailing comma before end of object";
    const char* value = "Expecting value";
    const char* key = "Expecting property name enclosed in double quotes";
    // With the newer wording the position is the comma's; with the earlier one it is where the
    // next value or key was looked for. In "[1 , ]" that is 3 against 5, the "]" after the blank.
    // The last group reads the same under both wordings, since the comma is not trailing there.
    const std::vector<Case> cases = {
        {"[1,]", array, 2, value, 3},
        {"[1 , ]", array, 3, value, 5},
        {"[1,\n ]", array, 2, value, 5},
        {"[[1,],]", array, 3, value, 4},
        {R"({"a": [1, 2,],})", array, 11, value, 12},
        {R"({"a":1,})", object, 6, key, 7},
        {"{\"a\":1 , }", object, 7, key, 9},
        {"[{\"a\": 1 ,\r\n}]", object, 9, key, 12},
        {"[\"\xc3\xa9\",]", array, 4, value, 5},
        // No value or key came before the comma, or the bracket does not close the container.
        {"[,]", value, 1, value, 1},
        {"{,}", key, 1, key, 1},
        {"[1,,]", value, 3, value, 3},
        {"[1,}", value, 3, value, 3},
        {R"({"a":1,])", key, 7, key, 7},
        {"[1,", value, 3, value, 3},
        {"]", value, 0, value, 0},
        {R"({"a":,})", value, 5, value, 5},
    };
    // Sets the newer wording for the inner block and puts it back to false at the block's end. The
    // second loop and later tests then read with the earlier wording.
    struct Named {
        Named() { setJsonNamesTrailingComma(true); }
        ~Named() { setJsonNamesTrailingComma(false); }
    };
    {
        Named named;
        for (const auto& c : cases)
            EXPECT_EQ(refusal(c.text), std::make_pair(std::string(c.message), c.pos)) << c.text;
    }
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text), std::make_pair(std::string(c.earlier), c.earlierPos)) << c.text;
}

TEST(JsonLoads, LiteralsRunningIntoNumbersAreErrors) {
    // A literal followed at once by number characters, or a number followed by a literal, must
    // fail rather than read as one value.
    for (const char* text : {"NaN0", "-Infinity1", "[Infinity.5]", "NaNe1", "[1NaN]", "[1 NaN]"})
        EXPECT_THROW(jsonLoads(text), JSONDecodeError) << text;
}

TEST(JsonLoads, ReadsWhatTheWriterWrites) {
    const Value v = dict({
        {Value("list"), Value(makeList(1, -2.5, NaN, INF, Value(), true, "\xf0\x9f\x98\x80"))},
        {Value("big"), Value(BigInt::fromDecimal("99999999999999999999999"))},
        {Value("nested"), dict({{Value(""), Value(Map{})}})},
    });
    const std::string text = jsonDumps(v);
    // The texts are compared, not the values, because a NaN in the list would never equal itself.
    EXPECT_EQ(jsonDumps(jsonLoads(text)), text);
}

// The builder's calls as text, one word per call.
class Recorder final : public JsonBuilder {
public:
    // Each override adds one word to calls, so the order of the builder's calls can be checked as
    // one string.
    void null() override { put("null"); }
    void boolean(bool b) override { put(b ? "true" : "false"); }
    void integer(std::int64_t n) override { put("int:" + std::to_string(n)); }
    void bigInteger(std::string_view decimal) override { put("big:" + std::string(decimal)); }
    // floatRepr gives Python's repr, so infinities and NaN appear as "inf", "-inf" and "nan".
    void real(double x) override { put("real:" + floatRepr(x)); }
    void text(std::string_view s) override { put("text:" + std::string(s)); }
    void startList() override { put("["); }
    void endList() override { put("]"); }
    void startMap() override { put("{"); }
    void key(std::string_view s) override { put("key:" + std::string(s)); }
    void endMap() override { put("}"); }

    std::string calls;

private:
    // The first word has no blank before it, and each later word has exactly one.
    void put(const std::string& word) { calls += (calls.empty() ? "" : " ") + word; }
};

TEST(JsonRead, HandsTheBuilderEachValueInDocumentOrder) {
    struct Case {
        const char* text;
        const char* calls;
    };
    // The builder is given both "a" keys, unlike jsonLoads, which keeps one. "-0" comes as int:0,
    // and 1e400 as real:inf. Integers beyond 64 bits come as decimal text with their sign. A lone
    // surrogate escape comes in its three-byte form.
    const std::vector<Case> cases = {
        {R"({"a": [1, "x\ny", {}], "a": -2.5, "b": null})",
         "{ key:a [ int:1 text:x\ny { } ] key:a real:-2.5 key:b null }"},
        {"[NaN, -Infinity, 1e400, true, false, -0]",
         "[ real:nan real:-inf real:inf true false int:0 ]"},
        {"[99999999999999999999, -99999999999999999999]",
         "[ big:99999999999999999999 big:-99999999999999999999 ]"},
        {R"("\ud800")", "text:\xed\xa0\x80"},
    };
    for (const auto& c : cases) {
        Recorder r;
        jsonRead(c.text, r);
        EXPECT_EQ(r.calls, c.calls) << c.text;
    }
}

// In "[1, [2,]]" the "]" is char 7, where a value was expected. The calls made before it stay
// recorded.
TEST(JsonRead, FailsAsJsonLoadsWithWhatCameBeforeBuilt) {
    Recorder r;
    try {
        jsonRead("[1, [2,]]", r);
        ADD_FAILURE() << "no error";
    } catch (const JSONDecodeError& e) {
        EXPECT_STREQ(e.what(), "Expecting value");
        EXPECT_EQ(e.pos(), 7u);
    }
    EXPECT_EQ(r.calls, "[ int:1 [ int:2");

    // Nesting beyond json.loads's depth is refused before anything that deep is built.
    Recorder deep;
    EXPECT_THROW(jsonRead(std::string(100000, '['), deep), RecursionError);
    // 1497 startList words joined by 1496 blanks give 1497 * 2 - 1 = 2993 characters, so exactly
    // 1497 lists were started before the refusal.
    EXPECT_EQ(deep.calls.size(), 1497u * 2 - 1);
}

}  // namespace
}  // namespace quelvor::support::json_test
