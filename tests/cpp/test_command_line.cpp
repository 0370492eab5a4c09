// The Windows command line of an argument vector: what the C runtime's parser must read back
// as exactly the same arguments (the Windows tests also run a program with these and compare).
#include <gtest/gtest.h>

#include "io/command.h"
#include "support/errors.h"

namespace quelvor::io {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheParserWouldSplitOrEat) {
    struct Case {
        std::string arg;
        std::string written;
    } cases[] = {
        {"plain", "plain"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {"line\nend", "\"line\nend\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b)", R"(a\b)"},  // backslashes before no quote stand as they are
        {R"(C:\dir with space\)", R"("C:\dir with space\\")"},  // doubled before the closing quote
        {R"(\")", R"("\\\"")"},  // a backslash before a quote: both escaped
        {R"(\\"x)", R"("\\\\\"x")"},
        {"a&b|c>d", "a&b|c>d"},  // no shell reads it
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(windowsCommandLine({"C:\\Tools\\prog.exe", c.arg}),
                  "\"C:\\Tools\\prog.exe\" " + c.written)
            << c.arg;
    EXPECT_EQ(windowsCommandLine({"prog"}), "\"prog\"");
    EXPECT_EQ(windowsCommandLine({"prog", "a", "", "b c"}), "\"prog\" a \"\" \"b c\"");
}

TEST(WindowsCommandLine, RefusesWhatCannotBePassed) {
    EXPECT_THROW(windowsCommandLine({}), ValueError);
    EXPECT_THROW(windowsCommandLine({"prog", std::string("a\0b", 3)}), ValueError);
    EXPECT_THROW(windowsCommandLine({"pro\"g", "a"}), ValueError);
}

}  // namespace
}  // namespace quelvor::io
