// The JSON reader: json.loads in one pass over UTF-8 text, each value handed to a JsonBuilder as
// it is read, and, when the text is not JSON, the message and position json.loads gives, taken
// from where and why the pass stopped. It also tells, for stored tables, whether the text is
// exactly the writer's form of the value read.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/errors.h"
#include "support/json.h"
#include "support/json_forms.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {

std::atomic<bool> g_namesTrailingComma{false};
std::atomic<std::size_t> g_maxDepth{kDefaultJsonMaxDepth};

// json.loads's messages, each of which names what it expected or what it found where it stopped.
constexpr const char* kExpectingValue = "Expecting value";
constexpr const char* kExpectingDelimiter = "Expecting ',' delimiter";
constexpr const char* kExpectingColon = "Expecting ':' delimiter";
constexpr const char* kExpectingKey = "Expecting property name enclosed in double quotes";
constexpr const char* kUnterminated = "Unterminated string starting at";
constexpr const char* kControlCharacter = "Invalid control character at";
constexpr const char* kBadEscape = "Invalid \\escape";
constexpr const char* kBadUnicodeEscape = "Invalid \\uXXXX escape";
constexpr const char* kExtraData = "Extra data";

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHighSurrogateUnit(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogateUnit(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The reader: one pass over the text without copying it (a string is copied only to undo its
// escapes), each value handed to the builder as it is read. Containers are read in a loop, not
// by recursion, with one byte per open container, so a hostile nesting costs nothing until it is
// refused at the depth json.loads reads.
//
// It stops where json.loads stops and for the same reason, and notes json.loads's message and the
// byte where it applies. json.loads reads the characters of a str and the reader the bytes of its
// UTF-8 text, which decide alike: a test that looks ahead (four hex digits and a character after
// them, the escape of a low surrogate and a character after it, a literal's letters) succeeds
// only on ASCII, and where enough bytes but too few characters are left for it, what follows
// fails at the same place with the same message either way. Bytes that are not UTF-8 in a string
// (text that came from no str) stop it as a value, or a key, that cannot start there.
//
// Given a layout, it also checks on the way whether the text is exactly what jsonDumps writes
// for the value read in that layout: a caller that keeps files in that form then knows without
// writing the value out again. The check follows the writer: the separators and indentation,
// no other white space, strings escaped as the writer escapes them, numbers in their repr form
// (repeated keys the builder notes). Text it does not vouch for is not canonical: NaN, Infinity,
// integers beyond 64 bits, numbers beyond the double range, lone surrogates, nesting deeper than
// kMaxCheckedDepth.
template <class Builder>
class Reader {
public:
    Reader(std::string_view text, Builder& builder, const JsonFormat* layout)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), b_(builder) {
        // Only the layouts that write characters outside ASCII as themselves are checked.
        if (layout && !layout->ensureAscii) {
            checking_ = true;
            indent_ = layout->indent;
        }
    }

    // False when the text is not one JSON document, or nests deeper than json.loads reads.
    bool parse() {
        gap(std::string_view());
        if (!document()) return false;
        gap(std::string_view());
        return p_ == end_ || fail(kExtraData, p_);
    }

    // With a layout: true when the text is the writer's form of the value read.
    bool canonical() const { return checking_; }
    // "array" or "object" when a container nested too deep stopped the parse.
    const char* tooDeepIn() const { return tooDeepIn_; }
    // Otherwise json.loads's message for the text refused, and the byte where it applies.
    const char* message() const { return message_; }
    std::size_t stoppedAt() const { return static_cast<std::size_t>(at_ - begin_); }

private:
    // The deepest nesting the interpreter's own parser reads (setJsonMaxDepth); values this deep
    // would also overflow the stack of code that walks them recursively.
    const std::size_t maxDepth_ = g_maxDepth.load(std::memory_order_relaxed);
    // The deepest nesting whose text is vouched for as the writer's form.
    static constexpr std::size_t kMaxCheckedDepth = 512;

    // Notes why and where the text is refused; false, for the caller to give back.
    [[gnu::cold]] bool fail(const char* message, const char* at) {
        message_ = message;
        at_ = at;
        return false;
    }

    // The value at p_, containers with all they hold. Everything it calls is made part of it
    // (the builder's calls too, when its type is known here): a large document is mostly this
    // loop.
    [[gnu::flatten]] bool document() {
        while (true) {
            if (p_ == end_) return fail(kExpectingValue, p_);
            if (*p_ == '[' || *p_ == '{') {
                const int opened = open();
                if (opened < 0) return false;
                if (opened > 0) continue;  // its first item comes next
            } else if (!scalar()) {
                return false;
            }
            // A value ended: the next item of its container, or the container's end.
            while (true) {
                if (open_.empty()) return true;
                const std::size_t depth = open_.size();
                const bool isMap = open_.back() == '{';
                const char close = isMap ? '}' : ']';
                gapAfterItem(depth, close);
                if (p_ == end_) return fail(kExpectingDelimiter, p_);
                if (*p_ == ',') {
                    ++p_;
                    gap(itemBreak(depth));
                    if (isMap && !memberKey()) return false;
                    break;
                }
                if (*p_ != close) return fail(kExpectingDelimiter, p_);
                ++p_;
                open_.pop_back();
                closed(isMap);
            }
        }
    }

    // The container at p_: 1 when it is open and its first item comes next, 0 when it was empty
    // and is read whole, -1 on a failure.
    int open() {
        const bool isMap = *p_ == '{';
        const char close = isMap ? '}' : ']';
        if (open_.size() >= maxDepth_) {
            tooDeepIn_ = isMap ? "object" : "array";
            return -1;
        }
        const std::size_t depth = open_.size() + 1;
        if (depth > kMaxCheckedDepth) notCanonical();
        ++p_;
        if (isMap)
            b_.startMap();
        else
            b_.startList();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            closed(isMap);
            return 0;
        }
        gap(lineBreak(depth));
        if (p_ < end_ && *p_ == close) {  // white space in an empty container
            notCanonical();
            ++p_;
            closed(isMap);
            return 0;
        }
        open_.push_back(isMap ? '{' : '[');
        return isMap && !memberKey() ? -1 : 1;
    }

    void closed(bool isMap) {
        if (isMap)
            b_.endMap();
        else
            b_.endList();
    }

    // A member's key and its colon, up to its value.
    bool memberKey() {
        if (p_ == end_ || *p_ != '"') return fail(kExpectingKey, p_);
        std::string_view key;
        if (!string(key, kExpectingKey)) return false;
        gap(std::string_view());
        if (p_ == end_ || *p_ != ':') return fail(kExpectingColon, p_);
        ++p_;
        gap(" ");
        b_.key(key);
        return true;
    }

    bool scalar() {
        switch (*p_) {
            case '"': {
                std::string_view s;
                if (!string(s, kExpectingValue)) return false;
                b_.text(s);
                return true;
            }
            case 't':
                if (!literal("true")) return fail(kExpectingValue, p_);
                b_.boolean(true);
                return true;
            case 'f':
                if (!literal("false")) return fail(kExpectingValue, p_);
                b_.boolean(false);
                return true;
            case 'n':
                if (!literal("null")) return fail(kExpectingValue, p_);
                b_.null();
                return true;
            case 'N':
                return constant("NaN", std::numeric_limits<double>::quiet_NaN());
            case 'I':
                return constant("Infinity", std::numeric_limits<double>::infinity());
            case '-':
                if (end_ - p_ > 1 && p_[1] == 'I')
                    return constant("-Infinity", -std::numeric_limits<double>::infinity());
                return number();
            default:
                return number();
        }
    }

    // NaN, Infinity and -Infinity, which json.loads reads as floats.
    bool constant(std::string_view word, double x) {
        if (!literal(word)) return fail(kExpectingValue, p_);
        notCanonical();
        b_.real(x);
        return true;
    }

    void skipSpace() {
        // Indented text is mostly runs of spaces: eight at a time where the text allows.
        while (end_ - p_ >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p_, 8);
            if (word != 0x2020202020202020ull) break;
            p_ += 8;
        }
        while (p_ < end_ && isJsonSpace(*p_)) ++p_;
    }

    void notCanonical() { checking_ = false; }

    // True when the text at p_ starts with want, which is short: compared in place, eight
    // bytes at a time, rather than by a library call per token.
    bool startsWith(std::string_view want) const {
        const std::size_t n = want.size();
        if (static_cast<std::size_t>(end_ - p_) < n) return false;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t a, b;
            std::memcpy(&a, p_ + i, 8);
            std::memcpy(&b, want.data() + i, 8);
            if (a != b) return false;
        }
        for (; i < n; ++i)
            if (p_[i] != want[i]) return false;
        return true;
    }

    // Skips the white space before the next token; while checking, it must be exactly want.
    void gap(std::string_view want) {
        if (checking_) {
            const auto left = static_cast<std::size_t>(end_ - p_);
            if (startsWith(want) && (left == want.size() || !isJsonSpace(p_[want.size()]))) {
                p_ += want.size();
                return;
            }
            notCanonical();
        }
        skipSpace();
    }

    // The writer's break before an item at the given nesting, and before the closing bracket of
    // a container whose items are at that nesting; after a comma it adds a space when it does not
    // indent. Only while checking.
    std::string_view lineBreak(std::size_t depth) {
        if (indent_ < 0 || !checking_) return std::string_view();
        const auto size = 1 + static_cast<std::size_t>(indent_) * depth;
        if (breaks_.size() < size) {
            breaks_.assign(std::max(size, breaks_.size() * 2), ' ');
            breaks_[0] = '\n';
        }
        return std::string_view(breaks_.data(), size);
    }
    std::string_view itemBreak(std::size_t depth) {
        return indent_ < 0 ? std::string_view(" ") : lineBreak(depth);
    }

    // After an item: the white space up to "," (none) or up to the closing bracket.
    void gapAfterItem(std::size_t depth, char close) {
        if (checking_) {
            if (p_ < end_ && *p_ == ',') return;
            const std::string_view want = lineBreak(depth - 1);
            const auto left = static_cast<std::size_t>(end_ - p_);
            if (left > want.size() && startsWith(want) && p_[want.size()] == close) {
                p_ += want.size();
                return;
            }
            notCanonical();
        }
        skipSpace();
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the longest such text at p_: a point or an
    // exponent without digits after it ends the number before it, as in json.loads ("1." is the
    // number 1 followed by a stray point).
    bool number() {
        const char* start = p_;
        const char* q = p_;
        if (*q == '-') ++q;
        if (q == end_ || !isDigit(*q)) return fail(kExpectingValue, start);
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && isDigit(*q)) ++q;
        }
        bool integral = true;
        if (end_ - q > 1 && *q == '.' && isDigit(q[1])) {
            integral = false;
            q += 2;
            while (q < end_ && isDigit(*q)) ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            const char* digits = q + 1;
            if (digits < end_ && (*digits == '+' || *digits == '-')) ++digits;
            if (digits < end_ && isDigit(*digits)) {
                integral = false;
                q = digits + 1;
                while (q < end_ && isDigit(*q)) ++q;
            }
        }
        p_ = q;
        const std::string_view token(start, static_cast<std::size_t>(q - start));
        if (integral) {
            std::int64_t i = 0;
            auto r = std::from_chars(start, q, i);
            if (r.ec == std::errc() && r.ptr == q) {
                // The writer gives "0" for "-0".
                if (token == "-0") notCanonical();
                b_.integer(i);
                return true;
            }
            // Beyond 64 bits: read as int() reads it, within the interpreter's digit limit,
            // which can change before the text is read again; such text is not vouched for.
            notCanonical();
            checkIntDigitsToRead(token.size() - (token[0] == '-' ? 1 : 0));
            b_.bigInteger(token);
            return true;
        }
        double d = 0;
        auto r = std::from_chars(start, q, d);
        if (r.ec == std::errc() && r.ptr == q && std::isfinite(d)) {
            if (checking_ && !isFloatRepr(token, d)) notCanonical();
            b_.real(d);
            return true;
        }
        // Beyond the double range: an infinity or zero, as float() gives.
        const std::optional<double> x = pyFloat(token);
        if (!x) return fail(kExpectingValue, start);
        notCanonical();
        b_.real(*x);
        return true;
    }

    bool hex4(unsigned& unit) {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = jsonHexValue(p_[i]);
            if (h < 0) return false;
            if (p_[i] >= 'A' && p_[i] <= 'F') notCanonical();  // the writer's digits are lower case
            unit = unit * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return true;
    }

    // Past one UTF-8 sequence at p_ (a lead byte of 0x80 or above), when it is valid or a lone
    // surrogate in its three-byte form, which json.loads keeps.
    bool utf8Sequence() {
        const auto b0 = static_cast<unsigned char>(*p_);
        int extra = 0;
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            extra = 1;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            extra = 2;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            extra = 3;
            min = 0x10000;
        } else {
            return false;
        }
        if (end_ - p_ <= extra) return false;
        char32_t cp = b0 & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            const auto b = static_cast<unsigned char>(p_[i]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDFFF) notCanonical();
        p_ += extra + 1;
        return true;
    }

    // The string at p_ (its opening quote): a view of the document when it has no escape, else
    // of its text with the escapes undone in scratch_. notText is the message for bytes in it
    // that are not UTF-8: that of a value, or of a key, that cannot start there.
    bool string(std::string_view& out, const char* notText) {
        const char* quote = p_;
        ++p_;
        const char* start = p_;
        bool unescaped = false;
        while (true) {
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++p_;
                } else if (!utf8Sequence()) {
                    return fail(notText, p_);
                }
            }
            if (unescaped) scratch_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail(kUnterminated, quote);
            if (static_cast<unsigned char>(*p_) < 0x20) return fail(kControlCharacter, p_);
            if (*p_ == '"') {
                out = unescaped ? std::string_view(scratch_)
                                : std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (!unescaped) {
                scratch_.clear();
                scratch_.append(start, static_cast<std::size_t>(p_ - start));
                unescaped = true;
            }
            if (!escape(scratch_, quote)) return false;
        }
    }

    // The escape at p_ (its backslash) in the string opened at quote, its character appended
    // to s.
    bool escape(std::string& s, const char* quote) {
        const char* backslash = p_++;
        if (p_ == end_) return fail(kUnterminated, quote);
        const char e = *p_++;
        if (e == 'u') return unicodeEscape(s);
        const int meaning = jsonEscapedLetter(e);
        if (meaning < 0) return fail(kBadEscape, backslash);
        if (e == '/') notCanonical();  // the writer keeps "/" as it is
        s.push_back(static_cast<char>(meaning));
        return true;
    }

    // The rest of a \u escape, at its four digits, which json.loads wants followed by one more
    // character at least (the closing quote). A high surrogate and the escape of a low one right
    // after it, again with a character after them, make one character; any other surrogate stays
    // alone, in its three-byte form, as json.loads keeps it.
    bool unicodeEscape(std::string& s) {
        const char* letter = p_ - 1;  // the "u", where json.loads places a bad escape
        unsigned unit = 0;
        if (end_ - p_ <= 4 || !hex4(unit)) return fail(kBadUnicodeEscape, letter);
        // The writer escapes with \u only the control characters that have no short escape.
        if (unit >= 0x20 || !jsonShortEscape(unit).empty()) notCanonical();
        char32_t cp = unit;
        if (isHighSurrogateUnit(unit) && end_ - p_ > 6 && p_[0] == '\\' && p_[1] == 'u') {
            p_ += 2;
            unsigned low = 0;
            if (!hex4(low)) return fail(kBadUnicodeEscape, p_ - 1);
            if (isLowSurrogateUnit(low))
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
                p_ -= 6;  // an escape of its own, read next
        }
        appendUtf8(s, cp);
        return true;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    Builder& b_;
    bool checking_ = false;
    int indent_ = -1;
    std::string open_;     // '[' or '{' per open container, the innermost last
    std::string scratch_;  // a string's text with its escapes undone
    std::string breaks_;   // "\n" and spaces, the longest line break so far
    const char* tooDeepIn_ = nullptr;
    const char* message_ = nullptr;  // why the text was refused,
    const char* at_ = nullptr;       // and where
};

