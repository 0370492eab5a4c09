// The numeric core of the surface controller: 1-bit patterns and their forms on the wire. A
// module's pattern (rows of 0 and 1, top row first) is widened to the 32 x 32 grid of the
// element drivers (each element repeated across as many driver columns as it covers, zero rows
// and columns after it), and each driver row packed into a 32-bit word, its first element the
// most significant bit. The controller reports a pattern as hexadecimal text, one driver row
// every 32 bits; reading it back takes the first driver column of each element. Module layouts,
// rotations and frequencies of steering by angle are checked here too. Plain functions without
// I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qrndev/surfacectl/model.h"
#include "support/value.h"

namespace quelvor::surfacectl {

// A module's pattern: rows of 0 and 1.
using Pattern = std::vector<std::vector<std::uint8_t>>;

// All zeros: `rows` rows of `cols` elements.
Pattern zeroPattern(std::int64_t rows, std::int64_t cols);

// The pattern a caller gave (a list of rows of 0 and 1) checked against the module's antenna
// size [rows, columns]: the pattern, or the refusal's message. `name` is the module as the
// caller wrote it. The row count and the first row's length are reported as a size mismatch
// (later rows are not measured); an element other than 0 and 1 by itself.
std::variant<Pattern, std::string> readPattern(const support::Value& pattern, std::string_view name,
                                               std::int64_t rows, std::int64_t cols);
// The size refusal of a pattern whose row count or first row's length is not the antenna
// size's, or nothing.
std::optional<std::string> checkSize(const Pattern& pattern, std::string_view name,
                                     std::int64_t rows, std::int64_t cols);
// Python's text form of a pattern row ("[1, 0, 1]").
std::string rowText(std::span<const std::uint8_t> row);
std::string rowText(std::span<const std::int64_t> row);

// ---- scaling to the driver grid -----------------------------------------------------------------

// Driver columns per element: driverCols / cols, truncated (0 when the module is wider than its
// drivers).
std::int64_t columnRatio(std::int64_t driverCols, std::int64_t cols);

// The pattern widened to `side` columns and at least `side` rows: with a ratio above 1 each
// element repeated ratio times; otherwise each row cut to `side` elements. Rows shorter than
// `side` filled with zeros, then zero rows added below up to `side` rows. A pattern of exactly
// side x side needs nothing: skipped is then true and rows empty (the pattern itself is the
// result, see rowsOf). Works on any integers.
template <class T>
struct Scaled {
    std::vector<std::vector<T>> rows;
    bool skipped = false;
    std::int64_t ratio = 0;
};
// The rows of the result: the scaled rows, or the pattern itself where scaling was skipped.
template <class T>
const std::vector<std::vector<T>>& rowsOf(const Scaled<T>& s,
                                          const std::vector<std::vector<T>>& pattern) {
    return s.skipped ? pattern : s.rows;
}
Scaled<std::uint8_t> scalePattern(const Pattern& pattern, std::int64_t driverCols,
                                  std::int64_t side = kDriverGrid);
Scaled<std::int64_t> scaleRows(const std::vector<std::vector<std::int64_t>>& rows,
                               std::int64_t driverCols, std::int64_t side);

// A row packed into a word: for each of its first 32 elements in order, word = word * 2 OR e.
std::uint32_t packRow(std::span<const std::uint8_t> row);
std::vector<std::uint32_t> packRows(const std::vector<std::vector<std::uint8_t>>& rows);
// Python's hex() of each word in a list's text form ("['0x80000000', '0x0']").
std::string hexWordsText(std::span<const std::uint32_t> words);

// ---- the controller's hexadecimal pattern text --------------------------------------------------

// The module's pattern from the text the controller reports: element (i, j) is bit
// i * 32 + j * ratio of the text (4 bits per hexadecimal digit, most significant first; upper
// and lower case alike), ratio the column ratio (at least 1); a bit beyond the text reads as 0.
// A character that is no hexadecimal digit gives the refusal's message.
std::variant<Pattern, std::string> patternFromHex(std::string_view hex, std::int64_t rows,
                                                  std::int64_t cols, std::int64_t driverCols);

// bytes.fromhex(text): two hexadecimal digits per byte, white space between pairs skipped;
// nothing for any other text.
std::optional<std::string> bytesFromHex(std::string_view text);

// ---- steering by angle --------------------------------------------------------------------------

// A module layout: rows of module numbers, top row first, left to right.
struct ModuleLayout {
    std::vector<std::vector<std::int64_t>> rows;
    std::int64_t across() const {
        return rows.empty() ? 0 : static_cast<std::int64_t>(rows[0].size());
    }
    std::int64_t down() const { return static_cast<std::int64_t>(rows.size()); }
    bool single() const { return rows.size() == 1 && rows[0].size() == 1; }
};

// The layout a caller gave ("module": k, [k], [[k]], or rows of module numbers; a flat list of
// several numbers is one row), or the refusal's message. Module numbers are integers (not
// truth values); every row must be a list. The row lengths are checked later, in order.
std::variant<ModuleLayout, std::string> readLayout(const support::Value& module);

// Counter-clockwise quarter turns of a rotation given in degrees (an integer or a real number,
// cut to its integer part): (degrees mod 360) / 90, or the refusal's message.
std::variant<std::int64_t, std::string> quarterTurns(const support::Value& degrees);

}  // namespace quelvor::surfacectl
