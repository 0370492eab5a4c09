// Texts and reply readers of the text-command converters (see wire.h).
#include "qrndev/freqshift/wire.h"

#include "support/errors.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

// The text is the kSetRefConfig prefix, which already ends in a blank, followed by the decimal
// index, so index 2 gives "SET_REF_CONFIG 2".
std::string setRefConfigCommand(std::int64_t index) {
    return std::string(kSetRefConfig) + std::to_string(index);
}

LimitReply parseLimitReply(std::string_view reply) {
    std::vector<support::Value> values;
    for (const std::string& field : support::pySplit(reply, ','))
        values.push_back(support::pyIntOf(support::Value(field)));
    // Only the first two fields are needed, and a reply of one field fails here, after every field
    // has been converted.
    if (values.size() < 2) throw IndexError("list index out of range");
    // Each Hz limit is divided by 10^3; for example "1000000,2500" gives 1000.0 and 2.5 kHz.
    return LimitReply{support::pyIntDivPow10(values[0], 3), support::pyIntDivPow10(values[1], 3)};
}

std::optional<double> parseFrequencyHz(std::string_view reply) {
    const std::optional<support::Value> hz = support::pyInt(reply);
    // A reply that is no integer gives nothing and is not an error.
    if (!hz) return std::nullopt;
    return support::pyIntDivPow10(*hz, 3);
}

}  // namespace quelvor::freqshift