// a == b for the keys of one object, which mostly differ in their last character.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.back() == b.back()) &&
           std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Builds the Value of a document with each value in its final place: an item is made inside its
// container, whose place does not move while it is filled (only the innermost container grows).
class ValueBuilder final : public JsonBuilder {
public:
    void null() override { put<None>(); }
    void boolean(bool b) override { put<bool>(b); }
    void integer(std::int64_t n) override { put<std::int64_t>(n); }
    void bigInteger(std::string_view decimal) override {
        const bool negative = decimal.front() == '-';
        put<BigInt>(BigInt::fromDecimal(decimal.substr(negative ? 1 : 0), negative));
    }
    void real(double x) override { put<double>(x); }
    void text(std::string_view s) override { put<std::string>(s); }
    void startList() override {
        List& list = slot().storage().emplace<List>();
        open_.push_back(Frame{&list, nullptr, nullptr, {}});
    }
    void endList() override { open_.pop_back(); }
    void startMap() override {
        Map& map = slot().storage().emplace<Map>();
        open_.push_back(Frame{nullptr, &map, nullptr, {}});
    }
    void key(std::string_view k) override {
        Frame& f = open_.back();
        Map& m = *f.map;
        // Objects at one nesting tend to have as many members as the last one (the channels of
        // a beam table, say): each is given room for that many.
        if (m.items.empty()) m.items.reserve(sizeHint());
        MapItem& item = m.items.emplace_back();
        std::string& key = item.key.storage().emplace<std::string>();
        key.append(k.data(), k.size());
        // A repeated key keeps its first place and takes the last value, as a dict does.
        const std::size_t last = m.items.size() - 1;
        std::size_t at = last;
        if (last < 32) {
            for (std::size_t i = 0; i < last; ++i)
                if (sameText(m.items[i].key.asText(), key)) at = i;
        } else {
            if (f.index.empty())
                for (std::size_t i = 0; i < last; ++i) f.index.emplace(m.items[i].key.asText(), i);
            at = f.index.try_emplace(key, last).first->second;
        }
        if (at == last) {
            f.pending = &item.value;
            return;
        }
        repeatedKey_ = true;
        m.items.pop_back();
        f.pending = &m.items[at].value;
        *f.pending = Value();
    }
    void endMap() override {
        if (const std::size_t size = open_.back().map->items.size(); size > 0) noteSize(size);
        open_.pop_back();
    }

