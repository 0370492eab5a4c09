// Python's float forms in JSON text: what json.dumps writes for a float, and the reader's test of
// whether a number's text is exactly that (so a stored table can be known to be in the writer's
// form without writing it out again).
#include "support/json_forms.h"

#include <cmath>

#include "support/pytext.h"

namespace quelvor::support {

std::string jsonFloatText(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
    return floatRepr(x);
}

// A token in fixed-point form with at most 15 significant digits is judged by its form alone,
// which spares formatting each number of a large document: such a decimal is the shortest that
// reads back as d (any other decimal of at most 15 digits that reads back as d is the same
// number, as doubles keep 15 digits), so it is repr(d) when it is laid out as repr lays out those
// digits: no trailing zero after the point but a lone one, no more than 16 digits before the
// point, and no more than 3 zeros after "0." before the first digit. Any other token is compared
// with repr(d).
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

}  // namespace quelvor::support
