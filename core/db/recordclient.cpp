#include "db/recordclient.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "support/blocking.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/pytext.h"

#ifndef QUELVOR_DB_DEFAULT_URL
#define QUELVOR_DB_DEFAULT_URL "http://192.168.100.10:5000/api/db"
#endif

namespace quelvor::db {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    std::string body;
    double limit = 0;         // seconds without progress before giving up
    double lastProgress = 0;  // monotonic time of the last byte moved
    curl_off_t lastCount = -1;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * n);
    return size * n;
}

size_t discard(char*, size_t size, size_t n, void*) {
    return size * n;
}

// Aborts a transfer that moved no byte for the time-out: the per-wait limit of the query.
int watchdog(void* user, curl_off_t /*dltotal*/, curl_off_t dlnow, curl_off_t /*ultotal*/,
             curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    const double now = support::Clock::monotonic();
    if (dlnow + ulnow != t->lastCount) {
        t->lastCount = dlnow + ulnow;
        t->lastProgress = now;
        return 0;
    }
    return now - t->lastProgress > t->limit ? 1 : 0;
}

class Easy {
public:
    Easy() : h_(curl_easy_init()) {
        if (!h_) throw OSError(0, "cannot start an HTTP request");
    }
    ~Easy() {
        curl_easy_cleanup(h_);
        if (headers_) curl_slist_free_all(headers_);
    }
    Easy(const Easy&) = delete;
    Easy& operator=(const Easy&) = delete;
    CURL* get() const { return h_; }
    void jsonPost(const std::string& url, const std::string& body) {
        headers_ = curl_slist_append(headers_, "Content-Type: application/json");
        headers_ = curl_slist_append(headers_, "Expect:");
        curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(h_, CURLOPT_POST, 1L);
        curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h_, CURLOPT_COPYPOSTFIELDS, body.c_str());
        curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h_, CURLOPT_PROTOCOLS_STR, "http,https");
    }
    CURLcode perform() {
        support::BlockingRegion region;
        return curl_easy_perform(h_);
    }
    std::string failure(CURLcode rc) const { return errbuf_[0] ? errbuf_ : curl_easy_strerror(rc); }
    char* errbuf() { return errbuf_; }

private:
    CURL* h_;
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::string defaultBaseUrl() {
    return QUELVOR_DB_DEFAULT_URL;
}

std::string baseUrl() {
    const char* env = std::getenv("MONGO_DB_API_URL");
    return env ? std::string(env) : defaultBaseUrl();
}

std::string redactUrl(std::string_view url) {
    std::size_t scheme = url.find("://");
    std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string_view::npos) end = url.size();
    std::size_t at = url.rfind('@', end);
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

DBQueryer::DBQueryer(const std::string& tableName) : url_(baseUrl() + "/" + tableName + "/table/") {
    globalInit();
}

std::string DBQueryer::printedLine(std::string_view moduleName) const {
    return std::string(moduleName) + " - URL: " + redactUrl(url_);
}

Value DBQueryer::queryDB(const Value& payload, const std::string& queryCmd) const {
    try {
        const std::string body = support::jsonDumps(payload);
        Easy easy;
        Transfer t;
        const double limit = support::Clock::scaled(kTimeoutSeconds);
        t.limit = limit;
        t.lastProgress = support::Clock::monotonic();
        easy.jsonPost(url_ + queryCmd, body);
        curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, easy.errbuf());
        curl_easy_setopt(easy.get(), CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(limit * 1000) + 1);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(easy.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFOFUNCTION, &watchdog);
        curl_easy_setopt(easy.get(), CURLOPT_XFERINFODATA, &t);
        CURLcode rc = easy.perform();
        if (rc == CURLE_ABORTED_BY_CALLBACK)
            return Value("Read timed out. (read timeout=" + support::str(Value(kTimeoutSeconds)) +
                         ")");
        if (rc != CURLE_OK) return Value(redactUrl(easy.failure(rc)));
        return support::jsonLoads(t.body);
    } catch (const Error& e) {
        return Value(e.text());
    } catch (const std::exception& e) {
        return Value(std::string(e.what()));
    }
}

void DBQueryer::uploadDB(const Value& payload) const {
    const std::string body = support::jsonDumps(payload);
    Easy easy;
    easy.jsonPost(url_ + "setData", body);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, easy.errbuf());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard);
    CURLcode rc = easy.perform();
    if (rc != CURLE_OK) throw OSError(0, redactUrl(easy.failure(rc)));
}

}  // namespace quelvor::db