    Value take() { return std::move(root_); }
    // Whether an object held a key twice (the writer writes each key once).
    bool repeatedKey() const { return repeatedKey_; }

private:
    struct Frame {
        List* list;      // the open container: a list,
        Map* map;        // or a map,
        Value* pending;  // with the place of the value of the key just read
        std::unordered_map<std::string, std::size_t> index;  // key -> place, for large maps
    };

    // The next value, made in its place as a T from args.
    template <class T, class... Args>
    [[gnu::always_inline]] void put(Args&&... args) {
        if (!open_.empty()) [[likely]] {
            Frame& f = open_.back();
            if (f.list) {
                f.list->emplace_back(std::forward<Args>(args)...);
                return;
            }
            putInto<T>(*std::exchange(f.pending, nullptr), std::forward<Args>(args)...);
            return;
        }
        putInto<T>(root_, std::forward<Args>(args)...);
    }

    // A T from args in the place of a None. A variant made anew from arguments that may throw
    // is built aside and moved in; an empty T made in place and then given its value is not.
    template <class T, class... Args>
    static void putInto(Value& place, Args&&... args) {
        if constexpr (std::is_nothrow_constructible_v<T, Args&&...>)
            place.storage().template emplace<T>(std::forward<Args>(args)...);
        else
            place.storage().template emplace<T>() = T(std::forward<Args>(args)...);
    }

