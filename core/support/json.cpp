#include "support/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::support {

// ---- writer -------------------------------------------------------------------------------

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The bytes a JSON string never holds as themselves: the control characters, quote, backslash.
constexpr auto kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = escaped['\\'] = true;
    return escaped;
}();

std::string floatText(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    return floatRepr(x);
}

// One document's writer: the separators and the indentation of the chosen layout. A stored
// table is a megabyte of small items, so the text goes straight into the output's own buffer
// (grown by doubling, cut to length at the end) rather than through a string per item.
class Writer {
public:
    Writer(std::string& out, const JsonFormat& format) : out_(out), format_(format) {
        out_.resize(std::max<std::size_t>(out_.capacity(), 256));
        p_ = out_.data();
        end_ = p_ + out_.size();
    }

    // Cuts the output to what was written.
    void finish() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

    // True when the document held an object of the host language, written as its data.
    bool metObject() const { return metObject_; }

    void value(const Value& v) {
        const Value::Storage& s = v.storage();
        switch (v.kind()) {
            case Kind::None:
                put("null");
                return;
            case Kind::Bool:
                put(*std::get_if<bool>(&s) ? std::string_view("true") : "false");
                return;
            case Kind::Int:
                integer(*std::get_if<std::int64_t>(&s));
                return;
            case Kind::BigInt:
                put(repr(v));
                return;
            case Kind::Float: {
                const double x = *std::get_if<double>(&s);
                if (!std::isfinite(x)) {
                    put(floatText(x));
                    return;
                }
                room(kFloatReprMax);
                p_ = floatReprTo(x, p_);
                return;
            }
            case Kind::Text:
                string(*std::get_if<std::string>(&s));
                return;
            case Kind::List:
                container(*std::get_if<List>(&s), '[', ']', [this](const Value& e) { value(e); });
                return;
            case Kind::Tuple:
                container(std::get_if<Tuple>(&s)->items, '[', ']',
                          [this](const Value& e) { value(e); });
                return;
            case Kind::Map:
                container(std::get_if<Map>(&s)->items, '{', '}', [this](const MapItem& item) {
                    key(item.key);
                    put(": ");
                    value(item.value);
                });
                return;
            case Kind::Enum:
                if (v.asEnum().info->isInt()) {
                    integer(v.asEnum().value);
                    return;
                }
                notSerializable(v);
            case Kind::Object: {
                metObject_ = true;
                Value data = v.resolved();
                if (data.isObject()) notSerializable(v);
                value(data);
                return;
            }
            case Kind::Bytes:
                notSerializable(v);
        }
    }

private:
    // Makes room for n more characters at p_.
    void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) [[unlikely]]
            grow(n);
    }

    [[gnu::noinline]] void grow(std::size_t n) {
        const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
        out_.resize(std::max(out_.size() * 2, used + n));
        p_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }

    void put(char c) {
        room(1);
        *p_++ = c;
    }

    void put(std::string_view text) {
        room(text.size());
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }

    void integer(std::int64_t n) {
        room(24);
        p_ = std::to_chars(p_, p_ + 24, n).ptr;
    }

    void escapedUnit(unsigned unit) {
        room(6);
        *p_++ = '\\';
        *p_++ = 'u';
        for (int shift = 12; shift >= 0; shift -= 4) *p_++ = HEX[(unit >> shift) & 0xF];
    }

    // The escape of a character that JSON text never holds as itself: quote, backslash and the
    // control characters (short forms where JSON has them). False for any other character.
    bool escape(char32_t cp) {
        switch (cp) {
            case '"':
                put("\\\"");
                return true;
            case '\\':
                put("\\\\");
                return true;
            case '\n':
                put("\\n");
                return true;
            case '\r':
                put("\\r");
                return true;
            case '\t':
                put("\\t");
                return true;
            case '\b':
                put("\\b");
                return true;
            case '\f':
                put("\\f");
                return true;
            default:
                if (cp >= 0x20) return false;
                escapedUnit(cp);
                return true;
        }
    }

    // A JSON string with every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF), or,
    // with ensureAscii false, as itself; control characters are escaped either way.
    void string(std::string_view utf8) {
        put('"');
        if (!format_.ensureAscii) {
            std::size_t run = 0;  // start of the bytes not yet copied
            for (std::size_t i = 0; i < utf8.size(); ++i) {
                const auto c = static_cast<unsigned char>(utf8[i]);
                if (!kEscaped[c]) continue;
                put(utf8.substr(run, i - run));
                run = i + 1;
                escape(c);
            }
            put(utf8.substr(run));
            put('"');
            return;
        }
        asciiString(utf8);
        put('"');
    }

    void asciiString(std::string_view utf8) {
        for (char32_t cp : decodeText(utf8)) {
            if (escape(cp)) continue;
            if (cp <= 0x7E) {
                put(static_cast<char>(cp));
            } else if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                escapedUnit(0xD800 | (v >> 10));
                escapedUnit(0xDC00 | (v & 0x3FF));
            } else {
                escapedUnit(cp);
            }
        }
    }

    void key(const Value& key) {
        if (const auto* text = std::get_if<std::string>(&key.storage())) {
            string(*text);
            return;
        }
        switch (key.kind()) {
            case Kind::Text:
                string(key.asText());
                return;
            case Kind::Float:
                put('"');
                asciiString(floatText(std::get<double>(key.storage())));
                put('"');
                return;
            case Kind::Bool:
                put(key.asBool() ? "\"true\"" : "\"false\"");
                return;
            case Kind::None:
                put("\"null\"");
                return;
            case Kind::Int:
            case Kind::BigInt:
                put('"' + repr(key) + '"');
                return;
            case Kind::Enum:
                if (key.asEnum().info->isInt()) {
                    put('"');
                    integer(key.asEnum().value);
                    put('"');
                    return;
                }
                break;
            case Kind::Object: {
                metObject_ = true;
                Value data = key.resolved();
                if (!data.isObject()) {
                    this->key(data);
                    return;
                }
                break;
            }
            default:
                break;
        }
        throw TypeError("keys must be str, int, float, bool or None, not " + key.typeName());
    }

    [[noreturn]] static void notSerializable(const Value& v) {
        throw TypeError("Object of type " + v.typeName() + " is not JSON serializable");
    }

    // The separator (if any) and the line break before an item or a closing bracket.
    void newline(char separator = '\0') {
        const std::size_t spaces = static_cast<std::size_t>(format_.indent) * depth_;
        room(spaces + 2);
        if (separator) *p_++ = separator;
        *p_++ = '\n';
        p_ = std::fill_n(p_, spaces, ' ');
    }

    // Without indentation items follow ", "; with it each item has a line of its own and the
    // separator is "," alone. An empty container is written as its two brackets either way.
    template <class Items, class WriteItem>
    void container(const Items& items, char open, char close, WriteItem writeItem) {
        put(open);
        if (format_.indent < 0 || items.empty()) {
            bool first = true;
            for (const auto& item : items) {
                if (!first) put(", ");
                first = false;
                writeItem(item);
            }
            put(close);
            return;
        }
        ++depth_;
        bool first = true;
        for (const auto& item : items) {
            newline(first ? '\0' : ',');
            first = false;
            writeItem(item);
        }
        --depth_;
        newline();
        put(close);
    }

    std::string& out_;
    const JsonFormat& format_;
    char* p_;
    char* end_;
    std::size_t depth_ = 0;
    bool metObject_ = false;
};

}  // namespace

