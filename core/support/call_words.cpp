// A call's shape refused in Python's words (see call_words.h). The checks and their words follow
// CPython 3.12's own (the binding of a call's arguments to a function's parameters).
#include "support/call_words.h"

#include <utility>

namespace quelvor::support {

namespace {

using Kind = CallParameter::Kind;

// Strips only spaces, newlines and tabs from both ends; other whitespace such as '\r' is kept.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads text at the top level of a parameter list: brackets and quoted texts are passed over
// whole. For each character at the top level, at(i) is called; a false answer stops the walk.
// Gives the index where the walk stopped, or npos when it ran past the end.
template <class At>
std::size_t walkTopLevel(std::string_view text, std::size_t from, At&& at) {
    // depth counts brackets opened and not yet closed; quote holds the quote character of the text
    // being passed over, or 0 outside one.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            // A backslash skips the next character, so an escaped quote does not end the quoted
            // text.
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        // at() sees an opening bracket itself, since depth is raised only afterwards, and a
        // closing bracket at depth 0 just before the walk ends on it.
        if (depth == 0 && !at(i, c)) return i;
        if (c == '(' || c == '[' || c == '{') ++depth;
        // An unmatched closer ends the walk: from just inside "(a, b=[1, 2])" the ']' brings depth
        // back to 0 and the final ')' makes it -1, so its index is returned.
        if ((c == ')' || c == ']' || c == '}') && --depth < 0) return i;
    }
    // Reached when the brackets are not balanced or a quote is left open.
    return std::string_view::npos;
}

// The name a parameter's text begins with ("gain_db: float = 1" -> "gain_db").
std::string_view leadingName(std::string_view part) {
    // Stops at the first ':', '=' or space, so the part must already be trimmed and any '*' or
    // '**' removed.
    std::size_t end = 0;
    while (end < part.size() && part[end] != ':' && part[end] != '=' && part[end] != ' ') ++end;
    return part.substr(0, end);
}

// An '=' inside brackets or quotes is not counted, so "x: str = '='" has a default but "x:
// Literal['=']" has none.
bool hasTopLevelEquals(std::string_view part) {
    return walkTopLevel(part, 0, [](std::size_t, char c) { return c != '='; }) !=
           std::string_view::npos;
}

std::string quoted(std::string_view name) {
    return "'" + std::string(name) + "'";
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'": names as Python lists what is missing.
std::string nameList(const std::vector<std::string_view>& names) {
    // Three names "a", "b", "c": the loop adds only "'a'", and the tail gives "'a', 'b', and 'c'".
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " and " + quoted(names[1]);
    std::string out;
    for (std::size_t i = 0; i + 2 < names.size(); ++i) out += (i ? ", " : "") + quoted(names[i]);
    return out + ", " + quoted(names[names.size() - 2]) + ", and " + quoted(names.back());
}

std::string missingWords(std::string_view name, const char* kind,
                         const std::vector<std::string_view>& names) {
    // kind is "positional" or "keyword-only", as passed by callShapeRefusal.
    return std::string(name) + "() missing " + std::to_string(names.size()) + " required " + kind +
           " argument" + (names.size() == 1 ? "" : "s") + ": " + nameList(names);
}

std::string tooManyWords(std::string_view name, std::size_t accepted, std::size_t defaults,
                         std::size_t given, std::size_t keywordOnlyGiven) {
    std::string takes;
    bool plural = true;
    // With accepted 3, defaults 1 and given 4 this yields "f() takes from 2 to 3 positional
    // arguments but 4 were given"; a range is always plural.
    if (defaults > 0) {
        takes = "from " + std::to_string(accepted - defaults) + " to " + std::to_string(accepted);
    } else {
        takes = std::to_string(accepted);
        plural = accepted != 1;
    }
    std::string keywordOnly;
    // With one keyword-only argument also given, the tail becomes "but 4 positional arguments (and
    // 1 keyword-only argument) were given".
    if (keywordOnlyGiven > 0)
        keywordOnly = std::string(" positional argument") + (given != 1 ? "s" : "") + " (and " +
                      std::to_string(keywordOnlyGiven) + " keyword-only argument" +
                      (keywordOnlyGiven != 1 ? "s" : "") + ")";
    return std::string(name) + "() takes " + takes + " positional argument" + (plural ? "s" : "") +
           " but " + std::to_string(given) + keywordOnly +
           (given == 1 && keywordOnlyGiven == 0 ? " was" : " were") + " given";
}

}  // namespace

CallSignature::CallSignature(std::vector<CallParameter> parameters)
    : parameters_(std::move(parameters)) {}

std::optional<CallSignature> CallSignature::parse(std::string_view text) {
    // Accepts either a whole def line or just its parameter list; the name before the first '('
    // and anything after the matching ')', such as a return annotation, are ignored.
    text = trimmed(text);
    if (text.substr(0, 4) == "def ") text.remove_prefix(4);
    const std::size_t open = text.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    // The always-true callback makes the walk return the index of the ')' that closes the list.
    const std::size_t close = walkTopLevel(text, open + 1, [](std::size_t, char) { return true; });
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view list = text.substr(open + 1, close - open - 1);

    std::vector<CallParameter> params;
    // Set by a bare "*" or by "*args"; every later named parameter becomes keyword-only.
    bool keywordOnly = false;
    // Counts only non-empty parts, so "(a,)" is accepted while "(,)" and "(a,,b)" are refused.
    std::size_t taken = 0;  // parts read
    const auto take = [&](std::string_view part, bool last) -> bool {
        part = trimmed(part);
        // An empty part is a trailing comma's, or the whole of an empty list.
        if (part.empty()) return last && (taken > 0 || trimmed(list).empty());
        ++taken;
        if (part == "/") {
            // "/" turns every parameter read so far into a positional-only one.
            for (CallParameter& p : params)
                if (p.kind == Kind::PositionalOrKeyword) p.kind = Kind::PositionalOnly;
            return true;
        }
        if (part == "*") {
            keywordOnly = true;
            return true;
        }
        CallParameter p;
        // "**" must be tested before a single '*', which would also match it.
        if (part.substr(0, 2) == "**") {
            p.kind = Kind::VarKeyword;
            part.remove_prefix(2);
        } else if (part.front() == '*') {
            p.kind = Kind::VarPositional;
            keywordOnly = true;
            part.remove_prefix(1);
        } else {
            p.kind = keywordOnly ? Kind::KeywordOnly : Kind::PositionalOrKeyword;
            p.hasDefault = hasTopLevelEquals(part);
        }
        p.name = std::string(leadingName(trimmed(part)));
        // A part without a name, such as "=1" or ": int", makes the whole text unreadable.
        if (p.name.empty()) return false;
        params.push_back(std::move(p));
        return true;
    };
    std::size_t from = 0;
    bool ok = true;
    // Splits the list at top-level commas only; a refused part stops the walk and ok keeps the
    // refusal.
    walkTopLevel(list, 0, [&](std::size_t i, char c) {
        if (c != ',') return true;
        ok = take(list.substr(from, i - from), false);
        from = i + 1;
        return ok;
    });
    // The text after the last comma is the final part, the only one allowed to be empty.
    if (!ok || !take(list.substr(from), true)) return std::nullopt;
    return CallSignature(std::move(params));
}

std::string refusalName(std::string_view name, std::string_view qualifiedName) {
    if (name == "__init__" && !qualifiedName.empty()) return std::string(qualifiedName);
    return std::string(name);
}

std::optional<std::string> callShapeRefusal(std::string_view name, const CallSignature& signature,
                                            std::size_t positional,
                                            const std::vector<std::string>& keywords) {
    // The parameters as CPython lays them out: the positional ones (positional-only first), then
    // the keyword-only ones.
    std::vector<const CallParameter*> slots;
    std::size_t positionalSlots = 0, positionalOnly = 0, defaults = 0;
    bool varPositional = false, varKeyword = false;
    for (const CallParameter& p : signature.parameters()) {
        switch (p.kind) {
            case Kind::PositionalOnly:
                ++positionalOnly;
                [[fallthrough]];
            case Kind::PositionalOrKeyword:
                // Positional parameters are inserted ahead of any keyword-only ones already
                // placed, so slots 0..positionalSlots-1 are always the positional ones,
                // positional-only first in a parsed signature.
                slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(positionalSlots++), &p);
                if (p.hasDefault) ++defaults;
                break;
            case Kind::KeywordOnly:
                slots.push_back(&p);
                break;
            case Kind::VarPositional:
                varPositional = true;
                break;
            case Kind::VarKeyword:
                varKeyword = true;
                break;
        }
    }
    std::vector<bool> filled(slots.size(), false);
    // Positional arguments fill the leading slots in order; any beyond positionalSlots are counted
    // later as too many.
    for (std::size_t i = 0; i < std::min(positional, positionalSlots); ++i) filled[i] = true;

