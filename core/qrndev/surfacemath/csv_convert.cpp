// Reading goes through the shared reader of the standard dialect; the output is written whole,
// after the whole input is read and converted. An input beyond kMaxCsvInputBytes is refused.
#include "qrndev/surfacemath/csv_convert.h"

#include <cerrno>
#include <filesystem>

#include "support/csv.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/pyint.h"
#include "support/pytext.h"
#include "support/value.h"

namespace quelvor::surfacemath {

namespace {

// int(text)'s message quotes the text as repr() does, cut to 200 characters.
std::string intLiteralError(std::string_view field) {
    std::string r = support::strRepr(field);
    std::u32string cps = support::decodeUtf8(r);
    if (cps.size() > 200) r = support::encodeUtf8(cps.substr(0, 200));
    return "invalid literal for int() with base 10: " + r;
}

}  // namespace

std::string patternListText(std::string_view csvText) {
    // The text is written row by row as the reader completes it: no list of rows or values is
    // built, so the memory is the input and the output text (about as long as the input).
    std::string out;
    out.reserve(csvText.size() + csvText.size() / 4 + 2);
    out += '[';
    bool firstRow = true;
    auto writeRow = [&](const support::PackedFields& record) {
        if (!firstRow) out += ", ";
        firstRow = false;
        out += '[';
        bool firstField = true;
        for (const std::string_view field : record) {
            if (!firstField) out += ", ";
            firstField = false;
            // Plain decimal digits (the usual cell) are their own int() text, less leading
            // zeros; anything else takes the full int() reading.
            if (!field.empty() && field.size() < 19 &&
                field.find_first_not_of("0123456789") == std::string::npos) {
                const std::size_t lead = field.find_first_not_of('0');
                out.append(lead == std::string::npos ? std::string_view("0")
                                                     : std::string_view(field).substr(lead));
                continue;
            }
            std::optional<support::Value> v = support::pyInt(field, 10);
            if (!v) throw ValueError(intLiteralError(field));
            out += support::repr(*v);
        }
        out += ']';
    };
    support::TextLines lines(csvText);
    support::CsvReader reader;
    std::string line;
    while (lines.next(line)) {
        if (reader.feed(line)) {
            writeRow(reader.fields());
            reader.clearRow();
        }
    }
    if (reader.finish()) writeRow(reader.fields());
    out += ']';
    return out;
}

void convertCsv(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::string text;
    try {
        text = support::checkedUtf8(support::readFile(input, kMaxCsvInputBytes));
    } catch (const support::FileTooLarge&) {
        throw support::osErrorAt(EFBIG, input);
    }
    support::writeFileReplacing(output, patternListText(text));
}

}  // namespace quelvor::surfacemath
