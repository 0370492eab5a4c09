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

TEST(ShownUrl, NamesUrlSchemeForTextWrittenAsAUrl) {
    for (const char* text : {"http:/h/x.bin", "HTTPS:///h", " http://h", "ht\ttp:/h", "ftp:/x"})
        EXPECT_TRUE(namesUrlScheme(text)) << text;
    for (const char* text : {"C:/fw/x.bin", "c:\\fw\\x.bin", "fw.bin", "http:h/x", "alice:pw@h/x",
                             "/abs/http://h/x", "", "1http://h", "http//h"})
        EXPECT_FALSE(namesUrlScheme(text)) << text;
}

}  // namespace
}  // namespace quelvor::support
