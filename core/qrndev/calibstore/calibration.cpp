// Construction, table discovery, the calibration file parser and its JSON export.
#include "qrndev/calibstore/calibration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "qrndev/calibstore/aakit.h"
#include "support/console.h"
#include "support/csv.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using qrnpublic::RetCode;
using support::makeList;
using support::Map;

namespace {

const Value& kFalse() {
    static const Value v(false);
    return v;
}

// float(cell). Plain decimal texts (the whole of a table file) take the quick path, which
// rounds exactly as Python does; anything else goes through the full rules of float().
constexpr auto kNumberChars = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("0123456789.-eE")) t[c] = true;
    return t;
}();

bool plainNumber(std::string_view cell) {
    for (char c : cell)
        if (!kNumberChars[static_cast<unsigned char>(c)]) return false;
    return true;
}

// A decimal "[-]digits[.digits]" of at most 15 digits: the digits as an integer and the power
// of ten to divide by are both exact doubles, so one division rounds correctly (the fast path
// of correct decimal conversion).
bool shortDecimal(std::string_view cell, double& out) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    std::size_t i = 0;
    const bool negative = !cell.empty() && cell[0] == '-';
    if (negative) ++i;
    std::uint64_t mantissa = 0;
    int digits = 0, fraction = -1;
    for (; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            ++digits;
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || digits > 15) return false;
    const double v = static_cast<double>(mantissa) / kPow10[fraction > 0 ? fraction : 0];
    out = negative ? -v : v;
    return true;
}

double toReal(std::string_view cell) {
    double quick = 0;
    if (shortDecimal(cell, quick)) return quick;
    if (!cell.empty() && cell.front() != '+' && plainNumber(cell)) {
        double d = 0;
        auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), d);
        if (ec == std::errc() && end == cell.data() + cell.size()) return d;
    }
    if (auto d = support::pyFloat(cell)) return *d;
    throw ValueError("could not convert string to float: " + support::strRepr(cell));
}

