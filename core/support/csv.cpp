/*
 * Cuts text into lines and lines into CSV rows. CR and LF bytes are found in bulk, by findLineEnd
 * or by FileTextLines' 64-byte window scan, and TextLines and FileTextLines turn them into
 * universal-newline lines; FileTextLines reads its file block by block and hands out views into
 * the block. CsvReader takes one line at a time through a state machine, gathering a row's fields
 * in a PackedFields until a line leaves it between records. csvReadAll chains these for a text in
 * memory, and splitUnquoted bypasses the state machine for quote-free lines.
 */
#include "support/csv.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/pytext.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace quelvor::support {

// Each loop starts where the wider one stopped, so a short tail is still read; a from at or past
// the end gives npos.
std::size_t findLineEnd(std::string_view text, std::size_t from) {
    const char* const base = text.data();
    const std::size_t n = text.size();
    std::size_t i = from;
#if defined(__x86_64__)
    // Sixteen bytes at a time (every x86-64 processor has SSE2).
    const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        const int hits =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, crs), _mm_cmpeq_epi8(v, lfs)));
        if (hits) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, base + i, 8);
        const std::uint64_t hits =
            zeroBytes(w ^ (kByteOnes * '\n')) | zeroBytes(w ^ (kByteOnes * '\r'));
        // zeroBytes sets bit 8k + 7 for a matching byte k of the word, so the trailing-zero count
        // shifted by three gives k: bit 23 means byte 2.
        if (hits) return i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
    }
    for (; i < n; ++i)
        if (base[i] == '\n' || base[i] == '\r') return i;
    return std::string_view::npos;
}

bool TextLines::next(std::string& line) {
    if (pos_ >= text_.size()) return false;
    std::size_t end = findLineEnd(text_, pos_);
    if (end == std::string_view::npos) {
        line.assign(text_.substr(pos_));
        pos_ = text_.size();
        return true;
    }
    line.assign(text_.substr(pos_, end - pos_));
    line.push_back('\n');
    pos_ = end + 1;
    // A CR directly followed by an LF is one line end: "a\r\nb" gives "a\n" then "b", but "a\r\rb"
    // gives "a\n", "\n" and "b".
    if (text_[end] == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    return true;
}

// At least one byte a block lets each fill read; the kWindow bytes past it keep a scan from any
// window start below len_ inside the string.
FileTextLines::FileTextLines(const std::filesystem::path& path, std::size_t blockSize)
    : file_(path), blockSize_(std::max<std::size_t>(blockSize, 1)) {
    block_.resize(blockSize_ + kWindow);
}

// The line ends among the 64 bytes from window_ that lie in the block: bit k for byte window_ + k.
[[gnu::always_inline]] inline std::uint64_t FileTextLines::scanWindow() const {
    const char* const p = block_.data() + window_;
    std::uint64_t ends = 0;
#if defined(__x86_64__)
    // Sixteen bytes a compare (every x86-64 processor has SSE2).
    const __m128i crs = _mm_set1_epi8('\r'), lfs = _mm_set1_epi8('\n');
    for (std::size_t i = 0; i < kWindow; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, crs), _mm_cmpeq_epi8(v, lfs))));
        ends |= std::uint64_t{hits} << i;
    }
#else
    // Eight bytes a word: the high bits zeroBytes marks, gathered into the word's low byte.
    for (std::size_t i = 0; i < kWindow; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        const std::uint64_t hits =
            (zeroBytes(w ^ (kByteOnes * '\n')) | zeroBytes(w ^ (kByteOnes * '\r'))) >> 7;
        // After the shift each byte of hits is 0 or 1; the multiply moves byte j's bit to bit 56 +
        // j, so matches in bytes 0 and 3 give the mask 0b1001.
        ends |= ((hits * 0x0102040810204080ULL) >> 56) << i;
    }
#endif
    const std::size_t inBlock = len_ - window_;
    // Bytes past len_ (an earlier block's or the padding) lose their marks: with len_ = 100 and
    // window_ = 64 only bits 0 to 35 stay.
    if (inBlock < kWindow) ends &= (std::uint64_t{1} << inBlock) - 1;
    return ends;
}

