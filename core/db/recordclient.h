// DBQueryer: the HTTP client of one table of the table database. Each request is one POST of a
// JSON document to the table's base URL followed by a command word; the reply body is decoded
// as JSON. A query never throws: whatever goes wrong (no connection, time-out, a body that is
// not JSON) comes back as the failure's text, which callers tell apart from a reply by its type.
// The base address comes from the environment variable MONGO_DB_API_URL, else from a built-in
// default that is a build setting; the table name and the command word each go into the URL as
// one path segment (urlSegment). User names, passwords and query values inside a URL are never
// shown (support::redactUrl).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "io/http.h"
#include "support/json.h"
#include "support/value.h"

namespace quelvor::db {

using support::Value;

// The built-in base address used when MONGO_DB_API_URL is not set.
std::string defaultBaseUrl();
// The base address in force now: the variable's value (also when empty), else the default.
std::string baseUrl();
// text as one segment of a URL's path: every byte but the unreserved characters (letters,
// digits, "-", ".", "_", "~") percent-encoded, and a segment of only dots ("." or "..") encoded
// whole, so that no name becomes another path, a query or a fragment. A plain name is itself.
std::string urlSegment(std::string_view text);

class DBQueryer {
public:
    // Reads the base address and fixes the table's URL: base + "/" + tableName (as one path
    // segment) + "/table/".
    // Prints nothing: the caller prints the line with its module name (printedLine()).
    explicit DBQueryer(const std::string& tableName);

    const std::string& url() const { return url_; }
    // moduleName + " - URL: " + the URL without its secrets (support::redactUrl).
    std::string printedLine(std::string_view moduleName) const;

    // POST url + queryCmd (as one path segment) with the JSON body payload; the time-out (10 s,
    // scaled by the clock service) limits connecting and each wait for reply data, the deadline
    // the whole request, and a reply body beyond the cap is refused. Gives the decoded reply or the
    // failure's text. Ctrl-C ends the request at once (support::Interrupted).
    Value queryDB(const Value& payload, const std::string& queryCmd = "getData") const;
    // The same, the reply decoded into reply as it is read, so that a caller can make its own
    // objects with no Value of the whole reply in between: the body and what reply makes of it
    // are all the memory a reply takes. Gives the failure's text, or nothing when reply holds
    // the whole reply (after a failure it may hold a part).
    std::optional<std::string> queryDB(const Value& payload, const std::string& queryCmd,
                                       support::JsonBuilder& reply) const;
    // POST url + "setData" with the same limits; the reply is not read. Throws TimeoutError
    // when a limit ran out, OSError when the request failed otherwise.
    void uploadDB(const Value& payload) const;

    static constexpr double kTimeoutSeconds = 10.0;

    // The limits of every request, settings read from the environment when an object is made:
    //   QUELVOR_DB_DEADLINE        seconds for a whole request (default 60)
    //   QUELVOR_DB_MAX_BODY_BYTES  the largest reply body taken (default 256 MiB)
    // A reply read into a builder takes its body and what the builder makes of it; one read
    // into a Value takes more (a Value is 48 bytes, a zero in a Python list 8).
    static constexpr double kDefaultDeadlineSeconds = 60.0;
    static constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{256} << 20;
    struct Limits {
        double deadlineSeconds = kDefaultDeadlineSeconds;
        std::size_t maxBodyBytes = kDefaultMaxBodyBytes;
    };
    const Limits& limits() const { return limits_; }

private:
    static Limits limitsNow();
    // sink: an io::HttpRequest::Sink, or an io::BodyBuffer that keeps the body.
    template <class Body>
    io::HttpOutcome post(const std::string& url, const std::string& body, Body& sink) const;
    // A query whose reply body, once whole, goes to decode. Gives the failure's text, or nothing.
    template <class Decode>
    std::optional<std::string> query(const Value& payload, const std::string& queryCmd,
                                     Decode decode) const;

    std::string url_;
    Limits limits_;
};

}  // namespace quelvor::db
