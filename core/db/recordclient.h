// DBQueryer: the HTTP client of one table of the table database. Each request is one POST of a
// JSON document to the table's base URL followed by a command word; the reply body is decoded
// as JSON. A query never throws: whatever goes wrong (no connection, time-out, a body that is
// not JSON) comes back as the failure's text, which callers tell apart from a reply by its type.
// The base address comes from the environment variable MONGO_DB_API_URL, else from a built-in
// default that is a build setting; user names and passwords inside a URL are never shown.
#pragma once

#include <string>
#include <string_view>

#include "support/value.h"

namespace quelvor::db {

using support::Value;

// The built-in base address used when MONGO_DB_API_URL is not set.
std::string defaultBaseUrl();
// The base address in force now: the variable's value (also when empty), else the default.
std::string baseUrl();
// The URL with any user name and password replaced by "***", for printing and logging.
std::string redactUrl(std::string_view url);

class DBQueryer {
public:
    // Reads the base address and fixes the table's URL: base + "/" + tableName + "/table/".
    // Prints nothing: the caller prints the line with its module name (printedLine()).
    explicit DBQueryer(const std::string& tableName);

    const std::string& url() const { return url_; }
    // moduleName + " - URL: " + the URL without credentials.
    std::string printedLine(std::string_view moduleName) const;

    // POST url + queryCmd with the JSON body payload; the time-out (10 s, scaled by the clock
    // service) limits connecting and each wait for reply data. Gives the decoded reply or the
    // failure's text.
    Value queryDB(const Value& payload, const std::string& queryCmd = "getData") const;
    // POST url + "setData"; the reply is not read. Throws OSError when the request fails.
    void uploadDB(const Value& payload) const;

    static constexpr double kTimeoutSeconds = 10.0;

private:
    std::string url_;
};

}  // namespace quelvor::db
