// The dual-polarisation box's command texts and reply readings.
#include "qrndev/arraydual/wire.h"

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::arraydual {

// The word is sent alone, or followed by one space and the argument. For example, "_getBeamAngle"
// with "3" gives "_getBeamAngle 3". An empty argument that is present still adds the trailing
// space.
std::string commandText(std::string_view word, std::optional<std::string_view> argument) {
    std::string out(word);
    if (argument) {
        out.reserve(word.size() + 1 + argument->size());
        out.push_back(' ');
        out.append(*argument);
    }
    return out;
}

// Writes the values as decimal text separated by commas, with no comma at either end. {1,-2,3}
// gives "1,-2,3", and an empty vector gives "". The reserve is only a size hint.
std::string joinFields(const std::vector<std::int64_t>& fields) {
    std::string out;
    out.reserve(fields.size() * 6);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out.push_back(',');
        out += std::to_string(fields[i]);
    }
    return out;
}

// The channel set goes either last or first among the five integers, and the offset always ends
// the line. For example, channelSetLast with (4,5,30,90,2) and offset 0 gives "4,5,30,90,2,0".
std::string setBeamArgument(bool channelSetLast, std::int64_t firstAtt, std::int64_t secondAtt,
                            std::int64_t theta, std::int64_t phi, std::int64_t channelSet,
                            const support::Whole& offset) {
    // The offset goes out as the caller gave it, of any size.
    std::string out = channelSetLast ? joinFields({firstAtt, secondAtt, theta, phi, channelSet})
                                     : joinFields({channelSet, firstAtt, secondAtt, theta, phi});
    return out + "," + offset.text();
}

// Each element flag is inverted on the wire: on becomes 0 and off becomes 1. For example,
// channelSet 2, ic "A", {on,off}, comAtt 5, eleAtt {1,2} and phase {10,20} give
// "2,A,0,1,5,1,2,10,20".
std::string bficConfigArgument(std::int64_t channelSet, std::string_view ic,
                               const std::vector<bool>& elementOn, std::int64_t comAtt,
                               const std::vector<std::int64_t>& eleAtt,
                               const std::vector<std::int64_t>& phase) {
    std::vector<std::int64_t> f;
    f.reserve(1 + elementOn.size() + eleAtt.size() + phase.size());
    for (bool on : elementOn) f.push_back(on ? 0 : 1);
    f.push_back(comAtt);
    f.insert(f.end(), eleAtt.begin(), eleAtt.end());
    f.insert(f.end(), phase.begin(), phase.end());
    return std::to_string(channelSet) + "," + std::string(ic) + "," + joinFields(f);
}

namespace {

[[noreturn]] void unpackFailure(std::size_t got) {
    // These messages mirror Python's errors for unpacking into two names. Any count above two
    // reports "too many", and any count below two reports the count received.
    if (got > 2) throw ValueError("too many values to unpack (expected 2)");
    throw ValueError("not enough values to unpack (expected 2, got " + std::to_string(got) + ")");
}

}  // namespace

// A status of 1, 2 or 3 ends the parse, and the rest of the reply is ignored. Any other first
// field is discarded, and the fields after the first comma become the values. For example,
// "0,1.5,2.5" gives {1.5, 2.5}.
PowerReply parsePowerReply(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) unpackFailure(1);
    const std::string_view status = text.substr(0, comma);
    if (status == "1") return PowerStatus{1};
    if (status == "2") return PowerStatus{2};
    if (status == "3") return PowerStatus{3};
    PowerValues out;
    for (const std::string& field : support::pySplit(text.substr(comma + 1), ','))
        out.values.push_back(support::pyFloatOf(field));
    return out;
}

// The reply must hold exactly two fields. For example, "10,20" gives (10, 20), while "1,2,3"
// throws "too many values to unpack".
std::pair<double, double> parseBeamAngleReply(std::string_view text) {
    const std::vector<std::string> fields = support::pySplit(text, ',');
    if (fields.size() != 2) unpackFailure(fields.size());
    const double theta = support::pyFloatOf(fields[0]);
    const double phi = support::pyFloatOf(fields[1]);
    return std::make_pair(theta, phi);
}

}  // namespace quelvor::arraydual
