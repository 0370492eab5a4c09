// The CSV reader is a small state machine with the states and rules of the reference reader of
// the standard dialect, fed line by line with an end-of-line mark, so that blank lines, quotes
// in unquoted fields and a quoted field left open at the end of the file come out the same.
#include "qrndev/surfacemath/csv_convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/errors.h"
#include "support/files.h"
#include "support/pytext.h"
#include "support/value.h"

namespace quelvor::surfacemath {

namespace {

enum class State { StartRecord, StartField, InField, InQuoted, QuoteInQuoted, EatCrnl };

constexpr std::size_t kFieldLimit = 131072;

class CsvReader {
public:
    std::vector<std::vector<std::string>> records;

    void line(std::string_view chars) {
        for (char c : chars) step(c, false);
        step('\0', true);
        if (state_ == State::StartRecord) finishRecord();
    }
    // End of input: a field still being read (also an open quoted one) ends the last record.
    void end() {
        if (!field_.empty() || state_ == State::InQuoted) {
            saveField();
            finishRecord();
        }
    }

private:
    State state_ = State::StartRecord;
    std::string field_;
    std::vector<std::string> fields_;

    void add(char c) {
        if (field_.size() >= kFieldLimit)
            throw Error(PyErrorKind::Exception, "field larger than field limit (131072)");
        field_.push_back(c);
    }
    void saveField() {
        fields_.push_back(std::move(field_));
        field_.clear();
    }
    void finishRecord() {
        records.push_back(std::move(fields_));
        fields_.clear();
    }
    static bool isNl(char c) { return c == '\n' || c == '\r'; }

    void step(char c, bool eol) {
        switch (state_) {
            case State::StartRecord:
                if (eol) return;  // blank line: an empty record
                if (isNl(c)) {
                    state_ = State::EatCrnl;
                    return;
                }
                state_ = State::StartField;
                [[fallthrough]];
            case State::StartField:
                if (eol || isNl(c)) {
                    saveField();
                    state_ = eol ? State::StartRecord : State::EatCrnl;
                } else if (c == '"') {
                    state_ = State::InQuoted;
                } else if (c == ',') {
                    saveField();
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::InField:
                if (eol || isNl(c)) {
                    saveField();
                    state_ = eol ? State::StartRecord : State::EatCrnl;
                } else if (c == ',') {
                    saveField();
                    state_ = State::StartField;
                } else {
                    add(c);
                }
                return;
            case State::InQuoted:
                if (eol) return;
                if (c == '"')
                    state_ = State::QuoteInQuoted;
                else
                    add(c);
                return;
            case State::QuoteInQuoted:
                if (!eol && c == '"') {
                    add(c);
                    state_ = State::InQuoted;
                } else if (!eol && c == ',') {
                    saveField();
                    state_ = State::StartField;
                } else if (eol || isNl(c)) {
                    saveField();
                    state_ = eol ? State::StartRecord : State::EatCrnl;
                } else {
                    add(c);
                    state_ = State::InField;
                }
                return;
            case State::EatCrnl:
                if (eol)
                    state_ = State::StartRecord;
                else if (!isNl(c))
                    throw Error(PyErrorKind::Exception,
                                "new-line character seen in unquoted field - do you need to "
                                "open the file with newline=''?");
                return;
        }
    }
};

// int(text)'s message quotes the text as repr() does, cut to 200 characters.
std::string intLiteralError(std::string_view field) {
    std::string r = support::strRepr(field);
    std::u32string cps = support::decodeUtf8(r);
    if (cps.size() > 200) r = support::encodeUtf8(cps.substr(0, 200));
    return "invalid literal for int() with base 10: " + r;
}

void writeAll(int fd, std::string_view data, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw OSError(err, std::string(std::strerror(err)) + ": '" + path.string() + "'");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        int err = errno;
        throw OSError(err, std::string(std::strerror(err)) + ": '" + path.string() + "'");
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
            throw OSError(err, std::string(std::strerror(err)) + ": '" + path.string() + "'");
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

std::vector<std::vector<std::string>> readCsvRecords(std::string_view text) {
    CsvReader reader;
    std::string lineBuf;
    std::size_t i = 0;
    while (i < text.size()) {
        // One line of the text, its end translated to "\n".
        std::size_t j = text.find_first_of("\r\n", i);
        lineBuf.assign(text.substr(i, j == std::string_view::npos ? text.npos : j - i));
        if (j == std::string_view::npos) {
            i = text.size();
        } else {
            lineBuf.push_back('\n');
            i = (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ? j + 2 : j + 1;
        }
        reader.line(lineBuf);
    }
    reader.end();
    return std::move(reader.records);
}

std::string patternListText(std::string_view csvText) {
    support::List rows;
    for (const auto& record : readCsvRecords(csvText)) {
        support::List row;
        row.reserve(record.size());
        for (const auto& field : record) {
            std::optional<support::Value> v = support::pyInt(field, 10);
            if (!v) throw ValueError(intLiteralError(field));
            row.push_back(std::move(*v));
        }
        rows.emplace_back(std::move(row));
    }
    return support::repr(support::Value(std::move(rows)));
}

void convertCsv(const std::filesystem::path& input, const std::filesystem::path& output) {
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec))
        throw OSError(EISDIR, std::string(std::strerror(EISDIR)) + ": '" + input.string() + "'");
    std::string text = support::checkedUtf8(support::readFile(input));
    writeOutput(output, patternListText(text));
}

}  // namespace quelvor::surfacemath
