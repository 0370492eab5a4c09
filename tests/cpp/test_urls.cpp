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

}  // namespace
}  // namespace quelvor::support