bool FileTextLines::fill() {
    len_ = file_.readAt(read_, block_.data(), blockSize_);
    read_ += len_;
    pos_ = 0;
    window_ = 0;
    ends_ = scanWindow();
    return len_ > 0;
}

// The first line end at or after pos_ in the block (scanning on from the marked bytes), or npos.
[[gnu::always_inline]] inline std::size_t FileTextLines::lineEnd() {
    while (ends_ == 0) {
        if (len_ - window_ <= kWindow) return std::string_view::npos;
        window_ += kWindow;
        ends_ = scanWindow();
        // After a CR at byte 63 and its LF at 64, pos_ is 65, so the new window's bit 0 marks a
        // byte already passed and is dropped here.
        dropPassed();
    }
    return window_ + static_cast<std::size_t>(__builtin_ctzll(ends_));
}

// A byte to read next, past the LF of a CR LF split between two blocks; false at the end.
bool FileTextLines::ready() {
    // The loop covers a block holding nothing but the LF to skip: passing it leaves pos_ at len_
    // and the next block is read.
    for (;;) {
        if (pos_ == len_ && !fill()) return false;
        if (!skipLf_) return true;
        skipLf_ = false;
        if (block_[pos_] == '\n') {
            ++pos_;
            dropPassed();
        }
    }
}

bool FileTextLines::nextFromScan(std::string_view& view, std::string& storage) {
    if (!ready()) return false;
    const std::size_t end = lineEnd();
    if (end == std::string_view::npos) {
        if (!next(storage)) return false;
        view = storage;
        return true;
    }
    view = std::string_view(block_.data() + pos_, end + 1 - pos_);
    passEnd(end);
    return true;
}

bool FileTextLines::next(std::string& line) {
    line.clear();
    for (;;) {
        if (!ready()) return !line.empty();
        const std::size_t end = lineEnd();
        if (end == std::string_view::npos) {
            // With blocks of four bytes, "abcdef\n" takes "abcd" here and "ef\n" from the next
            // block.
            line.append(block_, pos_, len_ - pos_);
            pos_ = len_;
            continue;
        }
        line.append(block_, pos_, end - pos_);
        line.push_back('\n');
        passEnd(end);
        return true;
    }
}

// ---- packed fields ------------------------------------------------------------------------

void PackedFields::appendLong(std::string_view field) {
    // Seven bits a byte, low first, the high bit meaning more follow: a 300-byte field is preceded
    // by 0xAC then 0x02.
    std::size_t n = field.size();
    while (n >= 0x80) {
        text_.push_back(static_cast<char>(0x80 | (n & 0x7F)));
        n >>= 7;
    }
    text_.push_back(static_cast<char>(n));
    text_.append(field);
    ++count_;
}

std::vector<std::string> PackedFields::toVector() const {
    std::vector<std::string> out;
    out.reserve(count_);
    for (std::string_view field : *this) out.emplace_back(field);
    return out;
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
        // Continuation bytes are not counted, and the check comes before the count grows: 131072
        // two-byte characters pass, the 131073rd character throws.
        if (fieldChars_ >= kFieldLimit) refuseLongField();
        ++fieldChars_;
    }
    field_.push_back(c);
}

