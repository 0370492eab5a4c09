// The WinHTTP request against an HTTP server on 127.0.0.1 that the test itself runs: replies,
// redirections, HTTP errors, the body cap, the idle limit, the deadline and interruption, and the
// two users of the request (the table-database client and the image download).
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "db/recordclient.h"
#include "fwflash/download.h"
#include "io/http.h"
#include "support/blocking.h"
#include "support/files.h"
#include "win_test_support.h"

namespace quelvor {
namespace {

// A size limit that no file of these tests comes near.
constexpr std::size_t kAnySize = std::size_t{1} << 20;

using io::HttpEnd;
using io::HttpLimits;
using io::HttpRequest;

// One request as the test server parsed it: the head ends just before the blank line that closes
// the headers, and the body is what followed that line.
struct Received {
    std::string head;  // request line and headers
    std::string body;
};

// Reads one request (headers, then a body of its Content-Length).
Received readRequest(SOCKET s) {
    // The head is read until "\r\n\r\n" appears, so the bytes one recv brings past that line
    // already belong to the body. If the peer closes first, an empty Received is returned and the
    // handler sees an empty head.
    std::string data;
    char buf[4096];
    std::size_t end;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) return {};
        data.append(buf, static_cast<std::size_t>(n));
    }
    // For example, "GET / HTTP/1.1\r\nHost: x\r\n\r\nab" gives the head "GET / HTTP/1.1\r\nHost:
    // x" and the body "ab", the +4 skipping the blank line.
    Received r{data.substr(0, end), data.substr(end + 4)};
    // With no Content-Length header the length stays 0, so no more body is read. stoul reads the
    // leading digits and stops at the \r that ends the header line.
    std::size_t length = 0;
    for (const char* name : {"Content-Length: ", "content-length: "})
        if (auto at = r.head.find(name); at != std::string::npos)
            length = std::stoul(r.head.substr(at + std::strlen(name)));
    // The body is read until it reaches the declared length. A close ends the read early with a
    // short body, and extra bytes are not trimmed.
    while (r.body.size() < length) {
        int n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.body.append(buf, static_cast<std::size_t>(n));
    }
    return r;
}

// send may take only part of the buffer, so the rest is sent from the offset reached. An error or
// a closed peer ends the loop without a report.
void sendAll(SOCKET s, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// The reason phrase is always "X", and extra must end in its own "\r\n" because it sits before the
// blank line: reply(302, "", "Location: /new\r\n") gives "HTTP/1.1 302 X\r\nContent-Length:
// 0\r\nConnection: close\r\nLocation: /new\r\n\r\n".
std::string reply(int status, const std::string& body, const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extra + "\r\n" + body;
}

// Serves connections on a loopback listener, each on a thread of its own with the handler, until
// destroyed.
class Server {
public:
    using Handler = std::function<void(SOCKET, const Received&)>;
    // The accept loop runs on thread_, and each accepted connection gets its own thread that reads
    // the request, runs the handler, then shuts down sending so that a body without a declared
    // length ends at the close.
    explicit Server(Handler handler) : handler_(std::move(handler)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                SOCKET c = listener_.accept();
                // The destructor's wake-up connection arrives with stop_ already set, so it is
                // closed unserved and the loop ends.
                if (c == INVALID_SOCKET || stop_) {
                    if (c != INVALID_SOCKET) ::closesocket(c);
                    break;
                }
                connections_.emplace_back([this, c] {
                    Received r = readRequest(c);
                    handler_(c, r);
                    ::shutdown(c, SD_SEND);
                    ::closesocket(c);
                });
            }
        });
    }
    // stop_ and release_ are set before the wake-up connect, so the accept loop stops and held
    // handlers let go. thread_ is joined before connections_ because only the accept loop adds to
    // that vector.
    ~Server() {
        stop_ = true;
        release_ = true;
        // Wake the accept with one last connection of our own.
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<u_short>(listener_.port()));
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::closesocket(s);
        thread_.join();
        for (auto& t : connections_) t.join();
    }
    // Every URL points at the listener's own loopback port, with the given path appended
    // unchanged.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    // Set when the test is done: a handler that holds its connection lets go.
    std::atomic<bool> release_{false};

