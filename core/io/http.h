// One HTTP(S) request with libcurl, bounded in every way a hostile or stalled server could
// stretch it: a deadline for the whole transfer, a limit on connecting, a limit on waiting with
// no byte moving, a cap on the reply body, and the host's interrupt check (Ctrl-C) at least every
// support::kInterruptPollMs. The table-database client and the image download both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

namespace quelvor::io {

// A reply body kept in memory. Its storage grows as pieces come (doubling, so appending stays
// cheap) but is never reserved beyond the cap: a piece that would pass the cap is refused. A
// declared length within the cap is reserved at once, so such a body is never moved. Storage is
// grown with realloc, which moves a large block's pages rather than copying them where the
// system can (Linux), so growing needs no second copy of the body either.
class BodyBuffer {
public:
    explicit BodyBuffer(std::size_t cap) : cap_(cap) {}
    ~BodyBuffer() { std::free(data_); }
    BodyBuffer(const BodyBuffer&) = delete;
    BodyBuffer& operator=(const BodyBuffer&) = delete;

    // The reply declared its length (Content-Length).
    void expect(std::uint64_t declared);
    // False, with nothing kept, when the piece would take the body beyond the cap. Throws
    // std::bad_alloc when the storage cannot grow.
    bool append(std::string_view piece);

    std::string_view view() const { return {data_, size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t cap() const { return cap_; }

private:
    void reserve(std::size_t bytes);

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t cap_;
};

struct HttpLimits {
    double totalSeconds = 120;           // the whole request, connecting included
    double connectSeconds = 0;           // connecting; 0: the total alone
    double idleSeconds = 0;              // longest wait with no byte sent or received; 0: none
    std::size_t maxBodyBytes = 1 << 20;  // the largest reply body taken
};

// How a request ended. Anything but Done leaves the reply body incomplete.
enum class HttpEnd {
    Done,        // the whole reply arrived (its status may still be an error)
    Failed,      // libcurl failed (no connection, a protocol error, an HTTP error status when
                 // failOnHttpError() was asked for); the text says why
    TimedOut,    // the total deadline or the connect limit passed
    Stalled,     // no byte moved for idleSeconds
    TooLarge,    // the body grew beyond maxBodyBytes
    SinkFailed,  // the body's receiver refused a piece
};

struct HttpOutcome {
    HttpEnd end = HttpEnd::Done;
    std::string error;  // libcurl's text of a failure
    long status = 0;    // the HTTP status, when a reply came
    bool ok() const { return end == HttpEnd::Done; }
};

class HttpRequest {
public:
    // A GET of url; only http and https are spoken.
    explicit HttpRequest(const std::string& url);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Makes it a POST of body with the JSON content type.
    void postJson(const std::string& body);
    // Follows up to max redirections (to http and https only).
    void followRedirects(long max);
    // An HTTP error status (400 and up) ends the request as Failed.
    void failOnHttpError();

    // Runs the request. Each piece of the body goes to sink (false from it ends the request as
    // SinkFailed); the body never exceeds limits.maxBodyBytes. Throws support::Interrupted when
    // the host asks to stop; everything else is in the outcome.
    using Sink = std::function<bool(std::string_view)>;
    HttpOutcome perform(const HttpLimits& limits, const Sink& sink);
    // The same, the body kept in `body`, whose cap is limits.maxBodyBytes at most; a declared
    // length is reserved as soon as the reply's headers are in.
    HttpOutcome perform(const HttpLimits& limits, BodyBuffer& body);

private:
    HttpOutcome run(const HttpLimits& limits, const Sink& sink, BodyBuffer* body);

    void* easy_;
    void* headers_ = nullptr;
};

}  // namespace quelvor::io
