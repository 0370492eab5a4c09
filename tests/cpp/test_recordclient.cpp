// The table-database client's URLs: each name as one path segment, and the form a URL is shown
// in, its secrets hidden (the requests themselves: tests/db against a server on loopback).
#include <gtest/gtest.h>

#include "db/recordclient.h"

namespace {

using quelvor::db::redactUrl;
using quelvor::db::urlSegment;

TEST(RecordClientUrl, SegmentsEncodeEverythingButTheUnreservedCharacters) {
    const std::pair<const char*, const char*> cases[] = {
        {"calibration", "calibration"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"", ""},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"a..", "a.."},
        {"x/../admin", "x%2F..%2Fadmin"},
        {"q?k=v&w", "q%3Fk%3Dv%26w"},
        {"f#g", "f%23g"},
        {"50% off", "50%25%20off"},
        {"a\r\nb\x01\x7f", "a%0D%0Ab%01%7F"},
        {"\xc3\xa4\xf0\x9f\x98\x80", "%C3%A4%F0%9F%98%80"},
        {"@:;+,=!$'()*[]", "%40%3A%3B%2B%2C%3D%21%24%27%28%29%2A%5B%5D"},
    };
    for (const auto& [name, segment] : cases) EXPECT_EQ(urlSegment(name), segment) << name;
    EXPECT_EQ(urlSegment(std::string("a\0b", 3)), "a%00b");
}

TEST(RecordClientUrl, TheShownUrlHidesUserInformationAndEveryQueryValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://h:1/api/db/t/table/", "http://h:1/api/db/t/table/"},
        {"http://alice:pw@h:1/x", "http://***@h:1/x"},
        {"http://alice@h/x", "http://***@h/x"},
        {"http://a:b@c@h/x?y=z@w", "http://***@h/x?y=***"},
        {"http://h/x?api_key=TOK&mode=ro", "http://h/x?api_key=***&mode=***"},
        {"http://h/x?TOK", "http://h/x?***"},
        {"http://h/x?a=&&b==c", "http://h/x?a=***&&b=***"},
        {"http://h/x?", "http://h/x?"},
        {"http://h?k=v", "http://h?k=***"},
        {"http://u:p@h#t=1", "http://***@h#t=***"},
        {"http://h/x?k=v#frag", "http://h/x?k=***#***"},
        {"http://h/x#a=1&b", "http://h/x#a=***&***"},
        {"h/a@b", "h/a@b"},
        {"u:p@h/a", "***@h/a"},
        {"", ""},
        {"no url here", "no url here"},
    };
    for (const auto& [url, shown] : cases) EXPECT_EQ(redactUrl(url), shown) << url;
}

}  // namespace
