// CSV text in the dialect of Python's csv module with its default settings (comma separator,
// double-quote quoting with doubled quotes inside, minimal quoting on write, rows ended by
// "\r\n"). Table files are read and written by scripts and tools that use that module, so the
// reader splits rows exactly as csv.reader does (quoted fields may span lines, stray quotes are
// kept as text) and the writer produces exactly what csv.writer writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/files.h"
#include "support/value.h"

namespace quelvor::support {

// Thrown where csv.reader raises _csv.Error (csv.Error), in the words it gives (a field above
// the size limit, a line break the reader was handed inside a line).
class CsvError : public quelvor::Error {
public:
    explicit CsvError(const std::string& message)
        : quelvor::Error(quelvor::PyErrorKind::CsvError, message) {}
};

// Eight bytes of a text looked at as one word: a byte equal to c is a zero byte of the word XOR
// (kByteOnes * c), which zeroBytes marks.
inline constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kByteLowBits = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of x that is zero (exact: no borrow between bytes).
constexpr std::uint64_t zeroBytes(std::uint64_t x) {
    return ~(((x & kByteLowBits) + kByteLowBits) | x | kByteLowBits);
}

// The position of the first line end ("\r" or "\n") in text at or after from, or npos: one pass
// over the bytes, sixteen at a time on x86-64 (SSE2), else eight, whichever of the two ends the
// text's lines.
std::size_t findLineEnd(std::string_view text, std::size_t from = 0);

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

// The lines of a file as TextLines splits a text, read in blocks of blockSize bytes, so that a
// file of any size never sits in memory as a whole: only the block and the line being read do.
// The block is looked at 64 bytes at a time: one scan marks every line end of the 64 in a word,
// and each line of them is then given from that word alone, so a file of short lines costs a
// few instructions a line beyond its scan, whichever of CR, LF or CR LF ends them.
class FileTextLines {
public:
    explicit FileTextLines(const std::filesystem::path& path, std::size_t blockSize = 1 << 20);
    // The next line as a view that ends in "\n" (unless it is the file's last and has none),
    // valid until the next call: into the block where the line lies whole in it, else into
    // storage. False at the end of the file.
    bool next(std::string_view& view, std::string& storage) {
        const std::uint64_t ends = ends_;
        if (ends == 0) return nextFromScan(view, storage);
        // The usual line: its end already marked in the word of the 64 bytes it ends in.
        const std::size_t start = pos_;
        const std::size_t end = window_ + static_cast<std::size_t>(__builtin_ctzll(ends));
        ends_ = ends & (ends - 1);
        pos_ = end + 1;
        char* const b = block_.data();
        if (b[end] != '\n') endAtCr(end);
        view = std::string_view(b + start, end + 1 - start);
        return true;
    }
    // The same, always copied into line.
    bool next(std::string& line);

private:
    static constexpr std::size_t kWindow = 64;

    bool nextFromScan(std::string_view& view, std::string& storage);
    bool ready();
    bool fill();
    std::size_t lineEnd();
    std::uint64_t scanWindow() const;
    // Bytes before pos_ end no line that is still to come: their marks go.
    void dropPassed() {
        const std::size_t k = pos_ - window_;
        if (pos_ > window_) ends_ = k >= kWindow ? 0 : ends_ & (~std::uint64_t{0} << k);
    }
    // Ends the line at the line end at `end` (the first marked), which becomes "\n" there; the
    // next line starts past it (past the LF of a CR LF).
    void passEnd(std::size_t end) {
        ends_ &= ends_ - 1;
        pos_ = end + 1;
        if (block_[end] != '\n') endAtCr(end);
    }
    // The line ended at the CR at `end`, pos_ past it: the CR becomes "\n", and an LF after it
    // is passed with it (at the block's end, the next block's first byte if it is one).
    void endAtCr(std::size_t end) {
        char* const b = block_.data();
        b[end] = '\n';
        if (pos_ == len_) {
            skipLf_ = true;
        } else if (b[pos_] == '\n') {
            ++pos_;
            dropPassed();
        }
    }

