// Texts and reply readers of the text-command converters (see wire.h).
#include "qrndev/freqshift/wire.h"

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

namespace {

// int(field) as a real number; nothing when it is no integer.
std::optional<double> integerField(std::string_view field) {
    const std::optional<support::Value> v = support::pyInt(field);
    if (!v) return std::nullopt;
    return v->asFloat();
}

// int(field) as a real number; ValueError, as int() raises it, when it is no integer.
double intField(const std::string& field) {
    return support::pyIntOf(support::Value(field)).asFloat();
}

}  // namespace

std::string setRefConfigCommand(std::int64_t index) {
    return std::string(kSetRefConfig) + std::to_string(index);
}

LimitReply parseLimitReply(std::string_view reply) {
    std::vector<double> values;
    for (const std::string& field : support::pySplit(reply, ',')) values.push_back(intField(field));
    if (values.size() < 2) throw IndexError("list index out of range");
    return LimitReply{values[0] / 1000, values[1] / 1000};
}

std::optional<double> parseFrequencyHz(std::string_view reply) {
    const std::optional<double> hz = integerField(reply);
    if (!hz) return std::nullopt;
    return *hz / 1000;
}

}  // namespace quelvor::freqshift
