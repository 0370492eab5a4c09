// Patterns, their driver-grid and wire forms, and the checks of steering by angle.
#include "qrndev/surfacectl/numeric.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "support/pytext.h"

namespace quelvor::surfacectl {

using support::Value;

// Negative sizes clamp to zero, so zeroPattern(-1, 4) has no rows and zeroPattern(2, -3) has two
// empty rows.
Pattern zeroPattern(std::int64_t rows, std::int64_t cols) {
    return Pattern(
        static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)),
        std::vector<std::uint8_t>(static_cast<std::size_t>(std::max<std::int64_t>(cols, 0)), 0));
}

namespace {

// An element of a caller's pattern: 0 or 1 (as an integer or a truth value), or nothing.
std::optional<std::uint8_t> element(const Value& v) {
    // A truth value is tested before the integer kind, so true gives 1 and false 0. An integer
    // other than 0 or 1 (such as 2), a real number such as 1.0, and text are all refused.
    if (v.isBool()) return v.asBool() ? 1 : 0;
    if (v.kind() == support::Kind::Int) {
        const std::int64_t n = v.asInt();
        if (n == 0 || n == 1) return static_cast<std::uint8_t>(n);
    }
    return std::nullopt;
}

// Columns come before rows, as in "cols x rows". For example, 3 rows of 4 against antenna [2, 4]
// gives "Module a's Pattern size: 4 x 3 is NOT equal to antenna size: 4 x 2".
std::string sizeMismatch(std::string_view name, std::int64_t cols, std::int64_t rows,
                         std::int64_t wantCols, std::int64_t wantRows) {
    return "Module " + std::string(name) + "'s Pattern size: " + std::to_string(cols) + " x " +
           std::to_string(rows) + " is NOT equal to antenna size: " + std::to_string(wantCols) +
           " x " + std::to_string(wantRows);
}

}  // namespace

std::optional<std::string> checkSize(const Pattern& pattern, std::string_view name,
                                     std::int64_t rows, std::int64_t cols) {
    const auto n = static_cast<std::int64_t>(pattern.size());
    // Only the first row's length is measured. An empty pattern counts as width 0, so it matches
    // only a 0 x 0 antenna size.
    const std::int64_t width = pattern.empty() ? 0 : static_cast<std::int64_t>(pattern[0].size());
    if (n == rows && width == cols) return std::nullopt;
    return sizeMismatch(name, width, n, cols, rows);
}

std::variant<Pattern, std::string> readPattern(const Value& pattern, std::string_view name,
                                               std::int64_t rows, std::int64_t cols) {
    const std::string who = "Module " + std::string(name) + "'s Pattern";
    const auto* seq = pattern.sequence();
    if (!seq) return who + " must be a list of rows, not " + pattern.typeName();
    // An empty list is refused as size 0 x 0 without comparing it to the antenna size.
    if (seq->empty()) return sizeMismatch(name, 0, 0, cols, rows);
    const auto* first = (*seq)[0].sequence();
    if (!first) return who + " must be a list of rows, not of " + (*seq)[0].typeName();
    const auto n = static_cast<std::int64_t>(seq->size());
    const auto width = static_cast<std::int64_t>(first->size());
    // Size is checked before any element, so a pattern of the wrong size that also holds bad
    // elements is reported only for its size.
    if (width != cols || n != rows) return sizeMismatch(name, width, n, cols, rows);
    Pattern out(seq->size());
    for (std::size_t i = 0; i < seq->size(); ++i) {
        const auto* row = (*seq)[i].sequence();
        if (!row) return who + " must be a list of rows, not of " + (*seq)[i].typeName();
        // Only the first row is measured: a later row may be shorter (zeros fill it when it is
        // widened) or longer (cut to the driver grid).
        out[i].reserve(row->size());
        for (std::size_t j = 0; j < row->size(); ++j) {
            auto e = element((*row)[j]);
            // Row and column are reported counting from 1, so the third element of the first row
            // reads "row 1, column 3".
            if (!e)
                return who + " holds " + support::repr((*row)[j]) + " at row " +
                       std::to_string(i + 1) + ", column " + std::to_string(j + 1) +
                       ": elements are 0 or 1";
            out[i].push_back(*e);
        }
    }
    return out;
}

