#include "support/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/pytext.h"

namespace quelvor::support {

bool TextLines::next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) {
        line.assign(text_.substr(pos_));
        pos_ = text_.size();
        return true;
    }
    line.assign(text_.substr(pos_, end - pos_));
    line.push_back('\n');
    pos_ = end + 1;
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return true;
}

namespace {
[[noreturn]] void refuseLongField() {
    throw CsvError("field larger than field limit (" + std::to_string(CsvReader::kFieldLimit) +
                   ")");
}

constexpr bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

void CsvReader::addChar(char c) {
    // A UTF-8 continuation byte is part of the character before it.
    if (!isContinuationByte(c)) {
        if (fieldChars_ >= kFieldLimit) refuseLongField();
        ++fieldChars_;
    }
    field_.push_back(c);
}

void checkFieldLimit(const std::vector<std::string_view>& cells, std::size_t first) {
    for (std::size_t i = first; i < cells.size(); ++i) {
        const std::string_view cell = cells[i];
        if (cell.size() <= CsvReader::kFieldLimit) continue;
        const auto continuations = std::count_if(cell.begin(), cell.end(), isContinuationByte);
        if (cell.size() - static_cast<std::size_t>(continuations) > CsvReader::kFieldLimit)
            refuseLongField();
    }
}

void CsvReader::saveField() {
    fields_.push_back(std::move(field_));
    field_.clear();
    fieldChars_ = 0;
}

// The character steps of CPython's reader for the default dialect (no escape character,
// doublequote on, strict off, skipinitialspace off).
void CsvReader::processChar(char c) {
    switch (state_) {
        case State::StartRecord:
            if (c == '\n' || c == '\r') {
                state_ = State::EatCrNl;
                return;
            }
            state_ = State::StartField;
            [[fallthrough]];
        case State::StartField:
            if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatCrNl;
            } else if (c == '"') {
                state_ = State::InQuotedField;
            } else if (c == ',') {
                saveField();
            } else {
                addChar(c);
                state_ = State::InField;
            }
            return;
        case State::InField:
            if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatCrNl;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else {
                addChar(c);
            }
            return;
        case State::InQuotedField:
            if (c == '"')
                state_ = State::QuoteInQuotedField;
            else
                addChar(c);
            return;
        case State::QuoteInQuotedField:
            if (c == '"') {
                addChar(c);
                state_ = State::InQuotedField;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatCrNl;
            } else {
                addChar(c);
                state_ = State::InField;
            }
            return;
        case State::EatCrNl:
            if (c == '\n' || c == '\r') return;
            throw CsvError(
                "new-line character seen in unquoted field - do you need to open the file with "
                "newline=''?");
    }
}

void CsvReader::processEol() {
    switch (state_) {
        case State::StartRecord:
        case State::EatCrNl:
            state_ = State::StartRecord;
            return;
        case State::StartField:
        case State::InField:
        case State::QuoteInQuotedField:
            saveField();
            state_ = State::StartRecord;
            return;
        case State::InQuotedField:
            return;
    }
}

bool CsvReader::feed(std::string_view line) {
    for (char c : line) processChar(c);
    processEol();
    return state_ == State::StartRecord;
}

bool CsvReader::finish() {
    if (!field_.empty() || state_ == State::InQuotedField) {
        saveField();
        state_ = State::StartRecord;
        return true;
    }
    return false;
}

std::vector<std::vector<std::string>> csvReadAll(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    TextLines lines(text);
    CsvReader reader;
    std::string line;
    while (lines.next(line)) {
        if (reader.feed(line)) {
            rows.push_back(std::move(reader.row()));
            reader.clearRow();
        }
    }
    if (reader.finish()) rows.push_back(std::move(reader.row()));
    return rows;
}

namespace {

// Eight bytes are looked at a time: a byte equal to ',' is a zero byte of the word XOR commas.
void splitAtCommas(std::string_view text, std::vector<std::string_view>& cells) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kCommas = kOnes * static_cast<unsigned char>(',');
    const char* const base = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0, i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, base + i, 8);
        const std::uint64_t x = w ^ kCommas;
        // The high bit of each byte that is zero in x (exact: no borrow between bytes).
        std::uint64_t hits = ~(((x & kLow) + kLow) | x | kLow);
        while (hits) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
            cells.emplace_back(base + start, at - start);
            start = at + 1;
            hits &= hits - 1;
        }
    }
    for (; i < n; ++i) {
        if (base[i] != ',') continue;
        cells.emplace_back(base + start, i - start);
        start = i + 1;
    }
    cells.emplace_back(base + start, n - start);
}

}  // namespace

void splitUnquoted(std::string_view text, std::vector<std::string_view>& cells) {
    const std::size_t first = cells.size();
    splitAtCommas(text, cells);
    if (text.size() > CsvReader::kFieldLimit) checkFieldLimit(cells, first);
}

std::string csvFormatRow(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out.push_back(',');
        const std::string& cell = cells[i];
        bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
        // A row of one empty field is written as "" so that it reads back as one field.
        if (cell.empty() && cells.size() == 1) quote = true;
        if (!quote) {
            out += cell;
            continue;
        }
        out.push_back('"');
        for (char c : cell) {
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out += "\r\n";
    return out;
}

std::string csvCellText(const Value& v) {
    if (v.isNone()) return "";
    return str(v);
}

}  // namespace quelvor::support
