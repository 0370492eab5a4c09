// The TCP socket layer and the socket settings of _TCPConn, checked against loopback
// listeners: options are read back from the system with getsockopt.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>

#include "framing/reply.h"
#include "io/tcp_socket.h"
#include "linkhub/tcp_conn.h"
#include "support/errors.h"
#include "support/logging.h"
#include "support/platform.h"

using namespace quelvor;
using io::KeepAliveSetting;
using io::TcpSocket;
using linkhub::TcpConn;

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port the system actually bound, so a Listener made on port 0 can report it. If
// getsockname fails, the zeroed address gives 0.
int portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket bound to 127.0.0.1 on a free port; listening unless told otherwise.
class Listener {
public:
    // Binding always happens, but listen is optional. A port that is bound but not listening
    // refuses connections at once, which the refused-connect test relies on to get ECONNREFUSED.
    explicit Listener(bool listening = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (listening) {
            EXPECT_EQ(::listen(fd_, 8), 0);
        }
    }
    ~Listener() { ::close(fd_); }
    int port() const { return portOf(fd_); }
    // The peer address is discarded here; clientFdOf recovers it from the accepted socket with
    // getpeername.
    int accept() const { return ::accept(fd_, nullptr, nullptr); }

private:
    int fd_;
};

// Closes at scope end, so a failed ASSERT still releases the server end. A negative descriptor
// from a failed accept is skipped.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The descriptor in this process of the client end of an accepted connection.
int clientFdOf(int accepted) {
    // The peer address of the accepted socket is the local address of the client socket. Scanning
    // this process's open descriptors for that address and port therefore finds the socket TcpConn
    // opened, which it does not expose. The result is -1 when the directory cannot be opened or
    // nothing matches.
    sockaddr_in want{};
    socklen_t len = sizeof want;
    getpeername(accepted, reinterpret_cast<sockaddr*>(&want), &len);
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        // Skips the accepted socket itself and the dot entries, whose atoi would be 0. The
        // directory's own descriptor and any non-socket fail getsockname below and are passed
        // over.
        if (fd == accepted || e->d_name[0] == '.') continue;
        sockaddr_in a{};
        socklen_t l = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l) == 0 && a.sin_family == AF_INET &&
            a.sin_port == want.sin_port && a.sin_addr.s_addr == want.sin_addr.s_addr) {
            found = fd;
            break;
        }
    }
    closedir(dir);
    return found;
}

// A failing getsockopt is reported with the option number, and -1 is then returned.
int intOption(int fd, int level, int option) {
    int v = -1;
    socklen_t len = sizeof v;
    EXPECT_EQ(getsockopt(fd, level, option, &v, &len), 0) << "option " << option;
    return v;
}

// Linger on with a zero timeout makes close send a reset instead of a normal close, so the peer's
// next receive fails with ECONNRESET rather than reading end of stream.
void resetAndClose(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

// Quiets the log and keeps its records; restores the host's system name afterwards.
class TcpConnFixture : public ::testing::Test {
protected:
    // Clearing the override after every test keeps a test that pretends to be another system from
    // leaking that name into later tests.
    void TearDown() override { support::setSystemNameOverride(std::nullopt); }
    std::shared_ptr<support::MemoryLogSink> sink_ = std::make_shared<support::MemoryLogSink>();
    // Members initialise in declaration order, so sink_ exists before ScopedLogSink receives it.
    // Captured records are read back through sink_->entries().
    support::ScopedLogSink scoped_{sink_};
};

}  // namespace

// ---- _TCPConn's socket settings -----------------------------------------------------------------

#if defined(__linux__)
TEST_F(TcpConnFixture, ConnectedSocketHasNoDelayAndLinuxKeepAlive) {
    // The expected defaults after connecting are idle 10, interval 5 and count 4, read from the
    // client socket found by clientFdOf.
    Listener listener;
    TcpConn conn("127.0.0.1", listener.port());
    ASSERT_TRUE(conn.initConnection(1));
    Fd server{listener.accept()};
    int fd = clientFdOf(server.fd);
    ASSERT_GE(fd, 0);
    EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    EXPECT_NE(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);

    // Changing keep-alive on a live connection rewrites the same socket, so the new values are
    // visible at once, not only at the next connect.
    conn.setTcpKeepAlive(20, 7, 2);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 20);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 7);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 2);
}