    // The place of the next value.
    Value& slot() {
        if (open_.empty()) return root_;
        Frame& f = open_.back();
        if (f.list) return f.list->emplace_back();
        return *std::exchange(f.pending, nullptr);
    }

    std::size_t sizeHint() const {
        const std::size_t at = open_.size();
        return at < sizeHints_.size() ? sizeHints_[at] : 4;
    }
    void noteSize(std::size_t size) {
        const std::size_t at = open_.size();
        if (sizeHints_.size() <= at) sizeHints_.resize(at + 1, 4);
        sizeHints_[at] = size;
    }

    Value root_;
    std::vector<Frame> open_;
    std::vector<std::size_t> sizeHints_;  // per nesting
    bool repeatedKey_ = false;
};

// From Python 3.13 on, json.loads names a comma before a closing bracket, at the comma, where
// earlier versions expect a value (in an array) or a key (in an object) at the bracket. Only a
// comma can come before such a bracket there, with nothing but white space between them.
void nameTrailingComma(std::string_view text, const char*& message, std::size_t& at) {
    const char close = message == kExpectingValue ? ']' : message == kExpectingKey ? '}' : '\0';
    if (!close || at >= text.size() || text[at] != close) return;
    std::size_t comma = at;
    while (comma > 0 && isJsonSpace(text[comma - 1])) --comma;
    if (comma == 0 || text[comma - 1] != ',') return;
    message = close == ']' ? "Illegal trailing comma before end of array"
                           : "Illegal trailing comma before end of object";
    at = comma - 1;
}