std::string jsonDumps(const Value& v) {
    return jsonDumps(v, JsonFormat{});
}

std::string jsonDumps(const Value& v, const JsonFormat& format) {
    std::string out;
    jsonDumpsInto(out, v, format);
    return out;
}

bool jsonDumpsInto(std::string& out, const Value& v, const JsonFormat& format) {
    Writer writer(out, format);
    writer.value(v);
    writer.finish();
    return !writer.metObject();
}

// ---- reader -------------------------------------------------------------------------------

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

// Python's reader also takes NaN, Infinity, -Infinity and numbers beyond the double range
// (as infinities), which the underlying parser refuses. Before parsing, those tokens are
// overwritten in a copy of the text by ordinary numbers of the same length, so error positions
// stay right; the original text of every number token is kept in document order, and the
// parser's k-th number event takes its value from the k-th token.
//
// Text from Python may hold lone surrogates in their three-byte form, and \u escapes of lone
// surrogates, which json.loads keeps as they are; the parser refuses both. Inside strings they are
// overwritten by U+FFFF (three bytes, or the six-character escape \uffff) and restored in the
// parsed strings; every U+FFFF of a string is noted in document order, genuine or stand-in.
constexpr std::string_view kStandIn = "\xEF\xBF\xBF";

struct PreparedText {
    std::string text;
    std::vector<std::string_view> numbers;
    std::vector<std::string> ffff;  // per U+FFFF in strings: the stand-in's original bytes, or ""
};

