// The text-line readers and the row pieces of the CSV reader: where a line ends (CR, LF, CR LF)
// in a text and in a file read block by block, at any block size and wherever a block boundary
// falls (inside a CR LF too); the fields of a row packed one after another; the unquoted split
// that takes only the first cells of a line; the field limit anywhere in an unquoted line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/csv.h"

namespace quelvor::support::csv_test {
namespace {

// The lines of a text-mode file, byte by byte: what every reader must give.
std::vector<std::string> plainLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            line.push_back(c);
            continue;
        }
        line.push_back('\n');
        lines.push_back(line);
        line.clear();
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string randomText(std::mt19937& rng, std::size_t most) {
    static const std::vector<std::string> pieces = {
        "a",        ",",          "\r", "\n", "\r\n", "\n\r", "\"", std::string(1, '\0'),
        "\xc3\xa9", "xxxxxxxxxxx"};
    std::string text;
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, most)(rng);
    for (std::size_t i = 0; i < n; ++i)
        text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return text;
}

struct TempFile {
    TempFile()
        : path(std::filesystem::temp_directory_path() /
               ("quelvor_csv_" + std::to_string(std::random_device()()))) {}
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    void write(std::string_view text) const {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::filesystem::path path;
};

TEST(FindLineEnd, FindsTheFirstCrOrLfFromAnyStart) {
    std::mt19937 rng(3);
    for (int round = 0; round < 3000; ++round) {
        // Line ends, bytes that differ from them only in the high bit, and plain bytes.
        static constexpr char kBytes[] = {'\r', '\n', '\x8d', '\x8a', 'a', 'a', 'a', 'a', 'a'};
        std::string text(std::uniform_int_distribution<std::size_t>(0, 40)(rng), 'a');
        for (char& c : text)
            c = kBytes[std::uniform_int_distribution<std::size_t>(0, sizeof kBytes - 1)(rng)];
        const std::size_t from = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
        EXPECT_EQ(findLineEnd(text, from), text.find_first_of("\r\n", from)) << text;
    }
}

TEST(TextLines, SplitsAsATextModeFile) {
    std::mt19937 rng(5);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = randomText(rng, 30);
        TextLines lines(text);
        std::vector<std::string> got;
        for (std::string line; lines.next(line);) got.push_back(line);
        EXPECT_EQ(got, plainLines(text));
    }
}

// Both forms of the file reader, taking turns, at block sizes from one byte up: the lines of
// the text, whichever line ends it has and wherever the blocks split them.
TEST(FileTextLines, GivesTheLinesOfTheTextAtEveryBlockSize) {
    std::mt19937 rng(7);
    TempFile file;
    std::vector<std::string> texts = {"",       "\r",         "\n",           "\r\n",
                                      "a\r\nb", "a\r\r\nb\r", "a\n\rb\n\r\n", "no end"};
    // A CR LF split where the reader's 64-byte scans meet, and lines ended by CR alone across them.
    texts.push_back(std::string(63, 'a') + "\r\nb\r\n");
    texts.push_back(std::string(127, '\r') + "\n" + std::string(70, '\n') + "z");
    // A last block shorter than the one before, whose line ends lie past the new block's end.
    texts.push_back(std::string(128, '\n') + std::string(127, 'a'));
    for (int round = 0; round < 400; ++round) texts.push_back(randomText(rng, 40));
    for (int round = 0; round < 60; ++round) texts.push_back(randomText(rng, 300));
    for (const std::string& text : texts) {
        file.write(text);
        const std::vector<std::string> expected = plainLines(text);
        for (std::size_t block : {1, 2, 3, 7, 8, 9, 63, 64, 65, 128, 129, 1 << 20}) {
            FileTextLines lines(file.path, block);
            std::vector<std::string> got;
            std::string storage, copy;
            std::string_view view;
            for (bool asView = true;; asView = !asView) {
                if (asView ? !lines.next(view, storage) : !lines.next(copy)) break;
                got.emplace_back(asView ? std::string(view) : copy);
            }
            EXPECT_EQ(got, expected)
                << "block " << block << " text " << testing::PrintToString(text);
        }
    }
}