namespace {

// Each element is converted through int64 so that byte-sized integers print as numbers rather than
// as characters.
template <class T>
std::string listText(std::span<const T> row) {
    std::string s = "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(static_cast<std::int64_t>(row[i]));
    }
    s += "]";
    return s;
}

}  // namespace

// One character is written per element ('0' + value), which fits elements 0 to 9. The reserve
// covers the two brackets plus a digit and ", " for each element.
std::string rowText(std::span<const std::uint8_t> row) {
    std::string s;
    s.reserve(2 + row.size() * 3);
    s += '[';
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i) s += ", ";
        s += static_cast<char>('0' + row[i]);
    }
    s += ']';
    return s;
}

std::string rowText(std::span<const std::int64_t> row) {
    return listText(row);
}

// ---- scaling ------------------------------------------------------------------------------------

std::int64_t columnRatio(std::int64_t driverCols, std::int64_t cols) {
    // For example, 32 drivers and 8 columns give 4, 40 columns give 0, and 0 columns give 0
    // instead of dividing by zero.
    return cols > 0 ? driverCols / cols : 0;
}

namespace {

template <class T>
Scaled<T> scaleAny(const std::vector<std::vector<T>>& rows, std::int64_t driverCols,
                   std::int64_t side) {
    Scaled<T> out;
    const auto n = static_cast<std::int64_t>(rows.size());
    const std::int64_t cols = rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
    // An exact side x side input is not copied even if its ratio differs from 1. The caller takes
    // the input itself through rowsOf.
    if (cols == side && n == side) {
        out.skipped = true;
        return out;
    }
    // The ratio comes from the first row's length. For example, driverCols 32 with 16 columns
    // gives ratio 2.
    out.ratio = columnRatio(driverCols, cols);
    const auto width = static_cast<std::size_t>(std::max<std::int64_t>(side, 0));
    out.rows.reserve(std::max(rows.size(), width));
    for (const auto& row : rows) {
        std::vector<T> r;
        r.reserve(std::max(
            width, row.size() * static_cast<std::size_t>(std::max<std::int64_t>(out.ratio, 1))));
        // With ratio 0 or 1 the row is copied and cut to the width, without repeating elements.
        if (out.ratio > 1) {
            for (const T& e : row) r.insert(r.end(), static_cast<std::size_t>(out.ratio), e);
        } else {
            r.assign(row.begin(),
                     row.begin() + static_cast<std::ptrdiff_t>(std::min(row.size(), width)));
        }
        // Short rows are padded with zeros, then the second resize cuts long ones. For example,
        // [1,0,1] with driverCols 32 has ratio 10, gives 30 elements, and is padded to 32. A later
        // row of 20 elements at ratio 2 gives 40 and is cut to 32. Rows beyond `side` are kept.
        if (r.size() < width) r.resize(width, T{0});
        r.resize(width);
        out.rows.push_back(std::move(r));
    }
    while (static_cast<std::int64_t>(out.rows.size()) < side) out.rows.emplace_back(width, T{0});
    return out;
}

}  // namespace

Scaled<std::uint8_t> scalePattern(const Pattern& pattern, std::int64_t driverCols,
                                  std::int64_t side) {
    return scaleAny(pattern, driverCols, side);
}

Scaled<std::int64_t> scaleRows(const std::vector<std::vector<std::int64_t>>& rows,
                               std::int64_t driverCols, std::int64_t side) {
    return scaleAny(rows, driverCols, side);
}