// int(cell) when it fits 64 bits (quick path for plain digits), else nothing.
std::optional<std::int64_t> quickInt(std::string_view cell) {
    const bool negative = !cell.empty() && cell.front() == '-';
    const std::size_t digits = cell.size() - (negative ? 1 : 0);
    if (digits == 0 || digits > 18) return std::nullopt;
    std::int64_t v = 0;
    for (std::size_t i = negative ? 1 : 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

Value toInteger(std::string_view cell) {
    if (auto q = quickInt(cell)) return Value(*q);
    if (auto v = support::pyInt(cell)) return *v;
    throw ValueError("invalid literal for int() with base 10: " + support::strRepr(cell));
}

std::int64_t toInt64(std::string_view cell) {
    if (auto q = quickInt(cell)) return *q;
    Value v = toInteger(cell);
    if (!v.isInteger() || v.kind() == support::Kind::BigInt)
        throw OverflowError("Python int too large to convert to C long");
    return v.asInt();
}

void appendDecimal(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// Appends str(int(cell)).
void appendInteger(std::string& out, std::string_view cell) {
    if (auto q = quickInt(cell))
        appendDecimal(out, *q);
    else
        out += support::str(toInteger(cell));
}

// Reads a file as the lines of a text-mode file (universal newlines), in blocks of 1 MiB, so a
// table of any size never sits in memory as a whole: a line is held only until the next is read.
class FileLines : public LineSource {
public:
    explicit FileLines(const std::string& path) : lines_(support::pathFromUtf8(path)) {}
    bool nextLine(std::string& line) override { return lines_.next(line); }
    bool nextView(std::string_view& view, std::string& storage) override {
        return lines_.next(view, storage);
    }

private:
    support::FileTextLines lines_;
};

using support::kByteLowBits, support::kByteOnes, support::zeroBytes;

// What a line holds that needs more than a split at commas: spaces, quotes, bytes above 0x7F.
// One pass, eight bytes at a time (support::zeroBytes).
struct LineTraits {
    bool space = false, quote = false, high = false;
};

LineTraits traitsOf(std::string_view s) {
    LineTraits t;
    std::size_t i = 0;
    std::uint64_t spaces = 0, quotes = 0, high = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        spaces |= zeroBytes(w ^ (kByteOnes * ' '));
        quotes |= zeroBytes(w ^ (kByteOnes * '"'));
        high |= w;
    }
    t.space = spaces != 0;
    t.quote = quotes != 0;
    t.high = (high & ~kByteLowBits) != 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        t.space |= c == ' ';
        t.quote |= c == '"';
        t.high |= static_cast<unsigned char>(c) >= 0x80;
    }
    return t;
}

// The usual line in one pass: split at commas into cells, at most `most` of them, while noting
// what traitsOf notes (a line with spaces or quotes is split again after the slower path has
// handled them). count is the number of cells taken, rest where the first one not taken starts
// (npos when every one was). Kept out of the row loop: inlined there, its loop's registers
// spill to the stack and a large table parses about a sixth slower.
[[gnu::noinline]] LineTraits splitNoting(std::string_view s, std::string_view* cells,
                                         std::size_t most, std::size_t& count, std::size_t& rest) {
    constexpr std::size_t kNone = std::string_view::npos;
    const char* const base = s.data();
    const std::size_t n = s.size();
    // Every running value is a local that no other code can see, so the loops keep them in
    // registers (a lambda that took them by reference kept them in memory, a store and a load
    // on every word).
    std::size_t start = 0, i = 0, taken = 0, stop = kNone;
    std::uint64_t spaces = 0, quotes = 0, high = 0;
    bool space = false, quote = false, highByte = false;
    for (; stop == kNone && i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, base + i, 8);
        spaces |= zeroBytes(w ^ (kByteOnes * ' '));
        quotes |= zeroBytes(w ^ (kByteOnes * '"'));
        high |= w;
        for (std::uint64_t hits = zeroBytes(w ^ (kByteOnes * ',')); hits; hits &= hits - 1) {
            if (taken == most) {
                stop = start;
                break;
            }
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(hits) >> 3);
            cells[taken++] = std::string_view(base + start, at - start);
            start = at + 1;
        }
    }
    for (; stop == kNone && i < n; ++i) {
        const char c = base[i];
        space |= c == ' ';
        quote |= c == '"';
        highByte |= static_cast<unsigned char>(c) >= 0x80;
        if (c != ',') continue;
        if (taken == most) {
            stop = start;
            continue;
        }
        cells[taken++] = std::string_view(base + start, i - start);
        start = i + 1;
    }
    if (stop == kNone) {
        if (taken == most)
            stop = start;
        else
            cells[taken++] = std::string_view(base + start, n - start);
    }
    LineTraits t;
    if (stop != kNone) t = traitsOf(s.substr(i));  // the bytes the split did not look at
    t.space |= space || spaces != 0;
    t.quote |= quote || quotes != 0;
    t.high |= highByte || (high & ~kByteLowBits) != 0;
    count = taken;
    rest = stop;
    return t;
}

// Appends int(x) of a float, in decimal.
void appendTruncated(std::string& out, double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    if (std::fabs(x) < 9e18)
        appendDecimal(out, static_cast<std::int64_t>(x));
    else
        out += support::formatFixed(std::trunc(x), 0);
}

// The cells of a row, cell 0 being the key. The first kHeld are kept as views (every cell a
// row's key reads but the tail of an offset or range row); the ones after them are found in the
// row's text when asked, from where the last one asked starts, so that a row of any length
// keeps an index of bounded size and cells asked in order are each read once or twice.
class Row {
public:
    static constexpr std::size_t kHeld = 32;

    // No cells; then fill held() and take them (at most kHeld), and give the tail if any.
    void clear() {
        taken_ = 0;
        tail_ = Tail::None;
    }
    std::string_view* held() { return held_.data(); }
    void take(std::size_t count) { taken_ = count; }
    std::size_t taken() const { return taken_; }
    // The cells after the held ones are those of the unquoted text rest, split at commas.
    void setCommaTail(std::string_view rest) { setTail(Tail::Commas, rest); }
    // The cells are the reader's fields.
    void setFields(const support::PackedFields& fields) {
        clear();
        auto it = fields.begin();
        for (; it != fields.end() && taken_ < kHeld; ++it) held_[taken_++] = *it;
        if (it != fields.end()) setTail(Tail::Packed, fields.packedFrom(it.position()));
    }

