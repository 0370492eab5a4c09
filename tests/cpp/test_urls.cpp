// The one form every URL is shown and logged in: user information and the values of the query
// and the fragment hidden, the rest (scheme, host, port, path) as written.
#include <gtest/gtest.h>

#include <string>

#include "support/urls.h"

namespace quelvor::support {
namespace {

struct Shown {
    const char* url;
    const char* shown;  // the form of messages and log lines
};

TEST(ShownUrl, HidesUserInformationAndEveryQueryAndFragmentValue) {
    const Shown cases[] = {
        // no secrets
        {"http://h:1/api/db/t/table/", "http://h:1/api/db/t/table/"},
        {"https://files.example/fw/app.tbin", "https://files.example/fw/app.tbin"},
        {"http://h/x?", "http://h/x?"},
        {"", ""},
        {"no url here", "no url here"},
        {"h/a@b", "h/a@b"},  // an "@" in the path is no user information
        // user information: name and password, name alone, an "@" inside it
        {"http://alice:pw@h:1/x", "http://***@h:1/x"},
        {"http://alice@h/x", "http://***@h/x"},
        {"http://a:b@c@h/x?y=z@w", "http://***@h/x?y=***"},
        {"u:p@h/a", "***@h/a"},
        // query values, one or several, items without a value, a query on the host
        {"http://h/x?api_key=TOK&mode=ro", "http://h/x?api_key=***&mode=***"},
        {"http://h/x?a=1&b=2&c=3&token=S3CR3T", "http://h/x?a=***&b=***&c=***&token=***"},
        {"http://h/x?TOK", "http://h/x?***"},
        {"http://h/x?a=&&b==c", "http://h/x?a=***&&b=***"},
        {"http://h?k=v", "http://h?k=***"},
        // fragments, alone and after a query
        {"http://u:p@h#t=1", "http://***@h#t=***"},
        {"http://h/x?k=v#frag", "http://h/x?k=***#***"},
        {"http://h/x#a=1&b", "http://h/x#a=***&***"},
        // IPv6 hosts, with and without user information and port
        {"http://[::1]:8080/fw.bin", "http://[::1]:8080/fw.bin"},
        {"http://user:pw@[fe80::1%25eth0]:8080/fw.bin?sig=abc",
         "http://***@[fe80::1%25eth0]:8080/fw.bin?sig=***"},
        // percent-encoded characters in every part
        {"http://us%40er:p%3Aw%2Fd@h/f%20w.bin?k%3D=v%26w#x%23",
         "http://***@h/f%20w.bin?k%3D=***#***"},
    };
    for (const Shown& c : cases) EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

// The authority is where the HTTP library finds it: after a scheme and any number of slashes,
// else from the text's start (the library puts a scheme in front), never at a "://" further on.
TEST(ShownUrl, FindsTheAuthorityWhereTheHttpLibraryFindsIt) {
    const Shown cases[] = {
        // one, three and four slashes; a scheme in capitals
        {"http:/alice:pw@h:1/x", "http:/***@h:1/x"},
        {"http:///alice:pw@h/x", "http:///***@h/x"},
        {"http:////alice:pw@h/x", "http:////***@h/x"},
        {"HTTP://alice:pw@h/x", "HTTP://***@h/x"},
        {"HtTpS:/alice@h", "HtTpS:/***@h"},
        // no scheme, a "://" further on
        {"alice:pw@h/x?next=http://z", "***@h/x?next=***"},
        {"alice:pw@h:5000/api?u=http://y@z#f", "***@h:5000/api?u=***#***"},
        {"alice:pw@h", "***@h"},
        // a scheme without a slash is the user name of a text read from its start
        {"http:alice:pw@h/x", "***@h/x"},
        {"http:\\\\alice:pw@h/x", "***@h/x"},
        {"http:/\\alice:pw@h/x", "http:/***@h/x"},
        // blanks and control characters before, tabs and line breaks within
        {"  http://alice:pw@h/x", "  http://***@h/x"},
        {"\t\x01http:/alice:pw@h/x", "\t\x01http:/***@h/x"},
        {"ht\ttp://alice:pw@h/x", "ht\ttp://***@h/x"},
        {"http:\n//alice:pw@h/x", "http:\n//***@h/x"},
        // an "@" after the authority, a port, a drive letter
        {"http:/h/a@b", "http:/h/a@b"},
        {"h:8080/x", "h:8080/x"},
        {"C:/fw/a@b.bin", "C:/fw/a@b.bin"},
        {"1http://h/x", "1http://h/x"},  // a scheme begins with a letter
    };
    for (const Shown& c : cases) EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

// Texts the HTTP library refuses as URLs still carry a password where a reader sees one.
TEST(ShownUrl, HidesUserInformationOfTextsTheHttpLibraryRefuses) {
    const Shown cases[] = {
        // no scheme, two or more slashes first; one slash is a path
        {"//alice:pw@h:1/x", "//***@h:1/x"},
        {"///alice:pw@h", "///***@h"},
        {"  //alice@h", "  //***@h"},
        {"/abs/a@b", "/abs/a@b"},
        // blanks between the scheme's ":" and its slashes, and among the slashes
        {"http: //alice:pw@h/x", "http: //***@h/x"},
        {"http:  / /alice:pw@h", "http:  / /***@h"},
        {"http: alice:pw@h/x", "***@h/x"},
        // a full-width or small at-sign, alone or with an "@" before it
        {"http://alice:pw\uFF20h:1/x", "http://***\uFF20h:1/x"},
        {"http://alice:pw\uFE6Bh/x", "http://***\uFE6Bh/x"},
        {"http://a@b:pw\uFF20h", "http://***\uFF20h"},
        {"http://h/x\uFF20y", "http://h/x\uFF20y"},  // in the path: no user information
    };
    for (const Shown& c : cases) EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

// A password may hold what ends an authority ("/", "?", "#", a blank): the HTTP library then
// reads no host before it and refuses the URL, and the user information runs to the last
// at-sign. A separator written "%40" is an at-sign too.
TEST(ShownUrl, HidesAPasswordThatHoldsWhatEndsAnAuthority) {
    const Shown cases[] = {
        {"http://alice:PW/SECRET@h:1/api/db", "http://***@h:1/api/db"},
        {"http://alice:PW?SECRET@h:1/api/db", "http://***@h:1/api/db"},
        {"http://alice:PW#SECRET@h:1/api/db", "http://***@h:1/api/db"},
        {"http://alice:PW x:/SECRET@h:1/api/db", "http://***@h:1/api/db"},
        {"http://alice:PW 'SECRET@h:1/api/db", "http://***@h:1/api/db"},
        {"http://alice:PW/SE@CRET@h/x", "http://***@h/x"},
        {"http://alice:PW//?#SECRET@h/x?k=v#f", "http://***@h/x?k=***#***"},
        {"alice:PW/SECRET@h:1/x", "***@h:1/x"},
        {"http:/alice:PW/SECRET@h/x", "http:/***@h/x"},
        {"http://alice:PW/SECRET@[::1]:8080/fw.bin", "http://***@[::1]:8080/fw.bin"},
        // "%40" as the separator, alone, after a name, or in the name before a "/" in the
        // password
        {"http://alice:PW%40h:1/api/db", "http://***%40h:1/api/db"},
        {"http://alice%40h:1/api/db", "http://***%40h:1/api/db"},
        {"http://us%40er:PW/SECRET@h/x", "http://***@h/x"},
        // an authority that reads as no host, but no at-sign anywhere: nothing to hide
        {"http://alice:PW/x", "http://alice:PW/x"},
        // a password that reads as a port: the host, port and path the library reaches
        {"http://alice:1234/5678@h/x", "http://alice:1234/5678@h/x"},
    };
    for (const Shown& c : cases) EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

// An at-sign after a host the library reads is in the path, the query or the fragment: the host,
// port and path stay as written.
TEST(ShownUrl, KeepsAnAtSignAfterAHostItReads) {
    const Shown cases[] = {
        {"http://h:8080/files/a@b.bin", "http://h:8080/files/a@b.bin"},
        {"http://h:/a@b", "http://h:/a@b"},
        {"http://[::1]:8080/a@b", "http://[::1]:8080/a@b"},
        {"http://[fe80::1%25eth0]/a@b", "http://[fe80::1%25eth0]/a@b"},
        {"http://b\u00FCcher.example/a@b", "http://b\u00FCcher.example/a@b"},
        {"http://h.example/a%40b", "http://h.example/a%40b"},
        {"http://h/x?mail=a@b", "http://h/x?mail=***"},
        {"http://u:p@h/x@y", "http://***@h/x@y"},
    };
    for (const Shown& c : cases) EXPECT_EQ(redactUrl(c.url), c.shown) << c.url;
}

struct ShownText {
    const char* text;
    const char* shown;
};

// A message of the HTTP library quotes the proxy text it refused anywhere in it: every URL in a
// message has its user information hidden, and the message's own words stay.
TEST(ShownText, HidesUserInformationOfEveryUrlInAMessage) {
    const ShownText cases[] = {
        // no URL, or one without user information
        {"Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"},
        {"Could not resolve host: h.example", "Could not resolve host: h.example"},
        {"Unsupported proxy scheme for 'foo://h:8080'",
         "Unsupported proxy scheme for 'foo://h:8080'"},
        {"", ""},
        // the forms the HTTP library refuses, quoted: scheme, port, blanks, IPv6, no scheme
        {"Unsupported proxy scheme for 'foo://pu:PW@h:8080'",
         "Unsupported proxy scheme for 'foo://***@h:8080'"},
        {"Unsupported proxy syntax in 'http://pu:PW@h:99999'",
         "Unsupported proxy syntax in 'http://***@h:99999'"},
        {"Unsupported proxy syntax in 'http://pu:P W@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://pu:PW@ h:1'",
         "Unsupported proxy syntax in 'http://***@ h:1'"},
        {"Unsupported proxy syntax in 'http://pu:PW@[zz::1]:1'",
         "Unsupported proxy syntax in 'http://***@[zz::1]:1'"},
        {"Unsupported proxy syntax in '//pu:PW@h:1'", "Unsupported proxy syntax in '//***@h:1'"},
        {"Unsupported proxy syntax in 'http: //pu:PW@h:1'",
         "Unsupported proxy syntax in 'http: //***@h:1'"},
        {"Unsupported proxy syntax in 'http://pu:PW\uFF20h:1'",
         "Unsupported proxy syntax in 'http://***\uFF20h:1'"},
        {"Unsupported proxy syntax in 'pu:PW@h:x'", "Unsupported proxy syntax in '***@h:x'"},
        // a quote, a slash, a blank or an at-sign inside the password
        {"Unsupported proxy syntax in 'http://pu:P'W@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://pu:P/W@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://pu:P@W@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        // double quotes, a bare URL, two URLs, a URL at the text's start
        {"bad \"http://a:b@h\" here", "bad \"http://***@h\" here"},
        {"see http://a:b@h/x for more", "see http://***@h/x for more"},
        {"'http://a:b@h' and 'ftp://c:d@k'", "'http://***@h' and 'ftp://***@k'"},
        {"http://a:b@h: refused", "http://***@h: refused"},
        // an at-sign in a text without a place where a URL begins hides all before it
        {"user a:b@h refused", "***@h refused"},
    };
    for (const ShownText& c : cases) EXPECT_EQ(redactUrlsIn(c.text), c.shown) << c.text;
}

// Whatever a quoted proxy text's password holds (quotes, blanks, a scheme, what ends an
// authority), everything from the authority to the last at-sign before the closing quote is
// hidden; a URL named without quotes reaches to the blank after its last at-sign.
TEST(ShownText, HidesEveryPartOfAPasswordWhateverItHolds) {
    const ShownText cases[] = {
        // a blank then a quote, a quote then a blank, both, quotes and blanks around a word
        {"Unsupported proxy syntax in 'http://puser:PW 'SECRET@h:99999'",
         "Unsupported proxy syntax in 'http://***@h:99999'"},
        {"Unsupported proxy syntax in 'http://puser:PW' SECRET@h:99999'",
         "Unsupported proxy syntax in 'http://***@h:99999'"},
        {"Unsupported proxy syntax in 'http://puser:PW' 'SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://puser:PW 'x' SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in \"http://puser:PW\" SECRET@h\"",
         "Unsupported proxy syntax in \"http://***@h\""},
        // a word that names a scheme, inside the quotes and after a closing-looking quote
        {"Unsupported proxy syntax in 'http://puser:PW xy:/SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://puser:PW' xy://SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        // what ends an authority, and "%40" as the separator
        {"Unsupported proxy syntax in 'http://puser:PW?SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://puser:PW#SECRET@h:1'",
         "Unsupported proxy syntax in 'http://***@h:1'"},
        {"Unsupported proxy syntax in 'http://puser:PW%40h:1'",
         "Unsupported proxy syntax in 'http://***%40h:1'"},
        // a closing quote followed by more of the message
        {"Unsupported proxy 'https://puser:PW 'SECRET@h:1', libcurl is built without the "
         "HTTPS-proxy support.",
         "Unsupported proxy 'https://***@h:1', libcurl is built without the HTTPS-proxy "
         "support."},
        // a URL named without quotes: a blank and a scheme in its password
        {"see http://puser:PW xy://SECRET@h for more", "see http://***@h for more"},
        // a URL that has met no at-sign has not ended: a later one counts for it
        {"'http://h:1' and 'ftp://c:d@k'", "'http://***@k'"},
    };
    for (const ShownText& c : cases) EXPECT_EQ(redactUrlsIn(c.text), c.shown) << c.text;
}

TEST(ShownUrl, NamesUrlSchemeForTextWrittenAsAUrl) {
    for (const char* text : {"http:/h/x.bin", "HTTPS:///h", " http://h", "ht\ttp:/h", "ftp:/x"})
        EXPECT_TRUE(namesUrlScheme(text)) << text;
    for (const char* text : {"C:/fw/x.bin", "c:\\fw\\x.bin", "fw.bin", "http:h/x", "alice:pw@h/x",
                             "/abs/http://h/x", "", "1http://h", "http//h"})
        EXPECT_FALSE(namesUrlScheme(text)) << text;
}

}  // namespace
}  // namespace quelvor::support
