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
// after its start; its user information is all before its last at-sign: "@", "%40", or the
// full-width or small form ("\uFF20", "\uFE6B"), which a reader that decodes the text or folds
// such forms takes for "@". Where what follows that at-sign, or the whole authority when it
// has none, reads as no host and port ("u:pa" of "http://u:pa/ss@h/x"), a "/", "?", "#" or blank
// in the password ended it early and the library refuses the URL: the user information then
// runs to the text's last at-sign. A password that reads as a port ("u:1234/5678@h") is the
// host and port the library reaches, and is shown as such. An IPv6 host in brackets, a port and
// percent-encoded characters stay as written.
std::string redactUrl(std::string_view url);

// text, a message that may quote URLs anywhere (the HTTP library's "Unsupported proxy syntax
// in 'http://u:p@h:99999'"), with the user information of each hidden ("... in
// 'http://***@h:99999'"); the rest as it is. A URL begins at the text's start, after an opening
// quote (a quote at the start or after a blank or an opening bracket) or at a word that names a
// scheme ("http:/"); its authority starts as redactUrl finds it, and everything from there to
// its last at-sign is hidden, blanks, quotes and slashes included. A quoted URL reaches to its
// closing quote (one followed by no letter or digit), a word to the blank after it; at-signs
// after that still count for it until another URL begins, and none begins while the URL has
// met no at-sign yet or has not reached its end, so a password that holds quotes, blanks or a
// scheme ("'http://u:pa 'ss@h'", "'http://u:pa xy://ss@h'") shows none of them. Only a
// password holding an at-sign, then a closing quote or a blank, then a new opening quote or
// scheme reads as two URLs. Time linear in the text's length.
std::string redactUrlsIn(std::string_view text);

// True when text begins, as redactUrl reads it, with a scheme of two or more characters, ":"
// and "/": a text that is written as a URL, whatever it is then used as (a drive letter, "C:/",
// is no scheme).
bool namesUrlScheme(std::string_view text);

}  // namespace quelvor::support
