// Texts and reply readers of the text-command converters (see wire.h).
#include "qrndev/freqshift/wire.h"

#include "support/pytext.h"

namespace quelvor::freqshift {

namespace {

// int(field) as a real number; nothing when it is no integer.
std::optional<double> integerField(std::string_view field) {
    const std::optional<support::Value> v = support::pyInt(field);
    if (!v) return std::nullopt;
    return v->asFloat();
}

}  // namespace

std::string setRefConfigCommand(std::int64_t index) {
    return std::string(kSetRefConfig) + std::to_string(index);
}

std::optional<LimitReply> parseLimitReply(std::string_view reply) {
    const std::vector<std::string> fields = support::pySplit(reply, ',');
    if (fields.size() < 2) return std::nullopt;
    std::optional<double> values[2];
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::optional<double> v = integerField(fields[k]);
        if (!v) return std::nullopt;
        if (k < 2) values[k] = v;
    }
    return LimitReply{*values[0] / 1000, *values[1] / 1000};
}

std::optional<double> parseFrequencyHz(std::string_view reply) {
    const std::optional<double> hz = integerField(reply);
    if (!hz) return std::nullopt;
    return *hz / 1000;
}

}  // namespace quelvor::freqshift