private:
    wintest::Listener listener_;
    Handler handler_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> connections_;
    std::thread thread_;
};

// Holds the connection open, sending nothing more, until the client goes or the test lets go.
void holdUntilReleased(SOCKET c, const std::atomic<bool>& release) {
    // There are at most 600 rounds of 50 ms, about 30 s. A readable socket whose recv gives 0 or
    // an error means the client went away, which ends the hold early; a byte received just
    // continues the wait.
    for (int i = 0; i < 600 && !release; ++i) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(c, &readable);
        timeval tv{0, 50000};
        char b;
        if (::select(0, &readable, nullptr, nullptr, &tv) > 0 && ::recv(c, &b, 1, 0) <= 0) return;
    }
}

// The reply as the request reported it, the body bytes its sink received, and the wall time the
// perform took.
struct Outcome {
    io::HttpOutcome out;
    std::string body;
    double seconds = 0;
};

// The sink appends each piece and returns true so that the request keeps going. The time is
// measured on steady_clock around the perform call.
Outcome perform(HttpRequest& request, const HttpLimits& limits) {
    Outcome o;
    auto start = std::chrono::steady_clock::now();
    o.out = request.perform(limits, [&o](std::string_view piece) {
        o.body.append(piece);
        return true;
    });
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return o;
}

// The handler echoes the request line and the body, so the test sees the method, the path with its
// query, and the posted bytes as they arrived.
TEST(WinHttp, GetAndPostBringTheBody) {
    Server server([](SOCKET c, const Received& r) {
        sendAll(c, reply(200, r.head.substr(0, r.head.find("\r\n")) + "|" + r.body));
    });
    HttpRequest get(server.url("/table/getData?x=1"));
    Outcome o = perform(get, {});
    EXPECT_EQ(o.out.end, HttpEnd::Done) << o.out.error;
    EXPECT_EQ(o.out.status, 200);
    EXPECT_EQ(o.body, "GET /table/getData?x=1 HTTP/1.1|");

    HttpRequest post(server.url("/t/setData"));
    post.postJson(R"({"k": "caf\u00e9"})");
    o = perform(post, {});
    EXPECT_EQ(o.out.end, HttpEnd::Done) << o.out.error;
    EXPECT_EQ(o.body, R"(POST /t/setData HTTP/1.1|{"k": "caf\u00e9"})");
}

TEST(WinHttp, RedirectionsAndErrorStatuses) {
    Server server([](SOCKET c, const Received& r) {
        if (r.head.find("GET /old ") == 0)
            sendAll(c, reply(302, "", "Location: /new\r\n"));
        else if (r.head.find("GET /new ") == 0)
            sendAll(c, reply(200, "moved here"));
        else
            sendAll(c, reply(404, "not here"));
    });
    // The relative Location "/new" is followed within the limit of 5 redirections, and only the
    // final reply's body reaches the sink.
    HttpRequest follow(server.url("/old"));
    follow.followRedirects(5);
    Outcome o = perform(follow, {});
    EXPECT_EQ(o.out.end, HttpEnd::Done);
    EXPECT_EQ(o.body, "moved here");

    // Without followRedirects the 302 itself is the reply.
    HttpRequest stay(server.url("/old"));
    o = perform(stay, {});
    EXPECT_EQ(o.out.end, HttpEnd::Done);
    EXPECT_EQ(o.out.status, 302);

    HttpRequest missing(server.url("/nothing"));
    o = perform(missing, {});
    EXPECT_EQ(o.out.end, HttpEnd::Done);  // an error status alone is a reply
    EXPECT_EQ(o.out.status, 404);
    EXPECT_EQ(o.body, "not here");
    // failOnHttpError turns the same 404 into Failed, with the status in the message.
    HttpRequest failing(server.url("/nothing"));
    failing.failOnHttpError();
    o = perform(failing, {});
    EXPECT_EQ(o.out.end, HttpEnd::Failed);
    EXPECT_EQ(o.out.error, "The requested URL returned error: 404");
}

