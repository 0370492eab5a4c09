// Reading goes through the shared reader of the standard dialect; the output is written whole,
// after the whole input is read and converted. An input beyond kMaxCsvInputBytes is refused.
#include "qrndev/surfacemath/csv_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/csv.h"
#include "support/errors.h"
#include "support/files.h"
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

void writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    if (int err = support::writeFully(fd, data)) {
        ::close(fd);
        throw support::osErrorAt(err, path);
    }
    if (::close(fd) != 0) {
        int err = errno;
        throw support::osErrorAt(err, path);
    }
}

// Writes the output as a text file opened for writing would end up, but never half: a regular
// file is replaced whole (through the shared atomic writer), while a device or a pipe, which
// cannot be replaced, is written directly.
void writeOutput(const std::filesystem::path& path, std::string_view data) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            throw support::osErrorAt(err, path);
        }
        writeAll(fd, data, path);
        return;
    }
    const bool existed = ::stat(path.c_str(), &st) == 0;
    std::error_code ec;
    // A link is followed, so the file it names is replaced and the link stays.
    std::filesystem::path target =
        std::filesystem::is_symlink(path, ec) ? std::filesystem::canonical(path, ec) : path;
    if (ec) target = path;
    support::writeFileAtomic(target, data);
    if (existed) ::chmod(target.c_str(), st.st_mode & 07777);
}

}  // namespace

std::string patternListText(std::string_view csvText) {
    // The text is written row by row as the reader completes it: no list of rows or values is
    // built, so the memory is the input and the output text (about as long as the input).
    std::string out;
    out.reserve(csvText.size() + csvText.size() / 4 + 2);
    out += '[';
    bool firstRow = true;
    auto writeRow = [&](const std::vector<std::string>& record) {
        if (!firstRow) out += ", ";
        firstRow = false;
        out += '[';
        bool firstField = true;
        for (const auto& field : record) {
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
            writeRow(reader.row());
            reader.clearRow();
        }
    }
    if (reader.finish()) writeRow(reader.row());
    out += ']';
    return out;
}

void convertCsv(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) throw support::osErrorAt(EISDIR, input);
    struct stat st{};
    if (::stat(input.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMaxCsvInputBytes)
        throw support::osErrorAt(EFBIG, input);
    std::string text = support::checkedUtf8(support::readFile(input));
    if (text.size() > kMaxCsvInputBytes) throw support::osErrorAt(EFBIG, input);
    writeOutput(output, patternListText(text));
}

}  // namespace quelvor::surfacemath
