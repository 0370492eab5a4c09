// The table-database client's URLs: each name as one path segment (the form a URL is shown in:
// test_urls.cpp; the requests themselves: tests/db against a server on loopback).
#include <gtest/gtest.h>

#include "db/recordclient.h"

namespace {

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

}  // namespace
