// URLs as the library shows them: every message, printed line and log record that holds a URL
// (the table database's address, a firmware image's address) takes it through redactUrl, so a
// user name, a password or a token in it never reaches the output or a log file.
#pragma once

#include <string>
#include <string_view>

namespace quelvor::support {

// The URL as it may be printed and logged: its user information (name and password) and every
// value of its query and fragment replaced by "***" ("?api_key=***"), the rest as it is. The
// authority ends at the first "/", "?" or "#" after "scheme://" (as a client reads it), so an
// IPv6 host in brackets, a port and percent-encoded characters stay as written; a text without
// "://" is read from its start the same way.
std::string redactUrl(std::string_view url);

}  // namespace quelvor::support