TEST_F(TcpConnFixture, AnotherSystemsSettingsAreRecordedNotApplied) {
    // With the system name set to Darwin, TcpConn works out that system's settings and keeps them.
    // The real socket on this host shows neither keep-alive nor option 16 set, while TCP_NODELAY
    // still is.
    support::setSystemNameOverride("Darwin");
    Listener listener;
    TcpConn conn("127.0.0.1", listener.port());
    ASSERT_TRUE(conn.initConnection(1));
    Fd server{listener.accept()};
    int fd = clientFdOf(server.fd);
    ASSERT_GE(fd, 0);
    // Option 16 is another option on this host; nothing of the other system reaches the socket.
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, 16), 0);
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
    EXPECT_NE(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    std::vector<KeepAliveSetting> want{{"SOL_SOCKET", "SO_KEEPALIVE", 0x8, {1}},
                                       {"IPPROTO_TCP", "TCP_KEEPALIVE", 16, {5}}};
    // The recorded list equals the Darwin row of the keep-alive table below.
    EXPECT_EQ(conn.keepAliveSettings(), want);
}
#endif

TEST_F(TcpConnFixture, RemoteConnectionCheckFollowsThePeer) {
    Listener listener;
    TcpConn conn("127.0.0.1", listener.port());
    ASSERT_TRUE(conn.initConnection(1));
    Fd server{listener.accept()};
    // While the peer is open the check gives true. After shutdown and a read of end of stream it
    // gives false and logs the host and port.
    EXPECT_EQ(conn.getConnAvailable(), std::optional<bool>(true));
    ::shutdown(server.fd, SHUT_RDWR);
    // Reading the end of the stream makes sure the peer's close has arrived.
    EXPECT_EQ(conn.recvRawBytes(support::Value(16)), "");
    EXPECT_EQ(conn.getConnAvailable(), std::optional<bool>(false));
    bool logged = false;
    for (const auto& e : sink_->entries())
        logged |= e.message ==
                  "Remote connection(127.0.0.1:" + std::to_string(listener.port()) + ") not found";
    EXPECT_TRUE(logged);
}

// ---- keep-alive settings per system
// --------------------------------------------------------------

struct KeepAliveCase {
    std::string system;
    int idle, interval, fails;
    std::vector<KeepAliveSetting> want;
    // Gives each parameter a readable name in test output, such as "Windows 10/5/4", instead of a
    // byte dump.
    friend void PrintTo(const KeepAliveCase& c, std::ostream* os) {
        *os << c.system << " " << c.idle << "/" << c.interval << "/" << c.fails;
    }
};

class TcpKeepAliveSettings : public ::testing::TestWithParam<KeepAliveCase> {};

TEST_P(TcpKeepAliveSettings, FollowTheSystemName) {
    const auto& c = GetParam();
    // keepAliveSettingsFor depends only on the name and the three numbers, so every system's row
    // runs on any host.
    EXPECT_EQ(io::keepAliveSettingsFor(c.system, c.idle, c.interval, c.fails), c.want);
}

