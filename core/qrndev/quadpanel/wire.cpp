// The multi-panel family's command texts and reply parsers (see wire.h).
#include "qrndev/quadpanel/wire.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "support/command_text.h"
#include "support/pytext.h"

namespace quelvor::quadpanel {

using support::List;
using support::Map;
using support::Value;

// The text precedence is the caller's own text, then the number's written form, then digits made
// here. For example, Field::real(20.0) with neither text set gives floatRepr's "20.0", and
// Field::of(7) gives "7".
std::string Field::text() const {
    if (given) return *given;
    if (written) return *written;
    return isInt ? std::to_string(i) : support::floatRepr(d);
}

Field textField(std::string text, std::string_view what) {
    Field f;
    f.isInt = false;
    // The fault is computed from text before the text is moved into given, so this order must
    // stay.
    f.fault = support::commandTextFault(what, text, support::kFieldSeparator);
    f.given = std::move(text);
    return f;
}

// The fault reported is that of the earliest faulty field in span order. An empty span gives
// nothing.
std::optional<std::string> firstFault(std::span<const Field> fields) {
    for (const Field& f : fields)
        if (f.fault) return f.fault;
    return std::nullopt;
}

// Keeps isInt, i and d from number, so value() still reads the number while text() and writeField
// send the written form.
Field writtenField(Field number, std::string text, std::string_view what) {
    number.fault = support::commandTextFault(what, text, support::kFieldSeparator);
    number.written = std::move(text);
    return number;
}

void writeField(std::string& out, const Field& field) {
    // Plain integers skip the string temporary. 24 chars hold any int64 (19 digits, a sign) with
    // room to spare.
    if (field.isInt && !field.given && !field.written) {
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof digits, field.i);
        out.append(digits, r.ptr);
    } else {
        out += field.text();
    }
}

// Example: of(1), real(2.5) gives "1,2.5". An empty vector gives "". The reserve is only a
// capacity hint.
std::string joinFields(const std::vector<Field>& fields) {
    std::string out;
    out.reserve(fields.size() * 6);
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) out += ',';
        writeField(out, fields[k]);
    }
    return out;
}

// Example: ("SETBEAM", "1,2") gives "SETBEAM 1,2", and ("STAT:OPER?", "") gives the word alone.
std::string commandText(std::string_view word, std::string_view args) {
    std::string out(word);
    if (!args.empty()) {
        out += ' ';
        out += args;
    }
    return out;
}

Field eliteAzimuth(const Field& phi) {
    // Reduced first, so that no 64-bit phi overflows when 180 is added.
    if (phi.isInt)
        return Field::of(support::floorMod(support::floorMod(phi.i, std::int64_t{360}) + 180,
                                           std::int64_t{360}));
    return Field::real(support::floorMod(phi.d + 180.0, 360.0));
}

std::optional<arraybase::ICMode> lastFieldMode(std::string_view reply) {
    // A reply without a comma is taken whole as its last field.
    const std::size_t comma = reply.rfind(',');
    std::string last(comma == std::string_view::npos ? reply : reply.substr(comma + 1));
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-casing makes the match case-insensitive against the enum's member names.
    const auto v = support::infoOf<arraybase::ICMode>().valueOf(last);
    if (!v) return std::nullopt;
    return static_cast<arraybase::ICMode>(*v);
}

double temperatureOf(std::int64_t raw) {
    // Example: raw 100 gives -92 + 148 = 56.0, and raw 50 gives 102.0.
    return support::pyRound(-0.92 * static_cast<double>(raw) + 148, 2);
}

namespace {

// The record's items are made in place from their keys and values: each key is new to its
// map, and no None is made first and then replaced. A map is reserved to its size first, so
// that the reference to an inner map stays valid while its siblings are added. Keys are
// literals, their lengths known.
template <std::size_t N>
std::string_view keyOf(const char (&key)[N]) {
    // N - 1 drops the literal's terminating NUL.
    return {key, N - 1};
}

template <std::size_t N, class V>
Value& putKey(Map& m, const char (&key)[N], V&& value) {
    // Appends without a duplicate check. The returned reference stays valid only while the
    // parent's items vector does not reallocate.
    return m.items.emplace_back(keyOf(key), std::forward<V>(value)).value;
}

template <std::size_t N>
void put(Map& m, const char (&key)[N], std::int64_t value) {
    putKey(m, key, value);
}

template <std::size_t N>
Map& putMap(Map& m, const char (&key)[N], std::size_t size) {
    Map inner;
    inner.items.reserve(size);
    // The reference points into the parent's items, so the parent must already be reserved for all
    // its keys.
    return std::get<Map>(putKey(m, key, std::move(inner)).storage());
}

template <std::size_t N>
void putInts(Map& m, const char (&key)[N], const std::vector<std::int64_t>& v, std::size_t from,
             std::size_t count) {
    List l;
    l.reserve(count);
    // Reads v[from] to v[from + count - 1] unchecked. statusRecord's size check covers every index
    // it uses.
    for (std::size_t k = from; k < from + count; ++k) l.emplace_back(v[k]);
    putKey(m, key, std::move(l));
}

template <std::size_t N>
void putRail(Map& m, const char (&key)[N], const std::vector<std::int64_t>& v, std::size_t from) {
    Map& rail = putMap(m, key, 3);
    put(rail, "V", v[from]);
    put(rail, "I", v[from + 1]);
    put(rail, "P", v[from + 2]);
}

}  // namespace

Value statusRecord(const std::vector<std::int64_t>& v) {
    // The layout is v[0..3] horizon, v[4..7] vertical, v[8] temperature, v[10..12] vddPa and
    // v[13..15] vdd1v8. v[9] and anything past 16 are not placed in the record.
    if (v.size() < 16) throw std::out_of_range("operating status fields");
    Value out;
    Map& record = out.storage().emplace<Map>();
    // Three keys follow, so reserving three keeps the pdet and power references valid.
    record.items.reserve(3);
    Map& pdet = putMap(record, "pdet", 2);
    putInts(pdet, "horizon", v, 0, 4);
    putInts(pdet, "vertical", v, 4, 4);
    putKey(record, "temperature", temperatureOf(v[8]));
    Map& power = putMap(record, "power", 2);
    putRail(power, "vddPa", v, 10);
    putRail(power, "vdd1v8", v, 13);
    return out;
}

}  // namespace quelvor::quadpanel
