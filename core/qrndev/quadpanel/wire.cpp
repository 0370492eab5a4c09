// The multi-panel family's command texts and reply parsers (see wire.h).
#include "qrndev/quadpanel/wire.h"

#include <cctype>
#include <charconv>

#include "support/pytext.h"

namespace quelvor::quadpanel {

using support::List;
using support::Map;
using support::Value;

std::string Field::text() const {
    return isInt ? std::to_string(i) : support::floatRepr(d);
}

std::string joinFields(const std::vector<Field>& fields) {
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        if (k) out += ',';
        out += fields[k].text();
    }
    return out;
}

std::string commandText(std::string_view word, std::string_view args) {
    std::string out(word);
    if (!args.empty()) {
        out += ' ';
        out += args;
    }
    return out;
}

Field eliteAzimuth(const Field& phi) {
    if (phi.isInt) return Field::of(support::floorMod(phi.i + 180, std::int64_t{360}));
    return Field::real(support::floorMod(phi.d + 180.0, 360.0));
}

std::optional<std::vector<std::int64_t>> parseIntegers(std::string_view reply, bool skipEmpty) {
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = reply.find(',', start);
        const std::string_view field =
            reply.substr(start, comma == std::string_view::npos ? reply.npos : comma - start);
        const bool blank = field.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!(skipEmpty && blank)) {
            // Plain decimal digits (what a device sends) are read at once; anything else as
            // Python's int() reads it.
            std::int64_t n = 0;
            const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
            if (ec == std::errc() && end == field.data() + field.size() && !field.empty()) {
                out.push_back(n);
                if (comma == std::string_view::npos) break;
                start = comma + 1;
                continue;
            }
            const std::optional<Value> v = support::pyInt(field);
            if (!v || v->kind() != support::Kind::Int) return std::nullopt;
            out.push_back(v->asInt());
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<arraybase::ICMode> lastFieldMode(std::string_view reply) {
    const std::size_t comma = reply.rfind(',');
    std::string last(comma == std::string_view::npos ? reply : reply.substr(comma + 1));
    for (char& c : last) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto v = support::infoOf<arraybase::ICMode>().valueOf(last);
    if (!v) return std::nullopt;
    return static_cast<arraybase::ICMode>(*v);
}

double temperatureOf(std::int64_t raw) {
    return support::pyRound(-0.92 * static_cast<double>(raw) + 148, 2);
}

namespace {

Value ints(const std::vector<std::int64_t>& v, std::size_t from, std::size_t count) {
    List l;
    l.reserve(count);
    for (std::size_t k = from; k < from + count; ++k) l.emplace_back(v[k]);
    return Value(std::move(l));
}

Value rail(const std::vector<std::int64_t>& v, std::size_t from) {
    Map m;
    m.items.reserve(3);
    m.set(Value("V"), Value(v[from]));
    m.set(Value("I"), Value(v[from + 1]));
    m.set(Value("P"), Value(v[from + 2]));
    return Value(std::move(m));
}

}  // namespace

Value statusRecord(const std::vector<std::int64_t>& v) {
    Map pdet;
    pdet.items.reserve(2);
    pdet.set(Value("horizon"), ints(v, 0, 4));
    pdet.set(Value("vertical"), ints(v, 4, 4));
    Map power;
    power.items.reserve(2);
    power.set(Value("vddPa"), rail(v, 10));
    power.set(Value("vdd1v8"), rail(v, 13));
    Map record;
    record.items.reserve(3);
    record.set(Value("pdet"), Value(std::move(pdet)));
    record.set(Value("temperature"), Value(temperatureOf(v.at(8))));
    record.set(Value("power"), Value(std::move(power)));
    return Value(std::move(record));
}

}  // namespace quelvor::quadpanel