// Throws what json.loads raises for the text that reader refused: RecursionError for a nesting
// too deep, else JSONDecodeError with the message and the position in characters.
template <class Builder>
[[noreturn]] void refuse(std::string_view text, const Reader<Builder>& reader) {
    if (const char* what = reader.tooDeepIn())
        throw RecursionError(
            std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
            " from a unicode string");
    const char* message = reader.message();
    std::size_t at = reader.stoppedAt();
    if (g_namesTrailingComma.load(std::memory_order_relaxed)) nameTrailingComma(text, message, at);
    throw JSONDecodeError(message, std::string(text), utf8Length(text.substr(0, at)));
}

// json.loads into builder, and with a layout whether the text is the writer's form of the value.
template <class Builder>
bool read(std::string_view text, Builder& builder, const JsonFormat* layout, JsonOrigin origin) {
    if (origin == JsonOrigin::Str && text.starts_with("\xEF\xBB\xBF"))
        throw JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)", std::string(text),
                              0);
    Reader<Builder> reader(text, builder, layout);
    if (reader.parse()) return reader.canonical();
    refuse(text, reader);
}

}  // namespace

const char* jsonEncodingOf(std::string_view b) {
    const auto starts = [&](std::string_view p) { return b.substr(0, p.size()) == p; };
    using namespace std::string_view_literals;
    if (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)) return "utf-32";
    if (starts("\xFE\xFF"sv) || starts("\xFF\xFE"sv)) return "utf-16";
    if (starts("\xEF\xBB\xBF"sv)) return "utf-8-sig";
    if (b.size() >= 4) {
        if (!b[0]) return b[1] ? "utf-16-be" : "utf-32-be";
        if (!b[1]) return b[2] || b[3] ? "utf-16-le" : "utf-32-le";
    } else if (b.size() == 2) {
        if (!b[0]) return "utf-16-be";
        if (!b[1]) return "utf-16-le";
    }
    return "utf-8";
}