void checkFieldLimit(std::string_view unquotedLine) {
    // A line of at most kFieldLimit bytes cannot hold a longer field, so most lines skip the scan.
    if (unquotedLine.size() <= CsvReader::kFieldLimit) return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = unquotedLine.find(',', start);
        // With no comma left, comma is npos and the cell runs to the line's end.
        const std::string_view cell = unquotedLine.substr(start, comma - start);
        if (cell.size() > CsvReader::kFieldLimit) {
            const auto continuations = std::count_if(cell.begin(), cell.end(), isContinuationByte);
            // A cell's characters are its bytes less its continuation bytes.
            if (cell.size() - static_cast<std::size_t>(continuations) > CsvReader::kFieldLimit)
                refuseLongField();
        }
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

void CsvReader::saveField() {
    fields_.append(field_);
    field_.clear();
    fieldChars_ = 0;
}

// The character steps of CPython's reader for the default dialect (no escape character,
// doublequote on, strict off, skipinitialspace off).
void CsvReader::processChar(char c) {
    switch (state_) {
        case State::StartRecord:
            // A line end at a record's start saves no field, so a blank line gives a row of no
            // fields.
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
                // A comma here saves an empty field: "a,,b" gives three fields.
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
            // Inside quotes commas and line ends are field text, so a field can span lines.
            if (c == '"')
                state_ = State::QuoteInQuotedField;
            else
                addChar(c);
            return;
        case State::QuoteInQuotedField:
            if (c == '"') {
                // A doubled quote is one quote character: "a""b" gives a"b.
                addChar(c);
                state_ = State::InQuotedField;
            } else if (c == ',') {
                saveField();
                state_ = State::StartField;
            } else if (c == '\n' || c == '\r') {
                saveField();
                state_ = State::EatCrNl;
            } else {
                // Text after a closing quote is kept and the field goes on unquoted: "ab"c gives
                // abc.
                addChar(c);
                state_ = State::InField;
            }
            return;
        case State::EatCrNl:
            // Any other character means the line handed in held a line break inside it, as "a\rb"
            // does.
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
            // A last line without a line end still has its final field open: "a,b" gives b here.
            saveField();
            state_ = State::StartRecord;
            return;
        case State::InQuotedField:
            return;
    }
}

bool CsvReader::feed(std::string_view line) {
    // Room at once for every field the line can end: a long row is not copied as it grows.
    fields_.reserve(line.size() + field_.size());
    for (char c : line) processChar(c);
    processEol();
    // A line ending inside quotes returns false, and the next line adds to the same row.
    return state_ == State::StartRecord;
}

bool CsvReader::finish() {
    // The state check covers an open quote with nothing after it: a text of one quote character
    // ends in a row of one empty field.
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
            // Each row is copied out before clearRow empties the packed fields for the next.
            rows.push_back(reader.fields().toVector());
            reader.clearRow();
        }
    }
    if (reader.finish()) rows.push_back(reader.fields().toVector());
    return rows;
}

namespace {

// Eight bytes are looked at a time: a byte equal to ',' is a zero byte of the word XOR commas.
// At most `most` cells are taken; gives where the first one not taken starts, or npos.
std::size_t splitAtCommas(std::string_view text, std::vector<std::string_view>& cells,
                          std::size_t most) {
    constexpr std::uint64_t kCommas = kByteOnes * static_cast<unsigned char>(',');
    const char* const base = text.data();
    const std::size_t n = text.size();
    std::size_t start = 0, i = 0, taken = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, base + i, 8);
        std::uint64_t hits = zeroBytes(w ^ kCommas);
        while (hits) {
            if (taken == most) return start;
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
            cells.emplace_back(base + start, at - start);
            ++taken;
            start = at + 1;
            // Clearing the lowest mark takes a word's commas in order, several per word.
            hits &= hits - 1;
        }
    }
    for (; i < n; ++i) {
        if (base[i] != ',') continue;
        if (taken == most) return start;
        cells.emplace_back(base + start, i - start);
        ++taken;
        start = i + 1;
    }
    // "a,b,c" with most = 2 gives a and b and returns 4, where c starts; a text without commas
    // gives one cell.
    if (taken == most) return start;
    cells.emplace_back(base + start, n - start);
    return std::string_view::npos;
}

}  // namespace

std::size_t splitUnquoted(std::string_view text, std::vector<std::string_view>& cells,
                          std::size_t most) {
    // The whole line is checked, so a too-long cell past the first most is refused too.
    checkFieldLimit(text);
    return splitAtCommas(text, cells, most);
}

std::string csvFormatRow(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) out.push_back(',');
        const std::string& cell = cells[i];
        // Only a comma, a quote, CR or LF makes a cell quoted.
        bool quote = cell.find_first_of(",\"\r\n") != std::string::npos;
        // A row of one empty field is written as "" so that it reads back as one field.
        if (cell.empty() && cells.size() == 1) quote = true;
        if (!quote) {
            out += cell;
            continue;
        }
        out.push_back('"');
        for (char c : cell) {
            // Quotes inside are doubled: a"b is written as "a""b".
            if (c == '"') out.push_back('"');
            out.push_back(c);
        }
        out.push_back('"');
    }
    out += "\r\n";
    return out;
}

std::string csvCellText(const Value& v) {
    // None gives the empty cell, not its own text.
    if (v.isNone()) return "";
    return str(v);
}

}  // namespace quelvor::support