// The two Windows rows show seconds turned into milliseconds (3 and 2 become 3000 and 2000), with
// the failure count absent. Darwin yields two entries whose TCP value is 5 from the inputs 10/5/4.
// Linux carries all three values. FreeBSD only switches keep-alive on, using this host's
// SO_KEEPALIVE constant.
INSTANTIATE_TEST_SUITE_P(
    Systems, TcpKeepAliveSettings,
    ::testing::Values(
        KeepAliveCase{
            "Windows", 10, 5, 4, {{"ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, {1, 10000, 5000}}}},
        KeepAliveCase{
            "Windows", 3, 2, 9, {{"ioctl", "SIO_KEEPALIVE_VALS", 0x98000004, {1, 3000, 2000}}}},
        KeepAliveCase{
            "Darwin",
            10,
            5,
            4,
            {{"SOL_SOCKET", "SO_KEEPALIVE", 0x8, {1}}, {"IPPROTO_TCP", "TCP_KEEPALIVE", 16, {5}}}},
        KeepAliveCase{"Linux",
                      10,
                      5,
                      4,
                      {{"SOL_SOCKET", "SO_KEEPALIVE", 9, {1}},
                       {"IPPROTO_TCP", "TCP_KEEPIDLE", 4, {10}},
                       {"IPPROTO_TCP", "TCP_KEEPINTVL", 5, {5}},
                       {"IPPROTO_TCP", "TCP_KEEPCNT", 6, {4}}}},
        KeepAliveCase{"FreeBSD", 10, 5, 4, {{"SOL_SOCKET", "SO_KEEPALIVE", SO_KEEPALIVE, {1}}}}));

// ---- the socket layer
// ----------------------------------------------------------------------------

TEST(TcpSocket, RefusedConnectIsAnOSErrorWithTheSystemsText) {
    // A refused connect fails long before the 2 s timeout. Its text has the form "[Errno N]
    // message".
    Listener bound(/*listening=*/false);
    TcpSocket s;
    s.setTimeout(2.0);
    try {
        s.connect("127.0.0.1", bound.port());
        FAIL() << "connect succeeded";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), ECONNREFUSED);
        EXPECT_EQ(e.text(), "[Errno " + std::to_string(ECONNREFUSED) + "] Connection refused");
    }
    // After a failed connect the socket reports not connected, and sending on it throws OSError.
    EXPECT_FALSE(s.connected());
    // A send on the socket whose connect failed is a socket error, not a crash or a signal.
    EXPECT_THROW(s.sendAll("x"), OSError);
}

TEST(TcpSocket, ReceiveTimeOutLeavesTheLinkUsable) {
    Listener listener;
    TcpSocket s;
    // With 50 ms and nothing sent, recv throws TimeoutError. The link stays established and later
    // data is still received, so a timeout does not close it.
    s.setTimeout(0.05);
    s.connect("127.0.0.1", listener.port());
    Fd server{listener.accept()};
    try {
        s.recv(16);
        FAIL() << "receive returned";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.text(), "timed out");
    }
    ASSERT_EQ(::send(server.fd, "ok", 2, 0), 2);
    EXPECT_EQ(s.recv(16), "ok");
    EXPECT_TRUE(s.established());
}

TEST(TcpSocket, OneReceiveTakesAtMostItsSizeTheRestStays) {
    Listener listener;
    TcpSocket s;
    s.setTimeout(2.0);
    s.connect("127.0.0.1", listener.port());
    Fd server{listener.accept()};
    std::string reply(1500, 'a');
    // The last 476 bytes become 'b', keeping the total at 1500, so the second receive can be told
    // apart from the first.
    reply.replace(1024, std::string::npos, std::string(476, 'b'));
    ASSERT_EQ(::send(server.fd, reply.data(), reply.size(), 0), 1500);
    EXPECT_EQ(s.recv(1024), reply.substr(0, 1024));
    EXPECT_EQ(s.recv(1024), reply.substr(1024));
}

TEST(TcpSocket, PeerCloseAndResetAreSeen) {
    // Runs once with an orderly close and once with a reset. SCOPED_TRACE labels any failure with
    // the case.
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        Listener listener;
        TcpSocket s;
        s.setTimeout(2.0);
        s.connect("127.0.0.1", listener.port());
        // Kept as a raw descriptor because each branch closes it in its own way.
        int server = listener.accept();
        EXPECT_TRUE(s.established());
        if (reset) {
            resetAndClose(server);
            try {
                s.recv(16);
                FAIL() << "receive after a reset returned";
            } catch (const OSError& e) {
                EXPECT_EQ(e.errnum(), ECONNRESET);
            }
        } else {
            ::close(server);
            // An orderly close reads as an empty string. In both cases established() is false
            // afterwards.
            EXPECT_EQ(s.recv(16), "");
        }
        EXPECT_FALSE(s.established());
    }
}