    // Cell k into out; false when the row has no cell k.
    bool cell(std::size_t k, std::string_view& out) {
        if (k < taken_) {
            out = held_[k];
            return true;
        }
        return laterCell(k, out);
    }
    std::string_view at(std::size_t k) {
        if (k < taken_) return held_[k];
        std::string_view out;
        if (!laterCell(k, out)) throw IndexError("list index out of range");
        return out;
    }

private:
    enum class Tail { None, Commas, Packed };
    void setTail(Tail kind, std::string_view text) {
        tail_ = kind;
        text_ = text;
        cursorIndex_ = taken_;
        cursorPos_ = 0;
    }
    bool laterCell(std::size_t k, std::string_view& out);
    std::size_t tailCell(std::size_t pos, std::string_view& out) const;

    std::array<std::string_view, kHeld> held_;
    std::size_t taken_ = 0;
    Tail tail_ = Tail::None;
    std::string_view text_;
    std::size_t cursorIndex_ = 0;  // the cell that starts at cursorPos_ (npos: past the last)
    std::size_t cursorPos_ = 0;
};

// A cell past the held ones: from the cursor on, or from the tail's start when k lies before the
// cursor.
bool Row::laterCell(std::size_t k, std::string_view& out) {
    if (tail_ == Tail::None) return false;
    if (k < cursorIndex_) {
        cursorIndex_ = taken_;
        cursorPos_ = 0;
    }
    for (; cursorIndex_ < k && cursorPos_ != std::string_view::npos; ++cursorIndex_)
        cursorPos_ = tailCell(cursorPos_, out);
    if (cursorPos_ == std::string_view::npos) return false;
    tailCell(cursorPos_, out);
    return true;
}

// The cell of the tail's text at pos into out; gives where the next one starts, or npos.
std::size_t Row::tailCell(std::size_t pos, std::string_view& out) const {
    if (tail_ == Tail::Commas) {
        const std::size_t comma = text_.find(',', pos);
        out = text_.substr(pos, comma - pos);
        return comma == std::string_view::npos ? comma : comma + 1;
    }
    support::PackedFields::iterator it(text_, pos);
    out = *it;
    const std::size_t next = (++it).position();
    return next == text_.size() ? std::string_view::npos : next;
}

// Python's "%s" of a merged value: texts in quotes, lists in brackets.
std::string printedValue(const TableNode& node) {
    if (node.isDict() && node.dict().empty()) return "{}";
    return support::repr(node.toValue());
}

}  // namespace

// ---- construction ---------------------------------------------------------------------------

CalibrationTableManager::CalibrationTableManager(std::string sn_, Value freq,
                                                 const std::function<Value()>& rfLayout,
                                                 bool supportPolar, bool isWebMode,
                                                 bool fetchCsvFromFile)
    : sn(std::move(sn_)), freq_(std::move(freq)), supportPolar_(supportPolar) {
    Value layout = rfLayout();
    const std::vector<Value>* items = layout.sequence();
    if (!items) throw TypeError("cannot unpack non-iterable " + layout.typeName() + " object");
    if (items->size() < 3)
        throw ValueError("not enough values to unpack (expected 3, got " +
                         std::to_string(items->size()) + ")");
    if (items->size() > 3) throw ValueError("too many values to unpack (expected 3)");
    numBoard_ = (*items)[0].asInt();
    numIcPerBoard_ = (*items)[1].asInt();
    numChannelPerIc_ = (*items)[2].asInt();
    webMode_ = isWebMode;
    if (supportPolar_) {
        freqList_ = Value(polarisedFrequencies());
        caliTable_ = TableDict::fromMap(quinselCali().asMap());
        hasCaliTable_ = true;
        return;
    }
    if (webMode_) {
        Map temp;
        temp.set(Value("sn"), Value(sn));
        temp.set(Value("frequency"), freq_);
        db_ = std::make_unique<QRNTableDB>("calibration",
                                           std::make_shared<MapTemplate>(std::move(temp)));
        return;
    }
    hasCaliTable_ = true;
    if (fetchCsvFromFile) {
        defaultDir_ = support::pathFromUtf8(commonkit::Utils::_get_files_dir());
        pathCali_ = "";
        searchCaliFile();
    }
}

