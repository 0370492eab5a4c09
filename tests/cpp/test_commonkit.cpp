/*
 * Exercises RetType's text, JSON and reload forms, VER parsing and its part-by-part comparison,
 * the static Utils root and function-name state, and how often the host's integer digit limit is
 * consulted. Utils keeps state across tests, so the tests that change it reset it before they end.
 * The last test installs a counting hook in support and removes it at its end so that no later
 * test calls it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "commonkit.h"
#include "support/errors.h"
#include "support/pyint.h"

using namespace quelvor;
using namespace quelvor::commonkit;
using qrnpublic::RetCode;
using support::Value;

// Text form: an OK result with no payload prints its bracketed name and code. An OK result with a
// payload prints only the payload, and a list is printed as Python would print it. A result that
// is not OK prints "[name] CODE, message", with None for a missing message, and ignores the
// payload. The argument to toText replaces the bracketed name.
TEST(RetTypeText, FormsFollowCodeAndPayload) {
    EXPECT_EQ(RetType().toText(), "[RetType] OK");
    EXPECT_EQ(RetType(RetCode::OK, {}, 5).toText(), "5");
    EXPECT_EQ(RetType(RetCode::OK, {}, "").toText(), "");
    EXPECT_EQ(RetType(RetCode::OK, "m", "data").toText(), "data");
    EXPECT_EQ(RetType(RetCode::ERROR).toText(), "[RetType] ERROR, None");
    EXPECT_EQ(RetType(RetCode::ERROR, "x", 5).toText(), "[RetType] ERROR, x");
    EXPECT_EQ(RetType(RetCode::WARNING, "").toText("Sub"), "[Sub] WARNING, ");
    EXPECT_EQ(RetType(RetCode::OK, {}, support::makeList(1, "a")).toText(), "[1, 'a']");
}

TEST(RetTypeJson, MembersInOrderAndOnlyWhenPresent) {
    EXPECT_EQ(RetType().toJson(), R"({"RetCode": 0})");
    RetType r(RetCode::OK, "m", support::makeList(1, "\xc3\xa9"));
    EXPECT_EQ(r.toJson(), R"({"RetCode": 0, "RetMsg": "m", "RetData": [1, "\u00e9"]})");
    EXPECT_EQ(r.toJson(), r.toJson());
    EXPECT_EQ(r.toText(), "[1, '\xc3\xa9']");
}

// Code 10 is read as ERROR. A RetData of null and a missing RetMsg both leave the earlier values
// in place. name and value, which were set at construction, are not touched by reload.
TEST(RetTypeReload, UpdatesCodeKeepsAbsentMembersAndBaseFields) {
    RetType r(RetCode::OK, "keep", 7);
    r.reload(R"({"RetCode": 10, "RetData": null})");
    EXPECT_EQ(r.RetCode, RetCode::ERROR);
    EXPECT_EQ(r.RetMsg, Value("keep"));
    EXPECT_EQ(r.RetData, Value(7));
    EXPECT_EQ(r.name, "OK");
    EXPECT_EQ(r.value, 0);
}

// The five failures: text that is not JSON, JSON that is not an object, a missing RetCode, a null
// RetCode and an unknown RetCode, each with its own exception. Afterwards all three members still
// hold their construction values, so a failed reload must not have assigned any of them.
TEST(RetTypeReload, FailuresLeaveTheObjectUnchanged) {
    RetType r(RetCode::ERROR, "m", 1);
    EXPECT_THROW(r.reload("not json"), JSONDecodeError);
    EXPECT_THROW(r.reload("[1]"), TypeError);
    EXPECT_THROW(r.reload(R"({"RetMsg": "x"})"), KeyError);
    EXPECT_THROW(r.reload(R"({"RetCode": null, "RetMsg": "x"})"), ValueError);
    EXPECT_THROW(r.reload(R"({"RetCode": 253, "RetMsg": "x"})"), ValueError);
    EXPECT_EQ(r.RetCode, RetCode::ERROR);
    EXPECT_EQ(r.RetMsg, Value("m"));
    EXPECT_EQ(r.RetData, Value(1));
}

// One table row: the input text, the exclude flag passed to VER, the expected numeric parts and
// the expected text form.
struct VerCase {
    const char* text;
    bool exclude;
    std::vector<std::int64_t> ver;
    const char* shown;
};

class VerConstruction : public ::testing::TestWithParam<VerCase> {};

TEST_P(VerConstruction, PartsAndTextForm) {
    const VerCase& c = GetParam();
    VER v(c.text, c.exclude);
    EXPECT_EQ(v.ver, c.ver);
    EXPECT_EQ(v.toText(), c.shown);
}

// Per this table, a part that is not a number reads as 0 ("x", "V1", "None", "3-beta"), while "3v"
// reads as 3. With exclude set, a fourth part of zero is dropped from the text, but a five-part
// version keeps all its zeros. The text form is not the parts joined: "1.2.3-beta" keeps its
// suffix and ".5" shows as "v5".
INSTANTIATE_TEST_SUITE_P(
    Table, VerConstruction,
    ::testing::Values(VerCase{"v1.2.3", true, {1, 2, 3}, "v1.2.3"},
                      VerCase{"1.2.3", true, {1, 2, 3}, "v1.2.3"},
                      VerCase{"1.2.3.0", true, {1, 2, 3, 0}, "v1.2.3"},
                      VerCase{"1.2.3.0", false, {1, 2, 3, 0}, "v1.2.3.0"},
                      VerCase{"1.2.3.x", true, {1, 2, 3, 0}, "v1.2.3"},
                      VerCase{"1.2.3.00", true, {1, 2, 3, 0}, "v1.2.3"},
                      VerCase{"1.2.3.0.0", true, {1, 2, 3, 0, 0}, "v1.2.3.0.0"},
                      VerCase{"1.2.3-beta", true, {1, 2, 0}, "v1.2.3-beta"},
                      VerCase{"V1.2", true, {0, 2}, "vV1.2"}, VerCase{"None", true, {0}, "vNone"},
                      VerCase{"", true, {0}, "v"}, VerCase{".5", true, {0, 5}, "v5"},
                      VerCase{"..", true, {0, 0, 0}, "v."},
                      VerCase{" 2.-1", true, {2, -1}, "v 2.-1"},
                      VerCase{"1.2.3v", true, {1, 2, 3}, "v1.2.3"}));

TEST(VerCompare, NumericPartByPart) {
    EXPECT_LT(VER("1.2"), VER("1.2.0"));
    EXPECT_NE(VER("1.2"), VER("1.2.0"));
    EXPECT_LT(VER("1.0"), VER("1.0.0.2"));
    EXPECT_GT(VER("1.10"), VER("1.9"));
    EXPECT_EQ(VER("1.02"), VER("1.2"));
    EXPECT_GT(VER("1.2.3.0"), VER("1.2.3"));
    EXPECT_GT(VER("1.2.3.0", false), VER("1.2.3"));
    EXPECT_EQ(VER("None"), VER("0"));
    EXPECT_EQ(VER("None"), VER("abc"));
    EXPECT_LT(VER("None"), VER("0.0.1"));
    VER fourParts("1.2.3.0");
    VER fromText(fourParts.toText());
    EXPECT_EQ(fromText.ver, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_LT(fromText, fourParts);
}

// initDefaults sets a known root first. Each refused call names the first missing argument, here
// path and then files_dir. The root is unchanged afterwards, so the arguments are checked before
// anything is assigned.
TEST(UtilsFolders, MissingArgumentsRaiseAndChangeNothing) {
    Utils::initDefaults();
    std::string before = Utils::_get_root();
    try {
        Utils::_initRoot(std::nullopt, std::nullopt, std::nullopt);
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'path' is required and cannot be None or empty");
    }
    try {
        Utils::_initRoot("/a", "", "/c");
        FAIL();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'files_dir' is required and cannot be None or empty");
    }
    EXPECT_EQ(Utils::_get_root(), before);
}

// With no stored tag, the caller's bare name is returned, here the TestBody method of the test. A
// stored tag wins only while fromLib is true. The test restores fromLib=true and clears the tag
// because this state is shared with other tests. bareFunctionName drops the return type, the
// qualifiers and the parameter list from a full signature.
TEST(UtilsFuncName, StoredTagOrCallerName) {
    Utils::_setFuncName("");
    EXPECT_EQ(Utils::_getFuncName(), "TestBody");
    Utils::_setFuncName("RF layout");
    EXPECT_EQ(Utils::_getFuncName(), "RF layout");
    Utils::setFromLib(false);
    EXPECT_EQ(Utils::_getFuncName(), "TestBody");
    Utils::setFromLib(true);
    Utils::_setFuncName("");
    EXPECT_EQ(bareFunctionName("void quelvor::a::B::c(int)"), "c");
    EXPECT_EQ(bareFunctionName("int main()"), "main");
}

// A version (a constant the library makes on first use, on whatever thread) is read without
// asking the host's digit limit, which under Python takes the interpreter; only a number longer
// than the lowest limit the host accepts asks it, and is refused above it.
std::atomic<int> g_limitAsked{0};
// A hook that counts each time it is asked and reports the lowest threshold as the limit. The
// counter is atomic, so every call is counted whichever thread makes it.
std::size_t countedLimit() {
    ++g_limitAsked;
    return support::kIntMaxStrDigitsThreshold;
}

// A short version and a number of exactly the threshold's length are both read without calling the
// hook. One digit more calls it once and is refused, because the hook reports the threshold itself
// as the limit. The hook is cleared at the end so that later tests do not count against it.
TEST(VerParse, ShortNumbersNeverAskTheHostsDigitLimit) {
    support::setIntMaxStrDigitsHook(&countedLimit);
    EXPECT_EQ(VER("0.1.0.6").ver, (std::vector<std::int64_t>{0, 1, 0, 6}));
    EXPECT_TRUE(support::pyInt(std::string(support::kIntMaxStrDigitsThreshold, '7')));
    EXPECT_EQ(g_limitAsked.load(), 0);
    EXPECT_FALSE(support::pyInt(std::string(support::kIntMaxStrDigitsThreshold + 1, '7')));
    EXPECT_EQ(g_limitAsked.load(), 1);
    support::setIntMaxStrDigitsHook(nullptr);
}