TEST(TcpSocket, SendAllDeliversEveryByte) {
    Listener listener;
    TcpSocket s;
    s.setTimeout(5.0);
    s.connect("127.0.0.1", listener.port());
    Fd server{listener.accept()};
    // 4 << 20 is 4,194,304 bytes, more than a socket buffer holds, so sendAll must loop over
    // partial sends while the reader thread drains. The pattern i*31%251 makes a lost or reordered
    // chunk change the content.
    std::string data(4 << 20, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < data.size()) {
            ssize_t n = ::recv(server.fd, buf, sizeof buf, 0);
            // The reader stops at end of stream or on an error instead of spinning.
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    s.sendAll(data);
    reader.join();
    EXPECT_EQ(got.size(), data.size());
    // EXPECT_TRUE keeps a mismatch from printing both 4 MiB strings.
    EXPECT_TRUE(got == data);
}

TEST(TcpSocket, TimeOutValuesAndClosedSockets) {
    TcpSocket s;
    // Negative and NaN timeouts are ValueError. Closing twice is harmless. After close, setTimeout
    // fails with EBADF and leaves the stored 0.25 unchanged, and receiving throws OSError.
    EXPECT_THROW(s.setTimeout(-1.0), ValueError);
    EXPECT_THROW(s.setTimeout(std::nan("")), ValueError);
    s.setTimeout(0.25);
    EXPECT_EQ(s.timeout(), std::optional<double>(0.25));
    s.close();
    EXPECT_TRUE(s.closed());
    EXPECT_NO_THROW(s.close());
    try {
        s.setTimeout(1.0);
        FAIL() << "time-out set on a closed socket";
    } catch (const OSError& e) {
        EXPECT_EQ(e.errnum(), EBADF);
    }
    EXPECT_EQ(s.timeout(), std::optional<double>(0.25));
    EXPECT_THROW(s.recv(1), OSError);
    EXPECT_FALSE(s.established());
}

// ---- backslash-escape decoding
// -------------------------------------------------------------------

struct EscapeCase {
    std::string in;
    // An empty value means the input must be refused with ValueError.
    std::optional<std::string> out;  // nothing: the decoding fails
    friend void PrintTo(const EscapeCase& c, std::ostream* os) {
        *os << ::testing::PrintToString(c.in);
    }
};

class TcpEscapeDecode : public ::testing::TestWithParam<EscapeCase> {
protected:
    // Stub name table for \N{...}: only "DEGREE SIGN" resolves, to U+00B0, so any other name
    // fails.
    static std::optional<char32_t> lookup(std::string_view name) {
        if (name == "DEGREE SIGN") return U'\u00B0';
        return std::nullopt;
    }
    // Installed per test and removed in TearDown, so the hook does not outlive the suite.
    void SetUp() override { framing::setUnicodeNameLookup(&lookup); }
    void TearDown() override { framing::setUnicodeNameLookup(nullptr); }
};

TEST_P(TcpEscapeDecode, AsTheUnicodeEscapeCodec) {
    const auto& c = GetParam();
    if (c.out) {
        EXPECT_EQ(framing::unicodeEscapeDecode(c.in), *c.out);
    } else {
        EXPECT_THROW(framing::unicodeEscapeDecode(c.in), ValueError);
    }
}

// Outputs are UTF-8. A raw byte in the input is taken as a code point. \7777 reads at most three
// octal digits (777 is 511), leaving the final 7 literal. Unknown escapes such as \q and \8 stay
// as written. A trailing backslash, short or bad hex, a value past 0x10FFFF, an unknown name, an
// empty name or an unclosed or missing brace all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TcpEscapeDecode,
    ::testing::Values(
        EscapeCase{"plain", "plain"}, EscapeCase{"\\n\xe9", "\n\xc3\xa9"},
        EscapeCase{"\\\\\\'\\\"", "\\'\""}, EscapeCase{"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        EscapeCase{"a\\\nb", "ab"},
        EscapeCase{"\\101\\0\\7777", "A" + std::string(1, '\0') +
                                         "\xc7\xbf"
                                         "7"},
        EscapeCase{"\\x41\\u00e9\\U0001F600", "A\xc3\xa9\xf0\x9f\x98\x80"},
        EscapeCase{"\\N{DEGREE SIGN}", "\xc2\xb0"}, EscapeCase{"\\q\\8", "\\q\\8"},
        EscapeCase{"end\\", std::nullopt}, EscapeCase{"\\x4", std::nullopt},
        EscapeCase{"\\x4g", std::nullopt}, EscapeCase{"\\u12", std::nullopt},
        EscapeCase{"\\U00110000", std::nullopt}, EscapeCase{"\\N{NO SUCH NAME}", std::nullopt},
        EscapeCase{"\\N{}", std::nullopt}, EscapeCase{"\\N{DEGREE SIGN", std::nullopt},
        EscapeCase{"\\Nx", std::nullopt}));