void CalibrationTableManager::clearCaches() {
    allOffset_.reset();
    allXXXDR_.reset();
    allComDataMap_ = Map{};
}

void CalibrationTableManager::setCaliTable(const Map& table) {
    caliTable_ = TableDict::fromMap(table);
    hasCaliTable_ = true;
}

// ---- discovery ------------------------------------------------------------------------------

Value CalibrationTableManager::searchCaliFile(const std::string& extension) {
    if (!defaultDir_) return kFalse();
    if (!support::isSafePathComponent(sn)) {
        logger_.error("Serial number cannot be part of a file name: %s", sn);
        freqList_ = Value(List{});
        return kFalse();
    }
    freqList_ = Value(List{});
    const std::string suffix = "GHz" + extension;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*defaultDir_, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = support::pathToUtf8(it->path().filename());
        if (name.size() >= sn.size() + suffix.size() && name.compare(0, sn.size(), sn) == 0 &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    Value result = kFalse();
    List freqs;
    for (const std::string& name : names) {
        std::string path = support::pathToUtf8(*defaultDir_ / support::pathFromUtf8(name));
        std::string_view last = path;
        last = last.substr(last.rfind('_') == std::string_view::npos ? 0 : last.rfind('_') + 1);
        std::size_t cut = last.find(suffix);
        double f = toReal(last.substr(0, cut));
        if (Value(f) == freq_) result = Value(path);
        freqs.emplace_back(f);
    }
    std::sort(freqs.begin(), freqs.end(),
              [](const Value& a, const Value& b) { return a.asFloat() < b.asFloat(); });
    freqList_ = Value(std::move(freqs));
    if (logger_.isEnabledFor(support::LogLevel::DEBUG)) {
        List found;
        for (const std::string& name : names) found.emplace_back(name);
        logger_.debug("Calibration tables looked for: %s for %s GHz, found: %s",
                      Value((*defaultDir_ / (sn + "*" + suffix)).string()), freq_,
                      Value(std::move(found)));
    }
    return result;
}

RetPtr CalibrationTableManager::checkCaliTableLocation() {
    if (webMode_) return commonkit::okRet(Value(true));
    searchCaliFile();
    const List& l = freqList_.asList();
    return commonkit::okRet(Value(!l.empty()));
}

RetPtr CalibrationTableManager::getFrequencyList(bool forceRefresh) {
    if (supportPolar_) return commonkit::okRet(freqList_);
    if (webMode_) {
        try {
            RetPtr ret = db_->getTableList("Freq");
            freqList_ = ret->RetData;
        } catch (const TableDbError& e) {
            logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
            return e.ret();
        }
    } else if (forceRefresh) {
        searchCaliFile();
    }
    return commonkit::okRet(freqList_);
}

RetPtr CalibrationTableManager::queryCaliTableVer() {
    if (webMode_ && !supportPolar_) {
        try {
            RetPtr ret = db_->query(Value("VER"));
            // The version is a text; a number or anything else is no answer of the database.
            if (!ret->RetData.isText())
                throw TableDbError(RetCode::ERROR_DB_FEEDBACK, "Unexpected reply from DB server");
            return ret;
        } catch (const TableDbError& e) {
            logger_.error("Exception: %s", support::logQuoteText(support::str(Value(e.ret()))));
            return e.ret();
        }
    }
    const TableNode* ver = hasCaliTable_ ? caliTable_->find("VER") : nullptr;
    if (!ver)
        return commonkit::makeRet(RetCode::ERROR_BF_CALI_INCOMPLTE,
                                  Value("Can not found any calibration table"));
    return commonkit::okRet(ver->toValue());
}

// ---- parsing --------------------------------------------------------------------------------

namespace {

// Merges (key -> value) into level: a key that holds something other than none has the level
// itself updated from value (dict.update), otherwise the key is set. Gives the node under key.
TableNode& merge(const support::Logger& logger, TableDict& level, std::string_view key,
                 TableNode value) {
    TableNode* existing = level.find(key);
    if (!existing || existing->isNone()) return level.set(key, std::move(value));
    if (value.isDict() && value.dict().empty()) return *existing;  // updating from {}: no change
    try {
        dictUpdate(level, value.toValue());
    } catch (const Error& e) {
        logger.exception(support::LogException::from(e),
                         "__updateDict exception with key:" + std::string(key) +
                             ", value:" + printedValue(value));
        throw Error(PyErrorKind::Exception, "__updateDict exception");
    }
    return level.at(key);
}

TableDict& mergeLevel(const support::Logger& logger, TableDict& level, std::string_view key) {
    // Merging {} under a key that holds something changes nothing: only the lookup remains.
    TableNode* existing = level.find(key);
    if (existing && !existing->isNone()) return existing->dict();
    return merge(logger, level, key, TableNode::emptyDict()).dict();
}

// The element-data level of the last DATA row: consecutive rows of one board, mode, chip and
// step (the usual order of a table file) skip the four look-ups. Only DATA rows run while it is
// kept, and they add keys without replacing any level, so the level stays where it is.
struct DataCursor {
    std::string board, mode, chip, step;
    TableDict* level = nullptr;
    bool matches(std::string_view b, std::string_view m, std::string_view c,
                 std::string_view s) const {
        return level && same(board, b) && same(mode, m) && same(chip, c) && same(step, s);
    }
    // The cells are a byte or two: compared in line rather than through a library call.
    static bool same(const std::string& a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
};

// The key of a DATA row's record: "<channel>_<int(gain * 10)>_<int(phase)>". The usual cells
// are written into a buffer and the key made once; anything else takes the general appends.
std::string dataKeyOf(Row& row) {
    const std::string_view channel = row.at(7);
    const double gain = toReal(row.at(10)) * 10;
    if (channel.size() <= 16 && std::fabs(gain) < 9e18 && row.taken() > 12) {
        if (const auto phase = quickInt(row.at(12))) {
            char buf[64];
            char* const end = buf + sizeof buf;
            char* p = std::copy(channel.begin(), channel.end(), buf);
            *p++ = '_';
            // 16 + 1 + 20 + 1 + 20 characters fit; the checks only keep every write in bounds.
            const auto g = std::to_chars(p, end, static_cast<std::int64_t>(gain));
            if (g.ec == std::errc{} && g.ptr != end) {
                p = g.ptr;
                *p++ = '_';
                const auto f = std::to_chars(p, end, *phase);
                if (f.ec == std::errc{}) return std::string(buf, f.ptr);
            }
        }
    }
    std::string key(channel);
    key += '_';
    appendTruncated(key, gain);
    key += '_';
    appendInteger(key, row.at(12));
    return key;
}

// A DATA row: one element-data record of a channel at a gain and phase under a common-gain
// step, set under its board, mode, chip and step levels (a repeated key replaces the record).
void addDataRow(const support::Logger& logger, TableDict& table, Row& row, DataCursor& cursor,
                std::size_t& largestStep) {
    const std::string_view mode = row.at(1);
    const std::string_view boardCell = row.at(3);
    const std::string_view chipCell = row.at(5);
    std::string dataKey = dataKeyOf(row);
    const std::string_view stepCell = row.at(14);
    DataRecord rec{toInt64(row.at(16)), toInt64(row.at(17)), toReal(row.at(19)),
                   toReal(row.at(20))};
    if (!cursor.matches(boardCell, mode, chipCell, stepCell)) {
        cursor.level = nullptr;
        TableDict& modeMap = table.at("BOARD_" + std::string(boardCell)).dict().at(mode).dict();
        TableDict& chip = mergeLevel(logger, modeMap, "DATA_CHIP_" + std::string(chipCell));
        cursor = DataCursor{std::string(boardCell), std::string(mode), std::string(chipCell),
                            std::string(stepCell),
                            &mergeLevel(logger, chip, "COM_" + std::string(stepCell))};
        // Step levels of one table tend to hold the same number of records: a new one
        // gets room for as many as the largest so far.
        if (cursor.level->empty()) cursor.level->reserve(largestStep);
    }
    cursor.level->assign(std::move(dataKey), TableNode(rec));
    largestStep = std::max(largestStep, cursor.level->size());
}
}  // namespace

RetPtr CalibrationTableManager::basicCheck(const TableDict& table) {
    const TableNode& ver = table.at("VER");
    const Value verValue = ver.toValue();
    commonkit::VER found(verValue.isText() ? verValue.asText() : support::str(verValue));
    commonkit::VER limit(kCaliTableVerLimit);
    // Versions compare part by part as numbers; a missing part counts as 0 (2.0 == 2.0.0).
    std::vector<std::int64_t> a = found.ver, b = limit.ver;
    a.resize(std::max(a.size(), b.size()), 0);
    b.resize(a.size(), 0);
    std::string msg;
    if (a < b) {
        msg = "Version of Cali table is too low, please upgrade it.";
    } else if (table.at("SN").toValue() != Value(sn)) {
        msg = "Wrong SN!";
    } else {
        const Value fc = table.at("FCENTER").toValue();
        const double centre = fc.isText() ? toReal(fc.asText()) : fc.asFloat();
        if (!(Value(centre) == freq_)) msg = "Wrong Freq";
    }
    if (msg.empty()) return commonkit::makeRet();
    RetPtr ret = commonkit::makeRet(RetCode::ERROR_BF_CALI_INCOMPLTE, Value(msg));
    logger_.error("%s", Value(ret));
    return ret;
}

void CalibrationTableManager::parseRows(LineSource& source, RetPtr& result, bool& endSeen) {
    TableDict& table = *caliTable_;
    bool checked = false;
    std::string line;
    support::CsvReader reader;
    support::PackedFields owned;  // the fields of a row that went through the full CSV reader
    std::vector<std::string_view> spaced;  // the cells of a line that had spaces
    Row row;
    DataCursor cursor;
    std::size_t largestStep = 0;

    std::string_view view;
    while (source.nextView(view, line)) {
        row.clear();
        bool split = false;
        if (reader.idle()) {
            // Most lines hold no space and no quote: split them in the pass that finds out. The
            // view is read as its pointer and its length: the source has just stored them one
            // by one, and a copy of the whole view in one load would wait for them to be written.
            const char* const text = view.data();
            std::size_t size = view.size();
            if (size != 0 && text[size - 1] == '\n') --size;
            if (size == 0) continue;
            const std::string_view rest(text, size);
            std::size_t count = 0, tail = 0;
            const LineTraits seen = splitNoting(rest, row.held(), Row::kHeld, count, tail);
            row.take(count);
            split = !seen.space && !seen.quote;
            if (split) {
                support::checkFieldLimit(rest);
                if (tail != std::string_view::npos) row.setCommaTail(rest.substr(tail));
            }
            if (split && seen.high && !support::isValidUtf8(view)) support::checkedUtf8(view);
            if (!split) row.clear();
        }
        if (!split) {
            // What the line needs: spaces dropped (every space goes before the line is split), a
            // UTF-8 check, the full CSV reader for quotes.
            const LineTraits traits = traitsOf(view);
            if (traits.space) {
                if (view.data() != line.data()) line.assign(view);
                line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
                view = line;
            }
            if (traits.high && !support::isValidUtf8(view)) support::checkedUtf8(view);
            row.clear();
            if (!traits.quote && reader.idle()) {
                // No quoting: the row is the line split at commas (what the reader gives).
                std::string_view rest(view);
                if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
                if (rest.empty()) continue;
                spaced.clear();
                const std::size_t tail = support::splitUnquoted(rest, spaced, Row::kHeld);
                std::copy(spaced.begin(), spaced.end(), row.held());
                row.take(spaced.size());
                if (tail != std::string_view::npos) row.setCommaTail(rest.substr(tail));
            } else {
                if (!reader.feed(view)) continue;
                owned = std::move(reader.fields());
                reader.clearRow();
                if (owned.empty()) continue;
                row.setFields(owned);
            }
        }
        const std::string_view key = row.at(0);
        if (key == "DATA") {  // the bulk of a table: first
            addDataRow(logger_, table, row, cursor, largestStep);
            continue;
        }
        cursor.level = nullptr;
        if (key == "VER" || key == "REALVER" || key == "SN" || key == "FCENTER") {
            if (checked) continue;
            const std::string_view v = row.at(1);
            logger_.debug("%s: %s", Value(key), Value(v));
            merge(logger_, table, key, TableNode(Value(v)));
        } else if (key == "DR") {
            TableDict& dr = mergeLevel(logger_, table, "DR");
            static const char* const kReverseModes[] = {"RX", "TX"};
            std::size_t cell = 1;
            for (const char* mode : kReverseModes) {
                const double lo = toReal(row.at(cell));
                const double hi = toReal(row.at(cell + 1));
                cell += 2;
                logger_.debug("%s",
                              Value(std::string(mode) + "mode DR: {" + support::formatFixed(lo, 6) +
                                    "~" + support::formatFixed(hi, 6) + "}"));
                merge(logger_, dr, mode, TableNode(Value(makeList(lo, hi))));
            }
        } else if (key == "OFFSET_TX" || key == "OFFSET_RX") {
            const std::string_view mode = key.substr(7);
            std::size_t cell = 1;
            for (std::int64_t b = 1; b <= numBoard_; ++b) {
                TableDict& board = mergeLevel(logger_, table, "BOARD_" + std::to_string(b));
                TableDict& modeMap = mergeLevel(logger_, board, mode);
                for (std::int64_t c = 1; c <= numIcPerBoard_; ++c) {
                    TableDict& chip =
                        mergeLevel(logger_, modeMap, "OFFSET_CHIP_" + std::to_string(c));
                    for (std::int64_t ch = 1; ch <= numChannelPerIc_; ++ch) {
                        Value offset = toInteger(row.at(cell++));
                        merge(logger_, chip, "CHANNEL_" + std::to_string(ch),
                              TableNode(std::move(offset)));
                    }
                }
            }
        } else if (key == "COMDR" || key == "ELEDR") {
            if (!checked) {
                checked = true;
                RetPtr check = basicCheck(table);
                if (!check->ok()) {
                    result = check;
                    return;
                }
            }
            const std::string_view mode = row.at(1);
            const std::string boardKey = "BOARD_" + std::string(row.at(3));
            TableDict& board = mergeLevel(logger_, table, boardKey);
            TableDict& modeMap = mergeLevel(logger_, board, mode);
            List values;
            std::string_view cell;
            for (std::size_t k = 5; row.cell(k, cell); ++k)
                if (!cell.empty()) values.emplace_back(toReal(cell));
            merge(logger_, modeMap, key, TableNode(Value(std::move(values))));
        } else if (key == "TEMPADC") {
            TableDict& board = table.at("BOARD_" + std::string(row.at(2))).dict();
            const Value v(row.at(4));
            merge(logger_, board.at("TX").dict(), "TEMPADC", TableNode(v));
            merge(logger_, board.at("RX").dict(), "TEMPADC", TableNode(v));
        } else if (key == "TC") {
            TableDict& board = table.at("BOARD_" + std::string(row.at(2))).dict();
            Value tx(makeList(Value(row.at(4)), Value(row.at(5))));
            Value rx(makeList(Value(row.at(6)), Value(row.at(7))));
            merge(logger_, board.at("TX").dict(), "TC", TableNode(std::move(tx)));
            merge(logger_, board.at("RX").dict(), "TC", TableNode(std::move(rx)));
        } else if (key == "COMSTEPDR") {
            const std::string_view mode = row.at(1);
            TableDict& modeMap = table.at("BOARD_" + std::string(row.at(3))).dict().at(mode).dict();
            const std::string step = "COM_" + std::string(row.at(6));
            TableDict& steps = mergeLevel(logger_, modeMap, "COMSTEPDR");
            Value bounds(makeList(Value(row.at(8)), Value(row.at(10))));
            merge(logger_, steps, step, TableNode(std::move(bounds)));
        } else if (key == "END") {
            endSeen = true;
        }
    }
    if (reader.finish()) {
        // A quoted field left open at the end of the lines: its row ends there. Only the keys
        // that the last row can still be (END, an ignored key) matter here.
        const support::PackedFields& last = reader.fields();
        if (!last.empty() && *last.begin() == "END") endSeen = true;
        reader.clearRow();
    }
}

RetPtr CalibrationTableManager::parse(const Value& freq, LineSource* source, bool exportToJson) {
    std::unique_ptr<LineSource> file;
    const bool fromSource = source != nullptr;
    if (!source) {
        freq_ = freq;
        clearCaches();
        if (webMode_ && !supportPolar_) return db_->setFreq(freq_);
        if (supportPolar_) return commonkit::makeRet();
        Value found = searchCaliFile();
        logger_.info("Cali file path: %s", found);
        if (!found.isText()) {
            logger_.error("Can not find file for Cali table");
            return commonkit::makeRet(RetCode::ERROR_BF_CALI_PATH,
                                      Value("Can not find file for Cali table"));
        }
        pathCali_ = found.asText();
    }
    // A new table: readers keep the one they have. This object lets go of the one it had once
    // the file's block is taken, so that the block does not take the old table's place and the
    // new table reuses it (else a parse that frees both at the heap's top can hand all of it
    // back to the system and fault every page of it in again).
    std::shared_ptr<TableDict> previous = std::exchange(caliTable_, std::make_shared<TableDict>());
    hasCaliTable_ = true;
    RetPtr result = commonkit::makeRet();
    bool endSeen = false;
    try {
        if (!source) {
            file = std::make_unique<FileLines>(*pathCali_);
            source = file.get();
        }
        previous.reset();
        parseRows(*source, result, endSeen);
        if (endSeen) {
            logger_.info("%s parsing done", Value(pathCali_.value_or("")));
        } else if (result->ok()) {
            logger_.error("cali file is broken");
            result = commonkit::makeRet(RetCode::ERROR_BF_CALI_PARSE, Value("cali file is broken"));
        }
    } catch (const std::exception& e) {
        if (mustPassThrough(e)) throw;
        logger_.exception(support::LogException::from(e), "parse exception");
        result = commonkit::makeRet(RetCode::ERROR_BF_CALI_PARSE, Value("parse exception"));
    }
    file.reset();
    if (exportToJson) {
        // Lines handed over by the caller have no file beside which the export could go.
        if (fromSource) throw ValueError("exportToJson needs a table read from its file");
        try {
            exportJson();
        } catch (const Error& e) {
            // A folder that cannot be written (read-only, full): the parse's result says so,
            // unless the parse itself failed already.
            logger_.exception(support::LogException::from(e), "JSON export exception");
            if (result->ok())
                result = commonkit::makeRet(RetCode::ERROR_BF_CALI_PARSE,
                                            Value("JSON export exception: " + e.text()));
        }
    }
    return result;
}

void CalibrationTableManager::exportJson() const {
    if (!pathCali_ || pathCali_->empty())
        throw ValueError("no calibration file path to export the table beside");
    std::string path = *pathCali_;
    for (std::size_t at = path.find("csv"); at != std::string::npos; at = path.find("csv", at + 4))
        path.replace(at, 3, "json");
    support::writeFileAtomic(support::pathFromUtf8(path),
                             support::jsonDumps(caliTable_->toValue(), 4, false));
}

RetPtr CalibrationTableManager::refuseJson(const std::string& why) const {
    logger_.error("%s", why);
    return commonkit::makeRet(RetCode::ERROR_BF_CALI_PARSE, Value(why));
}

RetPtr CalibrationTableManager::parseRawJson() {
    Value found = searchCaliFile(".json");
    if (!found.isText())
        return commonkit::makeRet(RetCode::ERROR_BF_CALI_PARSE, Value("cali file error"));
    Value table;
    try {
        table = support::jsonLoads(support::checkedUtf8(
            support::readFile(support::pathFromUtf8(found.asText()), kMaxCaliJsonBytes)));
    } catch (const support::FileTooLarge& e) {
        return refuseJson("Calibration JSON file is larger than " + std::to_string(e.limit()) +
                          " bytes");
    } catch (const RecursionError& e) {
        return refuseJson("Calibration JSON file is nested too deeply: " + e.text());
    }
    if (!table.isMap()) throw TypeError("the calibration JSON export does not hold a table");
    setCaliTable(table.asMap());
    support::writeStdout(support::str(table) + "\n");
    return commonkit::makeRet();
}

}  // namespace quelvor::qrndev::calibstore
