// The bounded HTTP request on Windows: WinHTTP in asynchronous mode. Each step (sending the
// request, the reply's headers, each piece of the body) is started on this thread and its
// completion awaited in slices of at most support::kInterruptPollMs, so the deadline, the idle
// limit and the interrupt check are looked at between slices, whatever the server does; a
// request cut short is closed, and its handles released only after WinHTTP has let go of them.
// The server's certificate is checked as WinHTTP does by default (never switched off).
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "io/deadline.h"
#include "io/http.h"
#include "support/blocking.h"
#include "support/clock.h"
#include "support/errors.h"
#include "support/win32.h"

namespace quelvor::io {

namespace {

using support::win32::narrow;
using support::win32::widen;

// What the caller asked for; HttpRequest keeps it behind its opaque pointer.
struct Request {
    std::wstring url;
    std::wstring method = L"GET";
    std::string body;
    bool json = false;
    long maxRedirects = -1;  // -1: redirects are not followed
    bool failOnHttpError = false;
};

// The completion of the step in flight, set by WinHTTP's callback thread.
struct Completion {
    HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> error{0};
    std::atomic<DWORD> bytes{0};
    ~Completion() {
        ::CloseHandle(done);
        ::CloseHandle(closed);
    }
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* c = reinterpret_cast<Completion*>(context);
    if (!c) return;
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            c->error = 0;
            c->bytes = 0;
            ::SetEvent(c->done);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            c->error = 0;
            c->bytes = length;
            ::SetEvent(c->done);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            c->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            c->bytes = 0;
            ::SetEvent(c->done);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            ::SetEvent(c->closed);
            break;
        default:
            break;
    }
}

std::string winhttpText(DWORD code) {
    return support::win32::errorText(code, ::GetModuleHandleW(L"winhttp.dll"));
}

long millis(double seconds) {
    const double ms = std::ceil(seconds * 1000.0);
    return ms > 2147483647.0 ? 2147483647L : std::max(1L, static_cast<long>(ms));
}

// One request's handles, its buffer and the thread that starts its steps, shared between this
// thread and the step thread. A step's call returns at once on Windows, but an emulation of
// WinHTTP may hold the calling thread until the data is there, and its closing of a request may
// wait for that as well: so the calls are made on the step thread, and a request given up is
// closed by that thread once its call returns, never by the caller, who returns at once. A call
// that fails at once reports its error as the step's completion. The handles are closed (the
// request's closing awaited, so no callback comes after) when the last holder lets go.
class Exchange {
public:
    ~Exchange() {
        if (request) {
            ::WinHttpCloseHandle(request);
            if (notifies) ::WaitForSingleObject(completion.closed, 10000);
        }
        if (connection) ::WinHttpCloseHandle(connection);
        if (session) ::WinHttpCloseHandle(session);
    }

    // Starts a step: call() is made on the step thread.
    static void step(const std::shared_ptr<Exchange>& self, std::function<BOOL()> call) {
        {
            std::lock_guard lock(self->mutex_);
            self->job_ = std::move(call);
        }
        if (!self->started_) {
            self->started_ = true;
            std::thread([self] { self->run(); }).detach();
        }
        self->wake_.notify_all();
    }
    // Gives the request up: the step thread lets go of it once its call returns.
    void abandon() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
    }

    Completion completion;
    HINTERNET session = nullptr;
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    bool notifies = false;  // the request's callback is set: its closing is reported
    std::vector<char> buffer = std::vector<char>(1 << 16);
    std::wstring headers;  // what a send in flight reads, kept as long as the request
    std::string body;

private:
    void run() {
        for (;;) {
            std::function<BOOL()> call;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || job_; });
                if (stop_) return;
                call = std::move(job_);
                job_ = nullptr;
            }
            if (!call()) {
                completion.error = ::GetLastError();
                completion.bytes = 0;
                ::SetEvent(completion.done);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<BOOL()> job_;
    bool stop_ = false;
    bool started_ = false;
};