bool isSurrogateAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    return i + 2 < s.size() && byte(i) == 0xED && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
           byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of the four hex digits at doc[at], if there are four.
std::optional<unsigned> hexUnitAt(std::string_view doc, std::size_t at) {
    if (at + 4 > doc.size()) return std::nullopt;
    unsigned unit = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        const int h = hexValue(doc[k]);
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

PreparedText prepare(std::string_view doc) {
    PreparedText p{std::string(doc), {}, {}};
    const auto overwrite = [&p](std::size_t at, std::string_view with) {
        p.text.replace(at, with.size(), with);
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
                    if (used == 6) {  // a lone surrogate
                        std::string original;
                        appendUtf8(original, *unit);
                        p.ffff.push_back(std::move(original));
                        overwrite(i, "\\uffff");
                    }
                    if (used > 0) {
                        i += used;
                        continue;
                    }
                } else if (unit == 0xFFFFu) {
                    p.ffff.emplace_back();
                }
                i += 2;
                continue;
            }
            if (doc.substr(i, 3) == kStandIn) {
                p.ffff.emplace_back();
                i += 3;
                continue;
            }
            if (isSurrogateAt(doc, i)) {
                p.ffff.emplace_back(doc.substr(i, 3));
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
            p.numbers.push_back(rest.substr(0, length));
            previous = '0';
            i += length;
            continue;
        }
        if (c == '"') inString = true;
        previous = c;
        ++i;
    }
    return p;
}