void setJsonNamesTrailingComma(bool names) {
    g_namesTrailingComma.store(names, std::memory_order_relaxed);
}

void setJsonMaxDepth(std::size_t depth) {
    g_maxDepth.store(depth, std::memory_order_relaxed);
}

Value jsonLoads(std::string_view text, JsonOrigin origin) {
    ValueBuilder builder;
    read(text, builder, nullptr, origin);
    return builder.take();
}

Value jsonLoads(std::string_view text, const JsonFormat& layout, bool& canonical) {
    canonical = false;
    ValueBuilder builder;
    const bool asWritten = read(text, builder, &layout, JsonOrigin::Str);
    canonical = asWritten && !builder.repeatedKey();
    return builder.take();
}

void jsonRead(std::string_view text, JsonBuilder& builder, JsonOrigin origin) {
    read(text, builder, nullptr, origin);
}

}  // namespace quelvor::support

namespace quelvor {

// The line and column json.loads counts: the lines before pos by their line feeds, the column
// from the last line feed before pos (or the start), both from 1.
std::string JSONDecodeError::text() const {
    std::size_t chars = 0;
    std::size_t end = 0;  // the byte where the character at pos starts
    for (; end < doc_.size(); ++end)
        if ((static_cast<unsigned char>(doc_[end]) & 0xC0) != 0x80 && chars++ == pos_) break;
    const std::string_view before = std::string_view(doc_).substr(0, end);
    const std::size_t line =
        static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t feed = before.rfind('\n');
    const std::size_t column = feed == std::string_view::npos
                                   ? pos_ + 1
                                   : pos_ - support::utf8Length(before.substr(0, feed));
    return std::string(what()) + ": line " + std::to_string(line) + " column " +
           std::to_string(column) + " (char " + std::to_string(pos_) + ")";
}

}  // namespace quelvor
