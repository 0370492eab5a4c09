// The form the package's log handlers write a message in: every control character escaped as
// Python's backslash form, the library's own line breaks and tabs (LogLines) kept, a lone
// surrogate's three-byte form left for the file's error handler; and records that carry them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/logging.h"
#include "support/pytext.h"

namespace quelvor::support {
namespace {

using namespace std::string_literals;

TEST(LogText, EscapesEveryControlCharacterInPythonsBackslashForm) {
    const struct {
        std::string text, written;
    } cases[] = {
        {"plain text, \\ and 'quotes'", "plain text, \\ and 'quotes'"},
        {"a\r\nb\rc\nd\te", "a\\r\\nb\\rc\\nd\\te"},
        {"\0\x01\x0b\x0c\x1b[2J\x1f"s, "\\x00\\x01\\x0b\\x0c\\x1b[2J\\x1f"},
        // C1 controls (U+0080, U+0085 next line, U+009B CSI, U+009F), the separators
        {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\x80\\x85\\x9b\\x9f"},
        {"\xe2\x80\xa8|\xe2\x80\xa9", "\\u2028|\\u2029"},
        // what is kept: DEL, U+00A0, U+2027, letters, a character past the basic plane
        {"\x7f\xc2\xa0\xe2\x80\xa7\xc3\xa9\xf0\x9f\x98\x80",
         "\x7f\xc2\xa0\xe2\x80\xa7\xc3\xa9\xf0\x9f\x98\x80"},
        // a lone surrogate as text from Python holds it (U+D800), kept
        {"sn\xed\xa0\x80", "sn\xed\xa0\x80"},
        // bytes that are no part of a UTF-8 character: a lone C1 byte, a cut sequence
        {"a\x9b"
         "b\xc2",
         "a\\x9bb\\xc2"},
        {"\xe2\x80", "\\xe2\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeLogText(c.text), c.written) << c.written;
        EXPECT_EQ(needsLogEscape(c.text), c.text != c.written) << c.written;
    }
}

TEST(LogText, KeepsOnlyTheMessagesOwnLineBreaksAndTabs) {
    LogLines lines;
    lines << "*****";
    lines.lineBreak("\r\n").tab() << "Done: 1.0\r\n1999-12-31 23:59:59 - FORGED\x1b[2J\t";
    lines.lineBreak() << "*****";
    EXPECT_EQ(lines.message(),
              "*****\r\n\tDone: 1.0\r\n1999-12-31 23:59:59 - FORGED\x1b[2J\t\n*****");
    EXPECT_EQ(escapeLogMessage(lines.message(), lines.layout()),
              "*****\r\n\tDone: 1.0\\r\\n1999-12-31 23:59:59 - FORGED\\x1b[2J\\t\n*****");
    // Breaks that do not lie in the message, or overlap, are passed over.
    const LogLayout odd[] = {{1, 1}, {0, 1}, {40, 2}};
    EXPECT_EQ(escapeLogMessage("a\nb\n", odd), "a\nb\\n");
}

TEST(LogText, OwnTextMarksEachLineEndAndTabAndMessagesJoin) {
    const LogLines notice = LogLines::ownText("first\r\nsecond\nthird\r\tfourth\n");
    EXPECT_EQ(notice.message(), "first\r\nsecond\nthird\r\tfourth\n");
    ASSERT_EQ(notice.layout().size(), 5u);
    EXPECT_EQ(notice.layout()[0].at, 5u);
    EXPECT_EQ(notice.layout()[0].length, 2u);
    EXPECT_EQ(escapeLogMessage(notice.message(), notice.layout()), notice.message());

    LogLines framed;
    framed << "[sn\n] " << notice << " end";
    EXPECT_EQ(framed.message(), "[sn\n] first\r\nsecond\nthird\r\tfourth\n end");
    EXPECT_EQ(escapeLogMessage(framed.message(), framed.layout()),
              "[sn\\n] first\r\nsecond\nthird\r\tfourth\n end");
}

TEST(LogText, ARecordCarriesItsOwnLayout) {
    auto sink = std::make_shared<MemoryLogSink>(LogLevel::INFO);
    ScopedLogSink scope(sink);
    Logger log("DFU");
    LogLines quiet;
    quiet << "dropped";
    log.log(LogLevel::DEBUG, quiet);
    log.info(LogLines::ownText("a\nb"));
    log.exception(LogException{PyErrorKind::OSError, "gone", 2, nullptr},
                  LogLines::ownText("c\r\nd"));
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "a\nb");
    ASSERT_EQ(entries[0].layout.size(), 1u);
    EXPECT_EQ(entries[0].layout[0].at, 1u);
    EXPECT_EQ(entries[1].level, LogLevel::ERROR);
    EXPECT_EQ(entries[1].message, "c\r\nd");
    ASSERT_TRUE(entries[1].exception.has_value());
    EXPECT_EQ(entries[1].exception->message, "gone");
    // A record of one line has no marks.
    log.info("e\nf");
    EXPECT_TRUE(sink->entries().back().layout.empty());
}

TEST(LogQuote, KeepsShortDataWholeAndBoundsLongDataToAnEscapedHeadAndItsLength) {
    const std::string esc1024(kLogQuoteWhole, '\x1b');
    const std::string esc1025(kLogQuoteWhole + 1, '\x1b');
    std::string headRepr = "b'";
    for (std::size_t i = 0; i < kLogQuoteHead; ++i) headRepr += "\\x1b";
    headRepr += "'";
    const struct {
        std::string data;
        std::string bytes, text;
    } cases[] = {
        {"", "b''", ""},
        {"late\r\n", "b'late\\r\\n'", "late\r\n"},
        // the longest data quoted whole: as before, the text left for the handler to escape
        {esc1024, bytesRepr(esc1024), esc1024},
        // one byte more: the head escaped, then the whole length
        {esc1025, headRepr + "... (1025 bytes in all)",
         headRepr.substr(2, headRepr.size() - 3) + "... (1025 bytes in all)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(logQuoteBytes(c.data), c.bytes);
        EXPECT_EQ(logQuoteText(c.data), c.text);
    }
}

TEST(LogQuote, AHeadKeptByTheCallerStandsForItsWholeLength) {
    // 4 MiB dropped, of which only the first kLogQuoteWhole bytes were kept.
    const std::string kept(kLogQuoteWhole, 'x');
    const std::string quoted = logQuoteBytes(kept, std::size_t{4} << 20);
    EXPECT_EQ(quoted, "b'" + std::string(kLogQuoteHead, 'x') + "'... (4194304 bytes in all)");
    // Data that was all kept but is short is quoted whole only when nothing was left out.
    EXPECT_EQ(logQuoteBytes("ab", 3), "b'ab'... (3 bytes in all)");
}

TEST(LogQuote, ATextHeadEndsOnAWholeCharacter) {
    // A two-byte character across the cut is left out whole; a line separator is escaped.
    const std::string text =
        std::string(kLogQuoteHead - 1, 'a') + "\xc3\xa9" + std::string(kLogQuoteWhole, 'b');
    EXPECT_EQ(logQuoteText(text), std::string(kLogQuoteHead - 1, 'a') + "... (" +
                                      std::to_string(text.size()) + " bytes in all)");
    const std::string separated = "\xe2\x80\xa8" + std::string(kLogQuoteWhole, 'c');
    const std::string quoted = logQuoteText(separated);
    EXPECT_EQ(quoted.substr(0, 7), "\\u2028c");
    EXPECT_FALSE(needsLogEscape(quoted));
    // Bytes that are no character's are cut where the head ends, and escaped.
    const std::string bad(kLogQuoteWhole + 1, '\xff');
    EXPECT_EQ(logQuoteText(bad).substr(0, 8), "\\xff\\xff");
    EXPECT_EQ(logQuoteText(bad).size(),
              kLogQuoteHead * 4 + std::string("... (1025 bytes in all)").size());
}

}  // namespace
}  // namespace quelvor::support
