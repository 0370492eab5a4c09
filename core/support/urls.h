// URLs as the library shows them: every message, printed line and log record that holds a URL
// (the table database's address, a firmware image's address) takes it through redactUrl, and
// every text of the HTTP library (its errors, which may quote a proxy's URL) through
// redactUrlsIn, so a user name, a password or a token in it never reaches the output or a log
// file.
#pragma once

#include <string>
#include <string_view>

namespace quelvor::support {

// The URL as it may be printed and logged: its user information (name and password) and every
// value of its query and fragment replaced by "***" ("?api_key=***"), the rest as it is.
// The authority is found as the HTTP library (libcurl) finds it, in every form it sends:
// after a scheme, its ":" and one or more "/" ("http://", "http:/", "HTTP:///"); in any other
// text (no scheme, or a scheme not followed by "/", where the library puts one of its own in
// front) from the text's start, so a "://" further on (in the query, say) starts nothing.
// Blanks and control characters before the scheme, and tabs and line breaks within it, are
// passed over as a URL reader drops them (the HTTP library refuses such a text, but the
// failure still names it). In the texts the library refuses, the user information is hidden
// all the same: blanks between the scheme's ":" and its slashes ("http: //") are passed over
// with the slashes, and a text without a scheme that begins with two or more slashes
// ("//u:p@h") has its authority after them. The authority ends at the first "/", "?" or "#"
// after its start; its user information is all before its last at-sign: "@", or its
// full-width or small form ("\uFF20", "\uFE6B"), which a reader that folds such forms takes
// for "@". An IPv6 host in brackets, a port and percent-encoded characters stay as written.
std::string redactUrl(std::string_view url);

// text, a message that may quote URLs anywhere (the HTTP library's "Unsupported proxy syntax
// in 'http://u:p@h:99999'"), with the user information of each hidden as redactUrl hides it
// ("... in 'http://***@h:99999'"); the rest as it is. A URL begins at the text's start, after
// an opening quote (a quote at the start or after a blank or an opening bracket) or at a word
// that names a scheme; everything from its authority to an at-sign in it is user information,
// blanks, quotes and slashes included, so that a text the HTTP library refused as a URL (a
// blank or a stray quote in the password, "http: //", a full-width at-sign) shows none of it.
std::string redactUrlsIn(std::string_view text);

// True when text begins, as redactUrl reads it, with a scheme of two or more characters, ":"
// and "/": a text that is written as a URL, whatever it is then used as (a drive letter, "C:/",
// is no scheme).
bool namesUrlScheme(std::string_view text);

}  // namespace quelvor::support
