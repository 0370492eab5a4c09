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
// (0: none; the authority then begins where the text does, after its blanks).
struct AuthorityStart {
    std::size_t at;
    std::size_t schemeChars;
};

AuthorityStart authorityStart(std::string_view url) {
    std::size_t at = 0;
    while (at < url.size() && isBlankOrControl(static_cast<unsigned char>(url[at]))) ++at;
    const AuthorityStart none{at, 0};
    std::size_t schemeChars = 0;
    for (; at < url.size(); ++at) {
        const auto c = static_cast<unsigned char>(url[at]);
        if (isDropped(url[at])) continue;
        if (!(schemeChars == 0 ? isAsciiLetter(c) : isSchemeByte(c))) break;
        ++schemeChars;
    }
    if (schemeChars == 0 || at == url.size() || url[at] != ':') return none;
    std::size_t slashes = 0;
    for (++at; at < url.size() && (url[at] == '/' || isDropped(url[at])); ++at)
        slashes += url[at] == '/';
    return slashes ? AuthorityStart{at, schemeChars} : none;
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
    const std::size_t at = url.rfind('@', end);
    if (at != std::string_view::npos && at >= start) {
        out += "***";
        out.append(url.substr(at, end - at));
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

}  // namespace quelvor::support
