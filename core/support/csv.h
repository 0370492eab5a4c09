// CSV text in the dialect of Python's csv module with its default settings (comma separator,
// double-quote quoting with doubled quotes inside, minimal quoting on write, rows ended by
// "\r\n"). Table files are read and written by scripts and tools that use that module, so the
// reader splits rows exactly as csv.reader does (quoted fields may span lines, stray quotes are
// kept as text) and the writer produces exactly what csv.writer writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/value.h"

namespace quelvor::support {

// Thrown where csv.reader raises _csv.Error (csv.Error), in the words it gives (a field above
// the size limit, a line break the reader was handed inside a line).
class CsvError : public quelvor::Error {
public:
    explicit CsvError(const std::string& message)
        : quelvor::Error(quelvor::PyErrorKind::CsvError, message) {}
};

// Splits text into lines as a file opened in text mode iterates them: "\n", "\r" and "\r\n"
// each end a line and are given back as "\n" (universal newlines).
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}
    // The next line (with its "\n" unless it is the last and has none); false at the end.
    bool next(std::string& line);

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// csv.reader over a sequence of lines. Feed each line (as the line iterator gives it) to
// feed(); a row is complete when it returns true. At the end of the lines call finish(), which
// gives true when a last row (an unterminated quoted field) is pending.
class CsvReader {
public:
    // Processes one line; true when a row is complete (take it with row()).
    bool feed(std::string_view line);
    bool finish();
    std::vector<std::string>& row() { return fields_; }
    // Starts the next row (call after taking a complete one).
    void clearRow() { fields_.clear(); }
    // Between rows: no part of a row has been read.
    bool idle() const { return state_ == State::StartRecord && fields_.empty() && field_.empty(); }

    // csv.field_size_limit(): the characters (not bytes) a field may hold.
    static constexpr std::size_t kFieldLimit = 131072;

private:
    enum class State {
        StartRecord,
        StartField,
        InField,
        InQuotedField,
        QuoteInQuotedField,
        EatCrNl
    };
    void processChar(char c);
    void processEol();
    void saveField();
    void addChar(char c);

    State state_ = State::StartRecord;
    std::string field_;
    std::size_t fieldChars_ = 0;  // the characters of field_ (the limit counts characters)
    std::vector<std::string> fields_;
};

// Every row of a text, as list(csv.reader(lines)) gives it for the lines of TextLines.
std::vector<std::vector<std::string>> csvReadAll(std::string_view text);

// The cells of a line without quote characters and line breaks (what the reader gives for it),
// appended to cells as views into text: the fast path for large tables. A cell beyond the
// reader's field limit is refused as the reader refuses it (checkFieldLimit).
void splitUnquoted(std::string_view text, std::vector<std::string_view>& cells);

// Throws the CsvError csv.reader raises for a field longer than its limit (in characters of the
// UTF-8 text) when a cell of cells, from the first one on, is: for a line split without the
// reader, whose length in bytes is above the limit (a shorter line holds no such cell, and is
// not looked at).
void checkFieldLimit(const std::vector<std::string_view>& cells, std::size_t first = 0);

// One row as csv.writer(...).writerow(cells) writes it, "\r\n" included.
std::string csvFormatRow(const std::vector<std::string>& cells);
// The text that csv.writer puts in a cell for a value: str() of it, none as the empty text.
std::string csvCellText(const Value& v);

}  // namespace quelvor::support
