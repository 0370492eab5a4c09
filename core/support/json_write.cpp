// The JSON writer: json.dumps's text of a Value with its default settings and the layout options
// that stored tables use (indent, ensure_ascii), byte for byte, since result JSON is compared
// with Python's by web front ends and stored tables are compared with their files.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "support/errors.h"
#include "support/json.h"
#include "support/json_forms.h"
#include "support/pytext.h"

namespace quelvor::support {

namespace {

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
                    put(jsonFloatText(x));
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
                std::optional<Value> data = v.asObject() ? v.asObject()->contents() : std::nullopt;
                if (!data || data->isObject()) notSerializable(v);
                value(*data);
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
        for (int shift = 12; shift >= 0; shift -= 4) *p_++ = kJsonHexDigits[(unit >> shift) & 0xF];
    }

    // The escape of a character that JSON text never holds as itself: quote, backslash and the
    // control characters (short forms where JSON has them). False for any other character.
    bool escape(char32_t cp) {
        if (cp >= 0x20 && cp != '"' && cp != '\\') return false;
        const std::string_view shortForm = jsonShortEscape(cp);
        if (shortForm.empty())
            escapedUnit(cp);
        else
            put(shortForm);
        return true;
    }

    // A JSON string with every non-ASCII character as \uXXXX (surrogate pairs above U+FFFF), or,
    // with ensureAscii false, as itself; control characters are escaped either way.
    void string(std::string_view utf8) {
        put('"');
        if (!format_.ensureAscii) {
            std::size_t run = 0;  // start of the bytes not yet copied
            for (std::size_t i = 0; i < utf8.size(); ++i) {
                const auto c = static_cast<unsigned char>(utf8[i]);
                if (!kJsonEscaped[c]) continue;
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
                asciiString(jsonFloatText(std::get<double>(key.storage())));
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

}  // namespace quelvor::support
