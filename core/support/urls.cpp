// The shown form of a URL (see urls.h): its authority found as the HTTP library finds it.
#include "support/urls.h"

#include <iterator>

namespace quelvor::support {

namespace {

// The items of a query or fragment ("a=1&b=2") with every value hidden: "a=***&b=***"; an item
// without "=" may be a token itself and is hidden whole.
std::string hiddenValues(std::string_view items) {
    std::string out;
    out.reserve(items.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t amp = items.find('&', from);
        const std::string_view item =
            items.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq != std::string_view::npos) out.append(item.substr(0, eq + 1));
            out += "***";
        }
        if (amp == std::string_view::npos) break;
        out += '&';
        from = amp + 1;
    }
    return out;
}

constexpr bool isBlankOrControl(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

// Tabs and line breaks, which a URL reader drops wherever they stand.
constexpr bool isDropped(char c) {
    return c == '\t' || c == '\r' || c == '\n';
}

constexpr bool isAsciiLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool isSchemeByte(unsigned char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where the authority of text begins, and the number of characters of the scheme before it
// (0: none; the authority then begins where the text does, after its blanks and after two or
// more slashes there).
struct AuthorityStart {
    std::size_t at;
    std::size_t schemeChars;
};

AuthorityStart authorityStart(std::string_view url) {
    std::size_t at = 0;
    while (at < url.size() && isBlankOrControl(static_cast<unsigned char>(url[at]))) ++at;
    std::size_t leadingSlashes = 0;
    while (at + leadingSlashes < url.size() && url[at + leadingSlashes] == '/') ++leadingSlashes;
    const AuthorityStart none{leadingSlashes >= 2 ? at + leadingSlashes : at, 0};
    std::size_t schemeChars = 0;
    for (; at < url.size(); ++at) {
        const auto c = static_cast<unsigned char>(url[at]);
        if (isDropped(url[at])) continue;
        if (!(schemeChars == 0 ? isAsciiLetter(c) : isSchemeByte(c))) break;
        ++schemeChars;
    }
    if (schemeChars == 0 || at == url.size() || url[at] != ':') return none;
    // The slashes after the ":", with the blanks among them of a text written "http: //".
    std::size_t slashes = 0;
    std::size_t end = at + 1;
    for (std::size_t i = end; i < url.size(); ++i) {
        if (url[i] == '/') {
            ++slashes;
            end = i + 1;
        } else if (!isBlankOrControl(static_cast<unsigned char>(url[i]))) {
            break;
        } else if (isDropped(url[i]) && slashes) {
            end = i + 1;
        }
    }
    return slashes ? AuthorityStart{end, schemeChars} : none;
}

// The at-signs that end user information: "@", and the full-width and small forms that a reader
// folding compatibility forms (NFKC) takes for it.
constexpr std::string_view kAtSigns[] = {"@", "\xEF\xBC\xA0", "\xEF\xB9\xAB"};

struct AtSign {
    std::size_t at;   // npos: none
    std::size_t len;  // its bytes
};

// The at-signs of a text from its start on, in order: each form is looked for again only once
// the walk has passed where it was last found, so a walk over the whole text reads it once per
// form.
class AtSignWalk {
public:
    explicit AtSignWalk(std::string_view text) : text_(text) {
        for (std::size_t k = 0; k < std::size(kAtSigns); ++k) next_[k] = text_.find(kAtSigns[k]);
    }
    // The first at-sign at or after from.
    AtSign firstFrom(std::size_t from) {
        AtSign first{std::string_view::npos, 0};
        for (std::size_t k = 0; k < std::size(kAtSigns); ++k) {
            if (next_[k] < from) next_[k] = text_.find(kAtSigns[k], from);
            if (next_[k] < first.at) first = {next_[k], kAtSigns[k].size()};
        }
        return first;
    }

private:
    std::string_view text_;
    std::size_t next_[std::size(kAtSigns)];
};

// The last at-sign in text[from, to).
AtSign lastAtSign(std::string_view text, std::size_t from, std::size_t to) {
    AtSign last{std::string_view::npos, 0};
    const std::string_view part = text.substr(0, to);
    for (std::string_view sign : kAtSigns) {
        const std::size_t at = part.rfind(sign);
        if (at != std::string_view::npos && at >= from &&
            (last.at == std::string_view::npos || at > last.at))
            last = {at, sign.size()};
    }
    return last;
}

constexpr bool isQuote(char c) {
    return c == '\'' || c == '"' || c == '`';
}

// True where a URL quoted or named in a message may begin: the text's start, or after a blank
// or an opening bracket.
constexpr bool opensWord(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    const char before = text[at - 1];
    return isBlankOrControl(static_cast<unsigned char>(before)) || before == '(' || before == '[' ||
           before == '{' || before == '<';
}

}  // namespace

bool namesUrlScheme(std::string_view text) {
    return authorityStart(text).schemeChars >= 2;
}

std::string redactUrl(std::string_view url) {
    const std::size_t start = authorityStart(url).at;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::string out(url.substr(0, start));
    // The user information (name and password) of the authority.
    const AtSign at = lastAtSign(url, start, end);
    if (at.at != std::string_view::npos) {
        out += "***";
        out.append(url.substr(at.at, end - at.at));
    } else {
        out.append(url.substr(start, end - start));
    }
    // The path as it is, then the values of the query and of the fragment.
    const std::size_t query = url.find_first_of("?#", end);
    out.append(url.substr(end, query == std::string_view::npos ? url.size() - end : query - end));
    if (query == std::string_view::npos) return out;
    std::size_t hash = url[query] == '#' ? query : url.find('#', query);
    if (hash == std::string_view::npos) hash = url.size();
    if (hash > query) out += '?' + hiddenValues(url.substr(query + 1, hash - query - 1));
    if (hash < url.size()) out += '#' + hiddenValues(url.substr(hash + 1));
    return out;
}

std::string redactUrlsIn(std::string_view text) {
    std::string out;
    std::size_t copied = 0;  // text before this is in out
    bool hiding = false;     // out ends with the "***" of the URL that begins at urlBegin
    std::size_t urlBegin = 0;
    std::size_t scanned = 0;  // where the look for URL beginnings goes on
    AtSignWalk signs(text);
    for (AtSign sign = signs.firstFrom(0); sign.at != std::string_view::npos;
         sign = signs.firstFrom(sign.at + sign.len)) {
        // The last place before the at-sign where a URL may begin.
        std::size_t begin = urlBegin;
        for (; scanned < sign.at; ++scanned) {
            if (!opensWord(text, scanned)) continue;
            if (isQuote(text[scanned])) {
                begin = scanned + 1;
            } else if (isAsciiLetter(static_cast<unsigned char>(text[scanned])) &&
                       namesUrlScheme(text.substr(scanned, sign.at - scanned))) {
                begin = scanned;
            }
        }
        const std::size_t from = begin + authorityStart(text.substr(begin, sign.at - begin)).at;
        if (begin != urlBegin) {
            urlBegin = begin;
            hiding = false;
        }
        if (hiding) {
            // A later at-sign of the same URL: the user information reaches to it.
            copied = sign.at;
            continue;
        }
        if (from >= sign.at) continue;  // nothing before the at-sign
        out.append(text.substr(copied, from - copied));
        out += "***";
        copied = sign.at;
        hiding = true;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quelvor::support