Value numberValue(std::string_view token) {
    if (token == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
    if (token == "Infinity") return Value(std::numeric_limits<double>::infinity());
    if (token == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
    if (!isJsonNumber(token)) return Value();  // the parser reports this document as invalid
    if (token.find_first_of(".eE") != std::string_view::npos) return Value(*pyFloat(token));
    std::int64_t i = 0;
    auto r = std::from_chars(token.data(), token.data() + token.size(), i);
    if (r.ec == std::errc()) return Value(i);
    const bool negative = token[0] == '-';
    const std::string_view digits = token.substr(negative ? 1 : 0);
    checkIntDigitsToRead(digits.size());  // json.loads reads integers with int()
    return Value(BigInt::fromDecimal(digits, negative));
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

class ValueBuilder {
public:
    ValueBuilder(std::string_view doc, const PreparedText& prepared)
        : doc_(doc), numbers_(prepared.numbers), ffff_(prepared.ffff) {}

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(std::int64_t) { return number(); }
    bool number_unsigned(std::uint64_t) { return number(); }
    bool number_float(double, const std::string&) { return number(); }
    bool string(std::string& s) { return add(Value(restored(std::move(s)))); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t) {
        if (stack_.size() >= kMaxDepth) return tooDeep("object");
        stack_.push_back(Frame{Value(Map{}), {}, {}});
        return true;
    }
    bool key(std::string& k) {
        stack_.back().key = restored(std::move(k));
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        if (stack_.size() >= kMaxDepth) return tooDeep("array");
        stack_.push_back(Frame{Value(List{}), {}, {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& ex) {
        error_ = describeError(doc_, position, lastToken, ex.what());
        return false;
    }

    Value take() { return std::move(root_); }
    // The nesting that stopped the parse, if it was too deep.
    const char* tooDeepIn() const { return tooDeepIn_; }
    // Message and byte position of the failure.
    const std::pair<std::string, std::size_t>& error() const { return error_; }

private:
    // The deepest nesting the interpreter's own parser reads (its C recursion limit);
    // values this deep would also overflow the stack of code that walks them recursively.
    static constexpr std::size_t kMaxDepth = 1497;

    bool tooDeep(const char* what) {
        tooDeepIn_ = what;
        return false;
    }

    struct Frame {
        Value value;
        std::string key;
        std::unordered_map<std::string, std::size_t> index;  // key -> item position
    };

    // The string with its stand-ins for lone surrogates put back.
    std::string restored(std::string s) {
        for (std::size_t at = s.find(kStandIn); at != std::string::npos;
             at = s.find(kStandIn, at + 3)) {
            if (ffffIndex_ >= ffff_.size()) break;
            const std::string& original = ffff_[ffffIndex_++];
            if (!original.empty()) s.replace(at, 3, original);
        }
        return s;
    }

    bool number() {
        const std::size_t k = numberIndex_++;
        return add(k < numbers_.size() ? numberValue(numbers_[k]) : Value());
    }

    bool add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        if (f.value.isList()) {
            f.value.asList().push_back(std::move(v));
            return true;
        }
        // A repeated key keeps its first place and takes the last value, as a dict does.
        Map& m = f.value.asMap();
        auto [it, inserted] = f.index.try_emplace(f.key, m.items.size());
        if (inserted)
            m.items.push_back(MapItem{Value(f.key), std::move(v)});
        else
            m.items[it->second].value = std::move(v);
        return true;
    }

    bool close() {
        Value done = std::move(stack_.back().value);
        stack_.pop_back();
        return add(std::move(done));
    }

    std::string_view doc_;
    const std::vector<std::string_view>& numbers_;
    const std::vector<std::string>& ffff_;
    std::size_t numberIndex_ = 0;
    std::size_t ffffIndex_ = 0;
    std::vector<Frame> stack_;
    Value root_;
    std::pair<std::string, std::size_t> error_;
    const char* tooDeepIn_ = nullptr;
};

// Whether token, read as d, is repr(d). A token in fixed-point form with at most 15 significant
// digits is judged by its form alone, which spares formatting each number of a large document:
// such a decimal is the shortest that reads back as d (any other decimal of at most 15 digits
// that reads back as d is the same number, as doubles keep 15 digits), so it is repr(d) when it
// is laid out as repr lays out those digits: no trailing zero after the point but a lone one,
// no more than 16 digits before the point, and no more than 3 zeros after "0." before the
// first digit. Any other token is compared with repr(d).
bool isFloatRepr(std::string_view token, double d) {
    std::string_view t = token;
    if (!t.empty() && t.front() == '-') t.remove_prefix(1);
    const std::size_t dot = t.find('.');
    if (dot != std::string_view::npos && t.find_first_of("eE") == std::string_view::npos) {
        const std::string_view whole = t.substr(0, dot);
        const std::string_view fraction = t.substr(dot + 1);
        const std::size_t total = whole.size() + fraction.size();
        const auto digit = [&](std::size_t i) {
            return i < whole.size() ? whole[i] : fraction[i - whole.size()];
        };
        std::size_t first = 0;
        while (first < total && digit(first) == '0') ++first;
        if (first == total) return fraction == "0";  // zero: "0.0" or "-0.0"
        std::size_t last = total - 1;
        while (digit(last) == '0') --last;
        if (last - first + 1 <= 15) {
            const bool fractionShort = fraction == "0" || fraction.back() != '0';
            if (whole != "0") return whole.size() <= 16 && fractionShort;
            return first - 1 <= 3 && fraction.back() != '0';
        }
    }
    char shown[kFloatReprMax];
    const char* shownEnd = floatReprTo(d, shown);
    return std::string_view(shown, static_cast<std::size_t>(shownEnd - shown)) == token;
}

// a == b for the keys of one object, which mostly differ in their last character.
bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && (a.empty() || a.back() == b.back()) &&
           std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The common case, fast: a well-formed document of ordinary numbers and strings, parsed in one
// pass without copying the text, each value built in its final place. Anything it does not
// take on (an error, NaN or Infinity, numbers beyond the double range, deep nesting, bytes that
// are not UTF-8) makes it give up, and the general reader above parses the document instead,
// with Python's messages and positions.
//
// Given a layout, it also checks on the way whether the text is exactly what jsonDumps writes
// for the value read in that layout: a caller that keeps files in that form then knows without
// writing the value out again. The check follows the writer: the separators and indentation,
// no other white space, strings escaped as the writer escapes them, numbers in their repr form,
// no repeated keys.
class FastReader {
public:
    FastReader(std::string_view text, const JsonFormat* layout)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {
        // Only the layouts that write characters outside ASCII as themselves are checked.
        if (layout && !layout->ensureAscii) {
            checking_ = true;
            indent_ = layout->indent;
        }
    }

    std::optional<Value> parse() {
        Value v;
        gap(std::string_view());
        if (!value(v, 0)) return std::nullopt;
        gap(std::string_view());
        if (p_ != end_) return std::nullopt;
        return v;
    }

    // With a layout: true when the text is the writer's form of the value read.
    bool canonical() const { return checking_; }

private:
    static constexpr int kMaxDepth = 512;  // deeper documents go to the general reader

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
    // indent.
    std::string_view lineBreak(int depth) {
        if (indent_ < 0) return std::string_view();
        const auto size = 1 + static_cast<std::size_t>(indent_) * static_cast<std::size_t>(depth);
        if (breaks_.size() < size) {
            breaks_.assign(std::max(size, breaks_.size() * 2), ' ');
            breaks_[0] = '\n';
        }
        return std::string_view(breaks_.data(), size);
    }
    std::string_view itemBreak(int depth) {
        return indent_ < 0 ? std::string_view(" ") : lineBreak(depth);
    }

    // After an item: the white space up to "," (none) or up to the closing bracket.
    void gapAfterItem(int depth, char close) {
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

    bool value(Value& out, int depth) {
        if (p_ == end_) return false;
        Value::Storage& s = out.storage();
        switch (*p_) {
            case '{':
                return object(s.emplace<Map>(), depth + 1);
            case '[':
                return array(s.emplace<List>(), depth + 1);
            case '"':
                return string(s.emplace<std::string>());
            case 't':
                s.emplace<bool>(true);
                return literal("true");
            case 'f':
                s.emplace<bool>(false);
                return literal("false");
            case 'n':
                s.emplace<None>();
                return literal("null");
            default:
                return number(out);
        }
    }

    // Objects at one nesting tend to have the same number of members (the channels of a beam
    // table, say): each is given room for as many as the last one had.
    std::size_t sizeHint(int depth) const {
        const auto at = static_cast<std::size_t>(depth);
        return at < sizeHints_.size() ? sizeHints_[at] : 4;
    }
    void noteSize(int depth, std::size_t size) {
        const auto at = static_cast<std::size_t>(depth);
        if (sizeHints_.size() <= at) sizeHints_.resize(at + 1, 4);
        sizeHints_[at] = size;
    }

    bool object(Map& m, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        std::unordered_map<std::string, std::size_t> index;  // only for large objects
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        m.items.reserve(sizeHint(depth));
        gap(lineBreak(depth));
        if (p_ < end_ && *p_ == '}') {  // white space in an empty object
            notCanonical();
            ++p_;
            return true;
        }
        while (true) {
            if (p_ == end_ || *p_ != '"') return false;
            MapItem& item = m.items.emplace_back();
            std::string& key = item.key.storage().emplace<std::string>();
            if (!string(key)) return false;
            gap(std::string_view());
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            gap(" ");
            // A repeated key keeps its first place and takes the last value, as a dict does.
            Value* slot = &item.value;
            const std::size_t last = m.items.size() - 1;
            std::size_t at = last;
            if (last < 32) {
                for (std::size_t i = 0; i < last; ++i)
                    if (sameText(m.items[i].key.asText(), key)) at = i;
            } else {
                if (index.empty())
                    for (std::size_t i = 0; i < last; ++i)
                        index.emplace(m.items[i].key.asText(), i);
                at = index.try_emplace(key, last).first->second;
            }
            if (at != last) {
                notCanonical();  // the writer would write the key once
                m.items.pop_back();
                slot = &m.items[at].value;
                *slot = Value();
            }
            if (!value(*slot, depth)) return false;
            gapAfterItem(depth, '}');
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                gap(itemBreak(depth));
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            noteSize(depth, m.items.size());
            return true;
        }
    }

    bool array(List& l, int depth) {
        if (depth > kMaxDepth) return false;
        ++p_;
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        gap(lineBreak(depth));
        if (p_ < end_ && *p_ == ']') {  // white space in an empty array
            notCanonical();
            ++p_;
            return true;
        }
        while (true) {
            if (!value(l.emplace_back(), depth)) return false;
            gapAfterItem(depth, ']');
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                gap(itemBreak(depth));
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    bool number(Value& out) {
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
                out.storage().emplace<std::int64_t>(i);
                return true;
            }
            // Beyond 64 bits: the general conversion, with the interpreter's digit limit, which
            // can change before the text is read again; such text is not vouched for.
            notCanonical();
            out = numberValue(token);
            return true;
        }
        double d = 0;
        auto r = std::from_chars(start, q, d);
        if (r.ec != std::errc() || r.ptr != q || !std::isfinite(d)) return false;
        if (checking_ && !isFloatRepr(token, d)) notCanonical();
        out.storage().emplace<double>(d);
        return true;
    }

    bool hex4(unsigned& unit) {
        if (end_ - p_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(p_[i]);
            if (h < 0) return false;
            if (p_[i] >= 'A' && p_[i] <= 'F') notCanonical();  // the writer's digits are lower case
            unit = unit * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return true;
    }

    // One UTF-8 sequence starting at p_ (a lead byte of 0x80 or above), copied when valid.
    bool utf8Sequence(std::string& s) {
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
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        s.append(p_, static_cast<std::size_t>(extra) + 1);
        p_ += extra + 1;
        return true;
    }

    bool string(std::string& s) {
        ++p_;  // the opening quote
        while (true) {
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            s.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!utf8Sequence(s)) return false;
                continue;
            }
            ++p_;  // the backslash
            if (p_ == end_) return false;
            const char e = *p_++;
            switch (e) {
                case '"':
                case '\\':
                    s.push_back(e);
                    break;
                case '/':
                    notCanonical();  // the writer keeps "/" as it is
                    s.push_back(e);
                    break;
                case 'b':
                    s.push_back('\b');
                    break;
                case 'f':
                    s.push_back('\f');
                    break;
                case 'n':
                    s.push_back('\n');
                    break;
                case 'r':
                    s.push_back('\r');
                    break;
                case 't':
                    s.push_back('\t');
                    break;
                case 'u': {
                    unsigned unit = 0;
                    if (!hex4(unit)) return false;
                    // The writer escapes with \u only the control characters that have no short
                    // escape.
                    if (unit >= 0x20 ||
                        std::string_view("\b\t\n\f\r").find(static_cast<char>(unit)) !=
                            std::string_view::npos)
                        notCanonical();
                    char32_t cp = unit;
                    // A high surrogate and the low one escaped next to it make one character;
                    // any other surrogate stays alone, in its three-byte form, as json.loads
                    // keeps it.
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
                    break;
                }
                default:
                    return false;
            }
        }
    }

    std::string_view text() const {
        return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_));
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    bool checking_ = false;
    int indent_ = -1;
    std::string breaks_;                  // "\n" and spaces, the longest line break so far
    std::vector<std::size_t> sizeHints_;  // per nesting
};

// json.loads, and with a layout whether the text is the writer's form of the value.
Value parseJson(std::string_view text, const JsonFormat* layout, bool& canonical) {
    canonical = false;
    if (text.starts_with("\xEF\xBB\xBF"))
        throw JSONDecodeError("Unexpected UTF-8 BOM (decode using utf-8-sig)", std::string(text),
                              0);
    FastReader fast(text, layout);
    if (std::optional<Value> v = fast.parse()) {
        canonical = fast.canonical();
        return std::move(*v);
    }
    const PreparedText prepared = prepare(text);
    ValueBuilder builder(text, prepared);
    const bool ok = nlohmann::json::sax_parse(prepared.text.begin(), prepared.text.end(), &builder,
                                              nlohmann::json::input_format_t::json, true, false);
    if (!ok) {
        if (const char* what = builder.tooDeepIn())
            throw RecursionError(
                std::string("maximum recursion depth exceeded while decoding a JSON ") + what +
                " from a unicode string");
        const auto& [message, at] = builder.error();
        throw JSONDecodeError(message, std::string(text),
                              utf8Length(text.substr(0, std::min(at, text.size()))));
    }
    return builder.take();
}

}  // namespace

Value jsonLoads(std::string_view text) {
    bool canonical = false;
    return parseJson(text, nullptr, canonical);
}

Value jsonLoads(std::string_view text, const JsonFormat& layout, bool& canonical) {
    return parseJson(text, &layout, canonical);
}

}  // namespace quelvor::support
