// The reply body of an HTTP request kept in memory: its storage never grows past the body cap,
// against an HTTP server on 127.0.0.1 that the test runs itself (a body of a declared length, and
// a chunked body longer than the cap).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "io/http.h"
#include "loopback_listener.h"

using namespace quelvor;
using io::BodyBuffer;
using io::HttpEnd;

namespace {

// Serves one request with the given reply (status line, headers and body, as bytes).
class OneReplyServer {
public:
    explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~OneReplyServer() {
        listener_.stop();
        thread_.join();
    }
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/q";
    }

private:
    void serve() {
        int c = listener_.accept();
        if (c < 0) return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        // The client stops reading once the body passes its cap: a failed send ends the reply.
        for (std::size_t done = 0; done < reply_.size();) {
            ssize_t n = ::send(c, reply_.data() + done, reply_.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(c);
    }

    std::string reply_;
    fakes::LoopbackListener listener_;
    std::thread thread_;
};

std::string withLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The body in chunks of 1000 bytes, with no length declared.
std::string chunked(const std::string& body) {
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 1000) {
        const std::string piece = body.substr(at, 1000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

io::HttpOutcome fetch(const std::string& url, BodyBuffer& body) {
    io::HttpRequest request(url);
    io::HttpLimits limits;
    limits.totalSeconds = 30;
    limits.maxBodyBytes = body.cap();
    return request.perform(limits, body);
}

}  // namespace

TEST(HttpBody, GrowsByDoublingUpToTheCapAndRefusesWhatPassesIt) {
    BodyBuffer b(10000);
    std::size_t most = 0;
    for (int i = 0; i < 99; ++i) {
        ASSERT_TRUE(b.append(std::string(100, 'a')));
        most = std::max(most, b.capacity());
    }
    EXPECT_EQ(b.size(), 9900u);
    EXPECT_EQ(most, 10000u);  // doubling would have reserved 12800
    EXPECT_FALSE(b.append(std::string(101, 'b')));
    EXPECT_EQ(b.size(), 9900u);
    EXPECT_TRUE(b.append(std::string(100, 'c')));
    EXPECT_EQ(b.view().substr(9890), std::string(10, 'a') + std::string(100, 'c'));
    EXPECT_EQ(b.capacity(), 10000u);

    BodyBuffer declared(10000);
    declared.expect(20000);  // beyond the cap: nothing reserved
    EXPECT_EQ(declared.capacity(), 0u);
    declared.expect(4321);
    EXPECT_EQ(declared.capacity(), 4321u);
}

TEST(HttpBody, ADeclaredLengthIsReservedOnce) {
    const std::string body(300000, 'x');
    OneReplyServer server(withLength(body));
    BodyBuffer buffer(1 << 20);
    io::HttpOutcome out = fetch(server.url(), buffer);
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(buffer.view(), body);
    EXPECT_EQ(buffer.capacity(), body.size());
}

TEST(HttpBody, AChunkedBodyLongerThanTheCapNeverGrowsPastIt) {
    constexpr std::size_t kCap = 100000;
    for (std::size_t length : {kCap, kCap + 1, 3 * kCap}) {
        std::string body(length, 'y');
        for (std::size_t i = 0; i < length; i += 997) body[i] = 'z';
        OneReplyServer server(chunked(body));
        BodyBuffer buffer(kCap);
        io::HttpOutcome out = fetch(server.url(), buffer);
        EXPECT_LE(buffer.capacity(), kCap) << length;
        if (length <= kCap) {
            ASSERT_TRUE(out.ok()) << out.error;
            EXPECT_EQ(buffer.view(), body);
        } else {
            EXPECT_EQ(out.end, HttpEnd::TooLarge) << length;
            EXPECT_EQ(buffer.view(), std::string_view(body).substr(0, buffer.size()));
        }
    }
}
