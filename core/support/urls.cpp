// The shown form of a URL (see urls.h): its authority found as the HTTP library finds it.
#include "support/urls.h"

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

// The at-signs that end user information: "@", the same written percent-encoded ("%40", a
// separator a reader decoding the text takes for "@"), and the full-width and small forms that a
// reader folding compatibility forms (NFKC) takes for it.
constexpr std::string_view kAtSigns[] = {"@", "%40", "\xEF\xBC\xA0", "\xEF\xB9\xAB"};

// The bytes of the at-sign that begins at text[at]; 0 when none does.
std::size_t atSignAt(std::string_view text, std::size_t at) {
    if (text[at] == '@') return 1;
    if (text[at] != '%' && text[at] != '\xEF') return 0;
    const std::string_view rest = text.substr(at);
    for (std::string_view sign : kAtSigns)
        if (rest.starts_with(sign)) return sign.size();
    return 0;
}

struct AtSign {
    std::size_t at;   // npos: none
    std::size_t len;  // its bytes; 0: none
};

// The last at-sign that lies whole in text[from, to).
AtSign lastAtSign(std::string_view text, std::size_t from, std::size_t to) {
    const std::string_view part = text.substr(0, to);
    for (std::size_t i = to; i > from;) {
        --i;
        if (const std::size_t len = atSignAt(part, i)) return {i, len};
    }
    return {std::string_view::npos, 0};
}

// The characters of a host name the HTTP library reads: unreserved, sub-delimiters, percent
// escapes, and non-ASCII (an international name).
constexpr bool isHostByte(unsigned char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::string_view("-._~%!$&'()*+,;=").find(static_cast<char>(c)) !=
               std::string_view::npos;
}

// True when text reads as a host and port: a name, or an address in brackets, then ":" and
// digits or nothing. A password that holds a "/", "?", "#" or a blank ends the authority as the
// HTTP library finds it inside the user information, which then reads as none ("user:pa",
// "user:pa ss:"): the library refuses the URL.
bool readsAsHost(std::string_view text) {
    std::size_t i = 0;
    if (text.starts_with('[')) {
        for (i = 1; i < text.size() && text[i] != ']'; ++i)
            if (text[i] != ':' && !isHostByte(static_cast<unsigned char>(text[i]))) return false;
        if (i == text.size()) return false;
        ++i;
    } else {
        while (i < text.size() && isHostByte(static_cast<unsigned char>(text[i]))) ++i;
    }
    if (i == text.size()) return true;
    if (text[i] != ':') return false;
    for (++i; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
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

// True when the quote at text[at] may close a quoted text: no letter or digit follows it.
bool mayCloseQuote(std::string_view text, std::size_t at) {
    if (at + 1 == text.size()) return true;
    const auto next = static_cast<unsigned char>(text[at + 1]);
    return !isAsciiLetter(next) && !(next >= '0' && next <= '9');
}

// True when a URL written with a scheme begins at text[at]: a letter, more scheme characters
// (two at least), ":" and "/". Reads only the scheme's characters and the two after them.
bool schemeWordAt(std::string_view text, std::size_t at) {
    if (!isAsciiLetter(static_cast<unsigned char>(text[at]))) return false;
    std::size_t i = at + 1;
    while (i < text.size() && isSchemeByte(static_cast<unsigned char>(text[i]))) ++i;
    return i - at >= 2 && i + 1 < text.size() && text[i] == ':' && text[i + 1] == '/';
}

}  // namespace

bool namesUrlScheme(std::string_view text) {
    return authorityStart(text).schemeChars >= 2;
}

std::string redactUrl(std::string_view url) {
    const std::size_t start = authorityStart(url).at;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    // The user information (name and password) of the authority: all before its last at-sign,
    // or, where what stands after that (or the whole authority) reads as no host, all before
    // the text's last at-sign, the "/", "?", "#" or blanks of its password with it.
    AtSign at = lastAtSign(url, start, end);
    const std::size_t host = at.len ? at.at + at.len : start;
    if (!readsAsHost(url.substr(host, end - host))) {
        const AtSign later = lastAtSign(url, end, url.size());
        if (later.len) at = later;
    }
    std::string out(url.substr(0, start));
    if (at.len) {
        out += "***";
        end = url.find_first_of("/?#", at.at + at.len);
        if (end == std::string_view::npos) end = url.size();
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
    // The URL that the at-signs met belong to, one pass over the text. Its authority's start is
    // found once, at its first at-sign; a URL that begins later takes over only once this one
    // has met an at-sign and then ended (its closing quote, the blank after it), so that no
    // quote, blank or scheme in a password starts a URL of its own.
    enum class Kind { TextStart, Quoted, Bare };
    struct Url {
        Kind kind = Kind::TextStart;
        std::size_t from = 0;  // where its text begins (after its opening quote)
        char quote = 0;
        std::size_t authority = std::string_view::npos;  // npos: not looked for yet
        bool metAtSign = false;
        bool hiding = false;  // out ends with its "***", the text up to copied hidden
        bool ended = false;
    };
    std::string out;
    std::size_t copied = 0;  // text before this is in out
    Url url;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (const std::size_t len = atSignAt(text, i)) {
            if (url.authority == std::string_view::npos)
                url.authority = url.from + authorityStart(text.substr(url.from, i - url.from)).at;
            if (url.authority < i) {
                if (!url.hiding) {
                    out.append(text.substr(copied, url.authority - copied));
                    out += "***";
                    url.hiding = true;
                }
                copied = i;
            }
            url.metAtSign = true;
            i += len - 1;
            continue;
        }
        if (url.kind != Kind::TextStart && !url.ended) {
            if (url.metAtSign &&
                (url.kind == Kind::Quoted ? c == url.quote && mayCloseQuote(text, i)
                                          : isBlankOrControl(static_cast<unsigned char>(c))))
                url.ended = true;
            continue;
        }
        if (!opensWord(text, i)) continue;
        if (isQuote(c)) {
            url = Url{Kind::Quoted, i + 1, c};
        } else if (schemeWordAt(text, i)) {
            url = Url{Kind::Bare, i};
        }
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace quelvor::support