std::uint32_t packRow(std::span<const std::uint8_t> row) {
    std::uint32_t word = 0;
    // Only the first 32 elements count. A shorter row is not shifted up: [1,0,1] packs to 5, and a
    // full row starting with 1 packs to 0x80000000.
    const std::size_t n = std::min<std::size_t>(row.size(), 32);
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight elements at a time: the low bit of each byte, gathered by one multiplication
        // into the top byte, the first element the most significant bit.
        for (; i + 8 <= n; i += 8) {
            // memcpy reads the eight bytes without an alignment requirement. The fast path runs
            // only on little-endian targets, where the row's first element is the low byte and the
            // multiplier puts it at the top bit. Other targets use the bit loop below.
            std::uint64_t eight;
            std::memcpy(&eight, row.data() + i, 8);
            const auto bits = static_cast<std::uint32_t>(
                ((eight & 0x0101010101010101u) * 0x8040201008040201u) >> 56);
            word = (word << 8) | bits;
        }
    }
    // The remaining elements go one at a time. Only the low bit is taken, as in the masked fast
    // path.
    for (; i < n; ++i) word = (word << 1) | (row[i] & 1u);
    return word;
}

std::vector<std::uint32_t> packRows(const std::vector<std::vector<std::uint8_t>>& rows) {
    std::vector<std::uint32_t> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(packRow(row));
    return out;
}

// Digits are produced least significant first into buf and then emitted in reverse. The do-while
// writes "0x0" for zero, and eight places are enough for 32 bits.
std::string hexWordsText(std::span<const std::uint32_t> words) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string s = "[";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) s += ", ";
        s += "'0x";
        std::uint32_t w = words[i];
        char buf[8];
        int n = 0;
        do {
            buf[n++] = kDigits[w & 0xF];
            w >>= 4;
        } while (w);
        while (n) s += buf[--n];
        s += '\'';
    }
    s += "]";
    return s;
}

// ---- hexadecimal text ---------------------------------------------------------------------------

namespace {

// A character that is not a hexadecimal digit gives -1, which callers treat as a refusal.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::variant<Pattern, std::string> patternFromHex(std::string_view hex, std::int64_t rows,
                                                  std::int64_t cols, std::int64_t driverCols) {
    // The whole text is checked before decoding, so a bad character beyond the bits read is still
    // refused. Its position counts from 0.
    for (std::size_t i = 0; i < hex.size(); ++i)
        if (hexDigit(hex[i]) < 0)
            return "the pattern text holds " + support::strRepr(std::string(1, hex[i])) + " at " +
                   std::to_string(i) + ", not a hexadecimal digit";
    // A ratio of at least 1 makes a module wider than its drivers read one driver column per
    // element.
    const std::int64_t ratio = std::max<std::int64_t>(columnRatio(driverCols, cols), 1);
    Pattern out(static_cast<std::size_t>(rows));
    for (std::int64_t i = 0; i < rows; ++i) {
        auto& row = out[static_cast<std::size_t>(i)];
        row.resize(static_cast<std::size_t>(cols), 0);
        for (std::int64_t j = 0; j < cols; ++j) {
            // For example, i=1, j=2 and ratio 4 give bit 40, which is the top bit (shift 3) of
            // digit 10.
            const std::int64_t bit = i * kDriverGrid + j * ratio;
            const auto digit = static_cast<std::size_t>(bit / 4);
            if (digit >= hex.size()) continue;  // beyond the text: reads as 0
            row[static_cast<std::size_t>(j)] =
                static_cast<std::uint8_t>((hexDigit(hex[digit]) >> (3 - bit % 4)) & 1);
        }
    }
    return out;
}

std::optional<std::string> bytesFromHex(std::string_view text) {
    // The white space bytes.fromhex skips: the ASCII spaces.
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::string out;
    out.reserve(text.size() / 2);
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && space(text[i])) ++i;
        // The text ends only after skipped white space, so empty or all-space text gives empty
        // bytes.
        if (i >= text.size()) return out;
        // A single digit left over means the text cannot be read.
        if (i + 1 >= text.size()) return std::nullopt;
        const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        // White space is skipped only between pairs, so "a b" is refused because ' ' is taken as
        // the low digit.
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "ff" gives hi 15 and lo 15, so 15 * 16 + 15 = 255.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
}

// ---- steering by angle --------------------------------------------------------------------------

namespace {

// Only the plain integer kind counts, so truth values, big integers and real numbers are refused
// as module numbers.
bool isModuleNumber(const Value& v) {
    return v.kind() == support::Kind::Int;
}

}  // namespace

