// The bounded HTTP request: libcurl's multi interface driven in slices of at most
// support::kInterruptPollMs, so that the deadline, the idle limit and the interrupt check are
// looked at between slices, whatever the server does.
#include "io/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <string>

#include "io/deadline.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/errors.h"

namespace quelvor::io {

namespace {

// Runs curl_global_init once per process, however many threads construct requests, before the
// first easy handle is made.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state shared between run() and the write callback, which gets it through CURLOPT_WRITEDATA;
// the two flags tell run() which of its own refusals ended the transfer.
struct Body {
    const HttpRequest::Sink* sink;
    std::size_t limit;
    CURL* easy;
    BodyBuffer* buffer;  // told the declared length with the first piece, when there is one
    std::size_t received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    std::string sinkError{};
};

// The declared length is asked for only while nothing is counted yet, by which time the headers
// are in. The cap check subtracts rather than adds, so it cannot overflow: with limit 1024 and
// received 1000, a 30-byte piece fails 30 > 24 and never reaches the sink.
std::size_t keepPiece(Body* body, char* data, std::size_t n) {
    if (body->buffer && body->received == 0) {
        curl_off_t declared = -1;
        if (curl_easy_getinfo(body->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) ==
                CURLE_OK &&
            declared >= 0)
            body->buffer->expect(static_cast<std::uint64_t>(declared));
    }
    if (n > body->limit - body->received) {
        body->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    // Counted before the sink sees the piece; a refused piece leaves sinkError empty.
    body->received += n;
    if (!(*body->sink)(std::string_view(data, n))) {
        body->sinkFailed = true;
        return 0;
    }
    return n;
}

// Any return other than size * count makes libcurl end the transfer with a write error.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    // No exception may pass through libcurl: a body that cannot be kept ends the transfer.
    try {
        return keepPiece(body, data, size * count);
    } catch (const std::bad_alloc&) {
        body->sinkFailed = true;
        body->sinkError = "no memory for the reply body";
        return 0;
    }
}

// Rounds up to whole milliseconds and clamps to a long's 32-bit range: 2.5 s gives 2500, and 0 or
// a negative value gives 1, so a limit is always set rather than libcurl's 0, which means none.
long millis(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    if (ms > 2147483647.0) return 2147483647L;
    return ms >= 1.0 ? static_cast<long>(ms) : 1L;  // also for a time-out that is not a number
}

// The multi handle holding one easy handle, released together.
class Multi {
public:
    // The easy handle is added here and removed before the multi handle is cleaned up, so it stays
    // usable and is freed by HttpRequest's destructor.
    explicit Multi(CURL* easy) : m_(curl_multi_init()), easy_(easy) {
        if (!m_) throw OSError(0, "cannot start an HTTP request");
        curl_multi_add_handle(m_, easy_);
    }
    ~Multi() {
        curl_multi_remove_handle(m_, easy_);
        curl_multi_cleanup(m_);
    }
    Multi(const Multi&) = delete;
    Multi& operator=(const Multi&) = delete;
    CURLM* get() const { return m_; }

private:
    CURLM* m_;
    CURL* easy_;
};

// Only compared between slices to see whether anything moved; a failing query leaves its count at
// 0.
curl_off_t movedBytes(CURL* easy) {
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    return up + down;
}

}  // namespace

HttpRequest::HttpRequest(const std::string& url) {
    globalInit();
    easy_ = curl_easy_init();
    if (!easy_) throw OSError(0, "cannot start an HTTP request");
    CURL* h = static_cast<CURL*>(easy_);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals, which a multithreaded host cannot share.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
}

HttpRequest::~HttpRequest() {
    curl_easy_cleanup(static_cast<CURL*>(easy_));
    if (headers_) curl_slist_free_all(static_cast<curl_slist*>(headers_));
}

// The header list lives in headers_ until the destructor. "Expect:" with no value drops libcurl's
// Expect: 100-continue. The size is set before COPYPOSTFIELDS, which copies that many bytes, so
// body may go away afterwards.
void HttpRequest::postJson(const std::string& body) {
    CURL* h = static_cast<CURL*>(easy_);
    auto* headers = static_cast<curl_slist*>(headers_);
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    headers_ = headers;
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
}

void HttpRequest::followRedirects(long max) {
    CURL* h = static_cast<CURL*>(easy_);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, max);
}

void HttpRequest::failOnHttpError() {
    curl_easy_setopt(static_cast<CURL*>(easy_), CURLOPT_FAILONERROR, 1L);
}

HttpOutcome HttpRequest::perform(const HttpLimits& limits, const Sink& sink) {
    return run(limits, sink, nullptr);
}

HttpOutcome HttpRequest::perform(const HttpLimits& limits, BodyBuffer& body) {
    return run(limits, [&body](std::string_view piece) { return body.append(piece); }, &body);
}

HttpOutcome HttpRequest::run(const HttpLimits& limits, const Sink& sink, BodyBuffer* buffer) {
    CURL* h = static_cast<CURL*>(easy_);
    // The callback, its state and the error buffer all point into this call's stack frame.
    Body body{&sink, limits.maxBodyBytes, h, buffer};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // A declared length beyond the cap is refused before any of the body comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBodyBytes));
    // libcurl's own limit as a backstop, a little later than the deadline checked below.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, millis(limits.totalSeconds + 1.0));
    if (limits.connectSeconds > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, millis(limits.connectSeconds));

    const Deadline deadline = Deadline::after(limits.totalSeconds);
    double lastMove = support::Clock::monotonic();
    // Starts at -1, so the first slice always counts as movement.
    curl_off_t moved = -1;
    Multi multi(h);
    HttpOutcome out;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            out.end = HttpEnd::Failed;
            out.error = curl_multi_strerror(mc);
            return out;
        }
        // The transfer has ended, well or not; its result is read after the loop.
        if (running == 0) break;
        const double now = support::Clock::monotonic();
        if (curl_off_t m = movedBytes(h); m != moved) {
            moved = m;
            lastMove = now;
        }
        // The deadline wins over the idle limit when both have passed; Multi's destructor detaches
        // the handle on every return.
        if (deadline.expired()) {
            out.end = HttpEnd::TimedOut;
            return out;
        }
        if (limits.idleSeconds > 0 && now - lastMove > limits.idleSeconds) {
            out.end = HttpEnd::Stalled;
            return out;
        }
        {
            support::BlockingRegion region;
            curl_multi_poll(multi.get(), nullptr, 0, deadline.pollMillis(support::kInterruptPollMs),
                            nullptr);
        }
        // May throw support::Interrupted; the handle is still detached on the way out.
        support::checkInterrupt();
    }
    CURLcode rc = CURLE_OK;
    int left = 0;
    // Drains every message, keeping the result of the last finished transfer.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    // Both refusals in the callback surface as a write error, so the flags are looked at before rc
    // to tell them apart.
    if (body.tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        out.end = HttpEnd::TooLarge;
    } else if (body.sinkFailed) {
        out.end = HttpEnd::SinkFailed;
        out.error = body.sinkError;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
        out.end = HttpEnd::TimedOut;
        out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    } else if (rc != CURLE_OK) {
        out.end = HttpEnd::Failed;
        out.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return out;
}

}  // namespace quelvor::io