    ReadableFile file_;
    std::uint64_t read_ = 0;
    std::string block_;  // blockSize bytes read, then kWindow more that a scan may look at
    std::size_t blockSize_ = 0;
    std::size_t pos_ = 0, len_ = 0;
    std::size_t window_ = 0;  // the first of the 64 bytes that ends_ marks
    std::uint64_t ends_ = 0;  // bit k: byte window_ + k, at or after pos_, ends a line
    bool skipLf_ = false;     // the last line ended in a CR at the block's end: an LF next is its
};

// The fields of a row kept one after another in one text, each after its length (seven bits a
// byte, low bits first, the high bit set on every byte but the last): a row of many short
// fields costs about a byte a field beyond its text, where a string each would cost dozens.
class PackedFields {
public:
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        // The field that starts at pos of a packed text (its end: the text's size).
        iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { decode(); }
        std::string_view operator*() const { return text_.substr(start_, length_); }
        iterator& operator++() {
            pos_ = start_ + length_;
            decode();
            return *this;
        }
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }
        // The position of the field in the packed text (where a later look-up can start).
        std::size_t position() const { return pos_; }

    private:
        // The length of the field at pos_ and where its text starts.
        void decode() {
            if (pos_ >= text_.size()) return;
            std::size_t n = 0, i = pos_;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(text_[i++]);
                n |= static_cast<std::size_t>(byte & 0x7F) << shift;
                if (!(byte & 0x80)) break;
            }
            start_ = i;
            length_ = n;
        }
        std::string_view text_;
        std::size_t pos_ = 0, start_ = 0, length_ = 0;
    };

    void append(std::string_view field) {
        if (field.size() >= 0x80) {
            appendLong(field);
            return;
        }
        text_.push_back(static_cast<char>(field.size()));
        text_.append(field.data(), field.size());
        ++count_;
    }
    // Makes room for the fields that `bytes` bytes of CSV text can give: each byte is a byte of
    // a field's text or ends a field, whose length takes a byte (one more per 128 of a long one).
    void reserve(std::size_t bytes) { text_.reserve(text_.size() + bytes + bytes / 64 + 2); }
    void clear() {
        text_.clear();
        count_ = 0;
    }
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(text_, text_.size()); }
    // The packed text from position on (the fields from one that an iterator stood at).
    std::string_view packedFrom(std::size_t position) const {
        return std::string_view(text_).substr(position);
    }
    std::vector<std::string> toVector() const;

private:
    void appendLong(std::string_view field);
    std::string text_;
    std::size_t count_ = 0;
};

// csv.reader over a sequence of lines. Feed each line (as the line iterator gives it) to
// feed(); a row is complete when it returns true. At the end of the lines call finish(), which
// gives true when a last row (an unterminated quoted field) is pending.
class CsvReader {
public:
    // Processes one line; true when a row is complete (take it with row()).
    bool feed(std::string_view line);
    bool finish();
    // The complete row's fields (move them out, or read them, before clearRow()).
    PackedFields& fields() { return fields_; }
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
    PackedFields fields_;
};

// Every row of a text, as list(csv.reader(lines)) gives it for the lines of TextLines.
std::vector<std::vector<std::string>> csvReadAll(std::string_view text);

// The cells of a line without quote characters and line breaks (what the reader gives for it),
// appended to cells as views into text: the fast path for large tables. At most `most` cells
// are taken; gives the position in text where the first cell not taken starts (npos when every
// cell was). A cell beyond the reader's field limit, taken or not, is refused as the reader
// refuses it (checkFieldLimit).
std::size_t splitUnquoted(std::string_view text, std::vector<std::string_view>& cells,
                          std::size_t most = std::string_view::npos);

// Throws the CsvError csv.reader raises for a field longer than its limit (in characters of the
// UTF-8 text) when a cell of a line without quote characters is: a line whose length in bytes is
// above the limit (a shorter one holds no such cell, and is not looked at).
void checkFieldLimit(std::string_view unquotedLine);

// One row as csv.writer(...).writerow(cells) writes it, "\r\n" included.
std::string csvFormatRow(const std::vector<std::string>& cells);
// The text that csv.writer puts in a cell for a value: str() of it, none as the empty text.
std::string csvCellText(const Value& v);

}  // namespace quelvor::support