// A 200000-byte body against a 100000-byte cap: the declared length is over the cap, and the
// undeclared body crosses it while streaming. Both end TooLarge, with no more than the cap
// delivered.
TEST(WinHttp, TheBodyCapHoldsWithAndWithoutADeclaredLength) {
    const std::string big(200000, 'b');
    Server server([&big](SOCKET c, const Received& r) {
        if (r.head.find("GET /declared ") == 0) {
            sendAll(c, reply(200, big));
        } else {  // no length: the body ends when the connection closes
            sendAll(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
        }
    });
    HttpLimits limits;
    limits.maxBodyBytes = 100000;
    for (const char* path : {"/declared", "/undeclared"}) {
        HttpRequest request(server.url(path));
        Outcome o = perform(request, limits);
        EXPECT_EQ(o.out.end, HttpEnd::TooLarge) << path;
        EXPECT_LE(o.body.size(), limits.maxBodyBytes) << path;
    }
    // A cap equal to the body size passes the whole body, so the cap admits exactly that many
    // bytes.
    limits.maxBodyBytes = big.size();
    HttpRequest exact(server.url("/undeclared"));
    Outcome o = perform(exact, limits);
    EXPECT_EQ(o.out.end, HttpEnd::Done);
    EXPECT_EQ(o.body, big);
}

TEST(WinHttp, AKeptBodyNeverGrowsPastTheCap) {
    const std::string big(200000, 'k');
    // "/small" gets the first 30000 bytes with a declared length, "/declared" gets all 200000 with
    // one, and any other path gets all 200000 ended by the close.
    Server server([&big](SOCKET c, const Received& r) {
        const std::string body =
            big.substr(0, r.head.find("GET /small ") == 0 ? 30000 : big.size());
        if (r.head.find(" /declared") != std::string::npos || r.head.find("GET /small ") == 0)
            sendAll(c, reply(200, body));
        else
            sendAll(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
    });
    HttpLimits limits;
    limits.maxBodyBytes = 100000;
    for (const char* path : {"/declared", "/undeclared"}) {
        HttpRequest request(server.url(path));
        io::BodyBuffer body(limits.maxBodyBytes);
        EXPECT_EQ(request.perform(limits, body).end, HttpEnd::TooLarge) << path;
        EXPECT_LE(body.capacity(), limits.maxBodyBytes) << path;
    }
    // A declared length within the cap is reserved once, exactly.
    HttpRequest small(server.url("/small"));
    io::BodyBuffer body(limits.maxBodyBytes);
    EXPECT_EQ(small.perform(limits, body).end, HttpEnd::Done);
    EXPECT_EQ(body.view(), big.substr(0, 30000));
    // The 30000 declared bytes fit under the cap, so exactly 30000 is reserved and the buffer does
    // not grow past it.
    EXPECT_EQ(body.capacity(), 30000u);
}

TEST(WinHttp, StallsDeadlinesAndInterruptionEndTheWait) {
    // The handler must reach server.release_, but the lambda is built before the server exists, so
    // the pointer is filled right after construction and before any request connects.
    Server* self = nullptr;
    Server server([&self](SOCKET c, const Received& r) {
        if (r.head.find("GET /trickle ") == 0) {
            // A byte every 100 ms: never idle, never done.
            sendAll(c, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            // This sends up to 100 bytes, one every 100 ms, about 10 s in all, and stops early
            // once the test releases.
            for (int i = 0; i < 100 && !self->release_; ++i) {
                sendAll(c, "t");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return;
        }
        // The reply declares 10 bytes but sends 4, then holds the connection, so the client waits
        // for 6 bytes that never come.
        sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart");
        holdUntilReleased(c, self->release_);
    });
    self = &server;

    HttpLimits idle;
    idle.idleSeconds = 0.5;
    HttpRequest stalled(server.url("/stall"));
    Outcome o = perform(stalled, idle);
    EXPECT_EQ(o.out.end, HttpEnd::Stalled);
    EXPECT_GE(o.seconds, 0.45);
    EXPECT_LT(o.seconds, 10.0);

    // The trickle keeps bytes arriving, so only the 0.8 s total limit can end this request.
    HttpLimits total;  // no idle limit: only the deadline ends it
    total.totalSeconds = 0.8;
    HttpRequest trickle(server.url("/trickle"));
    o = perform(trickle, total);
    EXPECT_EQ(o.out.end, HttpEnd::TimedOut);
    EXPECT_GE(o.seconds, 0.75);
    EXPECT_LT(o.seconds, 10.0);

    HttpRequest interrupted(server.url("/stall"));
    // The request given up is closed behind the caller's back: the caller does not wait for it.
    EXPECT_LT(wintest::secondsToInterrupt([&] { (void)perform(interrupted, {}); }), 3.0);
    // Releasing lets the still-held handler threads return, so the destructor's joins do not wait
    // out the 30 s hold.
    server.release_ = true;
}

TEST(WinHttp, NothingListeningAndOtherSchemesFail) {
    int port;
    {
        // The listener is gone at the end of this scope, so a connect to its port is refused:
        // Failed with a non-empty message.
        wintest::Listener gone;
        port = gone.port();
    }
    HttpRequest refused("http://127.0.0.1:" + std::to_string(port) + "/");
    Outcome o = perform(refused, {});
    EXPECT_EQ(o.out.end, HttpEnd::Failed);
    EXPECT_FALSE(o.out.error.empty());
    // An ftp URL is not performed and ends as Failed.
    HttpRequest ftp("ftp://127.0.0.1/file");
    EXPECT_EQ(perform(ftp, {}).out.end, HttpEnd::Failed);
}

TEST(WinHttp, TheTableClientAndTheImageDownloadUseIt) {
    // The handler answers the table client's POST by wrapping the posted JSON under "echo". Any
    // other request gets a 500.
    Server server([](SOCKET c, const Received& r) {
        if (r.head.find("POST /api/db/beam/table/getData ") == 0)
            sendAll(c, reply(200, R"({"echo": )" + r.body + "}"));
        else if (r.head.find("GET /image.bin ") == 0)
            sendAll(c, reply(200, std::string("\x00\x01image\r\n", 9)));
        else
            sendAll(c, reply(500, "no"));
    });
    ::SetEnvironmentVariableW(L"MONGO_DB_API_URL",
                              support::pathFromUtf8(server.url("/api/db")).c_str());
    // Never the built-in address: the test goes on only with the server's.
    ASSERT_EQ(db::baseUrl(), server.url("/api/db"));
    db::DBQueryer queryer("beam");
    support::Value got = queryer.queryDB(support::Value(support::Map{}));
    ::SetEnvironmentVariableW(L"MONGO_DB_API_URL", nullptr);
    ASSERT_TRUE(got.isMap()) << (got.isText() ? got.asText() : std::string());
    EXPECT_TRUE(got.asMap().find(support::Value("echo")));

    wintest::TempFolder dir("quelvor-download");
    // The target's name has a non-ASCII character, so the path must pass through UTF-8 and back
    // unchanged.
    const auto target = dir.path() / L"image \u00e9.bin";
    fwflash::downloadToPath(server.url("/image.bin"), support::pathToUtf8(target));
    EXPECT_EQ(support::readFile(target, kAnySize), std::string("\x00\x01image\r\n", 9));
    // The 500 on "/missing" throws OSError, and the earlier file at the target is left with its
    // old content.
    EXPECT_THROW(fwflash::downloadToPath(server.url("/missing"), support::pathToUtf8(target)),
                 OSError);
    EXPECT_EQ(support::readFile(target, kAnySize),
              std::string("\x00\x01image\r\n", 9));  // kept whole
    auto temp = fwflash::downloadToTemp(server.url("/image.bin"), ".bin");
    EXPECT_EQ(support::readFile(support::pathFromUtf8(temp->path()), kAnySize),
              std::string("\x00\x01image\r\n", 9));
}

}  // namespace
}  // namespace quelvor