// How a step's wait ended.
enum class Wait { Done, TimedOut, Stalled };

}  // namespace

HttpRequest::HttpRequest(const std::string& url) {
    auto* r = new Request;
    r->url = widen(url);
    easy_ = r;
}

HttpRequest::~HttpRequest() {
    delete static_cast<Request*>(easy_);
}

void HttpRequest::postJson(const std::string& body) {
    auto* r = static_cast<Request*>(easy_);
    r->method = L"POST";
    r->body = body;
    r->json = true;
}

void HttpRequest::followRedirects(long max) {
    static_cast<Request*>(easy_)->maxRedirects = max;
}

void HttpRequest::failOnHttpError() {
    static_cast<Request*>(easy_)->failOnHttpError = true;
}

HttpOutcome HttpRequest::perform(const HttpLimits& limits, const Sink& sink) {
    return run(limits, sink, nullptr);
}

HttpOutcome HttpRequest::perform(const HttpLimits& limits, BodyBuffer& body) {
    return run(limits, [&body](std::string_view piece) { return body.append(piece); }, &body);
}

HttpOutcome HttpRequest::run(const HttpLimits& limits, const Sink& sink, BodyBuffer* buffer) {
    const Request& req = *static_cast<Request*>(easy_);
    HttpOutcome out;
    auto failed = [&out](std::string text) {
        out.end = HttpEnd::Failed;
        out.error = std::move(text);
        return out;
    };

    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(req.url.c_str(), static_cast<DWORD>(req.url.size()), 0, &parts))
        return failed("URL using bad/illegal format or missing URL");
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        return failed("Protocol not supported");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
    target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target.empty()) target = L"/";

    auto ex = std::make_shared<Exchange>();
    // However the request ends, the step thread lets go of it, and this thread's share goes to
    // a thread of its own: closing a request given up may wait for the emulation's call in
    // flight and for the closing's report, which the caller does not wait for.
    struct Abandon {
        std::shared_ptr<Exchange>& ex;
        ~Abandon() {
            ex->abandon();
            try {
                std::thread([held = std::move(ex)] {}).detach();
            } catch (const std::exception&) {
                // No thread to be had: the request is closed here after all.
            }
        }
    } abandon{ex};
    Completion& completion = ex->completion;
    Exchange& h = *ex;
    h.session = ::WinHttpOpen(L"quelvor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!h.session)
        h.session =
            ::WinHttpOpen(L"quelvor", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!h.session) return failed(winhttpText(::GetLastError()));
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    ::WinHttpSetOption(h.session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    // WinHTTP's own limits back ours up, a little later than the checks below.
    const int connectMs = static_cast<int>(
        millis(limits.connectSeconds > 0 ? limits.connectSeconds : limits.totalSeconds));
    const int backstopMs = static_cast<int>(
        millis((limits.idleSeconds > 0 ? std::min(limits.idleSeconds, limits.totalSeconds)
                                       : limits.totalSeconds) +
               1.0));
    ::WinHttpSetTimeouts(h.session, connectMs, connectMs, backstopMs, backstopMs);

    h.connection = ::WinHttpConnect(h.session, host.c_str(), parts.nPort, 0);
    if (!h.connection) return failed(winhttpText(::GetLastError()));
    h.request =
        ::WinHttpOpenRequest(h.connection, req.method.c_str(), target.c_str(), nullptr,
                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                             parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    if (!h.request) return failed(winhttpText(::GetLastError()));
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&completion);
    ::WinHttpSetOption(h.request, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
    if (req.maxRedirects < 0) {
        DWORD off = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(h.request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
    } else {
        DWORD max = static_cast<DWORD>(req.maxRedirects);
        ::WinHttpSetOption(h.request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max,
                           sizeof max);
    }
    if (::WinHttpSetStatusCallback(
            h.request, &onStatus,
            WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
            0) == WINHTTP_INVALID_STATUS_CALLBACK)
        return failed(winhttpText(::GetLastError()));
    h.notifies = true;

    const Deadline deadline = Deadline::after(limits.totalSeconds);
    double lastMove = support::Clock::monotonic();
    // Waits for the step in flight; the deadline, the idle limit and Ctrl-C end the wait.
    auto await = [&]() {
        for (;;) {
            DWORD r;
            {
                support::BlockingRegion region;
                r = ::WaitForSingleObject(
                    completion.done,
                    static_cast<DWORD>(deadline.pollMillis(support::kInterruptPollMs)));
            }
            if (r == WAIT_OBJECT_0) {
                lastMove = support::Clock::monotonic();
                return Wait::Done;
            }
            if (deadline.expired()) return Wait::TimedOut;
            if (limits.idleSeconds > 0 &&
                support::Clock::monotonic() - lastMove > limits.idleSeconds)
                return Wait::Stalled;
            support::checkInterrupt();  // the handles close on the way out
        }
    };
    auto endOf = [&out](Wait w) {
        out.end = w == Wait::TimedOut ? HttpEnd::TimedOut : HttpEnd::Stalled;
        return out;
    };
    // The failure of a step: WinHTTP's own time-out while connecting is the connect limit.
    auto stepFailed = [&](DWORD code, bool connecting) {
        if (code == ERROR_WINHTTP_TIMEOUT) {
            out.end = connecting ? HttpEnd::TimedOut : HttpEnd::Stalled;
            if (connecting)
                out.error =
                    "Connection timed out after " + std::to_string(connectMs) + " milliseconds";
            return out;
        }
        return failed(winhttpText(code));
    };

    if (req.json) h.headers = L"Content-Type: application/json\r\n";
    h.body = req.body;
    Exchange::step(ex, [&h, context] {
        return ::WinHttpSendRequest(
            h.request, h.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : h.headers.c_str(),
            h.headers.empty() ? 0 : static_cast<DWORD>(-1),
            h.body.empty() ? WINHTTP_NO_REQUEST_DATA : h.body.data(),
            static_cast<DWORD>(h.body.size()), static_cast<DWORD>(h.body.size()), context);
    });
    if (Wait w = await(); w != Wait::Done) return endOf(w);
    if (completion.error) return stepFailed(completion.error, true);
    Exchange::step(ex, [&h] { return ::WinHttpReceiveResponse(h.request, nullptr); });
    if (Wait w = await(); w != Wait::Done) return endOf(w);
    if (completion.error) return stepFailed(completion.error, false);

    DWORD status = 0, size = sizeof status;
    ::WinHttpQueryHeaders(h.request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    out.status = static_cast<long>(status);
    if (req.failOnHttpError && status >= 400)
        return failed("The requested URL returned error: " + std::to_string(status));
    // A declared length beyond the cap is refused before any of the body comes.
    wchar_t declared[32] = {};
    size = sizeof declared;
    if (::WinHttpQueryHeaders(h.request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                              declared, &size, WINHTTP_NO_HEADER_INDEX)) {
        const unsigned long long length = std::wcstoull(declared, nullptr, 10);
        if (length > limits.maxBodyBytes) {
            out.end = HttpEnd::TooLarge;
            return out;
        }
        if (buffer) buffer->expect(length);
    }

    std::size_t received = 0;
    for (;;) {
        Exchange::step(ex, [&h] {
            return ::WinHttpReadData(h.request, h.buffer.data(),
                                     static_cast<DWORD>(h.buffer.size()), nullptr);
        });
        if (Wait w = await(); w != Wait::Done) return endOf(w);
        if (completion.error) return stepFailed(completion.error, false);
        // A body that keeps coming in small pieces meets the deadline between pieces as well.
        if (deadline.expired()) return endOf(Wait::TimedOut);
        const std::size_t n = completion.bytes;
        if (n == 0) break;
        if (n > limits.maxBodyBytes - received) {
            out.end = HttpEnd::TooLarge;
            return out;
        }
        received += n;
        if (!sink(std::string_view(h.buffer.data(), n))) {
            out.end = HttpEnd::SinkFailed;
            return out;
        }
    }
    return out;
}

}  // namespace quelvor::io
