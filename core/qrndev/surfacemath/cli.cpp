// The option parser follows the standard parser's algorithm step by step for this tool's fixed
// set of options (classification of each argument, abbreviations, "--", the greedy matching of
// the two optional positionals, actions taken in order), so that users meet the same usage
// lines, help layout and error texts as with any other tool of the scripting side.
#include "qrndev/surfacemath/cli.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <new>

#include "qrndev/surfacemath/csv_convert.h"
#include "qrndev/surfacemath/pattern.h"
#include "support/errors.h"
#include "support/paths.h"
#include "support/pyint.h"
#include "support/pytext.h"

namespace quelvor::surfacemath {

namespace {

using support::Value;

// Selects how takeAction converts an option's values: Float through toFloat, Int through toInt.
// Text values are not converted.
enum class ArgType { Text, Float, Int };

// One entry of the option table. The order of actions() fixes the usage order, the help order and
// the meaning of the index constants below.
struct Action {
    std::vector<std::string> options;  // empty for a positional
    std::string dest;                  // the metavar base and the positional's name
    int nargs;                         // values taken; -1: zero or one (positional)
    ArgType type;
    std::string help;
    bool isHelp = false;
};

// The list is built once, on the first call, and then shared. OptionTuple::action and the
// constants below are indices into it, so inserting an entry shifts them.
const std::vector<Action>& actions() {
    static const std::vector<Action> list = {
        {{"-h", "--help"}, "help", 0, ArgType::Text, "show this help message and exit", true},
        {{"--freq"}, "freq", 1, ArgType::Float, "freq with GHz"},
        {{"--feed"}, "feed", 2, ArgType::Float, "incident/reflection feed_distance with m"},
        {{"--inc"}, "inc", 2, ArgType::Int, "incident"},
        {{"--ref"}, "ref", 2, ArgType::Int, "reflection"},
        {{"--module_mn"}, "module_mn", 2, ArgType::Int, "mxn modules"},
        {{"--edge_gap_size"},
         "edge_gap_size",
         4,
         ArgType::Float,
         "Gap size(L, R, U, D) between modules"},
        {{"--convert"}, "convert", 0, ArgType::Text, "Convert CSV file"},
        {{}, "input_csv", -1, ArgType::Text, "Path to the input CSV file"},
        {{}, "output_csv", -1, ArgType::Text, "Path to the output CSV file"},
    };
    return list;
}
constexpr std::size_t kFirstConvertAction = 7;  // --convert and the positionals form "convert"
// consumePositionals stores kInputAction's value in inputCsv and kOutputAction's value in
// outputCsv.
constexpr std::size_t kInputAction = 8, kOutputAction = 9;

std::string upper(std::string s) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives one upper-cased metavar per value: --feed gives " FEED FEED". Flags and positionals (nargs
// 0 or -1) give an empty string.
std::string argsText(const Action& a) {
    std::string metavar = upper(a.dest), out;
    for (int i = 0; i < a.nargs; ++i) out += " " + metavar;
    return out;
}

std::string usagePart(const Action& a) {
    if (a.options.empty()) return "[" + a.dest + "]";
    return "[" + a.options.front() + argsText(a) + "]";
}

// This is the header of the help column. Flags list all their spellings ("-h, --help"). Options
// that take values show only their first spelling plus the metavars ("--freq FREQ").
std::string invocation(const Action& a) {
    if (a.options.empty()) return a.dest;
    if (a.nargs == 0) {
        std::string out;
        for (const auto& o : a.options) out += (out.empty() ? "" : ", ") + o;
        return out;
    }
    return a.options.front() + argsText(a);
}

// This name is used in error messages: the spellings are joined by "/", as in "-h/--help".
std::string displayName(const Action& a) {
    if (a.options.empty()) return a.dest;
    std::string out;
    for (const auto& o : a.options) out += (out.empty() ? "" : "/") + o;
    return out;
}

// Greedy filling of lines, breaking words longer than a line, as the standard text wrapper
// does (the help texts hold no hyphens, which it would also break at).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> chunks;  // words and single blanks, in reverse order
    {
        std::vector<std::string> forward;
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t j = text.find(' ', i);
            if (j == std::string::npos) j = text.size();
            if (j > i) forward.push_back(text.substr(i, j - i));
            if (j < text.size()) forward.push_back(" ");
            i = j + 1;
        }
        // The list is reversed so that the next chunk is always taken from the back with pop_back.
        chunks.assign(forward.rbegin(), forward.rend());
    }
    std::vector<std::string> lines;
    while (!chunks.empty()) {
        std::vector<std::string> line;
        std::size_t len = 0;
        // A blank at the start of any line except the first is dropped.
        if (chunks.back() == " " && !lines.empty()) chunks.pop_back();
        // Chunks are added while the line stays within the width. For example, "freq with GHz" at
        // width 8 gives "freq" and then "with GHz".
        while (!chunks.empty() && len + chunks.back().size() <= width) {
            len += chunks.back().size();
            line.push_back(chunks.back());
            chunks.pop_back();
        }
        // A word longer than the whole width is split: its head fills the room left on this line,
        // and the tail stays for the next line.
        if (!chunks.empty() && chunks.back().size() > width) {
            std::size_t room = width < 1 ? 1 : width - len;
            line.push_back(chunks.back().substr(0, room));
            chunks.back() = chunks.back().substr(room);
        }
        if (!line.empty() && line.back() == " ") line.pop_back();
        std::string joined;
        for (const auto& c : line) joined += c;
        if (!line.empty()) lines.push_back(joined);
    }
    return lines;
}

// With 80 terminal columns, the layout width is 78.
int formatterWidth(int columns) {
    return columns - 2;
}

// The usage text without the trailing blank line: "usage: prog [-h] ..." wrapped to the width.
std::string usageText(const std::string& prog, int columns) {
    const std::string prefix = "usage: ";
    const int width = formatterWidth(columns);
    std::vector<std::string> optParts, posParts;
    for (const auto& a : actions())
        (a.options.empty() ? posParts : optParts).push_back(usagePart(a));
    std::string usage = prog;
    for (const auto& p : optParts) usage += " " + p;
    for (const auto& p : posParts) usage += " " + p;
    // Everything stays on one line when "usage: " plus the whole text fits within the width.
    if (static_cast<int>(prefix.size() + usage.size()) <= width) return prefix + usage;

    // Packs parts into lines joined by single blanks, and starts a new line when the next part
    // would pass the width. lineLen counts one blank before each part, so it starts at the length
    // minus one. With `pre`, the first line's length counts the prefix instead of the indent. That
    // line's indent is then cut off, because the prefix is printed in its place.
    auto getLines = [&](const std::vector<std::string>& parts, const std::string& indent,
                        const std::string* pre) {
        std::vector<std::string> lines, line;
        long lineLen = static_cast<long>(pre ? pre->size() : indent.size()) - 1;
        auto flush = [&] {
            std::string l = indent;
            for (std::size_t i = 0; i < line.size(); ++i) l += (i ? " " : "") + line[i];
            lines.push_back(l);
            line.clear();
        };
        for (const auto& part : parts) {
            if (lineLen + 1 + static_cast<long>(part.size()) > width && !line.empty()) {
                flush();
                lineLen = static_cast<long>(indent.size()) - 1;
            }
            line.push_back(part);
            lineLen += static_cast<long>(part.size()) + 1;
        }
        if (!line.empty()) flush();
        if (pre && !lines.empty()) lines[0] = lines[0].substr(indent.size());
        return lines;
    };
    std::vector<std::string> lines;
    // If the program name takes at most three quarters of the width, the options continue beside
    // it and the positionals start lines of their own under the same indent. Otherwise the name
    // stands alone and everything else is indented by the width of "usage: ".
    if (static_cast<double>(prefix.size() + prog.size()) <= 0.75 * width) {
        std::string indent(prefix.size() + prog.size() + 1, ' ');
        std::vector<std::string> first = {prog};
        first.insert(first.end(), optParts.begin(), optParts.end());
        lines = getLines(first, indent, &prefix);
        auto more = getLines(posParts, indent, nullptr);
        lines.insert(lines.end(), more.begin(), more.end());
    } else {
        std::string indent(prefix.size(), ' ');
        std::vector<std::string> all = optParts;
        all.insert(all.end(), posParts.begin(), posParts.end());
        lines = getLines(all, indent, nullptr);
        // Options and positionals are split into separate groups only when together they need more
        // than one line.
        if (lines.size() > 1) {
            lines = getLines(optParts, indent, nullptr);
            auto more = getLines(posParts, indent, nullptr);
            lines.insert(lines.end(), more.begin(), more.end());
        }
        lines.insert(lines.begin(), prog);
    }
    std::string out = prefix;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// The help column starts two columns after the longest invocation plus its two-blank indent,
// capped at 24 (or at width-20, but never below 4). At width 78, "--edge_gap_size" with four
// metavars (71 characters) is far past the cap, so the column sits at 24 and help text wraps at
// 54.
std::string actionHelp(const Action& a, int width) {
    const int maxHelpPosition = std::min(24, std::max(width - 20, 4));
    std::size_t longest = 0;
    for (const auto& b : actions()) longest = std::max(longest, invocation(b).size() + 2);
    const int helpPosition = std::min(static_cast<int>(longest) + 2, maxHelpPosition);
    const int helpWidth = std::max(width - helpPosition, 11);
    const int actionWidth = helpPosition - 2 - 2;
    std::string header = invocation(a), out;
    int indentFirst;
    // A short header shares its line with the help, padded out to the column. "--feed FEED FEED"
    // (16) fits within 20. "--module_mn MODULE_MN MODULE_MN" does not fit, so its help starts on
    // the next line.
    if (static_cast<int>(header.size()) <= actionWidth) {
        out = "  " + header + std::string(actionWidth - header.size(), ' ') + "  ";
        indentFirst = 0;
    } else {
        out = "  " + header + "\n";
        indentFirst = helpPosition;
    }
    auto lines = wrap(a.help, static_cast<std::size_t>(helpWidth));
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += std::string(i ? helpPosition : indentFirst, ' ') + lines[i] + "\n";
    return out;
}

// Thrown while parsing. runCli then prints the usage and "prog: error: message", and returns 2.
struct UsageError {
    std::string message;
};

// One classified argument: an option string with its action (or none for an unknown option)
// and the text after it (after "=" where `sep`).
struct OptionTuple {
    // Index into actions(). The value -1 marks a dash argument that matches no action;
    // consumeOptional adds it to extras_.
    int action = -1;
    std::string optionString;
    std::optional<std::string> explicitArg;
    // Set only on an exact match before "=". flagRun then stops at once and refuses the text.
    bool sep = false;
};

// The text is decoded first, so digits that pyDecimalValue recognises count in any script, and
// undecodable bytes mean "not a number". "-5" and "-.5" pass; "-" and "-5." do not.
bool looksLikeNegativeNumber(const std::string& arg) {
    // ^-\d+$ or ^-\d*\.\d+$, with \d any decimal digit.
    std::u32string cps;
    try {
        cps = support::decodeUtf8(arg);
    } catch (const Error&) {
        return false;
    }
    if (cps.size() < 2 || cps[0] != U'-') return false;
    std::size_t i = 1, digits = 0;
    while (i < cps.size() && support::pyDecimalValue(cps[i]) >= 0) ++i, ++digits;
    if (i == cps.size()) return digits > 0;
    if (cps[i] != U'.') return false;
    ++i;
    std::size_t frac = 0;
    while (i < cps.size() && support::pyDecimalValue(cps[i]) >= 0) ++i, ++frac;
    return i == cps.size() && frac > 0;
}

// Returns nullopt when the argument is to be treated as a value. That covers text with no leading
// dash, a lone "-", a negative number, and text containing a blank. Otherwise it returns the
// matched option, with action -1 for an unknown one. An ambiguous abbreviation throws instead.
std::optional<OptionTuple> parseOptional(const std::string& arg) {
    const auto& acts = actions();
    if (arg.empty() || arg[0] != '-') return std::nullopt;
    auto exact = [&](const std::string& s) -> int {
        for (std::size_t i = 0; i < acts.size(); ++i)
            for (const auto& o : acts[i].options)
                if (o == s) return static_cast<int>(i);
        return -1;
    };
    if (int i = exact(arg); i >= 0) return OptionTuple{i, arg, std::nullopt};
    if (arg.size() == 1) return std::nullopt;
    // "--freq=3.5" matches exactly before the "=", so "3.5" becomes the explicit argument and sep
    // is set.
    if (auto eq = arg.find('='); eq != std::string::npos) {
        if (int i = exact(arg.substr(0, eq)); i >= 0)
            return OptionTuple{i, arg.substr(0, eq), arg.substr(eq + 1), true};
    }
    std::vector<OptionTuple> found;
    // Every option that starts with the text before "=" is a candidate. "--f" matches both --freq
    // and --feed, which is ambiguous; "--fr" gives --freq.
    if (arg[1] == '-') {
        std::string prefix = arg;
        std::optional<std::string> explicitArg;
        if (auto eq = arg.find('='); eq != std::string::npos) {
            prefix = arg.substr(0, eq);
            explicitArg = arg.substr(eq + 1);
        }
        for (std::size_t i = 0; i < acts.size(); ++i)
            for (const auto& o : acts[i].options)
                if (o.starts_with(prefix)) found.push_back({static_cast<int>(i), o, explicitArg});
    } else {
        // If the first two characters equal a short option, the remainder becomes that option's
        // text, so "-hx" becomes -h with "x". Options that begin with the whole argument are also
        // candidates.
        const std::string shortPrefix = arg.substr(0, 2), shortExplicit = arg.substr(2);
        for (std::size_t i = 0; i < acts.size(); ++i)
            for (const auto& o : acts[i].options) {
                if (o == shortPrefix)
                    found.push_back({static_cast<int>(i), o, shortExplicit});
                else if (o.starts_with(arg))
                    found.push_back({static_cast<int>(i), o, std::nullopt});
            }
    }
    if (found.size() > 1) {
        std::string matches;
        for (const auto& t : found) matches += (matches.empty() ? "" : ", ") + t.optionString;
        throw UsageError{"ambiguous option: " + arg + " could match " + matches};
    }
    if (found.size() == 1) return found.front();
    // With no candidate, text that looks like a negative number or contains a blank stays a value.
    // Any other dash text becomes an unknown option.
    if (looksLikeNegativeNumber(arg)) return std::nullopt;
    if (arg.find(' ') != std::string::npos) return std::nullopt;
    return OptionTuple{-1, arg, std::nullopt};
}

// Thrown as soon as a help flag is acted on. runCli prints the full help and returns 0, and the
// arguments after it are not acted on.
struct HelpRequested {};

class Parser {
public:
    Parser(std::vector<std::string> args, bool flagRunEndsAtUnknown)
        : args_(std::move(args)), flagRunEndsAtUnknown_(flagRunEndsAtUnknown) {}

    // Alternates between runs of values and options. The first run of values goes to the
    // positionals, values nobody takes become extras, and each option consumes its own values. All
    // stray arguments are collected into one "unrecognized arguments" error rather than failing at
    // the first one.
    CliOptions parse() {
        classify();
        std::size_t start = 0;
        // With no options, maxOption is -1, so the loop is skipped and only the trailing
        // positionals are matched.
        const long maxOption = options_.empty() ? -1 : static_cast<long>(options_.rbegin()->first);
        while (static_cast<long>(start) <= maxOption) {
            // lower_bound finds a key here, because start never passes the last option's index
            // inside the loop.
            std::size_t next = options_.lower_bound(start)->first;
            if (start != next) {
                std::size_t end = consumePositionals(start);
                // When the positionals took something, the loop checks again from where they
                // stopped.
                if (end > start) {
                    start = end;
                    continue;
                }
                start = end;
            }
            // Values the positionals did not take, up to the next option, become extras.
            if (!options_.count(start)) {
                for (std::size_t i = start; i < next; ++i) extras_.push_back(args_[i]);
                start = next;
            }
            start = consumeOptional(start);
        }
        // This matches any trailing values. Once the positionals are settled, it returns start
        // unchanged. For example, "a --freq 3 b" sets input_csv to "a" and leaves "b"
        // unrecognized.
        std::size_t stop = consumePositionals(start);
        for (std::size_t i = stop; i < args_.size(); ++i) extras_.push_back(args_[i]);
        if (!extras_.empty()) {
            // Joined by single blanks, empty arguments included.
            std::string joined;
            for (std::size_t i = 0; i < extras_.size(); ++i) joined += (i ? " " : "") + extras_[i];
            throw UsageError{"unrecognized arguments: " + joined};
        }
        return opts_;
    }

private:
    // The letters after a single-dash flag (-h, the one there is): help when they are more of
    // it (or, where a run ends at an unknown letter, when one comes before a dash or a "="); a
    // return leaves in `rest` the text the flag refuses.
    void flagRun(std::string& rest, bool sep) const {
        // In this mode all leading "h" letters are stripped. Only a run made entirely of them
        // ("-hhh") means help; any other rest is refused.
        if (!flagRunEndsAtUnknown_) {
            if (rest.empty()) return;
            while (!rest.empty() && rest[0] == 'h') rest.erase(0, 1);
            if (rest.empty()) throw HelpRequested{};
            return;
        }
        // In this mode every "h" is another help flag, and any other letter also means help,
        // because the -h before it runs first. A leading "-", a separated value, or an empty rest
        // stops the run, and that text is refused.
        for (;;) {
            if (rest.empty() || sep || rest[0] == '-') return;
            if (rest[0] != 'h') throw HelpRequested{};  // the letter is set aside, -h runs first
            rest.erase(0, 1);
            if (rest.empty()) throw HelpRequested{};
            // In "-hh=v", the text after "=" is marked as separated, so the next pass refuses "v".
            if (rest[0] == '=') {
                sep = true;
                rest.erase(0, 1);
            }
        }
    }

    std::vector<std::string> args_;
    bool flagRunEndsAtUnknown_;
    std::string pattern_;  // 'O' option, 'A' argument, '-' the "--" separator
    // Keyed by argument index and kept in order, so parse can find the next option with
    // lower_bound.
    std::map<std::size_t, OptionTuple> options_;
    std::vector<std::string> extras_;
    // Cleared by the first consumePositionals call; any later call takes nothing.
    bool positionalsLeft_ = true;
    CliOptions opts_;

    // Everything after the first "--" counts as a value, even with a leading dash. Because
    // parseOptional runs here before any option is acted on, an ambiguous abbreviation is reported
    // even when a -h comes earlier.
    void classify() {
        bool afterSeparator = false;
        for (std::size_t i = 0; i < args_.size(); ++i) {
            if (afterSeparator) {
                pattern_ += 'A';
            } else if (args_[i] == "--") {
                pattern_ += '-';
                afterSeparator = true;
            } else if (auto t = parseOptional(args_[i])) {
                options_[i] = *t;
                pattern_ += 'O';
            } else {
                pattern_ += 'A';
            }
        }
    }

    // Both positionals take at most one argument each, so they are matched (greedily, "--"
    // marks included) the first time arguments stand before an option or at the end.
    std::size_t consumePositionals(std::size_t start) {
        if (!positionalsLeft_) return start;
        positionalsLeft_ = false;
        std::size_t i = start;
        for (std::size_t which : {kInputAction, kOutputAction}) {
            std::vector<std::string> values;
            auto takeSeparators = [&] {
                while (i < pattern_.size() && pattern_[i] == '-') values.push_back(args_[i++]);
            };
            takeSeparators();
            // Each positional takes the "--" marks around at most one value. For example, "-- a b"
            // gives input_csv "a" and output_csv "b".
            if (i < pattern_.size() && pattern_[i] == 'A') values.push_back(args_[i++]);
            takeSeparators();
            // The first "--" among the values is dropped.
            if (auto it = std::find(values.begin(), values.end(), "--"); it != values.end())
                values.erase(it);
            std::optional<std::string> value;
            // A positional with nothing, or with a single "--" only, gets no value. With "-- --",
            // the second mark itself becomes the value.
            if (!values.empty()) value = values.front();
            (which == kInputAction ? opts_.inputCsv : opts_.outputCsv) = value;
        }
        return i;
    }

    static double toFloat(const Action& a, const std::string& s) {
        auto v = support::pyFloat(s);
        if (!v)
            throw UsageError{"argument " + displayName(a) +
                             ": invalid float value: " + support::strRepr(s)};
        return *v;
    }
    // Reads the text in base 10, at any size. A big value is checked later by toCount or toAngle.
    static Value toInt(const Action& a, const std::string& s) {
        auto v = support::pyInt(s, 10);
        if (!v)
            throw UsageError{"argument " + displayName(a) +
                             ": invalid int value: " + support::strRepr(s)};
        return *v;
    }

    // The values arrive already counted to a.nargs. Every remaining dest (inc, ref, module_mn)
    // takes two integers.
    void takeAction(int index, const std::vector<std::string>& values) {
        const Action& a = actions()[index];
        if (a.isHelp) throw HelpRequested{};
        if (a.dest == "convert") {
            opts_.convert = true;
        } else if (a.dest == "freq") {
            opts_.freqGHz = toFloat(a, values[0]);
        } else if (a.dest == "feed") {
            for (int i = 0; i < 2; ++i) opts_.feed[i] = toFloat(a, values[i]);
        } else if (a.dest == "edge_gap_size") {
            for (int i = 0; i < 4; ++i) opts_.edgeGap[i] = toFloat(a, values[i]);
        } else {
            Value* target = a.dest == "inc"   ? opts_.inc
                            : a.dest == "ref" ? opts_.ref
                                              : opts_.moduleMn;
            // Both values are converted before either is stored.
            Value parsed[2] = {toInt(a, values[0]), toInt(a, values[1])};
            target[0] = parsed[0];
            target[1] = parsed[1];
        }
    }

    std::size_t consumeOptional(std::size_t start) {
        OptionTuple t = options_.at(start);
        // An unknown option is kept for the final error, and parsing continues after it.
        if (t.action < 0) {
            extras_.push_back(args_[start]);
            return start + 1;
        }
        const Action& a = actions()[t.action];
        const std::string name = displayName(a);
        auto expected = [&]() -> UsageError {
            if (a.nargs == 1) return {"argument " + name + ": expected one argument"};
            return {"argument " + name + ": expected " + std::to_string(a.nargs) + " arguments"};
        };
        // When text is attached ("--freq=28" or "-hx"), only one-value options accept it. Flags
        // refuse it, and options with several values report the count they expect.
        if (t.explicitArg) {
            if (a.nargs == 0) {
                // A single-dash flag may be followed by more flags in the same argument.
                std::string rest = *t.explicitArg;
                // Only single-dash spellings go through flagRun, which may turn the argument into
                // a help request.
                if (t.optionString[1] != '-') flagRun(rest, t.sep);
                throw UsageError{"argument " + name + ": ignored explicit argument " +
                                 support::strRepr(rest)};
            }
            if (a.nargs != 1) throw expected();
            takeAction(t.action, {*t.explicitArg});
            return start + 1;
        }
        std::vector<std::string> values;
        std::size_t i = start + 1;
        for (int k = 0; k < a.nargs; ++k, ++i) {
            // The values must be plain arguments right after the option. Another option, a "--"
            // mark or the end of the list gives "expected N arguments", as in "--feed 1 --freq 2".
            if (i >= pattern_.size() || pattern_[i] != 'A') throw expected();
            values.push_back(args_[i]);
        }
        takeAction(t.action, values);
        return i;
    }
};

// The last line of the report the scripting side gives for an uncaught failure.
std::string failureReport(const Error& e) {
    static const std::map<PyErrorKind, const char*> names = {
        {PyErrorKind::Exception, "Error"},
        {PyErrorKind::ValueError, "ValueError"},
        {PyErrorKind::TypeError, "TypeError"},
        {PyErrorKind::KeyError, "KeyError"},
        {PyErrorKind::IndexError, "IndexError"},
        {PyErrorKind::OverflowError, "OverflowError"},
        {PyErrorKind::ZeroDivisionError, "ZeroDivisionError"},
        {PyErrorKind::OSError, "OSError"},
        {PyErrorKind::UnicodeDecodeError, "UnicodeDecodeError"},
        {PyErrorKind::UnicodeEncodeError, "UnicodeEncodeError"},
        {PyErrorKind::CsvError, "_csv.Error"},
    };
    std::string name = "Error";
    // Kinds missing from the table keep the generic name "Error".
    if (auto it = names.find(e.kind()); it != names.end()) name = it->second;
    // OS errors are renamed by errno, so ENOENT reports "FileNotFoundError: ...".
    if (const auto* os = dynamic_cast<const OSError*>(&e)) {
        static const std::map<int, const char*> byErrno = {
            {ENOENT, "FileNotFoundError"},   {EACCES, "PermissionError"},
            {EPERM, "PermissionError"},      {EISDIR, "IsADirectoryError"},
            {ENOTDIR, "NotADirectoryError"}, {EEXIST, "FileExistsError"},
        };
        if (auto it = byErrno.find(os->errnum()); it != byErrno.end()) name = it->second;
    }
    return name + ": " + e.text();
}

// An infinite result is reported as OverflowError.
double toAngle(const Value& v) {
    double d = v.asFloat();
    if (std::isinf(d)) throw OverflowError("int too large to convert to float");
    return d;
}

// A count of BigInt kind throws bad_alloc, which runCli reports as "MemoryError".
std::int64_t toCount(const Value& v) {
    if (v.kind() == support::Kind::BigInt) throw std::bad_alloc();
    return v.asInt();
}

}  // namespace

PatternConfig cliPatternConfig(const CliOptions& o) {
    PatternConfig cfg;
    // --freq 3.5 gives 3.5e9 Hz. The comparison on the next line is exact, so 3.5000001 takes the
    // 32 x 32 preset.
    cfg.freqHz = o.freqGHz * 1000000000.0;
    // The presets in millimetres, the unit the calculation reads the spacing in.
    const bool lowBand = o.freqGHz == 3.5;
    cfg.dx = cfg.dy = lowBand ? 27.0 : 5.4;
    cfg.rows = cfg.cols = lowBand ? 10 : 32;
    cfg.gapL = o.edgeGap[0];
    cfg.gapR = o.edgeGap[1];
    cfg.gapU = o.edgeGap[2];
    cfg.gapD = o.edgeGap[3];
    cfg.across = toCount(o.moduleMn[0]);
    cfg.down = toCount(o.moduleMn[1]);
    // feed[0] goes with the incident angles and feed[1] with the reflection angles.
    cfg.incident = {o.feed[0], toAngle(o.inc[0]), toAngle(o.inc[1])};
    cfg.reflection = {o.feed[1], toAngle(o.ref[0]), toAngle(o.ref[1])};
    return cfg;
}

namespace {

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The usage goes first and then the error line, both on the error stream. Status 2 marks a usage
// error.
int usageFailure(CliHost& host, const std::string& prog, const std::string& message) {
    host.err(usageText(prog, host.terminalColumns()) + "\n");
    host.err(prog + ": error: " + message + "\n");
    return 2;
}

// Writes the chosen angles first, such as "(0, 0) -> (0, 0) with 1x1 modules". It then runs the
// vector calculation when the optional libraries load and the plain one otherwise. Last, it writes
// a line with end - start in seconds.
int computeRun(const CliOptions& o, CliHost& host) {
    const double start = wallSeconds();
    auto pair = [](const Value* v) {
        return "(" + support::str(v[0]) + ", " + support::str(v[1]) + ")";
    };
    host.out(pair(o.inc) + " -> " + pair(o.ref) + " with " + support::str(o.moduleMn[0]) + "x" +
             support::str(o.moduleMn[1]) + " modules\n");
    const bool vector = host.loadVectorLibraries();
    if (!vector) host.out("Not install numpy -> use ori python package\n");
    PatternConfig cfg = cliPatternConfig(o);
    computeBits(cfg, vector ? CalcPath::Vector : CalcPath::Plain);
    const double end = wallSeconds();
    host.out(
        "\xE7\xA8\x8B\xE5\xBC\x8F\xE5\x9F\xB7\xE8\xA1\x8C\xE6\x99\x82\xE9\x96\x93\xEF\xBC\x9A " +
        support::floatRepr(end - start) + " \xE7\xA7\x92\n");
    return 0;
}

}  // namespace

std::string cliUsage(const std::string& prog, int columns) {
    return usageText(prog, columns) + "\n";
}

// The help column is computed over all actions, so the "options:" and "convert:" groups line up.
std::string cliHelp(const std::string& prog, int columns) {
    const int width = formatterWidth(columns);
    std::string out = usageText(prog, columns) + "\n\noptions:\n";
    const auto& acts = actions();
    for (std::size_t i = 0; i < kFirstConvertAction; ++i) out += actionHelp(acts[i], width);
    out += "\nconvert:\n";
    for (std::size_t i = kFirstConvertAction; i < acts.size(); ++i)
        out += actionHelp(acts[i], width);
    return out;
}

// A usage error returns 2 and help returns 0, before any work is done. After that comes the
// conversion or the computation. An Error or bad_alloc during them prints one report line and
// returns 1.
int runCli(const std::vector<std::string>& args, CliHost& host) {
    // With an empty list, the name falls back to "surfacemath" and the parser sees no arguments.
    const std::string prog = args.empty() ? "surfacemath" : args.front();
    try {
        CliOptions opts;
        try {
            opts =
                Parser(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                       host.flagRunEndsAtUnknown())
                    .parse();
        } catch (const HelpRequested&) {
            host.out(cliHelp(prog, host.terminalColumns()));
            return 0;
        } catch (const UsageError& e) {
            return usageFailure(host, prog, e.message);
        }
        if (opts.convert) {
            // An empty path counts as missing, just like an absent positional.
            if (!opts.inputCsv || opts.inputCsv->empty() || !opts.outputCsv ||
                opts.outputCsv->empty())
                return usageFailure(host, prog, "--convert requires both input_csv and output_csv");
            // Each path goes through the host's filesystemPath before being decoded into a
            // file-system path.
            convertCsv(support::pathFromUtf8(host.filesystemPath(*opts.inputCsv)),
                       support::pathFromUtf8(host.filesystemPath(*opts.outputCsv)));
            host.out("CSV conversion completed. Output saved to " + *opts.outputCsv + "\n");
            return 0;
        }
        return computeRun(opts, host);
    } catch (const Error& e) {
        host.err(failureReport(e) + "\n");
    } catch (const std::bad_alloc&) {
        host.err("MemoryError\n");
    }
    return 1;
}

}  // namespace quelvor::surfacemath
