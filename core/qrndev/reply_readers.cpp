// The readers of device replies (see reply_readers.h).
#include "qrndev/reply_readers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::qrndev {

using support::Value;

// ---- numeric replies --------------------------------------------------------------------------

std::optional<std::int64_t> replyInteger(const linkhub::Reply& reply) {
    if (!reply.isOk()) return std::nullopt;
    if (const framing::Number* n = reply.number()) {
        const auto* small = std::get_if<std::uint64_t>(n);
        if (small && *small <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(*small);
        return std::nullopt;
    }
    // A script's connection may answer with a negative integer, which is kept structured.
    if (const Value* v = reply.structured()) {
        const Value data = v->resolved();
        if (data.kind() == support::Kind::Int) return data.asInt();
    }
    return std::nullopt;
}

bool accepted(const linkhub::Reply& reply) {
    return replyInteger(reply) == std::optional<std::int64_t>(0);
}

// ---- text replies ----------------------------------------------------------------------------

std::string replyStr(const linkhub::Reply& reply) {
    if (const std::string* t = reply.text()) return *t;
    return support::str(reply.dataValue());
}

std::optional<std::string> replyText(const linkhub::Reply& reply) {
    if (const std::string* t = reply.text()) return *t;
    if (const Value* v = reply.structured()) {
        const Value data = v->resolved();
        if (data.isText()) return data.asText();
    }
    return std::nullopt;
}

std::string replyTextOf(const linkhub::Reply& reply, std::string_view operation) {
    if (std::optional<std::string> text = replyText(reply)) return std::move(*text);
    throw AttributeError("'" + reply.dataValue().resolved().typeName() +
                         "' object has no attribute '" + std::string(operation) + "'");
}

Value replyIntOf(const linkhub::Reply& reply) {
    if (std::optional<std::string> text = replyText(reply))
        return support::pyIntOf(Value(std::move(*text)));
    // A number a script's connection answered; int() of a float or of bytes is not taken here.
    const Value v = reply.dataValue().resolved();
    if (v.isInteger() || v.isBool()) return support::pyIntOf(v);
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    v.typeName() + "'");
}

std::optional<std::int64_t> textInteger(std::string_view text) {
    const std::optional<Value> v = support::pyInt(text);
    if (!v || v->kind() != support::Kind::Int) return std::nullopt;
    return v->asInt();
}

namespace {

// What a device sends: fields of 1 to 18 decimal digits, an optional leading minus, separated
// by single commas. Anything else gives false, and the text is read field by field.
bool plainIntegers(std::string_view text, std::vector<std::int64_t>& out) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (true) {
        const bool negative = p < end && *p == '-';
        if (negative) ++p;
        const char* const first = p;
        std::int64_t n = 0;
        while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
            if (p - first == 18) return false;  // more digits than surely fit
            n = n * 10 + (*p++ - '0');
        }
        if (p == first) return false;
        out.push_back(negative ? -n : n);
        if (p == end) return true;
        if (*p++ != ',') return false;
    }
}

}  // namespace

std::optional<std::vector<std::int64_t>> textIntegers(std::string_view text, bool skipEmpty) {
    std::vector<std::int64_t> out;
    out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1);
    if (plainIntegers(text, out)) return out;
    out.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view field =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        // Plain decimal digits are read at once; anything else as int() reads it, and a blank
        // field is passed over when asked.
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
        if (ec == std::errc() && end == field.data() + field.size() && !field.empty()) {
            out.push_back(n);
        } else if (!(skipEmpty && field.find_first_not_of(" \t\r\n") == std::string_view::npos)) {
            const std::optional<std::int64_t> v = textInteger(field);
            if (!v) return std::nullopt;
            out.push_back(*v);
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace quelvor::qrndev
