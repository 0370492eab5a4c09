// Conversion of a CSV file of pattern cells into the text of a nested list of integers, the
// form in which patterns are pasted into scripts. The reading follows the standard CSV dialect
// of the scripting language's csv module on a file opened as text (universal newlines); the
// output is written whole or not at all.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quelvor::surfacemath {

// "[[0, 1, 1], [1, 0, 0]]": every field read as int() reads text; ValueError naming the field
// as int() does for one that is not an integer.
std::string patternListText(std::string_view csvText);

// Reads the CSV file (UTF-8 text), converts it, and only then writes the output file: a
// regular file (or a new one) is replaced atomically, keeping its permissions, a link is
// followed, and a device or pipe is written directly. Throws OSError, ValueError or
// UnicodeDecodeError; on failure no output file is created or changed.
void convertCsv(const std::filesystem::path& input, const std::filesystem::path& output);

// The largest CSV input convertCsv takes (256 MiB); a larger one is refused with OSError
// (EFBIG, "File too large") before it is read. The conversion holds the input and the output
// text, about three times the input at most.
inline constexpr std::uint64_t kMaxCsvInputBytes = std::uint64_t{256} << 20;

}  // namespace quelvor::surfacemath
