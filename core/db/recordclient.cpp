#include "db/recordclient.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "support/clock.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/platform.h"
#include "support/pytext.h"

#ifndef QUELVOR_DB_DEFAULT_URL
#define QUELVOR_DB_DEFAULT_URL "http://192.168.100.10:5000/api/db"
#endif

namespace quelvor::db {

namespace {

// A limit from the environment: a positive number, else the default.
double envNumber(const char* name, double fallback) {
    const std::optional<std::string> value = support::environmentVariable(name);
    if (!value || value->empty()) return fallback;
    const char* text = value->c_str();
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    return end && *end == '\0' && v > 0 && std::isfinite(v) ? v : fallback;
}

// The outcome of a request as the failure's text, in the words of the HTTP library the
// callers know ("Read timed out. (read timeout=10)").
std::string failureText(const io::HttpOutcome& out, const DBQueryer::Limits& limits) {
    switch (out.end) {
        case io::HttpEnd::Done:
            break;
        case io::HttpEnd::Stalled:
            return "Read timed out. (read timeout=" +
                   support::str(Value(DBQueryer::kTimeoutSeconds)) + ")";
        case io::HttpEnd::TimedOut:
            return out.error.empty() ? "Request took longer than its deadline of " +
                                           support::str(Value(limits.deadlineSeconds)) + " s"
                                     : redactUrl(out.error);
        case io::HttpEnd::TooLarge:
            return "Reply body larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
        case io::HttpEnd::Failed:
        case io::HttpEnd::SinkFailed:
            return redactUrl(out.error);
    }
    return {};
}

}  // namespace

std::string defaultBaseUrl() {
    return QUELVOR_DB_DEFAULT_URL;
}

std::string baseUrl() {
    return support::environmentVariable("MONGO_DB_API_URL").value_or(defaultBaseUrl());
}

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

std::string urlSegment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // A segment of dots alone would be taken as "this folder" or "the folder above".
    const bool dots =
        !text.empty() && text.size() <= 2 && text.find_first_not_of('.') == std::string_view::npos;
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved && !dots) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

DBQueryer::DBQueryer(const std::string& tableName)
    : url_(baseUrl() + "/" + urlSegment(tableName) + "/table/"), limits_(limitsNow()) {}

std::string DBQueryer::printedLine(std::string_view moduleName) const {
    return std::string(moduleName) + " - URL: " + redactUrl(url_);
}

DBQueryer::Limits DBQueryer::limitsNow() {
    Limits l;
    l.deadlineSeconds = envNumber("QUELVOR_DB_DEADLINE", kDefaultDeadlineSeconds);
    // Positive and finite; a figure beyond the size type means no practical cap.
    const double maxBody =
        envNumber("QUELVOR_DB_MAX_BODY_BYTES", static_cast<double>(kDefaultMaxBodyBytes));
    l.maxBodyBytes =
        maxBody < 0x1p63 ? static_cast<std::size_t>(maxBody) : static_cast<std::size_t>(INT64_MAX);
    return l;
}

template <class Body>
io::HttpOutcome DBQueryer::post(const std::string& url, const std::string& body, Body& sink) const {
    io::HttpRequest request(url);
    request.postJson(body);
    io::HttpLimits limits;
    const double wait = support::Clock::scaled(kTimeoutSeconds);
    limits.connectSeconds = wait;
    limits.idleSeconds = wait;
    limits.totalSeconds = support::Clock::scaled(limits_.deadlineSeconds);
    limits.maxBodyBytes = limits_.maxBodyBytes;
    return request.perform(limits, sink);
}

template <class Decode>
std::optional<std::string> DBQueryer::query(const Value& payload, const std::string& queryCmd,
                                            Decode decode) const {
    try {
        const std::string body = support::jsonDumps(payload);
        io::BodyBuffer reply(limits_.maxBodyBytes);
        io::HttpOutcome out = post(url_ + urlSegment(queryCmd), body, reply);
        if (!out.ok()) return failureText(out, limits_);
        decode(reply.view());
        return std::nullopt;
    } catch (const Error& e) {
        return e.text();
    } catch (const std::exception& e) {
        return scriptText(e);
    }
}

Value DBQueryer::queryDB(const Value& payload, const std::string& queryCmd) const {
    Value decoded;
    if (std::optional<std::string> failure =
            query(payload, queryCmd,
                  [&decoded](std::string_view body) { decoded = support::jsonLoads(body); }))
        return Value(std::move(*failure));
    return decoded;
}

std::optional<std::string> DBQueryer::queryDB(const Value& payload, const std::string& queryCmd,
                                              support::JsonBuilder& reply) const {
    return query(payload, queryCmd,
                 [&reply](std::string_view body) { support::jsonRead(body, reply); });
}

void DBQueryer::uploadDB(const Value& payload) const {
    const std::string body = support::jsonDumps(payload);
    // The reply is not read: its body is passed over, within the same limits.
    const io::HttpRequest::Sink passOver = [](std::string_view) { return true; };
    io::HttpOutcome out = post(url_ + "setData", body, passOver);
    if (out.end == io::HttpEnd::Stalled || out.end == io::HttpEnd::TimedOut)
        throw TimeoutError(failureText(out, limits_));
    if (!out.ok()) throw OSError(0, failureText(out, limits_));
}

}  // namespace quelvor::db