// A line that lies whole in the block is handed out where it lies, its CR made the "\n".
TEST(FileTextLines, ViewsLinesInsideTheBlock) {
    TempFile file;
    file.write("ab\r\ncd\ref\n");
    FileTextLines lines(file.path, 64);
    std::string storage;
    std::string_view view;
    for (std::string_view expected : {"ab\n", "cd\n", "ef\n"}) {
        ASSERT_TRUE(lines.next(view, storage));
        EXPECT_EQ(view, expected);
        EXPECT_TRUE(storage.empty());
    }
    EXPECT_FALSE(lines.next(view, storage));
}

TEST(PackedFields, KeepsFieldsOfEveryLength) {
    // Lengths on both sides of each step of the length's bytes.
    std::vector<std::string> fields;
    for (std::size_t n : {0, 1, 127, 128, 129, 16383, 16384, 0, 2097151, 2097152, 5})
        fields.emplace_back(n, static_cast<char>('a' + fields.size()));
    fields.back() = std::string("\x00\x80\xff", 3);
    PackedFields packed;
    EXPECT_TRUE(packed.empty());
    for (const std::string& f : fields) packed.append(f);
    EXPECT_EQ(packed.size(), fields.size());
    EXPECT_EQ(packed.toVector(), fields);
    // The fields from one an iterator stood at, read again from the packed text alone.
    auto it = packed.begin();
    for (int i = 0; i < 4; ++i) ++it;
    const std::string_view rest = packed.packedFrom(it.position());
    std::vector<std::string> tail;
    for (PackedFields::iterator at(rest, 0), end(rest, rest.size()); at != end; ++at)
        tail.emplace_back(*at);
    EXPECT_EQ(tail, std::vector<std::string>(fields.begin() + 4, fields.end()));
    packed.clear();
    EXPECT_TRUE(packed.empty() && packed.begin() == packed.end());
}

TEST(CsvReader, GivesAWideQuotedRowWhole) {
    std::string line, cells;
    std::vector<std::string> expected;
    for (int i = 0; i < 1000; ++i) {
        expected.push_back(i % 3 ? std::to_string(i) : "q,\"" + std::to_string(i));
        line += (i ? "," : "") + (i % 3 ? expected.back() : "\"q,\"\"" + std::to_string(i) + "\"");
    }
    CsvReader reader;
    ASSERT_TRUE(reader.feed(line + "\n"));
    EXPECT_EQ(reader.fields().toVector(), expected);
    reader.clearRow();
    EXPECT_TRUE(reader.idle());
}

TEST(SplitUnquoted, TakesAtMostTheCellsAsked) {
    struct Case {
        std::string_view text;
        std::size_t most;
        std::vector<std::string_view> cells;
        std::size_t rest;
    };
    constexpr std::size_t kAll = std::string_view::npos;
    const Case cases[] = {
        {"a,b,c", kAll, {"a", "b", "c"}, kAll},
        {"a,b,c", 3, {"a", "b", "c"}, kAll},
        {"a,b,c", 2, {"a", "b"}, 4},
        {"a,b,", 2, {"a", "b"}, 4},  // the last cell, empty, is not taken
        {"", 0, {}, 0},
        {"", 1, {""}, kAll},
        {"0123456789,0123456789,x", 1, {"0123456789"}, 11},  // a comma in the second word
        {",,,,,,,,,,,,", 10, {"", "", "", "", "", "", "", "", "", ""}, 10},
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> cells;
        EXPECT_EQ(splitUnquoted(c.text, cells, c.most), c.rest) << c.text << " " << c.most;
        EXPECT_EQ(cells, c.cells) << c.text << " " << c.most;
    }
}

// The limit holds for every cell of a line, also one past those a caller takes.
TEST(FieldLimit, CountsCharactersOfEveryCell) {
    const std::string full(CsvReader::kFieldLimit, 'x');
    std::string twoByte;
    for (std::size_t i = 0; i < CsvReader::kFieldLimit; ++i) twoByte += "\xc3\xa9";
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "1,";
    EXPECT_NO_THROW(checkFieldLimit(wide + full));
    EXPECT_NO_THROW(checkFieldLimit(wide + twoByte + "," + full));
    EXPECT_THROW(checkFieldLimit(wide + full + "x"), CsvError);
    EXPECT_THROW(checkFieldLimit(wide + twoByte + "\xc3\xa9,1"), CsvError);
    std::vector<std::string_view> cells;
    EXPECT_THROW(splitUnquoted(wide + "x" + full, cells, 3), CsvError);
}

}  // namespace
}  // namespace quelvor::support::csv_test
