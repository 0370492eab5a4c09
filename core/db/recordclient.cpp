/*
 * Sends each table request as one JSON POST and turns its outcome into either a decoded reply or
 * the failure's text. The constructor fixes the table's URL and reads the limits once. queryDB
 * builds a decoder and hands it to query, which serialises the payload, posts it through post and
 * passes the whole body to the decoder only when the transfer ended well. post applies the
 * object's limits and the clock-scaled time-out to every request, and failureText turns any other
 * ending into the text callers see. uploadDB shares post and failureText but throws instead of
 * giving text.
 */
#include "db/recordclient.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "support/clock.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/platform.h"
#include "support/pytext.h"
#include "support/urls.h"

#ifndef QUELVOR_DB_DEFAULT_URL
#define QUELVOR_DB_DEFAULT_URL "http://192.168.100.10:5000/api/db"
#endif

namespace quelvor::db {

using support::redactUrl;
using support::redactUrlsIn;

namespace {

// A limit from the environment: a positive number, else the default.
double envNumber(const char* name, double fallback) {
    // A variable that is unset, or set to the empty text, keeps the default.
    const std::optional<std::string> value = support::environmentVariable(name);
    if (!value || value->empty()) return fallback;
    const char* text = value->c_str();
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The whole text must be a positive, finite number: "30" gives 30, while "30s", "0", "-5",
    // "inf" and "nan" all give the fallback, because the check on end rejects anything strtod left
    // unread.
    return end && *end == '\0' && v > 0 && std::isfinite(v) ? v : fallback;
}

// The outcome of a request as the failure's text, in the words of the HTTP library the
// callers know ("Read timed out. (read timeout=10)").
std::string failureText(const io::HttpOutcome& out, const DBQueryer::Limits& limits) {
    switch (out.end) {
        case io::HttpEnd::Done:
            break;
        // A stall reports the plain 10-second figure, not the clock-scaled value that post
        // actually used.
        case io::HttpEnd::Stalled:
            return "Read timed out. (read timeout=" +
                   support::str(Value(DBQueryer::kTimeoutSeconds)) + ")";
        case io::HttpEnd::TimedOut:
            // With no error text from the transfer, the message names this object's deadline;
            // otherwise that error text is shown with the secrets of any URL in it removed.
            return out.error.empty() ? "Request took longer than its deadline of " +
                                           support::str(Value(limits.deadlineSeconds)) + " s"
                                     : redactUrlsIn(out.error);
        case io::HttpEnd::TooLarge:
            return "Reply body larger than " + std::to_string(limits.maxBodyBytes) + " bytes";
        case io::HttpEnd::Failed:
        case io::HttpEnd::SinkFailed:
            return redactUrlsIn(out.error);
    }
    // Done gives the empty text.
    return {};
}

}  // namespace

std::string defaultBaseUrl() {
    return QUELVOR_DB_DEFAULT_URL;
}

std::string baseUrl() {
    return support::environmentVariable("MONGO_DB_API_URL").value_or(defaultBaseUrl());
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
            // Two uppercase hex digits per byte: a space (0x20) becomes "%20", and a byte 0xC3
            // becomes "%C3".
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
    // Values from 2^63 up would not fit the cast and are capped at INT64_MAX. A fraction is cut
    // off: 1000.7 gives 1000, and the default stays 268435456.
    l.maxBodyBytes =
        maxBody < 0x1p63 ? static_cast<std::size_t>(maxBody) : static_cast<std::size_t>(INT64_MAX);
    return l;
}

template <class Body>
io::HttpOutcome DBQueryer::post(const std::string& url, const std::string& body, Body& sink) const {
    io::HttpRequest request(url);
    request.postJson(body);
    io::HttpLimits limits;
    // The 10-second time-out bounds both connecting and each idle wait for data, while the
    // deadline bounds the whole request; both go through the clock service's scaling.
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
        // The buffer gets the same byte cap as the request.
        io::BodyBuffer reply(limits_.maxBodyBytes);
        io::HttpOutcome out = post(url_ + urlSegment(queryCmd), body, reply);
        // A failed transfer never reaches decode, so a partial body is never decoded.
        if (!out.ok()) return failureText(out, limits_);
        decode(reply.view());
        return std::nullopt;
    } catch (const Error& e) {
        return e.text();
    } catch (const std::exception& e) {
        // Any other standard exception, including one thrown by decode, also becomes text rather
        // than leaving the query.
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
    // Both time limits map to TimeoutError; every other failure, an oversized reply among them,
    // becomes OSError with error number 0.
    if (out.end == io::HttpEnd::Stalled || out.end == io::HttpEnd::TimedOut)
        throw TimeoutError(failureText(out, limits_));
    if (!out.ok()) throw OSError(0, failureText(out, limits_));
}

}  // namespace quelvor::db
