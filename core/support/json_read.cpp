// The JSON reader: json.loads in one pass over UTF-8 text, each value handed to a JsonBuilder as
// it is read. It also tells, for stored tables, whether the text is exactly the writer's form of
// the value read.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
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

// The characters a JSON number is made of.
constexpr const char* NUMBER_CHARS = "0123456789+-.eE";

bool isJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && isDigit(t[i])) ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!digits())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// A lone surrogate's stand-in for the general parser (see prepare()).
constexpr std::string_view kStandIn = "\xEF\xBF\xBF";

bool isSurrogateAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    return i + 2 < s.size() && byte(i) == 0xED && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
           byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF;
}

// The value of the four hex digits at doc[at], if there are four.
std::optional<unsigned> hexUnitAt(std::string_view doc, std::size_t at) {
    if (at + 4 > doc.size()) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const int h = jsonHexValue(doc[k]);
        if (h < 0) return std::nullopt;
        unit = unit * 16 + static_cast<unsigned>(h);
    }
    return unit;
}

bool isSurrogateUnit(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDFFF;
}
bool isHighSurrogateUnit(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// How json.loads reads the \u escape of a surrogate at doc[at]: 12 for a high surrogate
// followed by the escape of a low one (a pair), 6 for a lone surrogate (kept as it is), 0 for a
// high surrogate followed by a \u escape without four hex digits, which is an error.
std::size_t surrogateEscapeLength(std::string_view doc, std::size_t at, unsigned unit) {
    if (!isHighSurrogateUnit(unit) || doc.substr(at + 6, 2) != "\\u") return 6;
    const std::optional<unsigned> next = hexUnitAt(doc, at + 8);
    if (!next) return 0;
    return isSurrogateUnit(*next) && !isHighSurrogateUnit(*next) ? 12 : 6;
}

// The general parser (nlohmann's) is run only on a document that the reader refused, to find
// where and why it fails in Python's words. It refuses more than Python's reader does: NaN,
// Infinity, -Infinity, numbers beyond the double range, lone surrogates in their three-byte form
// and as \u escapes. So it reads a copy of the text in which those tokens are overwritten by
// accepted ones of the same length (ordinary numbers, U+FFFF), and the positions stay right; a
// NUL outside strings, which it would take for the end of the text, by a character it refuses.
std::string prepare(std::string_view doc) {
    std::string text(doc);
    const auto overwrite = [&text](std::size_t at, std::string_view with) {
        text.replace(at, with.size(), with);
    };
    char previous = '\0';  // the last significant character outside strings
    bool inString = false;
    for (std::size_t i = 0; i < doc.size();) {
        const char c = doc[i];
        if (inString) {
            if (c == '\\') {
                const std::optional<unsigned> unit =
                    i + 1 < doc.size() && doc[i + 1] == 'u' ? hexUnitAt(doc, i + 2) : std::nullopt;
                if (unit && isSurrogateUnit(*unit)) {
                    const std::size_t used = surrogateEscapeLength(doc, i, *unit);
                    if (used == 6) overwrite(i, "\\uffff");  // a lone surrogate
                    if (used > 0) {
                        i += used;
                        continue;
                    }
                }
                i += 2;
                continue;
            }
            if (isSurrogateAt(doc, i)) {
                overwrite(i, kStandIn);
                i += 3;
                continue;
            }
            if (c == '"') inString = false;
            ++i;
            continue;
        }
        if (isJsonSpace(c)) {
            ++i;
            continue;
        }
        if (c == '\0') {
            // The general parser takes a NUL for the end of the text; Python's reader refuses
            // it where it stands, as it refuses any other stray character.
            overwrite(i, "#");
            previous = c;
            ++i;
            continue;
        }
        const bool valueExpected =
            previous == '\0' || previous == '[' || previous == ',' || previous == ':';
        const std::string_view rest = doc.substr(i);
        // A literal is replaced only where it stands alone: its stand-in followed by a digit,
        // a point or an exponent would read as one longer number.
        const auto literalAt = [&](std::string_view word) {
            return valueExpected && rest.starts_with(word) &&
                   (rest.size() == word.size() ||
                    std::string_view(NUMBER_CHARS).find(rest[word.size()]) ==
                        std::string_view::npos);
        };
        std::size_t length = 0;
        if (literalAt("NaN")) {
            overwrite(i, "0.0");
            length = 3;
        } else if (literalAt("Infinity")) {
            overwrite(i, "0.000000");
            length = 8;
        } else if (literalAt("-Infinity")) {
            overwrite(i, "-0.000000");
            length = 9;
        } else if (c == '-' || isDigit(c)) {
            while (length < rest.size() &&
                   std::string_view(NUMBER_CHARS).find(rest[length]) != std::string_view::npos)
                ++length;
            const std::string_view token = rest.substr(0, length);
            if (isJsonNumber(token)) {
                const std::optional<double> x = pyFloat(token);
                if (x && std::isinf(*x)) {
                    const std::size_t lead = token[0] == '-' ? 3 : 2;
                    overwrite(i, std::string(token[0] == '-' ? "-0e" : "0e") +
                                     std::string(length - lead, '0'));
                }
            }
        }
        if (length > 0) {
            previous = '0';
            i += length;
            continue;
        }
        if (c == '"') inString = true;
        previous = c;
        ++i;
    }
    return text;
}

// Where json.loads stops in a string that runs to the end of the text: at a bad escape, at a
// \u escape with nothing after its four digits (it wants one more character there), or at the
// string's opening quote.
std::pair<std::string, std::size_t> unterminatedString(std::string_view doc, std::size_t quote) {
    for (std::size_t i = quote + 1; i + 1 < doc.size(); ++i) {
        if (doc[i] != '\\') continue;
        const char e = doc[i + 1];
        if (e == 'u' && i + 6 >= doc.size()) return {"Invalid \\uXXXX escape", i + 1};
        if (e != 'u' && std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
            return {"Invalid \\escape", i};
        ++i;
    }
    return {"Unterminated string starting at", quote};
}

// Python's message and byte position for the failure that the parser reports. The parser's
// position counts the bytes read (one more at the end of the text). Its last-token text starts
// where the last string or number started, so it gives the start only of those tokens.
std::pair<std::string, std::size_t> describeError(std::string_view doc, std::size_t position,
                                                  const std::string& token,
                                                  const std::string& what) {
    const auto has = [&what](const char* s) { return what.find(s) != std::string::npos; };
    const std::size_t end = std::min(position, doc.size());
    const std::size_t last = position > 0 ? position - 1 : 0;  // the last byte read
    const std::size_t tokenStart = end >= token.size() ? end - token.size() : 0;
    std::string context = "Expecting value";
    if (has("; expected end of input"))
        context = "Extra data";
    else if (has("while parsing object key"))
        context = "Expecting property name enclosed in double quotes";
    else if (has("while parsing object separator"))
        context = "Expecting ':' delimiter";
    else if (has("while parsing object") || has("while parsing array"))
        context = "Expecting ',' delimiter";

    if (has("unexpected end of input")) return {context, doc.size()};
    if (!has("; last read: '")) {
        // A well-formed token in the wrong place.
        if (has("unexpected true literal") || has("unexpected null literal"))
            return {context, end - 4};
        if (has("unexpected false literal")) return {context, end - 5};
        return {context, has("unexpected '") ? last : tokenStart};
    }
    if (has("control character")) return {"Invalid control character at", last};
    const bool inString = has("missing closing quote") ||
                          has("forbidden character after backslash") || has("\\u") ||
                          has("surrogate");
    if (inString && end >= doc.size()) return unterminatedString(doc, tokenStart);
    if (has("missing closing quote")) return {"Unterminated string starting at", tokenStart};
    if (has("forbidden character after backslash")) return {"Invalid \\escape", last - 1};
    if (has("\\u") || has("surrogate")) {
        // The escape whose digits failed: the character that failed may be a backslash itself.
        const std::size_t backslash = doc.rfind("\\u", last - 1);
        return {"Invalid \\uXXXX escape",
                backslash == std::string_view::npos ? last : backslash + 1};
    }
    if (has("invalid number")) return {context, tokenStart};
    // An invalid literal: Python points at the start of the word that failed.
    std::size_t start = end > 0 ? end - 1 : 0;
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (start < doc.size() && isLetter(doc[start]))
        while (start > 0 && isLetter(doc[start - 1])) --start;
    return {context, start};
}

// The general parser's events: only its failure counts, with Python's message and position.
class ErrorFinder {
public:
    explicit ErrorFinder(std::string_view doc) : doc_(doc) {}

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(std::int64_t) { return true; }
    bool number_unsigned(std::uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(std::string&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& ex) {
        error_ = describeError(doc_, position, lastToken, ex.what());
        return false;
    }

    // Message and byte position of the failure; none when the parser took the document.
    const std::optional<std::pair<std::string, std::size_t>>& error() const { return error_; }

private:
    std::string_view doc_;
    std::optional<std::pair<std::string, std::size_t>> error_;
};

// a == b for the keys of one object, which mostly differ in their last character.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.back() == b.back()) &&
           std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The reader: one pass over the text without copying it (a string is copied only to undo its
// escapes), each value handed to the builder as it is read. Containers are read in a loop, not
// by recursion, with one byte per open container, so a hostile nesting costs nothing until it is
// refused at the depth json.loads reads. A document it refuses is parsed again by the general
// parser above, only to find Python's message and position for the failure.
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
        return p_ == end_;
    }

    // With a layout: true when the text is the writer's form of the value read.
    bool canonical() const { return checking_; }
    // "array" or "object" when a container nested too deep stopped the parse.
    const char* tooDeepIn() const { return tooDeepIn_; }
    // The byte where the parse stopped.
    std::size_t stoppedAt() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    // The deepest nesting the interpreter's own parser reads (its C recursion limit); values
    // this deep would also overflow the stack of code that walks them recursively.
    static constexpr std::size_t kMaxDepth = 1497;
    // The deepest nesting whose text is vouched for as the writer's form.
    static constexpr std::size_t kMaxCheckedDepth = 512;

    // The value at p_, containers with all they hold. Everything it calls is made part of it
    // (the builder's calls too, when its type is known here): a large document is mostly this
    // loop.
    [[gnu::flatten]] bool document() {
        while (true) {
            if (p_ == end_) return false;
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
                if (p_ == end_) return false;
                if (*p_ == ',') {
                    ++p_;
                    gap(itemBreak(depth));
                    if (isMap && !memberKey()) return false;
                    break;
                }
                if (*p_ != close) return false;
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
        if (open_.size() >= kMaxDepth) {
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
        if (p_ == end_ || *p_ != '"') return false;
        std::string_view key;
        if (!string(key)) return false;
        gap(std::string_view());
        if (p_ == end_ || *p_ != ':') return false;
        ++p_;
        gap(" ");
        b_.key(key);
        return true;
    }

    bool scalar() {
        switch (*p_) {
            case '"': {
                std::string_view s;
                if (!string(s)) return false;
                b_.text(s);
                return true;
            }
            case 't':
                if (!literal("true")) return false;
                b_.boolean(true);
                return true;
            case 'f':
                if (!literal("false")) return false;
                b_.boolean(false);
                return true;
            case 'n':
                if (!literal("null")) return false;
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
        if (!literal(word)) return false;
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

    bool number() {
        const char* start = p_;
        const char* q = p_;
        if (q < end_ && *q == '-') ++q;
        if (q == end_ || !isDigit(*q)) return false;
        if (*q == '0') {
            ++q;
        } else {
            while (q < end_ && isDigit(*q)) ++q;
        }
        bool integral = true;
        if (q < end_ && *q == '.') {
            integral = false;
            ++q;
            if (q == end_ || !isDigit(*q)) return false;
            while (q < end_ && isDigit(*q)) ++q;
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            integral = false;
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            if (q == end_ || !isDigit(*q)) return false;
            while (q < end_ && isDigit(*q)) ++q;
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
        if (!x) return false;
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
    // of its text with the escapes undone in scratch_.
    bool string(std::string_view& out) {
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
                    return false;
                }
            }
            if (unescaped) scratch_.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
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
            if (!escape(scratch_)) return false;
        }
    }

    // The escape at p_ (its backslash), its character appended to s.
    bool escape(std::string& s) {
        ++p_;
        if (p_ == end_) return false;
        const char e = *p_++;
        if (e == 'u') return unicodeEscape(s);
        // The escapes of one letter, and the characters they stand for.
        constexpr std::string_view kLetters = "\"\\/bfnrt";
        constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
        const std::size_t at = kLetters.find(e);
        if (at == std::string_view::npos) return false;
        if (e == '/') notCanonical();  // the writer keeps "/" as it is
        s.push_back(kMeanings[at]);
        return true;
    }

    // The rest of a \u escape, at its four digits.
    bool unicodeEscape(std::string& s) {
        unsigned unit = 0;
        if (!hex4(unit)) return false;
        // The writer escapes with \u only the control characters that have no short escape.
        if (unit >= 0x20 ||
            std::string_view("\b\t\n\f\r").find(static_cast<char>(unit)) != std::string_view::npos)
            notCanonical();
        char32_t cp = unit;
        // A high surrogate and the low one escaped next to it make one character; any other
        // surrogate stays alone, in its three-byte form, as json.loads keeps it.
        if (isSurrogateUnit(unit)) {
            const std::size_t at = static_cast<std::size_t>(p_ - begin_) - 6;
            const std::size_t used = surrogateEscapeLength(text(), at, unit);
            if (used == 0) return false;
            if (used == 12) {
                p_ += 2;
                unsigned low = 0;
                if (!hex4(low)) return false;
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        appendUtf8(s, cp);
        return true;
    }

    std::string_view text() const {
        return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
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
};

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

// Throws what json.loads raises for text that the reader refused at byte stoppedAt: Python's
// message and position, found by the general parser.
[[noreturn]] void throwDecodeError(std::string_view text, std::size_t stoppedAt) {
    std::pair<std::string, std::size_t> error{"Expecting value", stoppedAt};
    {
        const std::string prepared = prepare(text);
        ErrorFinder finder(text);
        nlohmann::json::sax_parse(prepared.begin(), prepared.end(), &finder,
                                  nlohmann::json::input_format_t::json, true, false);
        if (finder.error()) error = *finder.error();
    }
    throw JSONDecodeError(error.first, std::string(text),
                          utf8Length(text.substr(0, std::min(error.second, text.size()))));
}

// json.loads into builder, and with a layout whether the text is the writer's form of the value.
template <class Builder>
bool read(std::string_view text, Builder& builder, const JsonFormat* layout) {
    if (text.starts_with("\xEF\xBB\xBF"))
        throw JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)", std::string(text),
                              0);
    Reader<Builder> reader(text, builder, layout);
    if (reader.parse()) return reader.canonical();
    if (const char* what = reader.tooDeepIn())
        throw RecursionError(
            std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
            " from a unicode string");
    throwDecodeError(text, reader.stoppedAt());
}

}  // namespace

Value jsonLoads(std::string_view text) {
    ValueBuilder builder;
    read(text, builder, nullptr);
    return builder.take();
}

Value jsonLoads(std::string_view text, const JsonFormat& layout, bool& canonical) {
    canonical = false;
    ValueBuilder builder;
    const bool asWritten = read(text, builder, &layout);
    canonical = asWritten && !builder.repeatedKey();
    return builder.take();
}

void jsonRead(std::string_view text, JsonBuilder& builder) {
    read(text, builder, nullptr);
}

}  // namespace quelvor::support
