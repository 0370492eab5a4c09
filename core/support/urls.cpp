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

}  // namespace

std::string redactUrl(std::string_view url) {
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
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