std::variant<ModuleLayout, std::string> readLayout(const Value& module) {
    // Made only for a layout refused: the repr of a good one would cost every call.
    const auto refusal = [&module] {
        return "Invalid module layout: " + support::repr(module) +
               ", please give a module number or rows of module numbers";
    };
    ModuleLayout layout;
    // A bare integer becomes a one-by-one layout.
    if (isModuleNumber(module)) {
        layout.rows.push_back({module.asInt()});
        return layout;
    }
    if (!module.isList() || module.asList().empty()) return refusal();
    const support::List& items = module.asList();
    // The first item decides the form. If it is an integer, every item must be one, so [1, [2]] is
    // refused. Row lengths are not compared here, so [[1,2],[3]] passes.
    if (isModuleNumber(items[0])) {
        // One row of module numbers: [k] or [k1, k2, ...].
        std::vector<std::int64_t> row;
        for (const Value& item : items) {
            if (!isModuleNumber(item)) return refusal();
            row.push_back(item.asInt());
        }
        layout.rows.push_back(std::move(row));
        return layout;
    }
    for (const Value& item : items) {
        if (!item.isList() || item.asList().empty()) return refusal();
        std::vector<std::int64_t> row;
        for (const Value& m : item.asList()) {
            if (!isModuleNumber(m)) return refusal();
            row.push_back(m.asInt());
        }
        layout.rows.push_back(std::move(row));
    }
    return layout;
}

namespace {

// The remainder of a decimal digit string modulo m.
std::int64_t decimalMod(std::string_view digits, std::int64_t m) {
    // Reducing after each digit keeps r below m, so text of any length cannot overflow. For
    // example, "725" goes 7, 72, then 725 % 360 = 5.
    std::int64_t r = 0;
    for (char c : digits) r = (r * 10 + (c - '0')) % m;
    return r;
}

std::variant<std::int64_t, std::string> turnsOfRemainder(std::int64_t mod360,
                                                         const std::string& intText) {
    // For example, 450 reduces to 90 and gives one turn. A remainder of 45 is refused, and the
    // message quotes the number as given.
    if (mod360 % 90 != 0) return "Invalid rotate degree: " + intText + ", must be multiple of 90";
    return mod360 / 90;
}

}  // namespace

std::variant<std::int64_t, std::string> quarterTurns(const Value& degrees) {
    const std::string notNumber =
        "Invalid rotate degree: " + support::str(degrees) + ", please use number";
    switch (degrees.kind()) {
        // Truth values share the integer path.
        case support::Kind::Bool:
        case support::Kind::Int: {
            const std::int64_t n = degrees.asInt();
            // floorMod keeps the remainder non-negative: -90 gives 270, which is 3 turns.
            return turnsOfRemainder(support::floorMod(n, std::int64_t{360}), std::to_string(n));
        }
        case support::Kind::BigInt: {
            const support::BigInt& b = degrees.asBigInt();
            const std::string text = support::str(degrees);
            std::string_view digits = text;
            if (digits.starts_with('-')) digits.remove_prefix(1);
            std::int64_t r = decimalMod(digits, 360);
            // The remainder comes from the magnitude's digits and is then reflected for negatives.
            // For example, -450 gives 90 and then 270, which is 3 turns. -720 gives 0 and stays 0
            // because of the final % 360.
            if (b.negative) r = (360 - r) % 360;
            return turnsOfRemainder(r, text);
        }
        case support::Kind::Float: {
            const double x = degrees.asFloat();
            // Infinity and NaN are refused as not numbers.
            if (!std::isfinite(x)) return notNumber;
            // Truncation goes toward zero: 270.9 becomes 270 and gives 3 turns, while -135.7
            // becomes -135, floors to 225 and is refused. Adding 0.0 keeps -0.5 from appearing as
            // "-0" in the message.
            const double whole = std::trunc(x) + 0.0;  // no negative zero
            const auto r = static_cast<std::int64_t>(support::floorMod(whole, 360.0));
            return turnsOfRemainder(r, support::formatFixed(whole, 0));
        }
        default:
            return notNumber;
    }
}

}  // namespace quelvor::surfacectl
