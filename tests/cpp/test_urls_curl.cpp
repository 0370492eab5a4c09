// The shown form of a URL against the HTTP library's own reading of it (libcurl's URL parser,
// with the flags its transfers use): whatever user name and password the library would send is
// absent from the shown form, and the host it would reach is there.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/urls.h"

namespace quelvor::support {
namespace {

struct CurlReading {
    bool parsed = false;
    std::string user, password, host;
};

std::string part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text) return {};
    std::string out(text);
    curl_free(text);
    return out;
}

CurlReading curlReading(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // A transfer's URL is read with a scheme guessed where none is written.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return {};
    return {true, part(url.get(), CURLUPART_USER), part(url.get(), CURLUPART_PASSWORD),
            part(url.get(), CURLUPART_HOST)};
}

TEST(ShownUrlAgainstLibcurl, NoUserOrPasswordTheLibraryWouldSendIsShown) {
    const char* forms[] = {
        "http://alice:PWSECRET@host.example:5000/api/db",
        "http:/alice:PWSECRET@host.example:5000/api/db",
        "http:///alice:PWSECRET@host.example/api/db",
        "HTTP://alice:PWSECRET@host.example/api/db",
        "HtTpS:/alice:PWSECRET@host.example/fw.bin?sig=1",
        "alice:PWSECRET@host.example/api/db",
        "alice:PWSECRET@host.example/api/db?next=http://other.example/",
        "alice:PWSECRET@host.example#http://other.example/",
        "http:alice:PWSECRET@host.example/api/db",
        "http:/\\alice:PWSECRET@host.example/api/db",
        "http://alice:PWSECRET@[::1]:8080/fw.bin",
        "ftp:/alice:PWSECRET@host.example/fw.bin",
    };
    for (const char* form : forms) {
        const CurlReading read = curlReading(form);
        ASSERT_TRUE(read.parsed) << form;
        ASSERT_FALSE(read.user.empty()) << form;  // every form carries user information
        const std::string shown = redactUrl(form);
        EXPECT_EQ(shown.find(read.user), std::string::npos) << form << " -> " << shown;
        if (!read.password.empty()) {
            EXPECT_EQ(shown.find(read.password), std::string::npos) << form << " -> " << shown;
        }
        EXPECT_NE(shown.find(read.host), std::string::npos) << form << " -> " << shown;
    }
}

// Where the shown form hides past the end of the authority as the library reads it (a "/", "?",
// "#" or blank in the password, a separator written "%40"), the library refuses the URL: no
// host it would reach is hidden. Where it keeps an at-sign after the host, the library reads
// that host.
TEST(ShownUrlAgainstLibcurl, HidesPastTheAuthorityOnlyWhereTheLibraryRefusesTheUrl) {
    const char* refused[] = {
        "http://alice:PW/SECRET@host.example:5000/api/db",
        "http://alice:PW?SECRET@host.example:5000/api/db",
        "http://alice:PW#SECRET@host.example:5000/api/db",
        "http://alice:PW x:/SECRET@host.example:5000/api/db",
        "http://alice:PW%40host.example:5000/api/db",
        "http://us%40er:PW/SECRET@host.example/api/db",
        "alice:PW/SECRET@host.example:5000/api/db",
    };
    for (const char* form : refused) {
        EXPECT_FALSE(curlReading(form).parsed) << form;
        EXPECT_NE(redactUrl(form).find("***"), std::string::npos) << form;
    }
    const char* kept[] = {
        "http://host.example:8080/files/a@b.bin",
        "http://host.example:/a@b",
        "http://[::1]:8080/a@b",
        "http://host.example/a%40b",
    };
    for (const char* form : kept) {
        const CurlReading read = curlReading(form);
        ASSERT_TRUE(read.parsed) << form;
        EXPECT_TRUE(read.user.empty()) << form;
        EXPECT_EQ(redactUrl(form), form);
    }
}

}  // namespace
}  // namespace quelvor::support