    for (const std::string& keyword : keywords) {
        // The search starts past the positional-only slots, because a keyword can never fill
        // those.
        std::size_t j = positionalOnly;
        while (j < slots.size() && slots[j]->name != keyword) ++j;
        if (j == slots.size()) {
            // With **kwargs, an unmatched name, including one of a positional-only parameter, is
            // collected there and not refused.
            if (varKeyword) continue;
            // Every keyword that names a positional-only parameter, in the parameters' order.
            std::string passed;
            // For "(a, b, /)" called with keywords b and a, the list is "a, b" inside one pair of
            // quotes, in parameter order.
            for (std::size_t k = 0; k < positionalOnly; ++k)
                for (const std::string& kw : keywords)
                    if (kw == slots[k]->name) passed += (passed.empty() ? "" : ", ") + kw;
            if (!passed.empty())
                return std::string(name) +
                       "() got some positional-only arguments passed as keyword arguments: '" +
                       passed + "'";
            return std::string(name) + "() got an unexpected keyword argument '" + keyword + "'";
        }
        // Refuses a parameter already filled by a positional argument or by an earlier keyword of
        // the same name.
        if (filled[j])
            return std::string(name) + "() got multiple values for argument '" + keyword + "'";
        filled[j] = true;
    }

    // Checked only after every keyword, so keyword refusals come first, as in CPython.
    if (positional > positionalSlots && !varPositional) {
        std::size_t keywordOnlyGiven = 0;
        // Keyword-only slots filled by keywords are counted for the "(and N keyword-only
        // argument)" part of the message.
        for (std::size_t i = positionalSlots; i < slots.size(); ++i) keywordOnlyGiven += filled[i];
        return tooManyWords(name, positionalSlots, defaults, positional, keywordOnlyGiven);
    }
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < positionalSlots; ++i)
        if (!filled[i] && !slots[i]->hasDefault) missing.push_back(slots[i]->name);
    if (!missing.empty()) return missingWords(name, "positional", missing);
    // missing is empty here, so it now collects only keyword-only parameters without defaults.
    for (std::size_t i = positionalSlots; i < slots.size(); ++i)
        if (!filled[i] && !slots[i]->hasDefault) missing.push_back(slots[i]->name);
    if (!missing.empty()) return missingWords(name, "keyword-only", missing);
    return std::nullopt;
}

}  // namespace quelvor::support
